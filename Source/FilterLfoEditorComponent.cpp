#include "FilterLfoEditorComponent.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"

#include <cmath>

namespace
{
// clang-format off
constexpr int designBounds[FilterLfoEditorComponent::numChildren][4] = {
    // LFO 1
    { 15, 7, 55, 28 }, { 21, 93, 104, 23 }, { 21, 176, 104, 23 }, { 121, 139, 104, 23 }, { 211, 139, 104, 23 },
    { 301, 139, 104, 23 }, { 141, 75, 64, 64 }, { 231, 75, 64, 64 }, { 321, 75, 64, 64 }, { 141, 172, 64, 32 },
    { 21, 63, 104, 30 }, { 21, 146, 104, 30 }, { 236, 172, 54, 23 },
    // LFO 2
    { 430, 7, 55, 28 }, { 436, 93, 104, 23 }, { 436, 176, 104, 23 }, { 536, 139, 104, 23 }, { 626, 139, 104, 23 },
    { 716, 139, 104, 23 }, { 556, 75, 64, 64 }, { 646, 75, 64, 64 }, { 736, 75, 64, 64 }, { 556, 172, 64, 32 },
    { 436, 63, 104, 30 }, { 436, 146, 104, 30 }, { 651, 172, 54, 23 },
    // FILTER 1
    { 15, 226, 85, 28 }, { 20, 341, 104, 23 }, { 121, 354, 104, 23 }, { 211, 354, 104, 23 }, { 301, 354, 104, 23 },
    { 141, 290, 64, 64 }, { 231, 290, 64, 64 }, { 321, 290, 64, 64 }, { 141, 387, 64, 32 }, { 231, 387, 64, 32 },
    { 20, 311, 104, 30 }, { 326, 387, 54, 23 },
    // FILTER 2
    { 430, 226, 85, 28 }, { 435, 313, 104, 23 }, { 435, 392, 104, 23 }, { 536, 354, 104, 23 }, { 626, 354, 104, 23 },
    { 716, 354, 104, 23 }, { 556, 290, 64, 64 }, { 646, 290, 64, 64 }, { 736, 290, 64, 64 }, { 556, 387, 64, 32 },
    { 646, 387, 64, 32 }, { 435, 283, 104, 30 }, { 435, 362, 104, 30 }, { 741, 387, 54, 23 }
};
// clang-format on

constexpr int numLfoTypes = KesmoLfoType::count;       // 5
constexpr int numFilterTypes = KesmoFilterType::count; // 7
constexpr int numDestinations = KesmoModDest::count;   // 14
constexpr int filter2ModeParameter = 32;

/** index / n + 1 / (2n): the middle of the index's share of 0..1. */
float encodeChoice (int index, int n)
{
    return (float) index / (float) n + 1.0f / (float) (2 * n);
}

float encodeSwitch (int state)
{
    return (float) state * 0.5f + 0.25f;
}

/** min (int (14 v), 13), with anything below 0 or not a number as "None". */
int decodeDestination (float v)
{
    if (! (v > 0.0f))
        return 0;

    return juce::jmin ((int) (v * (float) numDestinations), numDestinations - 1);
}

/** The index itself, or 0 for a stored value outside the table. */
int validChoice (int index, int n)
{
    return juce::isPositiveAndBelow (index, n) ? index : 0;
}

int wrapStep (int index, int step, int n)
{
    return (validChoice (index, n) + step + n) % n;
}

double finiteIn (float v, double low, double high)
{
    return std::isfinite (v) ? juce::jlimit (low, high, (double) v) : 0.0;
}

bool isRightClick (juce::Button* clicked)
{
    if (auto* simple = dynamic_cast<SimpleTextButton*> (clicked))
        return simple->getModifiers().isRightButtonDown();

    if (auto* text = dynamic_cast<VectorTextButton*> (clicked))
        return text->getModifiers().isRightButtonDown();

    return false;
}

juce::String syncText (int state)
{
    return juce::String (KesmoHostSync::__text[state == 1 ? 1 : 0]).toUpperCase();
}

void setKnob (ZoneParameterKnob* knob, const RTPAR& p)
{
    knob->setValues (finiteIn (p.value, 0.0, 1.0), finiteIn (p.sense, -1.0, 1.0), juce::dontSendNotification);
}
} // namespace

