/*
 * Runs the plugin's main window: it sizes and scales the performance page, hosts the sample editor
 * either embedded or in its own window, and turns commands and popup menus into calls on the
 * processor. Commands come from one static table that feeds registration, key mappings and menu
 * state, and perform() dispatches them. Menus go through a create, show and apply step, where the
 * apply step decodes the chosen id. Size changes pass through resized(), which lays out the
 * children at once and again after a short delay. Opening or closing the sample editor swaps the
 * resizer and size limits, so layout has to follow it.
 */
#include "KesmoEditor.h"

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoDebug.h"
#include "KesmoHostOptions.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"
#include "PerformanceEditorComponent.h"
#include "SampleEditorContentComponent.h"
#include "SampleEditorWindow.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** When a command may run: always, or only while the current program has zones. */
enum class Active
{
    always,
    withZones
};

// One row per command, read by getAllCommands() for the order and by getCommandInfo() for the
// name, default key and enabled state. Ids have to be unique, since findCommand() stops at the
// first match. A new command needs a row here and a case in perform().
struct CommandEntry
{
    juce::CommandID id;
    const char* name;
    int keyCode; // 0: no default key
    int modifiers;
    Active active;
};

// JUCE maps commandModifier to the Command key on macOS and to Ctrl elsewhere, so the shortcuts in
// the table follow the platform.
constexpr int ctrl = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

// In registration order: the key table is rebuilt in this order, and a key press runs the first
// active command that carries it (Ctrl+Shift+O: the 16-bit SFZ export, not the WAV export).
const CommandEntry commandTable[] = {
    { KesmoEditor::cmdLoadBank, "Load Bank...", 0, 0, Active::always },
    { KesmoEditor::cmdSaveBankAs, "Save Bank As...", 0, 0, Active::always },
    { KesmoEditor::cmdResetBank, "Reset Bank", 0, 0, Active::always },
    { KesmoEditor::cmdLoadProgram, "Load Program...", 'q', ctrl | shift, Active::always },
    { KesmoEditor::cmdSaveProgramAs, "Save Program As...", 's', ctrl | shift, Active::always },
    { KesmoEditor::cmdResetProgram, "Reset Program", 'k', ctrl | shift, Active::always },
    { KesmoEditor::cmdRenameProgram, "Rename Program", 'r', ctrl | shift, Active::always },
    { KesmoEditor::cmdExportProgramSfz16, "Export Program to 16bit SFZ...", 'o', ctrl | shift, Active::always },
    { KesmoEditor::cmdExportProgramSfz24, "Export Program to 24bit SFZ...", 0, 0, Active::always },
    { KesmoEditor::cmdSelectPreviousProgram,
      "Select Previous Program",
      juce::KeyPress::leftKey,
      ctrl | shift,
      Active::always },
    { KesmoEditor::cmdSelectNextProgram,
      "Select Next Program",
      juce::KeyPress::rightKey,
      ctrl | shift,
      Active::always },
    { KesmoEditor::cmdLoadSample, "Load Sample...", 'q', shift, Active::always },
    { KesmoEditor::cmdReplaceSample, "Replace Sample...", 0, 0, Active::withZones },
    { KesmoEditor::cmdAddZone, "Add New Zone", 'n', ctrl, Active::always },
    { KesmoEditor::cmdRenameZone, "Rename Zone", 'r', ctrl, Active::withZones },
    { KesmoEditor::cmdDuplicateZone, "Duplicate Zone", 'd', ctrl, Active::withZones },
    { KesmoEditor::cmdDeleteZone, "Delete Zone", 'k', ctrl, Active::withZones },
    { KesmoEditor::cmdDeleteAllZones, "Delete All Zones", 'j', ctrl, Active::withZones },
    { KesmoEditor::cmdExportZonesWav, "Export Zones to WAV...", 'o', ctrl | shift, Active::always },
    { KesmoEditor::cmdExportSelectedSampleWav, "Export Selected Sample to WAV...", 'o', ctrl, Active::always },
    { KesmoEditor::cmdSelectPreviousZone, "Select Previous Zone", juce::KeyPress::leftKey, ctrl, Active::withZones },
    { KesmoEditor::cmdSelectNextZone, "Select Next Zone", juce::KeyPress::rightKey, ctrl, Active::withZones },
    { KesmoEditor::cmdCheckUpdates, "Check Updates...", juce::KeyPress::F2Key, 0, Active::always },
    { KesmoEditor::cmdAbout, "About Kesmo 2...", juce::KeyPress::F1Key, 0, Active::always },
    { KesmoEditor::cmdPanic, "Panic", juce::KeyPress::escapeKey, 0, Active::always },
    { KesmoEditor::cmdSelectLibraryFolder, "Select Library folder location", 0, 0, Active::always },
    { KesmoEditor::cmdSelectSamplesFolder, "Select Samples folder location", 0, 0, Active::always },
    { KesmoEditor::cmdChangeZoneByMidiNote, "Change Zone by MIDI Note", 0, 0, Active::always },
};

// Linear search that returns a pointer into the static table, so the result stays valid for the
// whole run. An id without a row gives nullptr, which the caller has to check.
const CommandEntry* findCommand (juce::CommandID id)
{
    for (auto& entry : commandTable)
        if (entry.id == id)
            return &entry;

    return nullptr;
}

// Kept in ascending order: getFittingScale() walks down from the end and falls back on the first
// entry. The names below and the menu ids starting at menuScaling60 run parallel to this array, so
// an insertion has to be made in all three.
constexpr float scalingPresets[] = { 0.6f, 0.8f, 1.0f, 1.5f, 2.0f };
const char* const scalingNames[] = { "60% scaling", "80% scaling", "100% scaling", "150% scaling", "200% scaling" };

/** Tokens of a stored state, empty ones dropped and the rest trimmed. */
juce::StringArray tokensOf (const juce::String& state)
{
    juce::StringArray tokens;
    // Two separators in a row produce an empty token between them, which is why empty strings are
    // removed at the end. Callers can then judge the format by the plain token count.
    tokens.addTokens (state, " \t\r\n", {});
    tokens.trim();
    tokens.removeEmptyStrings();
    return tokens;
}

/** A stored size token: only a plain positive whole number, never one past the int range. */
int parseSize (const juce::String& token)
{
    // Nine digits reach at most 999999999, which fits an int, while ten digits might not. Signs,
    // decimals and letters fail the digit test. A rejected token gives 0, the same as a stored
    // "0", so callers treat anything not above 0 as unusable.
    if (token.isEmpty() || token.length() > 9 || ! token.containsOnly ("0123456789"))
        return 0;

    return token.getIntValue();
}

/** Where the separate sample editor window of this size goes: the place kept in the stored window
    state ("x y w h", or "fs x y w h" for a full-screen one), else the centre of the main display,
    where a new window opens. */
