// The registry of format scripts and the import of other samplers' program files: registration at
// start-up, the checks of register_format, the steps of the import, the patterns offered to dialogs
// and drops, hostile format tables, and whole imports of files the tests write (a text program
// description, a binary file read with kesmo.utils, and the program's own SFZ export).

#include "KesmoScriptTestSupport.h"

#include <climits>
#include <cstring>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using ScriptTest::luaString;

using Files = std::vector<std::pair<juce::String, juce::String>>;

/** Format scripts written into Scripts/Formats before the processor starts. */
struct ScriptsFirst : public CommandTest::LoggingHome
{
    // The base constructor does the writing, so the scripts are on disk before a class derived
    // from this one builds its members. StartedProcessor relies on that, because its Kesmo member
    // registers the formats while it is being constructed. Files created after that point would
    // not be seen by the start-up registration.
    explicit ScriptsFirst (const Files& files)
    {
        for (const auto& [name, text] : files)
            ScriptTest::writeText (ScriptTest::formatsFolder().getChildFile (name), text);

        // Measured after the files are written and before a derived class builds its processor, so
        // logSince (logStart) holds what the start-up logged, including the registration lines.
        logStart = TestHome::logSize();
    }

    juce::int64 logStart = 0;
};

/** A processor started with the given format scripts, undo on. */
struct StartedProcessor : public ScriptsFirst
{
    // The base runs first, then the members in the order they are declared: kesmo, then folder.
    // Moving the script writing into this body would be too late, since kesmo has already
    // registered its formats by then.
    explicit StartedProcessor (const Files& files) : ScriptsFirst (files), folder (StorageTest::newFolder ("programs"))
    {
        kesmo.setUndoEnabled (true);
    }

    // The REQUIRE ends the test case when the zone is missing, so callers can use the returned
    // reference without a null check. The reference points into the processor's own program and is
    // not a copy.
    KESMO_ZONE& zone (int program, int index)
    {
        auto* z = kesmo.programs[program].get_zone (index);
        REQUIRE (z != nullptr);
        return *z;
    }

    Kesmo kesmo;
    juce::File folder;
};

// Both arguments are pasted into Lua source unescaped. The wildcard must not hold a single quote,
// and the body must not end in a Lua line comment, which would swallow the closing "end }". The
// body has to return the program count itself. The final newline lets a caller append another
// statement, as the c_broken script does. For example, "*.sec" with "return 1" gives a format
// whose import reports one program.
juce::String formatScript (const juce::String& wildcard, const juce::String& body)
{
    return juce::String ("engine:register_format { version = 5, wildcard = '") + wildcard
           + "', import = function (path, program) " + body + " end }\n";
}

/** The first frame where the zone's first channel differs from the file's, or -1 when equal. */
int firstDifference (const KESMO_ZONE& zone, const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    REQUIRE (reader != nullptr);
    // The lengths must agree before the loop runs, because the buffer is sized from the zone and
    // both sides are indexed up to num_samples.
    REQUIRE ((int) reader->lengthInSamples == zone.num_samples);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, zone.num_samples);
    reader->read (&buffer, 0, zone.num_samples, 0, true, true);

    // Audio in a zone starts after guardSamples extra frames, so file frame i sits at guardSamples
    // + i. The comparison is exact, without a tolerance, so the zone must hold the very floats
    // that JUCE's own reader produces. Only channel 0 is looked at; callers check the channel
    // count separately.
    for (int i = 0; i < zone.num_samples; ++i)
        if (buffer.getSample (0, i) != zone.ppwavedata[0][KESMO_ZONE::guardSamples + i])
            return i;

    return -1;
}

/** True when the needles appear in the text in this order. */
bool inOrder (const juce::String& text, const juce::StringArray& needles)
{
    int from = 0;

    for (const auto& needle : needles)
    {
        const int at = text.indexOf (from, needle);

        if (at < 0)
            return false;

        // The next search starts behind the needle just found, so matches cannot overlap and a
        // needle listed twice must occur twice. In "abc" the needles "ab" and "bc" fail, because
        // the search for "bc" starts at index 2.
        from = at + needle.length();
    }

    return true;
}
} // namespace

