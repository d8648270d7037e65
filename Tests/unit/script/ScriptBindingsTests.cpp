/*
 * Tests the general-purpose script bindings: table printing, zip reading, XML conversion and the
 * response of bound functions to unsuitable arguments. Each test runs Lua on its own fixture and
 * passes binary input and results through globals, which also carry objects from one script to the
 * next. Printed text is checked by redirecting the process's standard output into a file, so a
 * capture must end before normal output resumes. Archives are built in a scratch folder, compared
 * with the unzip tool, and then altered at known offsets to see how the reader copes.
 */
#include "ScriptTestSupport.h"

#include "ScriptBindings.h"

#include <unistd.h>

#include <cstdio>

namespace
{
/** Standard output of the process, redirected into a file while the object lives. */
struct CapturedStdout
{
    CapturedStdout() : file (scriptScratchFolder().getChildFile ("stdout.txt"))
    {
        // Text still buffered from before would otherwise be written into the capture file.
        std::fflush (stdout);
        // Keeps the original output reachable through a second descriptor, which the destructor
        // puts back and closes.
        saved = ::dup (STDOUT_FILENO);
        // Mode w empties the file, so a new capture does not see the text of an earlier one.
        std::FILE* target = std::fopen (file.getFullPathName().toRawUTF8(), "w");
        ::dup2 (::fileno (target), STDOUT_FILENO);
        // Descriptor 1 is now its own duplicate of the open file, so closing the stream does not
        // end the redirection.
        std::fclose (target);
    }

    juce::String text()
    {
        // Output to a file is normally held in the C buffer, so without this flush the file could
        // lack the latest text.
        std::fflush (stdout);
        return file.loadFileAsString();
    }

    ~CapturedStdout()
    {
        // The flush must come before the descriptor is restored, or captured text would appear on
        // the real output.
        std::fflush (stdout);
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
    }

    juce::File file;
    int saved = -1;
};

// The compression level goes straight to the zip builder: 0 stores the data and 9 compresses
// hardest.
struct ZipEntryData
{
    juce::String name;
    juce::MemoryBlock data;
    int compression;
};

// The seed fixes the content, so a failure can be repeated with the same bytes. Random bytes
// hardly compress, which keeps a packed entry about as large as its source.
juce::MemoryBlock noise (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);

    return block;
}

juce::File buildArchive (const juce::File& folder, const juce::String& name, const std::vector<ZipEntryData>& entries)
{
    juce::ZipFile::Builder builder;

    // The entries outlive the builder's write; a copy of an empty block would memcpy from null.
    for (auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.data, false), e.compression, e.name, juce::Time());

    auto file = folder.getChildFile (name);
    // A FileOutputStream begins at the end of an existing file, so an archive needs a name not yet
    // used in its folder. The stream is closed on return, before the caller reads the file.
    juce::FileOutputStream out (file);
    REQUIRE (out.openedOk());
    REQUIRE (builder.writeToStream (out, nullptr));
    return file;
}

juce::StringArray namesListedByUnzip (const juce::File& archive)
{
    juce::ChildProcess unzip;
    // Needs the unzip tool on the machine; -Z1 prints one entry name per line and nothing else.
    REQUIRE (unzip.start (juce::StringArray { "unzip", "-Z1", archive.getFullPathName() }));
    // The output is read before the wait, because a child with a full pipe would never finish.
    const auto output = unzip.readAllProcessOutput();
    unzip.waitForProcessToFinish (10000);
    // Without trimEnd the final newline could add an empty name to the list.
    return juce::StringArray::fromLines (output.trimEnd());
}

/** Offsets of the central directory records of an archive (signature 0x02014b50). */
std::vector<size_t> centralRecords (const juce::MemoryBlock& bytes)
{
    std::vector<size_t> offsets;
    const auto* b = static_cast<const unsigned char*> (bytes.getData());

    // 46 is the size of a central record without its name. Adding it to i, rather than subtracting
    // it from the size, avoids unsigned wraparound for short blocks. Payload bytes could match the
    // signature by chance, so callers check the number of records found.
    for (size_t i = 0; i + 46 <= bytes.getSize(); ++i)
        if (b[i] == 0x50 && b[i + 1] == 0x4b && b[i + 2] == 0x01 && b[i + 3] == 0x02)
            offsets.push_back (i);

    return offsets;
}

