/*
 * Shows one zone of one program for editing, with a property strip on top, a zone list at the
 * left, a wave view beside it and a keyboard placed below the visible area for note input.
 * setProgramAndZone chooses the shown pair, which the views, menus and commands then read; it also
 * registers the commands, so they work only after its first call. Processor notices refresh the
 * views directly, except zone parameter changes, which are queued for a 20 ms timer that also
 * polls the voices. One command table feeds the key mappings, getCommandInfo and perform, which
 * passes the work to the editor or processor.
 */
#include "SampleEditorContentComponent.h"

#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"
#include "KesmoVoice.h"
#include "SampleEditorWaveProperties.h"
#include "SampleEditorWaveView.h"
#include "SampleEditorWindow.h"

namespace
{
// One character per semitone, starting at a C: the index in the string is the note offset handed
// to the keyboard. 'z' is offset 0, 'm' 11, 'q' 12 and 'p' 28, so the order of the characters
// matters and inserting one shifts those after it.
constexpr const char* computerKeys = "zsxdcvgbhnjmq2w3er5t6y7ui9o0p";
// JUCE visits lower explicit focus orders first, so Tab goes from the strip to the list and then
// to the wave view. The gaps leave room for controls in between.
constexpr int focusOrderStrip = 100, focusOrderList = 500, focusOrderWave = 600;
} // namespace

//==================================================================================================
SampleEditorZoneListBox::SampleEditorZoneListBox (SampleEditorContentComponent* c, KesmoEditor* e)
    : juce::ListBox ({}, nullptr), content (c), editor (e), processor (&e->processor)
{
}

//==================================================================================================
SampleEditorContentComponent::VoiceState SampleEditorContentComponent::readVoice (const KesmoVoice& voice)
{
    // The audio thread writes these fields while the message thread reads them: relaxed atomic
    // loads of the aligned fields, never a torn value.
    VoiceState state;
    // Each field is loaded on its own, so the four values may come from slightly different
    // moments. Callers use them for display and for the double-click toggle, where such a mix does
    // little harm.
    state.stage = __atomic_load_n (&voice.ampEnv.stage, __ATOMIC_RELAXED);
    state.zone = __atomic_load_n (&voice.zoneIndex, __ATOMIC_RELAXED);
    state.key = __atomic_load_n (&voice.key, __ATOMIC_RELAXED);
    // This generic form stores through a pointer and, unlike the _n form above, also accepts types
    // that are neither integers nor pointers.
    __atomic_load (&voice.position, &state.position, __ATOMIC_RELAXED);
    return state;
}

// Builds the children in a fixed order: the zone list comes before the edge that resizes it, and
// colours are applied at the end, when the list they belong to exists. No program is chosen here;
// setProgramAndZone does that.
SampleEditorContentComponent::SampleEditorContentComponent (KesmoEditor* e, bool ownWindow)
    : FloatingBubblesProvider (e, this, 8),
      editor (e),
      processor (&e->processor),
      zoneParameterQueue ((size_t) Kesmo::getNumZoneParameters()),
      inOwnWindow (ownWindow)
{
    // This already triggers lookAndFeelChanged, which returns early because the list is still
    // null. The sendLookAndFeelChange at the end of the constructor does the real colouring.
    setLookAndFeel (&editor->getLookAndFeel());
    setOpaque (true);
    setWantsKeyboardFocus (true);

    processor->addKesmoListener (this);

    // The edge may drag the list down to nothing or out to 600 design units, converted to pixels
    // here because the constrainer works in pixels.
    listConstrainer.setMinimumWidth (0);
    listConstrainer.setMaximumWidth (editor->transformBounds (0, 0, 600, 0).getWidth());

    properties = std::make_unique<SampleEditorWaveProperties> (this, editor);
    addAndMakeVisible (*properties);
    properties->setExplicitFocusOrder (focusOrderStrip);

    zoneList = std::make_unique<SampleEditorZoneListBox> (this, editor);
    zoneList->setExplicitFocusOrder (focusOrderList);
    // The content is the list's model, so the list calls back into getNumRows, paintListBoxItem
    // and selectedRowsChanged. This object therefore has to outlive the list, which the destructor
    // ensures by deleting the list itself.
    zoneList->setModel (this);
    zoneList->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*zoneList);
    // The scroll bar gets the look-and-feel explicitly, so the destructor has to take it away
    // explicitly as well.
    zoneList->getVerticalScrollBar().setLookAndFeel (&editor->getLookAndFeel());

    // Dragging this edge changes the list's bounds directly. childBoundsChanged notices that and
    // moves the edge and the wave view to match.
    listEdge = std::make_unique<juce::ResizableEdgeComponent> (
        zoneList.get(), &listConstrainer, juce::ResizableEdgeComponent::rightEdge);
    addAndMakeVisible (*listEdge);
    listEdge->setAlwaysOnTop (true);

    waveView = std::make_unique<SampleEditorWaveView> (this, editor);
    addAndMakeVisible (*waveView);
    waveView->setExplicitFocusOrder (focusOrderWave);

    keyboard = std::make_unique<juce::MidiKeyboardComponent> (processor->keyboardState,
                                                              juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (*keyboard);
    // One bit per MIDI channel: 0xffff shows notes held on all 16 channels, while notes played
    // from here go out on channel 1.
    keyboard->setMidiChannelsToDisplay (0xffff);
    keyboard->setMidiChannel (1);
    // The base octave adds 12 notes per step to the key offsets, so 'z' plays note 4 * 12 + 0 = 48
    // and 'q' plays 48 + 12 = 60.
    keyboard->setKeyPressBaseOctave (4);
    keyboard->setLowestVisibleKey (24);
    keyboard->setKeyWidth (16.0f);
    keyboard->setVelocity (1.0f, true);
    // JUCE gives a new keyboard component its own letter mapping; it has to go first, or its keys
    // would stay active next to the ones added below.
    keyboard->clearKeyMappings();

    for (int i = 0; computerKeys[i] != 0; ++i)
        keyboard->setKeyPressForNote (juce::KeyPress (computerKeys[i], 0, 0), i);

    if (keyboard->isShowing())
        keyboard->grabKeyboardFocus();

    sendLookAndFeelChange();
    // 20 ms gives about 50 passes a second, which sets how quickly rows light up and queued
    // parameter changes reach the wave view.
    startTimer (20);
}

// Undoes the constructor and setProgramAndZone in dependency order: commands and listeners are
// detached while the children still exist, then the children go, and the look-and-feel is released
// last.
SampleEditorContentComponent::~SampleEditorContentComponent()
{
    auto& commands = processor->getApplicationCommandManager();
    // The command manager belongs to the processor and outlives this component, so its first
    // target must not stay pointed here.
    commands.setFirstCommandTarget (editor);
    // The main editor's keys come back (Escape is its panic key again).
    commands.getKeyMappings()->resetToDefaultMappings();
    setApplicationCommandManagerToWatch (nullptr);
    // Reads the list's width, so it has to run before the list is deleted below.
    storeListWidth();
    // Detached before the list is deleted, so that no movement notice from it reaches a component
    // that is being taken apart.
    zoneList->removeComponentListener (this);
    processor->removeKesmoListener (this);
    stopTimer();

    // JUCE expects components to let go of a look-and-feel before it is destroyed. The bar is
    // reached through the list, so this comes before zoneList.reset().
    zoneList->getVerticalScrollBar().setLookAndFeel (nullptr);
    properties.reset();
    zoneList.reset();
    listEdge.reset();
    waveView.reset();
    keyboard.reset();
    // This calls lookAndFeelChanged once more. The list pointer is null by now, so the call
    // returns early instead of colouring a deleted list.
    setLookAndFeel (nullptr);
}

