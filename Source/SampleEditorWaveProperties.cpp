/*
 * Lays out the controls that show one zone's settings and writes each user change to the whole
 * selection. Values are read from the displayed zone, which setZoneDisplay chooses, while writes
 * go to the rows that setZoneSelection stored, so both must be kept current by the owner. Knob,
 * chooser and typed input is first converted to the units of the zone's fields. Button and chooser
 * edits then notify the processor, whose callback can refresh these controls in the middle of an
 * edit. Refreshes set values without notification, and end by handing keyboard focus back to the
 * last control used.
 */
#include "SampleEditorWaveProperties.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"
#include "SampleEditorContentComponent.h"

#include <cmath>

namespace
{
// Tick counts offered as menu rows, with 0 as the Off row. Each row's menu id is its count plus
// one, so the ids run from 1 to 257.
constexpr int tempoSyncPresets[] = { 0, 1, 2, 4, 8, 16, 32, 48, 64, 128, 256 };
// Must differ from each preset's id (count plus one), because nameButtonClicked tells the typed
// row from the presets by this id alone.
constexpr int customRowId = 999;
// The loop_mode value for which the crossfade slider and the APPLY button are visible.
constexpr int crossfadeLoop = 5;

/** The integer nearest to v, halves to even (the default rounding mode). */
int nearest (double v)
{
    return (int) std::nearbyint (v);
}

// Tells nameButtonClicked whether a zone's count already has a row of its own; 24 has none, so it
// is put into the custom row's text field instead.
bool isPreset (int ticks)
{
    for (auto t : tempoSyncPresets)
        if (t == ticks)
            return true;

    return false;
}

/** True for a text the number parser reads as NaN or an infinity ("nan", "-inf", "1e999"). */
bool readsAsNonFinite (const juce::String& text)
{
    // A text without any number reads as 0 and therefore counts as finite, so callers go on to
    // treat an empty field as 0.
    return ! std::isfinite (text.getDoubleValue());
}

/** v brought into 0..range - 1 by adding or subtracting the range once. */
int wrapOnce (int v, int range)
{
    // One correction only: with a range of 120, 121 gives 1 and -1 gives 119, but 250 gives 130.
    // Drag results that are still outside are clamped later by storedValue.
    if (v < 0)
        return v + range;

    if (v >= range)
        return v - range;

    return v;
}
} // namespace

//==================================================================================================
namespace KesmoBeatsSync
{
// Passing false to the base means that a click on the row does not trigger it. The menu stays open
// while the user types, and the Return key handler triggers the row instead.
CustomBeatMenuItem::CustomBeatMenuItem() : juce::PopupMenu::CustomComponent (false)
{
    addAndMakeVisible (textField);
    // paint draws only a tick, so the menu's own background has to show through the rest of the
    // row.
    setOpaque (false);
}

// The field is detached from its listener and from the look and feel that nameButtonClicked lent
// it, before the field itself is destroyed as a member.
CustomBeatMenuItem::~CustomBeatMenuItem()
{
    textField.removeListener (this);
    textField.setLookAndFeel (nullptr);
}

void CustomBeatMenuItem::getIdealSize (int& idealWidth, int& idealHeightOut)
{
    // The menu asks for this size when it lays out its rows, so idealHeight has to be set before
    // the menu is shown.
    idealWidth = 100;
    idealHeightOut = idealHeight;
}

// Keeps a tick column on the left, 5/4 as wide as the row is high, and gives the rest to the text
// field less a 3 pixel right margin. In a 200 by 20 row the column takes 25 and the field 172. A
// row too narrow for the margin gets a field of width 0.
void CustomBeatMenuItem::resized()
{
    const auto r = getLocalBounds();
    const int tick = juce::jmin (r.getHeight() * 5 / 4, r.getWidth());
    const int rest = r.getWidth() - tick;
    textField.setBounds (r.getX() + tick, r.getY(), rest < 3 ? 0 : rest - 3, r.getHeight());
}

void CustomBeatMenuItem::paint (juce::Graphics& g)
{
    // The tick means that a custom count is in use: nameButtonClicked fills the field beforehand
    // only when the zone's count is not a preset.
    if (textField.isEmpty())
        return;

    // The same column width as in resized; the two have to change together or the tick would run
    // under the text field.
    const auto r = getLocalBounds();
    const int tick = juce::jmin (r.getHeight() * 5 / 4, r.getWidth());
    // One pixel is left free on each side, and jmax keeps the size from going negative in a tiny
    // row.
    const juce::Rectangle<float> area ((float) r.getX() + 1.0f,
                                       (float) r.getY() + 1.0f,
                                       (float) juce::jmax (tick - 2, 0),
                                       (float) juce::jmax (r.getHeight() - 2, 0));
    auto shape = getLookAndFeel().getTickShape (1.0f);
    g.setColour (findColour (juce::PopupMenu::textColourId));
    g.fillPath (shape, shape.getTransformToScaleToFit (area, true));
}

void CustomBeatMenuItem::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // A count that reads as no finite number is refused with the menu left open, so that it can be
    // corrected in place.
    if (! readsAsNonFinite (textField.getText()))
        triggerMenuItem();
}
} // namespace KesmoBeatsSync

//==================================================================================================
template <typename T, typename... Args>
T* SampleEditorWaveProperties::make (int focusOrder, Args&&... args)
{
    // The new control is handed to owned and made a child, but it gets no place in layout. Callers
    // add that entry themselves, otherwise resized would leave the control without bounds.
    auto* c = new T (editor, std::forward<Args> (args)...);
    owned.add (c);
    addAndMakeVisible (c);
    // Tab order follows these numbers and not the order of creation, so a new control needs a
    // number that fits between its neighbours.
    c->setExplicitFocusOrder (focusOrder);
    return c;
}

// Unlike make, this also registers the label's rectangle in layout. It sets no focus order, as
// captions take no input.
VectorTextLabel* SampleEditorWaveProperties::caption (const juce::String& text, juce::Rectangle<int> bounds)
{
    auto* label = new VectorTextLabel (editor, text, juce::Justification::centred, -1);
    owned.add (label);
    addAndMakeVisible (label);
    layout.add ({ label, bounds });
    return label;
}

