// The performance page in a real window under Xvfb, driven by xdotool: "ZONE" swaps the lower
// panels, the play mode popup writes its parameter, a macro's link editor opens, takes a parameter
// from its popup and closes on the cover; and the window as the X server shows it.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoPrograms.h"
#include "PerformanceEditorComponent.h"
#include "TestHeldKey.h"
#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

namespace
{
using TestWindowCapture::movePointerTo;
using TestXdotool::xdotool;

constexpr int numZones = 3, shownZone = 1;

/** The editor's own page on the desktop, in front, with the keyboard focus. */
struct ShownPage
{
    ShownPage()
    {
        TestWindowCapture::requireDisplay();
        processor = std::make_unique<Kesmo>();
        processor->programs[processor->currentProgram].allocate_zones (numZones);
        processor->setCurrentZone (shownZone);
        processor->setVisibleEnvelopePanel (0);
        processor->setIsVisibleEffectsPanel (false);
        editor = std::make_unique<KesmoEditor> (processor.get());
        page = editor->getPerformancePage();
        page->pluginProgramOrZoneSelectionChanged (processor->getCurrentProgram(), shownZone, false);
        TestWindowCapture::showInFront (*editor);
    }

    ~ShownPage() { editor->removeFromDesktop(); }

    const PerformanceEditorComponent::Controls& c() { return page->getControls(); }

    void click (juce::Component& target, const char* button = "1")
    {
        movePointerTo (target);
        xdotool ({ "click", button });
        TestXdotool::settle();
    }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    PerformanceEditorComponent* page = nullptr;
};
} // namespace

TEST_CASE ("Performance page in a window: ZONE swaps the panels, the play mode popup writes global 24", "[gui][page]")
{
    ShownPage shown;

    // (The computer keyboard's notes are played by xdotool in the stand-alone JACK test.)
    const bool effects = shown.page->getEffectsPanel()->isVisible();
    shown.click (*shown.c().zone);
    CHECK (shown.page->getEffectsPanel()->isVisible() == ! effects);
    CHECK (shown.page->getFilterLfoPanel()->isVisible() == effects);
    shown.click (*shown.c().zone);
    REQUIRE (! shown.page->getEffectsPanel()->isVisible());

    // "Mono", "Legato", "Poly": the second item.
    TestXdotool::KeysForModal keys ({ "Down", "Down", "Return" });
    shown.click (shown.c().playMode->getNameButton());
    CHECK (TestHome::runMessageLoopUntil ([&] { return shown.processor->getParameter (24) == 0.5f; }));
    CHECK (keys.typed());
    CHECK (shown.c().playMode->getNameButton().getButtonText() == "Legato");

    // A selector's step selects the next zone; the refresh gives the focus back to the selector.
    shown.click (shown.c().zoneSelector->getNextButton());
    CHECK (shown.processor->getCurrentZone() == shownZone + 1);
    CHECK (shown.c().zoneSelector->hasKeyboardFocus (true));
    shown.click (shown.c().zoneSelector->getPrevButton());
    REQUIRE (shown.processor->getCurrentZone() == shownZone);

    movePointerTo (*shown.page, { 600, 300 }); // away, so that nothing is hovered in the screenshot
    shown.page->grabKeyboardFocus();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.page->hasKeyboardFocus (true); }));

    // The lower panel has window snapshots of its own: blanked here.
    auto image = TestWindowCapture::captureSettled (*shown.editor, shown.page->getBounds());
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.fillRect (shown.page->getFilterLfoPanel()->getBounds());
    }
    const auto result = TestSnapshots::compare (image, "window-page");
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("Performance page in a window: a macro's EDIT opens the link editor, its popup picks a parameter, the "
           "cover closes it",
           "[gui][page][macro]")
{
    ShownPage shown;
    shown.click (*shown.c().macroTab);
    REQUIRE (shown.c().macroEdit[0]->isShowing());

    shown.click (*shown.c().macroEdit[0]);
    auto* linkEditor = shown.page->getMacroLinkEditor();
    REQUIRE (linkEditor != nullptr);
    CHECK (linkEditor->isShowing());

    shown.click (linkEditor->getAddButton());
    auto& links = shown.processor->getCurrentProgramObject()->macros[0];
    REQUIRE (links.num_links == 1);

    auto& table = linkEditor->getTable();
    auto* cell = table.getCellComponent (3, 0);
    REQUIRE (cell != nullptr);
    auto* parameters = dynamic_cast<juce::ComboBox*> (cell->getChildComponent (0));
    REQUIRE (parameters != nullptr);

    // The list starts at zone parameter 0 ("000 - ..."): its second item is the next listed parameter.
    auto& desktop = juce::Desktop::getInstance();
    const int before = desktop.getNumComponents();
    shown.click (*parameters);
    REQUIRE (TestHome::runMessageLoopUntil (
        [&] {
            return desktop.getNumComponents() > before
                   && desktop.getComponent (desktop.getNumComponents() - 1)->isShowing();
        }));
    const auto menuOpened = juce::Time::getMillisecondCounterHiRes();
    auto* menu = desktop.getComponent (desktop.getNumComponents() - 1);
    REQUIRE (menu->getNumChildComponents() > 2);
    TestXdotool::clickMenuItem (*menu->getChildComponent (1), menuOpened);
    CHECK (TestHome::runMessageLoopUntil ([&] { return links.plinks[0].parameter_index != 0; }));
    CHECK (parameters->getSelectedId() == links.plinks[0].parameter_index + 1);

    // The cover lies over the whole page: a click beside the editor closes it (at the lower left:
    // the window's resize corner, disabled while the editor is open, sits at the lower right).
    auto& cover = *shown.page->getMacroLinkEditorCover();
    movePointerTo (cover, { 20 - cover.getWidth() / 2, cover.getHeight() / 2 - 10 });
    xdotool ({ "click", "1" });
    CHECK (TestHome::runMessageLoopUntil ([&] { return shown.page->getMacroLinkEditor() == nullptr; }));
    CHECK (! shown.c().macroEdit[0]->getToggleState());
    CHECK (links.num_links == 1);
}

TEST_CASE ("A computer key held with the X server's auto-repeat plays one note until it is let go", "[gui][page][keys]")
{
    ShownPage shown;
    TestHeldKey::checkOneNotePerStrike (shown.processor->keyboardState, *shown.page);
}