//==================================================================================================
KESMO_ZONE* SampleEditorContentComponent::getShownZoneRecord() const
{
    // Looked up anew on each call instead of being cached, because zones can be added and removed
    // while the editor is open. Null when there is no program record; callers test the result
    // before using it.
    if (auto* program = processor->getProgramObject (shownProgram))
        return program->get_zone (shownZone);

    return nullptr;
}

// Converts a height in design units to pixels through the editor's transform, so the strip and the
// rows follow the GUI scale.
int SampleEditorContentComponent::scaledHeight (int designHeight) const
{
    return editor->transformBounds (0, 0, 0, designHeight).getHeight();
}

bool SampleEditorContentComponent::isPluginFile (const juce::String& path)
{
    // Only the extension counts, in any letter case: "synth.SO" matches, "synth.so.1" does not
    // because its extension is ".1". The unchecked file constructor accepts text that is not an
    // absolute path, which drag sources may deliver.
    return juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase() == ".so";
}

bool SampleEditorContentComponent::isRowSounding (int row) const
{
    // The flags can be shorter than the list for a moment, for example after a zone was added, so
    // a row beyond them counts as silent.
    return row >= 0 && row < soundingFlags.size() && soundingFlags[row];
}

// Makes a program and zone the shown pair and brings the commands, window title, list and both
// views in line with it. It is called for selection changes and after zones were added or removed.
// With keepRowSelection the user's selected rows stay as they are while the views still move to
// the new zone.
void SampleEditorContentComponent::setProgramAndZone (int program, int zone, bool keepRowSelection)
{
    // Set before anything else, because registering the commands below calls getCommandInfo, which
    // reads both values.
    shownProgram = program;
    shownZone = zone;
    auto* record = processor->getProgramObject (program);

    auto& commands = processor->getApplicationCommandManager();
    // Registration asks getCommandInfo about every command, and that reads the zone list and the
    // wave view, so this cannot move into the constructor ahead of them.
    commands.registerAllCommandsForTarget (this);
    commands.setFirstCommandTarget (this);
    // Lets the menu bar follow the command manager, so that it updates when the state of commands
    // changes.
    setApplicationCommandManagerToWatch (&commands);
    // Has to follow the registration: the key mappings accept keys only for registered commands,
    // and registering restores default keys that are sorted out here.
    takeOverDefaultKeys();

    if (auto* window = findParentComponentOfClass<SampleEditorWindow>())
    {
        juce::String title ("Kesmo 2 - Program ");
        // Numbers are shown from 1 and padded to three digits: program index 4 appears as 005.
        title << juce::String::formatted ("%03d", program + 1) << " "
              << (record != nullptr ? KesmoUtils::recordText (record->name) : juce::String());

        // The zone index is checked against the current count before pzones is indexed, since an
        // empty program can still be shown with zone 0.
        if (record != nullptr && record->pzones != nullptr && zone >= 0 && zone < record->get_num_zones())
            title << " - Zone " << juce::String::formatted ("%03d", zone + 1) << " "
                  << KesmoUtils::cleanupSampleFilename (KesmoUtils::recordText (record->pzones[zone].name));
        else
            title << " - No Zones ";

        window->setName (title);
    }

    // Rebuilt with one silent flag per zone, because flags of the previous program would light the
    // wrong rows. The next timer pass fills in what is sounding.
    soundingFlags.clearQuick();

    if (record != nullptr)
        soundingFlags.insertMultiple (0, false, record->get_num_zones());

    // Only the width matters here. The changed bounds reach childBoundsChanged, whose call to
    // resized puts the list back below the strip.
    zoneList->setBounds (
        0, 0, editor->transformBounds (0, 0, processor->getSampleEditorListBoxWidth(), 0).getWidth(), getHeight());
    // The list learns its new row count here; before that, selectRow would refuse a row beyond the
    // old count.
    zoneList->updateContent();

    if (! keepRowSelection)
    {
        // Clearing a selection calls selectedRowsChanged with -1, which that method ignores.
        // Selecting the row then calls it again with the real zone.
        zoneList->deselectAllRows();
        zoneList->selectRow (zone, false, true);
    }

    // Removed and added again so that repeated calls leave one registration. On the first call it
    // happens after the width was restored above, so that first placement is not written back as a
    // user change.
    zoneList->removeComponentListener (this);
    zoneList->addComponentListener (this);

    // Needed even though selectedRowsChanged does the same: no callback comes when the row
    // selection is kept or when the program has no zones.
    properties->setZoneDisplay (program, zone);
    waveView->setZoneDisplay (program, zone);
}

//==================================================================================================
void SampleEditorContentComponent::resized()
{
    // Capped at the component's height, so a very low window leaves a height of 0 for the list and
    // the wave view instead of a negative one.
    const int stripHeight = juce::jmin (scaledHeight (142), getHeight());
    const int top = stripHeight, height = getHeight() - stripHeight;
    properties->setBounds (0, 0, getWidth(), stripHeight);

    zoneList->setRowHeight (scaledHeight (30));
    // The list's own current width is the input, not a stored number, which is how a drag of the
    // edge survives the layout. A window narrower than the list trims it.
    const int listWidth = juce::jmin (zoneList->getWidth(), getWidth());
    zoneList->setBounds (0, top, listWidth, height);

    // The edge is 4 pixels wide, or less when the list leaves less room. With a width of 1000 and
    // a list of 300, the wave view starts at 304 and is 696 wide.
    const int edgeWidth = juce::jmin (4, getWidth() - listWidth);
    listEdge->setBounds (listWidth, top, edgeWidth, height);
    waveView->setBounds (listWidth + edgeWidth, top, getWidth() - listWidth - edgeWidth, height);

    // Placed just below the bottom edge, where it is clipped away. It stays a child with a real
    // size but serves only as the receiver of computer keys.
    keyboard->setBounds (0, getHeight(), getWidth(), 40);
}

void SampleEditorContentComponent::childBoundsChanged (juce::Component* child)
{
    // The list moves when the edge is dragged or when setProgramAndZone sets its width. resized
    // sets the list's bounds too and so leads back here, but the second round finds them
    // unchanged, and JUCE then sends no further notice.
    if (child == zoneList.get())
        resized();
}

void SampleEditorContentComponent::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // Saves the width on every change, so the processor holds the latest value when
    // setProgramAndZone next restores it.
    if (&component == zoneList.get())
        storeListWidth();
}

void SampleEditorContentComponent::storeListWidth()
{
    // Stored in design units (pixels at a GUI scale of 1), so that the list keeps its share of the
    // window at every scale instead of its pixel count.
    const auto scale = editor->getScaleFactor();
    // A list 450 pixels wide at a scale of 1.5 is stored as 300. A scale of 0 would divide by
    // zero, so the pixel width is stored instead.
    processor->setSampleEditorListBoxWidth (scale > 0.0f ? juce::roundToInt ((float) zoneList->getWidth() / scale)
                                                         : zoneList->getWidth());
}