// Writes the low byte first, as zip fields require: 40000 is 0x9c40 and becomes 40 9c 00 00. There
// is no bounds check, so at + 4 must lie within the block.
void putLittleEndian32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    auto* b = static_cast<unsigned char*> (bytes.getData());

    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (unsigned char) (value >> (8 * i));
}

// Passing the size keeps zero bytes, which a conversion from a plain C string would cut off.
std::string bytesOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

//==============================================================================
TEST_CASE ("The generic bindings pass their edge cases as one script", "[script][bindings]")
{
    ScriptFixture f;
    const auto script = juce::File (KESMO_TEST_DATA_DIR).getChildFile ("script/generic_bindings.lua");
    const auto result = f.engine.execute (script);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    // Reads a global left behind by the file, so a run that returned without reaching the point
    // where it is set fails here.
    f.ok ("assert (generic_bindings_done)");
}

TEST_CASE ("rprint prints tables with indents and key forms", "[script][bindings]")
{
    ScriptFixture f;

    struct Case
    {
        const char* code;
        const char* printed;
    };

    // String keys print bare, numeric keys in brackets with up to six significant digits, and
    // other keys as [custom]. Each indent level is two spaces, so a start of 1 shifts the whole
    // tree. With a third argument the given indent is not applied: the last case passes 2 and
    // prints with none.
    const Case cases[] = {
        { "rprint ({ 10, 20 })", "[1]: 10\n[2]: 20\n" },
        { "rprint ({ inner = { 5 } })", "inner: {\n  [1]: 5\n}\n" },
        { "rprint ({ a = { b = { 'x' } } }, 1)", "  a: {\n    b: {\n      [1]: x\n    }\n  }\n" },
        { "rprint ({ [2.5] = true })", "[2.5]: true\n" },
        { "rprint ({ [1234567.0] = 1 })", "[1.23457e+06]: 1\n" },
        { "rprint ({ [true] = 1 })", "[custom]: 1\n" },
        { "rprint ('text')", "text\n" },
        { "rprint (nil)", "nil\n" },
        { "rprint ()", "nil\n" },
        { "rprint ({ 1 }, 2, 'ignored')", "[1]: 1\n" },
    };

    for (auto& c : cases)
    {
        // Lives for one case only, so the file holds just the output of this call.
        CapturedStdout out;
        f.ok (c.code);
        INFO (c.code);
        CHECK (out.text() == c.printed);
    }

    // the nested call goes through the global of that name
    CapturedStdout out;
    // original prints the outer braces itself but looks up rprint again for the inner table, so
    // the replacement is called there. It prints without an indent because it passes on only the
    // text. The global is restored at the end of the script.
    f.ok ("local original = rprint; rprint = function (v, i) original ('nested') end; original ({ t = {} }); rprint = "
          "original");
    CHECK (out.text() == "t: {\nnested\n}\n");
}

TEST_CASE ("rprint of a table holding itself ends in a Lua error", "[script][bindings][hostile]")
{
    ScriptFixture f;
    // Takes in whatever the runaway recursion prints before it fails.
    CapturedStdout out;
    const auto message = f.fails ("local t = {}; t.self = t; rprint (t)");
    CHECK (message.contains ("stack overflow"));
    // The state and the printing must still work after the overflow.
    f.ok ("rprint ({ 1 })");
    CHECK (out.text().endsWith ("[1]: 1\n"));
}

