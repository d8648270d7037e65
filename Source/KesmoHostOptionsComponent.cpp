/*
 * Shows the sampling options as choosers, sliders and switches inside an alert window and stores
 * them as they change. A click or drag changes a field of the record, the record is copied into
 * the settings and written to disk, and updateState puts the whole record back on the controls
 * without notifying them. That refresh also asks the host for a memory estimate and whether the
 * options can be rendered, which enables or disables the window's OK button. The typed name goes
 * into the record alone and is not stored.
 */
#include "KesmoHostOptionsComponent.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoHost.h"
#include "KesmoLookAndFeel.h"
#include "KesmoUtils.h"

namespace
{
const auto captionJustification = juce::Justification::centredLeft;

/** The name at index in a name table, or its first name for an index outside it. */
template <size_t N>
juce::String tableName (const char* const (&names)[N], int index)
{
    // The template takes the table's length from its type, so a longer table needs no change here.
    // With five names, index 4 gives the last one, while 5 and -1 both give the first.
    return juce::String (names[juce::isPositiveAndBelow (index, (int) N) ? (size_t) index : 0]);
}

juce::String syncText (bool on)
{
    return on ? "SYNC" : "FREE";
}

/** A sync switch and its slider: ticks 1..128 while synchronised, else seconds up to freeSeconds. */
void showSync (juce::Button& button, juce::Slider& slider, int sync, double freeSeconds)
{
    // Only 1 counts as synchronised; another stored number shows as FREE.
    const bool on = sync == 1;
    button.setToggleState (on, juce::dontSendNotification);
    button.setButtonText (syncText (on));

    // The new range also clamps the value the slider holds at this moment, without telling
    // listeners. Callers therefore set the value again afterwards. The lower limit of 0.001 keeps
    // a free length above zero.
    if (on)
        slider.setRange (1.0, 128.0, 1.0);
    else
        slider.setRange (0.001, freeSeconds, 0.001);

    slider.setTextValueSuffix (on ? " ticks" : " s");
}
} // namespace

