/*
 * Pins the observable behaviour of the KesmoUtils helpers: enumeration names, value/text
 * conversion, note names, sample positions, file names, regular expressions, UTF-8 fields and
 * number reading. Most cases are rows of a local struct fed through Catch2's GENERATE, which runs
 * the test body again for each row, so a failing row doesn't hide the next ones. Formatters and
 * parsers share two function-pointer types, which lets a single table mix many functions and lets
 * the round-trip tests chain a formatter into its parser and back. INFO and CAPTURE name the row
 * in a failure message, since the assertion alone would show only the two compared values. The
 * later cases feed malformed, overlong or out-of-range input and check that it ends in a defined
 * result.
 */
#include <catch2/catch.hpp>

#include "KesmoPrograms.h"
#include "KesmoUtils.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Taking the table by reference to array lets the compiler deduce N, so the length comes from the
// table itself and a plain pointer would not compile. Copying into std::string makes the later ==
// compare characters; comparing the const char* entries would compare addresses.
template <size_t N>
std::vector<std::string> namesOf (const char* const (&table)[N])
{
    // The two pointers act as an iterator range, with table + N one past the last entry. Each
    // entry has to be a real string, because building a std::string from a null pointer is
    // undefined.
    return std::vector<std::string> (table, table + N);
}

using Formatter = juce::String (*) (float);
using Parser = float (*) (const juce::String&);

// The cast cuts towards zero instead of rounding, so 0.999 shows 99%. That is why the whole-number
// test below needs the parser to return a value that doesn't land just under the typed number.
juce::String percentText (float v)
{
    return juce::String ((int) (100.0f * v)) + "%";
}

// Square law: 0.5 gives 0.25 * 100 = "25.0 Ms". convertChorusDelay has to undo it with a square
// root, so "25" reads back as 0.5.
juce::String chorusDelayText (float v)
{
    return juce::String::formatted ("%.1f Ms", (double) (v * v * 100.0f));
}

juce::String repeated (const juce::String& s, int times)
{
    return juce::String::repeatedString (s, times);
}
} // namespace

//==============================================================================
TEST_CASE ("Enumeration tables hold their names in stored-value order", "[utils]")
{
    using V = std::vector<std::string>;

    // Vector equality checks length, spelling and order at once. An entry's index is its stored
    // value, so inserting a name in the middle would shift the meaning of each value after it, and
    // the comparison fails on that.
    CHECK (namesOf (KesmoLoopMode::__text)
           == V { "OneShot", "Forward", "Bidirectional", "Backward", "Sustained", "Crossfade", "Static" });
    CHECK (namesOf (KesmoPlayMode::__text) == V { "Mono", "Legato", "Poly" });
    CHECK (namesOf (KesmoFilterType::__text) == V { "Off", "LPF", "HPF", "BP1", "BP2", "NTF", "PKF" });
    // The __descr tables hold the long names for the same indexes as __text, so index 1 is "LPF"
    // in one and "Lowpass" in the other. The two have to be edited together.
    CHECK (namesOf (KesmoFilterType::__descr)
           == V { "Off", "Lowpass", "Hipass", "Bandpass 1", "Bandpass 2", "Notch", "Peaking" });
    CHECK (namesOf (KesmoFilterMode::__text) == V { "Ser", "Par" });
    CHECK (namesOf (KesmoLfoType::__text) == V { "Sin", "Tri", "Saw", "Squ", "Rnd" });
    CHECK (namesOf (KesmoLfoType::__descr) == V { "Sine", "Triangle", "Saw", "Square", "Random" });
    CHECK (namesOf (KesmoModDest::__text)
           == V { "None",
                  "Amp",
                  "Pitch",
                  "F1 FQ",
                  "F1 RS",
                  "F1 DR",
                  "F2 FQ",
                  "F2 RS",
                  "F2 DR",
                  "L1 RT",
                  "L2 RT",
                  "LoopS",
                  "LoopE",
                  "Pan" });
    CHECK (namesOf (KesmoModDest::__descr)
           == V { "None",
                  "Amp",
                  "Pitch",
                  "Filter 1 Frequency",
                  "Filter 1 Resonance",
                  "Filter 1 Drive",
                  "Filter 2 Frequency",
                  "Filter 2 Resonance",
                  "Filter 2 Drive",
                  "Lfo 1 Rate",
                  "Lfo 2 Rate",
                  "Loop Start",
                  "Loop End",
                  "Pan" });
    CHECK (namesOf (KesmoOutput::__text) == V { "Main", "Out A", "Out B", "Out C", "Out D" });
    CHECK (namesOf (KesmoInterpolation::__text) == V { "Normal", "High", "Extreme" });
    CHECK (namesOf (KesmoHostSync::__text) == V { "Free", "Sync" });
    CHECK (namesOf (KesmoGlide::__text) == V { "Free", "Auto" });
    CHECK (namesOf (KesmoActivity::__text) == V { "Off", "On" });
    CHECK (namesOf (KesmoPrePostEffect::__text) == V { "Pre", "Post" });
    CHECK (namesOf (KesmoWaveSelection::__text) == V { "L+R", "L", "R" });
    CHECK (namesOf (KesmoSampleRates::__text)
           == V { "8000", "11025", "12000", "16000", "22050", "32000", "44100", "48000", "96000" });
    CHECK (namesOf (KesmoSamplingChannels::__descr)
           == V { "Auto", "Mono (Mix)", "Mono (Left)", "Mono (Right)", "Stereo" });
    CHECK (namesOf (KesmoNormalizeModes::__descr) == V { "Off", "0 dB", "-3 dB", "-6 dB", "-12 dB" });

    // The long-name-only tables answer to both spellings.
    CHECK (namesOf (KesmoSamplingChannels::__text) == namesOf (KesmoSamplingChannels::__descr));
    // Compared by content through namesOf, so this holds whether the two names refer to one array
    // or to two equal ones.
    CHECK (namesOf (KesmoNormalizeModes::__text) == namesOf (KesmoNormalizeModes::__descr));

    // Short and long columns line up entry by entry.
    STATIC_REQUIRE (std::size (KesmoFilterType::__descr) == (size_t) KesmoFilterType::count);
    // Checked while compiling: a long name added or dropped without changing count stops the build
    // before any test runs.
    STATIC_REQUIRE (std::size (KesmoLfoType::__descr) == (size_t) KesmoLfoType::count);
    STATIC_REQUIRE (std::size (KesmoModDest::__descr) == (size_t) KesmoModDest::count);
    // The literal counts are pinned because a normalised value depends on the table size. Entry 3
    // of 7 sits at 3/7 + 1/14 = 0.5, but in a table of 8 it would sit at 3/8 + 1/16 = 0.4375, so
    // growing a table moves the values of the entries already there.
    STATIC_REQUIRE (KesmoLoopMode::count == 7);
    STATIC_REQUIRE (KesmoModDest::count == 14);
    STATIC_REQUIRE (KesmoSampleRates::count == 9);
}

