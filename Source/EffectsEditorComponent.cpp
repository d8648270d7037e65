#include "EffectsEditorComponent.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"

#include <cmath>

namespace
{
enum class Kind
{
    title,
    label,
    globalSwitch,
    zoneSwitch,
    globalKnob,
    globalSlider,
    zoneKnob
};

struct Row
{
    Kind kind;
    const char* text;
    int parameter, linked;
    double defaultValue;
    bool bipolar, morph;
    int focus;
    int x, y, width, height;
};

constexpr double unisonDefault = 5.0 / 19.0; // a detune of 60 cents

// clang-format off
constexpr Row rows[EffectsEditorComponent::numChildren] = {
    // CHORUS
    { Kind::title, "CHORUS", -1, -1, 0.0, false, false, 0, 15, 7, 100, 28 },
    { Kind::globalSwitch, "OFF", 25, -1, 0.0, false, false, 500, 350, 9, 54, 23 },
    { Kind::globalKnob, "", 26, -1, 0.0, false, false, 510, 22, 75, 64, 64 },
    { Kind::label, "Delay", -1, -1, 0.0, false, false, 0, 12, 139, 84, 23 },
    { Kind::globalKnob, "", 27, -1, 0.5, true, false, 530, 124, 75, 64, 64 },
    { Kind::label, "Feedback", -1, -1, 0.0, false, false, 0, 114, 139, 84, 23 },
    { Kind::globalKnob, "", 28, -1, 0.0, false, false, 540, 226, 75, 64, 64 },
    { Kind::label, "Rate", -1, -1, 0.0, false, false, 0, 216, 139, 84, 23 },
    { Kind::globalKnob, "", 29, -1, 0.0, false, false, 550, 328, 75, 64, 64 },
    { Kind::label, "Depth", -1, -1, 0.0, false, false, 0, 318, 139, 84, 23 },
    { Kind::globalSlider, "Phase", 30, -1, 0.5, false, false, 520, 22, 172, 64, 30 },
    // DELAY
    { Kind::title, "DELAY", -1, -1, 0.0, false, false, 0, 430, 7, 100, 28 },
    { Kind::globalSwitch, "OFF", 31, -1, 0.0, false, false, 600, 765, 9, 54, 23 },
    { Kind::globalKnob, "", 32, 33, 0.5, false, false, 610, 437, 75, 64, 64 },
    { Kind::label, "Time L", -1, -1, 0.0, false, false, 0, 427, 139, 84, 23 },
    { Kind::globalSwitch, "FREE", 38, -1, 0.0, false, false, 620, 442, 172, 54, 23 },
    { Kind::globalKnob, "", 33, 32, 0.5, false, false, 630, 539, 75, 64, 64 },
    { Kind::label, "Time R", -1, -1, 0.0, false, false, 0, 529, 139, 84, 23 },
    { Kind::globalSwitch, "FREE", 39, -1, 0.0, false, false, 640, 544, 172, 54, 23 },
    { Kind::globalKnob, "", 34, 35, 0.5, false, false, 650, 641, 75, 64, 64 },
    { Kind::label, "Feed. L", -1, -1, 0.0, false, false, 0, 631, 139, 84, 23 },
    { Kind::globalKnob, "", 35, 34, 0.5, false, false, 660, 743, 75, 64, 64 },
    { Kind::label, "Feed. R", -1, -1, 0.0, false, false, 0, 733, 139, 84, 23 },
    { Kind::globalSlider, "Freq.", 36, -1, 1.0, false, false, 670, 641, 172, 64, 30 },
    { Kind::globalSlider, "Reso.", 37, -1, 0.0, false, false, 680, 743, 172, 64, 30 },
    // EFFECTS
    { Kind::title, "EFFECTS", -1, -1, 0.0, false, false, 0, 15, 226, 100, 28 },
    { Kind::zoneKnob, "", 128, -1, 0.0, false, true, 150, 22, 290, 64, 64 },
    { Kind::label, "Chorus", -1, -1, 0.0, false, false, 0, 2, 354, 104, 23 },
    { Kind::zoneSwitch, "OFF", 134, -1, 0.0, false, false, 160, 27, 387, 54, 23 },
    { Kind::zoneKnob, "", 130, -1, 0.0, false, true, 170, 124, 290, 64, 64 },
    { Kind::label, "Delay", -1, -1, 0.0, false, false, 0, 104, 354, 104, 23 },
    { Kind::zoneSwitch, "OFF", 135, -1, 0.0, false, false, 180, 129, 387, 54, 23 },
    { Kind::zoneKnob, "", 132, -1, 0.0, false, true, 190, 226, 290, 64, 64 },
    { Kind::label, "Reverb", -1, -1, 0.0, false, false, 0, 206, 354, 104, 23 },
    { Kind::zoneSwitch, "OFF", 136, -1, 0.0, false, false, 200, 231, 387, 54, 23 },
    { Kind::zoneKnob, "", 11, -1, unisonDefault, false, false, 210, 328, 290, 64, 64 },
    { Kind::label, "Unison", -1, -1, 0.0, false, false, 0, 308, 354, 104, 23 },
    { Kind::zoneSwitch, "OFF", 10, -1, 0.0, false, false, 220, 333, 387, 54, 23 },
    // REVERB
    { Kind::title, "REVERB", -1, -1, 0.0, false, false, 0, 430, 226, 100, 28 },
    { Kind::globalSwitch, "OFF", 40, -1, 0.0, false, false, 900, 765, 228, 54, 23 },
    { Kind::globalKnob, "", 46, -1, 0.0, false, false, 910, 437, 290, 64, 64 },
    { Kind::label, "Room S.", -1, -1, 0.0, false, false, 0, 427, 354, 84, 23 },
    { Kind::globalSlider, "Predelay", 45, -1, 0.5, false, false, 920, 437, 387, 64, 30 },
    { Kind::globalKnob, "", 44, -1, 0.0, false, false, 930, 539, 290, 64, 64 },
    { Kind::label, "Decay", -1, -1, 0.0, false, false, 0, 529, 354, 84, 23 },
    { Kind::globalSlider, "Early R.", 47, -1, 0.5, false, false, 940, 539, 387, 64, 30 },
    { Kind::globalKnob, "", 42, -1, 0.0, false, false, 950, 641, 290, 64, 64 },
    { Kind::label, "Density", -1, -1, 0.0, false, false, 0, 631, 354, 84, 23 },
    { Kind::globalKnob, "", 41, -1, 0.0, false, false, 960, 743, 290, 64, 64 },
    { Kind::label, "Damping", -1, -1, 0.0, false, false, 0, 733, 354, 84, 23 },
    { Kind::globalSlider, "Bw Freq.", 43, -1, 0.5, false, false, 970, 743, 387, 64, 30 }
};
// clang-format on

constexpr int chorusOn = 25, delayOn = 31, leftSyncIndex = 38, rightSyncIndex = 39, reverbOn = 40;

// The refresh reads the globals back in this order.
constexpr int refreshOrder[] = { 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 46, 44, 42, 41, 45, 47, 43 };

float encodeSwitch (int state)
{
    return (float) state * 0.5f + 0.25f;
}

/** The upper-case activity name of a zone switch field: "ON" for 1, "OFF" for anything else. */
juce::String activityText (int field)
{
    return juce::String (KesmoActivity::__text[field == 1 ? 1 : 0]).toUpperCase();
}

double finiteIn (float v, double low, double high)
{
    return std::isfinite (v) ? juce::jlimit (low, high, (double) v) : 0.0;
}

void setControlValue (juce::Component* c, double v)
{
    if (auto* knob = dynamic_cast<VectorMorphKnob*> (c))
        knob->setValue (v, juce::dontSendNotification);
    else if (auto* slider = dynamic_cast<VectorSlider*> (c))
        slider->setValue (v, juce::dontSendNotification);
}
} // namespace