// Builds the controls and registers this object as their listener. The zone and program indices
// are not set here, so setZoneDisplay has to be called before any zone is shown.
SampleEditorWaveProperties::SampleEditorWaveProperties (SampleEditorContentComponent* content, KesmoEditor* e)
    : contentComponent (content), editor (e), processor (&e->processor)
{
    auto& c = controls;

    // The default position 0.5 is the middle of the range and stands for 0 dB, centre pan, no
    // tuning or a stretch factor of 1. Key cents has a one-sided range and gets its own default
    // below.
    auto knob = [this] (int focus, const char* text, juce::Rectangle<int> bounds, juce::Rectangle<int> captionBounds)
    {
        auto* k = make<VectorMorphKnob> (focus);
        layout.add ({ k, bounds });
        caption (text, captionBounds);
        k->setMorphEditEnabled (false);
        k->setDefaultValue (0.5);
        k->addListener (this);
        return k;
    };
    // The start state is set before the listener is added and without notification, so building
    // the strip cannot run buttonClicked. Clicking flips the state first, which is why
    // buttonClicked reads the new state.
    auto toggle = [this] (int focus, const char* text, juce::Rectangle<int> bounds, bool on)
    {
        auto* b = make<SimpleTextButton> (focus, text);
        layout.add ({ b, bounds });
        b->setClickingTogglesState (true);
        b->setToggleState (on, juce::dontSendNotification);
        b->addListener (this);
        return b;
    };
    auto chooser = [this] (int focus, int chars, bool drag, juce::Rectangle<int> bounds)
    {
        auto* ch = make<SimpleComboboxComponent> (focus, chars);
        layout.add ({ ch, bounds });
        ch->addListener (this);

        // Set for the tempo sync, key and velocity choosers, which are the kinds dragButtonBegin
        // and dragButtonMove handle. Another draggable chooser needs a branch in both.
        if (drag)
            ch->setMouseListening (true);

        return ch;
    };

    c.gain = knob (100, "Gain", { 10, 18, 64, 64 }, { -2, 82, 89, 23 });
    c.pan = knob (110, "Pan", { 112, 18, 64, 64 }, { 102, 82, 84, 23 });
    c.coarse = knob (120, "Coarse", { 214, 18, 64, 64 }, { 204, 82, 84, 23 });
    c.stretch = knob (130, "Stretch", { 316, 18, 64, 64 }, { 306, 82, 84, 23 });
    c.pitchMode = toggle (135, "RESAMPLE", { 204, 105, 84, 23 }, true);
    c.finetune = knob (140, "Finetune", { 418, 18, 64, 64 }, { 408, 82, 84, 23 });
    c.keyCents = knob (150, "Key Cents", { 520, 18, 64, 64 }, { 510, 82, 84, 23 });
    // Position 1/12 of the 0..1200 range is 100 cents, one semitone per key.
    c.keyCents->setDefaultValue (1.0 / 12.0);
    c.solo = toggle (155, "SOLO", { 10, 102, 64, 23 }, false);
    // A plain push button, made without the toggle helper because it starts an action and holds no
    // state.
    c.apply = make<SimpleTextButton> (156, "APPLY");
    layout.add ({ c.apply, { 746, 103, 104, 23 } });
    c.apply->addListener (this);
    c.tempoSync = chooser (160, 4, true, { 632, 50, 104, 30 });
    caption ("Tempo Sync", { 632, 80, 104, 23 });
    c.sync = toggle (170, "OFF", { 632, 103, 104, 23 }, false);
    c.loopType = chooser (180, 7, false, { 746, 50, 104, 30 });
    caption ("Loop Type", { 746, 80, 104, 23 });
    c.crossfade = make<VectorSlider> (190, juce::String(), VectorSlider::horizontal);
    layout.add ({ c.crossfade, { 746, 25, 104, 15 } });
    c.crossfade->addListener (this);
    c.offBy = chooser (200, 4, false, { 860, 50, 75, 30 });
    caption ("Off By", { 860, 80, 75, 23 });
    c.group = chooser (210, 4, false, { 945, 50, 85, 30 });
    caption ("Group", { 945, 80, 85, 23 });
    c.rootNote = chooser (220, 3, false, { 1040, 50, 104, 30 });
    caption ("Root Note", { 1040, 80, 104, 23 });
    c.trigger = toggle (230, "ATTACK", { 1040, 103, 104, 23 }, true);
    c.keyHigh = chooser (240, 3, true, { 1239, 50, 75, 30 });
    caption ("Range", { 1181, 80, 104, 23 });
    c.keyLow = chooser (250, 3, true, { 1154, 50, 75, 30 });
    c.velocityHigh = chooser (260, 3, true, { 1239, 18, 75, 30 });
    c.velocityLow = chooser (270, 3, true, { 1154, 18, 75, 30 });

    // Allowed because paint fills the whole area with the background colour.
    setOpaque (true);
    setWantsKeyboardFocus (true);
}

// The pending focus update is cancelled and its target forgotten before the controls go, since
// componentToFocus points at one of them. The controls are released here, while the listener parts
// of this object that they refer to still exist.
SampleEditorWaveProperties::~SampleEditorWaveProperties()
{
    cancelPendingUpdate();
    componentToFocus = nullptr;
    owned.clear();
}

juce::Rectangle<int> SampleEditorWaveProperties::transformBounds (int x, int y, int w, int h) const
{
    return editor->transformBounds (x, y, w, h);
}

void SampleEditorWaveProperties::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KesmoLookAndFeel::backgroundMainColourId));
}

// The rectangles in layout stay as given and are mapped through the editor on each resize, so
// rounding does not add up over repeated size changes.
void SampleEditorWaveProperties::resized()
{
    for (auto& [component, r] : layout)
        component->setBounds (transformBounds (r.getX(), r.getY(), r.getWidth(), r.getHeight()));
}

// Gives focus back to the control used last, after the refresh that its edit caused. The pointer
// is cleared first, so one use moves the focus once; later refreshes find null and leave the focus
// where it is. A component that is not showing cannot take focus, hence the check.
void SampleEditorWaveProperties::handleAsyncUpdate()
{
    if (auto* c = std::exchange (componentToFocus, nullptr))
        if (c->isShowing())
            c->grabKeyboardFocus();
}

//==================================================================================================
KESMO_PROGRAM* SampleEditorWaveProperties::getProgram() const
{
    // Follows programIndex, which changes only when setZoneDisplay finds a valid zone. Callers
    // have to expect null.
    return processor->getProgramObject (programIndex);
}