void SampleEditorContentComponent::lookAndFeelChanged()
{
    // Also called while the constructor sets the look-and-feel, before the list exists.
    if (zoneList == nullptr)
        return;

    // Colours are copied onto the list as explicit overrides, so they do not follow a changed
    // look-and-feel by themselves and have to be set again on each change.
    zoneList->setColour (juce::ListBox::backgroundColourId,
                         findColour (KesmoLookAndFeel::sampleEditorListboxBackgroundColourId));
    zoneList->setColour (juce::ListBox::outlineColourId,
                         findColour (KesmoLookAndFeel::sampleEditorListboxOutlineColourId));
    zoneList->setColour (juce::ListBox::textColourId, findColour (KesmoLookAndFeel::sampleEditorListboxTextColourId));

    for (auto* bar : { &zoneList->getVerticalScrollBar(), &zoneList->getHorizontalScrollBar() })
    {
        bar->setColour (juce::ScrollBar::backgroundColourId,
                        findColour (KesmoLookAndFeel::sampleEditorScrollbarBackgroundColourId));
        bar->setColour (juce::ScrollBar::thumbColourId,
                        findColour (KesmoLookAndFeel::sampleEditorScrollbarThumbColourId));
        bar->setColour (juce::ScrollBar::trackColourId,
                        findColour (KesmoLookAndFeel::sampleEditorScrollbarTrackColourId));
    }

    repaint();
}

void SampleEditorContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KesmoLookAndFeel::backgroundMainColourId));
}

// Draws a soft shadow over the right side of the list, as if the wave view lay above it. It is
// painted after the children because the list would otherwise cover it.
void SampleEditorContentComponent::paintOverChildren (juce::Graphics& g)
{
    if (listEdge == nullptr)
        return;

    // 20 design units: 20 pixels at a scale of 1, 30 at 1.5.
    const int w = (int) (20.0f * editor->getScaleFactor());
    const float x = (float) listEdge->getX();
    // The gradient runs leftwards from the edge. With the two extra stops it falls quickly and
    // then fades out: at a scale of 1 it is 25% black at the edge, 7% at 8 pixels, 2% at 12 and
    // clear at 20.
    juce::ColourGradient shadow (
        juce::Colours::black.withAlpha (0.25f), x, 0.0f, juce::Colours::transparentBlack, x - (float) w, 0.0f, false);
    shadow.addColour (0.4, juce::Colours::black.withAlpha (0.07f));
    shadow.addColour (0.6, juce::Colours::black.withAlpha (0.02f));
    g.setGradientFill (shadow);
    g.fillRect (listEdge->getX() - w, zoneList->getY(), w, getHeight());
}

bool SampleEditorContentComponent::keyPressed (const juce::KeyPress& key)
{
    // Keys that reach this component are handed to the hidden keyboard, so notes can be played
    // without it having the focus. The result tells JUCE whether the key was used or should travel
    // on to the parent.
    return keyboard != nullptr && keyboard->keyPressed (key);
}

bool SampleEditorContentComponent::keyStateChanged (bool isKeyDown)
{
    // Releases arrive here rather than in keyPressed, so this path is what ends a held note. The
    // null check covers the time when the keyboard does not exist.
    return keyboard != nullptr && computerKeyboard.keyStateChanged (*keyboard, isKeyDown);
}

//==================================================================================================
void SampleEditorContentComponent::timerCallback()
{
    bool repaintWave = false;
    // The lambda sees each queued index and merely notes whether a repaint is needed, so many
    // changes within one pass cost a single repaint. A true result from drain asks for the repaint
    // whatever the indices were.
    const bool readBackAll = zoneParameterQueue.drain (
        [&] (int index)
        {
            // Loop mode, loop start, loop end and the first slice are drawn by the wave view.
            if (index >= 0 && index <= 3)
                repaintWave = true;
        });

    if ((repaintWave || readBackAll) && waveView->isVisible())
        waveView->repaint();

    // Flags are built from nothing on each pass, so a zone whose last voice ended loses its
    // highlight without any notice from the audio thread.
    for (auto& flag : soundingFlags)
        flag = false;

    bool anySounding = false;

    for (auto& voice : processor->voices)
    {
        const auto state = readVoice (voice);

        // Stage 0 marks a voice that is not sounding; its zone and key are leftovers and must not
        // light a row.
        if (state.stage == 0)
            continue;

        anySounding = true;

        // A sounding voice with a negative zone belongs to no row, yet it still counts as sounding
        // for the repaint below.
        if (state.zone >= 0)
        {
            if (state.zone < soundingFlags.size())
                soundingFlags.set (state.zone, true);
            else
                soundingFlags.add (true);
        }
    }

    if (anySounding)
    {
        // Remembers that rows may be drawn as sounding, so that one more repaint follows after the
        // last voice stops. Without it the final highlight would stay; with it, a silent editor
        // does not repaint the list every 20 ms.
        listShowedSounding = true;

        if (zoneList->isVisible())
            zoneList->repaint();
    }
    else if (listShowedSounding)
    {
        listShowedSounding = false;

        if (zoneList->isVisible())
            zoneList->repaint();
    }
}

//==================================================================================================
int SampleEditorContentComponent::getNumRows()
{
    // The count is read live from the record. A missing program gives 0 rows, hence an empty list.
    auto* record = processor->getProgramObject (shownProgram);
    return record != nullptr ? record->get_num_zones() : 0;
}

// Builds the text of a row from its number, the cleaned sample name, the root key and the velocity
// range: row 4 begins with 005 and, for velocities 1 to 100, ends with 1-100. An empty result
// means that the row has no zone.
juce::String SampleEditorContentComponent::getRowText (int row) const
{
    auto* record = processor->getProgramObject (shownProgram);
    auto* zone = record != nullptr ? record->get_zone (row) : nullptr;

    if (zone == nullptr)
        return {};

    juce::String text;
    text << juce::String::formatted ("%03d ", row + 1)
         << KesmoUtils::cleanupSampleFilename (KesmoUtils::recordText (zone->name)) << " "
         << KesmoUtils::formatNote (zone->midi_root_key, false) << " " << zone->lo_input_range.midi_vel << "-"
         << zone->hi_input_range.midi_vel;
    return text.trim();
}

void SampleEditorContentComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (findColour (KesmoLookAndFeel::sampleEditorListboxSelectionColourId));

    const auto text = getRowText (row);

    // JUCE may ask for rows past the end of the list to fill its area, and these have no text. The
    // selection background is already drawn by then.
    if (text.isEmpty())
        return;

    // The letters take 80% of the row height, so a 30 pixel row gets a 24 pixel font. Bold marks
    // the shown zone, which can differ from the selected rows when a selection was kept.
    auto font = processor->sharedResources().systemFont.withHeight ((float) height * 0.8f);
    g.setFont (row == shownZone ? font.boldened() : font);

    const bool sounding = isRowSounding (row);
    // Selection and sounding are independent, which gives four text colours. A selected row keeps
    // its own pair so that the text stands out from the selection background.
    const int colourId = selected ? (sounding ? KesmoLookAndFeel::sampleEditorListboxTextPlaySelectedColourId
                                              : KesmoLookAndFeel::sampleEditorListboxTextSelectedColourId)
                                  : (sounding ? KesmoLookAndFeel::sampleEditorListboxTextPlayColourId
                                              : KesmoLookAndFeel::sampleEditorListboxTextColourId);
    g.setColour (findColour (colourId));
    // The text gets 8 pixels of margin on either side. The limits at 0 keep a list dragged almost
    // shut from passing a negative width.
    g.drawFittedText (
        text, 8, 0, juce::jmax (0, width - 16), juce::jmax (0, height), juce::Justification::centredLeft, 1);
}

