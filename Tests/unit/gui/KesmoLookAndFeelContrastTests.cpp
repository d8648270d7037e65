// Text contrast of every JUCE component the look-and-feel draws, the stand-alone shell's own
// windows included, measured on rendered pixels (no display needed): each text is drawn once with
// and once without its characters, the pixels that change are the text, and the strongest of them
// against the same pixel without text is the text colour on its background. WCAG AA asks 4.5:1.
#include <catch2/catch.hpp>

#include "KesmoHostOptionsComponent.h"
#include "KesmoLookAndFeel.h"
#include "MacroEditorComponent.h"
#include "PanelTestSupport.h"
#include "PerformanceEditorComponent.h"
#include "TestChooserDialog.h"
#include "TestContrast.h"
#include "TestShell.h"

using namespace PanelTestSupport;
using namespace TestContrast;
using namespace TestShell;

namespace
{
using L = KesmoLookAndFeel;
// Looks a colour up in the processor's own look-and-feel, the one whose drawing is measured, and
// not in JUCE's default one.
juce::Colour colourOf (Kesmo& processor, int id)
{
    return processor.getLookAndFeel()->findColour (id);
}
} // namespace

//==================================================================================================
TEST_CASE ("Every text the look-and-feel draws reads at WCAG AA contrast with the built-in colours", "[gui][contrast]")
{
    // as<std::string> turns the literals into strings, so the comparisons below compare text and
    // not pointers. The case runs once per place, each time with a new fixture, and the names here
    // must match the branches exactly: a name without a branch measures nothing and fails at the
    // end.
    const auto where = GENERATE (as<std::string>(),
                                 "main page",
                                 "embedded sample editor",
                                 "macro link editor",
                                 "stand-alone window",
                                 "stand-alone Audio/MIDI settings",
                                 "sampling options",
                                 "file chooser",
                                 "file list rows",
                                 "menus");
    CAPTURE (where);

    Fixture f;
    auto& processor = *f.processor;
    auto& lookAndFeel = *processor.getLookAndFeel();
    const auto windowBackground = colourOf (processor, juce::ResizableWindow::backgroundColourId);
    // Collects the results of all texts of one place, so that a run reports every failing text
    // together instead of stopping at the first.
    Findings findings;

    if (where == "main page")
    {
        measureTexts (*f.editor, windowBackground, findings);
    }
    else if (where == "embedded sample editor")
    {
        // Has to come before the editor is opened: with the window option off it opens inside the
        // main editor, and measuring that editor covers it.
        processor.setOpenEditorInWindow (false);
        f.editor->openSampleEditor();
        REQUIRE (f.editor->isSampleEditorOpen());
        measureTexts (*f.editor, windowBackground, findings);
    }
    else if (where == "macro link editor")
    {
        auto& macro = f.program().macros[0];
        // The link is added first and its values are filled in afterwards, so that the macro link
        // editor has a link to show.
        macro.add_link();
        macro.plinks[0] = { 1, 0, 0.25f, 1.0f };
        auto* page = f.editor->getPerformancePage();
        REQUIRE (page != nullptr);
        processor.setVisibleEnvelopePanel (2);
        // Tells the page about the current program and zone before the click, so that its edit
        // button acts on the macro prepared above.
        page->pluginProgramOrZoneSelectionChanged (f.programIndex(), processor.getCurrentZone(), false);
        click (*page, page->getControls().macroEdit[0]);
        // The editor exists only if the click opened it, and the pointer is used in the next line.
        REQUIRE (page->getMacroLinkEditor() != nullptr);
        measureTexts (*page->getMacroLinkEditor(), windowBackground, findings);
    }
    else if (where == "stand-alone window")
    {
        ShellWindow window;
        measureTexts (window, windowBackground, findings);
        // The title is measured separately, over the title bar's strip only. It is drawn from the
        // window's name, so an empty name gives the picture without text that the other one is
        // compared with.
        findings.add ("title",
                      measure (window,
                               { 0, 0, window.getWidth(), window.getTitleBarHeight() },
                               windowBackground,
                               [&] (bool show) { window.setName (show ? "Kesmo 2" : ""); }));
    }
    else if (where == "stand-alone Audio/MIDI settings")
    {
        // Declared before the settings component, which works on it and so has to be destroyed
        // first.
        juce::AudioDeviceManager manager;
        openTestDevice (manager);
        // Without an open device the settings could leave out controls, and their texts would go
        // unmeasured without notice.
        REQUIRE (manager.getCurrentAudioDevice() != nullptr);

        ShellSettings settings (manager);
        // Lets messages that are still pending be handled, so the component is measured as it
        // looks once settled.
        TestHome::runMessageLoop (50);
        measureTexts (settings, windowBackground, findings);

        // JUCE's lists of channels and MIDI inputs write "(no ... available)" in grey over the list.
        juce::ListBox list;
        list.setBounds (0, 0, 300, 60);
        // The note is drawn here by hand. The first callback paints the background alone, the
        // second adds the text it is handed. The font height is half of 22, so 11, and the text
        // counts as small.
        findings.add ("an empty list's grey note",
                      measureDrawing (
                          300,
                          60,
                          windowBackground,
                          [&] (juce::Graphics& g) { g.fillAll (list.findColour (juce::ListBox::backgroundColourId)); },
                          [&] (juce::Graphics& g, const juce::String& text)
                          {
                              g.setColour (juce::Colours::grey);
                              g.setFont (0.5f * 22.0f);
                              g.drawText (text, 0, 0, 300, 30, juce::Justification::centred, true);
                          }));
    }
    else if (where == "sampling options")
    {
        KesmoHostOptionsComponent content (f.editor.get(), &processor.getHost());
        content.setSize (640, 490);
        // The content paints no background of its own and is shown in an alert window, so that
        // window's colour is what its texts stand on.
        measureTexts (content, colourOf (processor, juce::AlertWindow::backgroundColourId), findings);
    }
    else if (where == "file chooser")
    {
        // Opening and saving are measured as two dialogs, since the flag changes what the chooser
        // is built for.
        for (bool save : { false, true })
        {
            TestChooserDialog dialog (*f.editor, save);
            measureTexts (dialog.box, dialog.getBackground(), findings);
        }
    }
    else if (where == "file list rows")
    {
        // The three objects refer to each other in this order, so they are declared in it and
        // destroyed in reverse. The thread is not started here: the rows are drawn directly and no
        // folder is read.
        juce::TimeSliceThread thread ("rows");
        juce::DirectoryContentsList contents (nullptr, thread);
        juce::FileListComponent list (contents);

        // The list's own background over the chooser's, as the dialog shows it.
        const auto dialog = lookAndFeel.findColour (L::filePreviewBackgroundColourId);
        // overlaidWith blends the list's colour over the dialog's. If the list's colour is
        // translucent, this gives the colour really seen behind the text.
        const auto listBackground = dialog.overlaidWith (list.findColour (juce::ListBox::backgroundColourId));

        // Eight combinations less the two skipped below give six measurements: name alone for
        // folders, name and then details for files, each plain and selected.
        for (bool folder : { false, true })
            for (bool selected : { false, true })
                for (bool details : { false, true })
                {
                    // Size and date are measured for file rows only.
                    if (folder && details)
                        continue;

                    const auto name = juce::String (folder ? "folder" : "file") + (selected ? ", selected" : "")
                                      + (details ? ", size and date" : ", name");
                    findings.add (name,
                                  measureDrawing (
                                      600,
                                      24,
                                      listBackground,
                                      [&] (juce::Graphics& g) { g.fillAll (listBackground); },
                                      [&] (juce::Graphics& g, const juce::String& text)
                                      {
                                          // Only the text under test may change between the two
                                          // pictures. For the details the name stays "Piano
                                          // C4.wav" in both, so it does not count as changed
                                          // pixels while size and date come and go; for the name
                                          // it is the other way round, with "1 KB" and "1 Jan
                                          // 2026" fixed.
                                          lookAndFeel.drawFileBrowserRow (g,
                                                                          600,
                                                                          24,
                                                                          {},
                                                                          details ? "Piano C4.wav" : text,
                                                                          nullptr,
                                                                          details ? text : "1 KB",
                                                                          details ? text : "1 Jan 2026",
                                                                          folder,
                                                                          selected,
                                                                          0,
                                                                          list);
                                      }));
                }
    }
    else if (where == "menus")
    {
        const auto menuBackground = colourOf (processor, juce::PopupMenu::backgroundColourId);

        // Four measurements: the item's text and its shortcut, each plain and highlighted.
        for (bool highlighted : { false, true })
            for (bool shortcut : { false, true })
                findings.add (juce::String ("popup menu item") + (highlighted ? ", highlighted" : "")
                                  + (shortcut ? ", shortcut" : ""),
                              measureDrawing (
                                  240,
                                  24,
                                  menuBackground,
                                  [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 240, 24); },
                                  [&] (juce::Graphics& g, const juce::String& text)
                                  {
                                      // An active item that is no separator, has no tick and opens
                                      // no sub-menu. The fixed "Item" stays in both pictures when
                                      // the shortcut is measured. The last two arguments are the
                                      // icon and a text colour; with null for the colour, the
                                      // look-and-feel picks its own, which is the one to be
                                      // measured.
                                      lookAndFeel.drawPopupMenuItem (g,
                                                                     { 0, 0, 240, 24 },
                                                                     false,
                                                                     true,
                                                                     highlighted,
                                                                     false,
                                                                     false,
                                                                     shortcut ? "Item" : text,
                                                                     shortcut ? text : "",
                                                                     nullptr,
                                                                     nullptr);
                                  }));

        // The sample editor's menu bar, over the editor it is embedded in.
        juce::MenuBarComponent bar;
        // The bar has no menu model. It serves only as the component argument of the drawing
        // calls, so it needs a size but is never shown.
        bar.setSize (80, 30);

        // The one flag feeds all three states, pointer over the item, menu open and pointer over
        // the bar, so the two measurements are the item at rest and the item fully active.
        for (bool open : { false, true })
            findings.add (juce::String ("menu bar item") + (open ? ", open" : ""),
                          measureDrawing (
                              80,
                              30,
                              windowBackground,
                              [&] (juce::Graphics& g)
                              {
                                  // Filled first, as the bar's background is painted over it; what
                                  // shows through is then the editor's colour and not an empty
                                  // picture.
                                  g.fillAll (colourOf (processor, L::backgroundMainColourId));
                                  lookAndFeel.drawMenuBarBackground (g, 80, 30, false, bar);
                              },
                              [&] (juce::Graphics& g, const juce::String& text)
                              { lookAndFeel.drawMenuBarItem (g, 80, 30, 0, text, open, open, open, bar); }));
    }

    // Names the failing texts in the report; Catch prints it only when a check below fails.
    INFO (findings.failures.joinIntoString ("\n"));
    // An empty list of failures would also come from measuring nothing, so at least one text must
    // have been found.
    CHECK (findings.measured > 0);
    CHECK (findings.failures.isEmpty());
}
