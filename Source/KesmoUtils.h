#pragma once

#include <juce_core/juce_core.h>

#include <iterator>
#include <unordered_map>

//==============================================================================
// Display names of the enumerated parameters. The index of a name is the value
// stored in the records; `__text` holds the short names that parameter texts
// show, `__descr` the long names where the interface needs them.

namespace KesmoLoopMode
{
static constexpr const char* __text[] = { "OneShot",   "Forward",   "Bidirectional", "Backward",
                                          "Sustained", "Crossfade", "Static" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoLoopMode

namespace KesmoPlayMode
{
static constexpr const char* __text[] = { "Mono", "Legato", "Poly" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoPlayMode

namespace KesmoFilterType
{
static constexpr const char* __text[] = { "Off", "LPF", "HPF", "BP1", "BP2", "NTF", "PKF" };
static constexpr const char* __descr[] = { "Off", "Lowpass", "Hipass", "Bandpass 1", "Bandpass 2", "Notch", "Peaking" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoFilterType

namespace KesmoFilterMode
{
static constexpr const char* __text[] = { "Ser", "Par" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoFilterMode

namespace KesmoLfoType
{
static constexpr const char* __text[] = { "Sin", "Tri", "Saw", "Squ", "Rnd" };
static constexpr const char* __descr[] = { "Sine", "Triangle", "Saw", "Square", "Random" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoLfoType

namespace KesmoModDest
{
static constexpr const char* __text[] = { "None",  "Amp",   "Pitch", "F1 FQ", "F1 RS", "F1 DR", "F2 FQ",
                                          "F2 RS", "F2 DR", "L1 RT", "L2 RT", "LoopS", "LoopE", "Pan" };
static constexpr const char* __descr[] = { "None",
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
                                           "Pan" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoModDest

namespace KesmoOutput
{
static constexpr const char* __text[] = { "Main", "Out A", "Out B", "Out C", "Out D" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoOutput

namespace KesmoInterpolation
{
static constexpr const char* __text[] = { "Normal", "High", "Extreme" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoInterpolation

namespace KesmoHostSync
{
static constexpr const char* __text[] = { "Free", "Sync" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoHostSync

namespace KesmoGlide
{
static constexpr const char* __text[] = { "Free", "Auto" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoGlide

namespace KesmoActivity
{
static constexpr const char* __text[] = { "Off", "On" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoActivity

namespace KesmoPrePostEffect
{
static constexpr const char* __text[] = { "Pre", "Post" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoPrePostEffect

namespace KesmoWaveSelection
{
static constexpr const char* __text[] = { "L+R", "L", "R" };
static constexpr int count = (int) std::size (__text);
} // namespace KesmoWaveSelection

namespace KesmoSampleRates
{
static constexpr const char* __text[] = {
    "8000", "11025", "12000", "16000", "22050", "32000", "44100", "48000", "96000"
};
static constexpr int count = (int) std::size (__text);
} // namespace KesmoSampleRates

// The two tables below have long names only; both spellings refer to the same table
// so that code looking up either column finds them.
namespace KesmoSamplingChannels
{
static constexpr const char* __descr[] = { "Auto", "Mono (Mix)", "Mono (Left)", "Mono (Right)", "Stereo" };
static constexpr auto& __text = __descr;
static constexpr int count = (int) std::size (__descr);
} // namespace KesmoSamplingChannels

namespace KesmoNormalizeModes
{
static constexpr const char* __descr[] = { "Off", "0 dB", "-3 dB", "-6 dB", "-12 dB" };
static constexpr auto& __text = __descr;
static constexpr int count = (int) std::size (__descr);
} // namespace KesmoNormalizeModes

//==============================================================================
namespace KesmoUtils
{
//==============================================================================
// Normalised values: every parameter crosses the processor's interfaces as a float in 0..1.

/** A switch as a normalised value: 0.25 when off, 0.75 when on (the middle of each half). */
inline float switchToNormalised (bool on) noexcept
{
    return on ? 0.75f : 0.25f;
}

/** Entry `index` of an enumeration of `count` entries as a normalised value: index / N + 1 / (2N),
    the middle of the index's share of the range.
*/
inline float enumToNormalised (int index, int count) noexcept
{
    jassert (count > 0);
    const auto n = (double) juce::jmax (1, count);
    return (float) ((double) index / n + 1.0 / (2.0 * n));
}

/** The entry of an enumeration of `count` entries that a normalised value selects:
    min(trunc(N v), N - 1). Values below 0 (and NaN) select the first entry, values
    from 1 up the last, so the result can always index the enumeration's tables.
*/
inline int normalisedToEnum (float v, int count) noexcept
{
    jassert (count > 0);
    const auto scaled = (float) count * v;

    if (! (scaled >= 1.0f))
        return 0;

    if (scaled >= (float) (count - 1))
        return juce::jmax (0, count - 1);

    return (int) scaled;
}

/** A normalised value read as a switch: 1 (on) from 0.5 up, else 0; that is min(trunc(2v), 1). */
inline int normalisedToSwitch (float v) noexcept
{
    return normalisedToEnum (v, 2);
}

//==============================================================================
// Formatters: display texts of normalised parameter values.

/** The sharp name of a MIDI note with its octave, where note = pitch class + 12 x octave,
    so 60 is "C5", 0 "C0" and 127 "G10". With nameOnly the octave is left out.
*/
juce::String formatNote (int note, bool nameOnly);

/** An LFO start phase: "Free Run" above 0.99725, else whole degrees ("%d Degrees" of v x 360). */
juce::String formatPhase (float v);

/** A linear gain as decibels: "0.00 dB" from 1 up, "-oo dB" at 0 and below; fewer decimals
    at lower levels ("%.1f" from -10 dB down, "%.0f" from -100 dB down).
*/
juce::String formatDb (float x);

/** A pan position: "C" at exactly 0.5, else the distance from the centre in percent and "L" or "R". */
juce::String formatPanning (float v);

/** An envelope time of 15.999 v^4 + 0.001 seconds ("%.3f s"), or "Instant" at 0 and below. */
juce::String formatEnvMs (float v);

/** A delay time of 16 v^4 seconds ("%.3f s"), or "Instant" at 0 and below. */
juce::String formatDelayMs (float v);

/** An LFO rate of 220.5 x 2^(-14 (1 - v)) Hz, 0.0135 Hz at 0 to 220.5 Hz at 1. */
juce::String formatLfoRateHz (float v);

/** A glide time in seconds ("%.5f s"), or "Instant" at 0 and below. */
juce::String formatGlideMs (float v);

//==============================================================================
// Parsers: typed texts back to normalised values. Each reads the leading number of the
// text the way juce::String reads numbers (0 when the text does not start with one).

/** A percentage 0..100. */
float convertParameter (const juce::String& text);
/** A morph depth -1..1. */
float convertParameterSense (const juce::String& text);
/** Decibels (at most 0 dB); "-oo" and -100 dB and below give 0. */
float convertDecibels (const juce::String& text);
/** "C", or a percentage followed by "L" or "R"; the result is not limited to 0..1. */
float convertPanning (const juce::String& text);
/** A voice count 1..64. */
float convertPolyphony (const juce::String& text);
/** A pitch-bend range in cents, 0..2400. */
float convertPitchRange (const juce::String& text);
/** A unison detune in cents, 10..200. */
float convertUnison (const juce::String& text);
/** A filter cutoff in Hz, always against a top of 22050 Hz. */
float convertCutoffHz (const juce::String& text);
/** An envelope time in seconds, 0.001..16, or "Instant". Inverse of formatEnvMs. */
float convertEnvelopeTime (const juce::String& text);
/** An LFO delay in seconds, 0..16. Inverse of formatDelayMs. */
float convertLfoDelayTime (const juce::String& text);
/** An LFO phase in whole degrees 0..360, or "Free" (1.0). Inverse of formatPhase. */
float convertLfoPhase (const juce::String& text);
/** An LFO rate in Hz, 0..220.5, on a fourth-power law (not the inverse of formatLfoRateHz). */
float convertLfoRate (const juce::String& text);
/** A chorus delay in milliseconds, 0..100. */
float convertChorusDelay (const juce::String& text);
/** A delay time in milliseconds, 0..1000. */
float convertDelayTime (const juce::String& text);
/** A stereo rotation in degrees, -90..90. */
float convertStereoRot (const juce::String& text);
/** A bit depth 1..16. */
float convertBitReducer (const juce::String& text);
/** A glide time in seconds, 0..16, or "Instant". */
float convertGlideTime (const juce::String& text);

//==============================================================================
/** A sample position as MIDI ticks: position / ((numerator / denominator) x spq x denominator)
    x numerator x ppq, where spq is the number of samples per quarter note rounded to the nearest
    integer and numerator / denominator is an integer quotient. Answers 0 where that divisor is 0
    (a numerator below the denominator, a zero denominator) or the tempo gives no finite spq.
*/
double samplesToPPQ (int position, double sampleRate, double bpm, double ppq, int numerator, int denominator);

/** The size figure of `count` sample values in the undo history and the memory display (count / 1000). */
inline int estimatedMemoryFromSamples (int count) noexcept
{
    return count / 1000;
}

//==============================================================================
/** Reads the MIDI note named at the start of a text such as a sample file name ("C5", "c#4",
    "Db4", "B 3"), using the octave numbering of formatNote (C5 is 60).
*/
class MidiNoteParser
{
public:
    MidiNoteParser();

    /** The note 0..127 named at the start of the text (name ignoring case, then a decimal
        octave that may follow blanks and a sign), or -1 when there is none.
    */
    int parseNote (const juce::String& text) const;

private:
    std::unordered_map<juce::String, int> noteClasses;
};

/** Reduces a text to a name that is safe as one file-name component: the characters
    " @ , ; : < > * ^ | ? \ / and control characters are removed, a leading "~" becomes "_",
    and names longer than 128 characters are cut to 128, keeping an extension of up to
    12 characters. An empty result, "." and ".." become "Untitled".
*/
juce::String createLegalFileName (const juce::String& name);

/** The text of a record's fixed-size character field (a program, zone or macro name, a sample
    path): UTF-8 up to the field's terminator or its size, whichever comes first. A byte that does
    not belong to a valid UTF-8 character reads as U+FFFD, so a damaged field shows as damaged and
    is never read past its end.
*/
juce::String recordText (const char* field, size_t fieldSize);

template <size_t N>
juce::String recordText (const char (&field)[N])
{
    return recordText (field, N);
}

/** Strips a trailing note and velocity suffix from a sample file name without its extension,
    as in "Str-A#2-E3-G3-1-127" -> "Str" or "Piano_C3" -> "Piano".
*/
juce::String cleanupSampleFilename (const juce::String& name);

//==============================================================================
// UTF-8 from outside. JUCE's decoder takes a lead byte at its word: an overlong or cut-off
// sequence makes it count one length and copy another, or step past the end of the text. Texts
// that arrive as bytes (from scripts, documents, files, typing) are read here before anything
// else sees them.

/** The length in bytes of the well-formed character at the start of the bytes (shortest form, no
    surrogate, at most U+10FFFF, nothing read beyond `available`), or 0 when there is none. */
size_t utf8CharacterLength (const char* bytes, size_t available) noexcept;

/** True when every byte belongs to a well-formed character. */
bool isValidUtf8 (const char* bytes, size_t size) noexcept;

/** Fills a fixed-size text field of `fieldSize` bytes with zero-terminated UTF-8: the text ends
    at its first zero byte or after `size` bytes, each ill-formed part of it becomes U+FFFD, and
    it is cut at a character boundary so that it fits with its terminator; the rest of the field
    is zeroed. A null text gives an empty field. Every text that enters a record's name or path
    comes through here. Returns the bytes written before the terminator. */
size_t copyUtf8ToField (char* field, size_t fieldSize, const char* text, size_t size) noexcept;

/** The text of UTF-8 bytes, repaired as copyUtf8ToField repairs it (nothing is cut). */
juce::String stringFromUtf8 (const char* text, size_t size);

//==============================================================================
// Regular-expression helpers (ECMAScript grammar, matched breadth-first). A pattern that does not
// compile gives an empty result or false, and so does a pattern or text longer than
// maxRegexInputLength characters (the matcher's time grows with both), a pattern whose matcher
// would have more than maxRegexStates states (a counted repeat is written out once per count) or
// groups nested deeper than maxRegexNesting, and a pattern with back-references. The matcher's
// recursion is bounded by its states, not by the text, so these limits hold in any build.

constexpr int maxRegexInputLength = 4096;
constexpr int maxRegexStates = 2048;
constexpr int maxRegexNesting = 64;

/** The first match in the text: the whole match followed by each group (an unmatched group
    gives an empty string); empty when nothing matches.
*/
juce::StringArray regexGetFirstMatch (const juce::String& pattern, const juce::String& text);

/** True when the whole text matches the pattern. */
bool regexMatch (const juce::String& pattern, const juce::String& text);

/** Entry `group` (0 is the whole match) of every match in the text that has that entry. */
juce::StringArray regexSearch (const juce::String& pattern, const juce::String& text, int group);

/** regexGetFirstMatch applied repeatedly, each time to the text after the first occurrence
    of the previous whole match; stops at the first search whose whole match is empty.
*/
juce::Array<juce::StringArray> regexFindSubstringsThatMatch (const juce::String& pattern, const juce::String& text);

/** The leading number of a text as juce::String::getDoubleValue reads it (blanks, a sign, digits
    with a point and an exponent, "inf" and "nan"; 0 without a number), without JUCE's reader,
    which gathers an exponent's digits in an int that a long run of them overflows. */
double readLeadingNumber (const juce::String& text);

/** A number stored in a settings or preset file, read in the C locale; the fallback when the key
    is missing or its value is no finite number. (JUCE's own reading counts a long exponent such as
    "1e9999999999" in an int, past its range.)
*/
double readNumberSetting (const juce::PropertySet& settings, juce::StringRef key, double fallback);

} // namespace KesmoUtils