TEST_CASE ("Switches and enumerations cross as the middle of their share of 0..1", "[utils]")
{
    using namespace KesmoUtils;

    SECTION ("switches")
    {
        // The middles of the halves 0..0.5 and 0.5..1. Both are exact in binary floating point, so
        // == needs no tolerance.
        CHECK (switchToNormalised (false) == 0.25f);
        CHECK (switchToNormalised (true) == 0.75f);
        CHECK (normalisedToSwitch (0.0f) == 0);
        // The boundary belongs to the upper half: just below 0.5 is still off, and 0.5 itself is
        // on.
        CHECK (normalisedToSwitch (0.4999f) == 0);
        CHECK (normalisedToSwitch (0.5f) == 1);
        CHECK (normalisedToSwitch (1.0f) == 1);
    }

    SECTION ("every entry of every size reads back as itself")
    {
        // These are lengths of tables checked above, for example 9 sample rates and 14 modulation
        // destinations. Sizes such as 3 and 7 matter because their fractions have no exact float
        // form.
        for (int n : { 2, 3, 5, 7, 9, 14 })
            for (int i = 0; i < n; ++i)
            {
                INFO ("entry " << i << " of " << n);
                const auto v = enumToNormalised (i, n);
                // Entry i owns the range i/n to (i+1)/n and is stored at its centre. With 14
                // entries the nearest boundary is 1/28, about 0.036, away, so float rounding can't
                // push the value into a neighbour's share.
                CHECK (v == Approx ((double) i / n + 1.0 / (2.0 * n)).margin (1e-7));
                CHECK (normalisedToEnum (v, n) == i);
            }

        // The same index gives different values for different sizes: 3 of 7 is 3/7 + 1/14 = 0.5,
        // while 3 of 14 is 3/14 + 1/28 = 0.25. Reading a value back therefore needs the size it
        // was written with.
        CHECK (enumToNormalised (3, 7) == Approx (0.5f));
        CHECK (enumToNormalised (3, 14) == Approx (3.0 / 14 + 1.0 / 28));
    }

    SECTION ("values at and beyond the ends select the first or last entry")
    {
        // 1.0 * 7 is 7, one past the last index, so the result has to be limited to 6. The next
        // line, 0.999 * 7 = 6.993, reaches 6 by truncation alone.
        CHECK (normalisedToEnum (1.0f, 7) == 6);
        CHECK (normalisedToEnum (0.999f, 7) == 6);
        // A millionth below the first boundary still belongs to entry 0, which shows that the
        // index is cut down and not rounded to the nearest entry.
        CHECK (normalisedToEnum (1.0f / 7.0f - 1e-6f, 7) == 0);
        CHECK (normalisedToEnum (-0.01f, 14) == 0); // an unmatched name parser's small negative value
        CHECK (normalisedToEnum (-5.0f, 7) == 0);
        // Converting a float that doesn't fit an int, or a NaN, to int is undefined in C++. These
        // two rows demand a defined index, so the limiting has to come before the cast.
        CHECK (normalisedToEnum (1e30f, 7) == 6);
        CHECK (normalisedToEnum (std::numeric_limits<float>::quiet_NaN(), 7) == 0);
    }
}

//==============================================================================
TEST_CASE ("Formatters give the display texts of normalised values", "[utils]")
{
    using namespace KesmoUtils;

    // The name is carried beside the function pointer because a pointer would print only as an
    // address or a flag in a failure message.
    struct Case
    {
        const char* name;
        Formatter format;
        float v;
        // Compared character by character, so the number of decimals is part of the contract.
        // Decibels lose decimals as they grow longer ("-6.02", "-12.0", "-120"), and LFO rates do
        // the same ("1.7227", "19.490", "135.73").
        const char* expected;
    };

    // Sample traces: 0.5 in decibels is 20 * log10 (0.5) = -6.02, and zero or less has no
    // logarithm, hence "-oo dB". Panning shows 100 * (v - 0.5), so 0.75 is 25 to the right. The
    // delay rows fit 16 * v^4 seconds, 0.5 giving 1.000, and the envelope rows fit 0.001 + 15.999
    // * v^4, giving 1.001. The LFO rate rows fit 220.5 * 2^(14 * (v - 1)), so 0.5 is 220.5 / 128 =
    // 1.7227 Hz.
    const auto c = GENERATE (values<Case> ({
        { "formatDb", formatDb, 0.5f, "-6.02 dB" },
        { "formatDb", formatDb, 0.9f, "-0.92 dB" },
        { "formatDb", formatDb, 0.25f, "-12.0 dB" },
        { "formatDb", formatDb, 0.0001f, "-80.0 dB" },
        { "formatDb", formatDb, 1e-6f, "-120 dB" },
        { "formatDb", formatDb, 0.0f, "-oo dB" },
        { "formatDb", formatDb, -0.5f, "-oo dB" },
        { "formatDb", formatDb, 1.0f, "0.00 dB" },
        { "formatDb", formatDb, 1.5f, "0.00 dB" },

        { "formatPanning", formatPanning, 0.5f, "C" },
        { "formatPanning", formatPanning, 0.75f, "25.000 R" },
        { "formatPanning", formatPanning, 0.25f, "25.000 L" },
        { "formatPanning", formatPanning, 1.0f, "50.000 R" },
        { "formatPanning", formatPanning, 0.0f, "50.000 L" },

        { "formatPhase", formatPhase, 0.0f, "0 Degrees" },
        { "formatPhase", formatPhase, 0.5f, "180 Degrees" },
        { "formatPhase", formatPhase, 0.99725f, "359 Degrees" },
        { "formatPhase", formatPhase, 0.9973f, "Free Run" },
        { "formatPhase", formatPhase, 1.0f, "Free Run" },

        { "formatEnvMs", formatEnvMs, 0.0f, "Instant" },
        { "formatEnvMs", formatEnvMs, -0.1f, "Instant" },
        { "formatEnvMs", formatEnvMs, 0.1f, "0.003 s" },
        { "formatEnvMs", formatEnvMs, 0.5f, "1.001 s" },
        { "formatEnvMs", formatEnvMs, 1.0f, "16.000 s" },

        { "formatDelayMs", formatDelayMs, 0.0f, "Instant" },
        { "formatDelayMs", formatDelayMs, 0.25f, "0.062 s" },
        { "formatDelayMs", formatDelayMs, 0.5f, "1.000 s" },
        { "formatDelayMs", formatDelayMs, 1.0f, "16.000 s" },

        // One value in each of the number formats that the range reaches.
        { "formatLfoRateHz", formatLfoRateHz, 0.0f, "0.0135 Hz" },
        { "formatLfoRateHz", formatLfoRateHz, 0.5f, "1.7227 Hz" },
        { "formatLfoRateHz", formatLfoRateHz, 0.75f, "19.490 Hz" },
        { "formatLfoRateHz", formatLfoRateHz, 0.95f, "135.73 Hz" },
        { "formatLfoRateHz", formatLfoRateHz, 1.0f, "220.50 Hz" },

        { "formatGlideMs", formatGlideMs, 0.0f, "Instant" },
        { "formatGlideMs", formatGlideMs, 0.25f, "0.02565 s" },
        { "formatGlideMs", formatGlideMs, 1.0f, "37.15193 s" },
    }));

    INFO (c.name << " (" << c.v << ")");
    CHECK (c.format (c.v) == c.expected);
}

