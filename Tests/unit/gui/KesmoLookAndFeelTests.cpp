// Themes, fonts, layout and drawing of the look-and-feel, rendered into images (no display needed).
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "Kesmo.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestSnapshots.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <sys/stat.h>

#include <map>

namespace
{
using L = KesmoLookAndFeel;
using TestSnapshots::Canvas;
using TestSnapshots::closeTo;

// Writes the pairs in the given order as VALUE elements under PROPERTIES, the shape storedTheme()
// below reads back from Settings.xml. Names and values go in unchecked, so a case can pass an
// unknown key or a malformed colour text and see how the loader treats it.
juce::String themeXml (const std::vector<std::pair<juce::String, juce::String>>& values)
{
    juce::XmlElement doc ("PROPERTIES");

    for (auto& [key, value] : values)
    {
        // The new element belongs to doc, so the raw pointer is good for as long as doc lives and
        // needs no delete.
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }

    return doc.toString();
}

/** A first start with logging on, and the given entries in the Themes folder: a text is written as
    the file's content; "@folder" makes a folder, "@dangling" a link to nothing, "@fifo" a named pipe.
    Without entries there is no Themes folder at all. */
struct ThemeHome
{
    // The order matters: the data directory is emptied, the settings are seeded and the theme
    // files are written before the processor exists. A look-and-feel lists the themes when it is
    // constructed, so a file added after that is not in its list.
    explicit ThemeHome (const std::vector<std::pair<juce::String, juce::String>>& entries = {})
    {
        TestHome::freshDataDirectory();
        juce::StringPairArray values;
        // The theme tests read the log to learn which path a selection took, so logging has to be
        // on from the first start.
        values.set ("logging", "1");
        TestHome::seedSettings (values);

        themes = TestHome::dataDirectory().getChildFile ("Themes");

        if (! entries.empty())
            themes.createDirectory();

        for (auto& [name, content] : entries)
        {
            // The name is used whole, extension included, which lets a case add entries such as
            // notes.txt or Upper.XML that must not be listed.
            const auto file = themes.getChildFile (name);

            // The markers are compared with the whole content. The dangling link points to "gone"
            // inside the Themes folder, which no case creates. Opening a named pipe for reading
            // blocks until a writer appears, so a theme scan that opened pipe.xml would hang the
            // test instead of failing it.
            if (content == "@folder")
                file.createDirectory();
            else if (content == "@dangling")
                themes.getChildFile ("gone").createSymbolicLink (file, true);
            else if (content == "@fifo")
                ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
            else
                file.replaceWithText (content);
        }

        // Constructed last, once the settings and the theme files are on disk for it to find.
        processor = std::make_unique<Kesmo>();
    }

    // Set even when the folder was not created, because the expected log lines contain its path in
    // that case too.
    juce::File themes;
    // Owned here so that a test can end the plugin's life early with reset() and start a second
    // instance on the same data directory.
    std::unique_ptr<Kesmo> processor;
};

/** gui_theme as Settings.xml holds it once written. */
juce::String storedTheme (Kesmo* processor = nullptr)
{
    // Pending changes are written first, so the file shows the current choice. Without a processor
    // the file is read as the last instance left it, which is what a test wants after it has
    // destroyed that instance.
    if (processor != nullptr)
        processor->getPropertiesFile()->saveIfNeeded();

    // parseXML gives null when the file is absent or cannot be parsed; that ends in "(missing)"
    // like an absent key.
    const auto xml = juce::parseXML (TestHome::dataDirectory().getChildFile ("Settings.xml"));

    if (xml != nullptr)
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == "gui_theme")
                return e->getStringAttribute ("val");

    // A text of its own, so that a key that was not written is told apart from a key stored with
    // an empty value.
    return "(missing)";
}

// Eight digits with the alpha first, for example "00336699" for a fully transparent colour.
// Comparing these texts makes a failed check print both colours readably and keeps a wrong alpha
// from passing unnoticed.
juce::String hex (juce::Colour c)
{
    return c.toDisplayString (true);
}

} // namespace

