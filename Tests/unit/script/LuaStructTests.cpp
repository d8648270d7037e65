/*
 * Checks the struct library by comparing packed strings with bytes written out by hand, then
 * unpacking those same bytes. Tables of cases hold Lua fragments that are pasted into scripts, run
 * on one fixture per test, and their results come back through globals. Binary data crosses
 * between C++ and Lua as counted strings, so zero bytes survive. The last test covers failures by
 * matching part of the error message.
 */
#include "ScriptTestSupport.h"

namespace
{
// Takes ints so that cases can write 0xff without a cast. Zeros are kept as ordinary characters of
// the string.
std::string bytes (std::initializer_list<int> values)
{
    std::string s;

    for (auto v : values)
        s.push_back ((char) v);

    return s;
}

std::string repeated (int value, size_t count)
{
    return std::string (count, (char) value);
}
} // namespace

TEST_CASE ("struct packs and unpacks every option as the bytes say", "[script][struct]")
{
    // The values text is used twice, as the argument list of struct.pack and as the body of a
    // table constructor, so it must be valid in both places.
    struct Case
    {
        const char* format;
        const char* values; // Lua expressions
        std::string packed;
    };

    // A ! turns on alignment up to the given size, and padding bytes are zero. With !4 the i after
    // one b starts at offset 4, with !2 at offset 2 and without ! at offset 1. A < or > holds
    // until the next one, so ' < I2  >I2 ' writes 1 as 01 00 and then as 00 01.
    const Case cases[] = {
        { "<I2", "0x1234", bytes ({ 0x34, 0x12 }) },
        { ">I2", "0x1234", bytes ({ 0x12, 0x34 }) },
        { "<i2", "-2", bytes ({ 0xfe, 0xff }) },
        { "b", "-1", bytes ({ 0xff }) },
        { "B", "255", bytes ({ 0xff }) },
        { "b", "-128", bytes ({ 0x80 }) },
        { "<h", "-2", bytes ({ 0xfe, 0xff }) },
        { ">H", "65535", bytes ({ 0xff, 0xff }) },
        { "<l", "-1", repeated (0xff, 8) },
        { ">L", "1", repeated (0, 7) + bytes ({ 1 }) },
        { "<T", "258", bytes ({ 2, 1, 0, 0, 0, 0, 0, 0 }) },
        { "<i", "1", bytes ({ 1, 0, 0, 0 }) },
        { ">i", "-2", bytes ({ 0xff, 0xff, 0xff, 0xfe }) },
        { "<I4", "4294967295", repeated (0xff, 4) },
        { "<i3", "-1", repeated (0xff, 3) },
        { "<I3", "0x123456", bytes ({ 0x56, 0x34, 0x12 }) },
        { ">i3", "-0x123456", bytes ({ 0xed, 0xcb, 0xaa }) },
        { "<I8", "2^53", bytes ({ 0, 0, 0, 0, 0, 0, 0x20, 0 }) },
        { "<i8", "-2^53", bytes ({ 0, 0, 0, 0, 0, 0, 0xe0, 0xff }) },
        { "<i10", "-1", repeated (0xff, 10) },
        { ">I10", "258", repeated (0, 8) + bytes ({ 1, 2 }) },
        { "<I1", "200", bytes ({ 200 }) },
        { "<f", "1.5", bytes ({ 0, 0, 0xc0, 0x3f }) },
        { ">f", "-2", bytes ({ 0xc0, 0, 0, 0 }) },
        { ">d", "1", bytes ({ 0x3f, 0xf0, 0, 0, 0, 0, 0, 0 }) },
        { "<d", "-0.5", bytes ({ 0, 0, 0, 0, 0, 0, 0xe0, 0xbf }) },
        { "c3", "'abc'", "abc" },
        { "c", "'q'", "q" },
        { "s", "'ab'", std::string ("ab\0", 3) },
        { "S", "'ab'", std::string ("ab\0", 3) },
        { "Bx", "7", bytes ({ 7, 0 }) },
        { "<bi", "1, 2", bytes ({ 1, 2, 0, 0, 0 }) },
        { "!4<bi", "1, 2", bytes ({ 1, 0, 0, 0, 2, 0, 0, 0 }) },
        { "!<bd", "1, 0", bytes ({ 1 }) + repeated (0, 15) },
        { "!2<bi", "1, 2", bytes ({ 1, 0, 2, 0, 0, 0 }) },
        { "!4<bc2h", "1, 'xy', 3", bytes ({ 1, 'x', 'y', 0, 3, 0 }) },
        { " < I2  >I2 ", "1, 1", bytes ({ 1, 0, 0, 1 }) },
        { "<Bs B", "1, 'text', 2", bytes ({ 1 }) + std::string ("text\0", 5) + bytes ({ 2 }) },
    };

    ScriptFixture f;

    for (auto& c : cases)
    {
        INFO (c.format << " with " << c.values);
        // For the first case this runs: packed = struct.pack ('<I2', 0x1234).
        f.ok (juce::String ("packed = struct.pack ('") + c.format + "', " + c.values + ")");
        CHECK (f.globalBytes ("packed") == c.packed);

        // Unpacking starts from the expected bytes, not from what pack produced, so matching
        // mistakes in pack and unpack cannot cancel out.
        f.setGlobalBytes ("data", c.packed);
        // unpack returns the values followed by the position after the last byte read, hence one
        // result more than expected. For '<bi' over 5 bytes that is 1, 2 and 6.
        f.ok (
            juce::String ("local expected = { ") + c.values + " }\n" + "local got = { struct.unpack ('" + c.format
            + "', data) }\n" + "assert (#got == #expected + 1, 'count ' .. #got)\n"
            + "for i = 1, #expected do assert (got[i] == expected[i], 'value ' .. i .. ': ' .. tostring (got[i])) end\n"
            + "assert (got[#got] == #data + 1, 'position ' .. tostring (got[#got]))");

        // Zero-terminated strings depend on their text, so struct.size raises an error for them
        // and they are left out here.
        if (juce::String (c.format).containsAnyOf ("sS") == false)
        {
            f.ok (juce::String ("size = struct.size ('") + c.format + "')");
            // The size is a Lua number and is compared as its decimal text.
            CHECK (f.globalBytes ("size") == std::to_string (c.packed.size()));
        }
    }
}