juce::Point<int> separateWindowPlace (const juce::String& state, int width, int height)
{
    const auto tokens = tokensOf (state);
    // Index of the x token: 1 when the state begins with the full-screen mark, otherwise 0. For an
    // empty state tokens[0] yields an empty string instead of failing, and the count test further
    // down then rejects it.
    const int first = tokens[0].startsWithIgnoreCase ("fs") ? 1 : 0;

    // Parses one coordinate and reports whether it was usable. Unlike a size it may be negative,
    // because a display left of or above the main one has negative coordinates. A lone "-" leaves
    // no digits and is refused.
    auto position = [] (const juce::String& token, int& value)
    {
        const auto digits = token.startsWithChar ('-') ? token.substring (1) : token;

        if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            return false;

        value = token.getIntValue();
        return true;
    };

    juce::Point<int> place;

    // The count has to match exactly: "10 20 800 600" has four tokens with first 0, and "fs 10 20
    // 800 600" has five with first 1, both giving the point (10, 20). The stored width and height
    // are counted but not parsed. If only x parses, the half-filled point is dropped and the
    // centred place is used.
    if (tokens.size() == first + 4 && position (tokens[first], place.x) && position (tokens[first + 1], place.y))
        return place;

    // Subtracting half the size from the centre gives the top-left corner of a centred window. The
    // user area leaves out task bars and docks.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getCentre() - juce::Point<int> (width / 2, height / 2);

    // Without any display there is nothing to centre on, so the origin is returned.
    return {};
}
} // namespace

//==================================================================================================
KesmoEditor::KesmoEditor (Kesmo* p) : juce::AudioProcessorEditor (p), processor (*p)
{
    setLookAndFeel (processor.getLookAndFeel());
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);

    processor.addListener (this);

    // The page has to exist before the next calls: updateEditorResizeProperties() and
    // openSampleEditor() both use it without a null check.
    performancePage = std::make_unique<PerformanceEditorComponent> (this);
    addAndMakeVisible (*performancePage);

    updateEditorResizeProperties();

    auto& commands = processor.getApplicationCommandManager();
    // Registration comes before the mappings are reset, because the reset builds the key table
    // from the default keys of the commands registered by then. The key listener added afterwards
    // is what lets key presses in the editor reach that table.
    commands.registerAllCommandsForTarget (this);
    commands.setFirstCommandTarget (this);
    commands.getKeyMappings()->resetToDefaultMappings();
    addKeyListener (commands.getKeyMappings());

    showAtChosenScale();

    performancePage->pluginProgramOrZoneSelectionChanged (
        processor.getCurrentProgram(), processor.getCurrentZone(), false);
    sendLookAndFeelChange();

    // Reopens the sample editor if it was open when the last editor closed; the destructor stores
    // that flag. It runs last since it needs the page, the command manager and the final size,
    // which it saves as the size to return to.
    if (processor.isSampleEditorOpened())
        openSampleEditor();

    log ("Editor: Plugin gui opened...");
}

KesmoEditor::~KesmoEditor()
{
    juce::PopupMenu::dismissAllActiveMenus();
    processor.removeListener (this);

    // The flag is stored before closeSampleEditor(), which clears the pointers that
    // isSampleEditorOpen() looks at. In the other order it would always read as closed, and the
    // next editor would not reopen it.
    processor.setSampleEditorOpened (isSampleEditorOpen());
    closeSampleEditor();

    // The command manager belongs to the processor and outlives this editor, so its pointer to
    // this target has to be cleared here. The key listener is also removed while the mappings are
    // still reachable.
    auto& commands = processor.getApplicationCommandManager();
    commands.setFirstCommandTarget (nullptr);
    removeKeyListener (commands.getKeyMappings());

    borderResizer.reset();
    cornerResizer.reset();
    log ("Editor: Plugin gui closed...");

    sampleEditorCloseButton.reset();
    sampleEditorComponent.reset();
    sampleEditorWindow.reset();
    // Released after closeSampleEditor(), which still updates the open button on this page.
    performancePage.reset();
    sampleEditorMenuBar.reset();
    // The look and feel is owned elsewhere; JUCE expects components to let go of it before it is
    // destroyed, so it is detached once the children are gone.
    setLookAndFeel (nullptr);
}

void KesmoEditor::log (const juce::String& text) const
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

//==================================================================================================
float KesmoEditor::getScaleFactor() const
{
    return processor.getGuiScaleFactor();
}

// Converts design units to pixels at the scale in effect; the rounding rules are those of
// scaleBounds().
juce::Rectangle<int> KesmoEditor::transformBounds (int x, int y, int width, int height) const
{
    return scaleBounds (getScaleFactor(), x, y, width, height);
}

// Scales the two corners instead of the size, rounding the near corner down and the far corner up,
// so the result covers the whole scaled area. At scale 1.5, x 1 and width 3 give a left edge of
// floor(1.5) = 1 and a right edge of ceil(6.0) = 6, hence a width of 5. The same width can
// therefore differ by a pixel depending on its position.
juce::Rectangle<int> KesmoEditor::scaleBounds (float scale, int x, int y, int width, int height)
{
    // At scale 1 the values pass through untouched, which avoids the trip through float, where
    // large coordinates would lose precision.
    if (scale == 1.0f)
        return { x, y, width, height };

    // The far corner is summed in 64 bits: an int sum could overflow where the scaled result would not.
    auto toPixels = [scale] (juce::int64 coordinate, bool roundUp)
    {
        const auto scaled = (float) coordinate * scale;
        const auto rounded = (double) (roundUp ? std::ceil (scaled) : std::floor (scaled));
        // Limited as double because it holds both int limits exactly, while a float would round
        // the upper one to a value just past the range.
        return (juce::int64) juce::jlimit (
            (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), rounded);
    };

    const auto left = toPixels (x, false);
    const auto top = toPixels (y, false);
    const auto right = toPixels ((juce::int64) x + width, true);
    const auto bottom = toPixels ((juce::int64) y + height, true);

    // Each edge already fits an int, but their difference may not: from -2147483648 to 2147483647
    // is 4294967295, which is cut to 2147483647 here.
    auto saturate = [] (juce::int64 v)
    {
        return (int) juce::jlimit (
            (juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), v);
    };

    return { saturate (left), saturate (top), saturate (right - left), saturate (bottom - top) };
}

float KesmoEditor::getProportionOfDefaultWidth (float proportion) const
{
    // The result is in design units, before any scaling, so it has to go through transformBounds()
    // to become pixels.
    return proportion * (float) designWidth;
}

float KesmoEditor::getProportionOfDefaultHeight (float proportion) const
{
    return proportion * (float) designHeight;
}