// Looks the zone up again on each call instead of keeping a pointer, so a zone removed in between
// is not reached through an old address. Null means that nothing is displayed, and callers test
// for it.
KESMO_ZONE* SampleEditorWaveProperties::getDisplayedZone() const
{
    auto* program = getProgram();
    return zoneDisplayed && program != nullptr ? program->get_zone (zoneIndex) : nullptr;
}

// Chooses the zone whose values are shown. When the program or zone does not exist, the two
// indices keep their last valid values and zoneDisplayed alone tells that they are not in use;
// updateDisplay then shows neutral values.
void SampleEditorWaveProperties::setZoneDisplay (int program, int zone)
{
    zoneDisplayed = false;

    if (auto* record = processor->getProgramObject (program))
    {
        // Stored in the program even when the index names no zone, so -1 is kept there as -1.0.
        record->zone_selection = (float) zone;

        if (record->pzones != nullptr && zone >= 0 && zone < record->get_num_zones())
        {
            zoneIndex = zone;
            programIndex = program;
            zoneDisplayed = true;
        }
    }

    updateDisplay();
}

void SampleEditorWaveProperties::setZoneSelection (const juce::SparseSet<int>& rows)
{
    // Callers may pass in zoneSelection itself, in which case there is nothing to copy.
    if (&rows != &zoneSelection)
        zoneSelection = rows;

    // solo_zone holds a single index, so the button is offered only when exactly one row is
    // selected.
    controls.solo->setVisible (zoneSelection.size() == 1);
}

// Calls write with each selected zone and its index, skipping rows that no longer name a zone. It
// returns false without a program or selection, and true otherwise, even if every row was skipped.
// It sends no message; that is left to the caller.
template <typename Write>
bool SampleEditorWaveProperties::forEachSelectedZone (Write&& write)
{
    auto* program = getProgram();

    if (program == nullptr || zoneSelection.isEmpty())
        return false;

    for (int i = 0; i < zoneSelection.size(); ++i)
        if (auto* zone = program->get_zone (zoneSelection[i]))
            write (*zone, zoneSelection[i]);

    return true;
}

//==================================================================================================
double SampleEditorWaveProperties::fieldFromKnob (Knob knob, double v)
{
    // Turns a knob position 0..1 into the unit the zone stores. Gain at 0.75 gives 144 - 96 = 48
    // dB, and pan at 0.25 gives 50 - 100 = -50. Stretch is exponential: 0 gives 1/16, 0.5 gives 1,
    // 0.625 gives 2 and 1 gives 16. It passes through float because the zone's factor is a float.
    switch (knob)
    {
        case Knob::gain:
            return juce::jlimit (-96, 96, nearest (192.0 * v) - 96);
        case Knob::pan:
            return juce::jlimit (-100, 100, nearest (200.0 * v) - 100);
        case Knob::coarse:
            return juce::jlimit (-36, 36, nearest (72.0 * v) - 36);
        case Knob::stretch:
            return (double) (float) std::pow (2.0, 8.0 * v - 4.0);
        case Knob::finetune:
            return juce::jlimit (-50, 50, nearest (100.0 * v) - 50);
        case Knob::keyCents:
            return juce::jlimit (0, 1200, nearest (1200.0 * v));
    }

    return 0.0;
}

// The inverse of fieldFromKnob, so the offsets and spans of the two must match. For stretch, a
// factor of 2 gives 1 * 0.125 + 0.5 = 0.625; the tiny addend keeps the logarithm finite for a
// factor of 0. Nothing is clamped, so a field outside its range gives a position outside 0..1.
double SampleEditorWaveProperties::knobFromField (Knob knob, double f)
{
    switch (knob)
    {
        case Knob::gain:
            return (f + 96.0) / 192.0;
        case Knob::pan:
            return (f + 100.0) / 200.0;
        case Knob::coarse:
            return (f + 36.0) / 72.0;
        case Knob::stretch:
            return (double) (float) (std::log (f + 1.0e-9) / std::log (2.0) * 0.125 + 0.5);
        case Knob::finetune:
            return (f + 50.0) / 100.0;
        case Knob::keyCents:
            return f / 1200.0;
    }

    return 0.0;
}

// Gain is the answer for any knob not listed, so a new knob has to be added here or its edits
// would change the gain.
SampleEditorWaveProperties::Knob SampleEditorWaveProperties::kindOf (VectorMorphKnob* knob) const
{
    const auto& c = controls;

    if (knob == c.pan)
        return Knob::pan;
    if (knob == c.coarse)
        return Knob::coarse;
    if (knob == c.stretch)
        return Knob::stretch;
    if (knob == c.finetune)
        return Knob::finetune;
    if (knob == c.keyCents)
        return Knob::keyCents;

    return Knob::gain;
}

// Covers the whole-number fields only. The stretch factor is a float and yields null, so callers
// handle that kind before they dereference the result.
int* SampleEditorWaveProperties::knobField (KESMO_ZONE& zone, Knob knob)
{
    switch (knob)
    {
        case Knob::gain:
            return &zone.mp_gain;
        case Knob::pan:
            return &zone.mp_pan;
        case Knob::coarse:
            return &zone.midi_coarse_tune;
        case Knob::finetune:
            return &zone.midi_fine_tune;
        case Knob::keyCents:
            return &zone.midi_keycents;
        case Knob::stretch:
            break;
    }

    return nullptr;
}

// Writes one value, already in zone units, to each selected zone. Gain and pan go through the
// zone's setters and the rest straight into the fields. The casts lose nothing, since both callers
// pass whole numbers for every kind except stretch. No zone message is sent from here.
void SampleEditorWaveProperties::writeKnobValue (Knob knob, double value)
{
    forEachSelectedZone (
        [&] (KESMO_ZONE& zone, int)
        {
            if (knob == Knob::gain)
                zone.set_mp_gain ((int) value);
            else if (knob == Knob::pan)
                zone.set_mp_pan ((int) value);
            else if (knob == Knob::stretch)
                zone.stretch_factor = (float) value;
            else
                *knobField (zone, knob) = (int) value;
        });
}