//==================================================================================================
KesmoHostOptionsComponent::KesmoHostOptionsComponent (KesmoEditor* e, KesmoHost* h)
    : editor (e),
      processor (e->processor),
      host (*h),
      presetCaption (e, "Preset", captionJustification, 0),
      presetChooser (e, 0),
      nameCaption (e, "Name", captionJustification, 0),
      nameField (e),
      channelCaption (e, "Channels", captionJustification, 0),
      channelChooser (e, 0),
      normalizeCaption (e, "Normalize", captionJustification, 0),
      normalizeChooser (e, 0),
      noteRangeCaption (e, "Note range", captionJustification, 0),
      noteMinChooser (e, 0),
      noteMaxChooser (e, 0),
      noteIntervalCaption (e, "Intervals", captionJustification, 0),
      noteIntervalChooser (e, 0),
      velocityRangeCaption (e, "Velocity range", captionJustification, 0),
      velocityMinChooser (e, 0),
      velocityMaxChooser (e, 0),
      velocityIntervalCaption (e, "Intervals", captionJustification, 0),
      velocityIntervalChooser (e, 0),
      tempoSyncCaption (e, "Tempo Sync", captionJustification, 0),
      tempoSyncChooser (e, 0),
      tempoCaption (e, "BPM", captionJustification, 0),
      tempoChooser (e, 0),
      durationCaption (e, "Duration", captionJustification, 0),
      durationSyncButton (e, "FREE"),
      tailCaption (e, "Tail", captionJustification, 0),
      tailSyncButton (e, "FREE"),
      loopLengthCaption (e, "Loop Length", captionJustification, 0),
      fadeoutCaption (e, "Apply fadeout", captionJustification, 0),
      fadeoutButton (e, "ON"),
      crossfadeCaption (e, "Crossfade loop", captionJustification, 0),
      crossfadeButton (e, "ON"),
      zeroCrossingCaption (e, "Zero crossing", captionJustification, 0),
      zeroCrossingButton (e, "ON"),
      appendCaption (e, "Append samples to existing program", captionJustification, 0),
      appendButton (e, "ON"),
      unloadCaption (e, "Unload plugin after sampling", captionJustification, 0),
      unloadButton (e, "ON"),
      oversampleCaption (e, "x2 oversampling", captionJustification, 0),
      oversampleButton (e, "ON"),
      saveSfzCaption (e, "Save SFZ to disk", captionJustification, 0),
      saveSfzButton (e, "ON"),
      memoryLabel (e, {}, captionJustification, 0),
      settings (processor.getPropertiesFile())
{
    // The settings pointer comes from processor, so processor must be initialised first. C++
    // follows the order of declaration in the class for this, not the order of the list above.
    options.readFromPropertiesFile (settings);
    // The name is not a stored key: it starts empty and the first resized() fills it.
    options.programName = {};

    setOpaque (false);
    setLookAndFeel (&editor->getLookAndFeel());
    nameField.setLookAndFeel (&editor->getLookAndFeel());

    using Ids = KesmoLookAndFeel::ThemeColourIds;
    const auto& lookAndFeel = editor->getLookAndFeel();

    for (auto* slider : { &durationSlider, &tailSlider, &loopLengthSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearBar);
        // A linear bar draws its number over the bar itself. The outline takes the same colour as
        // the background, so no separate frame stands out around the text.
        slider->setColour (juce::Slider::textBoxOutlineColourId,
                           lookAndFeel.findColour (Ids::sliderSmallBackgroundColourId));
        slider->setColour (juce::Slider::backgroundColourId,
                           lookAndFeel.findColour (Ids::sliderSmallBackgroundColourId));
        slider->setColour (juce::Slider::trackColourId, lookAndFeel.findColour (Ids::sliderSmallForegroundColourId));
        slider->setColour (juce::Slider::textBoxTextColourId, lookAndFeel.findColour (Ids::textLabelTextColourId));
    }

    // The loop length is a percentage in either sync mode, so its range is set once. The duration
    // and tail sliders get theirs from showSync at each refresh, because their unit can change.
    loopLengthSlider.setRange (0.0, 100.0, 1.0);
    loopLengthSlider.setTextValueSuffix (" %");

    // Each of these buttons flips its own state before it reports the click, which is why
    // buttonClicked can read the new state from the button and does not have to invert anything.
    for (auto* button : { &durationSyncButton,
                          &tailSyncButton,
                          &fadeoutButton,
                          &crossfadeButton,
                          &zeroCrossingButton,
                          &appendButton,
                          &unloadButton,
                          &oversampleButton,
                          &saveSfzButton })
        button->setClickingTogglesState (true);

    // A single click opens the editor, and leaving the field keeps the typed text instead of
    // discarding it.
    nameField.setEditable (true, false, false);
    // The sync mode has two values, reached with the arrows; nameButtonClicked has no menu for
    // this chooser.
    tempoSyncChooser.setNameButtonClickable (false);
    noteIntervalChooser.setNameButtonClickable (true);
    velocityIntervalChooser.setNameButtonClickable (true);

    // Creation order is stacking order: a later control lies above an earlier one.
    const std::initializer_list<juce::Component*> creationOrder { &presetCaption,
                                                                  &presetChooser,
                                                                  &nameCaption,
                                                                  &nameField,
                                                                  &channelCaption,
                                                                  &channelChooser,
                                                                  &normalizeCaption,
                                                                  &normalizeChooser,
                                                                  &noteRangeCaption,
                                                                  &noteMinChooser,
                                                                  &noteMaxChooser,
                                                                  &noteIntervalCaption,
                                                                  &noteIntervalChooser,
                                                                  &velocityRangeCaption,
                                                                  &velocityMinChooser,
                                                                  &velocityMaxChooser,
                                                                  &velocityIntervalCaption,
                                                                  &velocityIntervalChooser,
                                                                  &tempoSyncCaption,
                                                                  &tempoSyncChooser,
                                                                  &tempoCaption,
                                                                  &tempoChooser,
                                                                  &durationCaption,
                                                                  &durationSlider,
                                                                  &durationSyncButton,
                                                                  &tailCaption,
                                                                  &tailSlider,
                                                                  &tailSyncButton,
                                                                  &loopLengthCaption,
                                                                  &loopLengthSlider,
                                                                  &crossfadeCaption,
                                                                  &crossfadeButton,
                                                                  &zeroCrossingCaption,
                                                                  &zeroCrossingButton,
                                                                  &fadeoutCaption,
                                                                  &fadeoutButton,
                                                                  &appendCaption,
                                                                  &appendButton,
                                                                  &unloadCaption,
                                                                  &unloadButton,
                                                                  &oversampleCaption,
                                                                  &oversampleButton,
                                                                  &saveSfzCaption,
                                                                  &saveSfzButton,
                                                                  &memoryLabel };

    // One pass both stacks the controls and registers this component with them, by their actual
    // type. A new control in the list needs no further wiring when it is one of these three types,
    // but it still needs its place in resized() and its case in the matching callback.
    for (auto* c : creationOrder)
    {
        addAndMakeVisible (c);

        if (auto* chooser = dynamic_cast<SimpleComboboxComponent*> (c))
            chooser->addListener (this);
        else if (auto* slider = dynamic_cast<juce::Slider*> (c))
            slider->addListener (this);
        else if (auto* button = dynamic_cast<SimpleTextButton*> (c))
            button->addListener (this);
    }

    // The name field matches none of the three types in the loop, so it is registered by itself.
    nameField.addListener (this);
    // Comes last, when the record is read and the controls exist. It also puts the host's verdict
    // into renderable, which parentHierarchyChanged needs later.
    updateState();
}

