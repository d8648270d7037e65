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
constexpr const char* computerKeys = "zsxdcvgbhnjmq2w3er5t6y7ui9o0p";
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
    state.stage = __atomic_load_n (&voice.ampEnv.stage, __ATOMIC_RELAXED);
    state.zone = __atomic_load_n (&voice.zoneIndex, __ATOMIC_RELAXED);
    state.key = __atomic_load_n (&voice.key, __ATOMIC_RELAXED);
    __atomic_load (&voice.position, &state.position, __ATOMIC_RELAXED);
    return state;
}

SampleEditorContentComponent::SampleEditorContentComponent (KesmoEditor* e, bool ownWindow)
    : FloatingBubblesProvider (e, this, 8),
      editor (e),
      processor (&e->processor),
      zoneParameterQueue ((size_t) Kesmo::getNumZoneParameters()),
      inOwnWindow (ownWindow)
{
    setLookAndFeel (&editor->getLookAndFeel());
    setOpaque (true);
    setWantsKeyboardFocus (true);

    processor->addKesmoListener (this);

    listConstrainer.setMinimumWidth (0);
    listConstrainer.setMaximumWidth (editor->transformBounds (0, 0, 600, 0).getWidth());

    properties = std::make_unique<SampleEditorWaveProperties> (this, editor);
    addAndMakeVisible (*properties);
    properties->setExplicitFocusOrder (focusOrderStrip);

    zoneList = std::make_unique<SampleEditorZoneListBox> (this, editor);
    zoneList->setExplicitFocusOrder (focusOrderList);
    zoneList->setModel (this);
    zoneList->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*zoneList);
    zoneList->getVerticalScrollBar().setLookAndFeel (&editor->getLookAndFeel());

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
    keyboard->setMidiChannelsToDisplay (0xffff);
    keyboard->setMidiChannel (1);
    keyboard->setKeyPressBaseOctave (4);
    keyboard->setLowestVisibleKey (24);
    keyboard->setKeyWidth (16.0f);
    keyboard->setVelocity (1.0f, true);
    keyboard->clearKeyMappings();

    for (int i = 0; computerKeys[i] != 0; ++i)
        keyboard->setKeyPressForNote (juce::KeyPress (computerKeys[i], 0, 0), i);

    if (keyboard->isShowing())
        keyboard->grabKeyboardFocus();

    sendLookAndFeelChange();
    startTimer (20);
}

SampleEditorContentComponent::~SampleEditorContentComponent()
{
    auto& commands = processor->getApplicationCommandManager();
    commands.setFirstCommandTarget (editor);
    setApplicationCommandManagerToWatch (nullptr);
    processor->setSampleEditorListBoxWidth (zoneList->getWidth());
    zoneList->removeComponentListener (this);
    processor->removeKesmoListener (this);
    stopTimer();

    zoneList->getVerticalScrollBar().setLookAndFeel (nullptr);
    properties.reset();
    zoneList.reset();
    listEdge.reset();
    waveView.reset();
    keyboard.reset();
    setLookAndFeel (nullptr);
}

//==================================================================================================
KESMO_ZONE* SampleEditorContentComponent::getShownZoneRecord() const
{
    if (auto* program = processor->getProgramObject (shownProgram))
        return program->get_zone (shownZone);

    return nullptr;
}

int SampleEditorContentComponent::scaledHeight (int designHeight) const
{
    return editor->transformBounds (0, 0, 0, designHeight).getHeight();
}

bool SampleEditorContentComponent::isPluginFile (const juce::String& path)
{
    return juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase() == ".so";
}

bool SampleEditorContentComponent::isRowSounding (int row) const
{
    return row >= 0 && row < soundingFlags.size() && soundingFlags[row];
}

