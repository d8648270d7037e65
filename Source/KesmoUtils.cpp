#include "KesmoUtils.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>
#include <string>

namespace KesmoUtils
{
namespace
{
/** The leading number of a text as juce::String reads it. juce::String also reads "nan", which is
    no number to a user typing a value and would slip through every limit check of the parsers,
    so it counts as text without a number (0).
*/
double leadingNumber (const juce::String& text)
{
    const auto x = text.getDoubleValue();
    return std::isnan (x) ? 0.0 : x;
}

/** trunc(v) as an int, saturating instead of running into undefined behaviour for
    values that do not fit (and giving 0 for NaN).
*/
int truncToInt (double v) noexcept
{
    if (std::isnan (v))
        return 0;

    if (v >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    if (v <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();

    return (int) v;
}

/** numerator / denominator as the nearest float that is not below the exact quotient.
    The texts of these values cut towards zero (trunc(100 v), trunc(2400 v) ...), so a quotient
    that rounded to the float just below it would show one less than the number typed (53%
    would read back as 52%). Rounding up moves the value by at most one step of the float.
*/
float quotientNotBelow (double numerator, double denominator)
{
    auto v = (float) (numerator / denominator);

    // Exact: a float times a small whole denominator fits in a double's mantissa.
    if ((double) v * denominator < numerator)
        v = std::nextafter (v, std::numeric_limits<float>::infinity());

    return v;
}

float fourthRoot (float x)
{
    return std::pow (x, 0.25f);
}

float squareRoot (float x)
{
    return std::pow (x, 0.5f);
}

juce::String fromStdString (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

/** The pattern compiled, or nothing when it does not compile or when the pattern or the text it is
    meant for is longer than the matcher can take. */
std::optional<std::regex> compileRegex (const juce::String& pattern, const juce::String& text)
{
    if (pattern.length() > maxRegexInputLength || text.length() > maxRegexInputLength)
        return std::nullopt;

    try
    {
        return std::regex (pattern.toStdString(), std::regex::ECMAScript);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

juce::StringArray firstMatch (const std::regex& re, const std::string& text)
{
    juce::StringArray result;
    std::smatch m;

    if (std::regex_search (text, m, re))
        for (size_t i = 0; i < m.size(); ++i)
            result.add (m[i].matched ? fromStdString (m[i].str()) : juce::String());

    return result;
}

/** Reads an integer the way scanf's "%d" does: optional blanks, an optional sign, then digits.
    Values too large for a note are held at a bound so that they stay out of range.
*/
bool readDecimalLikeScanf (juce::String::CharPointerType p, int& value)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    if (! (*p >= '0' && *p <= '9'))
        return false;

    constexpr int bound = 1000000;
    int magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = juce::jmin (bound, magnitude * 10 + (int) (*p - '0'));

    value = negative ? -magnitude : magnitude;
    return true;
}
} // namespace

//==============================================================================
juce::String formatNote (int note, bool nameOnly)
{
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    auto octave = note / 12;
    auto pitchClass = note % 12;

    // Below note 0, round towards minus infinity so that note = class + 12 x octave still holds
    // and the class stays an index into the list.
    if (pitchClass < 0)
    {
        pitchClass += 12;
        --octave;
    }

    if (nameOnly)
        return names[pitchClass];

    return names[pitchClass] + juce::String::formatted ("%d", octave);
}

juce::String formatPhase (float v)
{
    if (v > 0.99725f)
        return "Free Run";

    return juce::String::formatted ("%d Degrees", truncToInt (v * 360.0f));
}

juce::String formatDb (float x)
{
    if (x >= 1.0f)
        return "0.00 dB";

    if (x <= 0.0f)
        return "-oo dB";

    const auto d = 20.0f * std::log10 (x);

    if (d <= -100.0f)
        return juce::String::formatted ("%.0f dB", (double) d);

    if (d <= -10.0f)
        return juce::String::formatted ("%.1f dB", (double) d);

    return juce::String::formatted ("%.2f dB", (double) d);
}

juce::String formatPanning (float v)
{
    if (v == 0.5f)
        return "C";

    const auto distance = std::abs ((v - 0.5f) * 100.0f);
    return juce::String::formatted ("%.3f ", (double) distance) + (v > 0.5f ? "R" : "L");
}

juce::String formatEnvMs (float v)
{
    if (v <= 0.0f)
        return "Instant";

    const auto seconds = 15.999f * (v * v * v * v) + 0.001f;
    return juce::String::formatted ("%.3f s", (double) seconds);
}

juce::String formatDelayMs (float v)
{
    if (v <= 0.0f)
        return "Instant";

    const auto seconds = 16.0f * (v * v * v * v);
    return juce::String::formatted ("%.3f s", (double) seconds);
}

juce::String formatLfoRateHz (float v)
{
    // The rate as the voice derives it: a phase step of 2^(-14 (1 - v)) x 0.01 per sample
    // over a period of 2 at 44100 Hz.
    const auto step = std::pow (2.0f, -14.0f * (1.0f - v)) * 0.01f;
    const auto hz = 44100.0f / (2.0f / step);

    if (hz >= 10000.0f)
        return juce::String::formatted ("%5.0f Hz", (double) hz);

    if (hz >= 1000.0f)
        return juce::String::formatted ("%4.1f Hz", (double) hz);

    if (hz >= 100.0f)
        return juce::String::formatted ("%3.2f Hz", (double) hz);

    if (hz >= 10.0f)
        return juce::String::formatted ("%2.3f Hz", (double) hz);

    return juce::String::formatted ("%1.4f Hz", (double) hz);
}

juce::String formatGlideMs (float v)
{
    if (v <= 0.0f)
        return "Instant";

    const auto seconds = 1.0f / (std::pow (2.0f, -14.0f * v) * 0.01f) / 44.1f / 1000.0f;
    return juce::String::formatted ("%.5f s", (double) seconds);
}

//==============================================================================
float convertParameter (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 100.0)
        return 1.0f;

    return quotientNotBelow (x, 100.0);
}

float convertParameterSense (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < -1.0)
        return 0.0f;

    if (x > 1.0)
        return 1.0f;

    return (float) ((x + 1.0) / 2.0);
}

float convertDecibels (const juce::String& text)
{
    if (text.startsWithIgnoreCase ("-oo"))
        return 0.0f;

    const auto x = leadingNumber (text);

    if (x <= -100.0)
        return 0.0f;

    // From 0 dB up the gain is limited to 1 anyway; deciding here keeps huge numbers away from
    // the single-precision power.
    if (x >= 0.0)
        return 1.0f;

    return juce::jmin (std::pow (10.0f, (float) x * 0.05f), 1.0f);
}

float convertPanning (const juce::String& text)
{
    if (text.equalsIgnoreCase ("C"))
        return 0.5f;

    const auto x = (float) leadingNumber (text);

    if (text.endsWithIgnoreCase ("L"))
        return (50.0f - x) / 100.0f;

    if (text.endsWithIgnoreCase ("R"))
        return (50.0f + x) / 100.0f;

    return 0.5f;
}

float convertPolyphony (const juce::String& text)
{
    const auto n = juce::jlimit (1, 64, text.getIntValue());
    return (float) (n - 1) / 63.0f;
}

float convertPitchRange (const juce::String& text)
{
    const auto n = juce::jlimit (0, 2400, text.getIntValue());
    return quotientNotBelow (n, 2400.0);
}

float convertUnison (const juce::String& text)
{
    const auto n = juce::jlimit (10, 200, text.getIntValue());
    return quotientNotBelow (n - 10, 190.0);
}

float convertCutoffHz (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 22050.0)
        return 1.0f;

    return squareRoot ((float) x / 22050.0f);
}

float convertEnvelopeTime (const juce::String& text)
{
    if (text.startsWithIgnoreCase ("Instant"))
        return 0.0f;

    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 16.0)
        return 1.0f;

