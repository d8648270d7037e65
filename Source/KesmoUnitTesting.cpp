// The built-in self-check: the runner behind parameter index 33333 and the program's own check cases.
//
// This unit also holds the check framework's implementation (Catch2, without a main of its own), so
// every executable that links the processor has the framework and these cases, the test suites
// included: their main runs its session through runSession.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include "KesmoUnitTesting.h"

#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoPrograms.h"
#include "KesmoVoice.h"

#include <dravo/dist/tests/dravo_UnitTesting.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

/** The framework allows one session per process, and the end of a session releases its registries,
    the case registrations included. A second session would report a start-up error if it could, but
    it reaches the released registry on the way (a crash), so none is ever made: a second run
    reports the framework's error itself and fails. */
bool claimSession()
{
    static std::atomic<bool> used { false };
    return ! used.exchange (true);
}

void reportSecondSession()
{
    std::fputs ("Errors occurred during startup!\n  Only one instance of Catch::Session can ever be used\n", stderr);
}

/** Registers a case under the file name and line the check report names it by. */
Catch::AutoReg registerCase (void (*testFunction)(), const char* name, std::size_t line)
{
    return Catch::AutoReg (Catch::makeTestInvoker (testFunction),
                           Catch::SourceLineInfo ("../../Source/KesmoUnitTesting", line),
                           Catch::StringRef(),
                           Catch::NameAndTags (name, "[Kesmo]"));
}

/** Macros and zones own what they hold only by convention (they are plain records): this releases
    the link arrays and waves of a case's records however the case ends, a failed assertion
    included. */
struct ReleaseRecords
{
    std::vector<KESMO_MACRO*> macros;
    std::vector<KESMO_ZONE*> zones;

    ~ReleaseRecords()
    {
        for (auto* m : macros)
            m->delete_links();

        for (auto* z : zones)
        {
            z->delete_wave (true);
            z->init();
        }
    }
};

// The assertions keep their expressions as the report prints them: no formatting inside them.
// clang-format off

//==================================================================================================
void macroCase()
{
    KESMO_MACRO macro1, macro2;
    const ReleaseRecords release { { &macro1, &macro2 }, {} };
    const float minx = 0.0f, maxx = 0.5f, forx = 0.5f;

    macro1.set_name ("macro 1");
    REQUIRE(std::string(macro1.name) == "macro 1");
    REQUIRE(macro1.num_links == 0);
    REQUIRE(macro1.plinks == nullptr);

    macro1.add_link();
    REQUIRE(macro1.get_num_links() == 1);
    REQUIRE(macro1.plinks != nullptr);
    REQUIRE(macro1.get_link(0) != nullptr);
    REQUIRE(macro1.get_link(0) == macro1.get_link_unchecked(0));
    REQUIRE(macro1.get_link(1) == nullptr);

    auto* link = macro1.get_link (0);
    link->min_value = minx;
    REQUIRE(link->min_value == minx);
    link->max_value = maxx;
    REQUIRE(link->max_value == maxx);
    link->parameter_index = 0;
    REQUIRE(link->parameter_index == 0);
    link->zone_index = -1;
    REQUIRE(link->zone_index == -1);

    const float value = link->get_value (forx);
    REQUIRE(value == (minx + (maxx - minx) * forx));
}

