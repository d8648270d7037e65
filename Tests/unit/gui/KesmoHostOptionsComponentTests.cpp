// The sampling-options dialog content, headless: its layout, refresh, step and menu rules, the
// options it stores in Settings.xml (the OK button inside an alert window is in the window suite).
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoHost.h"
#include "KesmoHostOptionsComponent.h"
#include "ScriptedHostOptions.h"
#include "TestHome.h"
#include "TestMouse.h"
#include "TestSnapshots.h"

namespace
{
using TestHostOptions::ScriptedContent;

// Fixture for the dialog content: a processor, its editor and, through make(), any number of
// contents that share the processor's stored settings.
struct Dialog
{
    explicit Dialog (float scale = 1.0f)
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        // Set before the editor is constructed, so the editor starts at the scale under test.
        processor->setGuiScaleFactor (scale);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    // The content gets raw pointers to the editor and the host, so it must be gone before the
    // fixture is. A second call shows what a reopened dialog reads back from the settings.
    std::unique_ptr<ScriptedContent> make()
    {
        return std::make_unique<ScriptedContent> (editor.get(), &processor->getHost());
    }

    // Reads the properties object in memory, not the file on disk. During a slider drag the two
    // differ, and the drag test below relies on that.
    juce::String stored (const juce::String& key) { return processor->getPropertiesFile()->getValue (key); }