TEST_CASE ("struct: S reads to the zero byte or the end, c0 takes the size read before", "[script][struct]")
{
    ScriptFixture f;
    f.setGlobalBytes ("data", std::string ("ab\0cd", 5));
    // The first S stops at the zero and skips it, which leaves position 4. The second finds no
    // zero, takes the last two bytes and ends at 6, one past the data.
    f.ok ("local a, b, pos = struct.unpack ('SS', data); assert (a == 'ab' and b == 'cd' and pos == 6)");
    f.ok ("local a, pos = struct.unpack ('S', 'abc'); assert (a == 'abc' and pos == 4)");
    // Position 3 is the zero itself, so the text is empty but the zero is still consumed.
    f.ok ("local a, pos = struct.unpack ('S', data, 3); assert (a == '' and pos == 4)");
    // One past the end is a valid start: the text is empty and the position does not move.
    f.ok ("local a, pos = struct.unpack ('S', 'abc', 4); assert (a == '' and pos == 4)");
    f.ok ("local a, pos = struct.unpack ('s', data); assert (a == 'ab' and pos == 4)");
    f.setGlobalBytes ("data", std::string ("AB\0\0\0\0\0\0", 8));
    f.ok ("assert (struct.unpack ('S', data) == 'AB')");
    // c0 uses up the 3 read by B, so the count is not returned as a value. The position is 1 + 1 +
    // 3 = 5.
    f.ok ("local text, pos = struct.unpack ('<Bc0', '\\3abcdef'); assert (text == 'abc' and pos == 5)");
    // When packing, c0 writes the whole string and needs no size before it.
    f.ok ("assert (struct.pack ('c0', 'hello') == 'hello')");
    // Starting at byte 3 skips the first number, and the returned position counts from the start
    // of the data, not from the offset.
    f.ok (
        "local a, b, pos = struct.unpack ('<I2I2', '\\1\\0\\2\\0\\3\\0', 3); assert (a == 2 and b == 3 and pos == 7)");
    // An empty format reads nothing and returns the position alone.
    f.ok ("assert (select ('#', struct.unpack ('', 'abc')) == 1)");
}

