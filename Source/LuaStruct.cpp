/*
 * Converts between Lua values and packed binary strings, driven by a format string such as "<i4d",
 * and registers this as the Lua table "struct". One parser, nextItem, feeds the pack, unpack and
 * size functions, so all three agree on item sizes. A FormatState local to each call carries byte
 * order and alignment from item to item, and nothing outlives the call. The running byte position
 * decides the padding before each item, so items must be handled strictly in format order.
 */
#include "LuaStruct.h"

#include <algorithm>
#include <cfloat>
#include <exception>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// Bounds the counts accepted after 'i' and 'I', and sizes the byte buffer in structPack. Raising
// it here keeps the two in step.
constexpr int maxIntegerSize = 32;
constexpr std::size_t defaultMaxAlignment = 8;
// Counts stay within int, so they can be cast for the "%d" error messages.
constexpr std::size_t maxCount = (std::size_t) std::numeric_limits<int>::max();

struct FormatState
{
    // Little endian is the default whatever the host's own byte order. A change affects the items
    // after it, so "<h>h" mixes both orders in one string.
    bool littleEndian = true;
    // With 1, no item gets padding; alignment starts once the format contains '!'.
    std::size_t maxAlignment = 1;
};

struct Item
{
    char option = 0;
    std::size_t size = 0; // bytes; 0 for "c0", "s", "S"
};

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** Reads an optional count after an option; the default when there is none. */
std::size_t readCount (lua_State* L, const char*& fmt, std::size_t defaultValue)
{
    if (! isDigit (*fmt))
        return defaultValue;

    std::size_t value = 0;

    while (isDigit (*fmt))
    {
        value = value * 10 + (std::size_t) (*fmt++ - '0');

        // Testing after every digit stops a long run of digits at the first value past the limit,
        // before further multiplication.
        if (value > maxCount)
            luaL_error (L, "count in format is too large");
    }

    return value;
}

/** Parses the next item; returns false at the end of the format. Endianness and alignment
    options change the state and are not items. */
bool nextItem (lua_State* L, const char*& fmt, FormatState& state, Item& item)
{
    for (;;)
    {
        const char option = *fmt;

        // Tested before fmt advances, so the pointer stays on the terminator and is never moved
        // past the end of the string.
        if (option == 0)
            return false;

        ++fmt;
        item.option = option;

        switch (option)
        {
            case ' ':
                // Inside this switch, continue goes on with the enclosing for loop, so the state
                // options are consumed here and callers never see them.
                continue;
            case '<':
                state.littleEndian = true;
                continue;
            case '>':
                state.littleEndian = false;
                continue;
            case '!':
            {
                const auto alignment = readCount (L, fmt, defaultMaxAlignment);

                // A power of 2 has a single bit set, so clearing the lowest one gives 0: 8 & 7 is
                // 0, but 6 & 5 is 4. Zero would pass that test and needs its own check. padding
                // relies on this for its masks.
                if (alignment == 0 || (alignment & (alignment - 1)) != 0)
                    luaL_error (L, "alignment %d is not a power of 2", (int) alignment);

                state.maxAlignment = alignment;
                continue;
            }
            case 'x':
            case 'b':
            case 'B':
                item.size = 1;
                return true;
            case 'h':
            case 'H':
                item.size = sizeof (short);
                return true;
            case 'l':
            case 'L':
                // The size follows the platform's long, 4 bytes on 64-bit Windows and 8 on 64-bit
                // Linux. Data exchanged between platforms needs a fixed size such as "i4" or "i8".
                item.size = sizeof (long);
                return true;
            case 'T':
                item.size = sizeof (std::size_t);
                return true;
            case 'i':
            case 'I':
            {
                const auto size = readCount (L, fmt, sizeof (int));

                if (size < 1 || size > (std::size_t) maxIntegerSize)
                    luaL_error (L, "integral size %d is out of limits [1, %d]", (int) size, maxIntegerSize);

                item.size = size;
                return true;
            }
            case 'f':
                item.size = sizeof (float);
                return true;
            case 'd':
                item.size = sizeof (double);
                return true;
            case 'c':
                item.size = readCount (L, fmt, 1);
                return true;
            case 's':
            case 'S':
                item.size = 0;
                return true;
            default:
                luaL_error (L, "invalid format option '%c'", option);
                // luaL_error does not return; this line just completes the path for the compiler.
                return false;
        }
    }
}

// Character data and pad bytes are placed at any position, so "c4" is not aligned although its
// size is 4. Strings have size 0 and drop out through the size test.
bool isAligned (const Item& item)
{
    return item.size > 1 && item.option != 'c' && item.option != 'x';
}