//==================================================================================================
TEST_CASE ("Themes are listed, selected and applied with their colour rules", "[gui][theme]")
{
    // One row is a whole scenario: the folder's entries, the name to select, and what the list,
    // the log, the look-and-feel, the settings and the colours must then show.
    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, juce::String>> entries;
        juce::String select;
        // Compared as a whole, so the order counts as well as the names.
        juce::StringArray listed;
        juce::String logLine; // "%" stands for the Themes folder
        // These two differ when a selection fails with no theme in force: getTheme() stays empty
        // while the stored name is "Default", as in the "beta" row.
        juce::String themeInForce, stored;
        // Pairs of colour id and expected ARGB. Rows name a few ids that tell the rules apart, not
        // the full set.
        std::vector<std::pair<int, juce::uint32>> colours;
    };

    const auto white = themeXml ({ { "background-main", "FFFFFFFF" } });

    // Examples of the colour rules: "#ff-12-34-zz56" loses its non-hex characters and reads as
    // ff123456. "336699" has no alpha digits, so logo-text becomes 00336699, while popup-menu-back
    // is an opaque row and becomes ff336699. The label text contrasts with background-main: white
    // on 242424 and on 336699, black on FFFFFFFF. Key names are matched with their case, so
    // "Background-Main" changes nothing.
    const Case cases[] = {
        { "no Themes folder: built-in colours, the stored choice kept",
          {},
          "Default",
          {},
          "Theme: Selected theme 'Default' does not have a corresponding theme file in %...",
          "",
          "Default",
          { { L::backgroundMainColourId, 0xff242424 },
            { juce::ResizableWindow::backgroundColourId, 0xff242424 },
            { juce::FileChooserDialogBox::titleTextColourId, 0xffffffff },
            { juce::Label::textColourId, 0xffffffff },
            { juce::TextEditor::shadowColourId, 0x66ffffff },
            { L::sampleEditorListboxOutlineColourId, 0x00ffffff },
            { L::popupMenuGradientTopColourId, 0xff476bd2 },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xff476bd2 },
            { juce::ComboBox::arrowColourId, 0xff555555 },
            { juce::ComboBox::textColourId, 0xff000000 },
            { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, 0xff646073 },
            { juce::MidiKeyboardComponent::keyDownOverlayColourId, 0xffc8d1dd } } },
        { "one key: its four rows follow it, with their treatments; the rest default",
          { { "Light.xml", white } },
          "Light",
          { "Light" },
          "Theme: Parsing theme file %/Light.xml...",
          "Light",
          "Light",
          { { L::backgroundMainColourId, 0xffffffff },
            { juce::ResizableWindow::backgroundColourId, 0xffffffff },
            { juce::FileChooserDialogBox::titleTextColourId, 0xff000000 },
            { juce::Label::textColourId, 0xff000000 },
            { juce::PopupMenu::backgroundColourId, 0xff202020 },
            { L::logoTextColourId, 0xffffffff } } },
        { "opaque rows ignore the alpha; a contrast row follows the colour",
          { { "Clear.xml", themeXml ({ { "background-main", "00336699" } }) } },
          "Clear",
          { "Clear" },
          "Theme: Parsing theme file %/Clear.xml...",
          "Clear",
          "Clear",
          { { L::backgroundMainColourId, 0xff336699 },
            { juce::ResizableWindow::backgroundColourId, 0xff336699 },
            { juce::Label::textColourId, 0xffffffff } } },
        { "sorted ignoring case, selected by exact name",
          { { "gamma.xml", white }, { "alpha.xml", white }, { "Beta.xml", white } },
          "beta",
          { "alpha", "Beta", "gamma" },
          "Theme: Selected theme 'beta' does not have a corresponding theme file in %...",
          "",
          "Default",
          { { L::backgroundMainColourId, 0xff242424 } } },
        { "only regular .xml files are themes",
          { { "notes.txt", white },
            { "old.xml", "@folder" },
            { "dangling.xml", "@dangling" },
            { "pipe.xml", "@fifo" },
            { "Real.xml", white },
            { "Upper.XML", white } },
          "Real",
          { "Real" },
          "Theme: Parsing theme file %/Real.xml...",
          "Real",
          "Real",
          { { L::backgroundMainColourId, 0xffffffff } } },
        { "a file that is not XML is a theme with no values",
          { { "Broken.xml", "this is not <xml" } },
          "Broken",
          { "Broken" },
          "Theme: Parsing theme file %/Broken.xml...",
          "Broken",
          "Broken",
          { { L::backgroundMainColourId, 0xff242424 }, { juce::Label::textColourId, 0xffffffff } } },
        { "processing instructions among text are a theme with no values",
          { { "Odd PI.xml", "<?xml version=\"1.0\"?>text<?pi x?>more<PROPERTIES><?pi?>text</PROPERTIES>" } },
          "Odd PI",
          { "Odd PI" },
          "Theme: Parsing theme file %/Odd PI.xml...",
          "Odd PI",
          "Odd PI",
          { { L::backgroundMainColourId, 0xff242424 } } },
        { "an empty file is a theme with no values",
          { { "Empty.xml", "" } },
          "Empty",
          { "Empty" },
          "Theme: Parsing theme file %/Empty.xml...",
          "Empty",
          "Empty",
          { { L::backgroundMainColourId, 0xff242424 }, { L::knobMorphColourId, 0xff43ceff } } },
        { "colour texts: other characters skipped, six digits transparent, empty transparent black",
          { { "Odd.xml",
              themeXml ({ { "no-such-key", "FFFF0000" },
                          { "Background-Main", "FFFF0000" },
                          { "knob-morph", "#ff-12-34-zz56" },
                          { "popup-menu-back", "336699" },
                          { "logo-text", "336699" },
                          { "text-editor-text", "" } }) } },
          "Odd",
          { "Odd" },
          "Theme: Parsing theme file %/Odd.xml...",
          "Odd",
          "Odd",
          { { L::backgroundMainColourId, 0xff242424 },
            { L::knobMorphColourId, 0xff123456 },
            { juce::PopupMenu::backgroundColourId, 0xff336699 },
            { L::logoTextColourId, 0x00336699 },
            { juce::TextEditor::textColourId, 0x00000000 } } },
        { "a document type or a deep nesting is refused: a theme with no values",
          { { "Doctype.xml",
              "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"b\">]><PROPERTIES><VALUE "
              "name=\"background-main\" val=\"FFFFFFFF\"/></PROPERTIES>" },
            { "Deep.xml",
              "<PROPERTIES><VALUE name=\"background-main\" val=\"FFFFFFFF\"/>"
                  + juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000)
                  + "</PROPERTIES>" } },
          "Deep",
          { "Deep", "Doctype" },
          "Theme: Parsing theme file %/Deep.xml...",
          "Deep",
          "Deep",
          { { L::backgroundMainColourId, 0xff242424 } } },
    };

    for (auto& c : cases)
    {
        // Catch2 runs the test body again for each section, so each row starts from a fresh data
        // directory and a new processor. The row's text is the section name and has to be unique
        // within the table.
        SECTION (c.what)
        {
            ThemeHome home (c.entries);
            // Taken after the processor has started, so its own start-up messages about themes
            // cannot satisfy the checks below.
            const auto logStart = TestHome::logSize();

            // Separate from the look-and-feel the processor owns. Constructing it builds the theme
            // list but selects nothing, hence the empty name before setTheme().
            KesmoLookAndFeel lookAndFeel (home.processor.get());
            CHECK (lookAndFeel.getAvailableThemes() == c.listed);
            CHECK (lookAndFeel.getTheme().isEmpty());

            lookAndFeel.setTheme (c.select);

            const auto log = TestHome::logSince (logStart);
            // The folder differs from run to run, so its real path replaces the "%" of the row
            // here.
            const auto expected = "Kesmo 2> " + c.logLine.replace ("%", home.themes.getFullPathName());
            INFO (log);
            CHECK (log.contains (expected));
            // The logged name is the one that ends up stored, not the one asked for: selecting
            // "beta" logs 'Default'.
            CHECK (log.contains ("Kesmo 2> Plugin: Setting gui theme to '" + c.stored + "'..."));
            // The theme file is dealt with before the name is stored. indexOf gives -1 for a text
            // that is absent, which would pass this comparison, so it relies on the contains()
            // checks above.
            CHECK (log.indexOf (expected) < log.indexOf ("Plugin: Setting gui theme"));

            // The name is kept in three places that must agree with the row: the look-and-feel,
            // the processor's setting and, after a save, the file.
            CHECK (lookAndFeel.getTheme() == c.themeInForce);
            CHECK (home.processor->getGuiTheme() == c.stored);
            CHECK (storedTheme (home.processor.get()) == c.stored);

            for (auto& [id, argb] : c.colours)
            {
                // Scoped to the loop body, so a failure names the colour id it belongs to.
                INFO ("colour 0x" << juce::String::toHexString (id));
                CHECK (hex (lookAndFeel.findColour (id)) == hex (juce::Colour (argb)));
            }
        }
    }
}