    if (x == 0.0 || x < 0.001)
        return 0.0f;

    return fourthRoot (((float) x - 0.001f) / 15.999f);
}

float convertLfoDelayTime (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 16.0)
        return 1.0f;

    return fourthRoot ((float) x / 16.0f);
}

float convertLfoPhase (const juce::String& text)
{
    if (text.startsWithIgnoreCase ("Free"))
        return 1.0f;

    const auto n = juce::jlimit (0, 360, text.getIntValue());

    // The constants are the single-precision ones of formatPhase. Their ratio lies a little below
    // 1 / 360, so the result is raised to the first float that shows n degrees again (at most a
    // step or two of the float; 360 becomes exactly 1).
    auto v = (float) ((double) n / (double) 359.01f * (double) 0.99725f);

    while ((double) v * 360.0 < (double) n)
        v = std::nextafter (v, std::numeric_limits<float>::infinity());

    return v;
}

float convertLfoRate (const juce::String& text)
{
    if (text.startsWithIgnoreCase ("Instant"))
        return 0.0f;

    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 220.5)
        return 1.0f;

    if (x == 0.0)
        return 0.0f;

    return fourthRoot ((float) x / 220.5f);
}

float convertChorusDelay (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 100.0)
        return 1.0f;

    if (x == 0.0)
        return 0.0f;

    return squareRoot ((float) x / 100.0f);
}