// Returns how many bytes to skip so that the item starts on a multiple of its alignment. For "i4"
// under "!8" at position 5, alignment is 4, 5 & 3 is 1, and 4 - 1 gives 3 bytes, so the item
// starts at 8. The final mask turns a full step of 4 into 0 when the position is already aligned.
std::size_t padding (std::size_t position, const Item& item, const FormatState& state)
{
    if (! isAligned (item))
        return 0;

    // The smaller value wins, so "i3" under "!2" aligns to 2, while under "!4" it gets 3 and
    // therefore no padding.
    const auto alignment = std::min (item.size, state.maxAlignment);

    if ((alignment & (alignment - 1)) != 0)
        return 0; // sizes that are no power of 2 (i3) align to nothing

    return (alignment - (position & (alignment - 1))) & (alignment - 1);
}

bool isIntegerOption (char option)
{
    switch (option)
    {
        case 'b':
        case 'B':
        case 'h':
        case 'H':
        case 'l':
        case 'L':
        case 'T':
        case 'i':
        case 'I':
            return true;
        default:
            return false;
    }
}

void putBytes (std::string& out, const unsigned char* bytes, std::size_t size, bool littleEndian)
{
    // bytes are given least significant first
    for (std::size_t i = 0; i < size; ++i)
        out.push_back ((char) bytes[littleEndian ? i : size - 1 - i]);
}

/** A Lua number as the 64-bit two's complement pattern of an integer, truncated toward zero. */
std::uint64_t integerBits (lua_State* L, int arg)
{
    const auto n = luaL_checknumber (L, arg);

    if (std::isnan (n))
        luaL_argerror (L, arg, "number has no integer representation");

    // The range covers signed and unsigned 64-bit values together. The upper bound is exclusive
    // because 2^64 itself needs a 65th bit.
    if (n < -9223372036854775808.0 || n >= 18446744073709551616.0)
        luaL_argerror (L, arg, "number does not fit into 64 bits");

    // Values from 2^63 up do not fit a signed integer, so they convert directly to unsigned.
    if (n >= 9223372036854775808.0)
        return (std::uint64_t) n;

    // Converting a negative floating-point number straight to unsigned is undefined in C++, so it
    // goes through the signed type first: -1 becomes 64 set bits.
    return (std::uint64_t) (std::int64_t) n;
}

int structPack (lua_State* L)
{
    const char* fmt = luaL_checkstring (L, 1);
    FormatState state;
    Item item;
    std::string out;
    // Argument 1 is the format, so values start at 2. Padding and 'x' consume no argument.
    int arg = 2;

    while (nextItem (L, fmt, state, item))
    {
        out.append (padding (out.size(), item, state), '\0');

        if (isIntegerOption (item.option))
        {
            const auto value = integerBits (L, arg++);
            // Decides the fill for bytes beyond the eighth. Packing -1 as "i16" gives sixteen 0xff
            // bytes, but as "I16" eight 0xff bytes and eight zeros.
            const bool negative =
                (value >> 63) != 0
                && (item.option == 'b' || item.option == 'h' || item.option == 'l' || item.option == 'i');
            unsigned char bytes[maxIntegerSize];

            // Sizes below 8 keep just the low bytes without a range check: 300 (0x12c) packed as
            // 'B' is stored as 44 (0x2c).
            for (std::size_t i = 0; i < item.size; ++i)
                bytes[i] = i < 8 ? (unsigned char) (value >> (8 * i)) : (negative ? 0xff : 0x00);

            putBytes (out, bytes, item.size, state.littleEndian);
            continue;
        }

        switch (item.option)
        {
            case 'x':
                out.push_back ('\0');
                break;
            case 'f':
            case 'd':
            {
                auto n = luaL_checknumber (L, arg++);
                std::uint64_t bits = 0;

                if (item.option == 'f')
                {
                    // Casting a double outside float's range is undefined, so finite values that
                    // are too large become infinity first. NaN and infinities skip this and
                    // convert as they are.
                    if (std::isfinite (n) && std::abs (n) > (lua_Number) FLT_MAX)
                        n = n > 0 ? HUGE_VAL : -HUGE_VAL;

                    const auto value = (float) n;
                    std::uint32_t bits32;
                    // Copying the bit pattern into an integer lets the shifts below pick bytes by
                    // significance, independent of the host's byte order.
                    std::memcpy (&bits32, &value, sizeof (bits32));
                    bits = bits32;
                }
                else
                {
                    const auto value = (double) n;
                    std::memcpy (&bits, &value, sizeof (bits));
                }

                unsigned char bytes[8];

                for (std::size_t i = 0; i < item.size; ++i)
                    bytes[i] = (unsigned char) (bits >> (8 * i));

                putBytes (out, bytes, item.size, state.littleEndian);
                break;
            }
            case 'c':
            {
                std::size_t length = 0;
                const char* text = luaL_checklstring (L, arg, &length);
                // "c0" writes the whole string with no length or terminator. A fixed size such as
                // "c5" writes the first 5 bytes and rejects shorter strings.
                const auto size = item.size == 0 ? length : item.size;
                luaL_argcheck (L, length >= size, arg, "string too short");
                out.append (text, size);
                ++arg;
                break;
            }
            case 's':
            case 'S':
            {
                std::size_t length = 0;
                const char* text = luaL_checklstring (L, arg, &length);
                // A zero inside the text would end the string early when unpacked, because the
                // terminator is its sole end mark.
                luaL_argcheck (L, std::memchr (text, 0, length) == nullptr, arg, "string contains zeros");
                out.append (text, length);
                out.push_back ('\0');
                ++arg;
                break;
            }
            default:
                break;
        }
    }

    lua_pushlstring (L, out.data(), out.size());
    return 1;
}