KesmoHostOptionsComponent::~KesmoHostOptionsComponent()
{
    writeSettings(); // a drag the dialog's closing cut short
    // JUCE expects a look-and-feel to have no users left when it is deleted, and this one belongs
    // to the editor. Both explicit assignments from the constructor are undone here.
    nameField.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==================================================================================================
void KesmoHostOptionsComponent::resized()
{
    // Positions are in the editor's layout units and transformBounds turns them into component
    // bounds, so the whole form follows the editor's scale. Below the preset row the rows are 38
    // units apart, from 56 down to 436, with one column of controls starting at 176 and a second
    // block at 400.
    auto place = [this] (juce::Component& c, int x, int y, int w, int h)
    { c.setBounds (editor->transformBounds (x, y, w, h)); };

    place (presetCaption, 8, 2, 160, 30);
    place (presetChooser, 176, 2, 216, 30);
    place (channelCaption, 8, 56, 160, 30);
    place (channelChooser, 176, 56, 216, 30);
    // This caption spans 400 to 562 while its chooser starts at 512. The chooser stays visible and
    // clickable because it was added later and so lies on top.
    place (normalizeCaption, 400, 56, 162, 30);
    place (normalizeChooser, 512, 56, 104, 30);
    place (noteRangeCaption, 8, 94, 160, 30);
    place (noteMinChooser, 176, 94, 104, 30);
    place (noteMaxChooser, 288, 94, 104, 30);
    place (noteIntervalCaption, 400, 94, 104, 30);
    place (noteIntervalChooser, 512, 94, 104, 30);
    place (velocityRangeCaption, 8, 132, 160, 30);
    place (velocityMinChooser, 176, 132, 104, 30);
    place (velocityMaxChooser, 288, 132, 104, 30);
    place (velocityIntervalCaption, 400, 132, 104, 30);
    place (velocityIntervalChooser, 512, 132, 104, 30);
    place (tempoSyncCaption, 8, 170, 160, 30);
    place (tempoSyncChooser, 176, 170, 216, 30);
    place (tempoCaption, 400, 170, 104, 30);
    place (tempoChooser, 512, 170, 104, 30);
    place (durationCaption, 8, 208, 160, 30);
    place (durationSlider, 176, 208, 162, 30);
    place (durationSyncButton, 338, 208, 54, 30);
    place (crossfadeCaption, 400, 208, 162, 30);
    place (crossfadeButton, 562, 208, 54, 30);
    place (tailCaption, 8, 246, 160, 30);
    place (tailSlider, 176, 246, 162, 30);
    place (tailSyncButton, 338, 246, 54, 30);
    place (zeroCrossingCaption, 400, 246, 162, 30);
    place (zeroCrossingButton, 562, 246, 54, 30);
    place (loopLengthCaption, 8, 284, 160, 30);
    place (loopLengthSlider, 176, 284, 162, 30);
    place (fadeoutCaption, 400, 284, 162, 30);
    place (fadeoutButton, 562, 284, 54, 30);
    // The long text needs the width up to 394, which runs under the button at 338. As with the
    // normalise row, this relies on the caption being added before the button; the unload row is
    // built in the same way.
    place (appendCaption, 8, 322, 386, 30);
    place (appendButton, 338, 322, 54, 30);
    place (oversampleCaption, 400, 322, 162, 30);
    place (oversampleButton, 562, 322, 54, 30);
    place (unloadCaption, 8, 360, 386, 30);
    place (unloadButton, 338, 360, 54, 30);
    place (nameCaption, 8, 398, 160, 30);
    place (nameField, 176, 398, 216, 30);
    place (saveSfzCaption, 400, 398, 162, 30);
    place (saveSfzButton, 562, 398, 54, 30);
    place (memoryLabel, 8, 436, 616, 30);

    // updateState does not touch this text, so the chooser keeps showing the prompt after a preset
    // has been loaded.
    presetChooser.setDisplayText ("Select...");

    // The name starts as the hosted instrument's preset, once: a later layout (the window moving
    // to another scale, say) keeps what the user typed.
    if (! nameFilled)
    {
        nameFilled = true;
        nameField.setText (processor.hostGetPluginCurrentPresetName(), juce::dontSendNotification);
        // The text was set without notification, so labelTextChanged does not run and the record
        // has to be given the name here.
        options.programName = nameField.getText().trim();
    }
}

// JUCE calls this when the component or one of its parents is placed elsewhere, which includes the
// moment the form is put into its window.
void KesmoHostOptionsComponent::parentHierarchyChanged()
{
    // The refresh at construction ran before the content was in its window: set the button now, so
    // that stored options that cannot be rendered never open with OK enabled.
    enableAlertOkButton (renderable);
}

//==================================================================================================
void KesmoHostOptionsComponent::updateState()
{
    // From here on data goes only from the record to the controls. The toggle states and slider
    // values are set with dontSendNotification; otherwise each refresh would call back into
    // buttonClicked or sliderValueChanged, which save and refresh again.
    crossfadeButton.setToggleState (options.crossfadeLoop, juce::dontSendNotification);
    zeroCrossingButton.setToggleState (options.snapLoopToZero, juce::dontSendNotification);
    appendButton.setToggleState (options.appendSamples, juce::dontSendNotification);
    unloadButton.setToggleState (options.unloadPlugin, juce::dontSendNotification);
    oversampleButton.setToggleState (options.oversample, juce::dontSendNotification);
    saveSfzButton.setToggleState (options.saveSfz, juce::dontSendNotification);

    // A stored number outside the name table is shown as the first name, but the record keeps the
    // number until the user picks or steps to another.
    channelChooser.setDisplayText (tableName (KesmoSamplingChannels::__text, options.channelMode));
    noteMinChooser.setDisplayText (KesmoUtils::formatNote (options.noteMin, false));
    noteMaxChooser.setDisplayText (KesmoUtils::formatNote (options.noteMax, false));
    noteIntervalChooser.setDisplayText (juce::String (options.noteInterval));
    velocityMinChooser.setDisplayText (juce::String (options.velocityMin));
    velocityMaxChooser.setDisplayText (juce::String (options.velocityMax));
    velocityIntervalChooser.setDisplayText (juce::String (options.velocityIntervals));
    tempoSyncChooser.setDisplayText (tableName (KesmoHostSync::__text, options.tempoSync));
    tempoChooser.setDisplayText (juce::String (options.syncTempo));

    // The tempo can be chosen only in sync mode 0. Otherwise the chooser is disabled and dimmed,
    // but syncTempo keeps its value and is there again when the mode goes back to 0.
    const bool tempoFree = options.tempoSync == 0;
    tempoChooser.setEnabled (tempoFree);
    tempoChooser.setNameButtonClickable (tempoFree);
    tempoChooser.setAlpha (tempoFree ? 1.0f : 0.6f);

    normalizeChooser.setDisplayText (tableName (KesmoNormalizeModes::__text, options.normalizeMode));

    // A range change clamps only what the slider shows: the stored number keeps its value until the
    // slider is moved.
    showSync (durationSyncButton, durationSlider, options.durationSync, 30.0);
    // Must follow showSync, because a slider clamps to the range it has at that moment. A stored
    // 50 ticks set while the range still ended at 30 seconds would show as 30. In the right order,
    // a stored 0.5 with sync on shows as 1 tick while options.duration stays 0.5.
    durationSlider.setValue (options.duration, juce::dontSendNotification);

    loopLengthSlider.setTextValueSuffix (" %");
    loopLengthSlider.setValue (options.loopLength, juce::dontSendNotification);

    showSync (tailSyncButton, tailSlider, options.tailSync, 20.0);

    // A crossfaded loop leaves tail and fade-out without use, so their controls are locked and
    // dimmed. Their values stay in the record and are still shown and saved.
    const bool tailUsable = ! options.crossfadeLoop;

    // The casts give the braced list a single element type, without which the loop could not
    // deduce one for a slider and two buttons.
    for (juce::Component* c :
         { (juce::Component*) &tailSlider, (juce::Component*) &tailSyncButton, (juce::Component*) &fadeoutButton })
    {
        c->setEnabled (tailUsable);
        c->setAlpha (tailUsable ? 1.0f : 0.6f);
    }

    tailSlider.setValue (options.tail, juce::dontSendNotification);
    fadeoutButton.setToggleState (options.applyFadeout, juce::dontSendNotification);

    // Starts as false, so that OK is enabled only when the host reports the options as valid.
    bool valid = false;
    estimatedMemory = host.getEstimatedMemoryString (options, valid);
    // Kept because the form may not be in a window yet, in which case the call at the end finds no
    // button. parentHierarchyChanged applies the kept value once there is one.
    renderable = valid;
    memoryLabel.setButtonText (estimatedMemory);
    enableAlertOkButton (valid);
}

// Finds the button by walking up to the nearest alert window and looking through its direct
// children for one named OK, in either case of letters. Without such a window or button the call
// has no effect, so it can be made at any time.
void KesmoHostOptionsComponent::enableAlertOkButton (bool enabled)
{
    juce::AlertWindow* window = nullptr;

    for (auto* p = getParentComponent(); p != nullptr && window == nullptr; p = p->getParentComponent())
        window = dynamic_cast<juce::AlertWindow*> (p);

    if (window == nullptr)
        return;

    for (auto* child : window->getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            if (button->getName().equalsIgnoreCase ("OK"))
            {
                button->setEnabled (enabled);
                return;
            }
        }
    }
}