TEST_CASE ("formatNote names notes with sharps and octave = note / 12", "[utils]")
{
    struct Case
    {
        // Formatting a note takes a whole number and a flag, so these rows can't share the
        // float-based Formatter table above.
        int note;
        bool nameOnly;
        const char* expected;
    };

    // 61 splits into octave 61 / 12 = 5 and remainder 1, "C#5", and 127 into 10 and 7, "G10". For
    // -1, C++ division would give octave 0 and remainder -1, which is no index into the note
    // names; rounding down gives octave -1 and remainder 11, "B-1".
    const auto c = GENERATE (values<Case> ({
        { 60, false, "C5" },
        { 61, false, "C#5" },
        { 61, true, "C#" },
        { 0, false, "C0" },
        { 11, false, "B0" },
        { 12, false, "C1" },
        { 70, false, "A#5" },
        { 127, false, "G10" },
        { 127, true, "G" },
        // Below the MIDI range the octave rounds down so that the name stays a real note name.
        { -1, false, "B-1" },
        { -12, false, "C-1" },
    }));

    INFO (c.note);
    CHECK (KesmoUtils::formatNote (c.note, c.nameOnly) == c.expected);
}

//==============================================================================
TEST_CASE ("Parsers read typed texts as normalised values", "[utils]")
{
    using namespace KesmoUtils;

    struct Case
    {
        const char* name;
        Parser parse;
        const char* text;
        // Kept as a double so that fractions such as 32.0 / 63 can be written as the formula they
        // come from; the comparison below absorbs the float rounding.
        double expected;
    };

    // The rows mix ordinary text, text with its unit, out-of-range numbers and text without a
    // number. "33" voices is (33 - 1) / 63, "105 Cents" of unison is (105 - 10) / 190 = 0.5, and
    // "5512.5" Hz is the square root of 5512.5 / 22050 = 0.25, again 0.5. Text without a number
    // counts as 0 before scaling, which is why "abc" gives 0.0 for a percentage but the centre,
    // 0.5, for ranges that run from minus to plus. In decibels -100 and below mean silence, while
    // -99 is still 10^(-99/20).
    const auto c = GENERATE (values<Case> ({
        { "convertParameter", convertParameter, "50", 0.5 },
        { "convertParameter", convertParameter, "  25%", 0.25 },
        { "convertParameter", convertParameter, "1e2", 1.0 },
        { "convertParameter", convertParameter, "-5", 0.0 },
        { "convertParameter", convertParameter, "150", 1.0 },
        { "convertParameter", convertParameter, "abc", 0.0 },
        { "convertParameter", convertParameter, "nan", 0.0 },

        { "convertParameterSense", convertParameterSense, "0", 0.5 },
        { "convertParameterSense", convertParameterSense, "0.5", 0.75 },
        { "convertParameterSense", convertParameterSense, "-1", 0.0 },
        { "convertParameterSense", convertParameterSense, "-3", 0.0 },
        { "convertParameterSense", convertParameterSense, "2", 1.0 },
        { "convertParameterSense", convertParameterSense, "abc", 0.5 },

        { "convertDecibels", convertDecibels, "-6", 0.501187 },
        { "convertDecibels", convertDecibels, "-6.02 dB", 0.500035 },
        { "convertDecibels", convertDecibels, "-99", 1.122018e-5 },
        { "convertDecibels", convertDecibels, "+3", 1.0 },
        { "convertDecibels", convertDecibels, "0", 1.0 },
        { "convertDecibels", convertDecibels, "1e300", 1.0 },
        { "convertDecibels", convertDecibels, "-oo dB", 0.0 },
        { "convertDecibels", convertDecibels, "-OO", 0.0 },
        { "convertDecibels", convertDecibels, "-100", 0.0 },
        { "convertDecibels", convertDecibels, "-150", 0.0 },

        { "convertPanning", convertPanning, "C", 0.5 },
        { "convertPanning", convertPanning, "c", 0.5 },
        { "convertPanning", convertPanning, "25.000 R", 0.75 },
        { "convertPanning", convertPanning, "25.000 L", 0.25 },
        { "convertPanning", convertPanning, "25 r", 0.75 },
        { "convertPanning", convertPanning, "100 R", 1.5 }, // deliberately not limited
        { "convertPanning", convertPanning, "25", 0.5 },
        { "convertPanning", convertPanning, "abc", 0.5 },

        { "convertPolyphony", convertPolyphony, "0", 0.0 },
        { "convertPolyphony", convertPolyphony, "1", 0.0 },
        { "convertPolyphony", convertPolyphony, "33", 32.0 / 63 },
        { "convertPolyphony", convertPolyphony, "100", 1.0 },

        { "convertPitchRange", convertPitchRange, "200 Cents", 200.0 / 2400 },
        { "convertPitchRange", convertPitchRange, "-5", 0.0 },
        { "convertPitchRange", convertPitchRange, "3000", 1.0 },

        { "convertUnison", convertUnison, "105 Cents", 0.5 },
        { "convertUnison", convertUnison, "5", 0.0 },
        { "convertUnison", convertUnison, "300", 1.0 },

        { "convertCutoffHz", convertCutoffHz, "5512.5", 0.5 },
        { "convertCutoffHz", convertCutoffHz, "22050 Hz", 1.0 },
        { "convertCutoffHz", convertCutoffHz, "30000", 1.0 },
        { "convertCutoffHz", convertCutoffHz, "0", 0.0 },
        { "convertCutoffHz", convertCutoffHz, "-1", 0.0 },

        { "convertEnvelopeTime", convertEnvelopeTime, "Instant", 0.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "instant", 0.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "1.001 s", 0.500008 },
        { "convertEnvelopeTime", convertEnvelopeTime, "16", 1.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "17", 1.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "0.001", 0.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "0.0005", 0.0 },
        { "convertEnvelopeTime", convertEnvelopeTime, "-1", 0.0 },

        { "convertLfoDelayTime", convertLfoDelayTime, "1", 0.5 },
        { "convertLfoDelayTime", convertLfoDelayTime, "16", 1.0 },
        { "convertLfoDelayTime", convertLfoDelayTime, "20", 1.0 },
        { "convertLfoDelayTime", convertLfoDelayTime, "-2", 0.0 },
        { "convertLfoDelayTime", convertLfoDelayTime, "Instant", 0.0 },

        { "convertLfoPhase", convertLfoPhase, "Free Run", 1.0 },
        { "convertLfoPhase", convertLfoPhase, "free", 1.0 },
        { "convertLfoPhase", convertLfoPhase, "359", 0.997222 },
        { "convertLfoPhase", convertLfoPhase, "180 Degrees", 0.5 },
        { "convertLfoPhase", convertLfoPhase, "400", 1.0 },
        { "convertLfoPhase", convertLfoPhase, "-20", 0.0 },

        { "convertLfoRate", convertLfoRate, "Instant", 0.0 },
        { "convertLfoRate", convertLfoRate, "0", 0.0 },
        { "convertLfoRate", convertLfoRate, "1", 0.259506 }, // a fourth-power law, unlike the rate text
        { "convertLfoRate", convertLfoRate, "220.5", 1.0 },
        { "convertLfoRate", convertLfoRate, "300", 1.0 },
        { "convertLfoRate", convertLfoRate, "-3", 0.0 },

        { "convertChorusDelay", convertChorusDelay, "25", 0.5 },
        { "convertChorusDelay", convertChorusDelay, "100", 1.0 },
        { "convertChorusDelay", convertChorusDelay, "101", 1.0 },
        { "convertChorusDelay", convertChorusDelay, "0", 0.0 },
        { "convertChorusDelay", convertChorusDelay, "-1", 0.0 },

        { "convertDelayTime", convertDelayTime, "500", 0.5 },
        { "convertDelayTime", convertDelayTime, "1000", 1.0 },
        { "convertDelayTime", convertDelayTime, "2000", 1.0 },
        { "convertDelayTime", convertDelayTime, "-1", 0.0 },

        { "convertStereoRot", convertStereoRot, "0", 0.5 },
        { "convertStereoRot", convertStereoRot, "45", 0.75 },
        { "convertStereoRot", convertStereoRot, "-90", 0.0 },
        { "convertStereoRot", convertStereoRot, "-100", 0.0 },
        { "convertStereoRot", convertStereoRot, "90", 1.0 },
        { "convertStereoRot", convertStereoRot, "abc", 0.5 },
        { "convertStereoRot", convertStereoRot, "NaN", 0.5 },

        { "convertBitReducer", convertBitReducer, "8 bits", 7.0 / 15 },
        { "convertBitReducer", convertBitReducer, "0", 0.0 },
        { "convertBitReducer", convertBitReducer, "17", 1.0 },

        { "convertGlideTime", convertGlideTime, "Instant", 0.0 },
        { "convertGlideTime", convertGlideTime, "1", 0.5 },
        { "convertGlideTime", convertGlideTime, "16", 1.0 },
        { "convertGlideTime", convertGlideTime, "17", 1.0 },
        { "convertGlideTime", convertGlideTime, "-1", 0.0 },
    }));

    INFO (c.name << " (\"" << c.text << "\")");
    // A relative tolerance shrinks to nothing when the expected value is 0, so the absolute margin
    // covers those rows. At 1e-6 it is still small enough to tell the -99 dB row, about 1.1e-5,
    // from silence.
    CHECK (c.parse (c.text) == Approx (c.expected).epsilon (1e-5).margin (1e-6));
}

