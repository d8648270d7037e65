/*
 * Ties knobs, sliders and slope editors to processor parameters, and draws the icons of two shape
 * choosers. A bound widget listens to itself: its base class reports a gesture, the override hands
 * it to ParameterWidgetBinding, and the binding checks caller and index before it writes to the
 * processor or asks FloatingBubblesProvider for a bubble. The global or zone scope fixed at
 * construction decides which processor calls are used. Text typed into the editable bubble comes
 * back through editableBubbleChanged and is parsed by the processor. The parameter change queue
 * stands apart and passes on parameter indices without blocking the pushing thread.
 */
#include "KesmoCompParams.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoShared.h"

#include <cmath>

//==================================================================================================
KesmoParameterChangeQueue::KesmoParameterChangeQueue (size_t capacityHint) : queue (capacityHint) {}

// Records a changed index without waiting. If the lock is taken or the queue is full, the index
// itself is dropped and readBackAll stands in for it, so a change is never lost silently but the
// reader can no longer tell which parameter it was.
void KesmoParameterChangeQueue::push (int index) noexcept
{
    // Tried rather than entered, so a caller that meets another push in progress does not spin.
    const juce::SpinLock::ScopedTryLockType lock (producerLock);

    // The lock test must stay first: the short circuit keeps tryEnqueue from running in two pushes
    // at once. The release store lets a thread that reads the flag with acquire also see what was
    // written before this push.
    if (! lock.isLocked() || ! queue.tryEnqueue (index))
        readBackAll.store (true, std::memory_order_release);
}

// Widget bindings
//==================================================================================================
namespace
{
using Ids = KesmoLookAndFeel::ThemeColourIds;

// The value bubble stays this long after the pointer leaves or the button is released.
constexpr int bubbleLingerMs = 750;
// Runs after the linger time, so a bubble released at 0 ms starts to fade at about 750 ms and is
// gone at about 1200 ms.
constexpr int valueBubbleFadeMs = 450;

// The change types and modes of the widgets and the text bubble share these values.
constexpr int valueChange = 0, morphChange = 1;
// A mode, not a type, although it has the same number as morphChange. Both travel as plain int, so
// swapping the type and mode arguments would compile and send the edit to the wrong place.
constexpr int rightButtonChange = 1;

/** Writes a zone parameter of the current program: to every zone for a right-button change, else
    to the current zone. */
void writeZoneParameter (Kesmo& processor, int index, int changeMode, float value)
{
    const int program = processor.getCurrentProgram();
    // With zone 3 selected, a right-button change passes -1 and any other change passes 3. A
    // missing selection also gives a negative zone, so from here on the mode alone tells the two
    // cases apart.
    const int zone = changeMode == rightButtonChange ? -1 : processor.getCurrentZone();

    // A negative zone means every zone of the program to the processor: a change meant for the
    // current zone must not spread to all of them when no zone is selected.
    if (changeMode != rightButtonChange && zone < 0)
        return;

    processor.setZoneParameter (program, zone, index, value, false);
}

/** Strokes the shape shrunk to 65 % and centred in a width x height frame, in the text-button
    colour and the family's line thickness. */
void strokeShape (juce::Graphics& g,
                  const DrawableComboboxComponent& chooser,
                  const juce::Path& path,
                  float width,
                  float height,
                  juce::PathStrokeType::JointStyle joints)
{
    // The createShapePath functions return an empty path for an index without a curve, which ends
    // here with nothing drawn.
    if (path.isEmpty())
        return;

    // The offset is half of what the scaling leaves free: (1 - 0.65) / 2 = 0.175. In a frame 40
    // wide, a path from 0 to 40 shrinks to 0 to 26 and then moves by 7, to 7 to 33. Changing one
    // factor means changing the other.
    const auto transform = juce::AffineTransform::scale (0.65f).translated (0.175f * width, 0.175f * height);
    g.setColour (chooser.findColour (Ids::textButtonTextColourId));
    // The transform is applied to the points before the outline is made, so the shape shrinks but
    // the line keeps its full thickness.
    g.strokePath (path,
                  juce::PathStrokeType (chooser.getDrawingLineThickness (2.25f), joints, juce::PathStrokeType::rounded),
                  transform);
}
} // namespace