// The common end of a discrete change: record to settings in memory, settings to disk, then the
// controls. Callers must have changed the record before, as the refresh overwrites what the
// controls show. Without a settings object the first two steps do nothing and the choice lasts as
// long as the dialog.
void KesmoHostOptionsComponent::saveAndRefresh()
{
    options.saveToPropertiesFile (settings);
    writeSettings();
    updateState();
}

// Writes only when a value has changed since the last write, so extra calls, such as the one in
// the destructor, cost little.
void KesmoHostOptionsComponent::writeSettings()
{
    if (settings != nullptr)
        settings->saveIfNeeded();
}

//==================================================================================================
bool KesmoHostOptionsComponent::stepChooser (SimpleComboboxComponent* chooser, int delta)
{
    // Ties a chooser to the integer it edits and to the lowest and highest value the arrows may
    // reach, both included.
    struct Stepper
    {
        SimpleComboboxComponent* chooser;
        int* field;
        int lowest, highest;
    };

    // The pointers lead into this component's own record, so a step changes it directly. The
    // preset chooser is left out on purpose of the table's form: it edits no integer, and its
    // arrows therefore do nothing.
    const Stepper steppers[] = { { &channelChooser, &options.channelMode, 0, 4 },
                                 { &tempoSyncChooser, &options.tempoSync, 0, 1 },
                                 { &tempoChooser, &options.syncTempo, 1, 999 },
                                 { &noteMinChooser, &options.noteMin, 0, 119 },
                                 { &noteMaxChooser, &options.noteMax, 0, 119 },
                                 { &velocityMinChooser, &options.velocityMin, 0, 127 },
                                 { &velocityMaxChooser, &options.velocityMax, 0, 127 },
                                 { &noteIntervalChooser, &options.noteInterval, 1, 48 },
                                 { &velocityIntervalChooser, &options.velocityIntervals, 1, 12 },
                                 { &normalizeChooser, &options.normalizeMode, 0, 4 } };

    // Stepping wraps round at both ends. A highest note of 119 plus 1 is 120, above the range, and
    // becomes 0; 0 minus 1 becomes 119. A stored velocity of 200 is first pulled to 127, so one
    // step down gives 126 and one step up gives 0.
    for (const auto& s : steppers)
    {
        if (s.chooser != chooser)
            continue;

        // A stored value outside the range (from an edited file) steps from its nearest end.
        const auto v = juce::jlimit (s.lowest, s.highest, *s.field) + delta;
        *s.field = v < s.lowest ? s.highest : v > s.highest ? s.lowest : v;
        return true;
    }

    return false;
}