TEST_CASE ("Texts and parsers that invert each other read back the value shown", "[utils]")
{
    using namespace KesmoUtils;

    // Each text shows a value with a few decimals, so the read-back carries that rounding: the
    // fair check is that the value read back shows the same text again and lies close to the
    // original.
    struct Pair
    {
        const char* name;
        Formatter format;
        Parser parse;
        float from; // lowest value whose text has enough digits to round-trip
        // An absolute distance in normalised units, except in the decibel row, where it is a
        // fraction of the value.
        double tolerance;
    };

    // The tolerances follow from the decimals shown. An LFO delay of 0.1 is 16 * 0.0001 = 0.0016
    // s, shown as "0.002 s", which reads back as the fourth root of 0.002 / 16, about 0.1057:
    // within 0.01. For decibels, 0.05 dB is a factor of 10^(0.05/20), about 1.0058, hence 0.006.
    // The LFO rate can't take part, because its text and its parser follow different laws.
    const auto p = GENERATE (values<Pair> ({
        { "envelope time", formatEnvMs, convertEnvelopeTime, 0.1f, 0.01 },
        { "LFO delay", formatDelayMs, convertLfoDelayTime, 0.1f, 0.01 },
        { "chorus delay", chorusDelayText, convertChorusDelay, 0.05f, 0.01 },
        { "panning", formatPanning, convertPanning, 0.0f, 1e-5 },
        { "decibels", formatDb, convertDecibels, 0.001f, 0.006 }, // relative: 0.05 dB at one decimal
    }));

    for (int i = 0; i <= 200; ++i)
    {
        // Gives 201 evenly spaced values, starting at p.from and ending at 1, so both ends of the
        // range are tried.
        const auto v = p.from + (1.0f - p.from) * (float) i / 200.0f;
        const auto text = p.format (v);
        const auto back = p.parse (text);

        INFO (p.name << ": " << v << " shows \"" << text << "\", read back as " << back);
        // Stricter than the closeness check below: a value may drift within the tolerance and
        // still show another text, which a user would see as a number changing after being
        // confirmed.
        CHECK (p.format (back) == text);

        // Comparing the function pointers picks out the decibel row. Its values run from 0.001 to
        // 1, and an absolute margin of 0.006 would accept almost anything at the lower end, so the
        // error is measured relative to the value.
        if (p.format == formatDb)
            CHECK (back == Approx (v).epsilon (p.tolerance));
        else
            CHECK (back == Approx (v).margin (p.tolerance));
    }
}

TEST_CASE ("Whole numbers typed read back as the same whole number", "[utils]")
{
    using namespace KesmoUtils;

    // The texts cut the scaled value towards zero, so a value stored a hair below the typed
    // number would show one less. Each text here is the one the parameter tables show.
    struct Pair
    {
        const char* name;
        Formatter format;
        Parser parse;
        // Both ends are included and are the lowest and highest numbers the parameter can show,
        // such as 10 to 200 cents for the detune.
        int from, to;
        const char* unit;
    };

    // The lambdas capture nothing, which is what lets them convert to the plain Formatter pointer;
    // one with a capture would not compile here. Each is the forward scale that its parser undoes,
    // so "105 Cents" is stored as 0.5 and shown again as 10 + 190 * 0.5 = 105.
    const auto p = GENERATE (values<Pair> ({
        { "percent", percentText, convertParameter, 0, 100, "%" },
        { "pitch range",
          [] (float v) { return juce::String ((int) (2400.0f * v)) + " Cents"; },
          convertPitchRange,
          0,
          2400,
          " Cents" },
        { "unison detune",
          [] (float v) { return juce::String ((int) (10.0f + 190.0f * v)) + " Cents"; },
          convertUnison,
          10,
          200,
          " Cents" },
        { "bit depth",
          [] (float v) { return juce::String ((int) (15.0f * v + 1.0f)) + " bits"; },
          convertBitReducer,
          1,
          16,
          " bits" },
        { "LFO phase", formatPhase, convertLfoPhase, 0, 359, " Degrees" },
    }));

    // Walks each whole number instead of sampling, because whether a stored value falls just under
    // its number depends on how that particular fraction rounds in a float.
    for (int n = p.from; n <= p.to; ++n)
    {
        const auto text = juce::String (n) + p.unit;
        INFO (p.name << ": " << text);
        CHECK (p.format (p.parse (text)) == text);
    }

    // The phase row stops at 359 because 360 / 360 is 1.0, the value that stands for "Free Run".
    // Typing 360 therefore selects free running, and the text for it reads back to the same value.
    CHECK (convertLfoPhase ("360") == 1.0f);
    CHECK (formatPhase (convertLfoPhase ("360")) == "Free Run");
    CHECK (formatPhase (convertLfoPhase ("Free Run")) == "Free Run");
}