float convertDelayTime (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 1000.0)
        return 1.0f;

    return (float) (x / 1000.0);
}

float convertStereoRot (const juce::String& text)
{
    const auto x = leadingNumber (text);

    if (x < -90.0)
        return 0.0f;

    if (x > 90.0)
        return 1.0f;

    return (float) ((x + 90.0) / 180.0);
}

float convertBitReducer (const juce::String& text)
{
    const auto n = juce::jlimit (1, 16, text.getIntValue());
    return quotientNotBelow (n - 1, 15.0);
}

float convertGlideTime (const juce::String& text)
{
    if (text.startsWithIgnoreCase ("Instant"))
        return 0.0f;

    const auto x = leadingNumber (text);

    if (x < 0.0)
        return 0.0f;

    if (x > 16.0)
        return 1.0f;

    return fourthRoot ((float) x / 16.0f);
}

//==============================================================================
double samplesToPPQ (int position, double sampleRate, double bpm, double ppq, int numerator, int denominator)
{
    // Samples per quarter note, rounded to the nearest integer with ties to even.
    const auto samplesPerQuarter = std::nearbyint (sampleRate * 60.0 / bpm);

    if (denominator == 0 || ! std::isfinite (samplesPerQuarter))
        return 0.0;

    // The whole-bar quotient truncates, so a numerator below the denominator leaves no bar at
    // all; such a divisor (and any other zero one) gives 0 rather than an infinite tick.
    // The product is taken in double: it is exact for every realistic size and cannot overflow.
    const auto wholeBars = (double) ((juce::int64) numerator / (juce::int64) denominator);
    const auto divisor = wholeBars * samplesPerQuarter * (double) denominator;

    if (divisor == 0.0)
        return 0.0;

    return (double) position / divisor * (double) numerator * ppq;
}

//==============================================================================
MidiNoteParser::MidiNoteParser()
{
    noteClasses = { { "C", 0 },  { "C#", 1 }, { "Db", 1 },  { "D", 2 },   { "D#", 3 }, { "Eb", 3 },
                    { "E", 4 },  { "F", 5 },  { "F#", 6 },  { "Gb", 6 },  { "G", 7 },  { "G#", 8 },
                    { "Ab", 8 }, { "A", 9 },  { "A#", 10 }, { "Bb", 10 }, { "B", 11 } };
}

int MidiNoteParser::parseNote (const juce::String& text) const
{
    // A two-letter name ends in "#" or "b", which is no number, so at most one entry can
    // succeed and the map's order does not matter.
    for (const auto& [name, pitchClass] : noteClasses)
    {
        if (! text.startsWithIgnoreCase (name))
            continue;

        int octave = 0;

        if (! readDecimalLikeScanf (text.getCharPointer() + name.length(), octave))
            continue;

        const auto note = pitchClass + 12 * octave;

        if (note >= 0 && note <= 127)
            return note;
    }

    return -1;
}