//==================================================================================================
void zoneCase()
{
    KESMO_ZONE zone1, zone2;
    zone1.init();
    zone2.init();
    const ReleaseRecords release { {}, { &zone1, &zone2 } };

    zone1.set_name ("test 1");
    REQUIRE(std::string(zone1.name) == "test 1");
    REQUIRE(zone1.num_channels == 0);
    REQUIRE(zone1.num_samples == 0);
    REQUIRE(zone1.ppwavedata == nullptr);

    zone2.set_name ("test 2");
    REQUIRE(std::string(zone2.name) == "test 2");
    REQUIRE(zone2.num_channels == 0);
    REQUIRE(zone2.num_samples == 0);
    REQUIRE(zone2.ppwavedata == nullptr);

    zone1.alloc_wave (2, 1024, true);
    REQUIRE(zone1.num_channels == 2);
    REQUIRE(zone1.num_samples == 1024);
    REQUIRE(zone1.ppwavedata != nullptr);

    zone2.assign_from (&zone1);
    REQUIRE(zone1.num_channels == 0);
    REQUIRE(zone1.num_samples == 0);
    REQUIRE(zone1.ppwavedata == nullptr);
    REQUIRE(std::string(zone1.name) != "test 1");
    REQUIRE(std::string(zone2.name) == "test 1");
    REQUIRE(zone2.num_channels == 2);
    REQUIRE(zone2.num_samples == 1024);
    REQUIRE(zone2.ppwavedata != nullptr);

    zone1.assign_from (&zone2);
    REQUIRE(std::string(zone1.name) == "test 1");
    REQUIRE(std::string(zone2.name) != "test 1");
    REQUIRE(zone1.num_channels == 2);
    REQUIRE(zone1.num_samples == 1024);
    REQUIRE(zone1.ppwavedata != nullptr);

    zone2.copy_wave_from (&zone1);
    REQUIRE(zone1.num_channels == 2);
    REQUIRE(zone1.num_samples == 1024);
    REQUIRE(zone1.ppwavedata != nullptr);
    REQUIRE(zone2.num_channels == 2);
    REQUIRE(zone2.num_samples == 1024);
    REQUIRE(zone2.ppwavedata != nullptr);

    zone1.delete_wave (true);
    zone1.init();
    REQUIRE(zone1.num_channels == 0);
    REQUIRE(zone1.num_samples == 0);
    REQUIRE(zone1.ppwavedata == nullptr);

    zone1.move_wave_from (&zone2);
    REQUIRE(zone1.num_channels == 2);
    REQUIRE(zone1.num_samples == 1024);
    REQUIRE(zone1.ppwavedata != nullptr);
}

//==================================================================================================
void programsCase()
{
    KESMO_PROGRAM prg1, prg2;

    prg1.set_name ("test 1");
    REQUIRE(std::string(prg1.name) == "test 1");
    REQUIRE(prg1.get_num_zones() == 0);
    REQUIRE(prg1.pzones == nullptr);

    prg2.set_name ("test 2");
    REQUIRE(std::string(prg2.name) == "test 2");
    REQUIRE(prg2.get_num_zones() == 0);
    REQUIRE(prg2.pzones == nullptr);

    auto* pz1 = prg1.add_zone();
    REQUIRE(prg1.get_num_zones() == 1);
    REQUIRE(prg1.pzones != nullptr);
    REQUIRE(prg1.get_zone_unchecked(0) == pz1);
    REQUIRE(prg1.get_zone_unchecked(0) == prg1.get_zone(0));
    REQUIRE(prg1.get_zone(0) != nullptr);
    REQUIRE(prg1.get_zone(1) == nullptr);

    prg1.add_zone();
    prg2.copy_from (&prg1);
    REQUIRE(prg1.get_num_zones() == 2);
    REQUIRE(prg1.get_num_zones() == prg2.get_num_zones());

    prg2.delete_zone (0);
    REQUIRE(prg2.get_num_zones() == 1);

    prg2.delete_zone (1);
    REQUIRE(prg2.get_num_zones() == 1);

    prg2.delete_all_zones();
    REQUIRE(prg2.get_num_zones() == 0);

    prg2.copy_from (&prg1);
    REQUIRE(prg2.get_num_zones() == 2);
    REQUIRE(prg1.get_num_zones() == prg2.get_num_zones());

    prg2.assign_from (&prg1);
    REQUIRE(prg1.get_num_zones() == 0);
    REQUIRE(prg2.get_num_zones() == 2);

    prg1.assign_from (&prg2);
    REQUIRE(prg1.get_num_zones() == 2);
    REQUIRE(prg2.get_num_zones() == 0);

    prg2.move_zones_from (&prg1);
    REQUIRE(prg1.get_num_zones() == 0);
    REQUIRE(prg2.get_num_zones() == 2);
}