//==================================================================================================
FilterLfoEditorComponent::FilterLfoEditorComponent (KesmoEditor* e,
                                                    PerformanceEditorComponent* p,
                                                    FloatingBubblesProvider* bubbleProvider)
    : editor (e),
      processor (&e->processor),
      page (p),
      bubbles (bubbleProvider),
      zoneQueue ((size_t) Kesmo::getNumZoneParameters()),
      children ((size_t) numChildren)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);

    lfos[0] = { nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                104,
                105,
                106,
                &KESMO_ZONE::mod_lfo1_type,
                &KESMO_ZONE::mod_lfo1_syn,
                &KESMO_ZONE::mod_lfo1_dest_index,
                &KESMO_ZONE::mod_lfo1_dest,
                &KESMO_ZONE::mod_lfo1_del,
                &KESMO_ZONE::mod_lfo1_phs,
                &KESMO_ZONE::mod_lfo1_rat,
                &KESMO_ZONE::mod_lfo1_amt };
    lfos[1] = { nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                116,
                117,
                118,
                &KESMO_ZONE::mod_lfo2_type,
                &KESMO_ZONE::mod_lfo2_syn,
                &KESMO_ZONE::mod_lfo2_dest_index,
                &KESMO_ZONE::mod_lfo2_dest,
                &KESMO_ZONE::mod_lfo2_del,
                &KESMO_ZONE::mod_lfo2_phs,
                &KESMO_ZONE::mod_lfo2_rat,
                &KESMO_ZONE::mod_lfo2_amt };
    filters[0] = { nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   16,
                   25,
                   &KESMO_ZONE::flt1_type,
                   &KESMO_ZONE::flt1_boost,
                   &KESMO_ZONE::flt1_kbd_trk,
                   &KESMO_ZONE::flt1_vel_trk,
                   &KESMO_ZONE::flt1_cut_frq,
                   &KESMO_ZONE::flt1_res_amt,
                   &KESMO_ZONE::flt1_drv_amt };
    filters[1] = { nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   33,
                   42,
                   &KESMO_ZONE::flt2_type,
                   &KESMO_ZONE::flt2_boost,
                   &KESMO_ZONE::flt2_kbd_trk,
                   &KESMO_ZONE::flt2_vel_trk,
                   &KESMO_ZONE::flt2_cut_frq,
                   &KESMO_ZONE::flt2_res_amt,
                   &KESMO_ZONE::flt2_drv_amt };

    buildLfo (1, 500, lfos[0]);
    buildLfo (14, 600, lfos[1]);
    buildFilter (27, 700, filters[0], false);
    buildFilter (39, 800, filters[1], true);

    startTimer (20);
}

FilterLfoEditorComponent::~FilterLfoEditorComponent()
{
    stopTimer();

    for (auto& child : children)
        child.reset();
}

template <typename Widget>
Widget* FilterLfoEditorComponent::addChild (int row, std::unique_ptr<Widget> widget)
{
    auto* w = widget.get();
    addAndMakeVisible (*w);
    children[(size_t) row - 1] = std::move (widget);
    return w;
}

void FilterLfoEditorComponent::addTitle (int row, const juce::String& text)
{
    auto* title = addChild (row, std::make_unique<VectorTextTitle> (editor, text, juce::Justification::centred, -1));
    title->setJustification (juce::Justification::centredLeft);
}

void FilterLfoEditorComponent::addLabel (int row, const juce::String& text)
{
    addChild (row, std::make_unique<VectorTextLabel> (editor, text, juce::Justification::centred, -1));
}

ZoneParameterKnob* FilterLfoEditorComponent::addKnob (int row, int parameter, int focusOrder)
{
    auto* knob = addChild (row, std::make_unique<ZoneParameterKnob> (editor));
    knob->setExplicitFocusOrder (focusOrder);
    knob->setParameterIndex (parameter);
    knob->setBubbleProvider (bubbles);
    knobs.push_back (knob);
    return knob;
}

ZoneParameterSlider*
FilterLfoEditorComponent::addSlider (int row, const juce::String& caption, int parameter, int focusOrder)
{
    auto* slider = addChild (row, std::make_unique<ZoneParameterSlider> (editor, caption));
    slider->setExplicitFocusOrder (focusOrder);
    slider->setParameterIndex (parameter);
    slider->setBubbleProvider (bubbles);
    slider->setDefaultValue (0.0);
    sliders.push_back (slider);
    return slider;
}

