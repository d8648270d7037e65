/*
 * Adds general helpers to a Lua state: printing, logging, rounding, text and path functions, level
 * conversions, a ZIP reader and an XML-to-table converter. The registration function at the end
 * puts them into global tables; from then on Lua calls each one with its arguments on the stack,
 * and it pushes its results and returns their number. Arguments of the wrong type raise Lua
 * errors, while an unknown archive entry gives nil and an unparsed document an empty table. The
 * ZIP and XML objects hold their archive or parsed tree between calls.
 */
#include "ScriptBindings.h"

#include "KesmoDebug.h"
#include "KesmoFileIO.h"
#include "KesmoUtils.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace bindings
{
namespace
{
//==============================================================================
// Argument helpers

/** A text argument: a string or a number; nil (or nothing) stands for no text. */
std::string optionalText (lua_State* L, int index)
{
    if (lua_isnoneornil (L, index))
        return {};

    // Numbers pass this test too, as Lua counts them as convertible to a string; a table, boolean
    // or function raises the error and does not return.
    if (! lua_isstring (L, index))
        luabridge::detail::typeError (L, index, "string");

    size_t length = 0;
    const char* text = lua_tolstring (L, index, &length);
    return std::string (text, length);
}

/** A 32-bit integer from a rounding of a number: NaN is an argument error, beyond the range the
    result saturates. */
template <class Round>
int toInt32 (lua_State* L, int index, Round&& round)
{
    const auto x = luaL_checknumber (L, index);

    if (std::isnan (x))
        luaL_argerror (L, index, "number has no integer representation");

    constexpr auto low = (lua_Number) std::numeric_limits<int>::min();
    constexpr auto high = (lua_Number) std::numeric_limits<int>::max();
    // Clamping comes before the cast, because converting an out-of-range double to int is
    // undefined. Both limits are whole numbers, so rounding cannot leave the range again: 1e12
    // becomes 2147483647.
    return (int) round (juce::jlimit (low, high, x));
}

void write (const std::string& text)
{
    // The size is passed along, so text with embedded zero bytes is written in full.
    std::fwrite (text.data(), 1, text.size(), stdout);
}

/** The result of the global tostring applied to the value at index. */
std::string tostringOf (lua_State* L, int index)
{
    // A negative index counts from the top and would point elsewhere after the pushes below, so it
    // is made absolute first: -1 with three values on the stack becomes 3.
    index = index < 0 ? lua_gettop (L) + index + 1 : index;
    luaL_checkstack (L, 2, "nested too deeply");
    lua_getglobal (L, "tostring");
    lua_pushvalue (L, index);
    lua_call (L, 1, 1);

    size_t length = 0;
    const char* text = lua_tolstring (L, -1, &length);

    if (text == nullptr)
        luaL_error (L, "'tostring' must return a string to 'rprint'");

    // The text is copied before the pop, since Lua may collect the string once it has left the
    // stack.
    std::string result (text, length);
    lua_pop (L, 1);
    return result;
}

//==============================================================================
int rprint (lua_State* L)
{
    int indent = 0;

    // Deeper indents than any nesting the interpreter allows are not meaningful.
    if (lua_gettop (L) == 2)
        indent = juce::jlimit (0, 1000, luabridge::detail::checkInteger<int> (L, 2));

    // Drops the indent argument, so the table is at index 1 and the loop's key and value are the
    // only things above it.
    lua_settop (L, 1);
    const std::string pad ((size_t) indent * 2, ' ');

    if (! lua_istable (L, 1))
    {
        write (tostringOf (L, 1) + "\n");
        return 0;
    }

    luaL_checkstack (L, 6, "nested too deeply");
    lua_pushnil (L);

    while (lua_next (L, 1) != 0)
    {
        std::string key;

        // The key's type is tested before it is read as text: lua_tolstring would turn a number
        // key into a string in place, and lua_next would then lose its position in the table.
        if (lua_type (L, -2) == LUA_TNUMBER)
        {
            char number[64];
            // %g keeps six significant digits, so key 1 prints as [1] but key 1234567 as
            // [1.23457e+06].
            std::snprintf (number, sizeof (number), "[%g]", (double) lua_tonumber (L, -2));
            key = number;
        }
        else if (lua_type (L, -2) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* text = lua_tolstring (L, -2, &length);
            key.assign (text, length);
        }
        else
        {
            key = "[custom]";
        }

        if (! lua_istable (L, -1))
        {
            write (pad + key + ": " + tostringOf (L, -1) + "\n");
        }
        else
        {
            write (pad + key + ": {\n");
            lua_getglobal (L, "rprint");
            // The function just pushed is on top, so the nested table is now at -2.
            lua_pushvalue (L, -2);
            lua_pushnumber (L, indent + 1);
            lua_call (L, 2, 0);
            write (pad + "}\n");
        }

        // Removes the value but leaves the key, which lua_next needs to find the following entry.
        lua_pop (L, 1);
    }

    return 0;
}

//==============================================================================
int loggerLog (lua_State* L)
{
    // Nil or no argument logs nothing, whereas an empty string still logs a line with the prefix
    // alone.
    if (lua_isnoneornil (L, 1))
        return 0;

    const auto text = optionalText (L, 1);
    KesmoDebug::logString ("Kesmo 2> " + KesmoUtils::stringFromUtf8 (text.data(), text.size()));
    return 0;
}

int systemOs (lua_State* L)
{
    lua_pushstring (L, "Linux");
    return 1;
}

int systemBits (lua_State* L)
{
    // Derived from the pointer size of the running program: 8 bytes give 64.
    lua_pushnumber (L, (lua_Number) (sizeof (void*) * 8));
    return 1;
}

int systemLittleEndian (lua_State* L)
{
    lua_pushboolean (L, juce::ByteOrder::isBigEndian() ? 0 : 1);
    return 1;
}

int systemSep (lua_State* L)
{
    lua_pushstring (L, "/");
    return 1;
}

//==============================================================================
int mathRound (lua_State* L)
{
    // halves go to the even neighbour, as the default rounding mode does
    lua_pushnumber (L, toInt32 (L, 1, [] (lua_Number x) { return std::nearbyint (x); }));
    return 1;
}

int mathTrunc (lua_State* L)
{
    // Cuts towards zero on both sides: 2.7 gives 2 and -2.7 gives -2.
    lua_pushnumber (L, toInt32 (L, 1, [] (lua_Number x) { return std::trunc (x); }));
    return 1;
}

int mathLimit (lua_State* L)
{
    const auto low = luaL_checknumber (L, 1);
    const auto high = luaL_checknumber (L, 2);
    const auto x = luaL_checknumber (L, 3);
    // The bounds come first in the argument list: limit(0, 10, 15) gives 10. The lower bound is
    // tested first, so with crossed bounds limit(10, 5, 7) gives 10, and a NaN value falls through
    // both tests to the upper bound.
    lua_pushnumber (L, low > x ? low : (x < high ? x : high));
    return 1;
}

//==============================================================================
int stringSplit (lua_State* L)
{
    size_t length = 0, separatorLength = 0;
    const char* text = luaL_checklstring (L, 1, &length);
    const char* separator = luaL_checklstring (L, 2, &separatorLength);

    lua_newtable (L);
    int index = 1;
    size_t start = 0;

    // An empty separator has no character to split at: the whole text is the one piece.
    if (separatorLength > 0)
    {
        while (const void* found = std::memchr (text + start, separator[0], length - start))
        {
            const auto end = (size_t) (static_cast<const char*> (found) - text);
            lua_pushlstring (L, text + start, end - start);
            lua_rawseti (L, -2, index);

            // Tested before the increment, which would overflow the int.
            if (index == std::numeric_limits<int>::max())
                luaL_error (L, "too many pieces");

            ++index;
            start = end + 1;
        }
    }

    // What follows the last separator is a piece too, even when empty, so the list has one piece
    // more than there were separators found.
    lua_pushlstring (L, text + start, length - start);
    lua_rawseti (L, -2, index);
    return 1;
}

// Replaces plain text, not a Lua pattern, from left to right and returns the new text and the
// number of replacements.
int stringReplace (lua_State* L)
{
    size_t length = 0, findLength = 0, withLength = 0;
    const char* text = luaL_checklstring (L, 1, &length);
    const char* find = luaL_checklstring (L, 2, &findLength);
    const char* with = luaL_checklstring (L, 3, &withLength);

    // An empty search text matches nowhere: the text comes back unchanged.
    if (findLength == 0)
    {
        lua_pushvalue (L, 1);
        lua_pushnumber (L, 0);
        return 2;
    }

    const std::string_view haystack (text, length), needle (find, findLength);
    std::string result;
    lua_Number count = 0;
    size_t position = 0;

    for (;;)
    {
        const auto found = haystack.find (needle, position);

        if (found == std::string_view::npos)
        {
            result.append (text + position, length - position);
            break;
        }

        result.append (text + position, found - position);
        result.append (with, withLength);
        // The search goes on behind the match in the source text, so inserted text is never
        // searched and matches do not overlap: replacing "aa" by "b" in "aaa" gives "ba" and a
        // count of 1.
        position = found + findLength;
        ++count;
    }

    lua_pushlstring (L, result.data(), result.size());
    lua_pushnumber (L, count);
    return 2;
}

//==============================================================================
std::string lastComponent (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

int ioExists (lua_State* L)
{
    const auto path = optionalText (L, 1);
    struct stat info;
    // stat succeeds for directories as well as files, so both count as existing; an empty path
    // gives false.
    lua_pushboolean (L, ! path.empty() && ::stat (path.c_str(), &info) == 0);
    return 1;
}

int ioDirname (lua_State* L)
{
    const auto path = optionalText (L, 1);
    const auto slash = path.rfind ('/');
    // "/a/b" gives "/a", and "/a" gives "/" rather than an empty string. A path without a slash is
    // returned as it is, not as ".".
    const auto result = slash == std::string::npos ? path : (slash == 0 ? std::string ("/") : path.substr (0, slash));
    lua_pushlstring (L, result.data(), result.size());
    return 1;
}

int ioBasename (lua_State* L)
{
    const auto result = lastComponent (optionalText (L, 1));
    lua_pushlstring (L, result.data(), result.size());
    return 1;
}

int ioFileext (lua_State* L)
{
    const auto name = lastComponent (optionalText (L, 1));
    // The last dot of the file name decides, so dots in directory names do not count:
    // "x.d/a.tar.gz" gives "gz". A name such as ".profile" gives "profile".
    const auto dot = name.rfind ('.');
    const auto result = dot == std::string::npos ? std::string() : name.substr (dot + 1);
    lua_pushlstring (L, result.data(), result.size());
    return 1;
}

int ioFilenoext (lua_State* L)
{
    const auto name = lastComponent (optionalText (L, 1));
    const auto dot = name.rfind ('.');
    // The counterpart of the extension: "a.tar.gz" gives "a.tar", and ".profile" gives an empty
    // string. The directory part is dropped as well.
    const auto result = dot == std::string::npos ? name : name.substr (0, dot);
    lua_pushlstring (L, result.data(), result.size());
    return 1;
}

//==============================================================================
int dspLin2db (lua_State* L)
{
    const auto x = luaL_checknumber (L, 1);
    // Zero and negative values take the -200 branch, so log10 never sees them; 0.1 gives -20.
    lua_pushnumber (L, x == 1 ? 0 : (x > 1e-12 ? 20 * std::log10 (x) : -200));
    return 1;
}

int dspDb2lin (lua_State* L)
{
    const auto d = luaL_checknumber (L, 1);
    // Levels of -200 and below become exactly 0, so the value lin2db gives for zero converts back
    // to zero; 20 gives 10.
    lua_pushnumber (L, d == 0 ? 1 : (d > -200 ? std::pow (10.0, d / 20) : 0));
    return 1;
}

int dspLin2lin (lua_State* L)
{
    const auto x = luaL_checknumber (L, 1);
    const auto inLow = luaL_checknumber (L, 2);
    const auto inHigh = luaL_checknumber (L, 3);
    const auto outLow = luaL_checknumber (L, 4);
    const auto outHigh = luaL_checknumber (L, 5);
    // The result is not clamped: mapping 0..10 to 0..100 turns 5 into 50 and 15 into 150. The two
    // input bounds must differ, as their difference is the divisor.
    lua_pushnumber (L, outLow + (x - inLow) / (inHigh - inLow) * (outHigh - outLow));
    return 1;
}
} // namespace

//==============================================================================
namespace zip
{
Zip::Zip (const juce::String& path)
{
    // A relative path is resolved against the working directory. If no such file exists the
    // archive stays null, which the methods below treat as having no entries.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (path.isNotEmpty() && file.existsAsFile())
        archive = std::make_unique<juce::ZipFile> (file);
}

int Zip::files (lua_State* L)
{
    const int count = archive != nullptr ? archive->getNumEntries() : 0;
    lua_createtable (L, count, 0);

    for (int i = 0; i < count; ++i)
    {
        luabridge::Stack<juce::String>::push (L, archive->getEntry (i)->filename);
        lua_rawseti (L, -2, i + 1);
    }

    return 1;
}

int Zip::unpackFile (lua_State* L)
{
    size_t nameLength = 0;
    // Index 1 holds the ZipFile object itself, so the name is the second argument.
    const char* rawName = luaL_checklstring (L, 2, &nameLength);
    const auto name = KesmoUtils::stringFromUtf8 (rawName, nameLength);
    // The name must match in case, as false turns off case-insensitive lookup.
    const int index = archive != nullptr ? archive->getIndexOfFileName (name, false) : -1;

    if (index < 0)
    {
        lua_pushnil (L);
        return 1;
    }

    const auto* entry = archive->getEntry (index);

    if (entry->uncompressedSize > maxEntrySize)
        return luaL_error (L, "zip entry '%s' is too large to unpack", rawName);

    const auto expected = (size_t) entry->uncompressedSize;
    std::unique_ptr<juce::InputStream> in (archive->createStreamForEntry (index));

    if (in == nullptr)
        return luaL_error (L, "zip entry '%s' cannot be read", rawName);

    // The recorded size may lie: memory grows with the data actually read, and a stream that ends
    // early (or stalls, which JUCE's entry stream does when the entry claims data past the end of
    // the archive) ends the loop.
    std::string data;
    // At most 16 MiB are reserved up front, whatever size the entry records; append grows the
    // buffer beyond that.
    data.reserve (juce::jmin (expected, (size_t) 1 << 24));
    char block[8192];

    while (data.size() < expected)
    {
        // Never asks for more than is still expected: an entry of 10000 bytes is read as 8192 and
        // then 1808. The size test after the loop therefore fails only for a stream that ended
        // early.
        const auto wanted = (int) juce::jmin ((size_t) sizeof (block), expected - data.size());
        const int got = in->read (block, wanted);

        if (got <= 0)
            break;

        data.append (block, (size_t) got);
    }

    if (data.size() != expected)
        return luaL_error (L, "zip entry '%s' is damaged", rawName);

    lua_pushlstring (L, data.data(), data.size());
    return 1;
}
} // namespace zip

//==============================================================================
namespace xml
{
namespace
{
juce::String trimmedText (const juce::XmlElement& e)
{
    return e.getText().trim();
}

/** Pushes the value an element contributes, or nothing (returning false) for an element without
    child nodes. Text in mixed content (beside child elements) is left out. */
bool pushElement (lua_State* L, const juce::XmlElement& e, int depth)
{
    if (e.isTextElement())
    {
        luabridge::Stack<juce::String>::push (L, trimmedText (e));
        return true;
    }

    if (e.getFirstChildElement() == nullptr)
        return false;

    if (depth > Xml::maxDepth + 1 || ! lua_checkstack (L, 4))
        luaL_error (L, "xml document nested too deeply");

    const juce::XmlElement* lastText = nullptr;
    juce::Array<const juce::XmlElement*> elements;

    for (auto* child = e.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
            lastText = child;
        else
            elements.add (child);
    }

    // only text: the element is that text (the last piece when there are several)
    if (elements.isEmpty())
    {
        // There is a first child and no child element, so at least one text node was found and
        // lastText is not null.
        luabridge::Stack<juce::String>::push (L, trimmedText (*lastText));
        return true;
    }

    lua_newtable (L);

    // Two or more children that all share a tag become a list; otherwise the children are stored
    // by tag. A single child b with text 1 therefore gives {b = "1"}, while two of them give {"1",
    // "2"}.
    bool sameTags = elements.size() > 1;

    for (auto* child : elements)
        sameTags = sameTags && child->getTagName() == elements.getFirst()->getTagName();

    int index = 1;

    for (auto* child : elements)
    {
        if (sameTags)
        {
            if (pushElement (L, *child, depth + 1))
                lua_rawseti (L, -2, index);

            // Advances for an empty child too, so positions follow the document and the list gets
            // a hole: texts 1, none and 3 fill indices 1 and 3.
            ++index;
        }
        else
        {
            luabridge::Stack<juce::String>::push (L, child->getTagName());

            // When a tag repeats among differing tags, the later value replaces the earlier one;
            // an empty element only has its key removed and leaves an earlier value in place.
            if (pushElement (L, *child, depth + 1))
                lua_rawset (L, -3);
            else
                lua_pop (L, 1);
        }
    }

    return true;
}
} // namespace

Xml::Xml (const juce::String& text)
{
    // Read as every document is: checked, and the reader given exactly what was checked. A foreign
    // format may declare its document type and hold processing instructions; both are left out.
    Programs::DocumentRules rules;
    rules.name = "Xml document";
    rules.maxDepth = maxDepth;
    rules.foreign = true;

    auto result = juce::Result::ok();
    const auto* bytes = text.toRawUTF8();
    // The root stays null when there is no parsed document, and convertToTable checks for that.
    root = Programs::parseDocument (bytes, std::strlen (bytes), rules, result, &error);
}

int Xml::convertToTable (lua_State* L)
{
    // The result has the root's tag as its one key. It is empty both for an unparsed document and
    // for a root without content, so scripts tell the two apart with is_valid.
    lua_newtable (L);

    if (root != nullptr)
    {
        luabridge::Stack<juce::String>::push (L, root->getTagName());

        if (pushElement (L, *root, 0))
            lua_rawset (L, -3);
        else
            lua_pop (L, 1);
    }

    return 1;
}
} // namespace xml

//==============================================================================
void registerGenericBindings (lua_State* L)
{
    // rprint has to be a global of exactly this name, because it looks itself up for nested
    // tables. Members added with addCFunction read the Lua stack themselves, while is_valid and
    // error are ordinary methods whose results LuaBridge converts.
    luabridge::getGlobalNamespace (L)
        .addCFunction ("rprint", &rprint)
        .beginNamespace ("logger")
        .addCFunction ("log", &loggerLog)
        .endNamespace()
        .beginNamespace ("system")
        .addCFunction ("os", &systemOs)
        .addCFunction ("bits", &systemBits)
        .addCFunction ("little_endian", &systemLittleEndian)
        .addCFunction ("sep", &systemSep)
        .endNamespace()
        .beginNamespace ("math")
        .addCFunction ("round", &mathRound)
        .addCFunction ("trunc", &mathTrunc)
        .addCFunction ("limit", &mathLimit)
        .endNamespace()
        .beginNamespace ("string")
        .addCFunction ("split", &stringSplit)
        .addCFunction ("replace", &stringReplace)
        .endNamespace()
        .beginNamespace ("io")
        .addCFunction ("exists", &ioExists)
        .addCFunction ("dirname", &ioDirname)
        .addCFunction ("basename", &ioBasename)
        .addCFunction ("fileext", &ioFileext)
        .addCFunction ("filenoext", &ioFilenoext)
        .endNamespace()
        .beginNamespace ("dsp")
        .addCFunction ("lin2db", &dspLin2db)
        .addCFunction ("db2lin", &dspDb2lin)
        .addCFunction ("lin2lin", &dspLin2lin)
        .endNamespace()
        .beginNamespace ("zip")
        .beginClass<zip::Zip> ("ZipFile")
        .addConstructor<const juce::String&>()
        .addCFunction ("files", &zip::Zip::files)
        .addCFunction ("unpack_file", &zip::Zip::unpackFile)
        .endClass()
        .endNamespace()
        .beginNamespace ("xml")
        .beginClass<xml::Xml> ("Xml")
        .addConstructor<const juce::String&>()
        .addFunction ("is_valid", &xml::Xml::isValid)
        .addFunction ("error", &xml::Xml::getError)
        .addCFunction ("convertToTable", &xml::Xml::convertToTable)
        .endClass()
        .endNamespace();
}
} // namespace bindings
