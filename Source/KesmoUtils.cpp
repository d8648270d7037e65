#include "KesmoUtils.h"

#include <dravo/dravo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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
    const auto x = readLeadingNumber (text);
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

/** ECMAScript, matched breadth-first: the standard library's backtracking matcher recurses once per
    character (and per group level) and overflows the stack on a long text in a build with larger
    frames, while the breadth-first one recurses only through the states it can reach without
    reading a character. It takes no back-references. */
constexpr auto regexSyntax = std::regex_constants::ECMAScript | std::regex_constants::__polynomial;

/** True when the pattern's matcher stays within maxRegexStates states and maxRegexNesting levels
    of groups. The matcher writes a counted repeat out once per count, so a short pattern can ask
    for many states; the count here follows the pattern's structure from above (every atom,
    group, alternative and repeat takes a state or two). */
bool regexIsBounded (const std::string& pattern)
{
    constexpr juce::int64 limit = maxRegexStates;
    std::vector<std::pair<juce::int64, juce::int64>> groups { { 0, 0 } }; // states so far, last atom's
    auto add = [&] (juce::int64 atom)
    {
        groups.back().first = std::min (groups.back().first + atom, limit + 1);
        groups.back().second = atom;
    };

    for (size_t i = 0; i < pattern.size(); ++i)
    {
        const char c = pattern[i];

        if (c == '\\')
        {
            ++i;
            add (1);
        }
        else if (c == '[')
        {
            // A class is one state, however long: its end is the first ']' that is not its first
            // character or escaped.
            size_t j = i + 1;
            j += j < pattern.size() && pattern[j] == '^' ? 1 : 0;
            j += j < pattern.size() && pattern[j] == ']' ? 1 : 0;

            while (j < pattern.size() && pattern[j] != ']')
                j += pattern[j] == '\\' ? 2 : 1;

            i = j;
            add (1);
        }
        else if (c == '(')
        {
            if ((int) groups.size() > maxRegexNesting)
                return false;

            groups.push_back ({ 2, 0 });
        }
        else if (c == ')' && groups.size() > 1)
        {
            const auto group = groups.back().first;
            groups.pop_back();
            add (group);
        }
        else if (c == '*' || c == '+' || c == '?')
        {
            groups.back().first = std::min (groups.back().first + 2, limit + 1);
        }
        else if (c == '{')
        {
            // {n}, {n,} and {n,m}: the atom written out max(n, m) + 1 times at most.
            juce::int64 count = 0, number = 0;
            size_t j = i + 1;

            for (; j < pattern.size() && (std::isdigit ((unsigned char) pattern[j]) || pattern[j] == ','); ++j)
            {
                number = pattern[j] == ',' ? 0 : std::min<juce::int64> (number * 10 + (pattern[j] - '0'), limit + 1);
                count = std::max (count, number + 1);
            }

            if (j < pattern.size() && pattern[j] == '}')
            {
                const auto atom = groups.back().second;
                groups.back().first = std::min (groups.back().first + atom * count + 2 * (count + 1), limit + 1);
                i = j;
            }
            else
            {
                add (1);
            }
        }
        else
        {
            add (1);
        }

        if (groups.back().first > limit)
            return false;
    }

    juce::int64 total = 0;

    for (const auto& group : groups)
        total += group.first;

    return total <= limit;
}

/** The pattern compiled, or nothing when it does not compile, takes more of the matcher than it
    may (states, nesting, back-references) or when the pattern or the text it is meant for is
    longer than the matcher can take in time. */