// The const_cast is there because knobField returns a writable pointer; the zone is only read.
// Suppressing the notification matters: otherwise showing a zone would come back through
// vectorKnobValueChanged and copy its value into every selected zone.
void SampleEditorWaveProperties::showKnob (VectorMorphKnob* knob, const KESMO_ZONE& zone)
{
    const auto kind = kindOf (knob);
    const double field = kind == Knob::stretch ? (double) zone.stretch_factor
                                               : (double) *knobField (const_cast<KESMO_ZONE&> (zone), kind);
    knob->setValue (knobFromField (kind, field), juce::dontSendNotification);
}

// The stored value is rounded while the knob keeps its exact position: gain at 0.5013 is 96.25 on
// the scale and is stored as 0 dB.
void SampleEditorWaveProperties::vectorKnobValueChanged (VectorMorphKnob* knob,
                                                         VectorMorphKnob::ChangeType,
                                                         VectorMorphKnob::ChangeMode)
{
    const auto kind = kindOf (knob);
    writeKnobValue (kind, fieldFromKnob (kind, knob->getValue()));
}

// The bubble's text comes from the displayed zone's field and not from the knob, so it shows the
// rounded value actually stored.
void SampleEditorWaveProperties::vectorKnobDisplayValue (VectorMorphKnob* knob, VectorMorphKnob::ChangeType, bool shown)
{
    auto* zone = getDisplayedZone();

    if (zone == nullptr)
        return;

    juce::String text;

    switch (kindOf (knob))
    {
        case Knob::gain:
            text = juce::String::formatted ("%d dB", zone->mp_gain);
            break;
        case Knob::pan:
            text = KesmoUtils::formatPanning ((float) zone->mp_pan / 100.0f * 0.5f + 0.5f);
            break;
        case Knob::coarse:
            text = juce::String::formatted ("%d tone/s", zone->midi_coarse_tune);
            break;
        case Knob::stretch:
            // Shown as a signed share of the four octaves on either side of 1: a factor of 16
            // reads 100.0 %, 2 reads 25.0 %, 1 reads 0.0 % and 1/2 reads -25.0 %.
            text = juce::String::formatted (
                "%.1f %%", (double) (float) (std::log2 ((double) zone->stretch_factor + 1.0e-9) * 0.25 * 100.0));
            break;
        case Knob::finetune:
            text = juce::String::formatted ("%d cent/s", zone->midi_fine_tune);
            break;
        case Knob::keyCents:
            text = juce::String::formatted ("%d cent/s", zone->midi_keycents);
            break;
    }

    contentComponent->showBubbleAt (knob, text, shown ? -1 : 750);
}

void SampleEditorWaveProperties::vectorSliderValueChanged (VectorSlider* slider, VectorSlider::ChangeMode)
{
    if (slider == controls.crossfade)
    {
        const auto value = (float) slider->getValue();
        // The slider's value goes into the zone unscaled; a stored 0.25 is shown as 25.0% by
        // vectorSliderDisplayValue.
        forEachSelectedZone ([value] (KESMO_ZONE& zone, int) { zone.loop_crossfade_len = value; });
    }
}

void SampleEditorWaveProperties::vectorSliderDisplayValue (VectorSlider* slider, bool shown)
{
    if (auto* zone = getDisplayedZone())
        contentComponent->showBubbleAt (
            slider, juce::String::formatted ("%.1f%%", 100.0 * (double) zone->loop_crossfade_len), shown ? -1 : 750);
}

//==================================================================================================
void SampleEditorWaveProperties::buttonClicked (juce::Button* button)
{
    // Handles the toggles, APPLY and SOLO. Apart from SOLO, each acts on the selected zones
    // through walk and notifies the processor zone by zone.
    auto& c = controls;
    // Recorded before the checks below, so the button regains focus at the next refresh even if
    // the click changes nothing.
    componentToFocus = button;
    auto* program = getProgram();

    if (program == nullptr || zoneSelection.isEmpty())
        return;

    // Read once, before any zone is written. The messages sent by walk can refresh the strip,
    // which sets the toggles from the displayed zone, and later zones must still get the state the
    // user clicked.
    const bool on = button->getToggleState();

    // Every selected index gets its message, also one that no longer names a zone.
    auto walk = [&] (auto&& write)
    {
        // The message follows the write, so listeners read the new value. The size is tested again
        // on every turn, because a message can lead back into this object.
        for (int i = 0; i < zoneSelection.size(); ++i)
        {
            const int index = zoneSelection[i];

            if (auto* zone = program->get_zone (index))
                write (*zone, index);

            processor->sendZoneChangedMessage (programIndex, index);
        }
    };

    if (button == c.trigger)
    {
        walk ([on] (KESMO_ZONE& zone, int) { zone.midi_trigger = on ? 1 : 0; });
        // The caption is set after the walk, from the clicked state, so it has the last word over
        // any refresh made during the messages.
        c.trigger->setButtonText (on ? "RELEASE" : "ATTACK");
    }
    else if (button == c.sync)
    {
        walk ([on] (KESMO_ZONE& zone, int) { zone.mp_synchro = on ? 1 : 0; });
        c.sync->setButtonText (on ? "SYNC" : "OFF");
    }
    else if (button == c.pitchMode)
    {
        // The voices' stretchers are there before the first note of a zone that now stretches.
        if (on)
            processor->prepareTimeStretch();

        walk ([on] (KESMO_ZONE& zone, int) { zone.pitch_mode = on ? 1 : 0; });
        c.pitchMode->setButtonText (on ? "PITCHSHIFT" : "RESAMPLE");
        // The stretch knob is usable only while this toggle is on, and updateDisplay is where that
        // is decided.
        updateDisplay();
    }
    else if (button == c.apply)
    {
        // The zone argument is unused, but walk makes the call only for an index that still names
        // a zone.
        walk ([this] (KESMO_ZONE&, int index) { processor->sampleEditorBurnCrossfade (programIndex, index); });
    }
    else if (button == c.solo && zoneSelection.size() == 1)
    {
        // -1 means that no zone is soloed. This changes the program and not a zone, so neither
        // walk nor its messages are used.
        program->solo_zone = on ? zoneSelection[0] : -1;
    }
}

//==================================================================================================
void SampleEditorWaveProperties::updateEnablementStatus()
{
    // Applies just the visibility that depends on the loop mode, so a change of loop type can call
    // it without a full refresh.
    auto& c = controls;
    c.crossfade->setVisible (false);

    if (auto* zone = getDisplayedZone())
    {
        c.crossfade->setVisible (zone->loop_mode == crossfadeLoop);
        c.apply->setVisible (zone->loop_mode == crossfadeLoop);
    }
}