// Makes the row last selected the shown zone, while the strip also receives the whole set of
// selected rows. Reached by user clicks and by selectRow in setProgramAndZone.
void SampleEditorContentComponent::selectedRowsChanged (int lastRowSelected)
{
    auto* record = processor->getProgramObject (shownProgram);

    // Clearing the selection reports -1. Leaving here then keeps the zone that was shown, instead
    // of replacing it with an invalid index.
    if (record == nullptr || lastRowSelected < 0 || lastRowSelected >= record->get_num_zones())
        return;

    shownZone = lastRowSelected;
    waveView->setZoneDisplay (shownProgram, shownZone);
    properties->setZoneDisplay (shownProgram, shownZone);
    properties->setZoneSelection (zoneList->getSelectedRows());
    repaint();
}

// Auditions the shown zone: a double click starts its note, and another one stops it while it
// still sounds. The row argument is not needed because the click has already selected the row.
void SampleEditorContentComponent::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    auto* zone = getShownZoneRecord();

    if (zone == nullptr)
        return;

    // Starts from the root key and moves it into the zone's key range, since a note outside would
    // not trigger this zone. Root 60 with a range of 72 to 84 plays 72. In an inverted range the
    // upper key wins, as it is applied last.
    int note = zone->midi_root_key;

    if (note < zone->lo_input_range.midi_key)
        note = zone->lo_input_range.midi_key;

    if (note > zone->hi_input_range.midi_key)
        note = zone->hi_input_range.midi_key;

    // A window whose upper velocity is 0 would give a negative velocity: silence is the floor.
    const float velocity = juce::jlimit (0.0f, 1.0f, (float) (zone->hi_input_range.midi_vel - 1) / 127.0f);
    // Notes go through the keyboard state that the on-screen keyboard shares, so held keys are
    // known here whichever of the two started them.
    auto& state = processor->keyboardState;

    if (state.isNoteOn (1, note))
    {
        // The note is released in either case. If a voice of this zone was playing it, that was a
        // request to stop and the method ends. Otherwise the key was held for another zone, and
        // the note is started again below.
        state.noteOff (1, note, velocity);

        for (auto& voice : processor->voices)
        {
            const auto v = readVoice (voice);

            if (v.stage != 0 && v.key == note && v.zone == shownZone)
                return;
        }
    }

    state.noteOn (1, note, velocity);
}

juce::MouseCursor SampleEditorContentComponent::getMouseCursorForRow (int)
{
    return juce::MouseCursor::PointingHandCursor;
}

void SampleEditorContentComponent::refreshZoneList()
{
    // updateContent rereads the number of rows, but a renamed or edited zone leaves that number
    // unchanged, so the repaint is what brings new text to the screen.
    zoneList->updateContent();
    zoneList->repaint();
}

//==================================================================================================
bool SampleEditorContentComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Whatever the main editor accepts is accepted here too; in addition, a single plug-in library
    // may be dropped.
    if (editor->isInterestedInFileDrag (files))
        return true;

    return files.size() == 1 && isPluginFile (files[0]);
}

void SampleEditorContentComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (files.size() == 1 && isPluginFile (files[0]))
        processor->hostLoadPluginFromFile (juce::File (files[0]), false);

    editor->filesDropped (files, x, y);
}

void SampleEditorContentComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    // The drag notices go on to the main editor with x and y unchanged, that is, still relative to
    // this component.
    editor->fileDragEnter (files, x, y);
}

void SampleEditorContentComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    editor->fileDragMove (files, x, y);
}

void SampleEditorContentComponent::fileDragExit (const juce::StringArray& files)
{
    editor->fileDragExit (files);
}

//==================================================================================================
void SampleEditorContentComponent::pluginZoneParameterChanged (int program, int zone, int param, float)
{
    // Filters early and stores just the index; no component is touched here, and the timer does
    // the drawing. Zone -1 passes for any shown zone. The value is dropped because the wave view
    // is repainted as a whole.
    if (program == shownProgram && (zone == -1 || zone == shownZone))
        zoneParameterQueue.push (param);
}

void SampleEditorContentComponent::pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi)
{
    // A change that came from MIDI keeps the selected rows, so playing notes does not destroy a
    // multiple selection the user is about to edit.
    setProgramAndZone (program, zone, fromMidi);
}

// Clamps the wanted zone to the zones that now exist: with 3 zones, 3 becomes 2 and -1 becomes 0.
// An empty program is shown with zone 0, which the title and the menus treat as no zone.
void SampleEditorContentComponent::showZoneAfterChange (int zone)
{
    auto* record = processor->getProgramObject (shownProgram);
    const int count = record != nullptr ? record->get_num_zones() : 0;
    setProgramAndZone (shownProgram, count > 0 ? juce::jlimit (0, count - 1, zone) : 0, false);
}

void SampleEditorContentComponent::pluginZoneAdded (int program, int zone)
{
    if (program != shownProgram)
        return;

    if (shownZone >= zone)
        showZoneAfterChange (zone + 1);

    refreshZoneList();
}

void SampleEditorContentComponent::pluginZoneRemoved (int program, int zone)
{
    if (program != shownProgram)
        return;

    if (shownZone >= zone)
        showZoneAfterChange (zone - 1);

    refreshZoneList();
}

void SampleEditorContentComponent::pluginZoneChanged (int program, int zone)
{
    if (program != shownProgram)
        return;

    // The list shows every zone of the program, so it is refreshed for any of them, while the two
    // views need work only when their own zone changed.
    refreshZoneList();

    if (zone == shownZone)
    {
        waveView->updateDisplay();
        properties->updateDisplay();
    }
}

void SampleEditorContentComponent::pluginZoneMetadataChanged (int program, int zone)
{
    if (program != shownProgram)
        return;

    refreshZoneList();

    if (zone == shownZone)
    {
        // Unlike pluginZoneChanged, this asks the wave view for a plain repaint rather than
        // updateDisplay, while the strip is still updated in full.
        waveView->repaint();
        properties->updateDisplay();
    }
}

void SampleEditorContentComponent::pluginOptionChanged()
{
    // The GUI scale changes the pixel sizes: the window, the main editor and this content are laid
    // out again, in that order.
    if (auto* window = findParentComponentOfClass<SampleEditorWindow>())
        static_cast<juce::Component*> (window)->resized();

    if (auto* owner = findParentComponentOfClass<KesmoEditor>())
        static_cast<juce::Component*> (owner)->resized();

    // Called directly, since JUCE does not call resized when the bounds stay the same, yet row and
    // strip heights depend on the scale as well.
    resized();
}

//==================================================================================================
juce::ApplicationCommandTarget* SampleEditorContentComponent::getNextCommandTarget()
{
    // In its own window the content has no link to the main editor's commands through its parents,
    // so the editor is named as the next target. Otherwise null ends the chain here.
    return inOwnWindow ? editor : nullptr;
}