SimpleTextButton* FilterLfoEditorComponent::addToggle (int row, const juce::String& text, int focusOrder, bool sync)
{
    auto* button = addChild (row, std::make_unique<SimpleTextButton> (editor, text));
    button->setExplicitFocusOrder (focusOrder);

    // Neither toggle flips itself: the panel sets the state from the zone after writing it.
    if (sync)
        button->setToggleState (false, juce::dontSendNotification);
    else
        button->setClickingTogglesState (false);

    button->addListener (this);
    return button;
}

void FilterLfoEditorComponent::buildLfo (int r, int focus, Lfo& lfo)
{
    const int base = lfo.typeParameter;

    addTitle (r, r == 1 ? "LFO 1" : "LFO 2");
    addLabel (r + 1, "Type");
    addLabel (r + 2, "Destination");
    addLabel (r + 3, "Phase");
    addLabel (r + 4, "Rate");
    addLabel (r + 5, "Amount");

    lfo.type = addChild (r + 10, std::make_unique<LfoShapeComboBox> (editor));
    lfo.type->setExplicitFocusOrder (focus);
    lfo.type->addListener (this);

    lfo.destination = addChild (r + 11, std::make_unique<SimpleComboboxComponent> (editor, 5));
    lfo.destination->setExplicitFocusOrder (focus + 10);
    lfo.destination->addListener (this);

    lfo.phase = addKnob (r + 6, base + 3, focus + 20);
    lfo.delay = addSlider (r + 9, "Delay", base + 9, focus + 30);
    lfo.rate = addKnob (r + 7, base + 5, focus + 40);
    lfo.sync = addToggle (r + 12, "SYNC", focus + 50, true);
    lfo.amount = addKnob (r + 8, base + 7, focus + 60);
}

void FilterLfoEditorComponent::buildFilter (int r, int focus, Filter& filter, bool withMode)
{
    const int base = filter.typeParameter;
    const int m = withMode ? 1 : 0; // rows after "Type" move down by one with the mode label

    addTitle (r, withMode ? "FILTER 2" : "FILTER 1");
    addLabel (r + 1, "Type");

    if (withMode)
        addLabel (r + 2, "Mode");

    addLabel (r + 2 + m, "Cutoff");
    addLabel (r + 3 + m, "Resonance");
    addLabel (r + 4 + m, "Drive");

    filter.type = addChild (r + 10 + m, std::make_unique<FilterShapeComboBox> (editor));
    filter.type->setExplicitFocusOrder (focus);
    filter.type->addListener (this);

    if (withMode)
    {
        filter.mode = addChild (r + 12, std::make_unique<SimpleComboboxComponent> (editor, 5));
        filter.mode->setExplicitFocusOrder (focus + 10);
        filter.mode->addListener (this);
    }

    filter.cutoff = addKnob (r + 5 + m, base + 3, focus + 10 + 10 * m);
    filter.keytrack = addSlider (r + 8 + m, "Keytrack", base + 1, focus + 20 + 10 * m);
    filter.resonance = addKnob (r + 6 + m, base + 5, focus + 30 + 10 * m);
    filter.velocity = addSlider (r + 9 + m, "Velocity", base + 2, focus + 40 + 10 * m);
    filter.drive = addKnob (r + 7 + m, base + 7, focus + 50 + 10 * m);
    filter.boost = addToggle (r + 11 + 2 * m, "BOOST", focus + 60 + 10 * m, false);
}

juce::Component* FilterLfoEditorComponent::getChild (int row) const
{
    return juce::isPositiveAndNotGreaterThan (row, numChildren) && row > 0 ? children[(size_t) row - 1].get() : nullptr;
}

juce::Rectangle<int> FilterLfoEditorComponent::getDesignBounds (int row)
{
    if (row < 1 || row > numChildren)
        return {};

    const auto* b = designBounds[row - 1];
    return { b[0], b[1], b[2], b[3] };
}

//==================================================================================================
void FilterLfoEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
}

bool FilterLfoEditorComponent::keyStateChanged (bool isKeyDown)
{
    if (auto* parent = getParentComponent())
        return parent->keyStateChanged (isKeyDown);

    return false;
}

void FilterLfoEditorComponent::resized()
{
    for (int row = 1; row <= numChildren; ++row)
    {
        const auto* b = designBounds[row - 1];
        children[(size_t) row - 1]->setBounds (editor->transformBounds (b[0], b[1], b[2], b[3]));
    }
}

juce::Rectangle<int> FilterLfoEditorComponent::transformBounds (int x, int y, int width, int height) const
{
    return editor->transformBounds (x, y, width, height);
}

bool FilterLfoEditorComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return editor->isInterestedInFileDrag (files);
}

void FilterLfoEditorComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    editor->filesDropped (files, x, y);
}

void FilterLfoEditorComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    editor->fileDragEnter (files, x, y);
}

void FilterLfoEditorComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    editor->fileDragMove (files, x, y);
}

void FilterLfoEditorComponent::fileDragExit (const juce::StringArray& files)
{
    editor->fileDragExit (files);
}

//==================================================================================================
KESMO_ZONE* FilterLfoEditorComponent::getCurrentZoneRecord (int& program, int& zone) const
{
    program = processor->getCurrentProgram();
    zone = processor->getCurrentZone();
    auto* record = processor->getProgramObject (program);

    if (record == nullptr || record->pzones == nullptr || ! juce::isPositiveAndBelow (zone, record->num_zones))
        return nullptr;

    return record->pzones + zone;
}

void FilterLfoEditorComponent::writeZone (int index, float value, juce::Button* clicked)
{
    int program = 0, zone = 0;

    if (getCurrentZoneRecord (program, zone) != nullptr)
        processor->setZoneParameter (program, isRightClick (clicked) ? -1 : zone, index, value, false);
}

int FilterLfoEditorComponent::showPopupMenu (juce::PopupMenu& menu, juce::Component* target)
{
    if (target != nullptr)
        return menu.showAt (target);

    return menu.show();
}

void FilterLfoEditorComponent::buttonClicked (juce::Button* button)
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    for (auto& lfo : lfos)
    {
        if (button == lfo.sync)
        {
            const int state = record->*lfo.syncField == 1 ? 0 : 1;
            writeZone (lfo.syncParameter, encodeSwitch (state), button);
            lfo.sync->setToggleState (state == 1, juce::dontSendNotification);
            lfo.sync->setButtonText (syncText (state));
            return;
        }
    }

    for (auto& filter : filters)
    {
        if (button == filter.boost)
        {
            const int state = record->*filter.boostField == 1 ? 0 : 1;
            writeZone (filter.boostParameter, encodeSwitch (state), button);
            filter.boost->setToggleState (state == 1, juce::dontSendNotification);
            return;
        }
    }
}

//==================================================================================================
void FilterLfoEditorComponent::nameButtonClicked (DrawableComboboxComponent* chooser, juce::Button* button)
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    const bool isLfo = chooser == lfos[0].type || chooser == lfos[1].type;
    const int n = isLfo ? numLfoTypes : numFilterTypes;
    int parameter = -1, present = 0;

    for (auto& lfo : lfos)
        if (chooser == lfo.type)
            parameter = lfo.typeParameter, present = record->*lfo.typeField;

    for (auto& filter : filters)
        if (chooser == filter.type)
            parameter = filter.typeParameter, present = record->*filter.typeField;

    if (parameter < 0)
        return;

    juce::PopupMenu menu;

    if (auto* laf = processor->getLookAndFeel())
        menu.setLookAndFeel (laf);

    for (int i = 0; i < n; ++i)
        menu.addItem (i + 1, isLfo ? KesmoLfoType::__descr[i] : KesmoFilterType::__descr[i], true, i == present);

    const int r = showPopupMenu (menu, button);

    if (r < 1 || r > n)
        return;

    // The popup writes the current zone only, whatever button opened it.
    processor->setZoneParameter (program, zone, parameter, encodeChoice (r - 1, n), false);
    chooser->setDrawableIndex (r - 1);
}

void FilterLfoEditorComponent::stepShape (DrawableComboboxComponent* chooser, juce::Button* button, int step)
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    for (auto& lfo : lfos)
    {
        if (chooser == lfo.type)
        {
            const int index = wrapStep (record->*lfo.typeField, step, numLfoTypes);
            writeZone (lfo.typeParameter, encodeChoice (index, numLfoTypes), button);
            chooser->setDrawableIndex (index);
        }
    }

    for (auto& filter : filters)
    {
        if (chooser == filter.type)
        {
            const int index = wrapStep (record->*filter.typeField, step, numFilterTypes);
            writeZone (filter.typeParameter, encodeChoice (index, numFilterTypes), button);
            chooser->setDrawableIndex (index);
        }
    }
}

void FilterLfoEditorComponent::prevButtonClicked (DrawableComboboxComponent* chooser, juce::Button* button)
{
    stepShape (chooser, button, -1);
}

void FilterLfoEditorComponent::nextButtonClicked (DrawableComboboxComponent* chooser, juce::Button* button)
{
    stepShape (chooser, button, 1);
}