//==================================================================================================
const juce::Displays::Display* KesmoEditor::getFittingDisplay (const juce::Array<juce::Displays::Display>& displays,
                                                               std::optional<juce::Rectangle<int>> window)
{
    // Picks the screen that the editor has to fit on. The returned pointer refers into the
    // caller's array, so it is valid only as long as that array is left unchanged. Nullptr means
    // the array is empty.
    if (displays.isEmpty())
        return nullptr;

    // No window on the desktop yet, as during construction: the display marked as main is taken,
    // or the first one when none carries the mark.
    if (! window.has_value())
    {
        for (auto& d : displays)
            if (d.isMain)
                return &d;

        return &displays.getReference (0);
    }

    const juce::Displays::Display* found = nullptr;
    // Starting at zero with a strict comparison means that a display which shares no area with the
    // window is not picked here, and that equal shares go to the earlier display.
    juce::int64 largest = 0;

    for (auto& d : displays)
    {
        const auto shared = d.totalArea.getIntersection (*window);

        // The product is formed in 64 bits so that a large overlap cannot overflow an int.
        if (const auto area = (juce::int64) shared.getWidth() * shared.getHeight(); area > largest)
        {
            largest = area;
            found = &d;
        }
    }

    if (found != nullptr)
        return found;

    // Off every screen (or of no size): the screen it is closest to.
    const auto centre = window->getCentre();
    auto distance = std::numeric_limits<float>::max();

    for (auto& d : displays)
    {
        // The point of this display nearest to the window's centre. If the centre lies inside the
        // display, that is the centre itself and the distance is 0.
        const auto nearest = d.totalArea.getConstrainedPoint (centre);

        if (const auto to = nearest.toFloat().getDistanceFrom (centre.toFloat()); to < distance)
        {
            distance = to;
            found = &d;
        }
    }

    return found;
}

// Returns the chosen scale if the editor and its frame fit the display, otherwise the largest
// smaller preset that fits. For a chosen 1.5 that does not fit, it tries 1.0 and then 0.8, and
// falls back on 0.6. It changes no state; showAtChosenScale() applies the result.
float KesmoEditor::getFittingScale (float chosen) const
{
    // The window around the editor (a stand-alone shell's title bar, a frame) needs its room too.
    auto* top = getTopLevelComponent();
    std::optional<juce::Rectangle<int>> window;

    // Left empty while the editor is not on screen, which makes getFittingDisplay() fall back on
    // the main display.
    if (top->isOnDesktop())
        window = top->getScreenBounds();

    auto* display = getFittingDisplay (juce::Desktop::getInstance().getDisplays().displays, window);

    if (display == nullptr)
        return chosen;

    // The room taken by everything around the editor: first what the top-level component adds
    // (zero if the editor is itself the top level), then the native border if the peer knows it.
    // It is not scaled, since the surroundings keep their size when the editor's scale changes.
    juce::Point<int> frame (top->getWidth() - getWidth(), top->getHeight() - getHeight());

    if (auto* peer = top->getPeer())
        if (const auto border = peer->getFrameSizeIfPresent())
            frame += { (*border).getLeftAndRight(), (*border).getTopAndBottom() };

    const auto area = display->userArea;
    auto fits = [&] (float scale)
    {
        // Cuts off fractions exactly as showAtChosenScale() does, so the size tested here is the
        // size that will be set.
        return (int) ((float) designWidth * scale) + frame.x <= area.getWidth()
               && (int) ((float) designHeight * scale) + frame.y <= area.getHeight();
    };

    if (fits (chosen))
        return chosen;

    // The loop stops before index 0, because the smallest preset is returned below whether it fits
    // or not: the editor has to be shown at some size.
    for (int i = (int) std::size (scalingPresets); --i > 0;)
        if (scalingPresets[i] < chosen && fits (scalingPresets[i]))
            return scalingPresets[i];

    return scalingPresets[0];
}

// Applies the user's chosen scale, reduced if the screen is too small. The scale in effect is
// handed to the processor before setSize(), because a changed size calls resized() at once, and
// the layout there reads the processor's factor both to place things and to detect a new choice of
// scale.
void KesmoEditor::showAtChosenScale()
{
    const auto scale = getFittingScale (processor.getChosenGuiScaleFactor());
    processor.setGuiScaleInEffect (scale);
    setSize ((int) ((float) designWidth * scale), (int) ((float) designHeight * scale));
}

// Lays out the children and, while no sample editor is embedded, derives the scale from the
// current width. This is how dragging the corner changes the scale: the fixed aspect ratio makes
// the width enough to tell it. With an embedded sample editor the window can take any shape, so
// its width says nothing about the scale and the factor is left alone.
void KesmoEditor::updateComponentsFromScaleFactor()
{
    const int w = getWidth(), h = getHeight();

    // A size the editor gave itself to fit the screen is no new choice of scale.
    if (const auto scale = (float) w / (float) designWidth;
        sampleEditorComponent == nullptr && scale != processor.getGuiScaleFactor())
        processor.setGuiScaleFactor (scale);

    if (performancePage != nullptr)
        performancePage->setBounds (0, 0, w, h);

    if (sampleEditorComponent != nullptr)
    {
        const int menuHeight = getLookAndFeel().getDefaultMenuBarHeight();
        // The default bar height is scaled like everything else: a height of 24 at scale 1.5
        // becomes 36. The content below starts at this same value, so bar and content meet without
        // a gap.
        const int barHeight = transformBounds (0, 0, 0, menuHeight).getHeight();

        if (sampleEditorMenuBar != nullptr)
            sampleEditorMenuBar->setBounds (0, 0, w, barHeight);

        if (sampleEditorCloseButton != nullptr)
        {
            // Design rectangle of the close button, two units short of the bar at top and bottom.
            // At scale 1.5 with a bar height of 24 it becomes y 3, width 48 and height 30. Only x
            // is worked out from the window, to keep the button against the right edge.
            const auto r = transformBounds (0, 2, 32, menuHeight - 4);
            sampleEditorCloseButton->setBounds (w - borderSize - r.getWidth(), r.getY(), r.getWidth(), r.getHeight());
        }

        // Leaves a strip of borderSize free at the right and bottom, where the border resizer has
        // to receive the mouse.
        sampleEditorComponent->setBounds (0, barHeight, w - borderSize, h - barHeight - borderSize);
    }

    if (borderResizer != nullptr)
        borderResizer->setBounds (0, 0, w, h);

    if (cornerResizer != nullptr)
    {
        // The square grip grows with the scale: 24 pixels at 1.0, 36 at 1.5 and 14 at 0.6.
        const int n = juce::roundToInt (getScaleFactor() * 24.0f);
        cornerResizer->setBounds (w - n, h - n, n, n);
    }
}