// Copies the displayed zone into the controls, or neutral values when there is none. Values are
// set without notification, so a refresh does not write to any zone. It may run in the middle of
// an edit, through the processor's message.
void SampleEditorWaveProperties::updateDisplay()
{
    auto& c = controls;
    auto* zone = getDisplayedZone();
    auto* program = getProgram();
    auto setText = [] (SimpleComboboxComponent* chooser, const juce::String& text) { chooser->setDisplayText (text); };

    if (zone != nullptr)
    {
        for (auto* knob : { c.gain, c.pan, c.coarse, c.stretch, c.finetune, c.keyCents })
            showKnob (knob, *zone);

        c.pitchMode->setToggleState (zone->pitch_mode == 1, juce::dontSendNotification);
        c.pitchMode->setButtonText (zone->pitch_mode == 1 ? "PITCHSHIFT" : "RESAMPLE");
        c.crossfade->setValue (zone->loop_crossfade_len, juce::dontSendNotification);
        c.crossfade->setVisible (zone->loop_mode == crossfadeLoop);
        c.apply->setVisible (zone->loop_mode == crossfadeLoop);
        c.solo->setButtonText ("SOLO");

        // The button's state refers to the one selected row, which need not be the displayed zone.
        if (zoneSelection.size() == 1)
        {
            c.solo->setVisible (true);
            c.solo->setToggleState (program != nullptr && program->solo_zone == zoneSelection[0],
                                    juce::dontSendNotification);
        }
        else
        {
            c.solo->setVisible (false);
        }

        setText (c.tempoSync, chooserText (Chooser::tempoSync, zone->mp_num_ticks));
        c.sync->setToggleState (zone->mp_synchro == 1, juce::dontSendNotification);
        c.sync->setButtonText (zone->mp_synchro == 1 ? "SYNC" : "OFF");
        setText (c.loopType, chooserText (Chooser::loopType, zone->loop_mode));
        setText (c.offBy, chooserText (Chooser::offBy, zone->res_offby));
        setText (c.group, chooserText (Chooser::group, zone->res_group));
        setText (c.rootNote, chooserText (Chooser::rootNote, zone->midi_root_key));
        c.trigger->setToggleState (zone->midi_trigger == 1, juce::dontSendNotification);
        c.trigger->setButtonText (zone->midi_trigger != 0 ? "RELEASE" : "ATTACK");
        setText (c.keyLow, chooserText (Chooser::keyLow, zone->lo_input_range.midi_key));
        setText (c.keyHigh, chooserText (Chooser::keyHigh, zone->hi_input_range.midi_key));
        setText (c.velocityLow, chooserText (Chooser::velocityLow, zone->lo_input_range.midi_vel));
        setText (c.velocityHigh, chooserText (Chooser::velocityHigh, zone->hi_input_range.midi_vel));
    }
    else
    {
        // Position 0.5 stands for 0 on the gain, pan and tuning knobs and for a factor of 1 on the
        // stretch knob.
        for (auto* knob : { c.gain, c.pan, c.coarse, c.finetune, c.stretch })
            knob->setValue (0.5, juce::dontSendNotification);

        c.keyCents->setValue (1.0 / 12.0, juce::dontSendNotification);
        c.pitchMode->setToggleState (false, juce::dontSendNotification);
        c.pitchMode->setButtonText ("RESAMPLE");
        c.crossfade->setValue (1.0, juce::dontSendNotification);
        setText (c.tempoSync, "Off");
        c.sync->setToggleState (false, juce::dontSendNotification);
        c.sync->setButtonText ("OFF");
        setText (c.loopType, "OneShot");
        setText (c.offBy, "Off");
        setText (c.group, "None");
        setText (c.rootNote, KesmoUtils::formatNote (48, false));
        c.trigger->setToggleState (false, juce::dontSendNotification);
        c.trigger->setButtonText ("ATTACK");
        setText (c.keyLow, KesmoUtils::formatNote (0, false));
        // Notes run from 0 to 119, so this and the low key above span the whole range, as the
        // velocities 0 and 127 do below.
        setText (c.keyHigh, KesmoUtils::formatNote (119, false));
        setText (c.velocityLow, "0");
        setText (c.velocityHigh, "127");
    }

    const bool shown = zone != nullptr;

    // Stretch and tempo sync are left out of this list because each also depends on a toggle and
    // is handled after the loop.
    for (juce::Component* control : std::initializer_list<juce::Component*> { c.gain,
                                                                              c.pan,
                                                                              c.coarse,
                                                                              c.finetune,
                                                                              c.keyCents,
                                                                              c.pitchMode,
                                                                              c.crossfade,
                                                                              c.sync,
                                                                              c.loopType,
                                                                              c.offBy,
                                                                              c.group,
                                                                              c.rootNote,
                                                                              c.trigger,
                                                                              c.keyLow,
                                                                              c.keyHigh,
                                                                              c.velocityLow,
                                                                              c.velocityHigh })
        control->setEnabled (shown);

    // These two read the toggles, so they have to come after the branches above have set them for
    // the current zone.
    c.stretch->setEnabled (shown && c.pitchMode->getToggleState());
    c.tempoSync->setEnabled (shown && c.sync->getToggleState());
    updateEnablementStatus();
    // Focus is returned later, from the message loop, once the refresh is complete; see
    // handleAsyncUpdate.
    triggerAsyncUpdate();
}

//==================================================================================================
// The stepping choosers.

SampleEditorWaveProperties::Chooser SampleEditorWaveProperties::kindOf (SimpleComboboxComponent* chooser) const
{
    // A chooser that is not in the table yields none, which chooserFrameAllows rejects. A new
    // chooser therefore does nothing until it is entered here.
    const auto& c = controls;
    const std::pair<SimpleComboboxComponent*, Chooser> kinds[] = {
        { c.tempoSync, Chooser::tempoSync },
        { c.loopType, Chooser::loopType },
        { c.offBy, Chooser::offBy },
        { c.group, Chooser::group },
        { c.rootNote, Chooser::rootNote },
        { c.keyLow, Chooser::keyLow },
        { c.keyHigh, Chooser::keyHigh },
        { c.velocityLow, Chooser::velocityLow },
        { c.velocityHigh, Chooser::velocityHigh },
    };

    for (auto& [widget, kind] : kinds)
        if (widget == chooser)
            return kind;

    return Chooser::none;
}