void KesmoHostOptionsComponent::prevButtonClicked (SimpleComboboxComponent* chooser, juce::Button*)
{
    // A chooser without a stepper changes nothing, so nothing is saved or redrawn for it.
    if (stepChooser (chooser, -1))
        saveAndRefresh();
}

void KesmoHostOptionsComponent::nextButtonClicked (SimpleComboboxComponent* chooser, juce::Button*)
{
    if (stepChooser (chooser, 1))
        saveAndRefresh();
}

// The four menu methods all open their menu through this call. It returns the ID of the chosen
// item once the menu has closed, or 0 when the menu was dismissed.
int KesmoHostOptionsComponent::showPopupMenu (juce::PopupMenu& menu, const juce::PopupMenu::Options& menuOptions)
{
    return menu.showMenu (menuOptions);
}

// Picks the menu for the clicked chooser. The short value lists offer common choices only; the
// arrows reach the numbers between them, such as a tempo of 121.
void KesmoHostOptionsComponent::nameButtonClicked (SimpleComboboxComponent* chooser, juce::Button*)
{
    if (chooser == &presetChooser)
        showPresetMenu();
    else if (chooser == &channelChooser)
        showChannelMenu();
    else if (chooser == &normalizeChooser)
        showValueMenu (normalizeChooser, options.normalizeMode, { 0, 1, 2, 3, 4 }, 0);
    else if (chooser == &noteMinChooser)
        showNoteMenu (noteMinChooser, options.noteMin);
    else if (chooser == &noteMaxChooser)
        showNoteMenu (noteMaxChooser, options.noteMax);
    else if (chooser == &velocityMinChooser || chooser == &velocityMaxChooser)
    {
        juce::Array<int> values;

        // Gives 0, 8, 16 and so on up to 120. The next step would be 128, beyond the highest
        // velocity, so 127 is added by hand as the last entry.
        for (int v = 0; v <= 120; v += 8)
            values.add (v);

        values.add (127);
        showValueMenu (
            *chooser, chooser == &velocityMinChooser ? options.velocityMin : options.velocityMax, values, 100);
    }
    else if (chooser == &tempoChooser)
    {
        // A disabled tempo chooser ignores clicks even when its name button was left clickable.
        if (tempoChooser.isEnabled())
            showValueMenu (tempoChooser, options.syncTempo, { 60, 80, 100, 120, 140, 160, 180 }, 100);
    }
    else if (chooser == &noteIntervalChooser)
        showValueMenu (noteIntervalChooser, options.noteInterval, { 1, 2, 6, 12, 24, 36, 48 }, 50);
    else if (chooser == &velocityIntervalChooser)
        showValueMenu (
            velocityIntervalChooser, options.velocityIntervals, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 50);
}