// Matches size limits, aspect ratio and resizer to whether a sample editor is embedded, so it has
// to run after each change of sampleEditorComponent. The new resizer has no bounds yet; callers
// follow up with resized() or a size change to place it. A separate sample editor window counts as
// not embedded.
void KesmoEditor::updateEditorResizeProperties()
{
    if (sampleEditorComponent == nullptr)
    {
        performancePage->setVisible (true);
        // Bringing the page to the front puts it above its siblings, so the corner resizer made
        // below is raised after it, otherwise the page would cover the grip.
        performancePage->toFront (true);
        constrainer.setSizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
        constrainer.setFixedAspectRatio ((double) ((float) designWidth / (float) designHeight));
        borderResizer.reset();
        cornerResizer = std::make_unique<ResizableAngleComponent> (this, &constrainer);
        addAndMakeVisible (*cornerResizer);
        cornerResizer->toFront (false);
    }
    else
    {
        performancePage->setVisible (false);
        constrainer.setSizeLimits (
            minimumEmbeddedWidth, minimumEmbeddedHeight, maximumEmbeddedSize, maximumEmbeddedSize);
        // A ratio of 0 switches the fixed shape off, so width and height can be dragged
        // independently.
        constrainer.setFixedAspectRatio (0.0);
        cornerResizer.reset();
        borderResizer = std::make_unique<juce::ResizableBorderComponent> (this, &constrainer);
        addAndMakeVisible (*borderResizer);
        // A thickness at the right and bottom only: the editor can be resized from those two
        // edges, while its top and left stay fixed.
        borderResizer->setBorderThickness ({ 0, 0, borderSize, borderSize });
    }
}

// Acts on the corner grip alone; the border resizer of the embedded mode is not affected.
// updateEditorResizeProperties() creates a fresh, enabled grip, so a disabled state does not
// survive opening or closing the sample editor.
void KesmoEditor::enableResizingComponents()
{
    if (cornerResizer != nullptr)
        cornerResizer->setEnabled (true);
}

void KesmoEditor::disableResizingComponents()
{
    if (cornerResizer != nullptr)
        cornerResizer->setEnabled (false);
}

//==================================================================================================
bool KesmoEditor::isSampleEditorOpen() const
{
    return sampleEditorWindow != nullptr || sampleEditorComponent != nullptr;
}

// Opens the sample editor in the mode set in the processor, on the current program and zone. In
// window mode an existing window is merely shown and raised; in embedded mode the content is
// rebuilt on each call. Both paths end in the same updates of resizer, layout, open button and
// command state.
void KesmoEditor::openSampleEditor()
{
    const int program = processor.getCurrentProgram();
    const int zone = processor.getCurrentZone();

    // One sample editor at a time: one open in the other mode closes first.
    if (processor.isOpenEditorInWindow() ? sampleEditorComponent != nullptr : sampleEditorWindow != nullptr)
        closeSampleEditor();

    if (processor.isOpenEditorInWindow())
    {
        if (sampleEditorWindow == nullptr)
        {
            sampleEditorWindow = std::make_unique<SampleEditorWindow> (this, program, zone);
            sampleEditorWindow->addToDesktop();

            // JUCE places a restored or centred window on a display: without one it only sizes it.
            const bool hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;

            if (! hasDisplay
                || ! sampleEditorWindow->restoreWindowStateFromString (processor.getSampleEditorWindowState()))
            {
                const auto s = getScaleFactor();
                const int w = (int) ((float) designWidth * s), h = (int) ((float) designHeight * s);

                if (hasDisplay)
                    sampleEditorWindow->centreWithSize (w, h);
                else
                    sampleEditorWindow->setSize (w, h);
            }
        }

        sampleEditorWindow->setVisible (true);
        sampleEditorWindow->toFront (true);
        log ("Editor: Sample editor window opened...");
    }
    else
    {
        // Opened again while embedded: the menu bar and button of the old one go first (the bar
        // refers to it), and the size to restore stays the one from before the first opening.
        const bool wasEmbedded = sampleEditorComponent != nullptr;
        sampleEditorMenuBar.reset();
        sampleEditorCloseButton.reset();

        sampleEditorComponent = std::make_unique<SampleEditorContentComponent> (this, false);
        addChildComponent (*sampleEditorComponent);
        sampleEditorComponent->setSize (getWidth(), getHeight());
        sampleEditorComponent->setProgramAndZone (program, zone, false);
        sampleEditorComponent->setVisible (true);
        sampleEditorComponent->toFront (true);

        sampleEditorMenuBar = std::make_unique<juce::MenuBarComponent> (sampleEditorComponent.get());
        addAndMakeVisible (*sampleEditorMenuBar);
        sampleEditorMenuBar->setLookAndFeel (&getLookAndFeel());

        sampleEditorCloseButton = std::make_unique<SimpleTextButton> (this, "X");
        addAndMakeVisible (*sampleEditorCloseButton);
        sampleEditorCloseButton->setAlwaysOnTop (true);
        sampleEditorCloseButton->toFront (false);
        sampleEditorCloseButton->setClickingTogglesState (false);
        sampleEditorCloseButton->setToggleState (false, juce::dontSendNotification);
        sampleEditorCloseButton->addListener (this);

        if (! wasEmbedded)
        {
            // Remembered before the setSize() further down, so that closeSampleEditor() can bring
            // the editor back to the size it had without the sample editor.
            savedWidth = getWidth();
            savedHeight = getHeight();
        }

        // The state is shared with the window mode, which stores its own form: only exactly four
        // plain numbers with a positive width and height within the embedded limits are taken.
        int width = getWidth(), height = getHeight();
        const auto tokens = tokensOf (processor.getSampleEditorWindowState());

        // A full-screen state such as "fs 10 20 800 600" has five tokens and is passed over, so
        // the editor keeps its present size. From "10 20 800 600" the last two are taken as 800 by
        // 600 and then held within the embedded limits; the position has no meaning here.
        if (tokens.size() == 4)
        {
            const int w = parseSize (tokens[2]), h = parseSize (tokens[3]);

            if (w > 0 && h > 0)
            {
                width = juce::jlimit (minimumEmbeddedWidth, maximumEmbeddedSize, w);
                height = juce::jlimit (minimumEmbeddedHeight, maximumEmbeddedSize, h);
            }
        }

        log ("Editor: Setting sample editor size to " + juce::String (width) + " " + juce::String (height) + "...");
        setSize (width, height);
        log ("Editor: Sample editor component opened...");
    }

    // The resizer is chosen after the size is set, so the layout pass of setSize() has not seen
    // it. The explicit resized() places it, and also covers the case where the size did not change
    // and setSize() triggered no layout.
    updateEditorResizeProperties();
    resized();
    performancePage->updateSampleEditorOpenButton();
    processor.commandStatusChanged();
}