//==================================================================================================
TEST_CASE ("Format scripts register once at start-up, in file-name order, errors logged", "[script][formats]")
{
    // The files are listed out of order, so a log that names a_first before b_second reflects
    // sorting by name and not the order of writing. c_broken registers its format and raises an
    // error afterwards, and d_syntax does not even compile. The script in the subfolder and the
    // .txt file must be left alone.
    StartedProcessor f ({
        { "b_second.lua", formatScript ("*.sec", "return 1") },
        { "a_first.lua", formatScript ("*.fst;*.SXT", "return 1") },
        { "c_broken.lua",
          formatScript ("*.brk", "engine:get_program (0):add_zone (); return 1")
              + "error ('broken after registering')" },
        { "d_syntax.lua", "engine:register_format {" },
        { "sub/nested.lua", formatScript ("*.nst", "return 1") },
        { "notes.txt", formatScript ("*.txt", "return 1") },
    });

    const auto log = TestHome::logSince (f.logStart);
    // An error in one script does not stop the pass: d_syntax is still reached after c_broken
    // fails. The failure line ends in a line break, and the Lua message and its traceback follow
    // it.
    CHECK (inOrder (log,
                    { "Kesmo 2> ScriptEngine: Registering program formats...",
                      "Kesmo 2> ScriptEngine: Format a_first imported...",
                      "Kesmo 2> ScriptEngine: Format b_second imported...",
                      "Kesmo 2> ScriptEngine: Error importing format c_broken: \r\n",
                      "broken after registering",
                      "stack traceback:",
                      "Kesmo 2> ScriptEngine: Error importing format d_syntax: \r\n" }));
    CHECK (! log.contains ("nested"));
    CHECK (! log.contains ("notes"));

    auto& engine = f.kesmo.getScriptEngine();
    // The three are a_first, b_second and c_broken. A registration made before a script fails is
    // kept; d_syntax never ran, so it adds nothing.
    CHECK (engine.getNumFormats() == 3);
    // The processor puts its own *.zkp first and then appends each format's text in registration
    // order, joined by semicolons. The text is passed on as written, which is why *.SXT stays in
    // capitals.
    CHECK (f.kesmo.getWildcardForProgramFormats() == "*.zkp;*.fst;*.SXT;*.sec;*.brk");

    // The broken script's format works.
    const auto file = ScriptTest::writeText (f.folder.getChildFile ("kit.BRK"), "x");
    // The file ends in .BRK while the pattern is *.brk, so this also needs matching that ignores
    // case.
    REQUIRE (f.kesmo.importThirdPartyProgramFile (file).wasOk());
    CHECK (f.kesmo.programs[0].num_zones == 1);

    // Registration is not repeated.
    f.kesmo.initializeScriptingEngine();
    // Running the scripts a second time would register the same three formats again and give 6.
    CHECK (engine.getNumFormats() == 3);
}

TEST_CASE ("Without format scripts: only the first log line, *.zkp alone, imports refused", "[script][formats]")
{
    StartedProcessor f (Files {});
    auto& engine = f.kesmo.getScriptEngine();
    CHECK (engine.getNumFormats() == 0);
    CHECK (f.kesmo.getWildcardForProgramFormats() == "*.zkp");
    // The engine's list covers script formats only. The *.zkp in the processor's list is added
    // outside the engine, so one list is empty here while the other is not.
    CHECK (engine.getProgramFormatsWildcard().isEmpty());

    const auto file = ScriptTest::writeText (StorageTest::newFolder ("x").getChildFile ("a.sfz"), "x");
    CHECK (! engine.testProgramFormatsWildcard (file));
    // An empty registry has its own message. Once at least one format exists, a file that matches
    // none of them gets "Unknown file format" instead, as later tests show.
    CHECK (f.kesmo.importThirdPartyProgramFile (file).getErrorMessage() == "No file formats registered yet");

    // The log of the start: the first registration line and nothing after it from the registry.
    const auto log = TestHome::logSince (f.logStart);
    CHECK (log.contains ("Kesmo 2> ScriptEngine: Registering program formats..."));
    CHECK (! log.contains ("ScriptEngine: Format "));
    CHECK (! log.contains ("ScriptEngine: Error importing format"));
}

TEST_CASE ("register_format checks version, wildcard and import in order, exact texts", "[script][formats][hostile]")
{
    ScriptTest::Processor f;
    // A global in the shared Lua state, so that the table texts below can name f as a valid import
    // function.
    f.ok ("f = function () return 1 end");

    struct Case
    {
        const char* table;
        const char* message;
    };

    // Rows with more than one bad field pin the order of the checks. With version 4 and wildcard 3
    // the version is reported; with an empty wildcard and import = 1 the wildcard is. The row 2^40
    // + 5 guards the conversion: cut down to 32 bits it would become exactly 5 and pass, so the
    // range has to be checked before narrowing. Wildcard 12 is refused although Lua would readily
    // turn a number into a string.
    const Case cases[] = {
        { "1", "Error argument in register_format should be a table" },
        { "'t'", "Error argument in register_format should be a table" },
        { "nil", "Error argument in register_format should be a table" },
        { "{}", "bad argument #1 to 'register_format' (number expected, got nil)" },
        { "{ version = 'five', wildcard = '*.a', import = f }",
          "bad argument #1 to 'register_format' (number expected, got string)" },
        { "{ version = {}, wildcard = 3 }", "bad argument #1 to 'register_format' (number expected, got table)" },
        { "{ version = 4, wildcard = 3 }", "Error scripting engine 'version' mismatch" },
        { "{ version = 6, wildcard = '*.a', import = f }", "Error scripting engine 'version' mismatch" },
        { "{ version = 0/0, wildcard = '*.a', import = f }", "Error scripting engine 'version' mismatch" },
        { "{ version = 1/0, wildcard = '*.a', import = f }", "Error scripting engine 'version' mismatch" },
        { "{ version = 2^40 + 5, wildcard = '*.a', import = f }", "Error scripting engine 'version' mismatch" },
        { "{ version = 5, wildcard = 12, import = f }",
          "Error 'wildcard' in register_format should be a wildcard string" },
        { "{ version = 5, import = f }", "Error 'wildcard' in register_format should be a wildcard string" },
        { "{ version = 5, wildcard = '', import = 1 }", "Error 'wildcard' in register_format should not be empty" },
        { "{ version = 5, wildcard = '*.a' }", "Error 'import' in register_format should be a function" },
        { "{ version = 5, wildcard = '*.a', import = 'f' }", "Error 'import' in register_format should be a function" },
    };

    // The test processor already has a format of its own, *.tst, so the counts are compared with
    // this starting value and not with zero.
    const int before = f.engine.getNumFormats();

    for (const auto& c : cases)
    {
        const auto message = f.fails ("engine:register_format (" + juce::String (c.table) + ")");
        INFO (c.table << " -> " << message);
        CHECK (message.contains (c.message));
        // A refused call must leave no entry behind, whichever check it failed.
        CHECK (f.engine.getNumFormats() == before);
    }

    // Called with a dot instead of a colon, the table lands in the place of the engine object, so
    // the type check on self has to catch it before any field is read.
    CHECK (f.fails ("engine.register_format ({})").contains ("Engine expected, got table"));

    // Accepted: truncated versions, numeric texts, fields behind a metatable, one table twice.
    f.ok (R"lua(
        engine:register_format { version = 5.5, wildcard = '*.a', import = f }
        engine:register_format { version = '5', wildcard = '*.b', import = f }
        engine:register_format (setmetatable ({}, { __index = { version = 5.9, wildcard = '*.c', import = f } }))
        local twice = { version = 5, wildcard = '*.d', import = f }
        engine:register_format (twice); engine:register_format (twice)
    )lua");
    // The versions 5.5, '5' and 5.9 all come down to 5. The fields are read through __index, so a
    // table that is itself empty can still describe a format. Registering does not look for
    // duplicates: the table passed twice counts twice, which makes five new entries and two *.d
    // patterns.
    CHECK (f.engine.getNumFormats() == before + 5);
    CHECK (f.engine.getProgramFormatsWildcard() == "*.tst;*.a;*.b;*.c;*.d;*.d");
}