//==================================================================================================
EffectsEditorComponent::EffectsEditorComponent (KesmoEditor* e,
                                                PerformanceEditorComponent* p,
                                                FloatingBubblesProvider* bubbleProvider)
    : editor (e),
      processor (&e->processor),
      page (p),
      bubbles (bubbleProvider),
      globalQueue ((size_t) processor->getNumParameters()),
      // Room for the indices of one tick; a burst beyond it (a macro sweep) makes the next tick read
      // every control back rather than grow the queue on the audio thread.
      zoneQueue (15),
      children ((size_t) numChildren)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);

    sends = { Send { nullptr, nullptr, 134, &KESMO_ZONE::efx_chr_enable },
              Send { nullptr, nullptr, 135, &KESMO_ZONE::efx_del_enable },
              Send { nullptr, nullptr, 136, &KESMO_ZONE::efx_rev_enable },
              Send { nullptr, nullptr, 10, &KESMO_ZONE::unison_enable } };

    build();
    startTimer (20);
}

EffectsEditorComponent::~EffectsEditorComponent()
{
    stopTimer();

    for (auto& child : children)
        child.reset();
}

void EffectsEditorComponent::build()
{
    for (int i = 0; i < numChildren; ++i)
    {
        const auto& row = rows[i];
        std::unique_ptr<juce::Component> child;

        switch (row.kind)
        {
            case Kind::title:
            {
                auto title = std::make_unique<VectorTextTitle> (editor, row.text, juce::Justification::centred, -1);
                title->setJustification (juce::Justification::centredLeft);
                child = std::move (title);
                break;
            }
            case Kind::label:
                child = std::make_unique<VectorTextLabel> (editor, row.text, juce::Justification::centred, -1);
                break;
            case Kind::globalSwitch:
            case Kind::zoneSwitch:
            {
                auto button = std::make_unique<SimpleTextButton> (editor, row.text);

                if (row.kind == Kind::globalSwitch)
                    button->setClickingTogglesState (true);
                else
                    button->setToggleState (false, juce::dontSendNotification);

                button->addListener (this);
                child = std::move (button);
                break;
            }
            case Kind::globalKnob:
            {
                auto knob = std::make_unique<GlobalParameterKnob> (editor);
                knob->setParameterIndex (row.parameter);
                knob->setLinkedParameterIndex (row.linked);
                knob->setBubbleProvider (bubbles);
                knob->setMorphEditEnabled (false);
                knob->setBipolarValue (row.bipolar);
                knob->setDefaultValue (row.defaultValue);
                child = std::move (knob);
                break;
            }
            case Kind::globalSlider:
            {
                auto slider = std::make_unique<GlobalParameterSlider> (editor, row.text);
                slider->setParameterIndex (row.parameter);
                slider->setBubbleProvider (bubbles);
                slider->setDefaultValue (row.defaultValue);
                child = std::move (slider);
                break;
            }
            case Kind::zoneKnob:
            {
                auto knob = std::make_unique<ZoneParameterKnob> (editor);
                knob->setParameterIndex (row.parameter);
                knob->setBubbleProvider (bubbles);
                knob->setMorphEditEnabled (row.morph);
                knob->setDefaultValue (row.defaultValue);
                child = std::move (knob);
                break;
            }
        }

        if (row.focus > 0)
            child->setExplicitFocusOrder (row.focus);

        if (row.kind == Kind::globalSwitch || row.kind == Kind::globalKnob || row.kind == Kind::globalSlider)
            globalControls[(size_t) row.parameter] = child.get();
        else if (row.kind == Kind::zoneSwitch || row.kind == Kind::zoneKnob)
            zoneControls[(size_t) row.parameter] = child.get();

        addAndMakeVisible (*child);
        children[(size_t) i] = std::move (child);
    }

    const auto button = [this] (int index) { return dynamic_cast<SimpleTextButton*> (globalControls[(size_t) index]); };
    chorusSwitch = button (chorusOn);
    delaySwitch = button (delayOn);
    leftSync = button (leftSyncIndex);
    rightSync = button (rightSyncIndex);
    reverbSwitch = button (reverbOn);

    const int sendKnobs[] = { 128, 130, 132, 11 };

    for (size_t i = 0; i < sends.size(); ++i)
    {
        sends[i].knob = dynamic_cast<ZoneParameterKnob*> (zoneControls[(size_t) sendKnobs[i]]);
        sends[i].button = dynamic_cast<SimpleTextButton*> (zoneControls[(size_t) sends[i].switchParameter]);
    }
}