TEST_CASE ("zip.ZipFile lists entries as unzip does and unpacks them byte-equal", "[script][bindings]")
{
    ScriptFixture f;
    const auto folder = scriptScratchFolder();

    // Mixes stored and compressed data, highly compressible zeros, noise and an empty entry. The
    // names are deliberately not in alphabetical order, so a listing that sorted them would differ
    // from the one by unzip.
    const std::vector<ZipEntryData> entries {
        { "b-first.txt", juce::MemoryBlock ("stored text", 11), 0 }, { "Samples/a kick.wav", noise (50000, 1), 9 },
        { "Samples/zero.bin", juce::MemoryBlock (20000, true), 6 },  { "empty.dat", juce::MemoryBlock(), 0 },
        { "A-last.txt", juce::MemoryBlock ("last", 4), 9 },
    };

    const auto archive = buildArchive (folder, "set.zip", entries);
    const auto listed = namesListedByUnzip (archive);
    REQUIRE (listed.size() == (int) entries.size());

    f.setGlobalBytes ("archive", archive.getFullPathName().toStdString());
    // z is a global, so the scripts below keep using the same open archive.
    f.ok ("z = zip.ZipFile (archive); names = table.concat (z:files (), '\\n')");
    CHECK (juce::String (f.globalBytes ("names")) == listed.joinIntoString ("\n"));

    for (auto& e : entries)
    {
        // Passing the name through a global avoids quoting it inside the script text.
        f.setGlobalBytes ("name", e.name.toStdString());
        f.ok ("data = z:unpack_file (name); assert (data ~= nil)");
        const auto data = f.globalBytes ("data");
        INFO (e.name);
        // Stops on a wrong length first, so the byte comparison deals with equal sizes only.
        REQUIRE (data.size() == e.data.getSize());
        CHECK (data == bytesOf (e.data));
    }

    f.ok ("assert (z:unpack_file ('samples/a kick.wav') == nil)"); // names are case-sensitive
    f.ok ("assert (z:unpack_file ('missing') == nil)");

    // relative to the working directory
    const ScopedWorkingDirectory cwd (folder);
    // A bare file name is resolved against the working directory, which cwd has set to the scratch
    // folder.
    f.ok ("assert (#zip.ZipFile ('set.zip'):files () == 5)");

    // an archive with no entries
    buildArchive (folder, "none.zip", {});
    // next returns nil only for an empty table, so files gives a table here and not nil.
    f.ok ("assert (next (zip.ZipFile ('none.zip'):files ()) == nil)");
}

TEST_CASE ("Damaged or lying zip archives give no entries, nil or a Lua error", "[script][bindings][hostile]")
{
    ScriptFixture f;
    const auto folder = scriptScratchFolder();
    const auto payload = noise (30000, 7);
    // The order counts: records[0] belongs to the stored entry and records[1] to the packed one,
    // and an offset further down relies on the stored entry lying first in the file.
    const auto original =
        buildArchive (folder, "good.zip", { { "stored.bin", payload, 0 }, { "packed.bin", payload, 9 } });

    juce::MemoryBlock good;
    REQUIRE (original.loadFileAsData (good));
    const auto records = centralRecords (good);
    // The variants index both records, and a chance match of the signature in the noise would show
    // up here as a third.
    REQUIRE (records.size() == 2);

    struct Variant
    {
        const char* name;
        // Edits a private copy of the good archive in place. Several of the lambdas capture
        // records by reference and use offsets taken from the good archive.
        std::function<void (juce::MemoryBlock&)> damage;
        const char* expectStored; // "data", "nil" or the text of the error
        const char* expectPacked;
    };

    // In a central record, bytes 20 to 23 hold the compressed size, 24 to 27 the uncompressed size
    // and 42 to 45 the offset of the local header. Truncation to half the length cuts off the
    // central directory at the end, so the reader finds no entries at all.
    const Variant variants[] = {
        { "truncated", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); }, "nil", "nil" },
        { "claims a larger size",
          [&] (juce::MemoryBlock& b)
          {
              // The entries really hold 30000 bytes, so reading runs dry 10000 short of the claim.
              putLittleEndian32 (b, records[0] + 24, 40000);
              putLittleEndian32 (b, records[1] + 24, 40000);
          },
          "damaged",
          "damaged" },
        { "claims data past the archive",
          [&] (juce::MemoryBlock& b)
          {
              // The stored entry has both sizes inflated and fails. The packed one has only its
              // compressed size changed; its deflate stream marks its own end, so the data still
              // comes out whole.
              putLittleEndian32 (b, records[0] + 20, 0x7fffffff);
              putLittleEndian32 (b, records[0] + 24, 1000000);
              putLittleEndian32 (b, records[1] + 20, 0x7fffffff);
          },
          "damaged",
          "data" },
        { "claims 4 GB",
          [&] (juce::MemoryBlock& b) { putLittleEndian32 (b, records[1] + 24, 0xffffffffu); },
          "data",
          "too large" },
        { "points its entry past the end",
          [&] (juce::MemoryBlock& b)
          {
              // Both offsets lie far beyond the file. The second also exceeds the signed 32-bit
              // range, so it would turn negative if held in an int.
              putLittleEndian32 (b, records[0] + 42, 0x7ffffff0);
              putLittleEndian32 (b, records[1] + 42, 0xfffffff0u);
          },
          "damaged",
          "damaged" },
        { "garbage compressed data",
          [&] (juce::MemoryBlock& b)
          {
              // the packed entry's data follows its local header, after the stored entry
              auto* bytes = static_cast<unsigned char*> (b.getData());
              // The sum skips the first local header (30 bytes), its name stored.bin (10) and its
              // 30000 bytes of data, then the second header and the name packed.bin, and finally
              // 16 bytes of compressed data. That makes 30096. Overwriting stops at the first
              // central record, so the directory stays intact and the entry can still be found.
              for (size_t i = 30000 + 30 + 10 + 30 + 10 + 16; i < records[0]; ++i)
                  bytes[i] = (unsigned char) (i * 7);
          },
          "data",
          "damaged" },
    };

    for (auto& v : variants)
    {
        INFO (v.name);
        auto bytes = good;
        v.damage (bytes);
        const auto file = folder.getChildFile (juce::String (v.name).replaceCharacter (' ', '-') + ".zip");
        REQUIRE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        f.setGlobalBytes ("archive", file.getFullPathName().toStdString());
        // Opening and listing must work for each variant; an error is accepted only from the
        // unpacking below.
        f.ok ("z = zip.ZipFile (archive); count = #z:files ()");

        for (auto [entry, expected] :
             { std::make_pair ("stored.bin", v.expectStored), std::make_pair ("packed.bin", v.expectPacked) })
        {
            INFO (entry);
            // pcall takes a function and its arguments, so the method is fetched with a dot and z
            // is passed explicitly as its object.
            const auto code = juce::String ("ok, result = pcall (z.unpack_file, z, '") + entry + "')";
            f.ok (code);
            // Folds the outcome into two strings: kind is the type of the result or 'error', and
            // text is the printed result or the message.
            f.ok ("kind = ok and type (result) or 'error'; text = tostring (result)");
            const juce::String kind (f.globalBytes ("kind")), text (f.globalBytes ("text"));

            if (juce::String (expected) == "data")
            {
                CHECK (kind == "string");
                // On success result is still the unpacked string, including any zero bytes.
                CHECK (f.globalBytes ("result") == bytesOf (payload));
            }
            else if (juce::String (expected) == "nil")
            {
                // Either is a proper refusal here: the entry is unknown or the archive cannot be
                // read. Only returned data would be wrong.
                CHECK ((kind == "nil" || kind == "error"));
            }
            else
            {
                CHECK (kind == "error");
                CHECK (text.contains (expected));
            }
        }
    }

    // not an archive at all, and a folder
    auto junk = folder.getChildFile ("junk.zip");
    const auto junkBytes = noise (4096, 3);
    REQUIRE (junk.replaceWithData (junkBytes.getData(), junkBytes.getSize()));
    f.setGlobalBytes ("archive", junk.getFullPathName().toStdString());
    f.ok ("assert (#zip.ZipFile (archive):files () == 0)");
    f.setGlobalBytes ("archive", folder.getFullPathName().toStdString());
    // A path that names a folder opens as an archive without entries and raises no error.
    f.ok ("assert (#zip.ZipFile (archive):files () == 0)");
    f.ok ("assert (true)");
}