//==================================================================================================
FloatingBubblesProvider::FloatingBubblesProvider (KesmoEditor* e, juce::Component* p, int allowedPlacement)
    : editor (e), parent (p)
{
    // Both bubbles are owned here and merely parented to the component. addChildComponent leaves
    // them hidden until a showAt call.
    valueBubble = std::make_unique<juce::BubbleMessageComponent> (valueBubbleFadeMs);
    parent->addChildComponent (*valueBubble);
    valueBubble->setAllowedPlacement (allowedPlacement);
    valueBubble->setAlwaysOnTop (true);

    textBubble = std::make_unique<SpecialEditableBubbleComponent> (editor);
    parent->addChildComponent (*textBubble);
    textBubble->setAllowedPlacement (allowedPlacement);
    textBubble->setAlwaysOnTop (true);
}

// Deleting a JUCE component also takes it out of its parent's child list, so no separate removal
// is needed.
FloatingBubblesProvider::~FloatingBubblesProvider()
{
    valueBubble.reset();
    textBubble.reset();
}

void FloatingBubblesProvider::showBubbleAt (juce::Component* target, const juce::String& text, int milliseconds)
{
    // An open text editor has priority: hovering or dragging must not put a value bubble over it.
    // The request is dropped, not postponed, and valueBubbleText keeps its old content.
    if (textBubble->isVisible())
        return;

    juce::AttributedString string;
    string.append (text, editor->getLookAndFeel().getPopupMenuFont());

    valueBubbleText = text;
    // A time of -1 means no timeout. The two false arguments keep a click from dismissing the
    // bubble and keep it from deleting itself after use; the second is vital, because valueBubble
    // owns the object and shows it again later.
    valueBubble->showAt (target, string, milliseconds, false, false);
}

void FloatingBubblesProvider::showEditableBubbleAt (juce::Component* target,
                                                    const juce::String& text,
                                                    int id,
                                                    SpecialEditableBubbleComponent::ChangeType type,
                                                    SpecialEditableBubbleComponent::ChangeMode mode,
                                                    SpecialEditableBubbleComponent::Listener* listener)
{
    // Hidden at once, without the fade, so the two bubbles do not overlap. From then on
    // showBubbleAt refuses requests while the text bubble is visible.
    valueBubble->setVisible (false);
    textBubble->showAt (target, text, id, type, mode, listener);
}

//==================================================================================================
ParameterWidgetBinding::ParameterWidgetBinding (KesmoEditor* e, Scope s, juce::Component& w)
    : processor (e->processor), scope (s), widget (w)
{
}

// Guards the gesture handlers: the call must come from this very widget, and a negative
// parameterIndex means that nothing is bound yet.
bool ParameterWidgetBinding::isBoundCall (const juce::Component* caller) const noexcept
{
    return caller == &widget && parameterIndex >= 0;
}

// A zone parameter keeps its morph value at the index right after its value, so a widget bound to
// 40 reads its morph text from 41. Global scope has no such pair and ignores changeType.
juce::String ParameterWidgetBinding::getParameterText (int changeType) const
{
    if (scope == Scope::global)
        return processor.getParameterText (parameterIndex);

    // Always the current zone's text, also while a right-button change writes every zone.
    return processor.getZoneParameterText (processor.getCurrentProgram(),
                                           processor.getCurrentZone(),
                                           changeType == morphChange ? parameterIndex + 1 : parameterIndex);
}

// Wraps a single write in its own begin and end, so the host sees a complete gesture for each
// value. A drag therefore reaches it as many short gestures, not one long one.
void ParameterWidgetBinding::writeGlobalParameter (int index, double value)
{
    processor.beginParameterChangeGesture (index);
    processor.setParameterNotifyingHost (index, (float) value);
    processor.endParameterChangeGesture (index);
}