TEST_CASE ("Selecting themes one after another", "[gui][theme]")
{
    // Second leaves out knob-morph on purpose: that gap shows whether a value of First leaks into
    // the theme selected after it.
    ThemeHome home ({ { "First.xml", themeXml ({ { "background-main", "FF112233" }, { "knob-morph", "FF445566" } }) },
                      { "Second.xml", themeXml ({ { "background-main", "FF778899" } }) } });
    // Both files are listed from here on; the sections below change the files but not this list.
    KesmoLookAndFeel lookAndFeel (home.processor.get());

    SECTION ("a key of the first theme that the second leaves out takes its default")
    {
        lookAndFeel.setTheme ("First");
        CHECK (lookAndFeel.findColour (L::knobMorphColourId) == juce::Colour (0xff445566));

        lookAndFeel.setTheme ("Second");
        CHECK (lookAndFeel.getTheme() == "Second");
        CHECK (lookAndFeel.findColour (L::backgroundMainColourId) == juce::Colour (0xff778899));
        CHECK (lookAndFeel.findColour (L::knobMorphColourId) == juce::Colour (0xff43ceff));
    }

    SECTION ("selecting the theme in force again reads its file again")
    {
        lookAndFeel.setTheme ("First");
        // The new content changes one key and drops the other. Had the first reading been reused,
        // 112233 and 445566 would remain instead of abcdef and the default 43ceff.
        home.themes.getChildFile ("First.xml").replaceWithText (themeXml ({ { "background-main", "FFABCDEF" } }));
        lookAndFeel.setTheme ("First");
        CHECK (lookAndFeel.findColour (L::backgroundMainColourId) == juce::Colour (0xffabcdef));
        CHECK (lookAndFeel.findColour (L::knobMorphColourId) == juce::Colour (0xff43ceff));
    }

    SECTION ("a failed selection keeps the theme in force, its colours and its stored name")
    {
        lookAndFeel.setTheme ("First");
        // The name stays in the list made at construction, so the selection gets as far as the
        // file and fails there, with another message than for an unlisted name.
        home.themes.getChildFile ("Second.xml").deleteFile();
        const auto logStart = TestHome::logSize();

        lookAndFeel.setTheme ("Second");
        CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Theme: Selected theme file "
                                                       + home.themes.getChildFile ("Second.xml").getFullPathName()
                                                       + " does not exists..."));
        CHECK (lookAndFeel.getTheme() == "First");
        CHECK (lookAndFeel.findColour (L::backgroundMainColourId) == juce::Colour (0xff112233));
        CHECK (storedTheme (home.processor.get()) == "First");

        // The other way to fail: this name was not in the list at all. The outcome has to be the
        // same, with First in force, its colours untouched and its name still stored.
        lookAndFeel.setTheme ("Added Later");
        CHECK (lookAndFeel.getTheme() == "First");
        CHECK (lookAndFeel.findColour (L::knobMorphColourId) == juce::Colour (0xff445566));
        CHECK (storedTheme (home.processor.get()) == "First");
    }

    SECTION ("a stored theme comes back at the next start, and survives a start without its folder")
    {
        lookAndFeel.setTheme ("Second");
        // The first instance has to be gone before the next one starts, so that the name can reach
        // the new instance through the settings file alone. The local lookAndFeel was built on
        // this processor and is not used after this point.
        home.processor.reset();

        Kesmo next;
        // No setTheme() call here: the new processor's own look-and-feel has applied the stored
        // name during construction.
        CHECK (next.getLookAndFeel()->getTheme() == "Second");
        CHECK (next.getLookAndFeel()->findColour (L::backgroundMainColourId) == juce::Colour (0xff778899));
    }
}

// Each refused document is tried between two selections of a good theme, so the test covers both
// the fallback to default colours and the recovery afterwards.
TEST_CASE ("A theme file the document check refuses gives the default colours, a good one still applies",
           "[gui][theme][hostile]")
{
    ThemeHome home ({ { "Good.xml", themeXml ({ { "background-main", "FF112233" } }) } });
    KesmoLookAndFeel lookAndFeel (home.processor.get());
    // Just a path at this point; the loop writes a different document to it on each pass.
    const auto file = home.themes.getChildFile ("Bad.xml");

    // An overlong form that JUCE's decoder reads as '<', before a colour it would then take.
    auto documents = StorageTest::hostileDocuments();
    // The bytes C0 BC carry the bits 00000 and 111100, which make 3C, the code of '<'. The literal
    // is split after \xbc because a hex escape takes in as many hex digits as follow, and the F of
    // the colour would otherwise become part of it.
    const std::string overlong = "<PROPERTIES><VALUE name=\"background-main\" val=\"\xc0\xbc"
                                 "FF0000FF\"/></PROPERTIES>";
    documents.push_back ({ "an overlong form before a colour", juce::MemoryBlock (overlong.data(), overlong.size()) });

    for (const auto& document : documents)
    {
        CAPTURE (document.what);
        lookAndFeel.setTheme ("Good");
        // A REQUIRE, because a pass that starts without the good colour could not show that the
        // bad file changed anything.
        REQUIRE (lookAndFeel.findColour (L::backgroundMainColourId) == juce::Colour (0xff112233));

        // The theme list is made once, at construction: a new look-and-feel sees the file.
        REQUIRE (file.replaceWithData (document.bytes.getData(), document.bytes.getSize()));
        KesmoLookAndFeel withBad (home.processor.get());
        const auto logStart = TestHome::logSize();

        // A refused document still counts as a selected theme, one with no values: the name is
        // "Bad" and the background is the default 242424, neither Good's 112233 nor a colour taken
        // from the document.
        withBad.setTheme ("Bad");
        CHECK (withBad.getTheme() == "Bad");
        CHECK (withBad.findColour (L::backgroundMainColourId) == juce::Colour (0xff242424));
        // The check stops at the opening bracket because the reason after it depends on the
        // document.
        CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Theme: Theme file " + file.getFullPathName()
                                                       + " cannot be read ("));
    }

    // This look-and-feel has existed since before the first bad file and must still be able to
    // apply a good theme after the last one.
    lookAndFeel.setTheme ("Good");
    CHECK (lookAndFeel.findColour (L::backgroundMainColourId) == juce::Colour (0xff112233));
}