    // Declared before the editor, so that it is destroyed after it.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};

// Calls the listener method directly with the chooser's own button, so the effect is there on
// return without a message loop. Only the sign of delta counts; each call is one step.
void step (ScriptedContent& c, SimpleComboboxComponent& chooser, int delta)
{
    if (delta < 0)
        c.prevButtonClicked (&chooser, &chooser.getPrevButton());
    else
        c.nextButtonClicked (&chooser, &chooser.getNextButton());
}

// Does by hand what a click does: flip the state, then tell the listener. The flip sends no
// notification, so the handler runs once, from the call here.
void toggle (ScriptedContent& c, SimpleTextButton& button)
{
    button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
    c.buttonClicked (&button);
}

juce::String shown (SimpleComboboxComponent& chooser)
{
    return chooser.getNameButton().getButtonText();
}
} // namespace

TEST_CASE ("The options content places its controls at their design bounds in creation order", "[gui][hostoptions]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    Dialog d (scale);
    auto c = d.make();
    // The content and the expected bounds below go through the same transformBounds, so the table
    // stays in design units at both scales.
    c->setBounds (d.editor->transformBounds (0, 0, 640, 490));

    struct Case
    {
        juce::Component* control;
        juce::Rectangle<int> design;
    };

    for (const auto& k : { Case { &c->getPresetChooser(), { 176, 2, 216, 30 } },
                           Case { &c->getNormalizeChooser(), { 512, 56, 104, 30 } },
                           Case { &c->getNoteMaxChooser(), { 288, 94, 104, 30 } },
                           Case { &c->getTempoChooser(), { 512, 170, 104, 30 } },
                           Case { &c->getDurationSyncButton(), { 338, 208, 54, 30 } },
                           Case { &c->getLoopLengthSlider(), { 176, 284, 162, 30 } },
                           Case { &c->getUnloadButton(), { 338, 360, 54, 30 } },
                           Case { &c->getNameField(), { 176, 398, 216, 30 } },
                           Case { &c->getMemoryLabel(), { 8, 436, 616, 30 } } })
    {
        const auto& r = k.design;
        CHECK (k.control->getBounds() == d.editor->transformBounds (r.getX(), r.getY(), r.getWidth(), r.getHeight()));
    }

    // Stacking: the name field comes right after the preset chooser, the memory line last.
    const auto& children = c->getChildren();
    // Pins the number of children first: children[3] then exists, and a change in the set of
    // controls is noticed. The order checks alone would not do, since indexOf gives -1 for an
    // absent child, which is less than any index.
    REQUIRE (children.size() == 45);
    CHECK (children[3] == &c->getNameField());
    CHECK (children.getLast() == &c->getMemoryLabel());
    CHECK (children.indexOf (&c->getCrossfadeButton()) < children.indexOf (&c->getFadeoutButton()));
    CHECK (children.indexOf (&c->getAppendButton()) > children.indexOf (&c->getFadeoutButton()));

    CHECK (shown (c->getPresetChooser()) == "Select...");
    // The keys run from 0 to 119, twelve to an octave, so C0 is key 0 and B9 is key 119.
    CHECK (shown (c->getNoteMinChooser()) == "C0");
    CHECK (shown (c->getNoteMaxChooser()) == "B9");
    CHECK (c->getMemoryLabel().getButtonText() == c->getEstimatedMemoryString());
    CHECK (c->getEstimatedMemoryString().startsWith ("Sampling operation will take"));
}

TEST_CASE ("The step buttons wrap at the ends of each range and store the options", "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();

    struct Case
    {
        // Both references point into the content, chooser and option alike, so the table is valid
        // only while the content lives.
        SimpleComboboxComponent& chooser;
        int& field;
        int from, delta, to;
        const char* key;
        const char* text;
    };

    auto& o = c->options;
    // Each row starts at one end of a range and steps over it. Tempo goes from 999 to 1, not 0,
    // while keys go from 119 to 0 and velocities from 0 to 127. The text is what the button then
    // shows, which is a word for channels, normalising and sync.
    const Case cases[] = {
        { c->getTempoChooser(), o.syncTempo, 999, 1, 1, "host_sync_tempo", "1" },
        { c->getNoteIntervalChooser(), o.noteInterval, 1, -1, 48, "host_note_step", "48" },
        { c->getChannelChooser(), o.channelMode, 0, -1, 4, "host_channels", "Stereo" },
        { c->getNormalizeChooser(), o.normalizeMode, 4, 1, 0, "host_normalize_mode", "Off" },
        { c->getNoteMaxChooser(), o.noteMax, 119, 1, 0, "host_note_max", "C0" },
        { c->getVelocityMinChooser(), o.velocityMin, 0, -1, 127, "host_velo_min", "127" },
        { c->getVelocityIntervalChooser(), o.velocityIntervals, 12, 1, 1, "host_velo_step", "1" },
        { c->getTempoSyncChooser(), o.tempoSync, 1, 1, 0, "host_sync", "Free" },
    };

    for (const auto& k : cases)
    {
        CAPTURE (k.key);
        // Written straight into the options without a refresh, so the step has to start from the
        // option and not from the text on the button.
        k.field = k.from;
        step (*c, k.chooser, k.delta);
        CHECK (k.field == k.to);
        CHECK (d.stored (k.key) == juce::String (k.to));
        CHECK (shown (k.chooser) == k.text);
    }

    // The preset chooser's steps do nothing; a reopened content reads what was stored.
    step (*c, c->getPresetChooser(), 1);
    CHECK (shown (c->getPresetChooser()).isEmpty());
    // A second content built while the first still exists: the 1 is what the tempo row stored,
    // read back through the settings.
    CHECK (d.make()->options.syncTempo == 1);
}

TEST_CASE ("The refresh dims the controls that do not apply and keeps values beyond a range", "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();

    // Tempo follows the host while synchronised.
    c->options.tempoSync = 1;
    // Changing an option by itself leaves the controls alone; updateState() carries it over to
    // them.
    c->updateState();
    CHECK_FALSE (c->getTempoChooser().isEnabled());
    CHECK (c->getTempoChooser().getAlpha() == 0.6f);
    // The call goes past the disabled button, so the handler itself has to refuse to open the
    // menu.
    c->nameButtonClicked (&c->getTempoChooser(), &c->getTempoChooser().getNameButton());
    CHECK (c->shown == 0);
    // One step on from 1 wraps to 0, which is free tempo, and the step refreshes the tempo chooser
    // without a call to updateState().
    step (*c, c->getTempoSyncChooser(), 1);
    CHECK (c->getTempoChooser().isEnabled());
    CHECK (c->getTempoChooser().getAlpha() == 1.0f);

    // Crossfade on dims the tail, its sync switch and the fade-out switch.
    for (const bool crossfade : { true, false })
    {
        // Starts from the opposite value and refreshes, so the button's state agrees with the
        // option before toggle() flips it to the wanted one.
        c->options.crossfadeLoop = ! crossfade;
        c->updateState();
        toggle (*c, c->getCrossfadeButton());
        CHECK (c->options.crossfadeLoop == crossfade);
        CHECK (d.stored ("host_crossfade") == (crossfade ? "1" : "0"));

        // The casts give the three controls, which are of different classes, one pointer type; the
        // initialiser list could not be deduced without them.
        for (juce::Component* dimmed : { (juce::Component*) &c->getTailSlider(),
                                         (juce::Component*) &c->getTailSyncButton(),
                                         (juce::Component*) &c->getFadeoutButton() })
        {
            CHECK (dimmed->isEnabled() == ! crossfade);
            CHECK (dimmed->getAlpha() == (crossfade ? 0.6f : 1.0f));
        }
    }

    // The sync switch changes the range only: 0.5 s shows as 1 tick and comes back.
    c->options.duration = 0.5;
    c->options.durationSync = 0;
    c->updateState();
    // In ticks the slider starts at 1, so it moves 0.5 up to 1. That move comes from the new range
    // and not from the user, so it must not reach the option; otherwise the 0.5 could not come
    // back when the switch is set to free again.
    toggle (*c, c->getDurationSyncButton());
    CHECK (c->getDurationSyncButton().getButtonText() == "SYNC");
    CHECK (c->getDurationSlider().getValue() == 1.0);
    CHECK (c->getDurationSlider().getTextFromValue (1.0) == "1 ticks");
    CHECK (c->options.duration == 0.5);
    toggle (*c, c->getDurationSyncButton());
    CHECK (c->getDurationSyncButton().getButtonText() == "FREE");
    CHECK (c->getDurationSlider().getValue() == 0.5);
    CHECK (c->getDurationSlider().getTextFromValue (0.5) == "0.500 s");

    // Moving a slider stores its value.
    c->getLoopLengthSlider().setValue (30.0, juce::sendNotificationSync);
    CHECK (c->options.loopLength == 30.0);
    // The value is kept as text with one decimal, so 30 reads "30.0".
    CHECK (d.stored ("host_default_loop_length") == "30.0");
}

TEST_CASE ("A slider drag writes Settings.xml once it is done", "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();
    // Gives the slider a real width and height; without them pointer positions could not be turned
    // into values.
    c->setSize (640, 490);
    auto& slider = c->getLoopLengthSlider();
    REQUIRE (slider.isEnabled());
    const auto settings = TestHome::dataDirectory().getChildFile ("Settings.xml");

    // What the file on disk holds for the key ("" while it holds none).
    auto onDisk = [&settings]
    {
        // parseXML gives a null pointer while the file does not exist or cannot be parsed, and the
        // empty string at the end covers that too.
        if (auto xml = juce::parseXML (settings))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "host_default_loop_length")
                    return value->getStringAttribute ("val");

        return juce::String();
    };