std::optional<std::regex> compileRegex (const juce::String& pattern, const juce::String& text)
{
    if (pattern.length() > maxRegexInputLength || text.length() > maxRegexInputLength)
        return std::nullopt;

    const auto source = pattern.toStdString();

    if (! regexIsBounded (source))
        return std::nullopt;

    try
    {
        return std::regex (source, regexSyntax);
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
            regexSyntax),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s][cCdDeEfFgGaAbB]#?\d$)",
                    regexSyntax),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d[-_\s]\d+[-_\s]\d+$)", regexSyntax),
        std::regex (R"(^(.*)[-_\s][cCdDeEfFgGaAbB]#?\d$)", regexSyntax),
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
namespace
{
/** One step through UTF-8 bytes: a well-formed character, or the ill-formed part that takes its
    place (the longest start of a well-formed sequence found there, at least one byte). */
struct Utf8Step
{
    size_t length;
    bool valid;
};

Utf8Step readUtf8Step (const juce::uint8* b, size_t available) noexcept
{
    const auto lead = b[0];

    if (lead < 0x80)
        return { 1, true };

    // The ranges of the well-formed sequences: the second byte of E0, ED, F0 and F4 is narrowed so
    // that no overlong form, surrogate or code point past U+10FFFF passes.
    size_t continuation = 0;
    juce::uint8 low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
    {
        continuation = 1;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        continuation = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        continuation = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
    {
        return { 1, false };
    }

    for (size_t i = 1; i <= continuation; ++i)
    {
        if (i >= available || b[i] < low || b[i] > high)
            return { i, false };

        low = 0x80;
        high = 0xbf;
    }

    return { continuation + 1, true };
}

constexpr char replacementCharacter[] = "\xef\xbf\xbd";
constexpr size_t replacementSize = sizeof (replacementCharacter) - 1;

/** Walks the text up to its first zero byte (or `size` bytes), calling `emit` with each piece of
    the repaired text; `emit` returns false to stop. */
template <typename Emit>
void forEachRepairedPiece (const char* text, size_t size, Emit&& emit)
{
    const auto* b = reinterpret_cast<const juce::uint8*> (text);

    for (size_t at = 0; at < size && b[at] != 0;)
    {
        const auto step = readUtf8Step (b + at, size - at);

        if (! (step.valid ? emit (text + at, step.length) : emit (replacementCharacter, replacementSize)))
            return;

        at += step.length;
    }
}
} // namespace

size_t utf8CharacterLength (const char* bytes, size_t available) noexcept
{
    if (bytes == nullptr || available == 0)
        return 0;

    const auto step = readUtf8Step (reinterpret_cast<const juce::uint8*> (bytes), available);
    return step.valid ? step.length : 0;
}

bool isValidUtf8 (const char* bytes, size_t size) noexcept
{
    for (size_t at = 0; at < size;)
    {
        const auto step = readUtf8Step (reinterpret_cast<const juce::uint8*> (bytes) + at, size - at);

        if (! step.valid)
            return false;

        at += step.length;
    }

    return true;
}

size_t copyUtf8ToField (char* field, size_t fieldSize, const char* text, size_t size) noexcept
{
    if (field == nullptr || fieldSize == 0)
        return 0;

    if (text != nullptr && text < field + fieldSize && field < text + size)
    {
        // A repaired text can be longer than the bytes it replaces, so writing into the text being
        // read would overtake it: a field filled from itself reads a copy. A step never reads more
        // than it writes, so a field and one character are all that can be looked at.
        char copy[1024];

        if (fieldSize + 4 > sizeof (copy))
        {
            std::memset (field, 0, fieldSize);
            return 0;
        }

        const auto length = strnlen (text, std::min (size, fieldSize + 4));
        std::memcpy (copy, text, length);
        return copyUtf8ToField (field, fieldSize, copy, length);
    }

    size_t written = 0;

    if (text != nullptr)
        forEachRepairedPiece (text,
                              size,
                              [&] (const char* piece, size_t length)
                              {
                                  if (written + length >= fieldSize)
                                      return false;

                                  std::memcpy (field + written, piece, length);
                                  written += length;
                                  return true;
                              });

    std::memset (field + written, 0, fieldSize - written);
    return written;
}

juce::String stringFromUtf8 (const char* text, size_t size)
{
    if (text == nullptr)
        return {};

    const auto* end = static_cast<const char*> (std::memchr (text, 0, size));
    const auto length = end != nullptr ? (size_t) (end - text) : size;

    if (isValidUtf8 (text, length))
        return juce::String::fromUTF8 (text, (int) std::min (length, (size_t) std::numeric_limits<int>::max()));

    std::string repaired;
    forEachRepairedPiece (text,
                          length,
                          [&repaired] (const char* piece, size_t pieceLength)
                          {
                              repaired.append (piece, pieceLength);
                              return true;
                          });

    return juce::String::fromUTF8 (repaired.data(),
                                   (int) std::min (repaired.size(), (size_t) std::numeric_limits<int>::max()));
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

double readLeadingNumber (const juce::String& text)
{
    // JUCE's reader ends in the C library's reader in the C locale, as this does; it reads no
    // hexadecimal number ("0x10" is 0 followed by text).
    const auto s = text.trimStart().toStdString();
    const size_t digits = ! s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;

    if (s.size() > digits + 1 && s[digits] == '0' && (s[digits + 1] == 'x' || s[digits + 1] == 'X'))
        return 0.0;

    return Dravo::ExprKit::ReadNumber (s);
}

double readNumberSetting (const juce::PropertySet& settings, juce::StringRef key, double fallback)
{
    if (! settings.containsKey (key))
        return fallback;

    const double value = Dravo::ExprKit::ReadNumber (settings.getValue (key).trim().toStdString());
    return std::isfinite (value) ? value : fallback;
}

} // namespace KesmoUtils