TEST_CASE ("A theme missing for one start is chosen again at the next", "[gui][theme]")
{
    ThemeHome home ({ { "Night.xml", themeXml ({ { "background-main", "FF101010" } }) } });
    // Uses the processor's own look-and-feel, since that is the one that picks the stored theme up
    // again at the next start.
    home.processor->getLookAndFeel()->setTheme ("Night");
    home.processor.reset();

    const auto themes = TestHome::dataDirectory().getChildFile ("Themes");
    const auto away = TestHome::dataDirectory().getChildFile ("Themes away");
    // Moving the folder away keeps its content for the second half of the test. If the move
    // failed, the checks in the block below would say nothing about a missing folder, hence the
    // REQUIRE.
    REQUIRE (themes.moveFileTo (away));
    {
        // The inner block ends this instance before the settings file is read, so whatever it
        // writes on its way out is covered by the check that follows.
        Kesmo withoutFolder;
        CHECK (withoutFolder.getLookAndFeel()->getTheme().isEmpty());
        CHECK (withoutFolder.getLookAndFeel()->findColour (L::backgroundMainColourId) == juce::Colour (0xff242424));
    }
    // The start without the folder ran with no theme and default colours, yet it must not have
    // replaced the stored name, or the theme could not return below.
    CHECK (storedTheme() == "Night");

    REQUIRE (away.moveFileTo (themes));
    Kesmo withFolder;
    CHECK (withFolder.getLookAndFeel()->getTheme() == "Night");
}

//==================================================================================================
TEST_CASE ("Fonts and sizes follow the GUI scale", "[gui][fonts]")
{
    // The fields from menu on are the expected results at that scale: font heights, then the
    // height of an alert window's buttons.
    struct Case
    {
        float scale, menu, alertMessage, alertTitle;
        int buttonHeight;
    };

    // The heights fit a factor of 0.25 + 1.05 x scale: 0.88, 1.3 and 2.35. The menu font is 14
    // times that (14 x 1.3 = 18.2), the alert message 16 times (20.8), and the alert title is 1.1
    // times the message (22.88). The button height fits 36 x scale with the fraction dropped: 36 x
    // 0.6 = 21.6 gives 21.
    const auto c = GENERATE (Case { 0.6f, 12.32f, 14.08f, 15.488f, 21 },
                             Case { 1.0f, 18.2f, 20.8f, 22.88f, 36 },
                             Case { 2.0f, 32.9f, 37.6f, 41.36f, 72 });
    CAPTURE (c.scale);

    ThemeHome home;
    // Set before the fonts are requested, since the getters below are expected to answer for the
    // scale in force.
    home.processor->setGuiScaleFactor (c.scale);
    auto& lookAndFeel = *home.processor->getLookAndFeel();

    const auto menu = lookAndFeel.getPopupMenuFont();
    // The tolerance is relative and tiny; it absorbs float rounding and no real difference in
    // size.
    CHECK (menu.getHeight() == Approx (c.menu).epsilon (1.0e-5));
    CHECK (menu.getTypefaceName() == "DejaVu Sans");
    CHECK_FALSE (menu.isBold());

    juce::Label label;
    juce::MenuBarComponent menuBar;
    // Compared as whole fonts, so typeface, style and height all have to be those of the popup
    // menu font.
    CHECK (lookAndFeel.getLabelFont (label) == menu);
    CHECK (lookAndFeel.getMenuBarFont (menuBar, 0, "File") == menu);

    juce::ComboBox box;
    box.setSize (120, 30);
    // Follows the box and not the GUI scale: 0.7 x 30 = 21 in each of the three runs.
    CHECK (lookAndFeel.getComboBoxFont (box).getHeight() == Approx (21.0f));
    CHECK (lookAndFeel.getComboBoxFont (box).getTypefaceName() == "DejaVu Sans");

    juce::Slider slider;
    slider.setSize (100, 20);
    // The slider's popup text uses the same share of the component's height: 0.7 x 20 = 14.
    CHECK (lookAndFeel.getSliderPopupFont (slider).getHeight() == Approx (14.0f));

    juce::TextButton button;
    const auto buttonFont = lookAndFeel.getTextButtonFont (button, 50);
    // Derived from the height passed in, 0.66 x 50 = 33, and unaffected by the scale.
    CHECK (buttonFont.getHeight() == Approx (33.0f));
    // The pointers are compared, so the button has to use the very typeface held in the shared
    // resources and not a second one with the same name.
    CHECK (buttonFont.getTypefacePtr() == home.processor->sharedResources().regularFont.getTypefacePtr());

    CHECK (lookAndFeel.getAlertWindowMessageFont().getHeight() == Approx (c.alertMessage).epsilon (1.0e-5));
    CHECK (lookAndFeel.getAlertWindowFont().getHeight() == Approx (c.menu).epsilon (1.0e-5));
    CHECK (lookAndFeel.getAlertWindowTitleFont().getHeight() == Approx (c.alertTitle).epsilon (1.0e-5));
    CHECK (lookAndFeel.getAlertWindowTitleFont().isBold());
    CHECK_FALSE (lookAndFeel.getAlertWindowMessageFont().isBold());
    CHECK (lookAndFeel.getAlertWindowButtonHeight() == c.buttonHeight);
    // The same in all three runs: the menu bar height does not follow the scale.
    CHECK (lookAndFeel.getDefaultMenuBarHeight() == 30);
}