// Each chooser edits one int, so stepping, dragging and menus can share the same code. Null comes
// back only for none, which chooserFrameAllows filters out before callers dereference the result.
int* SampleEditorWaveProperties::chooserField (KESMO_ZONE& zone, Chooser kind)
{
    switch (kind)
    {
        case Chooser::tempoSync:
            return &zone.mp_num_ticks;
        case Chooser::loopType:
            return &zone.loop_mode;
        case Chooser::offBy:
            return &zone.res_offby;
        case Chooser::group:
            return &zone.res_group;
        case Chooser::rootNote:
            return &zone.midi_root_key;
        case Chooser::keyLow:
            return &zone.lo_input_range.midi_key;
        case Chooser::keyHigh:
            return &zone.hi_input_range.midi_key;
        case Chooser::velocityLow:
            return &zone.lo_input_range.midi_vel;
        case Chooser::velocityHigh:
            return &zone.hi_input_range.midi_vel;
        case Chooser::none:
            break;
    }

    return nullptr;
}

juce::String SampleEditorWaveProperties::chooserText (Chooser kind, int v)
{
    switch (kind)
    {
        case Chooser::tempoSync:
        case Chooser::offBy:
            return v == 0 ? juce::String ("Off") : juce::String (v);
        case Chooser::group:
            return v == 0 ? juce::String ("None") : juce::String (v);
        case Chooser::loopType:
            // A loop mode outside the table shows the first entry's text instead of reading past
            // the array.
            return KesmoLoopMode::__text[v >= 0 && v < KesmoLoopMode::count ? v : 0];
        case Chooser::rootNote:
        case Chooser::keyLow:
        case Chooser::keyHigh:
            return KesmoUtils::formatNote (v, false);
        case Chooser::velocityLow:
        case Chooser::velocityHigh:
        case Chooser::none:
            break;
    }

    return juce::String (v);
}

// The last limit before a value reaches a zone: a typed tick count of 5000 is stored as 999, and a
// key of 130 as 119. Loop type and root note pass through unchanged, so for them the caller has to
// supply a valid value.
int SampleEditorWaveProperties::storedValue (Chooser kind, int v)
{
    switch (kind)
    {
        case Chooser::tempoSync:
        case Chooser::offBy:
        case Chooser::group:
            return juce::jlimit (0, 999, v);
        case Chooser::keyLow:
        case Chooser::keyHigh:
            return juce::jlimit (0, 119, v);
        case Chooser::velocityLow:
        case Chooser::velocityHigh:
            return juce::jlimit (0, 127, v);
        case Chooser::loopType:
        case Chooser::rootNote:
        case Chooser::none:
            break;
    }

    return v;
}

// The gate that each chooser handler passes first. After true, getDisplayedZone and chooserField
// can be dereferenced, and there is a selection to write to.
bool SampleEditorWaveProperties::chooserFrameAllows (SimpleComboboxComponent* chooser)
{
    if (getDisplayedZone() == nullptr || kindOf (chooser) == Chooser::none)
        return false;

    // A side effect of the check: the chooser is remembered for focus even when the selection
    // turns out to be empty.
    componentToFocus = chooser;
    return getProgram() != nullptr && ! zoneSelection.isEmpty();
}

// The common end of menu, arrow and drag edits: clamp, write to all selected zones, notify, then
// set the text. The write has to come before the message, because the refresh it causes reads the
// zone's fields.
void SampleEditorWaveProperties::applyChooserValue (SimpleComboboxComponent* chooser, Chooser kind, int value)
{
    const int stored = storedValue (kind, value);
    forEachSelectedZone ([&] (KESMO_ZONE& zone, int) { *chooserField (zone, kind) = stored; });

    // The processor calls the content at once, which refreshes this strip before the text is set.
    processor->sendZoneChangedMessage (programIndex, zoneIndex);
    // Uses the clamped value, so the text agrees with what the zones now hold.
    chooser->setDisplayText (chooserText (kind, stored));

    if (kind == Chooser::loopType)
        updateEnablementStatus();
}

// If menuRunner is set, it gets the finished menu and options and supplies the chosen id in place
// of a menu on screen. An id of 0 means that the menu was dismissed.
int SampleEditorWaveProperties::runMenu (juce::PopupMenu& menu, const juce::PopupMenu::Options& options)
{
    if (menuRunner)
        return menuRunner (menu, options);

    return menu.showMenu (options);
}

