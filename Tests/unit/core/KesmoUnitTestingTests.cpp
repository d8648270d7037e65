// The built-in self-check behind parameter index 33333. The check framework allows one session per
// process and this suite is one already, so every run happens in a child process
// (support/KesmoSelfCheckChild.cpp) with a home folder of its own; its cases also run here, as cases
// of this suite.

#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "TestHome.h"

namespace
{
const juce::String started ("Kesmo 2> UnitTesting: Started testing...");
const juce::String passed ("Kesmo 2> UnitTesting: Finished testing with no errors...");
const juce::String failed ("Kesmo 2> UnitTesting: Finished testing with errors...");
const juce::String luaStarted ("Kesmo 2> UnitTesting: Started testing LUA...");
const juce::String luaPassed ("Kesmo 2> UnitTesting: Finished testing LUA with no errors...");
const juce::String luaFailedPrefix ("Kesmo 2> UnitTesting: Finished testing LUA with ");
const juce::String report ("All tests passed (95 assertions in 6 test cases)");

struct ChildRun
{
    juce::String output;   ///< standard output and standard error
    juce::String log;      ///< the child's Log.txt
    juce::StringArray own; ///< the log lines of the self-check and the child's marker
    int exitCode = -1;
};

/** A data directory with logging on and, when scriptText is given, Scripts/test.lua (a folder of
    that name when makeFolder is set). */
juce::File childHome (const juce::String& scriptText, bool makeFolder)
{
    auto home = TestHome::newFolder ("self-check-home");
    auto data = home.getChildFile ("Documents").getChildFile ("Orvane").getChildFile ("Kesmo 2");
    data.createDirectory();

    juce::XmlElement settings ("PROPERTIES");
    auto* logging = settings.createNewChildElement ("VALUE");
    logging->setAttribute ("name", "logging");
    logging->setAttribute ("val", "1");
    settings.writeTo (data.getChildFile ("Settings.xml"));

    auto script = data.getChildFile ("Scripts").getChildFile ("test.lua");

    if (makeFolder)
        script.createDirectory();
    else if (scriptText.isNotEmpty())
    {
        script.getParentDirectory().createDirectory();
        script.replaceWithText (scriptText);
    }

    return home;
}

ChildRun runChild (const juce::String& mode,
                   const juce::StringArray& indexes,
                   const juce::String& scriptText = {},
                   bool makeFolder = false)
{
    const auto home = childHome (scriptText, makeFolder);
    juce::StringArray command { KESMO_SELF_CHECK_CHILD, home.getFullPathName(), mode };
    command.addArray (indexes);

    ChildRun run;
    juce::ChildProcess child;

    if (! child.start (command))
        return run;

    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    run.exitCode = (int) child.getExitCode();

    run.log = home.getChildFile ("Documents/Orvane/Kesmo 2/Log.txt").loadFileAsString();

    for (const auto& line : juce::StringArray::fromLines (run.log))
        if (line.contains ("UnitTesting:") || line.contains ("Child:"))
            run.own.add (line);

    return run;
}

int count (const juce::String& text, const juce::String& part)
{
    int n = 0;

    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++n;

    return n;
}
} // namespace

TEST_CASE ("Index 33333 runs every check case once and logs the start and the summary", "[self-check]")
{
    const auto run = runChild ("message", { "33333" });

    REQUIRE (run.exitCode == 0);
    CHECK (count (run.output, report) == 1);
    CHECK (run.own == juce::StringArray (started, passed));

    // The log lines go to standard output too, and the setter carries on as for any index above 59.
    CHECK (run.output.contains (started));
    CHECK (run.output.contains (passed));
    CHECK (run.output.contains ("announced 33333 0.5"));
    CHECK (run.output.contains ("stored 60 values"));
}

TEST_CASE ("A failing assertion makes the summary errors, and the other cases still run", "[self-check]")
{
    const auto run = runChild ("failing", { "33333" });

    REQUIRE (run.exitCode == 0);
    CHECK (run.output.contains ("1 + 1 == 3"));
    CHECK (run.output.contains ("test cases:  7 |  6 passed | 1 failed"));
    CHECK (run.output.contains ("assertions: 96 | 95 passed | 1 failed"));
    CHECK (run.own == juce::StringArray (started, failed));
}