juce::Component* EffectsEditorComponent::getChild (int row) const
{
    return row >= 1 && row <= numChildren ? children[(size_t) row - 1].get() : nullptr;
}

juce::Rectangle<int> EffectsEditorComponent::getDesignBounds (int row)
{
    if (row < 1 || row > numChildren)
        return {};

    const auto& r = rows[row - 1];
    return { r.x, r.y, r.width, r.height };
}

juce::Component* EffectsEditorComponent::getGlobalControl (int index) const
{
    return juce::isPositiveAndBelow (index, (int) globalControls.size()) ? globalControls[(size_t) index] : nullptr;
}

juce::Component* EffectsEditorComponent::getZoneControl (int index) const
{
    return juce::isPositiveAndBelow (index, (int) zoneControls.size()) ? zoneControls[(size_t) index] : nullptr;
}

//==================================================================================================
void EffectsEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
}

bool EffectsEditorComponent::keyStateChanged (bool isKeyDown)
{
    if (auto* parent = getParentComponent())
        return parent->keyStateChanged (isKeyDown);

    return false;
}

void EffectsEditorComponent::resized()
{
    for (int i = 0; i < numChildren; ++i)
    {
        const auto& r = rows[i];
        children[(size_t) i]->setBounds (editor->transformBounds (r.x, r.y, r.width, r.height));
    }
}