//==================================================================================================
void FilterLfoEditorComponent::setDestination (Lfo& lfo, int index, juce::Button* clicked)
{
    writeZone (lfo.destinationParameter, encodeChoice (index, numDestinations), clicked);
    lfo.destination->setDisplayText (KesmoModDest::__text[index]);
    updateModDestDefaultValues();
}

void FilterLfoEditorComponent::setFilterMode (int mode, juce::Button* clicked)
{
    writeZone (filter2ModeParameter, encodeSwitch (mode), clicked);
    filters[1].mode->setDisplayText (KesmoFilterMode::__text[mode]);
}

void FilterLfoEditorComponent::nameButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    juce::PopupMenu menu;

    if (auto* laf = processor->getLookAndFeel())
        menu.setLookAndFeel (laf);

    for (auto& lfo : lfos)
    {
        if (chooser == lfo.destination)
        {
            const int present = record->*lfo.destinationIndexField;

            for (int i = 0; i < numDestinations; ++i)
                menu.addItem (i + 1, KesmoModDest::__descr[i], true, i == present);

            const int r = showPopupMenu (menu, button);

            if (r >= 1 && r <= numDestinations)
                setDestination (lfo, r - 1, button);

            return;
        }
    }

    if (chooser == filters[1].mode)
    {
        const int mode = record->flt2_mode;
        menu.addItem (1, "Serial", true, mode == 0);
        menu.addItem (2, "Parallel", true, mode == 1);
        const int r = showPopupMenu (menu, button);

        if (r == 1 || r == 2)
            setFilterMode (r - 1, button);
    }
}

void FilterLfoEditorComponent::stepChoice (SimpleComboboxComponent* chooser, juce::Button* button, int step)
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    for (auto& lfo : lfos)
        if (chooser == lfo.destination)
            setDestination (lfo, wrapStep (record->*lfo.destinationIndexField, step, numDestinations), button);

    if (chooser == filters[1].mode)
        setFilterMode (wrapStep (record->flt2_mode, step, KesmoFilterMode::count), button);
}

void FilterLfoEditorComponent::prevButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    stepChoice (chooser, button, -1);
}

void FilterLfoEditorComponent::nextButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    stepChoice (chooser, button, 1);
}

//==================================================================================================
void FilterLfoEditorComponent::pluginParameterChanged (int, float) {}

void FilterLfoEditorComponent::pluginZoneParameterChanged (int, int, int index, float)
{
    zoneQueue.push (index);
}

bool FilterLfoEditorComponent::applyZoneChange (int index)
{
    const int program = processor->getCurrentProgram();
    const int zone = processor->getCurrentZone();
    const auto v = [&] { return processor->getZoneParameter (program, zone, index); };

    for (auto* knob : knobs)
    {
        if (index == knob->getParameterIndex())
        {
            knob->setValue (finiteIn (v(), 0.0, 1.0), juce::dontSendNotification);
            return true;
        }

        if (index == knob->getParameterIndex() + 1)
        {
            knob->setMorphValue (2.0 * finiteIn (v(), 0.0, 1.0) - 1.0, juce::dontSendNotification);
            return true;
        }
    }

    for (auto* slider : sliders)
    {
        if (index == slider->getParameterIndex())
        {
            slider->setValue (finiteIn (v(), 0.0, 1.0), juce::dontSendNotification);
            return true;
        }
    }

    for (auto& filter : filters)
    {
        if (index == filter.boostParameter)
        {
            filter.boost->setToggleState ((int) (2.0f * v()) > 0, juce::dontSendNotification);
            return true;
        }
    }

    for (auto& lfo : lfos)
    {
        if (index == lfo.destinationParameter)
        {
            lfo.destination->setDisplayText (KesmoModDest::__text[decodeDestination (v())]);
            updateModDestDefaultValues();
            return true;
        }
    }

    return false;
}

void FilterLfoEditorComponent::timerCallback()
{
    bool busy = false;
    const bool readBackAll = zoneQueue.drain ([this, &busy] (int index) { busy = applyZoneChange (index) || busy; });

    // Changes were lost between two ticks: every control is read back instead.
    if (readBackAll)
    {
        pluginProgramOrZoneSelectionChanged (processor->getCurrentProgram(), processor->getCurrentZone(), false);
        updateModDestDefaultValues();
        busy = true;
    }

    startTimer (busy ? 20 : juce::jlimit (20, 100, getTimerInterval() + 20));
}