namespace
{
/** Records the height of every font a drawing sets. */
struct FontRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
    explicit FontRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    // Takes the note and then passes the font on, so the text is still drawn and the renderer's
    // state stays as the look-and-feel expects.
    void setFont (const juce::Font& font) override
    {
        heights.add (font.getHeight());
        juce::LowLevelGraphicsSoftwareRenderer::setFont (font);
    }

    // In the order of the calls, repeats included.
    juce::Array<float> heights;
};

struct SmallMenuFont : public KesmoLookAndFeel
{
    using KesmoLookAndFeel::KesmoLookAndFeel;
    // Small and italic so that both marks can be traced: where a derived font takes its height
    // from a component, the italic style still shows that it started from this override.
    juce::Font getPopupMenuFont() override { return juce::Font ("DejaVu Sans", 9.0f, juce::Font::italic); }
};
} // namespace

// The item is 20 high, so the limit is 20 / 1.3 = 15.38. At scale 0.6 the menu font's 12.32 is
// below it and is used as it is; at scales 1 and 2 the menu font's 18.2 and 32.9 are cut down to
// 15.38.
TEST_CASE ("A popup menu item's text is at most 1/1.3 of its height, at any scale", "[gui][fonts]")
{
    ThemeHome home;
    auto& lookAndFeel = *home.processor->getLookAndFeel();

    for (auto scale : { 0.6f, 1.0f, 2.0f })
    {
        home.processor->setGuiScaleFactor (scale);
        juce::Image image (juce::Image::ARGB, 200, 20, true);
        // The graphics context draws through the recorder, which sees the sizes the drawing really
        // sets and not just what the font getters report.
        FontRecorder recorder (image);
        juce::Graphics g (recorder);

        lookAndFeel.drawPopupMenuItem (
            g, { 0, 0, 200, 20 }, false, true, false, false, false, "Item", "", nullptr, nullptr);

        // Without a recorded font the loop below would check nothing and pass.
        REQUIRE_FALSE (recorder.heights.isEmpty());
        const auto expected = juce::jmin (20.0f / 1.3f, lookAndFeel.getPopupMenuFont().getHeight());
        for (auto h : recorder.heights)
            CHECK (h == Approx (expected));
    }

    // Guards the figure itself, apart from any drawing.
    CHECK (20.0f / 1.3f == Approx (15.38f).epsilon (1.0e-3));
}

TEST_CASE ("Fonts derived from the popup menu font follow an override of it", "[gui][fonts]")
{
    ThemeHome home;
    SmallMenuFont lookAndFeel (home.processor.get());

    juce::Label label;
    juce::MenuBarComponent menuBar;
    juce::ComboBox box;
    // At 40 high the box font is 0.7 x 40 = 28, well away from the override's 9, so height and
    // style can be checked as coming from different sources.
    box.setSize (100, 40);
    juce::Slider slider;
    slider.setSize (100, 10);

    CHECK (lookAndFeel.getLabelFont (label).getHeight() == Approx (9.0f));
    CHECK (lookAndFeel.getLabelFont (label).isItalic());
    CHECK (lookAndFeel.getMenuBarFont (menuBar, 0, {}).isItalic());
    CHECK (lookAndFeel.getComboBoxFont (box).isItalic());
    CHECK (lookAndFeel.getComboBoxFont (box).getHeight() == Approx (28.0f));
    CHECK (lookAndFeel.getSliderPopupFont (slider).isItalic());

    // An item 40 high allows text up to 40 / 1.3 = 30.8, so the override's 9 is not cut down and
    // must show up unchanged among the recorded heights.
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    FontRecorder recorder (image);
    juce::Graphics g (recorder);
    lookAndFeel.drawPopupMenuItem (
        g, { 0, 0, 200, 40 }, false, true, false, false, false, "Item", "", nullptr, nullptr);
    CHECK (recorder.heights.contains (9.0f));
}

//==================================================================================================
namespace
{
// The base class is abstract, and a layout test needs nothing but a component that can be given
// bounds, so the callback stays empty.
struct NoPreview : public juce::FilePreviewComponent
{
    void selectedFileChanged (const juce::File&) override {}
};

// Returns the first direct child that is a Type or derived from it, without looking deeper, and
// null when there is none. The parent keeps ownership.
template <typename Type>
Type* childOf (juce::Component& parent)
{
    for (auto* c : parent.getChildren())
        if (auto* t = dynamic_cast<Type*> (c))
            return t;

    return nullptr;
}
} // namespace