// Closes whichever form is open, storing the size of an embedded editor first. If neither is open,
// the updates at the end still run. The performance page has to exist, since its open button is
// refreshed here.
void KesmoEditor::closeSampleEditor()
{
    if (sampleEditorWindow != nullptr)
    {
        sampleEditorWindow->setVisible (false);
        sampleEditorWindow.reset();
        log ("Editor: Sample editor window closed...");
    }

    if (sampleEditorComponent != nullptr)
    {
        log ("Editor: Saving sample editor size to " + juce::String (getWidth()) + " " + juce::String (getHeight())
             + "...");
        // The state is shared with the separate window: the embedded editor gives it its size and
        // keeps the window's place, so that the window opens where it was, not at the screen's
        // top-left corner.
        const int w = getWidth(), h = getHeight();
        // Read before the state is overwritten just below, because the window's old position is
        // taken from it.
        const auto place = separateWindowPlace (processor.getSampleEditorWindowState(), w, h);
        processor.setSampleEditorWindowState (juce::String (place.x) + " " + juce::String (place.y) + " "
                                              + juce::String (w) + " " + juce::String (h));

        // The menu bar holds a pointer to the sample editor as its menu model, so it has to go
        // before the component does.
        sampleEditorMenuBar.reset();
        sampleEditorCloseButton.reset();
        sampleEditorComponent->setVisible (false);
        sampleEditorComponent.reset();

        // Set after the component is gone, so the layout this triggers treats the editor as a
        // plain scaled page again and reads the scale from the restored width.
        setSize (savedWidth, savedHeight);
        log ("Editor: Sample editor component closed...");
    }

    updateEditorResizeProperties();
    resized();
    performancePage->updateSampleEditorOpenButton();
    processor.sendPluginStateChangedMessage();
    processor.commandStatusChanged();
}

void KesmoEditor::buttonClicked (juce::Button* button)
{
    // The null test matters because the stored pointer is also null while no button exists, and
    // two nulls would compare equal. Closing destroys the very button that is passed in, so it
    // must not be touched after the call.
    if (button != nullptr && button == sampleEditorCloseButton.get())
        closeSampleEditor();
}

//==================================================================================================
void KesmoEditor::lookAndFeelChanged()
{
    // The window is on the desktop and not a child of this editor, so JUCE does not pass the
    // change on to it by itself.
    if (sampleEditorWindow != nullptr)
        sampleEditorWindow->sendLookAndFeelChange();
}

void KesmoEditor::paint (juce::Graphics& g)
{
    // The constructor declares the editor opaque, which obliges it to fill its whole area on each
    // paint.
    g.fillAll (getLookAndFeel().findColour (KesmoLookAndFeel::backgroundMainColourId));
}

void KesmoEditor::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children so that the page does not hide the frame. The flag is only read
    // here; whatever changes it has to call for a repaint.
    if (! dragHighlight)
        return;

    g.setColour (getLookAndFeel().findColour (KesmoLookAndFeel::backgroundDividerColourId).withAlpha (0.5f));
    g.drawRect (getLocalBounds(), 4);
}

// Lays out at once and again after relayoutDelayMs. Restarting the timer resets its countdown, so
// a quick run of size changes during a drag ends in a single delayed pass after the last one.
void KesmoEditor::resized()
{
    updateComponentsFromScaleFactor();
    startTimer (relayoutDelayMs);
}

// The delayed pass from resized(). Stopping the timer makes it run once per burst of size changes.
void KesmoEditor::timerCallback()
{
    updateComponentsFromScaleFactor();
    stopTimer();
}

//==================================================================================================
juce::ApplicationCommandTarget* KesmoEditor::getNextCommandTarget()
{
    // Ends the command chain here: an id that perform() refuses is not passed on by this target.
    return nullptr;
}

void KesmoEditor::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // The order of the table is the order of registration, on which the choice between commands
    // sharing a key depends.
    for (auto& entry : commandTable)
        commands.add (entry.id);
}

// True only if a program object exists and holds at least one zone; a missing program counts as
// having none.
bool KesmoEditor::zonesPresent()
{
    auto* program = processor.getCurrentProgramObject();
    return program != nullptr && program->get_num_zones() > 0;
}

// Fills in the state of one command from its table row. An unknown id leaves the result as it was
// passed in. The enabled and ticked states are worked out at the time of the call, so code that
// changes them, like opening the sample editor, calls the processor's commandStatusChanged() to
// have them read again.
void KesmoEditor::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    auto* entry = findCommand (commandID);

    if (entry == nullptr)
        return;

    result.setInfo (entry->name, {}, "File", 0);

    if (entry->keyCode != 0)
        result.addDefaultKeypress (entry->keyCode, juce::ModifierKeys (entry->modifiers));

    result.setActive (entry->active == Active::always || zonesPresent());

    if (commandID == cmdChangeZoneByMidiNote)
        result.setTicked (processor.isSelectZoneByMidiEnabled());
}

// Returns the answer directly, so the destructive commands in perform() can use it as a condition;
// they do nothing if it is false.
bool KesmoEditor::askAreYouSure (const juce::String& title)
{
    return processor.showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, "Are You Sure ?");
}

// Takes the result of a load and shows a message only if it failed, so callers can wrap the load
// call without checking it themselves.
void KesmoEditor::reportFailure (const juce::Result& result)
{
    if (result.failed())
        processor.showMessageBox (
            juce::MessageBoxIconType::WarningIcon, "Orvane Kesmo 2 - Error", result.getErrorMessage());
}