void KesmoHostOptionsComponent::showValueMenu (SimpleComboboxComponent& chooser,
                                               int& field,
                                               const juce::Array<int>& values,
                                               int minWidth)
{
    // The normalise menu lists names; every other menu lists its numbers.
    const bool named = &chooser == &normalizeChooser;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor->getLookAndFeel());

    // IDs are the value plus 1, because a menu returns 0 for a dismissal and the value 0 must
    // remain selectable. Velocity 0 has ID 1 and velocity 127 has ID 128; the entry equal to the
    // current value is ticked.
    for (auto v : values)
        menu.addItem (v + 1, named ? tableName (KesmoNormalizeModes::__text, v) : juce::String (v), true, v == field);

    auto menuOptions = juce::PopupMenu::Options().withTargetComponent (&chooser.getNameButton());

    // A width of 0, as the normalise menu passes, leaves both the size and the scroll position to
    // JUCE.
    if (minWidth > 0)
        menuOptions = menuOptions.withItemThatMustBeVisible (field + 1).withMinimumWidth (minWidth);

    const auto result = showPopupMenu (menu, menuOptions);

    if (result > 0)
    {
        // field refers to a member of the record, so this assignment is the whole change;
        // saveAndRefresh then stores and shows it. A dismissed menu skips both.
        field = result - 1;
        saveAndRefresh();
    }
}