TEST_CASE ("The import's steps: results, texts and the move into the bank", "[script][formats]")
{
    ScriptTest::Processor f;

    struct Case
    {
        const char* result;
        const char* message; // empty: success
        int imported;
    };

    // The returned number is cut to an integer before the range check, so 2.9 imports two programs
    // while 0.5 becomes 0 and is refused. NaN, infinity and 2^40 must be refused as well and not
    // wrap into a valid count. A numeric string is not accepted here, unlike for version in
    // register_format. An error value without text, such as a table, is reported as "Unknown
    // Error".
    const Case cases[] = {
        { "return 1", "", 1 },
        { "return 2.9", "", 2 },
        { "return 3", "", 3 },
        { "return 0", "The number of imported programs is invalid", 0 },
        { "return -1", "The number of imported programs is invalid", 0 },
        { "return 0.5", "The number of imported programs is invalid", 0 },
        { "return 0/0", "The number of imported programs is invalid", 0 },
        { "return 1/0", "The number of imported programs is invalid", 0 },
        { "return 2^40", "The number of imported programs is invalid", 0 },
        { "return 129", "The number of imported programs is invalid", 0 },
        { "return '3'", "Import function must return the number of programs imported", 0 },
        { "return nil", "Import function must return the number of programs imported", 0 },
        { "return {}", "Import function must return the number of programs imported", 0 },
        { "", "Import function must return the number of programs imported", 0 },
        { "error ('boom')", "boom", 0 },
        { "error ({})", "Unknown Error", 0 },
        { "engine:get_program (0):add_zone ():set_name ({})", "string expected, got table", 0 },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new processor, so zones from an earlier successful case cannot be
        // mistaken for this one's result.
        CommandTest::Processor fresh;
        ScriptTest::Runner run (fresh.kesmo.getScriptEngine());
        // The script adds a zone to programs 0 to 3 before it comes to the result under test. Even
        // the cases that fail have therefore already touched four programs when they do.
        run.ok (formatScript (
            "*.tst", "for i = 0, 3 do engine:get_program (i):add_zone () end " + juce::String (c.result) + "\n"));

        const auto file = ScriptTest::writeText (f.folder.getChildFile ("case.tst"), "x");
        const auto result = fresh.kesmo.importThirdPartyProgramFile (file);
        INFO (c.result << " -> " << result.getErrorMessage());

        if (juce::String (c.message).isEmpty())
            CHECK (result.wasOk());
        else
            CHECK (result.getErrorMessage().contains (c.message));

        if (juce::String (c.message) == "boom")
            CHECK (result.getErrorMessage().contains ("stack traceback:"));

        // Only as many programs as the import reported reach the bank. For "return 2.9" programs 0
        // and 1 have a zone, while 2 and 3 stay empty although the script filled them too. A
        // failed import changes none of them.
        for (int p = 0; p < 5; ++p)
            CHECK (fresh.kesmo.programs[p].num_zones == (p < c.imported ? 1 : 0));
    }

    // From program 120 on, 8 programs fit and 9 do not; the import sees the current program.
    f.kesmo.setCurrentProgram (120);
    // The bank has 128 programs, so from 120 on there is room for 120 to 127, which is 8. A count
    // of 9 would run past the end and is refused, although 9 would be valid from program 0.
    CHECK (f.import ("assert (program == 120); return 9").getErrorMessage()
           == "The number of imported programs is invalid");
    // get_program counts from the current program, so indices 0 to 7 in the script end up in
    // programs 120 to 127 of the bank.
    f.imports ("assert (program == 120) for i = 0, 7 do engine:get_program (i):add_zone () end return 8");

    for (int p = 120; p < 128; ++p)
        CHECK (f.kesmo.programs[p].num_zones == 1);

    // Files the import does not take.
    auto& engine = f.engine;
    CHECK (engine.importProgramFile (f.folder.getChildFile ("missing.tst")).getErrorMessage()
           == "Program file does not exists");
    // A folder exists on disk but is not a file, so it gets the same answer as a missing path.
    CHECK (engine.importProgramFile (f.folder).getErrorMessage() == "Program file does not exists");
    CHECK (engine.importProgramFile (ScriptTest::writeText (f.folder.getChildFile ("a.unknown"), "x")).getErrorMessage()
           == "Unknown file format");
}