TEST_CASE ("File browser layout in open and save mode", "[gui][layout]")
{
    ThemeHome home;
    auto& lookAndFeel = *home.processor->getLookAndFeel();

    struct Case
    {
        bool save, preview;
        int width;
        // The name rectangle is left empty in the open-mode rows and the preview one in the rows
        // without a preview; the checks skip them there.
        juce::Rectangle<int> list, name, previewPane;
    };

    // A margin of 8 on both sides leaves 600 - 16 = 584. The preview takes a third, 194, starting
    // at 398, and a gap of 4 leaves 584 - 194 - 4 = 386 for the list. Without a preview at width
    // 450 the list gets 434. Save mode shortens the list by 30, from 370 to 340, to make room for
    // the name field at 374, which starts 50 further right than the list.
    const auto c = GENERATE (Case { false, true, 600, { 8, 30, 386, 370 }, {}, { 398, 26, 194, 374 } },
                             Case { true, true, 600, { 8, 30, 386, 340 }, { 58, 374, 336, 22 }, { 398, 26, 194, 374 } },
                             Case { false, false, 450, { 8, 30, 434, 370 }, {}, {} },
                             Case { true, false, 450, { 8, 30, 434, 340 }, { 58, 374, 384, 22 }, {} });
    CAPTURE (c.save, c.preview, c.width);

    // Declared before the browser, which is handed its address, so it is destroyed after the
    // browser.
    NoPreview preview;
    const int flags = (c.save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                      | juce::FileBrowserComponent::canSelectFiles;
    juce::FileBrowserComponent browser (flags, TestHome::home(), nullptr, c.preview ? &preview : nullptr);
    // Set before the bounds, so that the layout triggered by the new size already goes through
    // this look-and-feel.
    browser.setLookAndFeel (&lookAndFeel);
    browser.setBounds (0, 0, c.width, 400);
    browser.resized();

    auto* list = childOf<juce::FileListComponent> (browser);
    auto* path = childOf<juce::ComboBox> (browser);
    auto* name = childOf<juce::TextEditor> (browser);
    auto* up = childOf<juce::DrawableButton> (browser);
    // The pointers are used without further checks below, so a missing child has to stop the test
    // here.
    REQUIRE (list != nullptr);
    REQUIRE (path != nullptr);
    REQUIRE (name != nullptr);
    REQUIRE (up != nullptr);

    CHECK (up->getName() == "up");
    CHECK (up->getBounds() == juce::Rectangle<int> (8, 4, 50, 22));
    // Starts at 64 and is 72 narrower than the browser, so it ends 8 before the right edge at
    // either width.
    CHECK (path->getBounds() == juce::Rectangle<int> (64, 4, c.width - 72, 22));
    CHECK (list->getBounds() == c.list);
    // The field is a child of the browser in both modes; open mode just hides it, so its bounds
    // are checked in save mode alone.
    CHECK (name->isVisible() == c.save);
    if (c.save)
        CHECK (name->getBounds() == c.name);
    if (c.preview)
        CHECK (preview.getBounds() == c.previewPane);

    // The labels read against the window background (FF242424 by default: white).
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            CHECK (label->findColour (juce::Label::textColourId) == juce::Colours::white);

    // Detaches the browser from the look-and-feel while both still exist.
    browser.setLookAndFeel (nullptr);
}

TEST_CASE ("File list rows show size and date only for files in a wide list", "[gui][layout]")
{
    ThemeHome home;
    auto& lookAndFeel = *home.processor->getLookAndFeel();
    // Not started: the row drawing gets its texts as arguments, and the list component is needed
    // just as the source of colours.
    juce::TimeSliceThread thread ("file list");
    juce::DirectoryContentsList contents (nullptr, thread);
    juce::FileListComponent list (contents);
    // The row's text colour is taken from this component, not from the look-and-feel.
    list.setColour (juce::DirectoryContentsDisplayComponent::textColourId, juce::Colours::white);

    struct Case
    {
        int width;
        bool folder, columns;
    };

    // The widths 450 and 451 sit on either side of the limit: the columns appear above 450, and a
    // folder has none even at 600.
    const auto c = GENERATE (
        Case { 600, false, true }, Case { 600, true, false }, Case { 450, false, false }, Case { 451, false, true });
    CAPTURE (c.width, c.folder);

    Canvas canvas (c.width, 24);
    // Size and date texts are passed for the folder and the narrow list as well, so their absence
    // in the image is the drawing's decision and not due to empty arguments.
    lookAndFeel.drawFileBrowserRow (
        canvas.g, c.width, 24, {}, "a.wav", nullptr, "12 MB", "1 Jan 2026 10:00", c.folder, false, 0, list);

    // The columns start at 70 and 80 percent of the width: 420 and 480 for a row of 600, and 316
    // and 361 after rounding for one of 451. The last 8 pixels of each column are left out of the
    // counts below.
    const auto sizeX = juce::roundToInt ((float) c.width * 0.7f), dateX = juce::roundToInt ((float) c.width * 0.8f);
    const auto transparent = juce::Colours::transparentBlack;
    CHECK (canvas.countOtherThan (transparent, { 32, 0, sizeX - 32, 24 }) > 0); // the name
    CHECK (canvas.countOtherThan (transparent, { 2, 2, 28, 20 }) > 0);          // the icon
    // The comparison has its own brackets so that Catch2 sees one bool on the left. Pixels in the
    // column must be present exactly when the row expects columns, so both a missing and an
    // unwanted text fail.
    CHECK ((canvas.countOtherThan (transparent, { sizeX, 0, dateX - sizeX - 8, 24 }) > 0) == c.columns);
    CHECK ((canvas.countOtherThan (transparent, { dateX, 0, c.width - 8 - dateX, 24 }) > 0) == c.columns);

    SECTION ("a selected row is filled with the list's highlight; its text keeps the text colour")
    {
        list.setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, juce::Colours::red);
        Canvas selected (c.width, 24);
        // Size and date are empty here, so the pixel near the right edge can show nothing but the
        // fill.
        lookAndFeel.drawFileBrowserRow (selected.g, c.width, 24, {}, "a.wav", nullptr, "", "", c.folder, true, 0, list);
        CHECK (selected.at (c.width - 3, 12) == juce::Colours::red);
        // Something other than red within the name's area means the text is still drawn on top of
        // the fill.
        CHECK (selected.countOtherThan (juce::Colours::red, { 32, 0, 40, 24 }) > 0);
    }
}