TEST_CASE ("struct: bad formats, counts, positions and short data are Lua errors", "[script][struct][hostile]")
{
    struct Case
    {
        const char* code;
        const char* message;
    };

    // Near misses matter here. A count of 99999999999 fails while the format is parsed, but
    // 2147483647 is accepted and then fails against the data length. With 4 bytes of data, offset
    // 5 would still be one past the end, so 6 is the first to be refused. In '<bc0' the byte 255
    // is read as -1, which must not be taken as a length. Ten-byte integers pass only if the value
    // fits into 64 bits, so a leading 1 followed by nine zeros fails.
    const Case cases[] = {
        { "struct.unpack ('<I4', '\\1\\2')", "data string too short" },
        { "struct.unpack ('<I2I2', '\\1\\2\\3')", "data string too short" },
        { "struct.unpack ('c5', 'abc')", "data string too short" },
        { "struct.unpack ('x', '')", "data string too short" },
        { "struct.unpack ('!8<bd', '\\1\\0\\0')", "data string too short" },
        { "struct.unpack ('I4', nil)", "bad argument #2 to 'unpack' (string expected, got nil)" },
        { "struct.unpack ('I4')", "string expected, got no value" },
        { "struct.unpack (nil, 'abcd')", "bad argument #1 to 'unpack'" },
        { "struct.unpack ('q', 'abcd')", "invalid format option 'q'" },
        { "struct.unpack ('i33', string.rep ('x', 40))", "integral size 33 is out of limits" },
        { "struct.unpack ('i0', 'abcd')", "integral size 0 is out of limits" },
        { "struct.unpack ('!3i', 'abcd')", "alignment 3 is not a power of 2" },
        { "struct.unpack ('c99999999999', 'ab')", "count in format is too large" },
        { "struct.unpack ('c2147483647', 'ab')", "data string too short" },
        { "struct.unpack ('c0', 'abc')", "format 'c0' needs a previous size" },
        { "struct.unpack ('<bc0', '\\255ab')", "data string too short" },
        { "struct.unpack ('<Bc0', '\\9ab')", "data string too short" },
        { "struct.unpack ('s', 'abc')", "unfinished string in data" },
        { "struct.unpack ('I4', 'abcd', 0)", "offset must be 1 or greater" },
        { "struct.unpack ('I4', 'abcd', -1e300)", "offset must be 1 or greater" },
        { "struct.unpack ('I4', 'abcd', 0/0)", "offset must be 1 or greater" },
        { "struct.unpack ('I4', 'abcd', 1e300)", "data string too short" },
        { "struct.unpack ('I4', 'abcd', 1/0)", "data string too short" },
        { "struct.unpack ('S', 'abcd', 6)", "data string too short" },
        { "struct.unpack ('>I10', '\\1' .. string.rep ('\\0', 9))", "does not fit into 64 bits" },
        { "struct.pack ('I4', 0/0)", "number has no integer representation" },
        { "struct.pack ('I4', 1e300)", "does not fit into 64 bits" },
        { "struct.pack ('I4', -1/0)", "does not fit into 64 bits" },
        { "struct.pack ('I4')", "number expected, got no value" },
        { "struct.pack ('I4', {})", "number expected, got table" },
        { "struct.pack ('c5', 'ab')", "string too short" },
        { "struct.pack ('s', 'a\\0b')", "string contains zeros" },
        { "struct.pack ('s', nil)", "string expected, got nil" },
        { "struct.pack ('z')", "invalid format option 'z'" },
        { "struct.size ('s')", "have no fixed size" },
        { "struct.size ('c0')", "have no fixed size" },
    };

    ScriptFixture f;

    for (auto& c : cases)
    {
        const auto message = f.fails (c.code);
        INFO (c.code << " -> " << message);
        // Matching a part of the text leaves room for whatever position or function name surrounds
        // it.
        CHECK (message.contains (c.message));
    }

    // values beyond a field's width keep their low bytes; floats beyond range become infinities
    f.ok ("assert (struct.pack ('<I2', 0x12345) == '\\69\\35')");
    f.ok ("assert (struct.unpack ('<f', struct.pack ('<f', 1e300)) == 1/0)");
    // NaN is the only value that differs from itself, so this checks that NaN survives the round
    // trip.
    f.ok ("local v = struct.unpack ('<f', struct.pack ('<f', 0/0)); assert (v ~= v)");
    // 2^64 - 2048 is the largest double below 2^64. It lies above the signed 64-bit range, so a
    // conversion through a signed integer would lose it.
    f.ok ("assert (struct.unpack ('<I8', struct.pack ('<I8', 2^64 - 2048)) == 2^64 - 2048)");
}