// Finds the value to return to on a reset: the caller's default if unbound, otherwise what a fresh
// program or a fresh zone would hold. It reads only; writing the result is up to the caller.
double ParameterWidgetBinding::getResetValue (double unboundDefault) const
{
    if (parameterIndex < 0)
        return unboundDefault;

    if (scope == Scope::global)
        return Kesmo::getParameterOfNewProgram (parameterIndex);

    // The program may be null, and then no zone is looked up and a null zone is passed on.
    auto* program = processor.getProgramObject (processor.getCurrentProgram());
    return processor.getZoneParameterOfNewZone (
        program != nullptr ? program->get_zone (processor.getCurrentZone()) : nullptr, parameterIndex);
}

// Routes one gesture to one processor write. For a zone widget bound to 40, a value change writes
// value to 40 and a morph change writes morphNormalised to 41, the latter only while morph editing
// is enabled. Other combinations write nothing. Global scope ignores type, mode and morph
// arguments.
void ParameterWidgetBinding::writeChange (const juce::Component* caller,
                                          int changeType,
                                          int changeMode,
                                          double value,
                                          bool morphEditEnabled,
                                          double morphNormalised)
{
    if (! isBoundCall (caller))
        return;

    if (scope == Scope::global)
        writeGlobalParameter (parameterIndex, value);
    else if (changeType == valueChange)
        writeZoneParameter (processor, parameterIndex, changeMode, (float) value);
    else if (changeType == morphChange && morphEditEnabled)
        writeZoneParameter (processor, parameterIndex + 1, changeMode, (float) morphNormalised);
}

void ParameterWidgetBinding::showParameterText (const juce::Component* caller, int changeType, bool shown)
{
    // Ending the display does not hide the bubble but shows it again with a time limit, so the
    // final value stays readable for a moment before it fades. Without a provider nothing is
    // shown.
    if (isBoundCall (caller) && bubbleProvider != nullptr)
        bubbleProvider->showBubbleAt (&widget, getParameterText (changeType), shown ? -1 : bubbleLingerMs);
}

void ParameterWidgetBinding::openTextBubble (const juce::Component* caller)
{
    if (! isBoundCall (caller) || bubbleProvider == nullptr)
        return;

    // Only the value is typed, never the morph value.
    bubbleProvider->showEditableBubbleAt (&widget,
                                          getParameterText (valueChange),
                                          parameterIndex,
                                          SpecialEditableBubbleComponent::valueChanged,
                                          scope == Scope::global ? SpecialEditableBubbleComponent::leftButtonOrKeyboard
                                                                 : SpecialEditableBubbleComponent::rightButton,
                                          this);
}

// Takes the text typed into the bubble. The index, type and mode handed in are ignored: the target
// is whatever this widget is bound to, in the current program and zone, at the moment the text
// arrives.
void ParameterWidgetBinding::editableBubbleChanged (SpecialEditableBubbleComponent* bubble,
                                                    int,
                                                    SpecialEditableBubbleComponent::ChangeType,
                                                    SpecialEditableBubbleComponent::ChangeMode,
                                                    const juce::String& text)
{
    if (parameterIndex < 0)
        return;

    // The processor refuses text it cannot read: then the bubble stays open with it, to be
    // corrected or dismissed.
    const bool accepted = scope == Scope::global
                              ? processor.setParameterFromText (parameterIndex, text)
                              : processor.setZoneParameterFromText (
                                  processor.getCurrentProgram(), processor.getCurrentZone(), parameterIndex, text);

    // By now the parameter is already set; a null bubble only skips the closing steps.
    if (! accepted || bubble == nullptr)
        return;

    // Hide first, then move the focus: JUCE moves the focus away itself when a focused component
    // is hidden, so grabbing it afterwards leaves it on the widget, which may be null here.
    bubble->setVisible (false);

    if (auto* target = bubble->getCenteredAroundComponent())
        target->grabKeyboardFocus();
}

//==================================================================================================
GlobalParameterKnob::GlobalParameterKnob (KesmoEditor* e)
    : VectorMorphKnob (e), ParameterWidgetBinding (e, Scope::global, *this)
{
    // The knob is its own listener, which is how the overrides below get called for its own
    // gestures.
    addListener (this);
}