namespace
{
// One row of the command table. The id has to equal the enumerator used in the switches below, or
// perform would not carry the command out.
struct CommandSpec
{
    int id;
    const char* name;
    const char* category;
    /** Up to two default keys: key code and modifiers (0 code: none). */
    int key1, mods1, key2, mods2;
};

// Short names keep the table readable. commandModifier is Ctrl on Windows and Linux and Cmd on
// macOS.
constexpr int C = juce::ModifierKeys::commandModifier, S = juce::ModifierKeys::shiftModifier;

// In the order the command manager is given them.
const CommandSpec commandTable[] = {
    { 0x3000, "Load Bank...", "File", 0, 0, 0, 0 },
    { 0x3001, "Save Bank As...", "File", 0, 0, 0, 0 },
    { 0x3002, "Reset Bank", "File", 0, 0, 0, 0 },
    { 0x3100, "Load Program...", "File", 'q', C | S, 0, 0 },
    { 0x3101, "Save Program As...", "File", 's', C | S, 0, 0 },
    { 0x3102, "Reset Program", "File", 'k', C | S, 0, 0 },
    { 0x3103, "Rename Program", "File", 'r', C | S, 0, 0 },
    { 0x3104, "Export Program to 16bit SFZ...", "File", 'o', C | S, 0, 0 },
    { 0x3105, "Export Program to 24bit SFZ...", "File", 0, 0, 0, 0 },
    { 0x3200, "Load Sample...", "Zone", 'q', S, 0, 0 },
    { 0x3201, "Replace Sample...", "Zone", 0, 0, 0, 0 },
    { 0x3202, "Add New Zone", "Zone", 'n', C, 0, 0 },
    { 0x3203, "Rename Zone", "Zone", 'r', C, 0, 0 },
    { 0x3204, "Duplicate Zone", "Zone", 'd', C, 0, 0 },
    { 0x3205, "Delete Zone", "Zone", 'k', C, 0, 0 },
    { 0x3206, "Delete All Zones", "Zone", 'j', C, 0, 0 },
    { 0x3207, "Export Zones to WAV...", "Zone", 'o', C | S, 0, 0 },
    { 0x3208, "Export Selected Sample to WAV...", "Zone", 'o', C, 0, 0 },
    { 0x3300, "Undo", "Editing", 'z', C, 0, 0 },
    { 0x3301, "Redo", "Editing", 'z', C | S, 0, 0 },
    { 0x3302, "Repeat", "Editing", 'w', C, 0, 0 },
    { 0x3303, "Undo Enabled", "Editing", 0, 0, 0, 0 },
    { 0x3400, "Cut", "Editing", 'x', C, 0, 0 },
    { 0x3401, "Copy", "Editing", 'c', C, 0, 0 },
    { 0x3402, "Paste", "Editing", 'v', C, 0, 0 },
    { 0x3403, "Mix Paste", "Editing", 'v', C | S, 0, 0 },
    { 0x3404, "Trim", "Editing", 'b', C, 0, 0 },
    { 0x3500, "Select All", "Editing", 'a', C, 0, 0 },
    { 0x3501, "Select None", "Editing", 'a', C | S, 0, 0 },
    { 0x3600, "Zoom In", "Zoom", '+', 0, 0, 0 },
    { 0x3601, "Zoom Out", "Zoom", '-', 0, 0, 0 },
    { 0x3602, "Zoom All", "Zoom", '*', 0, 'x', S },
    { 0x3603, "Zoom Selection", "Zoom", '/', 0, 'z', S },
    { 0x3701, "Reverse", "Effects", '6', C, 0, 0 },
    { 0x3702, "Invert Polarity", "Effects", '7', C, 0, 0 },
    { 0x3703, "Swap Channels", "Effects", '8', C, 0, 0 },
    { 0x3704, "Remove DC", "Effects", '9', C, 0, 0 },
    { 0x3706, "Trim Silence", "Effects", '0', C, 0, 0 },
    { 0x3705, "Resample", "Effects", '5', C, 0, 0 },
    { 0x3800, "Insert Silence", "Volume", '1', C, 0, 0 },
    { 0x3801, "Mute", "Volume", '2', C, 0, 0 },
    { 0x3802, "Normalize", "Volume", '3', C, 0, 0 },
    { 0x3803, "Fade In", "Volume", '4', C, 0, 0 },
    { 0x3804, "Fade Out", "Volume", '4', C | S, 0, 0 },
    { 0x3900, "Insert Slice at Selection", "Slice", '.', C, 0, 0 },
    { 0x3901, "Remove Slices from Selection", "Slice", '.', C | S, 0, 0 },
    { 0x3902, "Remove All Slices", "Slice", ',', C, 0, 0 },
    { 0x3903, "Detect Threshold 25%", "Slice", '-', C | S, 0, 0 },
    { 0x3904, "Detect Threshold 50%", "Slice", 0, 0, 0, 0 },
    { 0x3905, "Detect Threshold 75%", "Slice", 0, 0, 0, 0 },
    { 0x3906, "Detect Threshold 100%", "Slice", 0, 0, 0, 0 },
    { 0x3907, "Slice Sample at Tempo Sync Beats", "Slice", '-', C, 0, 0 },
    { 0x3908, "Destructively Render Slices", "Slice", '#', C, 0, 0 },
    { 0x3909, "Export Midi File From Slices...", "Slice", '*', C, 0, 0 },
    { 0x390a, "Stop Playback when Slice Ends", "Slice", 0, 0, 0, 0 },
    { 0x390b, "Use White Keys Only", "Slice", 0, 0, 0, 0 },
    { 0x3a00, "Loop Selection", "Editing", 'l', C, 0, 0 },
    { 0x3b00, "Load Instrument...", "Host", 0, 0, 0, 0 },
    { 0x3b01, "Unload Instrument", "Host", 0, 0, 0, 0 },
    { 0x3b02, "Open Instrument Editor", "Host", 0, 0, 0, 0 },
    { 0x3b03, "Close Instrument Editor", "Host", 0, 0, 0, 0 },
    { 0x3c00, "Load Effect...", "Host", 0, 0, 0, 0 },
    { 0x3c01, "Unload Effect", "Host", 0, 0, 0, 0 },
    { 0x3c02, "Open Effect Editor", "Host", 0, 0, 0, 0 },
    { 0x3c03, "Close Effect Editor", "Host", 0, 0, 0, 0 },
    { 0x3b04, "Sample Instrument...", "Host", 0, 0, 0, 0 },
    { 0x3b05, "Use Static Processing Buffers", "Host", 0, 0, 0, 0 },
    { 0x3999, "Exit...", "File", juce::KeyPress::escapeKey, 0, 0, 0 },
};

// Returns zero to two keys, skipping those with code 0. For the id 0x3602 it returns '*' without
// modifiers and Shift+X; for 0x3000 the array is empty.
juce::Array<juce::KeyPress> defaultKeysOf (const CommandSpec& entry)
{
    juce::Array<juce::KeyPress> presses;

    for (auto [code, mods] : { std::pair<int, int> { entry.key1, entry.mods1 }, { entry.key2, entry.mods2 } })
        if (code != 0)
            presses.add (juce::KeyPress (code, juce::ModifierKeys (mods), 0));

    return presses;
}

const CommandSpec* findCommand (int id)
{
    // A plain search in table order. Null tells the callers that the id is not one of these
    // commands, which getCommandInfo and perform rely on.
    for (auto& entry : commandTable)
        if (entry.id == id)
            return &entry;

    return nullptr;
}
} // namespace

int SampleEditorContentComponent::getNumCommands()
{
    // Taken from the array itself, so the count follows when entries are added.
    return (int) std::size (commandTable);
}

// Runs a function later on the message thread, after the current command has returned. Several
// dialogs are opened this way.
void SampleEditorContentComponent::post (std::function<void (SampleEditorContentComponent&)> f)
{
    // The content can be deleted before the message arrives, so only a weak reference is kept and
    // the function is dropped if the target is gone. The function receives the content as an
    // argument and should not capture this itself.
    juce::WeakReference<SampleEditorContentComponent> self (this);
    juce::MessageManager::callAsync (
        [self, f]
        {
            if (auto* content = self.get())
                f (*content);
        });
}