// Builds the menu for the chooser's kind, waits for a choice and applies it. Row ids are the value
// plus one, because 0 is the result of a dismissed menu; each branch subtracts the one again. The
// zone is read only before the menu opens, and applyChooserValue looks the zones up anew
// afterwards.
void SampleEditorWaveProperties::nameButtonClicked (SimpleComboboxComponent* chooser, juce::Button* nameButton)
{
    if (! chooserFrameAllows (chooser))
        return;

    const auto kind = kindOf (chooser);
    const auto& zone = *getDisplayedZone();
    const int displayed = *chooserField (const_cast<KESMO_ZONE&> (zone), kind);
    auto* laf = processor->getLookAndFeel();
    juce::PopupMenu menu;

    if (laf != nullptr)
        menu.setLookAndFeel (laf);

    auto options = nameButton != nullptr ? juce::PopupMenu::Options().withTargetComponent (nameButton)
                                         : juce::PopupMenu::Options();
    // Stays -1 when the menu is dismissed or the input refused, and the test at the end then
    // leaves the zones alone.
    int value = -1;

    switch (kind)
    {
        case Chooser::tempoSync:
        {
            for (auto t : tempoSyncPresets)
            {
                // With sync off, only the Off row is ticked, whatever count the zone still holds.
                // With sync on, the row matching the count is ticked.
                const bool ticked =
                    (zone.mp_synchro == 1 && zone.mp_num_ticks == t) || (t == 0 && zone.mp_synchro == 0);
                menu.addItem (t + 1, t == 0 ? juce::String ("Off") : juce::String (t) + " tick/s", true, ticked);
            }

            juce::ReferenceCountedObjectPtr<KesmoBeatsSync::CustomBeatMenuItem> custom (
                new KesmoBeatsSync::CustomBeatMenuItem());
            custom->textField.setTextToShowWhenEmpty ("Custom", juce::Colours::grey);

            // A count such as 24 appears as text here, which also makes the row draw its tick.
            if (! isPreset (zone.mp_num_ticks))
                custom->textField.setText (juce::String (zone.mp_num_ticks), false);

            custom->textField.addListener (custom.get());

            if (laf != nullptr)
            {
                custom->textField.setLookAndFeel (laf);
                const auto font = laf->getPopupMenuFont();
                custom->textField.setFont (font);
                custom->textField.applyFontToAllText (font);
                // Room for one line of the menu's font plus 6 pixels; getIdealSize passes it on
                // when the menu is laid out.
                custom->idealHeight = (int) font.getHeight() + 6;
            }

            juce::PopupMenu::Item row;
            row.itemID = customRowId;
            row.customComponent = custom; // shared with the menu, so the text stays readable after it closes
            menu.addItem (std::move (row));

            // Makes the menu a child of the top-level component instead of a desktop window of its
            // own.
            if (nameButton != nullptr)
                options = options.withParentComponent (nameButton->getTopLevelComponent());

            // A preset of 16 comes back as 17. The custom id has to be tested before the general
            // case, or it would be taken as 998 ticks. An empty field reads as 0 and so selects
            // Off, while a negative count fails the final test and changes nothing.
            const int r = runMenu (menu, options);

            // A count that reads as no finite number leaves the zones as they are.
            if (r == customRowId)
                value = readsAsNonFinite (custom->textField.getText()) ? -1 : custom->textField.getText().getIntValue();
            else if (r > 0)
                value = r - 1;

            break;
        }

        case Chooser::loopType:
        {
            // The tick follows the table's index, so loop_mode and the order of
            // KesmoLoopMode::__text have to agree.
            for (int i = 0; i < KesmoLoopMode::count; ++i)
                menu.addItem (i + 1, KesmoLoopMode::__text[i], true, i == displayed);

            const int r = runMenu (menu, options);
            value = r >= 1 && r <= KesmoLoopMode::count ? r - 1 : -1;
            break;
        }

        case Chooser::offBy:
        case Chooser::group:
        {
            menu.addItem (1, kind == Chooser::offBy ? "Off" : "None", true, displayed == 0);

            // Ids 2 to 33 stand for the numbers 1 to 32; id 1 above is the zero row, whose wording
            // depends on the kind.
            for (int i = 1; i <= 32; ++i)
                menu.addItem (i + 1, juce::String (i), true, displayed == i);

            const int r = runMenu (menu, juce::PopupMenu::Options().withTargetComponent (chooser));
            value = r >= 1 ? r - 1 : -1;
            break;
        }

        case Chooser::rootNote:
        case Chooser::keyLow:
        case Chooser::keyHigh:
        {
            // One submenu for each of the twelve pitch classes, holding that note in ten octaves:
            // p = 0 lists 0, 12 up to 108 and p = 11 lists 11 up to 119. Together they cover each
            // of the 120 notes once.
            for (int p = 0; p < 12; ++p)
            {
                juce::PopupMenu sub;

                if (laf != nullptr)
                    sub.setLookAndFeel (laf);

                for (int n = p; n <= p + 108; n += 12)
                    sub.addItem (n + 1, KesmoUtils::formatNote (n, false), true, n == displayed);

                menu.addSubMenu (KesmoUtils::formatNote (p, true), sub);
            }

            const int r = runMenu (menu, options.withItemThatMustBeVisible (displayed + 1).withMaximumNumColumns (9));
            value = r >= 1 && r <= 120 ? r - 1 : -1;
            break;
        }

        case Chooser::velocityLow:
        case Chooser::velocityHigh:
        {
            // Offers every eighth velocity from 0 to 120, with 127 added below because the steps
            // miss it. A value in between, such as 100, has no row and no tick; the arrows and
            // dragging reach those.
            for (int v = 0; v <= 120; v += 8)
                menu.addItem (v + 1, juce::String (v), true, v == displayed);

            menu.addItem (128, "127", true, displayed == 127);
            const int r = runMenu (menu, options.withItemThatMustBeVisible (displayed + 1).withMinimumWidth (100));
            value = r >= 1 && r <= 128 ? r - 1 : -1;
            break;
        }

        case Chooser::none:
            break;
    }

    if (value >= 0)
        applyChooserValue (chooser, kind, value);
}

// Steps from the displayed zone's value and writes the result to the whole selection, so zones
// that differed before end up equal.
void SampleEditorWaveProperties::prevButtonClicked (SimpleComboboxComponent* chooser, juce::Button*)
{
    if (! chooserFrameAllows (chooser))
        return;

    const auto kind = kindOf (chooser);
    const int d = *chooserField (*getDisplayedZone(), kind);
    int v = d - 1;

    switch (kind)
    {
        case Chooser::tempoSync:
            // Tick counts stop at 0, while the other kinds wrap round to their upper end.
            v = juce::jmax (d - 1, 0);
            break;
        case Chooser::loopType:
            // From 0 the arrow goes to 6, the highest mode the arrows reach; nextButtonClicked
            // wraps at the same number. storedValue does not clamp this kind, so a change in the
            // number of modes has to be made in both places.
            v = d - 1 < 0 ? 6 : d - 1;
            break;
        case Chooser::offBy:
        case Chooser::group:
            v = d - 1 < 0 ? 32 : d - 1;
            break;
        case Chooser::rootNote:
            v = d - 1 < 0 ? 119 : d - 1;
            break;
        case Chooser::keyLow:
        case Chooser::keyHigh:
            v = wrapOnce (d - 1, 120);
            break;
        case Chooser::velocityLow:
        case Chooser::velocityHigh:
            v = d - 1 < 0 ? 127 : d - 1;
            break;
        case Chooser::none:
            return;
    }

    applyChooserValue (chooser, kind, v);
}