TEST_CASE ("Documents the XML parser cannot take safely fail cleanly", "[script][bindings][hostile]")
{
    ScriptFixture f;

    // nested (2) gives <e><e>deep</e></e>, so the depth equals the number of elements around the
    // text.
    auto nested = [] (int depth)
    {
        std::string text;

        for (int i = 0; i < depth; ++i)
            text += "<e>";

        text += "deep";

        for (int i = 0; i < depth; ++i)
            text += "</e>";

        return text;
    };

    SECTION ("Nesting up to the limit converts; beyond it fails without recursion")
    {
        f.setGlobalBytes ("doc", nested (bindings::xml::Xml::maxDepth));
        // The first .e is level 1 and the loop takes 255 more steps, so it reaches the text only
        // at depth 256. The literal therefore has to follow maxDepth if that changes.
        f.ok ("local x = xml.Xml (doc); assert (x:is_valid (), x:error ()); local t = x:convertToTable ().e; "
              "for i = 2, 256 do t = t.e end; assert (t == 'deep')");

        // One step past the limit checks the boundary. 100000 levels would put heavy demands on
        // the C++ stack if each element cost a recursive call before the limit was noticed.
        for (int depth : { bindings::xml::Xml::maxDepth + 1, 100000 })
        {
            f.setGlobalBytes ("doc", nested (depth));
            f.ok ("local x = xml.Xml (doc); assert (not x:is_valid ()); assert (x:error () == 'elements nested too "
                  "deeply'); "
                  "assert (next (x:convertToTable ()) == nil)");
        }
    }

    SECTION ("Constructs the parser mishandles")
    {
        // These documents need not be accepted or refused in any particular way. The loop only
        // requires that validity is a boolean and that the conversion gives a table.
        const char* const documents[] = {
            "<a>x<?p?>y</a>",                                                          // instruction inside text
            "<a><?p?>y<?q?>z</a>",                                                     //
            "<!DOCTYPE a [<!ENTITY e \"<a>&e;</a>\">]><a>&e;</a>",                     // entity defined in the DTD
            "<!DOCTYPE a [<!ENTITY x \"xx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>", //
            "<a>&unknown;</a>",
            "<a x=\"&foo\">b</a>",
            "<a>&#x</a></a>",
            "<a>&#xZ;</a>",
            "<a>&#99999999999;</a>",
            "<a>&#0;</a>",
            "<a b></a>",
            "<a <!-- c --> b='1'></a>",
            "<a b=c></a>",
            "<a b='1></a>",
            "<",
            "</a>",
            "<a><!-- open",
            "<a><![CDATA[open",
            "<a><?open",
            "<a>text",
            "<>",
            "<a><!ELEMENT x></a>",
        };

        for (auto* doc : documents)
        {
            INFO (doc);
            f.setGlobalBytes ("doc", doc);
            f.ok ("local x = xml.Xml (doc); assert (type (x:is_valid ()) == 'boolean'); assert (type (x:convertToTable "
                  "()) == 'table')");
        }

        f.setGlobalBytes ("doc", "<a>x<?p?>y</a>");
        // The text on both sides of the instruction is joined, so x and y become 'xy'.
        f.ok ("local t = xml.Xml (doc):convertToTable (); assert (t.a == 'xy', tostring (t.a))");
        f.setGlobalBytes ("doc", "<a>&unknown;</a>");
        f.ok ("assert (xml.Xml (doc):error () == 'unsupported entity reference')");
    }

    SECTION ("Ill-formed UTF-8 is repaired before the check, so the reader never steps past the text")
    {
        // A lead byte before '<', an overlong form, and a lead byte at the very end, where JUCE's
        // decoder would step over the end of the text.
        const std::pair<const char*, const char*> cases[] = {
            { "<a>\xf0</a>", "assert (x:is_valid (), x:error ()); assert (t.a == '\\239\\191\\189')" },
            { "<a v='\xc0\x80'>x</a>", "assert (x:is_valid (), x:error ()); assert (t.a == 'x')" },
            { "<a>x\xf0", "assert (not x:is_valid ()); assert (next (t) == nil)" },
        };

        // The expectation is appended to the same script because x and t are local to it. The
        // escapes \239\191\189 are the UTF-8 bytes of U+FFFD, the replacement character, which
        // stands in for the lone lead byte.
        for (const auto& [doc, expectation] : cases)
        {
            f.setGlobalBytes ("doc", doc);
            f.ok (juce::String ("local x = xml.Xml (doc); local t = x:convertToTable (); ") + expectation);
        }
    }

    SECTION ("Random XML-like text never crashes or hangs")
    {
        // Whole tokens instead of random characters make near-valid markup far more likely, so the
        // parser gets beyond its first check more often.
        const char* const pieces[] = { "<",         ">",   "</",        "/>", "a", "b",     " ",     "=",        "'",
                                       "\"",        "&",   ";",         "#",  "x", "<!--",  "-->",   "<?",       "?>",
                                       "<![CDATA[", "]]>", "<!DOCTYPE", "[",  "]", "&amp;", "&#65;", "\xc3\xa9", "\n" };
        // A fixed seed gives the same 2000 documents in each run.
        juce::Random random (1234);

        for (int round = 0; round < 2000; ++round)
        {
            std::string doc;
            // Gives 0 to 39 pieces, so an empty document can occur as well.
            const int count = random.nextInt (40);

            for (int i = 0; i < count; ++i)
                doc += pieces[random.nextInt ((int) std::size (pieces))];

            f.setGlobalBytes ("doc", doc);
            const auto result =
                f.engine.execute (juce::String ("local x = xml.Xml (doc); x:convertToTable (); x:error ()"));
            INFO (doc);
            // Only a Lua error fails the round. Whether the document was valid is not looked at.
            REQUIRE (result.wasOk());
        }
    }
}