//==================================================================================================
TEST_CASE ("Drawing checks on rendered images", "[gui][drawing]")
{
    ThemeHome home;
    auto& lookAndFeel = *home.processor->getLookAndFeel();

    SECTION ("a disabled combo box keeps both arrows, at 0.3 alpha")
    {
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        box.setSize (200, 60);

        // Draws on a new canvas for each call, so nothing of an earlier state shines through. The
        // button area spans x from 140 to 200, so 170 is its middle; y 24 and 36 lie 6 above and
        // below the centre line at 30, one in each arrow.
        auto arrowPixel = [&] (bool enabled, int y)
        {
            box.setEnabled (enabled);
            Canvas canvas (200, 60);
            lookAndFeel.drawComboBox (canvas.g, 200, 60, false, 140, 0, 60, 60, box);
            return canvas.at (170, y);
        };

        // White body, arrows FF555555: at 0.3 alpha over white, 0.7 x 255 + 0.3 x 85 = 204.
        CHECK (closeTo (arrowPixel (true, 24), juce::Colour (0xff555555)));
        CHECK (closeTo (arrowPixel (true, 36), juce::Colour (0xff555555)));
        CHECK (closeTo (arrowPixel (false, 24), juce::Colour (0xffcccccc)));
        CHECK (closeTo (arrowPixel (false, 36), juce::Colour (0xffcccccc)));

        Canvas canvas (200, 60);
        // The last arrowPixel() call left the box disabled, so the next two checks show that the
        // body and the outline keep their full colours while the arrows fade.
        lookAndFeel.drawComboBox (canvas.g, 200, 60, false, 140, 0, 60, 60, box);
        CHECK (canvas.at (100, 30) == juce::Colours::white);
        CHECK (canvas.at (0, 30) == juce::Colour (0xffd3d3d3));
        box.setLookAndFeel (nullptr);
    }

    SECTION ("an inactive highlighted item gets the whole gradient; only its text is faint")
    {
        // Both images differ in the active flag alone. The returned image shares its pixel data by
        // reference count, so it outlives the canvas it was drawn on.
        auto item = [&] (bool active)
        {
            Canvas canvas (200, 24, juce::Colour (0xff202020));
            lookAndFeel.drawPopupMenuItem (
                canvas.g, { 0, 0, 200, 24 }, false, active, true, true, true, "Item", "Ctrl+S", nullptr, nullptr);
            return canvas.image;
        };

        const auto active = item (true), inactive = item (false);

        // Right of the text, left of the shortcut: the gradient alone, the same in both.
        for (int y = 2; y < 22; y += 4)
            CHECK (active.getPixelAt (100, y) == inactive.getPixelAt (100, y));

        // The sample points are slightly inside the item, where the gradient has already moved a
        // little from its end colours, hence the wider tolerance of 12.
        CHECK (closeTo (inactive.getPixelAt (100, 2), juce::Colour (0xff476bd2), 12));
        CHECK (closeTo (inactive.getPixelAt (100, 21), juce::Colour (0xff2f52b8), 12));

        // The text (FAFAFA) shows at full strength on the gradient only when active.
        int fainter = 0;
        // Counts pixels whose red is more than 50 higher in the active image. The gradient is the
        // same in both, so these can come only from the text and marks drawn on it; requiring more
        // than 20 keeps a few stray edge pixels from passing.
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 24; ++y)
                if (active.getPixelAt (x, y).getRed() > inactive.getPixelAt (x, y).getRed() + 50)
                    ++fainter;
        CHECK (fainter > 20);
    }

    SECTION ("a button one pixel wide or high draws nothing; tiny sizes never fail")
    {
        for (auto size :
             { juce::Point<int> (1, 20), juce::Point<int> (20, 1), juce::Point<int> (1, 1), juce::Point<int> (0, 0) })
        {
            juce::TextButton button;
            button.setSize (size.x, size.y);
            Canvas canvas (20, 20);
            // Drawn as highlighted in plain red, so that a single stray pixel would stand out on
            // the transparent canvas.
            lookAndFeel.drawButtonBackground (canvas.g, button, juce::Colours::red, true, false);
            CHECK (canvas.countOtherThan (juce::Colours::transparentBlack, { 0, 0, 20, 20 }) == 0);
        }

        Canvas canvas (4, 4);
        juce::ComboBox box;
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        juce::TableHeaderComponent header;
        // The column is given a minimum width of 1, to suit a header that is shrunk to one pixel
        // and then to nothing.
        header.addColumn ("Name", 1, 1, 1, 10, juce::TableHeaderComponent::sortable);
        header.setSortColumnId (1, true);
        juce::TimeSliceThread thread ("file list");
        juce::DirectoryContentsList contents (nullptr, thread);
        juce::FileListComponent list (contents);

        // Zero and one are the sizes where insets and halved widths turn negative or empty. The
        // calls cover separate branches: a horizontal and a vertical bar slider, a sorted column,
        // a selected file row, a menu item with its extras and a separator.
        for (int s : { 0, 1 })
        {
            box.setSize (s, s);
            slider.setSize (s, s);
            header.setSize (s, s);
            lookAndFeel.drawComboBox (canvas.g, s, s, false, 0, 0, s, s, box);
            lookAndFeel.drawLinearSlider (
                canvas.g, 0, 0, s, s, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
            lookAndFeel.drawLinearSlider (
                canvas.g, 0, 0, s, s, 0.0f, 0.0f, 0.0f, juce::Slider::LinearBarVertical, slider);
            lookAndFeel.drawTableHeaderBackground (canvas.g, header);
            lookAndFeel.drawTableHeaderColumn (
                canvas.g, header, "Name", 1, s, s, false, false, juce::TableHeaderComponent::sortedForwards);
            lookAndFeel.drawFileBrowserRow (canvas.g, s, s, {}, "a", nullptr, "1", "2", false, true, 0, list);
            lookAndFeel.drawPopupMenuItem (
                canvas.g, { 0, 0, s, s }, false, false, true, true, true, "a", "b", nullptr, nullptr);
            lookAndFeel.drawPopupMenuItem (
                canvas.g, { 0, 0, s, s }, true, true, false, false, false, {}, {}, nullptr, nullptr);
            lookAndFeel.drawPopupMenuBackground (canvas.g, s, s);
            lookAndFeel.drawCornerResizer (canvas.g, s, s, true, false);
            lookAndFeel.drawStretchableLayoutResizerBar (canvas.g, s, s, true, true, false);
        }
        // The loop has no checks of its own: a failure would be a crash, an exception or a stopped
        // assertion. This records that the end was reached.
        SUCCEED ("no failure at zero and one pixel");
    }
}

//==================================================================================================
namespace
{
/** The drawings of the look-and-feel that have no closed form, laid out on one image. */
juce::Image renderControls (Kesmo& processor, float scale)
{
    // Set before anything is drawn, because fonts and sizes inside the look-and-feel depend on it
    // as well as the coordinates below.
    processor.setGuiScaleFactor (scale);
    auto& lookAndFeel = *processor.getLookAndFeel();
    // Scales one coordinate and rounds it to whole pixels. Positions below are written for scale 1
    // and pass through here, so the 300 x 240 sheet becomes 600 x 480 at scale 2.
    const auto px = [scale] (int v) { return juce::roundToInt ((float) v * scale); };

    juce::Image image (juce::Image::ARGB, px (300), px (240), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff242424));

    // Each drawing gets its own area: fillAll fills the whole clip.
    auto at = [&] (int x, int y, int w, int h, auto&& draw)
    {
        // Restores the origin and the clip when the lambda returns, so the areas do not add up
        // from one drawing to the next.
        juce::Graphics::ScopedSaveState state (g);
        // The origin moves first; the clip that follows is given in the moved coordinates and
        // starts at 0, 0.
        g.setOrigin (px (x), px (y));
        g.reduceClipRegion (0, 0, px (w), px (h));
        draw();
    };