//==============================================================================
TEST_CASE ("samplesToPPQ converts sample positions to MIDI ticks", "[utils]")
{
    struct Case
    {
        int position;
        double sampleRate, bpm, ppq;
        int numerator, denominator;
        // Position in ticks, where ppq is the number of ticks in a quarter note.
        double expected;
    };

    // A quarter note lasts 44100 * 60 / 120 = 22050 samples, so that position is one quarter, 960
    // ticks. The time signature enters through a whole-number quotient: 6/4 gives 6 / 4 = 1,
    // leaving 6 * 960 / 4 = 1440, while 8/4 gives 2 and then 8 / 2 = 4, back to 960. A quotient of
    // 0, as in 3/4, gives 0. The two low sample rates test the rounding of samples per quarter:
    // rounding 2.5 up to 3 would give 640 instead of 960.
    const auto c = GENERATE (values<Case> ({
        { 22050, 44100.0, 120.0, 960.0, 4, 4, 960.0 }, // one quarter note at 120 BPM
        { 88200, 44100.0, 120.0, 960.0, 4, 4, 3840.0 },
        { 0, 44100.0, 120.0, 960.0, 4, 4, 0.0 },
        { 22050, 44100.0, 120.0, 960.0, 8, 4, 960.0 },  // any multiple of 4 gives quarter notes x ppq
        { 22050, 44100.0, 120.0, 960.0, 6, 4, 1440.0 }, // otherwise the whole-bar quotient shows
        { 2, 1.0, 24.0, 960.0, 4, 4, 960.0 },           // 2.5 samples per quarter round to 2 (even)
        { 4, 7.0, 120.0, 960.0, 4, 4, 960.0 },          // 3.5 round to 4 (even)
        // No whole bar, no denominator or no tempo: 0 instead of a division by zero.
        { 22050, 44100.0, 120.0, 960.0, 3, 4, 0.0 },
        { 22050, 44100.0, 120.0, 960.0, 4, 0, 0.0 },
        { 22050, 44100.0, 0.0, 960.0, 4, 4, 0.0 },
        { 0, 44100.0, 120.0, 960.0, 2, 4, 0.0 },
    }));

    INFO (c.position << " at " << c.sampleRate << " Hz, " << c.bpm << " BPM, " << c.numerator << "/" << c.denominator);
    CHECK (KesmoUtils::samplesToPPQ (c.position, c.sampleRate, c.bpm, c.ppq, c.numerator, c.denominator)
           == Approx (c.expected));
}

TEST_CASE ("estimatedMemoryFromSamples counts whole thousands", "[utils]")
{
    // The count is divided by 1000 and the remainder dropped, so 1999 gives 1 and anything below
    // 1000 gives 0.
    CHECK (KesmoUtils::estimatedMemoryFromSamples (0) == 0);
    CHECK (KesmoUtils::estimatedMemoryFromSamples (999) == 0);
    CHECK (KesmoUtils::estimatedMemoryFromSamples (1999) == 1);
    CHECK (KesmoUtils::estimatedMemoryFromSamples (2000000) == 2000);
}

//==============================================================================
TEST_CASE ("parseNote reads the note at the start of a text", "[utils]")
{
    struct Case
    {
        const char* text;
        // -1 can stand for "no note here" because valid results are limited to 0..127.
        int expected;
    };

    // The value is octave * 12 plus the position of the name, so "Bb3" is 36 + 11 - 1 = 46. The
    // note has to begin at the first character, which rules out " C5", but what follows it is
    // ignored, as in "C5_Piano". White space or a plus sign may precede the octave. "G#10" would
    // be 128 and "C-1" would be -12, both outside the MIDI range, and the very long octaves have
    // to be refused without overflowing an int.
    const auto c = GENERATE (values<Case> ({
        { "C5", 60 },
        { "c#4", 49 },
        { "Db4", 49 },
        { "Bb3", 46 },
        { "B 3", 47 },
        { "C\t5", 60 },
        { "C+5", 60 },
        { "A0", 9 },
        { "G10", 127 },
        { "C5_Piano", 60 },
        { "G#10", -1 }, // 128
        { "C-1", -1 },
        { "E#4", -1 },
        { "Fb4", -1 },
        { "Piano", -1 },
        { "A", -1 },
        { "", -1 },
        { "C99999999999999", -1 },
        { "C-99999999999999", -1 },
        { " C5", -1 },
    }));

    const KesmoUtils::MidiNoteParser parser;
    INFO ("\"" << c.text << "\"");
    CHECK (parser.parseNote (c.text) == c.expected);
}

TEST_CASE ("Note names print and parse both ways", "[utils]")
{
    const KesmoUtils::MidiNoteParser parser;

    // Covers the whole MIDI range. formatNote also names notes below 0, but parseNote refuses
    // those, so the two are inverses only from 0 to 127.
    for (int note = 0; note < 128; ++note)
    {
        const auto name = KesmoUtils::formatNote (note, false);
        INFO (note << " " << name);
        CHECK (parser.parseNote (name) == note);
        // Lower case is the awkward spelling, because 'b' is both a note letter and the flat sign:
        // "b0" has to read as the note B, 11.
        CHECK (parser.parseNote (name.toLowerCase()) == note);
    }
}

//==============================================================================
TEST_CASE ("cleanupSampleFilename strips a trailing note and velocity suffix", "[utils]")
{
    struct Case
    {
        const char* name;
        const char* expected;
    };

    // A suffix follows a separator, which may be '_', '-' or a space. It is a single note, three
    // notes, or either of these with two numbers after it, as in "Str-A#2-E3-G3-1-127". Two notes
    // form no suffix of their own, so "Piano_C3_E3" loses only "_E3", and the shortened name isn't
    // examined again. A name without a suffix comes back unchanged.
    const auto c = GENERATE (values<Case> ({
        { "Piano_C3", "Piano" },
        { "Flute c#4", "Flute" },
        { "Str-A#2-E3-G3-1-127", "Str" },
        { "Str A2 C3 E3", "Str" },
        { "Pad_C3_1_127", "Pad" },
        { "Piano_C3_E3", "Piano_C3" }, // only the one-note rule matches, once
        { "Bass_C10", "Bass_C10" },    // two digits
        { "Bass-Cb3", "Bass-Cb3" },    // no flat sign
        { "Piano", "Piano" },
        { "C3", "C3" }, // nothing before the suffix to keep
        { "", "" },
        { "Kl\xc3\xa4nge_Gro\xc3\x9f_D#1", "Kl\xc3\xa4nge_Gro\xc3\x9f" },
    }));

    // The literals hold UTF-8 bytes, and juce::String's plain const char* constructor expects
    // ASCII, so both sides go through fromUTF8.
    const auto name = juce::String::fromUTF8 (c.name);
    INFO (name);
    CHECK (KesmoUtils::cleanupSampleFilename (name) == juce::String::fromUTF8 (c.expected));
}