juce::Rectangle<int> EffectsEditorComponent::transformBounds (int x, int y, int width, int height) const
{
    return editor->transformBounds (x, y, width, height);
}

bool EffectsEditorComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return editor->isInterestedInFileDrag (files);
}

void EffectsEditorComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    editor->filesDropped (files, x, y);
}

void EffectsEditorComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    editor->fileDragEnter (files, x, y);
}

void EffectsEditorComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    editor->fileDragMove (files, x, y);
}

void EffectsEditorComponent::fileDragExit (const juce::StringArray& files)
{
    editor->fileDragExit (files);
}

//==================================================================================================
KESMO_PROGRAM* EffectsEditorComponent::getCurrentProgramRecord() const
{
    return processor->getProgramObject (processor->getCurrentProgram());
}

KESMO_ZONE* EffectsEditorComponent::getShownZone() const
{
    auto* program = getCurrentProgramRecord();
    const int zone = processor->getCurrentZone();

    if (program == nullptr || program->pzones == nullptr || ! juce::isPositiveAndBelow (zone, program->num_zones))
        return nullptr;

    return program->pzones + zone;
}

void EffectsEditorComponent::setGlobalSwitch (SimpleTextButton* button, int index, bool on)
{
    button->setButtonText (processor->getParameterText (index).toUpperCase());
    button->setToggleState (on, juce::dontSendNotification);
}

void EffectsEditorComponent::setEnabled (std::initializer_list<int> globalIndices, bool enabled)
{
    for (int index : globalIndices)
        globalControls[(size_t) index]->setEnabled (enabled);
}

void EffectsEditorComponent::updateChorusState()
{
    auto* program = getCurrentProgramRecord();

    if (program == nullptr)
        return;

    const bool on = program->efx_chr == 1;
    setGlobalSwitch (chorusSwitch, chorusOn, on);
    setEnabled ({ 26, 27, 28, 29, 30 }, on);
}

void EffectsEditorComponent::updateDelayState()
{
    auto* program = getCurrentProgramRecord();

    if (program == nullptr)
        return;

    const bool on = program->efx_del == 1;
    setGlobalSwitch (delaySwitch, delayOn, on);
    setGlobalSwitch (leftSync, leftSyncIndex, program->efx_del_syn_l == 1);
    setGlobalSwitch (rightSync, rightSyncIndex, program->efx_del_syn_r == 1);
    setEnabled ({ 32, 33, 34, 35, 38, 39, 36, 37 }, on);
}

void EffectsEditorComponent::updateReverbState()
{
    auto* program = getCurrentProgramRecord();

    if (program == nullptr)
        return;

    const bool on = program->efx_rev == 1;
    setGlobalSwitch (reverbSwitch, reverbOn, on);
    setEnabled ({ 46, 44, 42, 41, 45, 47, 43 }, on);
}

void EffectsEditorComponent::updateEffectSectionStatus()
{
    if (getCurrentProgramRecord() == nullptr)
        return;

    auto* zone = getShownZone();

    for (auto& send : sends)
    {
        send.button->setEnabled (zone != nullptr);
        send.knob->setEnabled (zone != nullptr && zone->*send.switchField == 1);
    }
}

//==================================================================================================
void EffectsEditorComponent::buttonClicked (juce::Button* clicked)
{
    const int program = processor->getCurrentProgram();
    int zone = processor->getCurrentZone();

    if (auto* simple = dynamic_cast<SimpleTextButton*> (clicked))
        if (simple->getModifiers().isRightButtonDown())
            zone = -1;

    const std::pair<SimpleTextButton*, int> globals[] = { { chorusSwitch, chorusOn },
                                                          { delaySwitch, delayOn },
                                                          { leftSync, leftSyncIndex },
                                                          { rightSync, rightSyncIndex },
                                                          { reverbSwitch, reverbOn } };

    for (const auto& [button, index] : globals)
    {
        if (clicked != button)
            continue;

        // The click has flipped the button already.
        processor->beginParameterChangeGesture (index);
        processor->setParameterNotifyingHost (index, encodeSwitch (button->getToggleState() ? 1 : 0));
        processor->endParameterChangeGesture (index);

        if (index == chorusOn)
            updateChorusState();
        else if (index == reverbOn)
            updateReverbState();
        else
            updateDelayState();

        return;
    }

    for (auto& send : sends)
    {
        if (clicked != send.button)
            continue;

        auto* shown = getShownZone();

        if (shown == nullptr)
            return;

        // Every zone written takes the opposite of the shown zone's state.
        const int state = shown->*send.switchField == 0 ? 1 : 0;
        processor->setZoneParameter (program, zone, send.switchParameter, encodeSwitch (state), false);

        send.button->setToggleState (shown->*send.switchField == 1, juce::dontSendNotification);
        send.button->setButtonText (activityText (shown->*send.switchField));
        updateEffectSectionStatus();
        return;
    }
}