void SampleEditorContentComponent::takeOverDefaultKeys()
{
    // The key mappings are shared with the main editor. While the sample editor shows, its keys
    // belong to its own commands alone (Escape closes it). A key that two of them share stays with
    // both, so that both menu items show it, and a press runs the first of them in the table, as
    // in the main editor: the manager tries the commands in the order of their mappings, which are
    // made again here in table order.
    auto* keys = processor->getApplicationCommandManager().getKeyMappings();

    // This pass has to finish before keys are added. removeKeyPress takes a key away from every
    // command, so in a single loop a later entry would strip an earlier one that shares its key,
    // as Command+Shift+O is shared by 0x3104 and 0x3207.
    for (auto& entry : commandTable)
        for (auto& press : defaultKeysOf (entry))
            keys->removeKeyPress (press);

    for (auto& entry : commandTable)
    {
        // Drops whatever registration gave this command, so that it ends up with exactly its table
        // keys and its mapping is made again in table order.
        keys->clearAllKeyPresses (entry.id);

        for (auto& press : defaultKeysOf (entry))
            keys->addKeyPress (entry.id, press);
    }
}

void SampleEditorContentComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (auto& entry : commandTable)
        commands.add (entry.id);
}

// Reports the name, keys, enabled state and tick of a command. The manager calls it at
// registration, and again when a menu item is built or a command is about to run, so the answer
// has to reflect the current state. An unknown id leaves info untouched.
void SampleEditorContentComponent::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    const auto* entry = findCommand (id);

    if (entry == nullptr)
        return;

    // The conditions, worked out once per call.
    auto* zone = getShownZoneRecord();
    auto* program = processor->getProgramObject (shownProgram);
    const int frames = zone != nullptr ? zone->num_samples : 0;
    const bool z = frames > 0;
    const bool l = zoneList->getNumSelectedRows() > 0;
    // select_length is a fraction of the sample, so one frame is 1 / frames: with 1000 frames the
    // selection needs at least 0.001. The test of z comes first and keeps frames from being 0 in
    // the division.
    const bool sel = z && zone->select_length >= 1.0 / (double) frames;
    const bool q = zone != nullptr && zone->num_cues > 0;
    const bool t = zone != nullptr && zone->mp_num_ticks > 0;
    const bool stereo = zone != nullptr && zone->num_channels == 2;
    const int channelMode = zone != nullptr ? zone->select_mode : 0;
    // The fallback of 1.0 counts as fully zoomed in, so zooming in is off without a zone.
    const double samplesPerPixel = zone != nullptr ? waveView->getSamplesPerPixel() : 1.0;
    const bool instrument = processor->hostHasPluginInstanceOpened();
    const bool effect = processor->hostHasEffectInstanceOpened();
    // The usual condition for editing commands: the shown zone has audio and at least one row is
    // selected.
    const bool zoneL = z && l;

    juce::String name (entry->name);

    // These names carry the description of the action concerned, so the menu text changes with the
    // undo history.
    if (id == editUndo)
        name = "Undo " + processor->getUndoDescription();
    else if (id == editRedo)
        name = "Redo " + processor->getRedoDescription();
    else if (id == editRepeat)
        name = processor->canRepeatLastAction() ? "Repeat " + processor->getUndoDescription() : "Repeat...";

    info.setInfo (name, juce::String(), entry->category, 0);

    info.defaultKeypresses.addArray (defaultKeysOf (*entry));

    // Commands without a case below, such as loading and saving, stay enabled and unticked.
    bool active = true, ticked = false;

    switch (id)
    {
        case zoneReplaceSample:
            // Asks only for a valid zone index, not for audio, so that a zone without a sample can
            // be given one.
            active = program != nullptr && shownZone >= 0 && shownZone < program->get_num_zones();
            break;
        case zoneRename:
        case zoneDuplicate:
        case zoneDelete:
            // Depends on the selected rows rather than on the sample length, so zones without
            // audio can be renamed, duplicated and deleted too.
            active = l;
            break;
        case zoneDeleteAll:
            active = program != nullptr && program->get_num_zones() > 0;
            break;
        case editUndo:
            active = processor->canUndo();
            break;
        case editRedo:
            active = processor->canRedo();
            break;
        case editRepeat:
            active = processor->canRepeatLastAction();
            break;
        case editUndoEnabled:
            ticked = processor->isUndoEnabled();
            break;
        case editCut:
        case editCopy:
        case editTrim:
        case editSelectNone:
        case zoomSelection:
        case volumeInsertSilence:
        case volumeFadeIn:
        case volumeFadeOut:
        case sliceInsertAtSelection:
        case editLoopSelection:
            // These commands work on a range, so in addition to an audible zone they need a
            // selection of at least one frame.
            active = zoneL && sel;
            break;
        case editPaste:
        case editMixPaste:
            active = zoneL && processor->isClipboardFull();
            break;
        case zoomIn:
            // Zooming in ends at one sample per pixel.
            active = zoneL && samplesPerPixel > 1.0;
            break;
        case effectSwapChannels:
            // Needs two channels as well as select_mode 0, so the command is off in the other
            // selection modes.
            active = zoneL && stereo && channelMode == 0;
            break;
        case editSelectAll:
        case zoomOut:
        case zoomAll:
        case effectReverse:
        case effectInvert:
        case effectRemoveDC:
        case effectResample:
        case effectTrimSilence:
        case volumeMute:
        case volumeNormalize:
        case sliceDetect25:
        case sliceDetect50:
        case sliceDetect75:
        case sliceDetect100:
            active = zoneL;
            break;
        case sliceRemoveFromSelection:
            active = zoneL && q && sel;
            break;
        case sliceRemoveAll:
        case sliceRender:
        case sliceExportMidi:
            active = zoneL && q;
            break;
        case sliceAtTempoSync:
            active = zoneL && t;
            break;
        case sliceStopAtEnd:
            active = zoneL;
            ticked = zone != nullptr && zone->cue_stop != 0;
            break;
        case sliceWhiteKeys:
            active = zoneL;
            ticked = zone != nullptr && zone->cue_white != 0;
            break;
        case hostUnloadInstrument:
        case hostSampleInstrument:
        case hostLoadEffect:
            // An effect can be loaded only while an instrument is loaded, so it shares the
            // instrument's condition.
            active = instrument;
            break;
        case hostOpenInstrumentEditor:
            // Open and close test the same state in opposite ways, so at most one of the two is
            // enabled at a time.
            active = instrument && ! processor->hostIsPluginEditorOpened();
            break;
        case hostCloseInstrumentEditor:
            active = instrument && processor->hostIsPluginEditorOpened();
            break;
        case hostUnloadEffect:
            active = effect;
            break;
        case hostOpenEffectEditor:
            active = effect && ! processor->hostIsEffectEditorOpened();
            break;
        case hostCloseEffectEditor:
            active = effect && processor->hostIsEffectEditorOpened();
            break;
        case hostStaticBuffers:
            ticked = processor->getHost().isStaticProcessingBuffersEnabled();
            break;
        default:
            break;
    }

    info.setActive (active);
    info.setTicked (ticked);
}