//==============================================================================
TEST_CASE ("recordText reads a record's field as UTF-8, never past its end", "[utils]")
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> field; // the whole field, as many bytes as it has
        const char* expected;             // UTF-8
    };

    // A zero byte ends the text, and so does the end of the field. Each byte that isn't part of a
    // complete character becomes U+FFFD, written EF BF BD: in the row with 0xe2 0x82 before the
    // zero, both bytes are replaced one by one, and the 0xac behind the zero isn't joined to them.
    const auto c = GENERATE (values<Case> ({
        { "accents", { 'F', 'l', 0xc3, 0xb6, 't', 'e', 0, 'x' }, "Fl\xc3\xb6te" },
        { "no terminator: the field's size ends it", { 'a', 'b', 'c' }, "abc" },
        { "a character cut by the field's end", { 'a', 0xc3 }, "a\xef\xbf\xbd" },
        { "a cut character before the terminator", { 'a', 0xe2, 0x82, 0, 0xac }, "a\xef\xbf\xbd\xef\xbf\xbd" },
        { "a byte of another encoding", { 'F', 'l', 0xf6, 't', 'e', 0 }, "Fl\xef\xbf\xbdte" },
        { "empty", { 0, 'x' }, "" },
    }));

    INFO (c.what);
    // The vector holds exactly the bytes of the field, with no spare terminator, so a read past
    // the given size would leave its storage.
    CHECK (KesmoUtils::recordText ((const char*) c.field.data(), c.field.size())
           == juce::String::fromUTF8 (c.expected));
    // A null pointer gives an empty text even when the size beside it isn't zero.
    CHECK (KesmoUtils::recordText (nullptr, 4).isEmpty());
}

//==============================================================================
TEST_CASE ("createLegalFileName removes the forbidden characters and limits the length", "[utils]")
{
    using KesmoUtils::createLegalFileName;

    const auto x100 = repeated ("x", 100);

    // Forbidden characters are dropped, not replaced, so the parts on either side of them close
    // up.
    CHECK (createLegalFileName ("a/b:c?") == "abc");
    CHECK (createLegalFileName ("\"@,;:<>*^|?\\/name") == "name");
    CHECK (createLegalFileName ("Str-A#2 (soft) & more!") == "Str-A#2 (soft) & more!");
    // The literal is split before the 'e' because a hexadecimal escape takes in every hex digit
    // that follows: written together, \x9f and e would be read as one number too large for a char.
    CHECK (createLegalFileName (juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                        "e"))
           == juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                      "e"));

    SECTION ("128 characters, keeping an extension of up to 12")
    {
        const auto name128 = repeated ("n", 128);
        // Exactly at the limit, so nothing is cut.
        CHECK (createLegalFileName (name128) == name128);

        const auto longWav = repeated ("w", 196) + ".wav";
        // 196 + 4 = 200 characters. The stem gives way and not the extension: 124 + 4 = 128.
        CHECK (createLegalFileName (longWav) == longWav.substring (0, 124) + ".wav");

        const auto noDot = repeated ("d", 200);
        CHECK (createLegalFileName (noDot) == noDot.substring (0, 128));

        // The part from the last dot on: 11 characters are kept, 12 are not.
        const auto ext11 = x100 + x100 + ".abcdefghij";
        // The dot and ten letters make 11 characters, which leaves 128 - 11 = 117 for the stem.
        CHECK (createLegalFileName (ext11) == ext11.substring (0, 117) + ".abcdefghij");
        const auto ext12 = x100 + x100 + ".abcdefghijk";
        // With one letter more the ending no longer counts as an extension, so the name is simply
        // cut at 128 and the ending is lost.
        CHECK (createLegalFileName (ext12) == ext12.substring (0, 128));

        // Removed characters do not count.
        CHECK (createLegalFileName (repeated ("?", 50) + name128) == name128);

        // Lengths are characters, not bytes.
        const auto accented = repeated (juce::String::fromUTF8 ("\xc3\xa9"), 200) + ".wav";
        const auto legal = createLegalFileName (accented);
        // Each accented letter takes two bytes, so these 128 characters are 124 * 2 + 4 = 252
        // bytes. A limit counted in bytes would have cut the name much earlier.
        CHECK (legal.length() == 128);
        CHECK (legal == accented.substring (0, 124) + ".wav");
    }
}

TEST_CASE ("createLegalFileName gives one safe path component for any name", "[utils]")
{
    using KesmoUtils::createLegalFileName;

    struct Case
    {
        const char* name;
        const char* expected;
    };

    // The checks for special names have to run after the removal, because dropping characters can
    // create one: "/.." and ".:." both become "..", and "/~" becomes "~". "." and ".." would name
    // a folder, and so become "Untitled", as does a name with nothing left, while "..." is an
    // ordinary name and stays. A leading tilde turns into an underscore because JUCE can take such
    // a path as absolute; inside a name, as in "a~b", it means nothing and is kept.
    const auto c = GENERATE (values<Case> ({
        { "", "Untitled" },
        { "?*|", "Untitled" },
        { ".", "Untitled" },
        { "..", "Untitled" },
        { "/..", "Untitled" },
        { "../", "Untitled" },
        { ".:.", "Untitled" },
        { "..wav", "..wav" },
        { "...", "..." },
        { "../../etc/passwd", "....etcpasswd" },
        { "a\nb", "ab" },
        { "tab\there", "tabhere" },
        { "\x01\x1f\x7f", "Untitled" },
        { "\x7f..", "Untitled" },
        { "~", "_" },
        { "~root", "_root" },
        { "/~", "_" },
        { "a~b", "a~b" },
    }));

    const auto legal = createLegalFileName (c.name);
    INFO ("\"" << c.name << "\" gives \"" << legal << "\"");
    CHECK (legal == c.expected);

    // Whatever the name, the result names a file directly inside the folder it is given to.
    const juce::File folder ("/tmp/kesmo-exports");
    // getChildFile resolves ".." and accepts absolute paths, so a name that kept either power
    // would end up with another parent. Only paths are computed here, and no file or folder is
    // created.
    CHECK (folder.getChildFile (legal).getParentDirectory() == folder);
    CHECK (folder.getChildFile (legal).getFileName() == legal);
    // Both separators are refused on each platform, so a name made on one system still names a
    // single file on another.
    CHECK (! legal.containsAnyOf ("/\\"));

    // Walks whole characters, not bytes. The loop header has no step because getAndAdvance moves
    // the pointer in the body.
    for (auto p = legal.getCharPointer(); ! p.isEmpty();)
    {
        const auto ch = p.getAndAdvance();
        // The extra parentheses are required: Catch2 takes the checked expression apart to print
        // it and can't do so across &&.
        CHECK ((ch >= 0x20 && ch != 0x7f));
    }
}