void SampleEditorContentComponent::setProgramAndZone (int program, int zone, bool keepRowSelection)
{
    shownProgram = program;
    shownZone = zone;
    auto* record = processor->getProgramObject (program);

    auto& commands = processor->getApplicationCommandManager();
    commands.registerAllCommandsForTarget (this);
    commands.setFirstCommandTarget (this);
    setApplicationCommandManagerToWatch (&commands);

    if (auto* window = findParentComponentOfClass<SampleEditorWindow>())
    {
        juce::String title ("Kesmo 2 - Program ");
        title << juce::String::formatted ("%03d", program + 1) << " "
              << (record != nullptr ? juce::String::fromUTF8 (record->name) : juce::String());

        if (record != nullptr && record->pzones != nullptr && zone >= 0 && zone < record->get_num_zones())
            title << " - Zone " << juce::String::formatted ("%03d", zone + 1) << " "
                  << KesmoUtils::cleanupSampleFilename (juce::String::fromUTF8 (record->pzones[zone].name));
        else
            title << " - No Zones ";

        window->setName (title);
    }

    soundingFlags.clearQuick();

    if (record != nullptr)
        soundingFlags.insertMultiple (0, false, record->get_num_zones());

    zoneList->setBounds (0, 0, processor->getSampleEditorListBoxWidth(), getHeight());
    zoneList->updateContent();

    if (! keepRowSelection)
    {
        zoneList->deselectAllRows();
        zoneList->selectRow (zone, false, true);
    }

    zoneList->removeComponentListener (this);
    zoneList->addComponentListener (this);

    properties->setZoneDisplay (program, zone);
    waveView->setZoneDisplay (program, zone);
}

//==================================================================================================
void SampleEditorContentComponent::resized()
{
    const int stripHeight = juce::jmin (scaledHeight (142), getHeight());
    const int top = stripHeight, height = getHeight() - stripHeight;
    properties->setBounds (0, 0, getWidth(), stripHeight);

    zoneList->setRowHeight (scaledHeight (30));
    const int listWidth = juce::jmin (zoneList->getWidth(), getWidth());
    zoneList->setBounds (0, top, listWidth, height);

    const int edgeWidth = juce::jmin (4, getWidth() - listWidth);
    listEdge->setBounds (listWidth, top, edgeWidth, height);
    waveView->setBounds (listWidth + edgeWidth, top, getWidth() - listWidth - edgeWidth, height);

    keyboard->setBounds (0, getHeight(), getWidth(), 40);
}

void SampleEditorContentComponent::childBoundsChanged (juce::Component* child)
{
    if (child == zoneList.get())
        resized();
}

void SampleEditorContentComponent::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component == zoneList.get())
        processor->setSampleEditorListBoxWidth (zoneList->getWidth());
}

