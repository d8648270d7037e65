#pragma once

#include "KesmoComponents.h"

#include <dravo/dravo.h>
#include <juce_core/juce_core.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>

//==================================================================================================
/**
    Carries the indices of changed parameters from whatever thread changed them to the message
    thread, which reads the values back from the processor on its timer.

    Parameters change on the message thread (the interface), on the audio thread (MIDI controllers,
    macros) and on a host's own threads, possibly at the same moment, while the queue underneath takes
    a single producer. push() therefore only tries its producer lock and never grows the queue: it
    neither waits nor allocates, on any thread. An index it cannot queue (the queue is full, or
    another thread is pushing at that instant) is not lost silently: the next drain tells the owner
    to read every control back.
*/
class KesmoParameterChangeQueue
{
public:
    /** Room for capacityHint indices between two drains (the number of parameters of the kind).
        Throws std::bad_alloc when the queue cannot be built. */
    explicit KesmoParameterChangeQueue (size_t capacityHint);

    /** Any thread: queues the index of a changed parameter. Never waits and never allocates. */
    void push (int index) noexcept;

    /** Message thread only: hands every queued index, oldest first, to changed (a callable taking
        an int), then returns true when some change could not be queued since the last drain; the
        owner must then read every control back. */
    template <typename Callback>
    bool drain (Callback&& changed)
    {
        int index = 0;

        while (queue.tryDequeue (index))
            changed (index);

        // Taken after the indices: a change that was dropped before a later one was queued is
        // reported no later than the drain that hands out the later one.
        return readBackAll.exchange (false, std::memory_order_acq_rel);
    }

private:
    Dravo::ReaderWriterQueue<int, 512> queue;
    juce::SpinLock producerLock;
    std::atomic<bool> readBackAll { false };

    JUCE_DECLARE_NON_COPYABLE (KesmoParameterChangeQueue)
};

// Widget bindings
//==================================================================================================
/**
    The floating bubbles of a parameter page: one value bubble showing a parameter's display text
    and one text bubble for typing a value. Both are hidden, always-on-top children of the parent
    given at construction; they are made once and only shown and hidden afterwards.

    A base class of the pages that hold parameter widgets. Message thread only.
*/
class FloatingBubblesProvider
{
public:
    /** Adds both bubbles, hidden, to the parent. allowedPlacement takes the bits of
        juce::BubbleComponent::BubblePlacement (1 above, 2 below, 4 left, 8 right). Neither the
        editor nor the parent is owned; the parent must outlive the provider. */
    FloatingBubblesProvider (KesmoEditor* editor, juce::Component* parent, int allowedPlacement);
    virtual ~FloatingBubblesProvider();

    /** Shows the text in the value bubble pointing at the target. A positive time hides the bubble
        that many milliseconds later with a 450 ms fade; -1 keeps it until it is shown again or
        hidden. Does nothing while the text bubble is visible. */
    void showBubbleAt (juce::Component* target, const juce::String& text, int milliseconds);

    /** Hides the value bubble and shows the text bubble at the target, the text selected and the
        keyboard focus in its field; the listener receives the typed text on Return. */
    void showEditableBubbleAt (juce::Component* target,
                               const juce::String& text,
                               int id,
                               SpecialEditableBubbleComponent::ChangeType,
                               SpecialEditableBubbleComponent::ChangeMode,
                               SpecialEditableBubbleComponent::Listener* listener);

    juce::BubbleMessageComponent& getValueBubble() noexcept { return *valueBubble; }
    SpecialEditableBubbleComponent& getTextBubble() noexcept { return *textBubble; }

    /** The text the value bubble was last given. */
    const juce::String& getValueBubbleText() const noexcept { return valueBubbleText; }

private:
    KesmoEditor* editor;
    juce::Component* parent;
    std::unique_ptr<juce::BubbleMessageComponent> valueBubble;
    std::unique_ptr<SpecialEditableBubbleComponent> textBubble;
    juce::String valueBubbleText;

    JUCE_DECLARE_NON_COPYABLE (FloatingBubblesProvider)
};

//==================================================================================================
/**
    What every parameter binding shares: the parameter its widget is bound to, the bubbles that show
    the parameter's text, and the typed values. A global binding reads and writes a global parameter
    (0..59); a zone binding a zone parameter (0..136) of the current program.

    Index and provider are set once, right after construction; index -1 leaves the widget unbound,
    and an unbound widget, or one without a provider, shows no bubble. Message thread only.
*/
class ParameterWidgetBinding : public SpecialEditableBubbleComponent::Listener
{
public:
    enum class Scope
    {
        global,
        zone
    };

