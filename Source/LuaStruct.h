#pragma once

#include <lua.hpp>

/**
    The Lua library `struct`: packing numbers and strings into binary strings and back.

        struct.pack (fmt, v1, v2, ...)      -> string
        struct.unpack (fmt, data [, init])  -> v1, v2, ..., next position
        struct.size (fmt)                   -> size in bytes of a fixed-size format

    Format options: "<" little-endian, ">" big-endian, "![n]" largest alignment n (a power of 2;
    8 without n; 1, i.e. no alignment, until given), "x" one pad byte, "b"/"B" signed/unsigned
    char, "h"/"H" short (2 bytes), "l"/"L" long (8 bytes), "T" size_t (8 bytes), "i[n]"/"I[n]"
    signed/unsigned integer of n bytes (1..32, default 4), "f" float, "d" double, "c[n]" n bytes
    of a string (n defaults to 1; "c0" packs the whole string and unpacks as many bytes as the
    number read just before), "s" a zero-terminated string, "S" like "s", except that unpacking
    takes the bytes up to the first zero byte or to the end of the data when there is none. Spaces
    are ignored. Every malformed format, count, position or short data string raises a Lua error;
    nothing is ever read outside the data string.

    Registers the global table `struct` and leaves it on the stack.
*/
int luaopen_struct (lua_State* L);