// The first test must come first: it ensures that length - position cannot wrap. Comparing against
// the remainder also avoids the overflow that position + size could cause.
void needBytes (lua_State* L, std::size_t position, std::size_t size, std::size_t length)
{
    if (position > length || size > length - position)
        luaL_argerror (L, 2, "data string too short");
}

// Pushes nothing itself; it reserves stack slots and must run before each push, since the format
// decides how many results pile up.
void pushResult (lua_State* L)
{
    if (! lua_checkstack (L, 2))
        luaL_error (L, "too many results to unpack");
}

int structUnpack (lua_State* L)
{
    const char* fmt = luaL_checkstring (L, 1);
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*> (luaL_checklstring (L, 2, &length));
    const auto init = luaL_optnumber (L, 3, 1);

    if (std::isnan (init) || init < 1)
        luaL_argerror (L, 3, "offset must be 1 or greater");

    // positions beyond the data fail at the first read; the cap keeps the arithmetic in range
    std::size_t position = init > (lua_Number) length + 1 ? length + 1 : (std::size_t) init - 1;
    // Results are stacked above this index. It gives the result count at the end and keeps "c0"
    // from taking a call argument for a size.
    const int base = lua_gettop (L);
    FormatState state;
    Item item;

    while (nextItem (L, fmt, state, item))
    {
        const auto pad = padding (position, item, state);
        // Runs even when pad is 0, which is what rejects a start position beyond the data before
        // any item is read.
        needBytes (L, position, pad, length);
        position += pad;

        if (isIntegerOption (item.option))
        {
            needBytes (L, position, item.size, length);
            std::uint64_t value = 0;
            unsigned char extension = 0;
            bool fits = true;
            const bool isSigned = item.option == 'b' || item.option == 'h' || item.option == 'l' || item.option == 'i';

            for (std::size_t i = 0; i < item.size; ++i)
            {
                const auto byte = data[position + (state.littleEndian ? i : item.size - 1 - i)];

                // The low 8 bytes build the value. Any further bytes must all equal the ninth,
                // otherwise they carry more than a sign or zero extension.
                if (i < 8)
                    value |= (std::uint64_t) byte << (8 * i);
                else if (i == 8)
                    extension = byte;
                else if (byte != extension)
                    fits = false;
            }

            // Extends the sign of short signed items: the byte 0xfe read as 'b' has bit 7 set, so
            // all higher bits are filled and the result is -2. The size test also avoids shifting
            // by 64, which is undefined.
            if (item.size < 8 && isSigned && ((value >> (8 * item.size - 1)) & 1) != 0)
                value |= ~(std::uint64_t) 0 << (8 * item.size);

            if (item.size > 8)
            {
                // The extra bytes must match the sign of the 64-bit value: 0xff for a negative
                // signed item, zero otherwise. Sixteen 0xff bytes thus read as -1 with "i16" but
                // raise an error with "I16".
                const unsigned char expected = (isSigned && (value >> 63) != 0) ? 0xff : 0x00;
                fits = fits && extension == expected;
            }

            if (! fits)
                luaL_error (L, "%d-byte integer does not fit into 64 bits", (int) item.size);

            pushResult (L);
            lua_pushnumber (L, isSigned ? (lua_Number) (std::int64_t) value : (lua_Number) value);
            position += item.size;
            continue;
        }

        switch (item.option)
        {
            case 'x':
                needBytes (L, position, 1, length);
                position += 1;
                break;
            case 'f':
            case 'd':
            {
                needBytes (L, position, item.size, length);
                std::uint64_t bits = 0;

                for (std::size_t i = 0; i < item.size; ++i)
                    bits |= (std::uint64_t) data[position + (state.littleEndian ? i : item.size - 1 - i)] << (8 * i);

                lua_Number value;

                if (item.option == 'f')
                {
                    float f;
                    const auto bits32 = (std::uint32_t) bits;
                    std::memcpy (&f, &bits32, sizeof (f));
                    value = (lua_Number) f;
                }
                else
                {
                    double d;
                    std::memcpy (&d, &bits, sizeof (d));
                    value = (lua_Number) d;
                }

                pushResult (L);
                lua_pushnumber (L, value);
                position += item.size;
                break;
            }
            case 'c':
            {
                auto size = item.size;

                if (size == 0)
                {
                    // The size comes from the result unpacked just before. With "Bc0" and the
                    // bytes 3, 'a', 'b', 'c', 'B' pushes 3, "c0" replaces it with "abc", and the
                    // call returns "abc" and 5.
                    if (lua_gettop (L) <= base || ! lua_isnumber (L, -1))
                        luaL_error (L, "format 'c0' needs a previous size");

                    const auto n = lua_tonumber (L, -1);
                    lua_pop (L, 1);

                    // Bounding n before the cast keeps the conversion to an unsigned size defined.
                    if (std::isnan (n) || n < 0 || n > (lua_Number) length)
                        luaL_argerror (L, 2, "data string too short");

                    size = (std::size_t) n;
                }

                needBytes (L, position, size, length);
                pushResult (L);
                lua_pushlstring (L, reinterpret_cast<const char*> (data + position), size);
                position += size;
                break;
            }
            case 's':
            case 'S':
            {
                needBytes (L, position, 0, length);
                const auto* start = data + position;
                const auto* zero = static_cast<const unsigned char*> (std::memchr (start, 0, length - position));

                // 's' demands a terminator, while 'S' accepts the rest of the data when there is
                // none.
                if (zero == nullptr && item.option == 's')
                    luaL_error (L, "unfinished string in data");

                const auto size = zero != nullptr ? (std::size_t) (zero - start) : length - position;
                pushResult (L);
                lua_pushlstring (L, reinterpret_cast<const char*> (start), size);
                // The terminator is skipped but is not part of the result.
                position += size + (zero != nullptr ? 1 : 0);
                break;
            }
            default:
                break;
        }
    }

    pushResult (L);
    // The last result is the 1-based position after the data read, so it can be passed as the
    // third argument of the next call to continue there.
    lua_pushnumber (L, (lua_Number) position + 1);
    return lua_gettop (L) - base;
}