    void setParameterIndex (int index) noexcept { parameterIndex = index; }
    int getParameterIndex() const noexcept { return parameterIndex; }
    void setBubbleProvider (FloatingBubblesProvider* provider) noexcept { bubbleProvider = provider; }

    /** Hands the typed text to the processor's parser (a zone binding's to the current zone only,
        whatever the global edit mode). When the processor takes it the bubble hides and its target
        gets the keyboard focus; a refused text leaves the bubble open with the text. */
    void editableBubbleChanged (SpecialEditableBubbleComponent*,
                                int id,
                                SpecialEditableBubbleComponent::ChangeType,
                                SpecialEditableBubbleComponent::ChangeMode,
                                const juce::String& text) override;

    /** What a double-click on the widget restores: the parameter's value in a new program (global)
        or in a new zone sent to the current zone's modulation destinations (zone), so that a reset
        Cutoff opens the filter and a reset Pitch amount sits at its centre. An unbound widget
        restores its own default. */
    double getResetValue (double unboundDefault) const;

protected:
    /** The widget is the binding itself, derived from it; it is only stored here. */
    ParameterWidgetBinding (KesmoEditor* editor, Scope, juce::Component& widget);

    /** True when the call names this binding's widget and the widget is bound. */
    bool isBoundCall (const juce::Component* caller) const noexcept;

    /** A change of the widget. Global: the value as one host gesture (begin, set notifying the
        host, end). Zone: change type 0 writes the value, change type 1 (only with morph editing
        enabled) the normalised morph value to the parameter that follows; change mode 1 (right
        button) writes every zone of the current program, any other the current zone. */
    void writeChange (const juce::Component* caller,
                      int changeType,
                      int changeMode,
                      double value,
                      bool morphEditEnabled,
                      double morphNormalised);

    /** Shows the parameter's text (zone change type 1: that of the parameter that follows) in the
        value bubble: kept while shown is true, else for 750 ms. */
    void showParameterText (const juce::Component* caller, int changeType, bool shown);

    /** Opens the text bubble with the text of the value selected. */
    void openTextBubble (const juce::Component* caller);

    /** Writes a global parameter as one host gesture. */
    void writeGlobalParameter (int index, double value);

private:
    Kesmo& processor;
    Scope scope;
    juce::Component& widget;
    int parameterIndex = -1;
    FloatingBubblesProvider* bubbleProvider = nullptr;

    juce::String getParameterText (int changeType) const;

    JUCE_DECLARE_NON_COPYABLE (ParameterWidgetBinding)
};

/**
    A knob bound to a global parameter. With Ctrl held, a change also writes the linked parameter,
    when there is one, with the same value in a gesture of its own.
*/
class GlobalParameterKnob : public VectorMorphKnob, public VectorMorphKnob::Listener, public ParameterWidgetBinding
{
public:
    explicit GlobalParameterKnob (KesmoEditor* editor);
    ~GlobalParameterKnob() override;

    /** The parameter a Ctrl-change writes as well; -1 for none. */
    void setLinkedParameterIndex (int index) noexcept { linkedParameterIndex = index; }
    int getLinkedParameterIndex() const noexcept { return linkedParameterIndex; }

    void vectorKnobValueChanged (VectorMorphKnob*, ChangeType, ChangeMode) override;
    void vectorKnobDisplayValue (VectorMorphKnob*, ChangeType, bool show) override;
    void vectorKnobPopupEdit (VectorMorphKnob*) override;
    double getDefaultValue() const override { return getResetValue (VectorMorphKnob::getDefaultValue()); }

private:
    int linkedParameterIndex = -1;

    JUCE_DECLARE_NON_COPYABLE (GlobalParameterKnob)
};

/** A horizontal slider bound to a global parameter. */
class GlobalParameterSlider : public VectorSlider, public VectorSlider::Listener, public ParameterWidgetBinding
{
public:
    GlobalParameterSlider (KesmoEditor* editor, const juce::String& caption);
    ~GlobalParameterSlider() override;