// Carries out a command, either at once through the processor or through a dialog of the main
// editor. It returns false for ids outside the table, which lets the manager try the next target.
// Conditions are not tested again here; JUCE asks getCommandInfo whether the command is active
// before it invokes it.
bool SampleEditorContentComponent::perform (const InvocationInfo& info)
{
    if (findCommand (info.commandID) == nullptr)
        return false;

    // Copied at the start, so that posted work applies to the zone that was shown when the command
    // was given, even if another is shown by the time it runs.
    const int p = shownProgram, z = shownZone;
    auto* e = editor;
    auto* k = processor;

    switch (info.commandID)
    {
        case fileLoadBank:
            e->showBankImportDialog();
            break;
        case fileSaveBankAs:
            e->showBankSaveDialog();
            break;
        case fileResetBank:
            e->showBankResetDialog();
            break;
        case fileLoadProgram:
            e->showProgramImportDialog (p);
            break;
        case fileSaveProgramAs:
            e->showProgramSaveDialog (p);
            break;
        case fileResetProgram:
            e->showProgramResetDialog (p);
            break;
        case fileRenameProgram:
            post ([p] (SampleEditorContentComponent& c) { c.editor->showProgramRenameDialog (p); });
            break;
        case fileExportProgramSfz16:
            e->showProgramExportToSfzDialog (p, 16);
            break;
        case fileExportProgramSfz24:
            e->showProgramExportToSfzDialog (p, 24);
            break;
        case zoneLoadSample:
            e->showImportSamplesDialog (p);
            break;
        case zoneReplaceSample:
            e->showZoneChangeSampleDialog (p, z);
            break;
        case zoneAddNew:
            e->showZoneAddDialog (p);
            break;
        case zoneRename:
        {
            // The rows are copied into the posted function, because the selection in the list may
            // change before the dialog opens.
            const auto rows = zoneList->getSelectedRows();
            post ([p, rows] (SampleEditorContentComponent& c) { c.editor->showZoneRenameDialog (p, rows); });
            break;
        }
        case zoneDuplicate:
            k->duplicateZone (p, z);
            break;
        case zoneDelete:
        {
            const auto rows = zoneList->getSelectedRows();

            // The number of selected rows picks the dialog; an empty selection opens none.
            if (rows.size() == 1)
                e->showZoneDeleteDialog (p, z);
            else if (rows.size() > 1)
                e->showZoneMultipleDeleteDialog (p, rows);

            break;
        }
        case zoneDeleteAll:
            e->showZoneDeleteAllDialog (p);
            break;
        case zoneExportZones:
            e->showExportSamplesDialog (p);
            break;
        case zoneExportSelected:
            e->showExportSelectedSampleDialog (p);
            break;
        case editUndo:
            k->undo();
            break;
        case editRedo:
            k->redo();
            break;
        case editRepeat:
            k->repeatLastAction();
            break;
        case editUndoEnabled:
            k->setUndoEnabled (! k->isUndoEnabled());
            break;
        case editCut:
            k->sampleEditorEditCut (p, z);
            break;
        case editCopy:
            k->sampleEditorEditCopy (p, z);
            break;
        case editPaste:
            k->sampleEditorEditPaste (p, z);
            break;
        case editMixPaste:
            k->sampleEditorEditMixPaste (p, z);
            break;
        case editTrim:
            k->sampleEditorEditTrim (p, z);
            break;
        case editSelectAll:
            k->sampleEditorSelectAll (p, z, 0);
            break;
        case editSelectNone:
            k->sampleEditorSelectNone (p, z);
            break;
        case zoomIn:
            k->sampleEditorZoomIn (p, z);
            break;
        case zoomOut:
            k->sampleEditorZoomOut (p, z);
            break;
        case zoomAll:
            k->sampleEditorZoomOutFull (p, z);
            break;
        case zoomSelection:
            k->sampleEditorZoomSelection (p, z);
            break;
        case effectReverse:
            k->sampleEditorReverse (p, z);
            break;
        case effectInvert:
            k->sampleEditorInvert (p, z);
            break;
        case effectSwapChannels:
            k->sampleEditorSwapChannels (p, z);
            break;
        case effectRemoveDC:
            k->sampleEditorRemoveDC (p, z);
            break;
        case effectResample:
            post ([p, z] (SampleEditorContentComponent& c) { c.editor->showResampleZoneDialog (p, z); });
            break;
        case effectTrimSilence:
            k->sampleEditorTrimSilence (p, z);
            break;
        case volumeInsertSilence:
            e->showInsertSilenceDialog (p, z);
            break;
        case volumeMute:
            k->sampleEditorMute (p, z);
            break;
        case volumeNormalize:
            k->sampleEditorNormalize (p, z);
            break;
        case volumeFadeIn:
            e->showVolumeFadeInDialog (p, z);
            break;
        case volumeFadeOut:
            e->showVolumeFadeOutDialog (p, z);
            break;
        case sliceInsertAtSelection:
            k->sampleEditorAddSliceAtSelection (p, z);
            break;
        case sliceRemoveFromSelection:
            k->sampleEditorRemoveSlicesFromSelection (p, z);
            break;
        case sliceRemoveAll:
            k->sampleEditorRemoveAllSlices (p, z);
            break;
        case sliceDetect25:
            // The threshold is a fraction: the 25% command passes 0.25, and the three below pass
            // 0.5, 0.75 and 1.0.
            k->sampleEditorOnsetSlice (p, z, 0.25f);
            break;
        case sliceDetect50:
            k->sampleEditorOnsetSlice (p, z, 0.5f);
            break;
        case sliceDetect75:
            k->sampleEditorOnsetSlice (p, z, 0.75f);
            break;
        case sliceDetect100:
            k->sampleEditorOnsetSlice (p, z, 1.0f);
            break;
        case sliceAtTempoSync:
            k->sampleEditorAutoSlice (p, z);
            break;
        case sliceRender:
            k->sampleEditorDestructivelyRenderSlices (p, z);
            break;
        case sliceExportMidi:
            e->showExportMidiFileFromSlicesDialog (p, z);
            break;
        case sliceStopAtEnd:
            // Written straight into the zone record, and getCommandInfo reads it back for the
            // tick. The record is fetched here by the shown zone, and nothing happens when there
            // is none.
            if (auto* zone = getShownZoneRecord())
                zone->cue_stop = zone->cue_stop != 0 ? 0 : 1;
            break;
        case sliceWhiteKeys:
            if (auto* zone = getShownZoneRecord())
                zone->cue_white = zone->cue_white != 0 ? 0 : 1;
            break;
        case fileExit:
            e->closeSampleEditor();
            break;
        case editLoopSelection:
            k->sampleEditorLoopSelection (p, z);
            break;
        case hostLoadInstrument:
            e->showHostLoadPluginDialog();
            break;
        case hostUnloadInstrument:
            k->hostPluginFree();
            break;
        case hostOpenInstrumentEditor:
            k->hostOpenPluginEditor();
            break;
        case hostCloseInstrumentEditor:
            k->hostClosePluginEditor();
            break;
        case hostSampleInstrument:
            post ([] (SampleEditorContentComponent& c) { c.editor->showHostSamplePluginDialog(); });
            break;
        case hostStaticBuffers:
        {
            // Flips the host's current setting; the tick in getCommandInfo reads the same setting,
            // so no copy is kept here.
            auto& host = k->getHost();
            host.setStaticProcessingBuffers (! host.isStaticProcessingBuffersEnabled());
            break;
        }
        case hostLoadEffect:
            e->showHostLoadEffectDialog();
            break;
        case hostUnloadEffect:
            k->hostEffectFree();
            break;
        case hostOpenEffectEditor:
            k->hostOpenEffectEditor();
            break;
        case hostCloseEffectEditor:
            k->hostCloseEffectEditor();
            break;
        default:
            return false;
    }

    return true;
}

//==================================================================================================
juce::StringArray SampleEditorContentComponent::getMenuBarNames()
{
    // The position of a name is the index that getMenuForIndex receives, so the order here and the
    // case numbers there have to change together.
    return { "File", "Zone", "Zoom", "Edit", "Volume", "Effects", "Cues", "Sampling" };
}

