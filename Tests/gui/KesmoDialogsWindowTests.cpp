// The program's file chooser and the sampling-options content on a real display (run under Xvfb):
// dialogs are answered from their own modal loops by TestModal.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoFileChooser.h"
#include "KesmoHost.h"
#include "KesmoHostOptionsComponent.h"
#include "KesmoLookAndFeel.h"
#include "ScriptedHostOptions.h"
#include "TestHome.h"
#include "TestModal.h"
#include "TestPlugins.h"

namespace
{
struct Dialogs
{
    explicit Dialogs (float scale = 1.0f)
    {
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->setGuiScaleFactor (scale);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};
} // namespace

TEST_CASE ("The chooser's dialog is titled, on top, 800 x 500, and returns the typed name as is", "[gui][chooser]")
{
    Dialogs d;
    const auto folder = TestHome::newFolder ("presets");
    KesmoFileChooser chooser (d.editor.get(), "Save Sampling Options", folder, "*.xml");
    TestModal::Driver driver;
    driver.then (TestModal::chooseFile ("Pads.xml",
                                        [&] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser)
                                        {
                                            CHECK (box.getName() == "Save Sampling Options");
                                            CHECK (box.isAlwaysOnTop());
                                            CHECK (box.getWidth() == 800);
                                            CHECK (box.getHeight() == 500);
                                            CHECK (browser.isSaveMode());
                                            CHECK (browser.getSelectedFile (0) == folder.getChildFile ("Pads"));
                                            CHECK (&box.getLookAndFeel() == &d.editor->getLookAndFeel());
                                        }));

    CHECK (chooser.browseForFileToSave (true, nullptr, "Pads"));
    CHECK (chooser.getResult() == folder.getChildFile ("Pads.xml"));

    // A cancelled dialog leaves no result.
    driver.then (TestModal::chooseFile ({}));
    CHECK_FALSE (chooser.browseForFileToSave (true, nullptr, "Pads"));
    CHECK (chooser.getResult() == juce::File());
    CHECK (driver.finished());
}

TEST_CASE ("Inside an alert window the OK button follows the host's verdict from the start", "[gui][hostoptions]")
{
    Dialogs d;
    auto& k = *d.processor;
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());

    // Stored options that cannot be rendered: the high key at the low key.
    {
        KesmoHostOptions stored;
        stored.readFromPropertiesFile (k.getPropertiesFile());
        stored.noteMin = 60;
        stored.noteMax = 60;
        stored.saveToPropertiesFile (k.getPropertiesFile());
    }

    juce::AlertWindow window ("Orvane Kesmo 2 - Sample Instrument", "Sample", juce::MessageBoxIconType::QuestionIcon);
    window.addButton ("Ok", 1);
    window.addButton ("Cancel", 2);
    auto* ok = TestModal::find<juce::Button> (window, [] (juce::Button& b) { return b.getName() == "Ok"; });
    REQUIRE (ok != nullptr);

    TestHostOptions::ScriptedContent content (d.editor.get(), &k.getHost());
    content.setSize (640, 490);
    window.addCustomComponent (&content);
    CHECK_FALSE (ok->isEnabled());
    CHECK_FALSE (content.getEstimatedMemoryString().startsWith ("Sampling operation"));

    // A high key above the low key makes the options renderable; one at it again does not.
    content.options.noteMax = 71;
    content.nextButtonClicked (&content.getNoteMaxChooser(), nullptr);
    CAPTURE (content.getEstimatedMemoryString());
    CHECK (ok->isEnabled());
    CHECK (content.getEstimatedMemoryString().startsWith ("Sampling operation will take"));
    content.options.noteMax = 61;
    content.prevButtonClicked (&content.getNoteMaxChooser(), nullptr);
    CHECK_FALSE (ok->isEnabled());

    // The name starts as the instrument's preset.
    CHECK (content.getNameField().getText() == k.hostGetPluginCurrentPresetName());

    // A stereo instrument offers every channel mode, a mono one no one-sided mode.
    struct Case
    {
        juce::File plugin;
        juce::StringArray entries;
    };

    for (const auto& c :
         { Case { TestPlugins::synth(), { "Auto", "Mono (Mix)", "Mono (Left)", "Mono (Right)", "Stereo" } },
           Case { TestPlugins::monoSynth(), { "Auto", "Mono (Mix)", "Stereo" } } })
    {
        REQUIRE (k.hostLoadPluginFromFile (c.plugin, true).wasOk());
        content.answer = 5;
        content.nameButtonClicked (&content.getChannelChooser(), nullptr);
        CHECK (content.items == c.entries);
        CHECK (content.options.channelMode == 4);
    }

    window.removeCustomComponent (0);
    k.hostPluginFree();
}
