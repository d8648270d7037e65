#pragma once

#include <juce_core/juce_core.h>

#include "LuaBridge.h"

#include <memory>
#include <string>

/**
    The general-purpose functions every script sees: the global `rprint` and the tables `logger`,
    `system`, `math`, `string`, `io`, `dsp`, `zip` and `xml`. Functions join existing tables of the
    same name (`math`, `string`, `io`) with raw sets, so `split` and `replace` are also string
    methods.
*/
namespace bindings
{
/** Registers everything above in this order. */
void registerGenericBindings (lua_State* L);

namespace zip
{
/** zip.ZipFile: the entries of a zip archive, read-only. A missing or unreadable archive simply
    has no entries. */
class Zip
{
public:
    /** A path that is not absolute is taken relative to the working directory. */
    explicit Zip (const juce::String& path);

    /** The entry names, in the order of the archive's central directory, as a new array. */
    int files (lua_State* L);

    /** The uncompressed bytes of the entry named exactly as argument 2, or nil when there is none.
        A damaged entry (its data shorter than its recorded size) or one larger than
        maxEntrySize raises a Lua error. */
    int unpackFile (lua_State* L);

    /** The largest entry unpacked into one Lua string, in bytes. */
    static constexpr juce::int64 maxEntrySize = (juce::int64) 1 << 30;

private:
    std::unique_ptr<juce::ZipFile> archive;
};
} // namespace zip

namespace xml
{
/** xml.Xml: an XML document parsed from text, converted to Lua tables on request. */
class Xml
{
public:
    /** Parses the text after the document check of every XML the program reads
        (Programs::checkDocument, as a foreign document of at most maxDepth levels); a refused
        document fails with the check's reason. nil gives an empty document, which fails. */
    explicit Xml (const juce::String& text);

    bool isValid() const { return root != nullptr; }
    juce::String getError() const { return error; }

    /** Pushes a new table built from the root element (empty for a failed document). */
    int convertToTable (lua_State* L);

    /** The deepest element nesting accepted. */
    static constexpr int maxDepth = 256;

private:
    std::unique_ptr<juce::XmlElement> root;
    juce::String error;
};
} // namespace xml
} // namespace bindings