//==============================================================================
TEST_CASE ("Regular-expression helpers", "[utils]")
{
    using namespace KesmoUtils;

    SECTION ("first match with its groups")
    {
        // Element 0 is the whole match and the groups follow in order, so group k is found at
        // index k.
        CHECK (regexGetFirstMatch (R"((\d+)-(\d+))", "a 12-34 b 5-6") == juce::StringArray { "12-34", "12", "34" });
        // A group that took no part in the match keeps its place as an empty string; without it,
        // the group after it would move to a wrong index.
        CHECK (regexGetFirstMatch ("(a)|(b)", "xb") == juce::StringArray { "b", "", "b" });
        CHECK (regexGetFirstMatch (R"(\d)", "none").isEmpty());
        // A malformed pattern counts as no match. An exception would fail the check as well, so
        // callers needn't catch one.
        CHECK (regexGetFirstMatch ("(", "(").isEmpty());
    }

    SECTION ("whole-text match")
    {
        CHECK (regexMatch (R"(\d+)", "123"));
        // The digits at the start are not enough, since the pattern has to cover the text to its
        // end.
        CHECK_FALSE (regexMatch (R"(\d+)", "123a"));
        CHECK_FALSE (regexMatch ("[", "["));
    }

    SECTION ("one group of every match")
    {
        CHECK (regexSearch (R"((\w)(\d))", "a1 b2 c3", 2) == juce::StringArray { "1", "2", "3" });
        CHECK (regexSearch (R"((\w)(\d))", "a1 b2 c3", 0) == juce::StringArray { "a1", "b2", "c3" });
        // The pattern has groups 0 to 2, so 3 and -1 name none and give an empty list instead of
        // reading outside the groups.
        CHECK (regexSearch (R"((\w)(\d))", "a1 b2 c3", 3).isEmpty());
        CHECK (regexSearch (R"((\w)(\d))", "a1 b2 c3", -1).isEmpty());
        CHECK (regexSearch ("(", "a1", 0).isEmpty());
    }

    SECTION ("successive matches")
    {
        const auto found = regexFindSubstringsThatMatch (R"(([a-z])(\d))", "a1-b2-c");
        // REQUIRE ends the test on failure, so the two lines below can't index into a shorter
        // result.
        REQUIRE (found.size() == 2);
        CHECK (found[0] == juce::StringArray { "a1", "a", "1" });
        CHECK (found[1] == juce::StringArray { "b2", "b", "2" });

        // "x*" matches nothing at the very start of "abc". An empty match uses up no text, so
        // searching on from its end would find the same place for ever.
        CHECK (regexFindSubstringsThatMatch ("x*", "abc").isEmpty()); // stops at an empty match
        CHECK (regexFindSubstringsThatMatch ("(", "abc").isEmpty());
    }

    SECTION ("texts and patterns beyond the length limit are refused, not matched on the stack")
    {
        const auto atLimit = juce::String::repeatedString ("a", maxRegexInputLength);
        // This has to stay longer than maxRegexInputLength. If the limit were raised to 100000 or
        // more, the refusals below would no longer be tested.
        const auto beyond = juce::String::repeatedString ("a", 100000);

        // The limit is inclusive: a text of exactly this length is still matched.
        CHECK (regexMatch ("(a|b)*", atLimit));
        CHECK_FALSE (regexMatch ("(a|b)*", beyond));
        CHECK (regexGetFirstMatch ("(a|b)+", beyond).isEmpty());
        CHECK (regexSearch ("(a|b)+", beyond, 0).isEmpty());
        CHECK (regexFindSubstringsThatMatch ("(a|b)+", beyond).isEmpty());
        CHECK_FALSE (regexMatch (beyond, "a"));
        // The file name helper gives up in the direction that loses nothing: a name too long to
        // examine comes back whole, suffix included.
        CHECK (cleanupSampleFilename (beyond + "_C3") == beyond + "_C3");
    }

    SECTION ("the matcher's recursion is bounded by the pattern, not by the text")
    {
        // Thirty nested groups repeated over the longest text: a backtracking matcher recurses some
        // sixty times per character here, far past the end of the stack.
        const auto nested = juce::String::repeatedString ("(", 30) + "a" + juce::String::repeatedString (")", 30) + "*";
        // Uses the longest text allowed, since recursion that grew with the text would go deepest
        // here.
        const auto text = juce::String::repeatedString ("a", maxRegexInputLength);
        CHECK (regexMatch (nested, text));
        CHECK (regexSearch ("(a|b)+", text, 0) == juce::StringArray { text });
        // Three characters are dropped and three added, so the name is exactly at the limit and
        // its suffix is stripped, unlike the overlong name in the section above.
        CHECK (cleanupSampleFilename (text.dropLastCharacters (3) + "_C3") == text.dropLastCharacters (3));
        CHECK (regexMatch ("a{3,5}b?", "aaaa"));

        // Patterns that would ask for more states or levels than the matcher may have, and
        // back-references (which only a backtracking matcher follows), are refused.
        CHECK_FALSE (regexMatch ("(?:a{100}){100}", ""));
        // Nested empty groups would match the empty text, so false here can only mean that the
        // pattern was refused for being one level too deep.
        CHECK_FALSE (regexMatch (juce::String::repeatedString ("(", maxRegexNesting + 1)
                                     + juce::String::repeatedString (")", maxRegexNesting + 1),
                                 ""));
        // "aa" is just what this pattern describes, so false again shows a refusal and not a
        // failed match.
        CHECK_FALSE (regexMatch (R"((a)\1)", "aa"));
    }
}