//==================================================================================================
void EffectsEditorComponent::pluginParameterChanged (int index, float)
{
    globalQueue.push (index);
}

void EffectsEditorComponent::pluginZoneParameterChanged (int, int, int index, float)
{
    zoneQueue.push (index);
}

void EffectsEditorComponent::pluginProgramOrZoneSelectionChanged (int program, int zone, bool)
{
    auto* record = processor->getProgramObject (program);

    if (record == nullptr)
        return;

    for (int index : refreshOrder)
        setControlValue (globalControls[(size_t) index], processor->getParameter (index));

    // Compared without sign: a negative zone never exists.
    const bool exists = record->pzones != nullptr && (unsigned int) zone < (unsigned int) record->num_zones;

    if (exists)
    {
        const auto& z = record->pzones[zone];
        const RTPAR* levels[] = { &z.efx_chr_lev, &z.efx_del_lev, &z.efx_rev_lev };

        for (size_t i = 0; i < 3; ++i)
            sends[i].knob->setValues (finiteIn (levels[i]->value, 0.0, 1.0),
                                      finiteIn (levels[i]->sense, -1.0, 1.0),
                                      juce::dontSendNotification);

        for (auto& send : sends)
        {
            send.button->setToggleState (z.*send.switchField == 1, juce::dontSendNotification);
            send.button->setButtonText (activityText (z.*send.switchField));
        }

        sends[3].knob->setValue (finiteIn ((z.unison_detune - 10.0f) / 190.0f, 0.0, 1.0), juce::dontSendNotification);
    }
    else
    {
        for (size_t i = 0; i < 3; ++i)
            sends[i].knob->setValues (0.0, 0.0, juce::dontSendNotification);

        sends[3].knob->setValue (sends[3].knob->getDefaultValue(), juce::dontSendNotification);

        for (auto& send : sends)
        {
            send.button->setToggleState (false, juce::dontSendNotification);
            send.button->setButtonText (activityText (0));
        }
    }

    updateChorusState();
    updateDelayState();
    updateReverbState();
    updateEffectSectionStatus();
}

bool EffectsEditorComponent::applyGlobalChange (int index)
{
    switch (index)
    {
        case chorusOn:
            updateChorusState();
            updateEffectSectionStatus();
            break;
        case delayOn:
            updateDelayState();
            updateEffectSectionStatus();
            break;
        case leftSyncIndex:
        case rightSyncIndex:
            updateDelayState();
            break;
        case reverbOn:
            updateReverbState();
            updateEffectSectionStatus();
            break;
        default:
            if (index >= 26 && index <= 47)
                setControlValue (globalControls[(size_t) index], finiteIn (processor->getParameter (index), 0.0, 1.0));
            break;
    }

    return true;
}

bool EffectsEditorComponent::applyZoneChange (int index)
{
    const auto v = [this, index]
    { return processor->getZoneParameter (processor->getCurrentProgram(), processor->getCurrentZone(), index); };

    for (auto& send : sends)
    {
        const int knobIndex = send.knob->getParameterIndex();

        if (index == knobIndex)
            send.knob->setValue (finiteIn (v(), 0.0, 1.0), juce::dontSendNotification);
        else if (index == knobIndex + 1 && send.knob->isMorphEditEnabled())
            send.knob->setMorphValue (2.0 * finiteIn (v(), 0.0, 1.0) - 1.0, juce::dontSendNotification);
        else if (index == send.switchParameter)
        {
            const float value = v();
            const int k = std::isfinite (value) ? (int) (2.0f * juce::jlimit (-1.0f, 1.0f, value)) : 0;
            send.button->setToggleState (k > 0, juce::dontSendNotification);
            send.button->setButtonText (activityText (k > 0 ? 1 : 0));
        }
    }

    return true;
}

void EffectsEditorComponent::timerCallback()
{
    bool work = false;

    const bool readBackGlobals = globalQueue.drain ([this, &work] (int index) { work = applyGlobalChange (index); });
    const bool readBackZone = zoneQueue.drain ([this, &work] (int index) { work = applyZoneChange (index); });

    // Changes were lost between two ticks: every control is read back instead.
    if (readBackGlobals || readBackZone)
    {
        pluginProgramOrZoneSelectionChanged (processor->getCurrentProgram(), processor->getCurrentZone(), false);
        work = true;
    }

    startTimer (work ? 20 : juce::jlimit (20, 100, getTimerInterval() + 20));
}
