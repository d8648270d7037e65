// Bank and program commands with an editor open (run under Xvfb): their loads run on the worker of a
// progress window, and the current program and zone stay once the message loop has run.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "TestHome.h"

TEST_CASE ("With an editor open, bank loads by command keep the current program and zone", "[commands][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestHome::freshDataDirectory();
    Kesmo kesmo;

    for (int i = 0; i < 3; ++i)
    {
        kesmo.programs[i].add_zone()->alloc_wave (1, 100, true);
        kesmo.programs[i].add_zone();
        kesmo.programs[i].set_name (("saved " + juce::String (i)).toRawUTF8());
    }

    const auto folder = TestHome::home().getChildFile ("window banks").getNonexistentChildFile ("banks", {}, false);
    folder.createDirectory();
    const auto bank = folder.getChildFile ("bank.zkb");
    std::unique_ptr<juce::AudioProcessorEditor> editor (kesmo.createEditorIfNeeded());
    REQUIRE (kesmo.getActiveEditor() != nullptr);
    REQUIRE (kesmo.saveBankToFile (bank, true).wasOk());

    kesmo.clearBank();
    kesmo.setCurrentProgram (2);
    REQUIRE (TestHome::deliverPostedMessages());
    kesmo.setCurrentZone (1);

    const bool throughProgramCommand = GENERATE (false, true);
    const auto result = throughProgramCommand ? kesmo.loadProgramFromFile (2, bank) : kesmo.loadBankFromFile (bank);
    REQUIRE (result.wasOk());
    REQUIRE (TestHome::deliverPostedMessages()); // the load's selection notices

    CHECK (kesmo.getProgramName (1) == "saved 1");
    CHECK (kesmo.getCurrentProgram() == 2);
    CHECK (kesmo.getCurrentZone() == 1);

    kesmo.undo();
    REQUIRE (TestHome::deliverPostedMessages());
    CHECK (kesmo.getProgramName (1) == "---");
    CHECK (kesmo.getCurrentProgram() == 2);
    CHECK (kesmo.getCurrentZone() == 1);
    CHECK (kesmo.getActiveEditor() != nullptr);
}