// The script keeps its values in a table with an explicit n, because the list begins with nil and
// # would not be reliable. Every call goes through pcall and is counted, and a failure must carry
// a string message. Free functions may either return or raise, but a method has to raise for a
// foreign object, for the other bound class and for a call without an object.
TEST_CASE ("Every bound function survives hostile arguments", "[script][bindings][hostile]")
{
    ScriptFixture f;
    const auto folder = scriptScratchFolder();
    // The entry is named x because "x" is among the tried values, so unpack_file is also called
    // with a name that exists.
    buildArchive (folder, "one.zip", { { "x", juce::MemoryBlock ("1", 1), 0 } });
    f.setGlobalBytes ("archive", folder.getChildFile ("one.zip").getFullPathName().toStdString());
    // Keeps what rprint writes during the calls out of the test output.
    CapturedStdout quiet;

    // Each function and method gets nil, the wrong types, the other class, a dot call, NaN, 1e300
    // and infinities in every position; each call returns or raises a Lua error, and a method
    // called on anything but its own object always raises.
    f.ok (R"lua(
        local z = zip.ZipFile (archive)
        local x = xml.Xml ("<a><b>1</b></a>")
        local functions = {
            rprint = rprint, log = logger.log, os = system.os, bits = system.bits,
            little_endian = system.little_endian, sep = system.sep,
            round = math.round, trunc = math.trunc, limit = math.limit,
            split = string.split, replace = string.replace,
            exists = io.exists, dirname = io.dirname, basename = io.basename,
            fileext = io.fileext, filenoext = io.filenoext,
            lin2db = dsp.lin2db, db2lin = dsp.db2lin, lin2lin = dsp.lin2lin,
            ZipFile = zip.ZipFile, Xml = xml.Xml,
            pack = struct.pack, unpack = struct.unpack, size = struct.size,
        }
        local methods = {
            { z, "files" }, { z, "unpack_file" },
            { x, "is_valid" }, { x, "error" }, { x, "convertToTable" },
        }
        local function pack (...) return { n = select ("#", ...), ... } end
        local values = pack (nil, false, true, 0/0, 1/0, -1/0, 1e300, -1e300, 2^53, -1, 0, "",
                             "x", "<a>", "i4", {}, setmetatable ({}, { __tostring = function () error ("!") end }),
                             function () end, coroutine.create (function () end), newproxy (true), io.tmpfile ())
        local objects = { z, x }
        local calls, failures = 0, 0
        local function try (fn, ...)
            calls = calls + 1
            local ok, message = pcall (fn, ...)
            if not ok then
                failures = failures + 1
                assert (type (message) == "string", "a Lua error with a message")
            end
            return ok
        end
        for _, fn in pairs (functions) do
            try (fn)
            for i = 1, values.n do
                local v = values[i]
                try (fn, v)
                try (fn, v, v)
                try (fn, "x", v)
                try (fn, v, v, v, v, v)
                try (fn, 1, 2, v)
            end
            for _, o in ipairs (objects) do
                try (fn, o)
                try (fn, "x", o)
            end
        end
        for _, m in ipairs (methods) do
            local object, name = m[1], m[2]
            local fn = object[name]
            for _, self in ipairs ({ false, 0, "s", {}, newproxy (true), io.tmpfile () }) do
                assert (not try (fn, self), name .. " accepted a foreign self")
            end
            assert (not try (fn), name .. " accepted a dot call")
            for _, o in ipairs (objects) do
                if o ~= object then
                    assert (not try (fn, o), name .. " accepted the other class")
                end
            end
            for i = 1, values.n do
                try (fn, object, values[i])
                try (fn, object, values[i], values[i])
            end
        end
        hostile_calls, hostile_failures = calls, failures
    )lua");

    // Joins both counts into one string so that a failing check below can report them.
    f.ok ("hostile_counts = hostile_calls .. ' ' .. hostile_failures");
    INFO (f.globalBytes ("hostile_counts"));
    // Each of the 24 functions is called 1 + 21 * 5 + 4 = 110 times and each of the 5 methods 50
    // times, 2890 calls in all. A function missing from the bindings is nil, drops out of the
    // table and takes its 110 calls with it, so losing four leaves 2450 and fails here.
    f.ok ("assert (hostile_calls > 2500 and hostile_failures > 500)");
    // Collects the proxies, files and bound objects left by the calls, then shows that the state
    // still runs scripts.
    f.ok ("collectgarbage (); assert (math.round (2.5) == 2)");
}