GlobalParameterKnob::~GlobalParameterKnob()
{
    // Done while the object is still a complete GlobalParameterKnob, so the base destructor cannot
    // call back into a part already destroyed.
    removeListener (this);
}

void GlobalParameterKnob::vectorKnobValueChanged (VectorMorphKnob* knob, ChangeType, ChangeMode)
{
    // writeChange makes this check itself, but the linked write further down does not pass through
    // it.
    if (! isBoundCall (knob))
        return;

    // The knob's value, whatever the gesture edited.
    writeChange (knob, valueChange, 0, getValue(), false, 0.0);

    // With Ctrl held at the time of the change, the linked parameter gets the same value, unscaled
    // and as a gesture of its own. A negative linked index means no link.
    if (juce::ModifierKeys::currentModifiers.isCtrlDown() && linkedParameterIndex >= 0)
        writeGlobalParameter (linkedParameterIndex, getValue());
}

void GlobalParameterKnob::vectorKnobDisplayValue (VectorMorphKnob* knob, ChangeType type, bool show)
{
    showParameterText (knob, type, show);
}

void GlobalParameterKnob::vectorKnobPopupEdit (VectorMorphKnob* knob)
{
    openTextBubble (knob);
}

//==================================================================================================
GlobalParameterSlider::GlobalParameterSlider (KesmoEditor* e, const juce::String& caption)
    : VectorSlider (e, caption, VectorSlider::horizontal), ParameterWidgetBinding (e, Scope::global, *this)
{
    addListener (this);
}

GlobalParameterSlider::~GlobalParameterSlider()
{
    removeListener (this);
}

void GlobalParameterSlider::vectorSliderValueChanged (VectorSlider* slider, ChangeMode mode)
{
    // A slider has no morph value, hence the fixed valueChange and the dummy morph arguments. The
    // mode has no effect in global scope.
    writeChange (slider, valueChange, mode, getValue(), false, 0.0);
}

void GlobalParameterSlider::vectorSliderDisplayValue (VectorSlider* slider, bool show)
{
    showParameterText (slider, valueChange, show);
}

void GlobalParameterSlider::vectorSliderPopupEdit (VectorSlider* slider)
{
    openTextBubble (slider);
}

//==================================================================================================
ZoneParameterKnob::ZoneParameterKnob (KesmoEditor* e)
    : VectorMorphKnob (e), ParameterWidgetBinding (e, Scope::zone, *this)
{
    addListener (this);
}

ZoneParameterKnob::~ZoneParameterKnob()
{
    removeListener (this);
}

void ZoneParameterKnob::vectorKnobValueChanged (VectorMorphKnob* knob, ChangeType type, ChangeMode mode)
{
    // Value and morph value are both passed every time; writeChange picks one by type, so a morph
    // gesture leaves the main value alone.
    writeChange (knob, type, mode, getValue(), isMorphEditEnabled(), getMorphValueNormalized());
}

void ZoneParameterKnob::vectorKnobDisplayValue (VectorMorphKnob* knob, ChangeType type, bool show)
{
    showParameterText (knob, type, show);
}

void ZoneParameterKnob::vectorKnobPopupEdit (VectorMorphKnob* knob)
{
    openTextBubble (knob);
}

//==================================================================================================
ZoneParameterSlider::ZoneParameterSlider (KesmoEditor* e, const juce::String& caption)
    : VectorSlider (e, caption, VectorSlider::horizontal), ParameterWidgetBinding (e, Scope::zone, *this)
{
    addListener (this);
}

ZoneParameterSlider::~ZoneParameterSlider()
{
    removeListener (this);
}

void ZoneParameterSlider::vectorSliderValueChanged (VectorSlider* slider, ChangeMode mode)
{
    // Unlike in the global slider, the mode counts here: a right-button drag writes the value to
    // every zone of the program.
    writeChange (slider, valueChange, mode, getValue(), false, 0.0);
}

void ZoneParameterSlider::vectorSliderDisplayValue (VectorSlider* slider, bool show)
{
    showParameterText (slider, valueChange, show);
}

void ZoneParameterSlider::vectorSliderPopupEdit (VectorSlider* slider)
{
    openTextBubble (slider);
}