void KesmoHostOptionsComponent::showNoteMenu (SimpleComboboxComponent& chooser, int& field)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor->getLookAndFeel());

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        juce::PopupMenu sub;

        // Each sub-menu holds one note name in ten octaves: pitch class 0 lists keys 0, 12 and so
        // on to 108, and pitch class 11 lists 11 to 119. Together they cover the same 0 to 119 as
        // the arrows, with IDs of key plus 1.
        for (int key = pitchClass; key < 120; key += 12)
            sub.addItem (key + 1, KesmoUtils::formatNote (key, false), true, key == field);

        menu.addSubMenu (KesmoUtils::formatNote (pitchClass, true), sub);
    }

    const auto result = showPopupMenu (menu,
                                       juce::PopupMenu::Options()
                                           .withTargetComponent (&chooser.getNameButton())
                                           .withItemThatMustBeVisible (field + 1)
                                           .withMaximumNumColumns (9));

    if (result > 0)
    {
        field = result - 1;
        saveAndRefresh();
    }
}

void KesmoHostOptionsComponent::showChannelMenu()
{
    auto* plugin = host.getPlugin();
    const int outputs = plugin != nullptr ? plugin->getTotalNumOutputChannels() : 0;

    // With no plug-in loaded, or one without outputs, there is nothing to choose from, so no menu
    // opens and the stored mode stays.
    if (outputs < 1)
    {
        updateState();
        return;
    }

    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor->getLookAndFeel());

    for (int mode = 0; mode < KesmoSamplingChannels::count; ++mode)
    {
        // A mono instrument has no sides to take one of.
        if (outputs == 1 && (mode == 2 || mode == 3))
            continue;

        // The ID follows the mode and not the position in the menu. The result minus 1 therefore
        // names the right mode even when two entries have been left out.
        menu.addItem (mode + 1, KesmoSamplingChannels::__text[mode], true, mode == options.channelMode);
    }

    const auto result =
        showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&channelChooser.getNameButton()));

    if (result > 0)
    {
        options.channelMode = result - 1;
        saveAndRefresh();
    }
}