int structSize (lua_State* L)
{
    const char* fmt = luaL_checkstring (L, 1);
    FormatState state;
    Item item;
    std::size_t size = 0;

    while (nextItem (L, fmt, state, item))
    {
        if (item.option == 's' || item.option == 'S' || (item.option == 'c' && item.size == 0))
            luaL_argerror (L, 1, "options 's', 'S' and 'c0' have no fixed size");

        // The running size doubles as the position, giving the same padding as structPack: "!4bi4"
        // is 1 + 3 + 4 = 8. Nothing is added after the last item, so "!4i4b" is 5.
        size += padding (size, item, state) + item.size;
    }

    lua_pushnumber (L, (lua_Number) size);
    return 1;
}

// Allocation failures (std::bad_alloc) become Lua errors: only Lua's own exception may cross the
// interpreter.
template <lua_CFunction function>
int guarded (lua_State* L)
{
    // Holds a copy of the message, because the exception object is gone once the handler ends and
    // luaL_error is called after it.
    std::string failure;

    try
    {
        return function (L);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }

    // The "%s" keeps percent signs in the message from being read as format options.
    return luaL_error (L, "%s", failure.c_str());
}

// The null pair marks the end of the list for luaL_register, so new entries go before it.
const luaL_Reg structFunctions[] = { { "pack", guarded<structPack> },
                                     { "unpack", guarded<structUnpack> },
                                     { "size", guarded<structSize> },
                                     { nullptr, nullptr } };
} // namespace

int luaopen_struct (lua_State* L)
{
    // Leaves the library table on the stack, and that table is the single value returned.
    luaL_register (L, "struct", structFunctions);
    return 1;
}