//==================================================================================================
ZoneParameterSlopeEditor::ZoneParameterSlopeEditor (KesmoEditor* e, EnvelopeSlopeEditor::SlopeDirection direction)
    : EnvelopeSlopeEditor (e, direction), ParameterWidgetBinding (e, Scope::zone, *this)
{
    addListener (this);
}

ZoneParameterSlopeEditor::~ZoneParameterSlopeEditor()
{
    removeListener (this);
}

void ZoneParameterSlopeEditor::envelopeSlopeChanged (EnvelopeSlopeEditor* slope, ChangeType type, ChangeMode mode)
{
    // Follows the same route as the zone knob, including the morph value at the next index.
    writeChange (slope, type, mode, getValue(), isMorphEditEnabled(), getMorphValueNormalized());
}

void ZoneParameterSlopeEditor::envelopeSlopeDisplayValue (EnvelopeSlopeEditor* slope, ChangeType type, bool show)
{
    showParameterText (slope, type, show);
}

void ZoneParameterSlopeEditor::envelopeSlopePopupEdit (EnvelopeSlopeEditor* slope)
{
    openTextBubble (slope);
}

//==================================================================================================
LfoShapeComboBox::LfoShapeComboBox (KesmoEditor* e) : DrawableComboboxComponent (e) {}

// Builds the icon in a w x h frame with y pointing down, so 0 is the top and a rising line has
// falling y values. An unknown index gives an empty path.
juce::Path LfoShapeComboBox::createShapePath (int index, float w, float h)
{
    juce::Path p;

    switch (index)
    {
        case 0: // Sine: one period, rising first, a point per whole unit of the width
            p.startNewSubPath (0.0f, h / 2.0f);

            // For w = 40, i = 10 gives 0.5 - 0.5 * 1 = 0, the top, and i = 30 gives h, the bottom.
            // The last point is i = 39, one unit before the right edge. A width of 0 skips the
            // loop and with it the division.
            for (int i = 0; (float) i < w; ++i)
                p.lineTo ((float) i,
                          (float) (0.5 - 0.5 * std::sin (juce::MathConstants<double>::twoPi * i / (double) w)) * h);
            break;

        case 1: // Triangle
            // Starts and ends at half height, with the peak at one quarter and the trough at three
            // quarters of the width.
            p.startNewSubPath (0.0f, h / 2.0f);
            p.lineTo (w / 4.0f, 0.0f);
            p.lineTo (3.0f * w / 4.0f, h);
            p.lineTo (w, h / 2.0f);
            break;

        case 2: // Saw
            // Two teeth, each climbing over half the width and dropping straight down.
            p.startNewSubPath (0.0f, h);
            p.lineTo (w / 2.0f, 0.0f);
            p.lineTo (w / 2.0f, h);
            p.lineTo (w, 0.0f);
            p.lineTo (w, h);
            break;

        case 3: // Square
            // The short upright strokes at both ends start and finish at half height, so the
            // outline reads as one full period.
            p.startNewSubPath (0.0f, h / 2.0f);
            p.lineTo (0.0f, 0.0f);
            p.lineTo (w / 2.0f, 0.0f);
            p.lineTo (w / 2.0f, h);
            p.lineTo (w, h);
            p.lineTo (w, h / 2.0f);
            break;

        case 4: // Random: twelve fixed steps, ending at 12/13 of the width
        {
            // Fixed levels keep the icon the same at each repaint. They are fractions of the
            // height from the top, so 0.05 is nearly the highest point. The loop bound below must
            // match their number.
            static constexpr float levels[] = { 0.19f, 0.77f, 0.25f, 0.6f, 0.05f, 0.89f,
                                                0.35f, 0.91f, 0.68f, 0.1f, 0.35f, 0.46f };
            p.startNewSubPath (0.0f, 0.54f * h);

            // Counts from 1 because the start point takes position 0, hence levels[i - 1]. For w =
            // 52 the points lie 4 apart, from 4 to 48.
            for (int i = 1; i <= 12; ++i)
                p.lineTo ((float) i * w / 13.0f, levels[i - 1] * h);
            break;
        }

        default:
            break;
    }

    return p;
}