// The counterpart of prevButtonClicked, with the same upper ends: 6 for loop type, 32 for off-by
// and group, 119 for notes and 127 for velocity.
void SampleEditorWaveProperties::nextButtonClicked (SimpleComboboxComponent* chooser, juce::Button*)
{
    if (! chooserFrameAllows (chooser))
        return;

    const auto kind = kindOf (chooser);
    const int d = *chooserField (*getDisplayedZone(), kind);
    int v = d + 1;

    switch (kind)
    {
        case Chooser::tempoSync:
            // Stops at 64 instead of wrapping. A larger count, which the menu can set, drops to
            // 64: from 256 the result is 64, not 257.
            v = juce::jmin (d + 1, 64);
            break;
        case Chooser::loopType:
            v = d + 1 > 6 ? 0 : d + 1;
            break;
        case Chooser::offBy:
        case Chooser::group:
            v = d + 1 >= 33 ? 0 : d + 1;
            break;
        case Chooser::rootNote:
            v = d + 1 >= 120 ? 0 : d + 1;
            break;
        case Chooser::keyLow:
        case Chooser::keyHigh:
            v = wrapOnce (d + 1, 120);
            break;
        case Chooser::velocityLow:
        case Chooser::velocityHigh:
            v = d + 1 >= 128 ? 0 : d + 1;
            break;
        case Chooser::none:
            return;
    }

    applyChooserValue (chooser, kind, v);
}

// Remembers the value at the start of the drag, because dragButtonMove receives the total number
// of steps since then. The low and high choosers share one variable for keys and one for
// velocities, which suffices as one drag runs at a time.
void SampleEditorWaveProperties::dragButtonBegin (SimpleComboboxComponent* chooser)
{
    if (! chooserFrameAllows (chooser))
        return;

    const auto kind = kindOf (chooser);
    auto& zone = *getDisplayedZone();

    // The start is capped at 64 because dragging works on the 65 counts 0..64; a start of 256
    // would still lie outside after one wrap.
    if (kind == Chooser::tempoSync)
        dragStartTicks = juce::jmin (zone.mp_num_ticks, 64);
    else if (kind == Chooser::keyLow || kind == Chooser::keyHigh)
        dragStartKey = *chooserField (zone, kind);
    else if (kind == Chooser::velocityLow || kind == Chooser::velocityHigh)
        dragStartVelocity = *chooserField (zone, kind);
}

// Adds the steps to the remembered start and not to the current value, which earlier moves have
// already changed. From key 118, 3 steps give 121, which wraps to 1. From 60 ticks, 8 steps give
// 68, which wraps to 3. Each move writes to the selection and notifies the processor.
void SampleEditorWaveProperties::dragButtonMove (SimpleComboboxComponent* chooser, int steps)
{
    if (! chooserFrameAllows (chooser))
        return;

    const auto kind = kindOf (chooser);

    if (kind == Chooser::tempoSync)
        applyChooserValue (chooser, kind, wrapOnce (dragStartTicks + steps, 65));
    else if (kind == Chooser::keyLow || kind == Chooser::keyHigh)
        applyChooserValue (chooser, kind, wrapOnce (dragStartKey + steps, 120));
    else if (kind == Chooser::velocityLow || kind == Chooser::velocityHigh)
        applyChooserValue (chooser, kind, wrapOnce (dragStartVelocity + steps, 128));
}

//==================================================================================================
// Typed knob values.

void SampleEditorWaveProperties::vectorKnobPopupEdit (VectorMorphKnob* knob)
{
    auto* zone = getDisplayedZone();

    if (zone == nullptr)
        return;

    const auto kind = kindOf (knob);
    // Indexed by the knob's kind and giving the id that editableBubbleChanged looks up in byId.
    // Stretch and finetune are swapped between the two orders, so both tables have to change
    // together.
    const int ids[] = { 0, 1, 2, 4, 3, 5 }; // gain, pan, coarse, stretch, finetune, key cents
    // The bubble starts with the value in the zone's own unit, which is also how the typed text is
    // read back.
    const auto text =
        kind == Knob::stretch ? juce::String (zone->stretch_factor) : juce::String (*knobField (*zone, kind));
    contentComponent->showEditableBubbleAt (knob,
                                            text,
                                            ids[(int) kind],
                                            SpecialEditableBubbleComponent::valueChanged,
                                            SpecialEditableBubbleComponent::leftButtonOrKeyboard,
                                            this);
}

// Takes the typed text for the knob whose id vectorKnobPopupEdit passed, limits it, and writes it
// to the selected zones. The bubble is hidden as soon as the text is readable, even if the
// selection turns out to be empty.
void SampleEditorWaveProperties::editableBubbleChanged (SpecialEditableBubbleComponent* bubble,
                                                        int id,
                                                        SpecialEditableBubbleComponent::ChangeType,
                                                        SpecialEditableBubbleComponent::ChangeMode,
                                                        const juce::String& text)
{
    if (getDisplayedZone() == nullptr)
        return;

    // A text that reads as no finite number ("nan", "inf", "1e999") is refused, as the page's fields
    // refuse what they cannot read: nothing is written and the bubble stays open with the text.
    if (readsAsNonFinite (text))
        return;

    if (bubble != nullptr)
        bubble->setVisible (false);

    if (getProgram() == nullptr || zoneSelection.isEmpty())
        return;

    const auto& c = controls;
    const std::pair<VectorMorphKnob*, Knob> byId[] = { { c.gain, Knob::gain },       { c.pan, Knob::pan },
                                                       { c.coarse, Knob::coarse },   { c.finetune, Knob::finetune },
                                                       { c.stretch, Knob::stretch }, { c.keyCents, Knob::keyCents } };

    // byId has six entries, so the id is checked before it is used as an index.
    if (id < 0 || id > 5)
        return;

    auto [knob, kind] = byId[id];

    if (kind == Knob::stretch)
    {
        // A typed stretch factor is taken within the knob's range, 1/16 .. 16.
        writeKnobValue (kind, (double) juce::jlimit (1.0f / 16.0f, 16.0f, text.getFloatValue()));
    }
    else
    {
        // The same limits as in fieldFromKnob, so typing cannot go beyond what the knob can reach:
        // a gain of 150 is stored as 96. Only the whole-number part of the text counts, so 12.7
        // becomes 12.
        const auto range = kind == Knob::gain       ? juce::Range<int> (-96, 96)
                           : kind == Knob::pan      ? juce::Range<int> (-100, 100)
                           : kind == Knob::coarse   ? juce::Range<int> (-36, 36)
                           : kind == Knob::finetune ? juce::Range<int> (-50, 50)
                                                    : juce::Range<int> (0, 1200);
        writeKnobValue (kind, (double) juce::jlimit (range.getStart(), range.getEnd(), text.getIntValue()));
    }

    // The typed value did not come from the knob, so the knob is moved to match. The zone is
    // fetched again, which gives the stored value after limiting.
    if (auto* zone = getDisplayedZone())
        showKnob (knob, *zone);

    knob->grabKeyboardFocus();
}