// Runs one command. Program and zone are read once at the start, so a command acts on the
// selection at the time it was invoked. True means that the id is known, even if the user
// cancelled the question; false is left for ids without a case.
bool KesmoEditor::perform (const InvocationInfo& info)
{
    const int program = processor.getCurrentProgram();
    const int zone = processor.getCurrentZone();

    // The renames open after the current event; an editor closed meanwhile is not used.
    juce::Component::SafePointer<KesmoEditor> safeThis (this);

    switch (info.commandID)
    {
        case cmdLoadBank:
            showBankImportDialog();
            break;
        case cmdSaveBankAs:
            showBankSaveDialog();
            break;
        case cmdResetBank:
            if (askAreYouSure ("Orvane Kesmo 2 - Reset Bank"))
                processor.clearBank();
            break;
        case cmdLoadProgram:
            showProgramImportDialog (program);
            break;
        case cmdSaveProgramAs:
            showProgramSaveDialog (program);
            break;
        case cmdResetProgram:
            if (askAreYouSure ("Orvane Kesmo 2 - Reset Program"))
                processor.clearProgram (program);
            break;
        case cmdRenameProgram:
            // The program index is captured by value: if the selection changes before the dialog
            // opens, the rename still applies to the program that was current when the command
            // came.
            juce::MessageManager::callAsync (
                [safeThis, program]
                {
                    if (safeThis != nullptr)
                        safeThis->showProgramRenameDialog (program);
                });
            break;
        case cmdExportProgramSfz16:
            showProgramExportToSfzDialog (program, 16);
            break;
        case cmdExportProgramSfz24:
            showProgramExportToSfzDialog (program, 24);
            break;
        case cmdSelectPreviousProgram:
            processor.selectPreviousProgram();
            break;
        case cmdSelectNextProgram:
            processor.selectNextProgram();
            break;
        case cmdLoadSample:
            showImportSamplesDialog (program);
            break;
        case cmdReplaceSample:
            showZoneChangeSampleDialog (program, zone);
            break;
        case cmdAddZone:
            processor.addZone (program);
            break;
        case cmdRenameZone:
        {
            juce::SparseSet<int> zones;
            // The range leaves out its end, so zone 3 gives {3, 4} and the set holds just that
            // zone. The dialog takes a set because it can rename several.
            zones.addRange ({ zone, zone + 1 });
            juce::MessageManager::callAsync (
                [safeThis, program, zones]
                {
                    if (safeThis != nullptr)
                        safeThis->showZoneRenameDialog (program, zones);
                });
            break;
        }
        case cmdDuplicateZone:
            if (askAreYouSure ("Orvane Kesmo 2 - Duplicate Zone"))
                processor.duplicateZone (program, zone);
            break;
        case cmdDeleteZone:
            if (askAreYouSure ("Orvane Kesmo 2 - Delete Zone"))
                processor.deleteZone (program, zone);
            break;
        case cmdDeleteAllZones:
            if (askAreYouSure ("Orvane Kesmo 2 - Delete All Zones"))
                processor.deleteAllZones (program);
            break;
        case cmdExportZonesWav:
            showExportSamplesDialog (program);
            break;
        case cmdExportSelectedSampleWav:
            showExportSelectedSampleDialog (program);
            break;
        case cmdSelectPreviousZone:
            processor.selectPreviousZone();
            break;
        case cmdSelectNextZone:
            processor.selectNextZone();
            break;
        case cmdCheckUpdates:
        {
            // The address is read from the settings each time. A missing settings file is treated
            // like a blank entry, and a blank or malformed address is logged without opening a
            // browser.
            auto* settings = processor.getPropertiesFile();
            const auto address = settings != nullptr ? settings->getValue (updatesAddressKey).trim() : juce::String();
            const juce::URL url (address);

            if (address.isEmpty() || ! url.isWellFormed())
                log ("Editor: No updates address is set, nothing to open...");
            else
                url.launchInDefaultBrowser();
            break;
        }
        case cmdAbout:
            openAboutComponent();
            break;
        case cmdPanic:
            processor.panic();
            break;
        case cmdSelectLibraryFolder:
            showBLbraryDialog();
            break;
        case cmdSelectSamplesFolder:
            showBSampleDialog();
            break;
        case cmdChangeZoneByMidiNote:
            processor.setSelectZoneByMidi (! processor.isSelectZoneByMidiEnabled());
            break;
        default:
            return false;
    }

    return true;
}

//==================================================================================================
int KesmoEditor::showPopupMenu (juce::PopupMenu& menu, juce::Component* target)
{
    // Waits until the menu closes and returns the chosen id, or 0 if it was dismissed. Items added
    // with addCommandItem() are carried out by the command manager, so the apply methods deal with
    // the plain items alone.
    if (target != nullptr)
        return menu.showAt (target);

    return menu.show();
}

// Builds the menu from the processor's state at this moment, so ticks are right only for a menu
// that is shown straight away. The ids given to plain items are decoded by applyMainMenuResult().
juce::PopupMenu KesmoEditor::createMainMenu()
{
    auto* commands = &processor.getApplicationCommandManager();
    const int mode = processor.getInterpolationMode();
    // Interpolation mode 2 and oversampling exclude each other. In mode 2 the factor is shown as 1
    // and the oversampling items are disabled; with a factor of 2 or 4 the Extreme item is
    // disabled until No Oversample is picked.
    const int factor = mode == 2 ? 1 : processor.getOversamplingFactor();

    juce::PopupMenu quality;
    quality.addSectionHeader ("Oversampling");
    quality.addItem (menuNoOversample, "No Oversample", mode != 2, factor == 1);
    quality.addItem (menuOversample2x, "Oversample 2x", mode != 2, factor == 2);
    quality.addItem (menuOversample4x, "Oversample 4x", mode != 2, factor == 4);
    quality.addSeparator();
    quality.addSectionHeader ("Sample Interpolation");
    quality.addItem (menuInterpolationNormal, "Normal (Fast Realtime)", true, mode == 0);
    quality.addItem (menuInterpolationHigh, "High (Slow Realtime)", true, mode == 1);
    quality.addItem (menuInterpolationExtreme, "Extreme (Mastering)", factor == 1, mode == 2);

    juce::PopupMenu options;
    options.addCommandItem (commands, cmdPanic);
    options.addSeparator();
    options.addCommandItem (commands, cmdSelectLibraryFolder);
    options.addCommandItem (commands, cmdSelectSamplesFolder);
    options.addSeparator();
    options.addSectionHeader ("Parameters");
    options.addItem (menuGlobalEdit, "Global Edit", true, processor.isGlobalEditModeEnabled());
    options.addItem (menuMorphEdit, "Morph Edit", true, processor.isMorphEditModeEnabled());
    options.addSeparator();
    options.addSectionHeader ("MIDI");
    options.addItem (menuZoneByMidi, "Change Zone by MIDI Note", true, processor.isSelectZoneByMidiEnabled());
    options.addItem (menuMidiThru, "Enable MIDI Thru", true, processor.isMidiThruEnabled());
    options.addSeparator();
    options.addSectionHeader ("Prelisten");
    options.addItem (menuPrelisten, "Enable prelisten in file browser", true, processor.isPrelistenEnabled());
    options.addSeparator();
    options.addSectionHeader ("Save samples");
    options.addItem (menuSaveSamplesPlugin, "Save samples in plugin state", true, processor.saveSamplesWithChunks());
    options.addItem (menuSaveSamplesPreset, "Save samples in preset data", true, processor.saveSamplesWithPresets());
    options.addSeparator();
    options.addSectionHeader ("Logging");
    options.addItem (menuLogging, "Enable activity log to file", true, processor.isLoggingEnabled());

    juce::PopupMenu ui;
    ui.addSectionHeader ("Interface Scaling");
    const float scale = getScaleFactor();

    // The item id is menuScaling60 plus the index into the presets, which the apply step subtracts
    // again. The tick needs an exact match, so a scale between two presets, reached by dragging
    // the corner, leaves all five unticked.
    for (int i = 0; i < 5; ++i)
        ui.addItem (menuScaling60 + i, scalingNames[i], true, scale == scalingPresets[i]);

    ui.addSeparator();
    ui.addSectionHeader ("Themes");

    if (auto* lf = processor.getLookAndFeel())
    {
        const auto themes = lf->getAvailableThemes();
        const auto current = lf->getTheme();

        // The id carries the index into the theme list, offset by menuThemeBase. The tick ignores
        // upper and lower case in the theme's name.
        for (int i = 0; i < themes.size(); ++i)
            ui.addItem (menuThemeBase + i, themes[i], true, themes[i].equalsIgnoreCase (current));
    }

    ui.addSeparator();
    ui.addSectionHeader ("Options");
    ui.addItem (menuEditorInWindow, "Open Sample Editor in Window", true, processor.isOpenEditorInWindow());

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSubMenu ("Engine Quality...", quality);
    menu.addSeparator();
    menu.addSubMenu ("Options...", options);
    menu.addSeparator();
    menu.addSubMenu ("Interface...", ui);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdCheckUpdates);
    menu.addCommandItem (commands, cmdAbout);
    return menu;
}