void LfoShapeComboBox::paintDrawable (juce::Graphics& g, int index, const juce::Rectangle<float>& area)
{
    const auto w = area.getWidth(), h = area.getHeight();
    // The random shape keeps pointed corners through mitred joints; the other shapes get rounded
    // ones.
    strokeShape (g,
                 *this,
                 createShapePath (index, w, h),
                 w,
                 h,
                 index == 4 ? juce::PathStrokeType::mitered : juce::PathStrokeType::curved);
}

//==================================================================================================
FilterShapeComboBox::FilterShapeComboBox (KesmoEditor* e) : DrawableComboboxComponent (e) {}

juce::Path FilterShapeComboBox::createShapePath (int index, float w, float h)
{
    juce::Path p;

    switch (index)
    {
        case 1: // Lowpass
            // Level at a quarter of the height, up to a peak at three quarters of the width, then
            // down to the bottom right corner. The highpass below is its mirror image, with each x
            // replaced by w - x.
            p.startNewSubPath (0.0f, 0.25f * h);
            p.quadraticTo (0.5f * w, 0.25f * h, 0.75f * w, 0.0f);
            p.quadraticTo (w, 0.0f, w, h);
            break;

        case 2: // Hipass
            p.startNewSubPath (w, 0.25f * h);
            p.quadraticTo (0.5f * w, 0.25f * h, 0.25f * w, 0.0f);
            p.quadraticTo (0.0f, 0.0f, 0.0f, h);
            break;

        case 3: // Bandpass 1
        // Both bandpass types share one curve; paintDrawable adds the digit that tells them apart.
        case 4: // Bandpass 2
            p.startNewSubPath (0.0f, 0.8f * h);
            p.lineTo (0.25f * w, 0.8f * h);
            p.quadraticTo (0.25f * w, 0.0f, 0.5f * w, 0.0f);
            p.quadraticTo (0.75f * w, 0.0f, 0.75f * w, 0.8f * h);
            p.lineTo (w, 0.8f * h);
            break;

        case 5: // Notch
            // The bandpass curve turned upside down: 0.8 h becomes 0.2 h, and the top becomes the
            // bottom.
            p.startNewSubPath (0.0f, 0.2f * h);
            p.lineTo (0.25f * w, 0.2f * h);
            p.quadraticTo (0.25f * w, h, 0.5f * w, h);
            p.quadraticTo (0.75f * w, h, 0.75f * w, 0.2f * h);
            p.lineTo (w, 0.2f * h);
            break;

        case 6: // Peaking
            p.startNewSubPath (0.0f, h);
            // Both control points lie on the base line, so the sides bend inwards and meet in a
            // sharp tip at the centre.
            p.quadraticTo (0.25f * w, h, 0.5f * w, 0.0f);
            p.quadraticTo (0.75f * w, h, w, h);
            break;

        default: // Off draws a word, not a curve
            break;
    }

    return p;
}

void FilterShapeComboBox::paintDrawable (juce::Graphics& g, int index, const juce::Rectangle<float>& area)
{
    const auto w = area.getWidth(), h = area.getHeight();
    const auto colour = findColour (Ids::textButtonTextColourId);

    if (index == 0)
    {
        g.setColour (colour);
        g.setFont (getResources().instructionFont.withHeight (0.5f * h));
        // Margins of 7.5 % on both sides: in an area 40 wide the text has the space from 3 to 37.
        g.drawText ("OFF",
                    juce::Rectangle<float> (area.getX() + 0.075f * w, area.getY(), 0.85f * w, h),
                    juce::Justification::centredLeft,
                    true);
        return;
    }

    // The digit is drawn before the curve, so the curve lies on top where they touch. At 0.4 h it
    // sits at the bottom centre, below the arch.
    if (index == 3 || index == 4)
    {
        g.setColour (colour);
        g.setFont (getResources().instructionFont.withHeight (0.4f * h));
        g.drawText (index == 3 ? "1" : "2", area, juce::Justification::centredBottom, true);
    }

    strokeShape (g, *this, createShapePath (index, w, h), w, h, juce::PathStrokeType::curved);
}