void SampleEditorContentComponent::lookAndFeelChanged()
{
    // Also called while the constructor sets the look-and-feel, before the list exists.
    if (zoneList == nullptr)
        return;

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

void SampleEditorContentComponent::paintOverChildren (juce::Graphics& g)
{
    if (listEdge == nullptr)
        return;

    const int w = (int) (20.0f * editor->getScaleFactor());
    const float x = (float) listEdge->getX();
    juce::ColourGradient shadow (
        juce::Colours::black.withAlpha (0.25f), x, 0.0f, juce::Colours::transparentBlack, x - (float) w, 0.0f, false);
    shadow.addColour (0.4, juce::Colours::black.withAlpha (0.07f));
    shadow.addColour (0.6, juce::Colours::black.withAlpha (0.02f));
    g.setGradientFill (shadow);
    g.fillRect (listEdge->getX() - w, zoneList->getY(), w, getHeight());
}

bool SampleEditorContentComponent::keyPressed (const juce::KeyPress& key)
{
    return keyboard != nullptr && keyboard->keyPressed (key);
}

bool SampleEditorContentComponent::keyStateChanged (bool isKeyDown)
{
    return keyboard != nullptr && keyboard->keyStateChanged (isKeyDown);
}

//==================================================================================================
void SampleEditorContentComponent::timerCallback()
{
    bool repaintWave = false;
    const bool readBackAll = zoneParameterQueue.drain (
        [&] (int index)
        {
            // Loop mode, loop start, loop end and the first slice are drawn by the wave view.
            if (index >= 0 && index <= 3)
                repaintWave = true;
        });

    if ((repaintWave || readBackAll) && waveView->isVisible())
        waveView->repaint();

    for (auto& flag : soundingFlags)
        flag = false;

    bool anySounding = false;

    for (auto& voice : processor->voices)
    {
        const auto state = readVoice (voice);

        if (state.stage == 0)
            continue;

        anySounding = true;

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
    auto* record = processor->getProgramObject (shownProgram);
    return record != nullptr ? record->get_num_zones() : 0;
}

juce::String SampleEditorContentComponent::getRowText (int row) const
{
    auto* record = processor->getProgramObject (shownProgram);
    auto* zone = record != nullptr ? record->get_zone (row) : nullptr;

    if (zone == nullptr)
        return {};

    juce::String text;
    text << juce::String::formatted ("%03d ", row + 1)
         << KesmoUtils::cleanupSampleFilename (juce::String::fromUTF8 (zone->name)) << " "
         << KesmoUtils::formatNote (zone->midi_root_key, false) << " " << zone->lo_input_range.midi_vel << "-"
         << zone->hi_input_range.midi_vel;
    return text.trim();
}

void SampleEditorContentComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (findColour (KesmoLookAndFeel::sampleEditorListboxSelectionColourId));

    const auto text = getRowText (row);

    if (text.isEmpty())
        return;

    auto font = processor->sharedResources().systemFont.withHeight ((float) height * 0.8f);
    g.setFont (row == shownZone ? font.boldened() : font);

    const bool sounding = isRowSounding (row);
    const int colourId = selected ? (sounding ? KesmoLookAndFeel::sampleEditorListboxTextPlaySelectedColourId
                                              : KesmoLookAndFeel::sampleEditorListboxTextSelectedColourId)
                                  : (sounding ? KesmoLookAndFeel::sampleEditorListboxTextPlayColourId
                                              : KesmoLookAndFeel::sampleEditorListboxTextColourId);
    g.setColour (findColour (colourId));
    g.drawFittedText (
        text, 8, 0, juce::jmax (0, width - 16), juce::jmax (0, height), juce::Justification::centredLeft, 1);
}

void SampleEditorContentComponent::selectedRowsChanged (int lastRowSelected)
{
    auto* record = processor->getProgramObject (shownProgram);

    if (record == nullptr || lastRowSelected < 0 || lastRowSelected >= record->get_num_zones())
        return;

    shownZone = lastRowSelected;
    waveView->setZoneDisplay (shownProgram, shownZone);
    properties->setZoneDisplay (shownProgram, shownZone);
    properties->setZoneSelection (zoneList->getSelectedRows());
    repaint();
}

void SampleEditorContentComponent::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    auto* zone = getShownZoneRecord();

    if (zone == nullptr)
        return;

    int note = zone->midi_root_key;

    if (note < zone->lo_input_range.midi_key)
        note = zone->lo_input_range.midi_key;

    if (note > zone->hi_input_range.midi_key)
        note = zone->hi_input_range.midi_key;

    // A window whose upper velocity is 0 would give a negative velocity: silence is the floor.
    const float velocity = juce::jlimit (0.0f, 1.0f, (float) (zone->hi_input_range.midi_vel - 1) / 127.0f);
    auto& state = processor->keyboardState;

    if (state.isNoteOn (1, note))
    {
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
    zoneList->updateContent();
    zoneList->repaint();
}

//==================================================================================================
bool SampleEditorContentComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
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
    if (program == shownProgram && (zone == -1 || zone == shownZone))
        zoneParameterQueue.push (param);
}

void SampleEditorContentComponent::pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi)
{
    setProgramAndZone (program, zone, fromMidi);
}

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

    resized();
}

//==================================================================================================
juce::ApplicationCommandTarget* SampleEditorContentComponent::getNextCommandTarget()
{
    return inOwnWindow ? editor : nullptr;
}

void SampleEditorContentComponent::getAllCommands (juce::Array<juce::CommandID>&) {}

void SampleEditorContentComponent::getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) {}

bool SampleEditorContentComponent::perform (const InvocationInfo&)
{
    return false;
}

juce::StringArray SampleEditorContentComponent::getMenuBarNames()
{
    return {};
}

juce::PopupMenu SampleEditorContentComponent::getMenuForIndex (int, const juce::String&)
{
    return {};
}

void SampleEditorContentComponent::menuItemSelected (int, int) {}