    // Taken before the button goes down, as the state the file must keep through the whole drag.
    const auto before = onDisk();
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const juce::Point<int> down (10, slider.getHeight() / 2);
    slider.mouseDown (TestMouse::mouse (slider, down, left));
    juce::StringArray seen;

    for (int x : { 40, 70, 100, 130 })
    {
        // A drag as the slider sees it: the pointer has moved since the button went down.
        const auto now = juce::Time::getCurrentTime();
        // Built by hand to carry two positions, the present one and the one where the button went
        // down. The last two arguments are the click count and the flag that the pointer has moved
        // since.
        slider.mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                            juce::Point<int> (x, down.y).toFloat(),
                                            left,
                                            juce::MouseInputSource::defaultPressure,
                                            0.0f,
                                            0.0f,
                                            0.0f,
                                            0.0f,
                                            &slider,
                                            &slider,
                                            now,
                                            down.toFloat(),
                                            now,
                                            1,
                                            true));
        // The properties in memory follow each movement, while the file waits for the end of the
        // drag.
        CHECK (d.stored ("host_default_loop_length") == juce::String (c->options.loopLength, 1));
        seen.addIfNotAlreadyThere (juce::String (c->options.loopLength, 1));
        CHECK (onDisk() == before); // nothing written while the pointer moves
    }

    // Four different values show that each movement changed the option. Had the slider stood
    // still, the unchanged file would prove nothing.
    REQUIRE (seen.size() == 4);
    slider.mouseUp (TestMouse::mouse (slider, { 130, down.y }, {}, down));
    // Only the last of the four values reaches the file.
    CHECK (onDisk() == seen[3]);

    // A value set without a drag (typed, keys) is done at once; closing the dialog writes what a
    // drag left unwritten.
    slider.setValue (12.0, juce::sendNotificationSync);
    CHECK (onDisk() == "12.0");
    // Opens a drag and never ends it, so that 17.0 stays in memory and the file keeps 12.0 until
    // the content's destructor writes it.
    c->sliderDragStarted (&slider);
    slider.setValue (17.0, juce::sendNotificationSync);
    CHECK (onDisk() == "12.0");
    c.reset();
    CHECK (onDisk() == "17.0");
}