TEST_CASE ("No other index runs the self-check", "[self-check]")
{
    const auto run = runChild ("message", { "60", "33332", "33334", "-1" });

    REQUIRE (run.exitCode == 0);
    CHECK (run.own.isEmpty());
    CHECK_FALSE (run.output.contains ("test cases"));

    for (auto index : { "60", "33332", "33334", "-1" })
        CHECK (run.output.contains ("announced " + juce::String (index) + " 0.5"));
}

TEST_CASE ("A second trigger runs no case and reports errors, and runs the script again", "[self-check]")
{
    // The script counts its runs in the processor's own script engine, whose state stays.
    const auto run = runChild (
        "message", { "33333", "33333" }, "runs = (runs or 0) + 1\nif runs == 2 then error (\"second run\") end\n");

    REQUIRE (run.exitCode == 0);
    CHECK (count (run.output, report) == 1);
    CHECK (run.output.contains ("Errors occurred during startup!"));

    REQUIRE (run.own.size() == 8);
    CHECK (run.own[0] == started);
    CHECK (run.own[1] == passed);
    CHECK (run.own[2] == luaStarted);
    CHECK (run.own[3] == luaPassed);
    CHECK (run.own[4] == started);
    CHECK (run.own[5] == failed);
    CHECK (run.own[6] == luaStarted);
    CHECK (run.own[7].startsWith (luaFailedPrefix));
    CHECK (run.own[7].contains ("second run"));
}

TEST_CASE ("The script in the Scripts folder runs after the cases and its outcome is logged", "[self-check]")
{
    SECTION ("a failing script logs the script engine's message")
    {
        const auto run = runChild ("message", { "33333" }, "error (\"broken on purpose\")\n");

        REQUIRE (run.exitCode == 0);
        CHECK (count (run.output, report) == 1);
        REQUIRE (run.own.size() == 4);
        CHECK (run.own[1] == passed);
        CHECK (run.own[2] == luaStarted);
        CHECK (run.own[3].startsWith (luaFailedPrefix));
        CHECK (run.own[3].contains ("broken on purpose"));
        CHECK_FALSE (run.own[3].contains ("no errors"));
        // The message ends with the engine's stack traceback; the summary's "..." follows it.
        CHECK (run.log.fromFirstOccurrenceOf (luaFailedPrefix, false, false).contains ("..."));
    }

    SECTION ("a passing script logs no errors")
    {
        const auto run = runChild ("message", { "33333" }, "local x = 1 + 1\n");

        REQUIRE (run.exitCode == 0);
        CHECK (run.own == juce::StringArray (started, passed, luaStarted, luaPassed));
    }

    SECTION ("a folder named test.lua is no script")
    {
        const auto run = runChild ("message", { "33333" }, {}, true);

        REQUIRE (run.exitCode == 0);
        CHECK (run.own == juce::StringArray (started, passed));
    }
}

TEST_CASE ("Index 33333 set on another thread runs the self-check later, on the message thread", "[self-check]")
{
    // The run logs, allocates and takes locks, so an audio thread only flags it; the processor's
    // timer runs it.
    const auto run = runChild ("thread", { "33333" });

    REQUIRE (run.exitCode == 0);
    CHECK (run.own == juce::StringArray ("Kesmo 2> Child: setter returned", started, passed));
    CHECK (count (run.output, report) == 1);
    CHECK (run.output.contains ("announced 33333 0.5"));
}

TEST_CASE ("Inside a running test session the self-check runs no case and leaves the session whole", "[self-check]")
{
    // A second session would release the registries of the one running this case: none is made.
    TestHome::freshDataDirectory();
    Kesmo processor;
    processor.setLoggingEnabled (true);
    const auto& registry = Catch::getRegistryHub().getTestCaseRegistry();
    const auto cases = registry.getAllTests().size();
    const auto start = TestHome::logSize();

    processor.setParameter (33333, 0.5f);
    const auto log = TestHome::logSince (start);
    processor.setLoggingEnabled (false);

    CHECK (log.contains (started));
    CHECK (log.contains (failed));
    CHECK (&Catch::getRegistryHub().getTestCaseRegistry() == &registry);
    CHECK (registry.getAllTests().size() == cases);
}