    void vectorSliderValueChanged (VectorSlider*, ChangeMode) override;
    void vectorSliderDisplayValue (VectorSlider*, bool show) override;
    void vectorSliderPopupEdit (VectorSlider*) override;
    double getDefaultValue() const override { return getResetValue (VectorSlider::getDefaultValue()); }

private:
    JUCE_DECLARE_NON_COPYABLE (GlobalParameterSlider)
};

/**
    A knob bound to a zone parameter; with morph editing enabled its morph value edits the parameter
    that follows (index + 1) as morph x 0.5 + 0.5. The bubble texts always name the current zone.
*/
class ZoneParameterKnob : public VectorMorphKnob, public VectorMorphKnob::Listener, public ParameterWidgetBinding
{
public:
    explicit ZoneParameterKnob (KesmoEditor* editor);
    ~ZoneParameterKnob() override;

    void vectorKnobValueChanged (VectorMorphKnob*, ChangeType, ChangeMode) override;
    void vectorKnobDisplayValue (VectorMorphKnob*, ChangeType, bool show) override;
    void vectorKnobPopupEdit (VectorMorphKnob*) override;
    double getDefaultValue() const override { return getResetValue (VectorMorphKnob::getDefaultValue()); }

private:
    JUCE_DECLARE_NON_COPYABLE (ZoneParameterKnob)
};

/** A horizontal slider bound to a zone parameter, without a morph value. */
class ZoneParameterSlider : public VectorSlider, public VectorSlider::Listener, public ParameterWidgetBinding
{
public:
    ZoneParameterSlider (KesmoEditor* editor, const juce::String& caption);
    ~ZoneParameterSlider() override;

    void vectorSliderValueChanged (VectorSlider*, ChangeMode) override;
    void vectorSliderDisplayValue (VectorSlider*, bool show) override;
    void vectorSliderPopupEdit (VectorSlider*) override;
    double getDefaultValue() const override { return getResetValue (VectorSlider::getDefaultValue()); }

private:
    JUCE_DECLARE_NON_COPYABLE (ZoneParameterSlider)
};

/** An envelope slope editor bound to a zone parameter, its morph value as ZoneParameterKnob's. */
class ZoneParameterSlopeEditor : public EnvelopeSlopeEditor,
                                 public EnvelopeSlopeEditor::Listener,
                                 public ParameterWidgetBinding
{
public:
    ZoneParameterSlopeEditor (KesmoEditor* editor, EnvelopeSlopeEditor::SlopeDirection);
    ~ZoneParameterSlopeEditor() override;

    void envelopeSlopeChanged (EnvelopeSlopeEditor*, ChangeType, ChangeMode) override;
    void envelopeSlopeDisplayValue (EnvelopeSlopeEditor*, ChangeType, bool show) override;
    void envelopeSlopePopupEdit (EnvelopeSlopeEditor*) override;
    double getDefaultValue() const override { return getResetValue (EnvelopeSlopeEditor::getDefaultValue()); }

private:
    JUCE_DECLARE_NON_COPYABLE (ZoneParameterSlopeEditor)
};

//==================================================================================================
/**
    A drawing chooser showing the five LFO wave shapes (the values of KesmoLfoType: 0 Sine,
    1 Triangle, 2 Saw, 3 Square, 4 Random), stroked in the text-button colour at 65 % of the area,
    centred. An index outside the table draws nothing.
*/
class LfoShapeComboBox : public DrawableComboboxComponent
{
public:
    explicit LfoShapeComboBox (KesmoEditor* editor);

    void paintDrawable (juce::Graphics&, int drawableIndex, const juce::Rectangle<float>& area) override;

    /** The shape's path in a width x height frame with its origin at (0, 0), before it is shrunk
        and centred; empty for an index outside the table. */
    static juce::Path createShapePath (int index, float width, float height);
};

/**
    A drawing chooser showing the seven filter types (the values of KesmoFilterType: 0 Off,
    1 Lowpass, 2 Hipass, 3 Bandpass 1, 4 Bandpass 2, 5 Notch, 6 Peaking) as response curves; Off is
    the word "OFF" and the two band-passes carry their number.
*/
class FilterShapeComboBox : public DrawableComboboxComponent
{
public:
    explicit FilterShapeComboBox (KesmoEditor* editor);

    void paintDrawable (juce::Graphics&, int drawableIndex, const juce::Rectangle<float>& area) override;

    /** As LfoShapeComboBox::createShapePath; empty for Off as well. */
    static juce::Path createShapePath (int index, float width, float height);
};