//==============================================================================
juce::String createLegalFileName (const juce::String& name)
{
    static const juce::String removed ("\"@,;:<>*^|?\\/");

    juce::String result;
    result.preallocateBytes (name.getNumBytesAsUTF8());

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Control characters break listings and terminals and are not wanted in a name either.
        if (c < 0x20 || c == 0x7f || removed.containsChar (c))
            continue;

        result += c;
    }

    // juce::File takes a name that starts with "~" for a path in a home directory, which would
    // put the file somewhere else entirely.
    if (result.startsWithChar ('~'))
        result = "_" + result.substring (1);

    constexpr int maxLength = 128;
    const auto length = result.length();

    if (length > maxLength)
    {
        const auto dot = result.lastIndexOfChar ('.');

        if (length - 12 >= dot)
            result = result.substring (0, maxLength);
        else
            result = result.substring (0, dot - length + maxLength) + result.substring (dot);
    }

    // Nothing left, or a name that means this or the parent directory.
    if (result.isEmpty() || result == "." || result == "..")
        return "Untitled";

    return result;
}

juce::String recordText (const char* field, size_t fieldSize)
{
    if (field == nullptr)
        return {};

    const auto length = (int) strnlen (field, fieldSize);

    if (juce::CharPointer_UTF8::isValidString (field, length))
        return juce::String::fromUTF8 (field, length);

    // One character at a time: JUCE's reader would take a cut-off character's missing bytes from
    // beyond the field.
    juce::String text;

    for (int i = 0; i < length;)
    {
        const auto lead = (unsigned char) field[i];
        const int bytes = lead < 0x80 ? 1 : lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;

        if (bytes > 0 && i + bytes <= length && juce::CharPointer_UTF8::isValidString (field + i, bytes))
        {
            text += juce::String::fromUTF8 (field + i, bytes);
            i += bytes;
        }
        else
        {
            text += juce::String::charToString ((juce::juce_wchar) 0xfffd);
            ++i;
        }
    }

    return text;
}

juce::String cleanupSampleFilename (const juce::String& name)
{
    // Most specific first: key range with root and a velocity range, three notes, one note with a
    // velocity range, one note. Each applies to what the one before left.
    static const std::regex suffixes[] = {
        std::regex (
            R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s]\d+[-_\s]\d+$)",
            std::regex::ECMAScript),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d$)",
                    std::regex::ECMAScript),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s]\d+[-_\s]\d+$)", std::regex::ECMAScript),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d$)", std::regex::ECMAScript),
    };

    if (name.length() > maxRegexInputLength)
        return name;

    auto text = name.toStdString();

    for (const auto& re : suffixes)
    {
        std::smatch m;

        if (std::regex_match (text, m, re))
            text = m[1].str();
    }

    return fromStdString (text);
}

//==============================================================================
juce::StringArray regexGetFirstMatch (const juce::String& pattern, const juce::String& text)
{
    const auto re = compileRegex (pattern, text);

    if (! re.has_value())
        return {};

    try
    {
        return firstMatch (*re, text.toStdString());
    }
    catch (const std::exception&)
    {
        return {};
    }
}

bool regexMatch (const juce::String& pattern, const juce::String& text)
{
    const auto re = compileRegex (pattern, text);

    if (! re.has_value())
        return false;

    try
    {
        return std::regex_match (text.toStdString(), *re);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

juce::StringArray regexSearch (const juce::String& pattern, const juce::String& text, int group)
{
    juce::StringArray result;
    const auto re = compileRegex (pattern, text);

    if (! re.has_value() || group < 0)
        return result;

    try
    {
        const auto s = text.toStdString();

        for (std::sregex_iterator it (s.begin(), s.end(), *re), end; it != end; ++it)
            if ((size_t) group < it->size())
                result.add (fromStdString ((*it)[(size_t) group].str()));
    }
    catch (const std::exception&)
    {
        return {};
    }

    return result;
}

juce::Array<juce::StringArray> regexFindSubstringsThatMatch (const juce::String& pattern, const juce::String& text)
{
    juce::Array<juce::StringArray> result;
    const auto re = compileRegex (pattern, text);

    if (! re.has_value())
        return result;

    try
    {
        auto remaining = text;

        for (;;)
        {
            auto match = firstMatch (*re, remaining.toStdString());

            // An empty whole match would never move on through the text.
            if (match.isEmpty() || match[0].isEmpty())
                break;

            result.add (match);
            remaining = remaining.fromFirstOccurrenceOf (match[0], false, false);
        }
    }
    catch (const std::exception&)
    {
        return {};
    }

    return result;
}

} // namespace KesmoUtils