TEST_CASE ("Patterns: case, separators, overlapping formats, tables read anew", "[script][formats]")
{
    ScriptTest::Processor f;
    f.ok (R"lua(
        calls = {}
        sfz = { version = 5, wildcard = '*.sfz;*.SXT', import = function () calls[#calls + 1] = 'sfz'; return 1 end }
        engine:register_format (sfz)
        engine:register_format { version = 5, wildcard = ' *.ovl , *.two ',
                                 import = function () calls[#calls + 1] = 'first'; error ('first format failed') end }
        engine:register_format { version = 5, wildcard = '*.ovl',
                                 import = function () calls[#calls + 1] = 'second'; return 1 end }
    )lua");

    // The content is a dummy, since these formats are chosen by file name alone. The file still
    // has to exist, because the import refuses missing paths before it looks for a format.
    auto file = [&f] (const char* name) { return ScriptTest::writeText (f.folder.getChildFile (name), "x"); };

    struct Case
    {
        const char* name;
        bool accepted;
    };

    // The pattern text ' *.ovl , *.two ' separates with a comma and has spaces around its parts,
    // so x.ovl and x.TWO match only if the parts are split and trimmed. The whole name must fit a
    // pattern: x.sfz.bak and x.sfzz do not, nor does a bare "sfz" without a dot. x.zkp is false
    // because the engine knows only the script formats.
    const Case cases[] = { { "Piano.SFZ", true }, { "pad.sxt", true }, { "x.ovl", true },     { "x.TWO", true },
                           { "x.tst", true },     { "x.sfzz", false }, { "sfz", false },      { "x.zkp", false },
                           { "x.txt", false },    { "x", false },      { "x.sfz.bak", false } };

    for (const auto& c : cases)
    {
        INFO (c.name);
        CHECK (f.engine.testProgramFormatsWildcard (file (c.name)) == c.accepted);
    }

    // Trimming applies to matching only. In the joined list the commas and spaces of a format
    // appear exactly as its table holds them.
    CHECK (f.kesmo.getWildcardForProgramFormats() == "*.zkp;*.tst;*.sfz;*.SXT; *.ovl , *.two ;*.ovl");

    // The first matching format is final, even when it fails.
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("x.ovl")).getErrorMessage().contains ("first format failed"));
    REQUIRE (f.kesmo.importThirdPartyProgramFile (file ("Piano.SFZ")).wasOk());
    // Two calls for two imports: 'first' raised its error, and 'second', which also takes *.ovl,
    // was never tried as a fallback.
    f.ok ("assert (#calls == 2 and calls[1] == 'first' and calls[2] == 'sfz')");

    // A table changed after registration changes the format.
    f.ok ("sfz.wildcard = '*.new'");
    // The registry keeps the Lua table and reads its fields again at each use. The new pattern
    // counts at once and the old one stops matching, without another registration.
    CHECK (f.engine.testProgramFormatsWildcard (file ("a.new")));
    CHECK (! f.engine.testProgramFormatsWildcard (file ("a.sfz")));
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("a.sfz")).getErrorMessage() == "Unknown file format");
    f.ok ("sfz.wildcard = nil");
    // A wildcard that has become nil is read as empty text but keeps its place in the list, hence
    // the two semicolons after *.tst. A read that raises an error is different: that format is
    // left out together with its separator, as the hostile tables below show.
    CHECK (f.engine.getProgramFormatsWildcard() == "*.tst;; *.ovl , *.two ;*.ovl");
    f.ok ("sfz.wildcard = '*.*'");
    CHECK (f.engine.testProgramFormatsWildcard (file ("anything.at.all")));

    // Sorting of dropped files: a program by its registered pattern.
    juce::Array<juce::File> banks, programs, samples;
    // This takes full path names and sorts them into three lists. *.two is known only through a
    // registered format, so the file landing among the programs shows that the sorting asks the
    // script engine too.
    f.kesmo.parseLoadableFiles ({ file ("drop.two").getFullPathName() }, banks, programs, samples);
    CHECK (programs.size() == 1);
}

TEST_CASE ("Hostile format tables: failing reads, registrations inside reads and imports, coroutines",
           "[script][formats][hostile]")
{
    ScriptTest::Processor f;
    auto file = [&f] (const char* name) { return ScriptTest::writeText (f.folder.getChildFile (name), "x"); };

    // armed is a global, so later chunks can switch the failure on and off while the __index
    // function keeps reading it. It starts as false because register_format reads the wildcard
    // itself and would otherwise refuse the table.
    f.ok (R"lua(
        armed = false
        local fields = { version = 5, import = function () return 1 end }
        engine:register_format (setmetatable ({}, { __index = function (t, key)
            if key == 'wildcard' then
                if armed then error ('no wildcard today') end
                return '*.bad'
            end
            return fields[key]
        end }))
        engine:register_format { version = 5, wildcard = '*.good', import = function () return 1 end }
    )lua");

    f.ok ("armed = true");
    const auto logStart = TestHome::logSize();
    // When listing patterns, a failing read costs only its own format: the error is logged and
    // *.good still appears.
    CHECK (f.engine.getProgramFormatsWildcard() == "*.tst;*.good");
    CHECK (TestHome::logSince (logStart).contains (
        "Kesmo 2> ScriptEngine: Cannot obtain wildcard for program format: \r\n"));
    CHECK (TestHome::logSince (logStart).contains ("no wildcard today"));
    // An import is stricter than the listing. The formats are tried in order, *.bad comes before
    // *.good, and the error while reading *.bad ends the search, so a.good fails with a message
    // from a format it does not belong to.
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("a.good")).getErrorMessage().contains ("no wildcard today"));
    f.ok ("armed = false");
    // The error leaves no lasting mark: once the read works again, the same file imports.
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("a.good")).wasOk());

    // A table that registers another format at every read of its patterns, and an import that
    // registers formats: the loops run over the formats as they were when they began.
    f.ok (R"lua(
        breeder = setmetatable ({}, { __index = function (t, key)
            if key == 'wildcard' then
                engine:register_format { version = 5, wildcard = '*.kid', import = function () return 1 end }
                return '*.breed'
            end
            if key == 'version' then return 5 end
            if key == 'import' then return function () return 1 end end
        end })
        engine:register_format (breeder)
    )lua");

    // At this point there are five formats: *.tst, *.bad, *.good, the first *.kid and *.breed.
    // Listing them reads the breeder's wildcard once, which registers a sixth. A loop that
    // followed the growing list would meet new entries while it runs.
    const int before = f.engine.getNumFormats();
    const auto patterns = f.engine.getProgramFormatsWildcard();
    INFO (patterns);
    // The registration itself read the patterns once, which registered the first kid before it;
    // the kid registered by this read is not part of it.
    CHECK (patterns == "*.tst;*.bad;*.good;*.kid;*.breed");
    CHECK (f.engine.getNumFormats() == before + 1);
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("a.kid")).wasOk());

    f.ok (formatScript ("*.greedy",
                        "for i = 1, 50 do engine:register_format { version = 5, wildcard = '*.greedy', "
                        "import = function () return 0 end } end return 1"));
    // The import adds 50 formats while it is itself being run from the registry, so the engine
    // must not depend on an entry that moves when its list grows. The new formats take *.greedy as
    // well but return 0, which is an invalid count, so success also shows that the first one
    // supplied the result.
    CHECK (f.kesmo.importThirdPartyProgramFile (file ("a.greedy")).wasOk());

    // A format registered from a coroutine that is gone by the time it is used.
    f.ok (R"lua(
        local co = coroutine.create (function ()
            engine:register_format { version = 5, wildcard = '*.cor',
                                     import = function () engine:get_program (0):add_zone (); return 1 end }
        end)
        assert (coroutine.resume (co))
        co = nil
        collectgarbage (); collectgarbage ()
    )lua");
    // The two collections above free the coroutine that made the registration. An engine that had
    // kept that coroutine's Lua state for later calls would now be using a dead thread, so the
    // import function has to run on a state that outlives it.
    REQUIRE (f.kesmo.importThirdPartyProgramFile (file ("a.cor")).wasOk());
    CHECK (f.kesmo.programs[0].num_zones == 1);
    CHECK (f.engine.getProgramFormatsWildcard().contains ("*.cor"));
}