//==================================================================================================
void FilterLfoEditorComponent::pluginProgramOrZoneSelectionChanged (int program, int zone, bool)
{
    auto* record = processor->getProgramObject (program);

    if (record == nullptr)
        return;

    if (record->pzones != nullptr && juce::isPositiveAndBelow (zone, record->num_zones))
    {
        const auto& z = record->pzones[zone];

        for (auto& lfo : lfos)
        {
            setKnob (lfo.phase, z.*lfo.phaseField);
            setKnob (lfo.rate, z.*lfo.rateField);
            setKnob (lfo.amount, z.*lfo.amountField);
            lfo.delay->setValue (finiteIn ((z.*lfo.delayField).value, 0.0, 1.0), juce::dontSendNotification);
            lfo.type->setDrawableIndex (z.*lfo.typeField);
            lfo.destination->setDisplayText (KesmoModDest::__text[decodeDestination (z.*lfo.destinationField)]);
            lfo.sync->setToggleState (z.*lfo.syncField == 1, juce::dontSendNotification);
            lfo.sync->setButtonText (syncText (z.*lfo.syncField));
        }

        for (auto& filter : filters)
        {
            setKnob (filter.cutoff, z.*filter.cutoffField);
            setKnob (filter.resonance, z.*filter.resonanceField);
            setKnob (filter.drive, z.*filter.driveField);
            filter.keytrack->setValue (finiteIn (z.*filter.keytrackField, 0.0, 1.0), juce::dontSendNotification);
            filter.velocity->setValue (finiteIn (z.*filter.velocityField, 0.0, 1.0), juce::dontSendNotification);
            filter.type->setDrawableIndex (z.*filter.typeField);
            filter.boost->setToggleState (z.*filter.boostField == 1, juce::dontSendNotification);
        }

        filters[1].mode->setDisplayText (KesmoFilterMode::__text[z.flt2_mode == 1 ? 1 : 0]);
    }
    else
    {
        for (auto* knob : knobs)
            knob->setValues (0.0, 0.0, juce::dontSendNotification);

        for (auto* slider : sliders)
            slider->setValue (0.0, juce::dontSendNotification);

        for (auto& lfo : lfos)
        {
            lfo.type->setDrawableIndex (0);
            lfo.destination->setDisplayText (KesmoModDest::__text[0]);
            lfo.sync->setToggleState (false, juce::dontSendNotification);
        }

        for (auto& filter : filters)
        {
            filter.type->setDrawableIndex (0);
            filter.boost->setToggleState (false, juce::dontSendNotification);
        }

        filters[1].mode->setDisplayText (KesmoFilterMode::__text[0]);
    }

    updateLfo1SectionStatus();
    updateLfo2SectionStatus();
    updateFilter1SectionStatus();
    updateFilter2SectionStatus();
}

void FilterLfoEditorComponent::updateModDestDefaultValues()
{
    int program = 0, zone = 0;
    auto* record = getCurrentZoneRecord (program, zone);

    if (record == nullptr)
        return;

    for (auto& lfo : lfos)
        lfo.amount->setDefaultValue (record->*lfo.destinationIndexField >= 2 ? 0.5 : 0.0);
}

void FilterLfoEditorComponent::setSectionEnabled (std::initializer_list<juce::Component*> controls)
{
    int program = 0, zone = 0;
    const bool enabled = getCurrentZoneRecord (program, zone) != nullptr;

    for (auto* c : controls)
        if (c != nullptr)
            c->setEnabled (enabled);
}

void FilterLfoEditorComponent::updateLfo1SectionStatus()
{
    const auto& l = lfos[0];
    setSectionEnabled ({ l.type, l.destination, l.phase, l.rate, l.amount, l.delay, l.sync });
}

void FilterLfoEditorComponent::updateLfo2SectionStatus()
{
    const auto& l = lfos[1];
    setSectionEnabled ({ l.type, l.destination, l.phase, l.rate, l.amount, l.delay, l.sync });
}

void FilterLfoEditorComponent::updateFilter1SectionStatus()
{
    const auto& f = filters[0];
    setSectionEnabled ({ f.type, f.cutoff, f.resonance, f.drive, f.keytrack, f.velocity, f.boost });
}

void FilterLfoEditorComponent::updateFilter2SectionStatus()
{
    const auto& f = filters[1];
    setSectionEnabled ({ f.type, f.mode, f.cutoff, f.resonance, f.drive, f.keytrack, f.velocity, f.boost });
}