// clang-format on

//==================================================================================================
void voiceCase()
{
    // A voice is large: it lives on the heap, not on the stack of whichever thread runs the check.
    auto voice = std::make_unique<KesmoVoice>();
    auto program = std::make_unique<KESMO_PROGRAM>();
    program->set_ply_mode (2);
    program->add_zone()->alloc_wave (2, 1024, true);

    voice->prepareToPlay (44100.0, 256, 1);
    voice->trigger (program.get(), 0, 60, 127, 60, 127, false, 0.0f, 120.0f, 0, 0);

    program.reset();
    voice.reset();
}

//==================================================================================================
void envelopeCase()
{
    // Straight segments (shape 0.5) of the longest time, 16 s: at 44100 Hz each steps by 1/705600.
    constexpr int segmentFrames = 16 * 44100;
    KesmoVoice::VoiceEnvelope env;
    env.update (44100.0, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f, 0.5f);
    env.stage = KesmoVoice::stageAttack;
    float lastValue = env.level;

    // A broken envelope must not hang the check: no segment runs longer than twice its length.
    for (int i = 0; i < 2 * segmentFrames && env.stage == KesmoVoice::stageAttack; ++i)
        lastValue = env.step();

    // The decay ends at its first step: the level is already at the full-scale sustain.
    lastValue = env.step();

    env.enterRelease();

    for (int i = 0; i < 2 * segmentFrames && env.is_working(); ++i)
        lastValue = env.step();

    // clang-format off
    REQUIRE(lastValue == 0.0f);
    REQUIRE_FALSE(env.is_working());
    // clang-format on
}

// Registered in this order at start-up; the report names them by these lines.
const auto macroRegistration = registerCase (macroCase, "STORAGE Classes: Macro", 17);
const auto zoneRegistration = registerCase (zoneCase, "STORAGE Classes: Zone", 49);
const auto programsRegistration = registerCase (programsCase, "STORAGE Classes: Programs", 107);
const auto voiceRegistration = registerCase (voiceCase, "DSP Classes: Voice", 159);
const auto envelopeRegistration = registerCase (envelopeCase, "DSP Classes: Envelope", 184);
} // namespace

//==================================================================================================
void Kesmo::executeUnitTesting()
{
    // The library's case is registered by a unit of its own: this keeps that unit in the link.
    Dravo::UnitTesting::registerLibraryCases();

    KesmoDebug::logString ("Kesmo 2> " + juce::String ("UnitTesting: Started testing...\n"));

    // The default configuration: every case that is not hidden, the console report on standard
    // output, no waiting for a key. The session object lives until the script has run.
    std::unique_ptr<Catch::Session> session;
    int result = 1;

    if (claimSession())
    {
        session = std::make_unique<Catch::Session>();
        result = session->run();
    }
    else
    {
        reportSecondSession();
    }

    logLine ("UnitTesting: Finished testing with " + juce::String (result == 0 ? "no errors" : "errors") + "...");

    const auto script = getApplicationDataDirectory().getChildFile ("Scripts").getChildFile ("test.lua");

    if (script.existsAsFile())
    {
        logLine ("UnitTesting: Started testing LUA...");
        const auto outcome = scriptEngine.execute (script);
        logLine ("UnitTesting: Finished testing LUA with "
                 + (outcome.failed() ? outcome.getErrorMessage() : juce::String ("no errors")) + "...");
    }
}

int KesmoUnitTesting::runSession (int argc, char* argv[])
{
    if (! claimSession())
    {
        reportSecondSession();
        return 1;
    }

    return Catch::Session().run (argc, argv);
}