// Decodes the id chosen in the main menu. The on/off items read the setting now and store its
// opposite, without using the tick that was shown. Ids outside the handled ranges change nothing.
void KesmoEditor::applyMainMenuResult (int result)
{
    auto& p = processor;

    switch (result)
    {
        case menuNoOversample:
            p.setOversamplingFactor (1);
            break;
        case menuOversample2x:
            p.setOversamplingFactor (2);
            break;
        case menuOversample4x:
            p.setOversamplingFactor (4);
            break;
        case menuInterpolationNormal:
        case menuInterpolationHigh:
        case menuInterpolationExtreme:
            // The three ids have to be consecutive and in this order, because the difference is
            // the mode itself: Normal 0, High 1, Extreme 2, the same numbers createMainMenu()
            // tests for its ticks.
            p.setInterpolationMode (result - menuInterpolationNormal);
            break;
        case menuGlobalEdit:
            p.setGlobalEditMode (! p.isGlobalEditModeEnabled());
            break;
        case menuMorphEdit:
            p.setMorphEditMode (! p.isMorphEditModeEnabled());
            break;
        case menuZoneByMidi:
            p.setSelectZoneByMidi (! p.isSelectZoneByMidiEnabled());
            break;
        case menuMidiThru:
            p.setMidiThru (! p.isMidiThruEnabled());
            break;
        case menuPrelisten:
            p.setPrelistenEnabled (! p.isPrelistenEnabled());
            break;
        case menuSaveSamplesPlugin:
            p.setSaveSamplesWithChunks (! p.saveSamplesWithChunks());
            break;
        case menuSaveSamplesPreset:
            p.setSaveSamplesWithPresets (! p.saveSamplesWithPresets());
            break;
        case menuLogging:
            p.setLoggingEnabled (! p.isLoggingEnabled());
            break;
        case menuEditorInWindow:
        {
            // The setting is switched before reopening, because openSampleEditor() reads it to
            // choose the mode. Closing and opening moves an open editor into the new mode at once.
            p.setOpenEditorInWindow (! p.isOpenEditorInWindow());

            if (isSampleEditorOpen())
            {
                closeSampleEditor();
                openSampleEditor();
            }
            break;
        }
        default:
            if (result >= menuScaling60 && result <= menuScaling200)
            {
                // The choice is stored first, since showAtChosenScale() reads it back and may show
                // a smaller scale if the screen has no room for it.
                p.setGuiScaleFactor (scalingPresets[result - menuScaling60]);
                showAtChosenScale();
            }
            else if (result >= menuThemeBase)
            {
                if (auto* lf = p.getLookAndFeel())
                {
                    // The list is fetched again and the index checked against it, since the theme
                    // range has no upper end and the list may differ from the one the menu was
                    // built from.
                    const auto themes = lf->getAvailableThemes();

                    if (result - menuThemeBase < themes.size())
                        lf->setTheme (themes[result - menuThemeBase]);
                }
            }
            break;
    }
}

void KesmoEditor::showMainMenu (juce::Component* target)
{
    auto menu = createMainMenu();
    applyMainMenuResult (showPopupMenu (menu, target));
}

//==================================================================================================
juce::PopupMenu KesmoEditor::createProgramSelectorMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    const int current = processor.getCurrentProgram();

    // Ids start at 1 because 0 stands for a dismissed menu. Program 0 is shown as "001" with id 1,
    // and the apply step subtracts the 1 again.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        menu.addItem (
            i + 1, juce::String::formatted ("%03d ", i + 1) + processor.getProgramName (i), true, i == current);

    return menu;
}

void KesmoEditor::applyProgramSelectorMenuResult (int result)
{
    if (result >= 1 && result <= processor.getNumPrograms())
        processor.setCurrentProgram (result - 1);
}

void KesmoEditor::showProgramSelectorMenu (juce::Component* target)
{
    auto menu = createProgramSelectorMenu();
    applyProgramSelectorMenuResult (showPopupMenu (menu, target));
}

// Lists the zones of the current program with number, cleaned name, root key and velocity range.
// Without a program object the menu comes back empty.
juce::PopupMenu KesmoEditor::createZoneSelectorMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    auto* program = processor.getCurrentProgramObject();

    if (program == nullptr)
        return menu;

    const int current = processor.getCurrentZone();

    for (int i = 0; i < program->get_num_zones(); ++i)
    {
        auto* zone = program->get_zone (i);

        // A missing zone is left out, but the others keep their index in both id and label, so the
        // chosen id still points to the right zone.
        if (zone == nullptr)
            continue;

        // The length is limited to the size of the array, so a name that fills it without a
        // terminating zero is not read past its end.
        const auto name = KesmoUtils::cleanupSampleFilename (
            juce::String::fromUTF8 (zone->name, (int) strnlen (zone->name, sizeof (zone->name))));
        const auto text = juce::String::formatted ("%03d ", i + 1) + name + " "
                          + KesmoUtils::formatNote (zone->get_midi_root_key(), false) + " "
                          + juce::String (zone->get_lo_input_range()->get_midi_vel()) + "-"
                          + juce::String (zone->get_hi_input_range()->get_midi_vel());
        menu.addItem (i + 1, text, true, i == current);
    }

    return menu;
}

void KesmoEditor::applyZoneSelectorMenuResult (int result)
{
    auto* program = processor.getCurrentProgramObject();

    // The zone count is read again here rather than taken from the menu, so an id past the present
    // last zone is ignored.
    if (program != nullptr && result >= 1 && result <= program->get_num_zones())
        processor.setCurrentZone (result - 1);
}

void KesmoEditor::showZoneSelectorMenu (juce::Component* target)
{
    auto menu = createZoneSelectorMenu();
    applyZoneSelectorMenuResult (showPopupMenu (menu, target));
}

//==================================================================================================
juce::File KesmoEditor::getLibraryFolder (bool samples)
{
    // The options are read from the settings on each call, so a newly selected folder is used the
    // next time a menu is built.
    KesmoHostOptions options;
    options.readFromPropertiesFile (processor.getPropertiesFile());
    const auto& option = samples ? options.sampleFolder : options.libraryFolder;

    juce::File folder;

    // A blank or relative setting falls back on a default folder in the application data
    // directory, since juce::File expects an absolute path.
    if (option.isNotEmpty() && juce::File::isAbsolutePath (option))
        folder = juce::File (option);
    else
        folder = processor.getApplicationDataDirectory().getChildFile (samples ? "Samples" : "Instrument Library");

    // If the path names a file, the folder that holds it is used instead.
    if (folder.existsAsFile())
        folder = folder.getParentDirectory();

    // A folder that cannot be created is logged and still returned, so callers may receive a path
    // that does not exist.
    if (! folder.isDirectory() && ! folder.createDirectory())
        log ("Editor: Cannot create the library folder " + folder.getFullPathName() + "...");

    return folder;
}