//==============================================================================
TEST_CASE ("Texts enter fixed-size fields as well-formed UTF-8, cut at a character boundary", "[utils][hostile]")
{
    struct Case
    {
        const char* what;
        // A std::string and not a const char*, because one row holds a zero byte in its middle and
        // has to carry its own length.
        std::string in;
        // Size of the whole field in bytes. One byte is reserved for the terminating zero, so at
        // most field - 1 bytes of text fit.
        size_t field;
        std::string expected;
    };

    const std::string fffd = "\xef\xbf\xbd";
    // Two bytes that spell U+0008, which fits in one. UTF-8 forbids such longer spellings, so
    // neither byte may pass.
    const std::string overlong = "\xc0\x88";
    std::string overlongName;

    for (int i = 0; i < 11; ++i)
        overlongName += overlong;

    // Repairing can make a text three times as long: the 22 bad bytes become 22 replacements of 3
    // bytes, 66 in all. A 64-byte field holds 63 bytes of text, which is exactly 21 of them.
    std::string replacedName;

    for (int i = 0; i < 21; ++i)
        replacedName += fffd;

    // Cutting goes by whole characters: five two-byte letters into a field of 8 leave 7 usable
    // bytes, so three letters, 6 bytes, are kept. A replacement obeys the same rule: after "abcd"
    // it would end at 7 bytes where only 6 fit, so it is left out altogether. The last row passes
    // its length explicitly, since otherwise the literal would end at its zero byte.
    const Case cases[] = {
        { "plain text", "Pad", 16, "Pad" },
        { "whole characters kept", "\xc3\xa9t\xc3\xa9", 16, "\xc3\xa9t\xc3\xa9" },
        { "cut before a character that does not fit",
          "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
          8,
          "\xc3\xa9\xc3\xa9\xc3\xa9" },
        { "a four-byte character exactly fits", "\xf0\x9f\x8e\xb9", 5, "\xf0\x9f\x8e\xb9" },
        { "a four-byte character one byte short", "\xf0\x9f\x8e\xb9", 4, "" },
        { "an overlong form: both bytes replaced", overlong, 16, fffd + fffd },
        { "eleven overlong forms in a 64-byte name", overlongName, 64, replacedName },
        { "a sequence cut off at the end", "ab\xe2\x82", 16, "ab" + fffd },
        { "a surrogate", "\xed\xa0\x80", 16, fffd + fffd + fffd },
        { "past U+10FFFF", "\xf4\x90\x80\x80", 16, fffd + fffd + fffd + fffd },
        { "bytes that never start a character", "\xf5\xff", 16, fffd + fffd },
        { "a lone continuation byte", "a\x80z", 16, "a" + fffd + "z" },
        { "a replacement that does not fit", "abcd\xc0", 7, "abcd" },
        { "text after a zero byte", std::string ("ab\0cd", 5), 16, "ab" },
    };

    for (const auto& c : cases)
    {
        INFO (c.what);
        // Four extra bytes behind the field act as a guard, and the 'x' filling makes both a byte
        // left unzeroed and a write past the end visible.
        std::vector<char> field (c.field + 4, 'x');
        const auto written = KesmoUtils::copyUtf8ToField (field.data(), c.field, c.in.data(), c.in.size());

        // The returned length counts bytes of text without the terminator.
        CHECK (written == c.expected.size());
        CHECK (std::string (field.data(), written) == c.expected);

        // Terminated, the rest of the field zeroed, nothing written past it.
        for (size_t i = written; i < c.field; ++i)
            CHECK (field[i] == 0);

        // The function was told only c.field bytes, so the guard behind them must be untouched.
        CHECK (std::string (field.data() + c.field, 4) == "xxxx");
        CHECK (KesmoUtils::isValidUtf8 (field.data(), written));

        // The same repair, uncut, as a string, which JUCE measures as it holds it.
        const auto text = KesmoUtils::stringFromUtf8 (c.in.data(), c.in.size());
        // The two lengths differ if the string holds a zero byte or a sequence that JUCE counts
        // differently from its real bytes, so equality shows that the repaired text is consistent.
        CHECK (text.getNumBytesAsUTF8() == std::strlen (text.toRawUTF8()));
        // The field may hold less than the full string, so only the first written bytes are
        // compared: the cut text has to be a prefix of the uncut one.
        CHECK (std::string (text.toRawUTF8()).substr (0, written) == c.expected);
    }

    char field[8];
    std::memset (field, 'x', sizeof (field));
    // A null source counts as empty whatever length comes with it, and the field is still cleared
    // to its end, so no old bytes stay behind.
    CHECK (KesmoUtils::copyUtf8ToField (field, sizeof (field), nullptr, 5) == 0);
    CHECK (std::string (field, sizeof (field)) == std::string (sizeof (field), '\0'));

    // A field filled from itself is read before it is written.
    char name[8] = "a\xc0z";
    // The text grows from 3 to 5 bytes in its own storage. Writing the three-byte replacement
    // straight away would overwrite the 'z' before it had been read.
    CHECK (KesmoUtils::copyUtf8ToField (name, sizeof (name), name, std::strlen (name)) == 5);
    CHECK (std::string (name) == "a" + fffd + "z");
}

TEST_CASE ("A number in a settings file is read in the C locale, and one that is no finite number gives the fallback",
           "[utils][hostile]")
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // Differs from each ordinary result in the table, so a 7 can only be the fallback.
    const double fallback = 7.0;
    // The fallback is for a missing entry or a result that isn't finite, not for text without a
    // number: "abc" reads as 0, a finite value, and so does an exponent far below the range. An
    // exponent far above it gives infinity, which is rejected like "nan" and "-inf".
    const Case cases[] = {
        { "2.5", 2.5 },
        { " -3 ", -3.0 },
        { "1e3", 1000.0 },
        { "4.5abc", 4.5 },
        { "abc", 0.0 },
        { "1e-9999999999", 0.0 },
        // JUCE's own reading counts this exponent in an int, past its range.
        { "1e9999999999", fallback },
        { "nan", fallback },
        { "-inf", fallback },
    };

    juce::PropertySet settings;
    // Asked before anything is stored, so this is the case of a missing key and not of an
    // unreadable value.
    CHECK (KesmoUtils::readNumberSetting (settings, "missing", fallback) == fallback);

    for (const auto& c : cases)
    {
        CAPTURE (c.text);
        settings.setValue ("value", c.text);
        CHECK (KesmoUtils::readNumberSetting (settings, "value", fallback) == c.expected);
    }
}

TEST_CASE ("readLeadingNumber reads texts as JUCE reads them, long exponents included", "[utils][hostile]")
{
    // As juce::String reads them.
    for (const auto* text :
         { "2.5", " -3 ", "+1e3", "4.5abc", "abc", "", ".5", "7e", "1.5e-3x", "0x10", "-0X1p4", "inf" })
    {
        CAPTURE (text);
        // JUCE's own reading is the reference here, so forms such as "7e" or "0x10" need only
        // agree with it, whatever it makes of them. No row may give NaN, which is unequal even to
        // itself.
        CHECK (KesmoUtils::readLeadingNumber (text) == juce::String (text).getDoubleValue());
    }

    // JUCE's own reading counts these exponents in an int, past its range.
    CHECK (KesmoUtils::readLeadingNumber ("1e3333335810") == std::numeric_limits<double>::infinity());
    // The overflow keeps the sign of the number, and a capital E with an explicit plus is read
    // like the plain form. Below, a hugely negative exponent goes to 0 instead.
    CHECK (KesmoUtils::readLeadingNumber ("-2.5E+99999999999999") == -std::numeric_limits<double>::infinity());
    CHECK (KesmoUtils::readLeadingNumber ("1e-3333335810") == 0.0);

    // A document's number of that kind reads as no number: the field keeps its default.
    KESMO_ZONE zone;
    // The defaults have to be in place first, because the check on vel_mod relies on deserialize
    // leaving that field as it was.
    zone.init();
    auto parsed = juce::parseXML ("<zone vel_mod=\"1e3333335810\" stretch_factor=\"2.5\"/>");
    // parseXML returns null for text it can't parse, and the pointer is dereferenced on the next
    // line, so the test has to stop here in that case.
    REQUIRE (parsed != nullptr);
    Programs::deserialize (juce::ValueTree::fromXml (*parsed), zone);
    // 1e3333335810 reads as infinity, which isn't accepted as a value, so the default of 1
    // remains.
    CHECK (zone.vel_mod == 1.0f);
    // One unusable attribute doesn't discard the rest of the element: its neighbour is still read.
    CHECK (zone.stretch_factor == 2.5f);
}