    const int itemHeight = px (24), menuWidth = px (150);
    // Five rows of 24 and a border of 4 above and below make 128. The background comes first
    // because the items are drawn over it.
    at (0, 0, 150, 128, [&] { lookAndFeel.drawPopupMenuBackground (g, menuWidth, px (24 * 5 + 8)); });

    struct Item
    {
        const char* text;
        const char* shortcut;
        bool separator, active, highlighted, ticked, subMenu;
    };

    // The rows combine the flags so that a tick, a shortcut, a submenu arrow, a separator and the
    // highlighted but inactive state each appear once or more on the sheet.
    const Item items[] = { { "Open...", "Ctrl+O", false, true, false, false, false },
                           { "Ticked", "", false, true, false, true, false },
                           { "", "", true, true, false, false, false },
                           { "Highlighted", "", false, true, true, false, true },
                           { "Inactive", "Del", false, false, true, true, false } };

    for (int i = 0; i < 5; ++i)
    {
        const auto& item = items[i];
        // Rows start at 4, 28, 52, 76 and 100, so the last one ends at 124, just above the lower
        // border.
        at (0,
            4 + 24 * i,
            150,
            24,
            [&]
            {
                lookAndFeel.drawPopupMenuItem (g,
                                               { 0, 0, menuWidth, itemHeight },
                                               item.separator,
                                               item.active,
                                               item.highlighted,
                                               item.ticked,
                                               item.subMenu,
                                               item.text,
                                               item.shortcut,
                                               nullptr,
                                               nullptr);
            });
    }

    juce::TextButton button ("Button");
    button.setSize (px (80), px (26));
    // Joined to a neighbour on its right, so the snapshot holds both kinds of edge. The button is
    // drawn twice with this setting, at rest and then hovered and pressed.
    button.setConnectedEdges (juce::Button::ConnectedOnRight);
    at (160, 0, 80, 26, [&] { lookAndFeel.drawButtonBackground (g, button, juce::Colour (0xff4a4a4a), false, false); });
    at (160, 30, 80, 26, [&] { lookAndFeel.drawButtonBackground (g, button, juce::Colour (0xff4a4a4a), true, true); });

    juce::ComboBox box;
    box.setSize (px (120), px (22));
    // The arrow button is a square of 22 at the right end: 98 + 22 = 120.
    at (160,
        60,
        120,
        22,
        [&] { lookAndFeel.drawComboBox (g, px (120), px (22), false, px (98), 0, px (22), px (22), box); });

    juce::Slider bar (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    bar.setSize (px (120), px (16));
    at (160,
        90,
        120,
        16,
        [&]
        {
            // The slider position is a pixel coordinate, not a value: 70 of 120 fills a little
            // over half of the bar.
            lookAndFeel.drawLinearSlider (
                g, 0, 0, px (120), px (16), (float) px (70), 0.0f, 0.0f, juce::Slider::LinearBar, bar);
        });

    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    linear.setSize (px (120), px (20));
    at (160,
        112,
        120,
        20,
        [&]
        {
            // The track is inset by 8 on both sides, 8 + 104 + 8 = 120, which leaves room for a
            // thumb at either end.
            lookAndFeel.drawLinearSlider (
                g, px (8), 0, px (104), px (20), (float) px (50), 0.0f, 0.0f, juce::Slider::LinearHorizontal, linear);
        });

    juce::TableHeaderComponent header;
    header.addColumn ("Zone", 1, px (70));
    header.addColumn ("Key", 2, px (60));
    header.setSize (px (130), px (20));
    // The sort column matches the flag passed for "Zone" below. "Key" is part of the header's
    // width, 70 + 60 = 130, but its cell is not drawn separately.
    header.setSortColumnId (1, true);
    at (160,
        140,
        130,
        20,
        [&]
        {
            lookAndFeel.drawTableHeaderBackground (g, header);
            lookAndFeel.drawTableHeaderColumn (
                g, header, "Zone", 1, px (70), px (20), false, false, juce::TableHeaderComponent::sortedForwards);
        });

    at (160, 170, 20, 20, [&] { lookAndFeel.drawCornerResizer (g, px (20), px (20), false, false); });
    at (190, 170, 8, 40, [&] { lookAndFeel.drawStretchableLayoutResizerBar (g, px (8), px (40), true, true, false); });

    // As in the row test above, the thread is not started and the list is there for its colours.
    juce::TimeSliceThread thread ("file list");
    juce::DirectoryContentsList contents (nullptr, thread);
    juce::FileListComponent list (contents);
    list.setColour (juce::DirectoryContentsDisplayComponent::textColourId, juce::Colours::white);
    at (0,
        140,
        150,
        22,
        [&] {
            lookAndFeel.drawFileBrowserRow (g, px (150), px (22), {}, "Strings", nullptr, "", "", true, false, 0, list);
        });
    at (0,
        164,
        150,
        22,
        [&]
        {
            // A row of 150, or 300 at scale 2, is below the width at which columns appear, so the
            // "1 MB" passed here is left out of the picture. The folder row above is unselected
            // and this one selected, which covers both fills.
            lookAndFeel.drawFileBrowserRow (
                g, px (150), px (22), {}, "Piano C4.wav", nullptr, "1 MB", "", false, true, 0, list);
        });

    return image;
}
} // namespace

TEST_CASE ("The look-and-feel's drawings match their snapshots at scales 1 and 2", "[gui][snapshot]")
{
    // One processor serves both scales; renderControls() sets the scale at the start of each pass.
    ThemeHome home;

    for (auto scale : { 1.0f, 2.0f })
    {
        // The scale is part of the name, "controls-scale-1" and "controls-scale-2", so each size
        // has its own reference image. The cast to int suits whole scales; two scales that differ
        // in the fraction alone would share a name.
        const auto name = "controls-scale-" + juce::String ((int) scale);
        const auto result = TestSnapshots::compare (renderControls (*home.processor, scale), name);
        // Shown when the check fails, so the report says how the image differs and not just that
        // it does.
        INFO (result.description);
        CHECK (result.matches);
    }
}