//==================================================================================================
namespace
{
/** A text program description: "program <name>" starts a program, "zone <file> <lokey> <hikey>
    <lovel> <hivel> <root>" adds a zone whose sample is found below the description's folder. */
const char* const textFormat = R"lua(
local function import (path, program)
    local count, current = 0, nil
    for line in io.lines (path) do
        local w = {}
        for word in line:gmatch ('[^|]+') do w[#w + 1] = word end
        if w[1] == 'program' then
            current = engine:get_program (count)
            count = count + 1
            current:set_name (w[2])
        elseif w[1] == 'zone' then
            local z = current:add_zone ()
            local file = engine:find_sample_path (path, nil, w[2])
            engine:load_sample (z, file, true)
            z:set_name (engine:extract_name (file))
            z:set_path (file)
            z.lo_input_range.midi_key = tonumber (w[3]); z.hi_input_range.midi_key = tonumber (w[4])
            z.lo_input_range.midi_vel = tonumber (w[5]); z.hi_input_range.midi_vel = tonumber (w[6])
            z.midi_root_key = tonumber (w[7])
        end
    end
    return count
end

engine:register_format { version = 5, wildcard = '*.kpd', import = import }
)lua";
} // namespace

TEST_CASE ("A text program description imports through loadProgramFromFile, undo brings the old programs back",
           "[script][formats][e2e]")
{
    StartedProcessor f (Files { { "text_program.lua", textFormat } });
    // The sine goes into a subfolder while the description names only "Piano C3.wav", so
    // find_sample_path has to search below the description's folder. The looped file lies right
    // beside the description and covers the plain case.
    const auto samples = f.folder.getChildFile ("Samples");
    samples.createDirectory();

    const auto sine = samples.getChildFile ("Piano C3.wav");
    // The sox command-line tool must be installed, otherwise the REQUIRE below ends the test. Its
    // rate of 22050 differs from the 48000 of the other file, so swapped samples would show in
    // sample_rate.
    const auto [code, output] = StorageTest::runTool ("sox -n -r 22050 -b 16 -c 1 " + StorageTest::quoted (sine)
                                                      + " synth 0.05 sine 440 vol 0.5");
    INFO (output);
    REQUIRE (code == 0);

    std::vector<float> ramp (400);

    // The ramp rises from 0 to 399/800 = 0.49875 and no two frames are equal, so a shift by even
    // one frame is found by firstDifference.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 800.0f;

    // The order matters: the RIFF header states the size of everything after it, so it has to be
    // corrected once the smpl chunk is appended, or a reader may stop before the loop data. The
    // loop from 100 to 300 lies within the 400 frames.
    auto looped = StorageTest::plainWav (ramp, 48000.0);
    StorageTest::appendChunk (looped, "smpl", StorageTest::smplChunk (64, { { 100, 300 } }));
    StorageTest::fixRiffSize (looped);
    const auto loop = ScriptTest::writeBytes (f.folder.getChildFile ("Pad Loop.wav"), looped);

    // Fields are split at "|", so sample names may contain spaces. The description holds two
    // programs and uses the looped file in both, with different key and velocity ranges.
    const auto description = ScriptTest::writeText (f.folder.getChildFile ("Grand.kpd"),
                                                    "program|Grand\n"
                                                    "zone|Piano C3.wav|36|59|0|100|48\n"
                                                    "zone|Pad Loop.wav|60|96|101|127|72\n"
                                                    "program|Pad\n"
                                                    "zone|Pad Loop.wav|0|119|0|127|64\n");

    CHECK (f.kesmo.getWildcardForProgramFormats() == "*.zkp;*.kpd");
    juce::Array<juce::File> banks, programs, sampleFiles;
    f.kesmo.parseLoadableFiles (
        { description.getFullPathName(), loop.getFullPathName() }, banks, programs, sampleFiles);
    CHECK (programs == juce::Array<juce::File> { description });
    CHECK (sampleFiles == juce::Array<juce::File> { loop });

    // What the two slots held before.
    for (int p = 5; p < 8; ++p)
        StorageTest::buildProgram (f.kesmo.programs[p], 2, 40 + p);

    // Copies of the whole bank, taken after programs 5 to 7 were filled and before the import.
    // They serve twice: to show that program 7 was not touched, and to compare every program after
    // the undo.
    std::vector<std::unique_ptr<KESMO_PROGRAM>> before;

    for (int p = 0; p < Kesmo::numPrograms; ++p)
    {
        before.push_back (std::make_unique<KESMO_PROGRAM>());
        before.back()->copy_from (&f.kesmo.programs[p]);
    }

    // The script's get_program (0) and get_program (1) count from the current program, so the two
    // described programs replace 5 and 6.
    f.kesmo.setCurrentProgram (5);
    const auto result = f.kesmo.loadProgramFromFile (5, description);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());

    CHECK (juce::String (f.kesmo.programs[5].name) == "Grand");
    CHECK (juce::String (f.kesmo.programs[6].name) == "Pad");
    // The import returned 2, so the slot right behind the imported programs must keep what
    // buildProgram put there.
    CHECK (StorageTest::samePrograms (f.kesmo.programs[7], *before[7]));
    REQUIRE (f.kesmo.programs[5].num_zones == 2);
    REQUIRE (f.kesmo.programs[6].num_zones == 1);

    struct Expected
    {
        int program, zone;
        juce::File file;
        int lokey, hikey, lovel, hivel, root, rate, loopMode, loopStart, loopEnd;
    };

    // The script never sets a loop. The values 1, 100 and 300 for the second file can only come
    // from its smpl chunk, read by load_sample, while the sine has none and stays at loop mode 0.
    const Expected expected[] = {
        { 5, 0, sine, 36, 59, 0, 100, 48, 22050, 0, 0, 0 },
        { 5, 1, loop, 60, 96, 101, 127, 72, 48000, 1, 100, 300 },
        { 6, 0, loop, 0, 119, 0, 127, 64, 48000, 1, 100, 300 },
    };

    for (const auto& e : expected)
    {
        INFO ("program " << e.program << " zone " << e.zone);
        const auto& z = f.zone (e.program, e.zone);
        CHECK (z.lo_input_range.midi_key == e.lokey);
        CHECK (z.hi_input_range.midi_key == e.hikey);
        CHECK (z.lo_input_range.midi_vel == e.lovel);
        CHECK (z.hi_input_range.midi_vel == e.hivel);
        CHECK (z.midi_root_key == e.root);
        CHECK (z.sample_rate == e.rate);
        CHECK (z.loop_mode == e.loopMode);

        // The zeros in the sine's row are placeholders: without a loop its start and end are not
        // compared.
        if (e.loopMode != 0)
        {
            CHECK (z.loop_start == e.loopStart);
            CHECK (z.loop_end == e.loopEnd);
        }

        CHECK (z.num_channels == 1);
        CHECK (firstDifference (z, e.file) == -1);
        CHECK (juce::String (z.path) == e.file.getFullPathName());
        CHECK (juce::String (z.name) == e.file.getFileNameWithoutExtension());
    }

    CHECK (TestHome::logSince (f.logStart)
               .contains ("Plugin: Program file " + description.getFullPathName() + " imported correctly..."));

    // One undo step has to bring back both replaced programs at once. The loop covers the whole
    // bank, so an undo that restored only program 5, or disturbed a neighbour, would fail.
    f.kesmo.undo();

    for (int p = 0; p < Kesmo::numPrograms; ++p)
    {
        INFO ("program " << p);
        CHECK (StorageTest::samePrograms (f.kesmo.programs[p], *before[(size_t) p]));
    }

    f.kesmo.redo();
    CHECK (juce::String (f.kesmo.programs[6].name) == "Pad");
}