// Lists the recent files that still exist. Item ids are the base plus the position in the full
// list, not in the menu.
juce::PopupMenu SampleEditorContentComponent::recentFilesMenu (juce::RecentlyOpenedFilesList& list, int baseId) const
{
    juce::PopupMenu menu;

    if (auto* laf = processor->getLookAndFeel())
        menu.setLookAndFeel (laf);

    for (int i = 0; i < list.getNumFiles(); ++i)
    {
        const auto file = list.getFile (i);

        // Skipped files leave a gap in the ids: if the second of three files is missing, the ids
        // are base and base + 2. menuItemSelected can then subtract the base to get the right
        // file.
        if (file.exists())
            menu.addItem (baseId + i, file.getFileName());
    }

    return menu;
}

// Builds the menu afresh each time it is asked for, so it follows the shown zone, the recent files
// and the hosted plug-ins. Command items take their name, keys, tick and enabled state from
// getCommandInfo.
juce::PopupMenu SampleEditorContentComponent::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu menu;
    auto* laf = processor->getLookAndFeel();

    if (laf != nullptr)
        menu.setLookAndFeel (laf);

    auto* commands = &processor->getApplicationCommandManager();
    // Adds command items in the given order, with 0 standing for a separator. 0 is free for this
    // because no entry of the table has that id.
    auto add = [&] (std::initializer_list<int> ids)
    {
        for (auto id : ids)
        {
            if (id == 0)
                menu.addSeparator();
            else
                menu.addCommandItem (commands, id);
        }
    };

    auto* program = processor->getProgramObject (shownProgram);
    // Decides which zone items appear at all, whereas getCommandInfo decides whether an item that
    // appears is enabled.
    const bool hasZone =
        program != nullptr && program->get_num_zones() > 0 && shownZone >= 0 && shownZone < program->get_num_zones();
    const bool instrument = processor->hostHasPluginInstanceOpened();
    const bool effect = processor->hostHasEffectInstanceOpened();

    switch (index)
    {
        case 0:
            add ({ fileLoadProgram });
            menu.addSubMenu ("Recent Programs",
                             recentFilesMenu (processor->getRecentProgramFileList(), recentProgramBase));
            add ({ 0,
                   fileSaveProgramAs,
                   fileExportProgramSfz16,
                   fileExportProgramSfz24,
                   0,
                   fileRenameProgram,
                   fileResetProgram,
                   0,
                   fileExit });
            break;

        case 1:
            add ({ zoneLoadSample });

            // The replace item is added in a call of its own because it depends on the zone, while
            // the loading item and the recent samples are offered in an empty program too.
            if (hasZone)
                add ({ zoneReplaceSample });

            menu.addSubMenu ("Recent Samples",
                             recentFilesMenu (processor->getRecentSampleFileList(), recentSampleBase));
            add ({ 0, zoneAddNew });

            if (hasZone)
                add ({ 0,
                       zoneRename,
                       zoneDuplicate,
                       zoneDelete,
                       zoneDeleteAll,
                       0,
                       zoneExportSelected,
                       zoneExportZones });

            break;

        case 2:
            add ({ zoomIn, zoomOut, 0, zoomAll, zoomSelection });
            break;

        case 3:
            add ({ editUndo,
                   editRedo,
                   editRepeat,
                   0,
                   editUndoEnabled,
                   0,
                   editCut,
                   editCopy,
                   editPaste,
                   editMixPaste,
                   editTrim,
                   0,
                   editSelectAll,
                   editSelectNone,
                   0,
                   effectTrimSilence });
            break;

        case 4:
            add ({ volumeInsertSilence, 0, volumeMute, volumeNormalize, volumeFadeIn, volumeFadeOut });
            break;

        case 5:
            add ({ effectResample, 0, effectReverse, effectInvert, effectSwapChannels, 0, effectRemoveDC });
            break;

        case 6:
        {
            add ({ sliceInsertAtSelection, sliceRemoveFromSelection, sliceRemoveAll, 0 });
            juce::PopupMenu transients;

            // A submenu is a separate menu object, so it gets the look-and-feel on its own.
            if (laf != nullptr)
                transients.setLookAndFeel (laf);

            for (auto id : { sliceDetect25, sliceDetect50, sliceDetect75, sliceDetect100 })
                transients.addCommandItem (commands, id);

            menu.addSubMenu ("Slice Samples at Transients", transients);
            add ({ sliceAtTempoSync,
                   0,
                   sliceRender,
                   sliceExportMidi,
                   0,
                   sliceStopAtEnd,
                   sliceWhiteKeys,
                   0,
                   editLoopSelection });
            break;
        }

        case 7:
            // Without a hosted instrument this menu holds just the loading item and the recent
            // instruments. Effect items need both an instrument and an effect, apart from the one
            // that loads an effect.
            if (instrument)
            {
                add ({ hostSampleInstrument });
                juce::PopupMenu programs;

                if (laf != nullptr)
                    programs.setLookAndFeel (laf);

                // The hosted plug-in's programs get ids from hostedProgramBase up, and
                // menuItemSelected subtracts the same base to find the program.
                processor->hostCreateProgramsPopupMenuItems (programs, hostedProgramBase);

                const bool hasItems = programs.getNumItems() > 0;
                // With no programs the submenu is still shown but disabled, so the menu keeps its
                // shape.
                menu.addSubMenu ("Programs", programs, hasItems);
                add ({ hostStaticBuffers, 0 });
            }

            add ({ hostLoadInstrument });

            if (instrument)
                add ({ hostLoadEffect });

            menu.addSubMenu ("Recent Instruments",
                             recentFilesMenu (processor->getRecentPluginFileList(), recentInstrumentBase));

            if (instrument)
            {
                add ({ 0, hostOpenInstrumentEditor });

                if (effect)
                    add ({ hostOpenEffectEditor });

                add ({ 0, hostCloseInstrumentEditor });

                if (effect)
                    add ({ hostCloseEffectEditor });

                add ({ 0, hostUnloadInstrument });

                if (effect)
                    add ({ hostUnloadEffect });
            }

            break;

        default:
            break;
    }

    return menu;
}

// Handles the items that are not commands, namely recent files and hosted programs, by finding the
// range an id falls in and turning it into an index. Command items are run by the command manager.
void SampleEditorContentComponent::menuItemSelected (int itemId, int)
{
    // The range ends before base + count: with three files, base to base + 2 match. An empty list
    // matches nothing.
    auto inRange = [itemId] (int base, juce::RecentlyOpenedFilesList& list)
    { return itemId >= base && itemId < base + list.getNumFiles(); };

    auto& banks = processor->getRecentBankFileList();
    auto& programs = processor->getRecentProgramFileList();
    auto& samples = processor->getRecentSampleFileList();
    auto& instruments = processor->getRecentPluginFileList();

    if (inRange (recentBankBase, banks))
        processor->loadBankFromFile (banks.getFile (itemId - recentBankBase));
    else if (inRange (recentProgramBase, programs))
        processor->loadProgramFromFile (shownProgram, programs.getFile (itemId - recentProgramBase));
    else if (inRange (recentSampleBase, samples))
        editor->loadSampleFromRecentSampleFileList (itemId - recentSampleBase);
    else if (inRange (recentInstrumentBase, instruments))
        processor->hostLoadPluginFromFile (instruments.getFile (itemId - recentInstrumentBase), false);
    else if (itemId >= hostedProgramBase)
        processor->hostSetPluginProgram (itemId - hostedProgramBase);
}