void KesmoEditor::collectLibraryItems (const juce::PopupMenu& menu, const juce::File& folder)
{
    // Every item of the tree stands for the file its text names in the folder of its submenu path,
    // so a chosen ID always loads the file the user saw, whatever the numbering.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // Recurses with the folder extended by the submenu's title: an item "Sub" in a submenu
        // "Bass" maps to Bass/Sub below the root. Entries with id 0, such as separators, are not
        // recorded. Ids have to be unique across the whole tree, because a repeated one would
        // replace the earlier file.
        if (item.subMenu != nullptr)
            collectLibraryItems (*item.subMenu, folder.getChildFile (item.text));
        else if (item.itemID != 0)
            libraryMenuFiles[item.itemID] = folder.getChildFile (item.text);
    }
}

juce::PopupMenu KesmoEditor::createRecentMenu (juce::RecentlyOpenedFilesList& list, int baseId)
{
    juce::PopupMenu menu;
    // Shows file names without their paths and leaves out files that no longer exist. JUCE numbers
    // the items by their index in the list, even when entries are skipped, so subtracting the base
    // gives the right file.
    list.createPopupMenuItems (menu, baseId, false, true);
    return menu;
}

juce::PopupMenu KesmoEditor::createProgramOptionsMenu()
{
    auto* commands = &processor.getApplicationCommandManager();
    const auto folder = getLibraryFolder (false);
    // The builder advances the counter through the pointer, so it gets a local copy; each menu
    // then starts numbering from the same value.
    int counter = programLibraryCounter;
    const auto library = processor.buildLibraryProgramMenu (folder, &counter);

    // The map is shared with the zone options menu and holds only the files of the menu built
    // last. A result therefore has to be applied before the other options menu is created.
    libraryMenuFiles.clear();
    collectLibraryItems (library, folder);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSubMenu ("Instrument Library", library);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdLoadProgram);
    menu.addCommandItem (commands, cmdLoadBank);
    menu.addSubMenu ("Recent Programs", createRecentMenu (processor.getRecentProgramFileList(), recentProgramsBase));
    menu.addSubMenu ("Recent Banks", createRecentMenu (processor.getRecentBankFileList(), recentBanksBase));
    menu.addSeparator();
    menu.addCommandItem (commands, cmdSaveProgramAs);
    menu.addCommandItem (commands, cmdSaveBankAs);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdExportProgramSfz16);
    menu.addCommandItem (commands, cmdExportProgramSfz24);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdRenameProgram);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdResetProgram);
    menu.addCommandItem (commands, cmdResetBank);
    return menu;
}

// Decodes the id by range: recent programs, then recent banks, then the library files collected
// when the menu was built. The ranges are bounded by the present list lengths, and an id found in
// none of the three is ignored. Programs load into the slot that is current now; failures are
// shown to the user.
void KesmoEditor::applyProgramOptionsMenuResult (int result)
{
    const int program = processor.getCurrentProgram();
    auto& recentPrograms = processor.getRecentProgramFileList();
    auto& recentBanks = processor.getRecentBankFileList();

    if (result >= recentProgramsBase && result < recentProgramsBase + recentPrograms.getNumFiles())
        reportFailure (processor.loadProgramFromFile (program, recentPrograms.getFile (result - recentProgramsBase)));
    else if (result >= recentBanksBase && result < recentBanksBase + recentBanks.getNumFiles())
        reportFailure (processor.loadBankFromFile (recentBanks.getFile (result - recentBanksBase)));
    else if (auto found = libraryMenuFiles.find (result); found != libraryMenuFiles.end())
        reportFailure (processor.loadProgramFromFile (program, found->second));
}

void KesmoEditor::showProgramOptionsMenu (juce::Component* target)
{
    auto menu = createProgramOptionsMenu();
    applyProgramOptionsMenuResult (showPopupMenu (menu, target));
}

juce::PopupMenu KesmoEditor::createZoneOptionsMenu()
{
    auto* commands = &processor.getApplicationCommandManager();
    const auto folder = getLibraryFolder (true);
    int counter = sampleLibraryCounter;
    const auto library = processor.buildLibrarySampleMenu (folder, &counter);

    // Replaces the file map of the program options menu, as the two menus share it.
    libraryMenuFiles.clear();
    collectLibraryItems (library, folder);

    auto* program = processor.getCurrentProgramObject();
    const int zone = processor.getCurrentZone();
    // Needs both a program with zones and a selected index inside its range. If either is missing,
    // the zone entries are left out of the menu altogether instead of being shown disabled.
    const bool zoneValid =
        program != nullptr && program->get_num_zones() > 0 && zone >= 0 && zone < program->get_num_zones();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSubMenu ("Samples Library", library);
    menu.addSeparator();
    menu.addCommandItem (commands, cmdLoadSample);

    if (zoneValid)
        menu.addCommandItem (commands, cmdReplaceSample);

    menu.addSubMenu ("Recent Samples", createRecentMenu (processor.getRecentSampleFileList(), recentSamplesBase));
    menu.addSeparator();
    menu.addCommandItem (commands, cmdAddZone);

    if (zoneValid)
    {
        menu.addSeparator();
        menu.addCommandItem (commands, cmdRenameZone);
        menu.addCommandItem (commands, cmdDuplicateZone);
        menu.addCommandItem (commands, cmdDeleteZone);
        menu.addCommandItem (commands, cmdDeleteAllZones);
        menu.addSeparator();
        menu.addCommandItem (commands, cmdChangeZoneByMidiNote);
        menu.addSeparator();
        menu.addCommandItem (commands, cmdExportSelectedSampleWav);
        menu.addCommandItem (commands, cmdExportZonesWav);
    }

    return menu;
}

// Recent samples are tried first, then the library map. Both routes append to the current program,
// and both report a failed load.
void KesmoEditor::applyZoneOptionsMenuResult (int result)
{
    auto& recentSamples = processor.getRecentSampleFileList();

    if (result >= recentSamplesBase && result < recentSamplesBase + recentSamples.getNumFiles())
        loadSampleFromRecentSampleFileList (result - recentSamplesBase);
    else if (auto found = libraryMenuFiles.find (result); found != libraryMenuFiles.end())
        reportFailure (processor.appendSampleFromFile (processor.getCurrentProgram(), found->second, -1, -1));
}

void KesmoEditor::showZoneOptionsMenu (juce::Component* target)
{
    auto menu = createZoneOptionsMenu();
    applyZoneOptionsMenuResult (showPopupMenu (menu, target));
}

void KesmoEditor::loadSampleFromRecentSampleFileList (int index)
{
    auto& recentSamples = processor.getRecentSampleFileList();

    // The index is checked here as well as in the menu handler, so a caller with an outdated or
    // negative index has no effect.
    if (index >= 0 && index < recentSamples.getNumFiles())
        reportFailure (
            processor.appendSampleFromFile (processor.getCurrentProgram(), recentSamples.getFile (index), -1, -1));
}