TEST_CASE ("The name button menus offer their values, tick the current one and set the chosen one",
           "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();

    // Velocity: 17 entries, none ticked for 100; choosing 120 sets 120.
    c->options.velocityMax = 100;
    // A menu item's ID is its value plus one, because JUCE reserves 0 for a menu closed without a
    // choice. So 121 picks 120, and 0 in ticked means that no entry carries the tick.
    c->answer = 121;
    c->nameButtonClicked (&c->getVelocityMaxChooser(), &c->getVelocityMaxChooser().getNameButton());
    CHECK (c->items.size() == 17);
    CHECK (c->items[16] == "127");
    CHECK (c->ticked == 0);
    CHECK (c->options.velocityMax == 120);
    CHECK (d.stored ("host_velo_max") == "120");

    // The key intervals offer no 3 (the steps reach it); 12 is ticked.
    c->options.noteInterval = 12;
    // An answer of 0 stands for a dismissed menu and must leave the interval at 12, whose own item
    // has the ID 13.
    c->answer = 0;
    c->nameButtonClicked (&c->getNoteIntervalChooser(), &c->getNoteIntervalChooser().getNameButton());
    CHECK (c->items == juce::StringArray { "1", "2", "6", "12", "24", "36", "48" });
    CHECK (c->ticked == 13);
    CHECK (c->options.noteInterval == 12);

    // Keys: 12 pitch-class sub-menus of 10 keys each, the current key ticked.
    c->subMenus.clear();
    // The sub-menu names are cleared just before, so that the comparison below sees those of this
    // menu alone.
    c->options.noteMin = 61;
    // ID 70 is key 69, and 69 = 5 * 12 + 9 is the tenth note of octave 5, hence A5. The tick sits
    // at 62 for key 61 in the same way.
    c->answer = 70;
    c->nameButtonClicked (&c->getNoteMinChooser(), &c->getNoteMinChooser().getNameButton());
    CHECK (c->subMenus == juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" });
    CHECK (c->items.size() == 120);
    CHECK (c->ticked == 62);
    CHECK (c->options.noteMin == 69);
    CHECK (shown (c->getNoteMinChooser()) == "A5");

    // Without an instrument the channel menu does not open.
    c->shown = 0;
    // The count of shown menus was set back to 0 because the menus above have raised it. The
    // handler is called directly, so it has to decide by itself not to open.
    c->nameButtonClicked (&c->getChannelChooser(), &c->getChannelChooser().getNameButton());
    CHECK (c->shown == 0);
}

TEST_CASE ("The preset menu lists the presets, loads one and ends with Save as", "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();
    const auto folder = d.processor->getApplicationSamplingOptionsDirectory();
    // With the folder gone the list of presets is empty; the menu must cope with that and still
    // offer its last entry.
    folder.deleteRecursively();

    c->answer = 0;
    c->nameButtonClicked (&c->getPresetChooser(), &c->getPresetChooser().getNameButton());
    CHECK (c->items == juce::StringArray { "Save as..." });

    // A preset with the tail in ticks turns the tail switch on.
    KesmoHostOptions preset;
    // The preset differs from the state set further down, where the tail sync is off, so a change
    // of the switch can only come from loading it.
    preset.tailSync = 1;
    preset.tail = 16.0;
    folder.createDirectory();
    REQUIRE (preset.savePreset (folder.getChildFile ("Pads.xml")));

    c->options.tailSync = 0;
    // Crossfade is switched off because it would dim the tail controls this case looks at.
    c->options.crossfadeLoop = false;
    c->updateState();
    // Presets come first in the menu, so ID 1 is "Pads", listed by its file name without the
    // extension.
    c->answer = 1;
    c->nameButtonClicked (&c->getPresetChooser(), &c->getPresetChooser().getNameButton());
    CHECK (c->items == juce::StringArray { "Pads", "Save as..." });
    CHECK (c->options.tailSync == 1);
    CHECK (c->getTailSyncButton().getToggleState());
    CHECK (c->getTailSyncButton().getButtonText() == "SYNC");
    CHECK (c->getTailSlider().getTextFromValue (16.0) == "16 ticks");
    // Loading a preset also writes its values to the settings, as if they had been set by hand.
    CHECK (d.stored ("host_tail_sync") == "1");
}

TEST_CASE ("The name field fills at the first layout and keeps a typed name", "[gui][hostoptions]")
{
    Dialog d;
    auto c = d.make();
    CHECK (c->getNameField().getText().isEmpty());

    c->setBounds (0, 0, 640, 490);
    // The layout may put text into the field, but that must not count as a name the user typed, so
    // the option stays empty.
    CHECK (c->options.programName.isEmpty());

    // Spaces around a name are dropped, and a name of spaces alone becomes the empty string.
    for (const auto& [typed, stored] : { std::pair<const char*, const char*> { "  Pads  ", "Pads" }, { "   ", "" } })
    {
        c->getNameField().setText (typed, juce::sendNotificationSync);
        CHECK (c->options.programName == stored);
    }

    // A relayout keeps the typed name.
    c->getNameField().setText ("Brass", juce::sendNotificationSync);
    // Twice the size forces a second layout, which must not fill the field again over the typed
    // name.
    c->setBounds (0, 0, 1280, 980);
    CHECK (c->getNameField().getText() == "Brass");
    CHECK (c->options.programName == "Brass");
    // Unlike the other options tested here, the name is kept in the options only and is not stored
    // for the next dialog.
    CHECK (d.stored ("host_name").isEmpty());
}

TEST_CASE ("The options content matches its snapshots at GUI scales 1 and 2", "[gui][hostoptions]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    Dialog d (scale);
    auto c = d.make();
    const auto size = d.editor->transformBounds (0, 0, 640, 490);
    // Only the size matters here, as the content is rendered by itself and not inside a window.
    c->setSize (size.getWidth(), size.getHeight());

    // The content draws no background of its own: it is shown on black, as on the alert window.
    TestSnapshots::Canvas canvas (size.getWidth(), size.getHeight(), juce::Colours::black);
    // Composites the rendered content over the black canvas, so its transparent parts compare as
    // black.
    canvas.g.drawImageAt (TestSnapshots::render (*c), 0, 0);
    const auto result =
        TestSnapshots::compare (canvas.image, scale > 1.5f ? "dialog-host-options-2x" : "dialog-host-options-1x");
    INFO (result.description);
    CHECK (result.matches);
}