TEST_CASE ("A binary program read with kesmo.utils in both byte orders loads raw PCM exactly", "[script][formats][e2e]")
{
    // In the script, set_endian (false) reads high byte first and set_endian (true) low byte
    // first, switching twice per zone. The load function is picked by bit depth and called with
    // the engine as an explicit first argument, because it is fetched from a table and not through
    // a colon call. The check on r:finished () makes leftover bytes an error.
    StartedProcessor f (Files { { "binary.lua", R"lua(
local utils = require ('kesmo.utils')

engine:register_format { version = 5, wildcard = '*.kbin', import = function (path)
    local r = utils.FileReader.create (path)
    assert (r:read_bytes (4) == 'KBIN', 'not a KBIN file')
    r:set_endian (false)
    local count = r:read_word ()
    local p = engine:get_program (0)
    for i = 1, count do
        r:set_endian (false)
        local name = r:read_string (16)
        local tune = r:read_dword_signed ()
        local bits = r:read_byte ()
        r:set_endian (true)
        local frames = r:read_dword ()
        local root = r:read_word_signed ()
        local z = p:add_zone ()
        z:set_name (name); z.midi_root_key = root; z.midi_fine_tune = tune
        local data = r:read_bytes (frames * bits / 8)
        local load = { [16] = engine.load_sample_sint16, [24] = engine.load_sample_sint24, [32] = engine.load_sample_sint32 }
        load[bits] (engine, z, 1, frames, 0, data)
    end
    assert (r:finished ())
    r:close ()
    return 1
end }
)lua" } });

    struct Block
    {
        const char* name;
        int tune, bits, root;
        std::vector<juce::int64> values;
    };

    // Each block holds the smallest and largest value of its width and the neighbours of zero,
    // where a wrong sign extension or swapped bytes show most clearly. 4194304 and 1 << 30 are
    // half of full scale in 24 and 32 bits.
    const Block blocks[] = {
        { "Kick", -12, 16, 36, { -32768, -1, 0, 1, 32767 } },
        { "Snare", 7, 24, 38, { -8388608, -1, 0, 1, 8388607, 4194304 } },
        { "Hat", 0, 32, 42, { INT_MIN, -1, 0, 1, INT_MAX, 1 << 30 } },
    };

    // The writes below must mirror the script's reads field by field: tag, big-endian zone count,
    // then per zone a 16-byte name, big-endian tune, one byte for the bits, and little-endian
    // frame count, root and samples. A field of the wrong size would shift everything after it.
    juce::MemoryOutputStream out;
    out.write ("KBIN", 4);
    out.writeShortBigEndian (3);

    for (const auto& b : blocks)
    {
        // The array is zeroed and at most 15 characters are copied, so the name is always
        // terminated and padded to 16 bytes. The reader has to drop the padding again for the zone
        // name to equal "Kick".
        char name[16] = {};
        std::strncpy (name, b.name, sizeof (name) - 1);
        out.write (name, sizeof (name));
        out.writeIntBigEndian (b.tune);
        out.writeByte ((char) b.bits);
        out.writeInt ((int) b.values.size());
        out.writeShort ((short) b.root);

        // Samples are written low byte first, using only as many bytes as the depth needs. The
        // 24-bit value -8388608 becomes 00 00 80, and the 16-bit value 1 becomes 01 00.
        for (auto v : b.values)
            for (int byte = 0; byte < b.bits / 8; ++byte)
                out.writeByte ((char) ((v >> (8 * byte)) & 0xff));
    }

    const auto file = ScriptTest::writeBytes (f.folder.getChildFile ("kit.kbin"), out.getMemoryBlock());
    const auto result = f.kesmo.loadProgramFromFile (0, file);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    REQUIRE (f.kesmo.programs[0].num_zones == 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& b = blocks[i];
        const auto& z = f.zone (0, i);
        INFO (b.name);
        CHECK (juce::String (z.name) == b.name);
        CHECK (z.midi_root_key == b.root);
        CHECK (z.midi_fine_tune == b.tune);
        REQUIRE (z.num_samples == (int) b.values.size());

        // The expected value is the integer divided by 2^(bits - 1): -32768 gives -1 in 16 bits
        // and 4194304 gives 0.5 in 24 bits. The division is done in double and rounded to float
        // once, so INT_MAX in 32 bits becomes exactly 1.0f. The comparison is exact.
        for (size_t k = 0; k < b.values.size(); ++k)
            CHECK (z.ppwavedata[0][KESMO_ZONE::guardSamples + (int) k]
                   == (float) ((double) b.values[k] / (double) (1LL << (b.bits - 1))));
    }
}

TEST_CASE ("An SFZ-subset format script imports the program's own SFZ export back", "[script][formats][e2e]")
{
    // Each <region> line opens a record with full ranges and root 60, and the following lines fill
    // it in. The sample line is handled apart and taken whole from character 8, just behind
    // "sample=", because the general pattern stops at the first space and would cut a file name
    // that contains one. Zones are created only after the whole file has been read.
    StartedProcessor f (Files { { "sfz_subset.lua", R"lua(
engine:register_format { version = 5, wildcard = '*.sfz', import = function (path)
    local p = engine:get_program (0)
    local zones = {}
    for line in io.lines (path) do
        if line:find ('^<region>') then
            zones[#zones + 1] = { lokey = 0, hikey = 127, lovel = 0, hivel = 127, root = 60 }
        elseif line:find ('^sample=') then
            zones[#zones].sample = line:sub (8)
        elseif #zones > 0 and not line:find ('^//') then
            local r = zones[#zones]
            for key, value in line:gmatch ('([%w_]+)=(%S+)') do
                if key == 'lokey' or key == 'hikey' or key == 'lovel' or key == 'hivel' then r[key] = tonumber (value) end
                if key == 'pitch_keycenter' then r.root = tonumber (value) end
            end
        end
    end
    for _, r in ipairs (zones) do
        local z = p:add_zone ()
        engine:load_sample (z, engine:get_sample_path (path, nil, r.sample), false)
        z.lo_input_range.midi_key = r.lokey; z.hi_input_range.midi_key = r.hikey
        z.lo_input_range.midi_vel = r.lovel; z.hi_input_range.midi_vel = r.hivel
        z.midi_root_key = r.root
    end
    return 1
end }
)lua" } });

    struct Window
    {
        int lokey, hikey, lovel, hivel, root;
    };

    // The first and third windows differ from the script's defaults in every field, so a value
    // missing from the export or skipped by the import would come back as a default and be
    // noticed. The middle one shares the top velocity 127 and root 60 with them.
    const Window windows[] = { { 24, 47, 1, 90, 36 }, { 48, 71, 91, 127, 60 }, { 72, 119, 10, 20, 100 } };
    auto& source = f.kesmo.programs[0];
    source.set_name ("Round trip");

    for (size_t i = 0; i < std::size (windows); ++i)
    {
        auto* z = source.add_zone();
        StorageTest::fillWave (*z, 1, 300 + 100 * (int) i, 7 + (juce::int64) i);
        z->set_name (("Zone " + juce::String ((int) i)).toRawUTF8());
        z->lo_input_range.midi_key = windows[i].lokey;
        z->hi_input_range.midi_key = windows[i].hikey;
        z->lo_input_range.midi_vel = windows[i].lovel;
        z->hi_input_range.midi_vel = windows[i].hivel;
        z->midi_root_key = windows[i].root;
    }

    const auto sfz = f.folder.getChildFile ("Round trip.sfz");
    // The export writes the samples as 24-bit WAV files, which the script then finds from the path
    // of the .sfz file and the name in each sample line.
    REQUIRE (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 24> (0, sfz).wasOk());

    // With program 1 current, the script's get_program (0) means program 1 of the bank. Program 0
    // therefore stays as the original that the result is compared with.
    f.kesmo.setCurrentProgram (1);
    const auto result = f.kesmo.loadProgramFromFile (1, sfz);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    REQUIRE (f.kesmo.programs[1].num_zones == (int) std::size (windows));

    // Zones are matched by index, so this also needs the export and the script to keep their
    // order. The audio has been through a file in between; of it, the length is what is compared.
    for (int i = 0; i < (int) std::size (windows); ++i)
    {
        INFO ("zone " << i);
        const auto& a = f.zone (0, i);
        const auto& b = f.zone (1, i);
        CHECK (b.lo_input_range.midi_key == a.lo_input_range.midi_key);
        CHECK (b.hi_input_range.midi_key == a.hi_input_range.midi_key);
        CHECK (b.lo_input_range.midi_vel == a.lo_input_range.midi_vel);
        CHECK (b.hi_input_range.midi_vel == a.hi_input_range.midi_vel);
        CHECK (b.midi_root_key == a.midi_root_key);
        CHECK (b.num_samples == a.num_samples);
    }
}