void KesmoHostOptionsComponent::showPresetMenu()
{
    // The folder is listed anew each time the menu opens, so presets added meanwhile appear. The
    // array must outlive the menu, because the IDs are positions in it plus 1.
    const auto presets = KesmoHostOptions::findPresetFiles (processor.getApplicationSamplingOptionsDirectory());
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor->getLookAndFeel());

    for (int i = 0; i < presets.size(); ++i)
        menu.addItem (i + 1, presets.getReference (i).getFileNameWithoutExtension());

    // Presets use IDs from 1 upwards and 0 means dismissed, so -1 cannot collide with either,
    // however many presets there are.
    menu.addItem (-1, "Save as...");

    const auto result =
        showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&presetChooser.getNameButton()));

    if (result == -1)
    {
        editor->showHostOptionsSaveDialog (options);
    }
    else if (result >= 1 && result <= presets.size())
    {
        // loadPreset has already copied the record into the settings, so only the write to disk
        // and the refresh remain. A refused preset leaves the record as it was, and the refresh
        // then shows the same options again. The typed name is kept in both cases.
        options.loadPreset (presets.getReference (result - 1), settings);
        writeSettings();
        updateState();
    }
}

//==================================================================================================
void KesmoHostOptionsComponent::sliderValueChanged (juce::Slider* slider)
{
    // The number is stored in whatever unit the slider shows at that moment, ticks or seconds; the
    // matching sync field tells which.
    if (slider == &durationSlider)
        options.duration = slider->getValue();
    else if (slider == &tailSlider)
        options.tail = slider->getValue();
    else if (slider == &loopLengthSlider)
        options.loopLength = slider->getValue();
    else
        return;

    // A drag moves through many values: the file is written once, when the drag ends.
    options.saveToPropertiesFile (settings);

    // A change outside a drag, such as a number typed into the slider, has no drag end to wait for
    // and is written at once.
    if (draggedSlider != slider)
        writeSettings();

    // Runs during a drag as well, so the memory estimate and the OK button follow the slider.
    updateState();
}

void KesmoHostOptionsComponent::sliderDragStarted (juce::Slider* slider)
{
    // Remembered so that sliderValueChanged can tell a drag of this slider from a single change.
    draggedSlider = slider;
}

void KesmoHostOptionsComponent::sliderDragEnded (juce::Slider*)
{
    // The values are already in the settings from the last change, so clearing the marker and
    // writing the file completes the drag.
    draggedSlider = nullptr;
    writeSettings();
}

void KesmoHostOptionsComponent::buttonClicked (juce::Button* button)
{
    // The button has already flipped, so this is the new state.
    const bool on = button->getToggleState();

    if (button == &durationSyncButton)
        options.durationSync = on ? 1 : 0;
    else if (button == &tailSyncButton)
        options.tailSync = on ? 1 : 0;
    else if (button == &fadeoutButton)
        options.applyFadeout = on;
    else if (button == &crossfadeButton)
        options.crossfadeLoop = on;
    else if (button == &zeroCrossingButton)
        options.snapLoopToZero = on;
    else if (button == &appendButton)
        options.appendSamples = on;
    else if (button == &unloadButton)
        options.unloadPlugin = on;
    else if (button == &oversampleButton)
        options.oversample = on;
    else if (button == &saveSfzButton)
        options.saveSfz = on;
    else
        return;

    // The full refresh matters here because one switch can affect other controls: crossfade locks
    // the tail and fade-out, and a sync switch changes its slider's range and unit. The number
    // itself is not converted, so 8 seconds become 8 ticks.
    saveAndRefresh();
}

void KesmoHostOptionsComponent::labelTextChanged (juce::Label* label)
{
    // Spaces at both ends are dropped from the record's copy only. There is no save or refresh,
    // since the name is not a stored key.
    if (label == &nameField)
        options.programName = nameField.getText().trim();
}
