/*
 * Draws and drives the editor's hand-painted controls: text, icon and LED buttons, the knob,
 * wheel, slider and slope editor, the stepping choosers, a corner resizer and the bubbles. Value
 * widgets turn mouse motion and arrow keys into a step, clamp it, store it and notify listeners
 * before repainting; a second notification shows or hides the value display. Choosers are built
 * from child buttons whose clicks are passed on as previous, next, name or open events. Colours,
 * fonts and scale come through the editor pointer held by KesmoBaseObject, so the editor must be
 * alive while a control is in use.
 */
#include "KesmoComponents.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"

#include <cmath>

namespace
{
using Ids = KesmoLookAndFeel::ThemeColourIds;

// In design units: the outline painters multiply it by the editor's scale factor, so a corner mark
// is 15 pixels long at scale 1.5.
constexpr int focusCornerLength = 10;

// Value widgets: a pixel of motion is this much of the range; Shift gives the fine step.
constexpr double dragStepPerPixel = 0.004;
// Sliders move faster than knobs and wheels: about 167 pixels cover the whole range here, against
// 250 at 0.004 per pixel.
constexpr double sliderDragStepPerPixel = 0.006;
// Shared by knobs, wheels, slope editors and sliders: with Shift held the whole range takes 1250
// pixels, five times the knob's normal travel.
constexpr double fineDragStepPerPixel = 0.0008;
// Twice the knob's per-pixel step, as the fine key step is twice the fine pixel step: 125 steps
// cross the range, or 625 with Shift.
constexpr double keyStep = 0.008;
constexpr double fineKeyStep = 0.0016;

// The knob's scale runs over 270 degrees, from -3pi/4 to +3pi/4 (clockwise from 12 o'clock).
constexpr float scaleStart = -2.3561945f;
// The two ends span 4.712389 radians. The knob's paint code writes that span and the start angle
// out again as double literals, so a change here has to be made there as well.
constexpr float scaleEnd = 2.3561945f;

// The cursor is a stored property of the component, not looked up while the mouse moves, so this
// has to run once at construction and again from each enablementChanged().
void setCursorByEnablement (juce::Component& c, bool pointingHand = true)
{
    c.setMouseCursor (c.isEnabled() && pointingHand ? juce::MouseCursor::PointingHandCursor
                                                    : juce::MouseCursor::NormalCursor);
}

// Orientation 1 means vertical dragging, the same reading as in dragMotion() and arrowKeyStep();
// the three must agree or the cursor would point along the wrong axis.
void setResizeCursorByEnablement (juce::Component& c, int orientation)
{
    if (! c.isEnabled())
        c.setMouseCursor (juce::MouseCursor::NormalCursor);
    else
        c.setMouseCursor (orientation == 1 ? juce::MouseCursor::UpDownResizeCursor
                                           : juce::MouseCursor::LeftRightResizeCursor);
}

// Component alpha also fades the children, so a disabled chooser dims its name and arrow buttons
// together with its own background.
void setAlphaByEnablement (juce::Component& c)
{
    c.setAlpha (c.isEnabled() ? 1.0f : 0.6f);
}

// A press with just the middle button fails this test, so it may give a widget the focus but
// starts no edit.
bool leftOrRightButton (const juce::MouseEvent& e)
{
    return e.mods.isLeftButtonDown() || e.mods.isRightButtonDown();
}

/** The pixels of motion since the last position: upward or rightward is positive. */
int dragMotion (int orientation, int lastX, int lastY, const juce::MouseEvent& e)
{
    // Screen y grows downward, hence the swapped subtraction for the vertical case: from lastY 50
    // to y 40 is +10 pixels, which a knob turns into 10 x 0.004 = +0.04.
    return orientation == 1 ? lastY - e.y : e.x - lastX;
}

/** The morph value is edited when morph editing is on and exactly one of Ctrl and the morph edit
    mode is. */
bool editsMorph (bool morphEditEnabled, bool morphEditMode, bool ctrlDown)
{
    // With the mode off, Ctrl switches from the value to the morph value; with the mode on, Ctrl
    // switches back to the value. With morph editing disabled the result is false whatever the key
    // and mode are.
    return morphEditEnabled && (ctrlDown != morphEditMode);
}

/** The key step of the arrow keys of the orientation, 0 when none of them is held. */
double arrowKeyStep (int orientation)
{
    using K = juce::KeyPress;
    // The keys are polled because keyStateChanged() tells its receiver that some key changed, not
    // which one. When both keys of the axis are held, the increasing one wins.
    const bool vertical = orientation == 1;
    const bool up = K::isKeyCurrentlyDown (vertical ? K::upKey : K::rightKey);
    const bool down = K::isKeyCurrentlyDown (vertical ? K::downKey : K::leftKey);

    if (! up && ! down)
        return 0.0;

    const auto size = juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? fineKeyStep : keyStep;
    return up ? size : -size;
}

bool returnKeyDown()
{
    return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey);
}

/** Adds the step to the value (clamped 0..1) or the morph value (clamped -1..1) of a knob or slope
    editor, notifying when it changes; returns what was edited. */
template <typename Widget>
typename Widget::ChangeType applyValueOrMorphStep (Widget& w, double step, bool morph)
{
    // The returned type says what the step was aimed at, even when clamping left the number
    // unchanged. Callers rely on that to show the right bubble: a zero step from mouseDown()
    // changes nothing in range but still tells value from morph.
    if (morph)
    {
        const auto newValue = juce::jlimit (-1.0, 1.0, w.getMorphValue() + step);

        if (newValue != w.getMorphValue())
            w.setMorphValue (newValue, juce::sendNotification);

        return Widget::morphValueChanged;
    }

    // Clamping comes before the comparison, so pushing on at an end of the range sends no more
    // notifications: 0.998 + 0.008 becomes 1.0 once, and the next step finds no difference.
    const auto newValue = juce::jlimit (0.0, 1.0, w.getValue() + step);

    if (newValue != w.getValue())
        w.setValue (newValue, juce::sendNotification);

    return Widget::valueChanged;
}

/** A plain value widget's step, clamped 0..1. */
template <typename Widget>
void applyValueStep (Widget& w, double step)
{
    const auto newValue = juce::jlimit (0.0, 1.0, w.getValue() + step);

    if (newValue != w.getValue())
        w.setValue (newValue, juce::sendNotification);
}

/** The point at a fraction of an ellipse's radius in the direction of angle (clockwise from
    12 o'clock). */
juce::Point<float> pointOnEllipse (juce::Rectangle<float> r, float angle, float fraction)
{
    // Angle 0 gives the top of the ellipse and pi/2 its right edge. The cosine is subtracted
    // because y grows downward. Width and height are scaled separately, so a non-square knob keeps
    // its pointer on the ellipse.
    return { r.getCentreX() + r.getWidth() * 0.5f * fraction * std::sin (angle),
             r.getCentreY() - r.getHeight() * 0.5f * fraction * std::cos (angle) };
}

juce::String glyph (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

/** A step button of the choosers: one glyph of the icon font, centred, without keyboard focus. */
void setUpGlyphButton (VectorTextButton& b, KesmoSharedResources& resources)
{
    // Replacing the default instruction font also moves the button to the other branch of
    // VectorTextButton::paintButton(), where the glyph is drawn at 70 % of the height. Without
    // focus on the arrows, the name button is the chooser's one stop for the keyboard.
    b.setFont (resources.iconFont);
    b.setWantsKeyboardFocus (false);
}

void setUpNameButton (VectorTextButton& b)
{
    // VectorTextButton switches keyboard focus off in its constructor, so the name button has to
    // ask for it again. The negative baseline raises the text slightly, see
    // VectorTextButton::paintButton().
    b.setWantsKeyboardFocus (true);
    b.setBaseline (-0.1f);
}

/** The layout of the stepping and drawing choosers; returns the name area's rectangle. */
juce::Rectangle<int> layOutSteppingChooser (juce::Component& chooser, juce::Button& prev, juce::Button& next, int nameX)
{
    // Both arrows sit at the right edge, sized by the height and centred vertically. A 200 x 20
    // chooser gives s = 12 and b = 14: prev at x 176, next at 188, both at y 3, and with nameX 4 a
    // name area 172 wide.
    const auto w = chooser.getWidth(), h = chooser.getHeight();
    const auto s = chooser.proportionOfHeight (0.6f);
    const auto b = chooser.proportionOfHeight (0.7f);

    prev.setBounds (w - 2 * s, (h - b) / 2, s, b);
    next.setBounds (w - s, (h - b) / 2, s, b);
    return { nameX, 0, w - 2 * s - nameX, h };
}
} // namespace

//==================================================================================================
KesmoBaseObject::KesmoBaseObject (KesmoEditor* e) : editor (e) {}

// The editor pointer is dereferenced without a test, so a control must be constructed with a real
// editor and must not be used after that editor is gone.
Kesmo* KesmoBaseObject::getEffect() const
{
    return &editor->processor;
}

// Reached through the processor, not stored per control. Constructors below call this in their
// initialiser lists, which works because the KesmoBaseObject base, holding the editor, is built
// before the members.
KesmoSharedResources& KesmoBaseObject::getResources() const
{
    return getEffect()->sharedResources();
}

float KesmoBaseObject::getDrawingLineThickness (float designThickness) const
{
    return designThickness * editor->getScaleFactor();
}

// Asks the editor's look-and-feel directly, so a colour set on one component with setColour() has
// no effect here, unlike the findColour() calls in the widgets' own paint methods.
juce::Colour KesmoBaseObject::findThemeColour (int colourId) const
{
    return editor->getLookAndFeel().findColour (colourId);
}

// Two gradients are layered: the fill runs over the full height, while the border's highlight
// gradient ends at half the height, so the lower half of the border keeps its bottom highlight
// colour.
void KesmoBaseObject::paintComboboxBackground (juce::Graphics& g, int width, int height) const
{
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) width, (float) height);
    const auto cx = (float) width / 2.0f;

    g.setGradientFill (juce::ColourGradient (findThemeColour (Ids::comboBackgroundTopColourId),
                                             cx,
                                             0.0f,
                                             findThemeColour (Ids::comboBackgroundBottomColourId),
                                             cx,
                                             (float) height,
                                             false));
    g.fillRoundedRectangle (r, 4.0f);

    g.setGradientFill (juce::ColourGradient (findThemeColour (Ids::comboBackgroundTopHighlightColourId),
                                             cx,
                                             0.0f,
                                             findThemeColour (Ids::comboBackgroundBottomHighlightColourId),
                                             cx,
                                             (float) height / 2.0f,
                                             false));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

// Draws two short strokes at each corner instead of a full frame. The length is rounded to whole
// pixels after scaling. The strokes are centred on the edges, so half of their 2-pixel thickness
// falls outside the given area.
void KesmoBaseObject::paintFocusOutline (juce::Graphics& g, int width, int height, int cornerLength) const
{
    const auto c = (float) juce::roundToInt ((float) cornerLength * editor->getScaleFactor());
    const auto w = (float) width, h = (float) height;

    g.setColour (findThemeColour (Ids::focusIndicatorColourId));

    const juce::Line<float> lines[] = { { 0, 0, c, 0 },     { 0, 0, 0, c }, { w - c, 0, w, 0 }, { w, 0, w, c },
                                        { 0, h, 0, h - c }, { 0, h, c, h }, { w - c, h, w, h }, { w, h - c, w, h } };

    for (auto& line : lines)
        g.drawLine (line, 2.0f);
}

// The rounded counterpart for push buttons: four separate open curves, each with its control point
// in the corner itself, so the middle parts of the edges stay free. The corner length scales as in
// paintFocusOutline().
void KesmoBaseObject::paintFocusOutlineRounded (juce::Graphics& g, int width, int height, int cornerLength) const
{
    const auto c = (float) juce::roundToInt ((float) cornerLength * editor->getScaleFactor());
    const auto w = (float) width, h = (float) height;

    juce::Path p;
    p.startNewSubPath (0, c);
    p.quadraticTo (0, 0, c, 0);
    p.startNewSubPath (w - c, 0);
    p.quadraticTo (w, 0, w, c);
    p.startNewSubPath (0, h - c);
    p.quadraticTo (0, h, c, h);
    p.startNewSubPath (w - c, h);
    p.quadraticTo (w, h, w, h - c);

    g.setColour (findThemeColour (Ids::focusIndicatorColourId));
    g.strokePath (p, juce::PathStrokeType (1.0f));
}

//==================================================================================================
TransparentButton::TransparentButton (KesmoEditor* e) : juce::Button ({}), KesmoBaseObject (e)
{
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (false);
    setBufferedToImage (true);
    setCursorByEnablement (*this);
}

// juce::Button leaves paintButton() pure virtual, so an empty body is needed. The result is an
// invisible area that still takes clicks, with whatever lies beneath showing through.
void TransparentButton::paintButton (juce::Graphics&, bool, bool) {}

void TransparentButton::enablementChanged()
{
    setCursorByEnablement (*this);
}

//==================================================================================================
SimpleTextButton::SimpleTextButton (KesmoEditor* e, const juce::String& text)
    : juce::TextButton (text), KesmoBaseObject (e)
{
    setWantsKeyboardFocus (true);
    setCursorByEnablement (*this);
}

// The base class paints first so that the focus marks end up on top of the button face.
void SimpleTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    juce::TextButton::paintButton (g, highlighted, down);

    if (hasKeyboardFocus (true))
        paintFocusOutlineRounded (g, getWidth(), getHeight(), focusCornerLength);
}

// The modifier keys are stored before the base call, and JUCE notifies button listeners after
// clicked() returns, so a listener can read the keys that belong to the click it is handling.
void SimpleTextButton::clicked (const juce::ModifierKeys& m)
{
    modifiers = m;
    juce::TextButton::clicked (m);
}

void SimpleTextButton::enablementChanged()
{
    setCursorByEnablement (*this);
    juce::TextButton::enablementChanged();
}

// The focus marks exist just in what paintButton() draws, so gaining or losing the focus has to
// trigger a repaint or the marks would appear late or linger.
void SimpleTextButton::focusGained (FocusChangeType)
{
    repaint();
}

void SimpleTextButton::focusLost (FocusChangeType)
{
    repaint();
}

//==================================================================================================
SimpleIconButton::SimpleIconButton (KesmoEditor* e, const juce::String& glyphs)
    : juce::TextButton (glyphs), KesmoBaseObject (e)
{
    setWantsKeyboardFocus (true);
    setCursorByEnablement (*this);
}

// Lays the glyphs out as a text button would, but in the icon font at 80 % of the height. For 40 x
// 20: font 16, yIndent 4, cornerSize 10, side indents min (10, 2 + 10 / 2) = 7, leaving 26 pixels
// of text width. A side connected to a neighbour has the smaller indent 2 + 10 / 4 = 4.
void SimpleIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    getLookAndFeel().drawButtonBackground (
        g, *this, findColour (on ? buttonOnColourId : buttonColourId), highlighted, down);

    const auto font = getResources().iconFont.withHeight ((float) getHeight() * 0.8f);
    g.setFont (font);
    g.setColour (findColour (on ? textColourOnId : textColourOffId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));

    const int yIndent = juce::jmin (4, proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (getWidth(), getHeight()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (isConnectedOnRight() ? 4 : 2));
    const int textWidth = getWidth() - leftIndent - rightIndent;

    // A button narrower than its two indents has no room for glyphs; it then shows its background
    // and focus marks alone.
    if (textWidth > 0)
        g.drawFittedText (getButtonText(),
                          leftIndent,
                          yIndent,
                          textWidth,
                          getHeight() - yIndent * 2,
                          juce::Justification::centred,
                          1,
                          0.0f);

    if (hasKeyboardFocus (true))
        paintFocusOutlineRounded (g, getWidth(), getHeight(), focusCornerLength);
}

// Keeps the modifier keys for listeners in the same way as SimpleTextButton::clicked(): stored
// first, then passed to the base class.
void SimpleIconButton::clicked (const juce::ModifierKeys& m)
{
    modifiers = m;
    juce::TextButton::clicked (m);
}

void SimpleIconButton::enablementChanged()
{
    setCursorByEnablement (*this);
    juce::TextButton::enablementChanged();
}

void SimpleIconButton::focusGained (FocusChangeType)
{
    repaint();
}

void SimpleIconButton::focusLost (FocusChangeType)
{
    repaint();
}

//==================================================================================================
VectorTextButton::VectorTextButton (KesmoEditor* e,
                                    const juce::String& text,
                                    const juce::Justification& j,
                                    int maxChars)
    : juce::Button ({}),
      KesmoBaseObject (e),
      font (getResources().instructionFont),
      justification (j),
      maxNumberOfCharacters (maxChars)
{
    // The font member has by now been set to the shared instruction font, which selects its own
    // size and offset in paintButton(). Derived classes switch to another shared font with
    // setFont() in their constructors.
    setButtonText (text);
    setOpaque (false);
    setWantsKeyboardFocus (false);
    updateCursor();
}

void VectorTextButton::setJustification (const juce::Justification& j)
{
    if (j == justification)
        return;

    justification = j;
    repaint();
}

// The baseline is a fraction of the button height: negative raises the text, positive lowers it, 0
// leaves it where the justification puts it. paintButton() turns it into pixels, so it follows a
// resize by itself.
void VectorTextButton::setBaseline (float b)
{
    if (b == baseline)
        return;

    baseline = b;
    repaint();
}

void VectorTextButton::setMaxNumberOfCharacters (int maxChars)
{
    if (maxChars == maxNumberOfCharacters)
        return;

    maxNumberOfCharacters = maxChars;
    repaint();
}

void VectorTextButton::setFont (const juce::Font& f)
{
    if (f == font)
        return;

    font = f;
    repaint();
}

void VectorTextButton::setUsingPointingHandCursor (bool shouldUse)
{
    if (shouldUse == usingPointingHand)
        return;

    usingPointingHand = shouldUse;
    updateCursor();
}

// Needed from two sides, because the cursor depends on both the enabled state and the
// pointing-hand setting.
void VectorTextButton::updateCursor()
{
    setCursorByEnablement (*this, usingPointingHand);
}

void VectorTextButton::enablementChanged()
{
    updateCursor();
    juce::Button::enablementChanged();
}

void VectorTextButton::clicked (const juce::ModifierKeys& m)
{
    modifiers = m;
    juce::Button::clicked (m);
}

// paintButton() takes its text colour from here. Labels, titles and icon buttons supply another
// theme colour through their own version and leave the drawing alone.
juce::Colour VectorTextButton::getTextColour()
{
    return findColour (Ids::textButtonTextColourId);
}

// The limit affects what is drawn, not the stored button text. A limit below 1, such as the -1 and
// 0 passed by the choosers, means no limit; a limit of 4 shows "Reso" for "Resonance".
juce::String VectorTextButton::getDisplayedText() const
{
    const auto text = getButtonText();
    return maxNumberOfCharacters >= 1 ? text.substring (0, maxNumberOfCharacters) : text;
}

// The vertical shift works by changing the height of the text box, not its top, so centred text
// moves by half the offset. With height 40 and baseline -0.1: margin 2, offset -4, box from 2 to
// 34, and its centre rises from 20 to 18.
void VectorTextButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const int margin = proportionOfHeight (0.05f);
    // The sign is taken apart from the size so that a negative baseline rounds to the same number
    // of pixels as the positive one.
    const int sign = baseline < 0.0f ? -1 : (baseline > 0.0f ? 1 : 0);
    int offset = sign * proportionOfHeight (std::abs (baseline));

    auto colour = getTextColour();

    if (highlighted && isEnabled())
        colour = colour.brighter (0.6f);

    const auto height = (float) getHeight();

    // Font equality in JUCE covers the height and style too, so a resized copy of the instruction
    // font does not match and is drawn by the other branch at 70 % of the height.
    if (font == getResources().instructionFont)
    {
        const auto drawnHeight = 0.45f * height;
        g.setFont (font.withHeight (drawnHeight));

        // The instruction face sits high in its box: lower it in proportion to its size.
        if (font.getHeight() > 0.0f)
            offset += (int) (7.0f * (drawnHeight / font.getHeight()));
    }
    else
    {
        g.setFont (font.withHeight (0.7f * height));
    }

    g.setColour (colour);

    const int d = juce::roundToInt (0.02f * (float) getWidth());
    g.drawText (getDisplayedText(),
                margin + d,
                margin,
                getWidth() - 2 * margin - 2 * d,
                getHeight() - 2 * margin + offset,
                justification,
                false);
}

//==================================================================================================
namespace
{
/** Labels and titles never react: no focus, disabled for good. */
void makeInert (VectorTextButton& b)
{
    // Disabling also gives the normal cursor through enablementChanged() and keeps paintButton()
    // from brightening the text under the mouse. The text is not dimmed by it: paintButton() uses
    // the full colour in either state.
    b.setWantsKeyboardFocus (false);
    b.setEnabled (false);
}
} // namespace

VectorTextLabel::VectorTextLabel (KesmoEditor* e, const juce::String& text, const juce::Justification& j, int maxChars)
    : VectorTextButton (e, text, j, maxChars)
{
    setFont (getResources().regularFont);
    makeInert (*this);
}

juce::Colour VectorTextLabel::getTextColour()
{
    return findColour (Ids::textLabelTextColourId);
}

VectorBackgroundTextLabel::VectorBackgroundTextLabel (KesmoEditor* e,
                                                      const juce::String& text,
                                                      const juce::Justification& j,
                                                      int maxChars)
    : VectorTextLabel (e, text, j, maxChars)
{
}

// The background has to be painted before the text, since the base class draws the text alone and
// would otherwise be covered.
void VectorBackgroundTextLabel::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintComboboxBackground (g, getWidth(), getHeight());
    VectorTextLabel::paintButton (g, highlighted, down);
}

// The text sits on a chooser background here, so it goes back to the colour of the choosers' name
// buttons instead of the plain label colour.
juce::Colour VectorBackgroundTextLabel::getTextColour()
{
    return findColour (Ids::textButtonTextColourId);
}

VectorTextTitle::VectorTextTitle (KesmoEditor* e, const juce::String& text, const juce::Justification& j, int maxChars)
    : VectorTextButton (e, text, j, maxChars)
{
    setFont (getResources().boldFont);
    makeInert (*this);
}

juce::Colour VectorTextTitle::getTextColour()
{
    return findColour (Ids::textTitleTextColourId);
}

VectorIconButton::VectorIconButton (KesmoEditor* e,
                                    const juce::String& text,
                                    const juce::Justification& j,
                                    int maxChars)
    : VectorTextButton (e, text, j, maxChars)
{
    setFont (getResources().iconFont);
}

juce::Colour VectorIconButton::getTextColour()
{
    return findColour (Ids::textButtonIconColourId);
}

//==================================================================================================
VectorMainMenuButton::VectorMainMenuButton (KesmoEditor* e) : juce::Button ({}), KesmoBaseObject (e)
{
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setCursorByEnablement (*this);
}

// The corner radius is an eighth of the width in whole pixels. The glyph box is centred and then
// lowered by 5 % of the height: at 40 x 40 it is 32 high and starts at 4 + 2 = 6.
void VectorMainMenuButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = getWidth(), h = getHeight();

    g.setColour (findColour (Ids::menuButtonBackgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, (float) (w / 8));

    const int fh = juce::roundToInt (0.8f * (float) h);
    g.setColour (findColour (Ids::menuButtonForegroundColourId));
    g.setFont (getResources().iconFont.withHeight ((float) fh));
    g.drawText (glyph (0xf0c9),
                0,
                (int) ((float) (h - fh) * 0.5f + (float) proportionOfHeight (0.05f)),
                w,
                fh,
                juce::Justification::centred,
                false);
}

void VectorMainMenuButton::enablementChanged()
{
    setCursorByEnablement (*this);
}

//==================================================================================================
SimpleSlider::SimpleSlider (KesmoEditor* e) : KesmoBaseObject (e)
{
    setTextBoxIsEditable (true);
    setPopupDisplayEnabled (false, false, nullptr);
}

EditableLabel::EditableLabel (KesmoEditor* e) : juce::Label ({}, {}), KesmoBaseObject (e)
{
    // The colours are copied from the look-and-feel once, at construction, and do not follow a
    // later theme change by themselves. Normal and editing states get the same ones, so the label
    // keeps its look when editing starts.
    const auto& lf = e->getLookAndFeel();
    const auto background = lf.findColour (Ids::comboBackgroundTopColourId);
    const auto text = lf.findColour (Ids::textButtonTextColourId);
    const auto outline = lf.findColour (juce::ComboBox::outlineColourId);

    setColour (backgroundColourId, background);
    setColour (backgroundWhenEditingColourId, background);
    setColour (textColourId, text);
    setColour (textWhenEditingColourId, text);
    setColour (outlineColourId, outline);
    setColour (outlineWhenEditingColourId, outline);
}

//==================================================================================================
VectorDrawableButton::VectorDrawableButton (KesmoEditor* e, juce::Drawable* d)
    : juce::Button ({}), KesmoBaseObject (e), drawing (d)
{
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setCursorByEnablement (*this);
}

void VectorDrawableButton::paintButton (juce::Graphics& g, bool, bool)
{
    // A button without a drawing is legal: it paints nothing and can still be clicked. The drawing
    // is stretched to the full bounds without regard to its proportions.
    if (drawing != nullptr)
        drawing->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void VectorDrawableButton::enablementChanged()
{
    setCursorByEnablement (*this);
}

//==================================================================================================
VectorLedButton::VectorLedButton (KesmoEditor* e) : juce::ToggleButton (juce::String()), KesmoBaseObject (e)
{
    setClickingTogglesState (true);
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setCursorByEnablement (*this);
}

// Toggles the light every 500 ms. With n = 2 the count starts at 4, four ticks bring it to 0 and
// the fifth stops the timer, after 2.5 seconds. A negative n makes the count negative, which the
// timer leaves alone, so the light blinks until stopBlinking(). A call while it is already
// blinking is ignored and does not restart the count.
void VectorLedButton::startBlinking (int n)
{
    if (isTimerRunning())
        return;

    blinkPhase = true;
    remainingToggles = 2 * n;
    startTimer (500);
}

// The repaint is needed even though nothing else changed: with the timer stopped, isLit() falls
// back to the toggle state, which may differ from the last phase drawn.
void VectorLedButton::stopBlinking()
{
    if (isTimerRunning())
        stopTimer();

    repaint();
}

bool VectorLedButton::isBlinking() const
{
    return isTimerRunning();
}

// The toggle state wins over the blink phase, so a LED that is switched on stays lit throughout;
// blinking is visible on one that is off.
bool VectorLedButton::isLit() const
{
    return (isTimerRunning() && blinkPhase) || getToggleState();
}

// The running timer is itself the blinking flag, so the tick that finds the count at 0 ends the
// blinking by stopping it, and the repaint that follows shows the plain toggle state.
void VectorLedButton::timerCallback()
{
    blinkPhase = ! blinkPhase;

    if (remainingToggles >= 1)
        --remainingToggles;
    else if (remainingToggles == 0)
        stopTimer();

    repaint();
}

void VectorLedButton::enablementChanged()
{
    setCursorByEnablement (*this);
    repaint();
}

// Built from layered ellipses, outermost first: rim, ring inset by 10 %, face inset by 15 %, then
// a white gloss fading downward across the middle. On a 20-pixel LED the insets are 2 and 3
// pixels. The lit and unlit states differ in ring and face alone.
void VectorLedButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto r = getLocalBounds().toFloat();
    const auto w = r.getWidth(), h = r.getHeight();

    auto fillEllipse = [&g] (juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom)
    {
        g.setGradientFill (
            juce::ColourGradient (top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false));
        g.fillEllipse (area);
    };

    const bool lit = isLit();
    fillEllipse (r, juce::Colour (0xffadadad), juce::Colour (0xfff0f0f0));

    const auto ring = r.reduced (0.1f * w, 0.1f * h);
    const auto face = r.reduced (0.15f * w, 0.15f * h);

    if (lit)
    {
        fillEllipse (ring, juce::Colour (0xff828282), juce::Colour (0x5a929292));
        fillEllipse (face, findColour (Ids::ledForegroundTopColourId), findColour (Ids::ledForegroundBottomColourId));
    }
    else
    {
        fillEllipse (ring, juce::Colour (0xff5a5a5a), juce::Colour (0xffa9a9a9));
        fillEllipse (face, juce::Colour (0xff828282), juce::Colour (0x5a929292));
    }

    fillEllipse ({ 0.2f * w, 0.3f * h, 0.6f * w, 0.4f * h }, juce::Colour (0xdfffffff), juce::Colour (0x00ffffff));
}

//==================================================================================================
BackgroundRect::BackgroundRect()
{
    setWantsKeyboardFocus (false);
}

void BackgroundRect::paint (juce::Graphics& g)
{
    g.fillAll (findColour (Ids::backgroundHighlightColourId));
}

DrawableIcon::DrawableIcon (KesmoEditor* e, juce::CharPointer_UTF8 glyphs) : KesmoBaseObject (e)
{
    // The glyphs arrive as UTF-8 bytes. The text colour is read from the editor at this moment and
    // stored in the drawable, so a later theme change does not reach it by itself.
    setText (juce::String (glyphs));
    setJustification (juce::Justification::centred);
    setFont (getResources().iconFont, true);
    setColour (e->findColour (juce::PopupMenu::textColourId));
}

//==================================================================================================
// Value widgets
//==================================================================================================
VectorMorphKnob::VectorMorphKnob (KesmoEditor* e) : KesmoBaseObject (e)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setResizeCursorByEnablement (*this, dragOrientation);
    repaint();
}

VectorMorphKnob::~VectorMorphKnob() = default;

// The value is stored before listeners are called, so a listener reading it back gets the new one,
// and setting the same value again from inside the callback ends at the comparison. No clamping
// happens here: the step functions limit to 0..1, other callers must pass a value in range.
void VectorMorphKnob::setValue (double v, juce::NotificationType n)
{
    if (v == value)
        return;

    value = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::vectorKnobValueChanged, this, valueChanged, (ChangeMode) changeMode);

    repaint();
}

// The morph value is an offset from the main value, in -1..1, with 0 for no morph; paint() adds
// the two to find the morph target. Notification works as in setValue(), with the other change
// type.
void VectorMorphKnob::setMorphValue (double v, juce::NotificationType n)
{
    if (v == morphValue)
        return;

    morphValue = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::vectorKnobValueChanged, this, morphValueChanged, (ChangeMode) changeMode);

    repaint();
}

// When both numbers change, listeners get two notifications, the value first. During that first
// call the morph value is still the old one.
void VectorMorphKnob::setValues (double v, double morph, juce::NotificationType n)
{
    setValue (v, n);
    setMorphValue (morph, n);
}

void VectorMorphKnob::setValueOrMorph (double v, ChangeType type, juce::NotificationType n)
{
    if (type == morphValueChanged)
        setMorphValue (v, n);
    else
        setValue (v, n);
}

// Switching this off hides the morph sector and makes Ctrl and the edit mode act on the plain
// value. The stored morph value is kept and shows again when it is switched back on.
void VectorMorphKnob::setMorphEditEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == morphEditEnabled)
        return;

    morphEditEnabled = shouldBeEnabled;
    repaint();
}

// Adds the heavier mark at 12 o'clock, which is where value 0.5 points. The value itself still
// runs from 0 to 1.
void VectorMorphKnob::setBipolarValue (bool shouldBeBipolar)
{
    if (shouldBeBipolar == bipolar)
        return;

    bipolar = shouldBeBipolar;
    repaint();
}

void VectorMorphKnob::addListener (Listener* l)
{
    listeners.add (l);
}

void VectorMorphKnob::removeListener (Listener* l)
{
    listeners.remove (l);
}

void VectorMorphKnob::displayValue (int type, bool show)
{
    listeners.call (&Listener::vectorKnobDisplayValue, this, (ChangeType) type, show);
}

// The common end of mouse and keyboard edits. lastStep keeps the requested step, before any
// clamping.
VectorMorphKnob::ChangeType VectorMorphKnob::applyStep (double step, bool ctrlDown)
{
    lastStep = step;
    return applyValueOrMorphStep (*this, step, editsMorph (morphEditEnabled, morphEditMode, ctrlDown));
}

// Works on the motion since the last event, not since the press, so pressing Shift in mid-drag
// changes the speed without a jump, and turning back at an end of the range responds at once. Ten
// pixels upward add 0.04, or 0.008 with Shift. The caller stores the new position afterwards.
VectorMorphKnob::ChangeType VectorMorphKnob::onSetValueFromMouseDrag (const juce::MouseEvent& e)
{
    const auto d = dragMotion (dragOrientation, lastMouseX, lastMouseY, e);
    return applyStep (d * (e.mods.isShiftDown() ? fineDragStepPerPixel : dragStepPerPixel), e.mods.isCtrlDown());
}

// Hovering starts with the main value's bubble, even when the last edit was to the morph value;
// resetting changeType makes the matching mouseExit() hide that same bubble.
void VectorMorphKnob::mouseEnter (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    changeType = valueChanged;
    displayValue (valueChanged, true);
}

void VectorMorphKnob::mouseExit (const juce::MouseEvent&)
{
    if (isEnabled())
        displayValue (changeType, false);
}

// The position is stored before onSetValueFromMouseDrag(), so the motion is zero and a press
// leaves an in-range value alone; the call serves to find out whether value or morph is being
// edited. The button is recorded in changeMode because each notification of the coming drag passes
// it on.
void VectorMorphKnob::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    if (! leftOrRightButton (e))
        return;

    lastMouseX = e.x;
    lastMouseY = e.y;
    changeMode = e.mods.isRightButtonDown() ? rightButton : leftButtonOrKeyboard;
    changeType = onSetValueFromMouseDrag (e);
    displayValue (changeType, true);
}

// The last position is updated after the step, since the step is measured from it; the other order
// would make each motion zero.
void VectorMorphKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! leftOrRightButton (e))
        return;

    changeType = onSetValueFromMouseDrag (e);
    displayValue (changeType, true);
    lastMouseX = e.x;
    lastMouseY = e.y;
}

// The mode goes back to the left-button one, so a value set later by key or by code is not
// reported as a right-button change.
void VectorMorphKnob::mouseUp (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    changeMode = leftButtonOrKeyboard;
    displayValue (changeType, false);
    lastMouseX = -1;
}

// Resets what a drag with the same keys would edit: the morph value to 0, otherwise the main value
// to getDefaultValue(), which the parameter knobs replace with the bound parameter's own reset
// value. changeMode must be set before the setters, which hand it to the listeners, and is put
// back afterwards.
void VectorMorphKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    if (e.mods.isRightButtonDown())
        changeMode = rightButton;
    else if (e.mods.isLeftButtonDown())
        changeMode = leftButtonOrKeyboard;
    else
        return;

    if (editsMorph (morphEditEnabled, morphEditMode, e.mods.isCtrlDown()))
    {
        setMorphValue (0.0, juce::sendNotification);
        displayValue (morphValueChanged, true);
    }
    else
    {
        setValue (getDefaultValue(), juce::sendNotification);
        displayValue (valueChanged, true);
    }

    changeMode = leftButtonOrKeyboard;
}

// Returning true marks the key as used; false lets it travel on to the parent. Key releases are
// ignored. Return asks the listeners for text entry, and an arrow key on the drag axis takes a
// step, with Ctrl choosing between value and morph as in a drag.
bool VectorMorphKnob::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown || ! isEnabled())
        return false;

    changeMode = leftButtonOrKeyboard;

    if (returnKeyDown())
    {
        listeners.post (&Listener::vectorKnobPopupEdit, this);
        return true;
    }

    const auto step = arrowKeyStep (dragOrientation);

    if (step == 0.0)
        return false;

    const auto type = applyStep (step, juce::ModifierKeys::getCurrentModifiers().isCtrlDown());
    displayValue (type, true);
    return true;
}

void VectorMorphKnob::enablementChanged()
{
    setResizeCursorByEnablement (*this, dragOrientation);
    repaint();
}

void VectorMorphKnob::focusGained (FocusChangeType)
{
    repaint();
}

void VectorMorphKnob::focusLost (FocusChangeType)
{
    repaint();
}

// Paints from back to front: body, scale lines, shadow and handle, then for an enabled knob the
// arc, pointer and morph sector, and the focus marks last.
void VectorMorphKnob::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, w, h);
    const auto s = getEditor()->getScaleFactor();
    // Value 0 gives -135 degrees, 0.5 gives 0 (straight up) and 1 gives +135 degrees.
    const auto angle = (float) (4.71238899230957 * value - 2.356194496154785);
    const auto centre = bounds.getCentre();

    // Body: the bottom colour shows through the 90-degree gap of the scale.
    g.setColour (findColour (Ids::knobBackgroundBottomColourId));
    g.fillEllipse (bounds);
    {
        juce::Path body;
        body.addPieSegment (bounds, scaleStart, scaleEnd, 0.0f);
        g.setColour (findColour (Ids::knobBackgroundColourId));
        g.fillPath (body);
    }

    // Scale lines.
    const auto linesColour = findColour (Ids::knobBackgroundLinesColourId);
    g.setColour (linesColour);
    const auto scaleArea = juce::Rectangle<float> (0.05f * w, 0.05f * h, 0.9f * w, 0.9f * h);

    // A pie segment whose two angles are equal collapses to a straight line between the rim and
    // the centre. The handle painted later covers the inner part, leaving short marks.
    auto radiusLine = [&] (float a, float thickness)
    {
        juce::Path line;
        line.addPieSegment (scaleArea, a, a, 0.0f);
        g.strokePath (line, juce::PathStrokeType (thickness));
    };

    // 0.3365992 is the 270-degree span divided by 14, so 13 lines lie between the two heavier end
    // marks. The seventh falls on 12 o'clock, where a bipolar knob draws a heavier line over it.
    for (int i = 1; i <= 13; ++i)
        radiusLine (scaleStart + (float) i * 0.3365992f, 1.5f * s);

    radiusLine (scaleStart, 2.0f * s);
    radiusLine (scaleEnd, 2.0f * s);

    if (bipolar)
        radiusLine (0.0f, 2.0f * s);

    // Handle: a twelve-pointed star turned to the value.
    juce::Path star;
    star.addStar (centre, 12, 0.38f * w * 0.925f, 0.38f * w, 0.0f);
    star.applyTransform (juce::AffineTransform::rotation (angle, centre.x, centre.y));

    // The shadow has to come before the star, which hides the part of it that lies beneath the
    // handle.
    juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 10, { 0, 8 }).drawForPath (g, star);
    g.setColour (linesColour);
    g.fillPath (star);

    const bool enabled = isEnabled();
    const auto top = findColour (enabled ? Ids::knobHandleTopColourId : Ids::knobHandleTopDisabledColourId);
    const auto bottom = findColour (enabled ? Ids::knobHandleBottomColourId : Ids::knobHandleBottomDisabledColourId);
    const auto border = findColour (enabled ? Ids::knobHandleBorderColourId : Ids::knobHandleBorderDisabledColourId);

    // Equal theme colours give a flat handle. Otherwise the star is shaded from top to bottom and
    // the circle inside it the other way round, which sets the middle off from the edge.
    if (top == bottom)
    {
        g.setColour (top);
        g.fillPath (star);
    }
    else
    {
        const auto cx = (float) (getWidth() / 2);
        g.setGradientFill (juce::ColourGradient (top, cx, 0.0f, bottom, cx, h, false));
        g.fillPath (star);
        g.setGradientFill (juce::ColourGradient (bottom, 0.25f * w, 0.25f * h, top, 0.25f * w, 0.75f * h, false));
        g.fillEllipse (0.25f * w, 0.25f * h, 0.5f * w, 0.5f * h);
    }

    g.setColour (border);
    g.strokePath (star, juce::PathStrokeType (1.0f));

    // A disabled knob keeps its body and handle but shows neither arc, pointer nor morph sector,
    // so its value can be read just from the star's turn.
    if (enabled)
    {
        const auto foreground = findColour (Ids::knobForegroundColourId);
        g.setColour (foreground);

        juce::Path arc;
        arc.addArc (0.25f * w, 0.25f * h, 0.5f * w, 0.5f * h, scaleStart, scaleEnd, true);
        g.strokePath (arc, juce::PathStrokeType (1.45f * s));

        const auto pointerArea = juce::Rectangle<float> (0.125f * w, 0.125f * h, 0.75f * w, 0.75f * h);
        // The fractions refer to an ellipse of 0.75 of the knob: on an 80-pixel knob its radius is
        // 30, so the pointer runs from 19.5 to 30 pixels from the centre.
        g.drawLine ({ pointOnEllipse (pointerArea, angle, 0.65f), pointOnEllipse (pointerArea, angle, 1.0f) },
                    3.0f * s);

        if (morphEditEnabled && morphValue != 0.0)
        {
            // The morph target is limited to the scale: value 0.75 with morph 0.5 gives 1.25 and
            // is drawn to the end mark, while 0.25 with 0.25 gives 0.5 and draws the sector from
            // -67.5 degrees up to 12 o'clock.
            const auto m = value + morphValue;
            const float morphAngle = m < 0.0 ? scaleStart : (m > 1.0 ? scaleEnd : (float) m * 4.712389f + scaleStart);

            // Skips a sector without width. That happens at the ends: with value 1 and a positive
            // morph the target is limited to the end mark the pointer already stands on. The
            // literals equal the float constants exactly, so the comparison holds there.
            if ((double) morphAngle != 4.71238899230957 * value - 2.356194496154785)
            {
                juce::Path sector;
                sector.addPieSegment (bounds, morphAngle, angle, 0.5f);
                g.setColour (findColour (Ids::knobMorphColourId).withAlpha (0.5f));
                g.fillPath (sector);
                g.setColour (foreground.withAlpha (0.6f));
                g.strokePath (sector, juce::PathStrokeType (1.25f * s));
            }
        }
    }

    if (hasKeyboardFocus (false))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

//==================================================================================================
VectorWheel::VectorWheel (KesmoEditor* e) : KesmoBaseObject (e)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setResizeCursorByEnablement (*this, dragOrientation);
    setAlphaByEnablement (*this);
    repaint();
}

VectorWheel::~VectorWheel() = default;

// Same order as the knob's setter: store, notify, repaint, and nothing at all when the value is
// unchanged. The listener gets no change mode, so a wheel does not tell the mouse buttons apart.
void VectorWheel::setValue (double v, juce::NotificationType n)
{
    if (v == value)
        return;

    value = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::vectorWheelValueChanged, this);

    repaint();
}

void VectorWheel::addListener (Listener* l)
{
    listeners.add (l);
}

void VectorWheel::removeListener (Listener* l)
{
    listeners.remove (l);
}

void VectorWheel::applyStep (double step)
{
    lastStep = step;
    applyValueStep (*this, step);
}

void VectorWheel::onSetValueFromMouseDrag (const juce::MouseEvent& e)
{
    const auto d = dragMotion (dragOrientation, lastMouseX, lastMouseY, e);
    applyStep (d * (e.mods.isShiftDown() ? fineDragStepPerPixel : dragStepPerPixel));
}

void VectorWheel::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled())
        listeners.call (&Listener::vectorWheelDisplayValue, this, true);
}

void VectorWheel::mouseExit (const juce::MouseEvent&)
{
    if (isEnabled())
        listeners.call (&Listener::vectorWheelDisplayValue, this, false);
}

// mouseButtonHeld is cleared first and set just for the left or right button. While it is set,
// keyStateChanged() does nothing; otherwise a key pressed during a drag could spring a pitch-type
// wheel back under the mouse.
void VectorWheel::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();
    mouseButtonHeld = false;

    if (! leftOrRightButton (e))
        return;

    lastMouseX = e.x;
    lastMouseY = e.y;
    mouseButtonHeld = true;
    onSetValueFromMouseDrag (e);
    listeners.call (&Listener::vectorWheelDisplayValue, this, true);
}

void VectorWheel::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! leftOrRightButton (e))
        return;

    onSetValueFromMouseDrag (e);
    listeners.call (&Listener::vectorWheelDisplayValue, this, true);
    lastMouseX = e.x;
    lastMouseY = e.y;
}

// A wheel with resetDefaultOnRelease springs back with a notification, so listeners follow the
// return as they follow any other change. This comes before the display is told to hide.
void VectorWheel::mouseUp (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    if (resetDefaultOnRelease)
        setValue (defaultValue, juce::sendNotification);

    listeners.call (&Listener::vectorWheelDisplayValue, this, false);
    lastMouseX = -1;
    mouseButtonHeld = false;
}

// A springing wheel is left out because releasing the button already returned it to the default
// value.
void VectorWheel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! e.mods.isLeftButtonDown() || resetDefaultOnRelease)
        return;

    setValue (defaultValue, juce::sendNotification);
    listeners.call (&Listener::vectorWheelDisplayValue, this, true);
}

// Unlike the knob, this does not ignore key releases: a release is what makes a springing wheel
// return. With an arrow key held, a call takes a step; with none held, such a wheel goes to its
// default, which setValue() ignores when it is already there. Return is marked as used without
// doing anything.
bool VectorWheel::keyStateChanged (bool)
{
    if (! isEnabled() || mouseButtonHeld)
        return false;

    if (returnKeyDown())
        return true;

    const auto step = arrowKeyStep (dragOrientation);

    if (step != 0.0)
    {
        applyStep (step);
        listeners.call (&Listener::vectorWheelDisplayValue, this, true);
        return true;
    }

    // A pitch wheel worked by the keys springs back once they are released.
    if (resetDefaultOnRelease)
        setValue (defaultValue, juce::sendNotification);

    return false;
}

void VectorWheel::enablementChanged()
{
    setResizeCursorByEnablement (*this, dragOrientation);
    setAlphaByEnablement (*this);
    repaint();
}

void VectorWheel::focusGained (FocusChangeType)
{
    repaint();
}

void VectorWheel::focusLost (FocusChangeType)
{
    repaint();
}

// Imitates a cylinder seen from the side. The sine is 0 at both ends and 1 in the middle, so the
// band and the handle line grow thicker toward the centre. At height 200 and value 0.5 the handle
// is at y 98, the band reaches 25 pixels each way and the line is 6 thick; at value 1 these are 8,
// 7.5 and 3.
void VectorWheel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto top = findColour (Ids::wheelTopColourId);
    const auto bottom = findColour (Ids::wheelBottomColourId);

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, h, false));
    g.fillAll();

    auto pw = [this] (float proportion) { return (float) proportionOfHeight (proportion); };

    const auto v = (float) value;
    const auto s = std::sin ((1.0f - v) * 3.1415927f);
    const auto handleY = pw (0.9f) * (1.0f - v) + pw (0.04f);
    const auto halfBand = (pw (0.175f) * s + pw (0.075f)) * 0.5f;

    // Near the ends the band would reach beyond the wheel, so both of its edges are limited to the
    // component.
    const auto bandTop = juce::jlimit (0.0f, h, handleY - halfBand);
    const auto bandBottom = juce::jlimit (0.0f, h, handleY + halfBand);
    g.setGradientFill (
        juce::ColourGradient (bottom.withAlpha (0.5f), 0.0f, bandTop, top.withAlpha (0.5f), 0.0f, bandBottom, false));
    g.fillRect (juce::Rectangle<float> (0.0f, bandTop, w, bandBottom - bandTop));

    g.setColour (findColour (Ids::wheelHandleColourId));
    g.drawLine (0.0f, handleY, w, handleY, s * pw (0.015f) + pw (0.015f));

    g.setColour (findColour (Ids::wheelOutlineColourId));
    g.drawRect (getLocalBounds(), 1);

    if (hasKeyboardFocus (false))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

//==================================================================================================
VectorSlider::VectorSlider (KesmoEditor* e, const juce::String& captionText, DragOrientation orientation)
    : KesmoBaseObject (e), dragOrientation (orientation)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setResizeCursorByEnablement (*this, dragOrientation);

    if (captionText.isNotEmpty())
    {
        // An empty caption creates no label at all, so resized() and paint() test the pointer. The
        // label lets mouse events through; without that, a drag starting on the caption would not
        // reach the slider.
        caption = std::make_unique<VectorTextLabel> (e, captionText, juce::Justification::centred, -1);
        caption->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*caption);
    }

    repaint();
}

VectorSlider::~VectorSlider() = default;

// Follows the same rules as VectorMorphKnob::setValue(), clamping left to the caller included, but
// has one value and so passes listeners the change mode without a change type.
void VectorSlider::setValue (double v, juce::NotificationType n)
{
    if (v == value)
        return;

    value = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::vectorSliderValueChanged, this, (ChangeMode) changeMode);

    repaint();
}

void VectorSlider::addListener (Listener* l)
{
    listeners.add (l);
}

void VectorSlider::removeListener (Listener* l)
{
    listeners.remove (l);
}

void VectorSlider::applyStep (double step)
{
    lastStep = step;
    applyValueStep (*this, step);
}

// The normal speed is the slider's own, the Shift speed the shared one, so Shift slows a slider by
// a factor of 7.5: ten pixels give 0.06 or 0.008.
void VectorSlider::onSetValueFromMouseDrag (const juce::MouseEvent& e)
{
    const auto d = dragMotion (dragOrientation, lastMouseX, lastMouseY, e);
    applyStep (d * (e.mods.isShiftDown() ? fineDragStepPerPixel : sliderDragStepPerPixel));
}

void VectorSlider::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled())
        listeners.call (&Listener::vectorSliderDisplayValue, this, true);
}

void VectorSlider::mouseExit (const juce::MouseEvent&)
{
    if (isEnabled())
        listeners.call (&Listener::vectorSliderDisplayValue, this, false);
}

// As with the knob, storing the position first makes the first step zero: a click takes the focus
// and shows the value without jumping to the clicked place.
void VectorSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    if (! leftOrRightButton (e))
        return;

    lastMouseX = e.x;
    lastMouseY = e.y;
    changeMode = e.mods.isRightButtonDown() ? rightButton : leftButtonOrKeyboard;
    onSetValueFromMouseDrag (e);
    listeners.call (&Listener::vectorSliderDisplayValue, this, true);
}

void VectorSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! leftOrRightButton (e))
        return;

    onSetValueFromMouseDrag (e);
    listeners.call (&Listener::vectorSliderDisplayValue, this, true);
    lastMouseX = e.x;
    lastMouseY = e.y;
}

void VectorSlider::mouseUp (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    changeMode = leftButtonOrKeyboard;
    listeners.call (&Listener::vectorSliderDisplayValue, this, false);
    lastMouseX = -1;
}

// Either button resets the slider. The mode is set before the setter, which passes it to the
// listeners, and returned to the left-button one afterwards.
void VectorSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    if (e.mods.isRightButtonDown())
        changeMode = rightButton;
    else if (e.mods.isLeftButtonDown())
        changeMode = leftButtonOrKeyboard;
    else
        return;

    setValue (getDefaultValue(), juce::sendNotification);
    listeners.call (&Listener::vectorSliderDisplayValue, this, true);
    changeMode = leftButtonOrKeyboard;
}

// Return asks the listeners for text entry and an arrow key on the drag axis takes a step; other
// keys return false and stay available to the parent.
bool VectorSlider::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown || ! isEnabled())
        return false;

    if (returnKeyDown())
    {
        listeners.post (&Listener::vectorSliderPopupEdit, this);
        return true;
    }

    const auto step = arrowKeyStep (dragOrientation);

    if (step == 0.0)
        return false;

    applyStep (step);
    listeners.call (&Listener::vectorSliderDisplayValue, this, true);
    return true;
}

void VectorSlider::enablementChanged()
{
    setResizeCursorByEnablement (*this, dragOrientation);
    repaint();
}

void VectorSlider::focusGained (FocusChangeType)
{
    repaint();
}

void VectorSlider::focusLost (FocusChangeType)
{
    repaint();
}

// The caption takes three quarters of the height, counted from the bottom. With height 30 the
// division gives 7 x 3 = 21, so it starts at y 9, just below the track of 7.5 pixels that paint()
// draws.
void VectorSlider::resized()
{
    if (caption != nullptr)
    {
        const auto captionHeight = (getHeight() / 4) * 3;
        caption->setBounds (0, getHeight() - captionHeight, getWidth(), captionHeight);
    }
}

// With a caption the track is limited to the top quarter; without one it fills the component. The
// bar's length is the value times the track width less both insets: 100 wide at value 0.5 gives
// (100 - 10) x 0.5 = 45 pixels.
void VectorSlider::paint (juce::Graphics& g)
{
    auto track = getLocalBounds().toFloat();

    if (caption != nullptr)
        track.setHeight (juce::jmin (track.getHeight(), 0.25f * (float) getHeight()));

    const auto opacity = isEnabled() ? 1.0f : 0.6f;
    g.setColour (findColour (Ids::sliderSmallBackgroundColourId).withMultipliedAlpha (opacity));
    g.fillRect (track);

    const auto mx = (float) juce::jmax (2, proportionOfWidth (0.05f));
    // The inset comes from the full height, not the track's, so with a caption it can exceed the
    // track. At height 24 the track is 6 and the inset 4, which leaves -2; the loop below halves
    // it to 2 and the bar is 2 high. The test for a track of 1.5 or less is what guarantees that
    // the halving ends.
    auto my = (float) juce::jmax (1, proportionOfHeight (0.15f));

    // Thin tracks give up their vertical inset rather than their bar.
    if (track.getHeight() <= 1.5f)
        my = 0.0f;
    else
        while (track.getHeight() - 2.0f * my <= 1.5f)
            my *= 0.5f;

    const auto barWidth = juce::jmax (0.0f, track.getWidth() - 2.0f * mx) * (float) value;
    const auto barHeight = juce::jmax (0.0f, track.getHeight() - 2.0f * my);

    if (barWidth > 0.0f && barHeight > 0.0f)
    {
        g.setColour (findColour (Ids::sliderSmallForegroundColourId).withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (track.getX() + mx, track.getY() + my, barWidth, barHeight, 4.0f);
    }

    if (hasKeyboardFocus (false))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

//==================================================================================================
EnvelopeSlopeEditor::EnvelopeSlopeEditor (KesmoEditor* e, SlopeDirection direction)
    : KesmoBaseObject (e), slopeDirection (direction)
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setResizeCursorByEnablement (*this, dragOrientation);
    setAlphaByEnablement (*this);
    repaint();
}

EnvelopeSlopeEditor::~EnvelopeSlopeEditor() = default;

// Sets the level the curve has at half its length, in 0..1; limiting is left to the step
// functions. As in the knob, the value is stored before listeners hear of it.
void EnvelopeSlopeEditor::setValue (double v, juce::NotificationType n)
{
    if (v == value)
        return;

    value = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::envelopeSlopeChanged, this, valueChanged, (ChangeMode) changeMode);

    repaint();
}

void EnvelopeSlopeEditor::setMorphValue (double v, juce::NotificationType n)
{
    if (v == morphValue)
        return;

    morphValue = v;

    if (n != juce::dontSendNotification)
        listeners.call (&Listener::envelopeSlopeChanged, this, morphValueChanged, (ChangeMode) changeMode);

    repaint();
}

// Sends up to two notifications, the value before the morph value, as VectorMorphKnob::setValues()
// does.
void EnvelopeSlopeEditor::setValues (double v, double morph, juce::NotificationType n)
{
    setValue (v, n);
    setMorphValue (morph, n);
}

void EnvelopeSlopeEditor::setValueOrMorph (double v, ChangeType type, juce::NotificationType n)
{
    if (type == morphValueChanged)
        setMorphValue (v, n);
    else
        setValue (v, n);
}

void EnvelopeSlopeEditor::setMorphEditEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == morphEditEnabled)
        return;

    morphEditEnabled = shouldBeEnabled;
    repaint();
}

void EnvelopeSlopeEditor::addListener (Listener* l)
{
    listeners.add (l);
}

void EnvelopeSlopeEditor::removeListener (Listener* l)
{
    listeners.remove (l);
}

void EnvelopeSlopeEditor::displayValue (int type, bool show)
{
    listeners.call (&Listener::envelopeSlopeDisplayValue, this, (ChangeType) type, show);
}

EnvelopeSlopeEditor::ChangeType EnvelopeSlopeEditor::applyStep (double step, bool ctrlDown)
{
    lastStep = step;
    return applyValueOrMorphStep (*this, step, editsMorph (morphEditEnabled, morphEditMode, ctrlDown));
}

// Same rule as the knob's: the step is relative to the last event, Shift makes it finer and Ctrl
// chooses between value and morph. The caller updates the stored position afterwards.
EnvelopeSlopeEditor::ChangeType EnvelopeSlopeEditor::onSetValueFromMouseDrag (const juce::MouseEvent& e)
{
    const auto d = dragMotion (dragOrientation, lastMouseX, lastMouseY, e);
    return applyStep (d * (e.mods.isShiftDown() ? fineDragStepPerPixel : dragStepPerPixel), e.mods.isCtrlDown());
}

void EnvelopeSlopeEditor::mouseEnter (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    changeType = valueChanged;
    displayValue (valueChanged, true);
}

void EnvelopeSlopeEditor::mouseExit (const juce::MouseEvent&)
{
    if (isEnabled())
        displayValue (changeType, false);
}

// Stores position and button before asking for the change type; the motion is then zero, so a
// press in range edits nothing and just picks the bubble to show.
void EnvelopeSlopeEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    if (! leftOrRightButton (e))
        return;

    lastMouseX = e.x;
    lastMouseY = e.y;
    changeMode = e.mods.isRightButtonDown() ? rightButton : leftButtonOrKeyboard;
    changeType = onSetValueFromMouseDrag (e);
    displayValue (changeType, true);
}

void EnvelopeSlopeEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! leftOrRightButton (e))
        return;

    changeType = onSetValueFromMouseDrag (e);
    displayValue (changeType, true);
    lastMouseX = e.x;
    lastMouseY = e.y;
    repaint();
}

void EnvelopeSlopeEditor::mouseUp (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    changeMode = leftButtonOrKeyboard;
    displayValue (changeType, false);
    lastMouseX = -1;
}

void EnvelopeSlopeEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();

    // Only the left button resets; the right button held as well marks the change as mode 1.
    if (! e.mods.isLeftButtonDown())
        return;

    // Must precede the setters, which pass the mode to the listeners; the last line of the method
    // puts it back so that later key edits are not taken for right-button ones.
    changeMode = e.mods.isRightButtonDown() ? rightButton : leftButtonOrKeyboard;

    if (editsMorph (morphEditEnabled, morphEditMode, e.mods.isCtrlDown()))
    {
        setMorphValue (0.0, juce::sendNotification);
        displayValue (morphValueChanged, true);
    }
    else
    {
        setValue (getDefaultValue(), juce::sendNotification);
        displayValue (valueChanged, true);
    }

    changeMode = leftButtonOrKeyboard;
}

// Handles keys as the knob does: releases and unrelated keys return false, Return asks for text
// entry, and arrow keys step the value or, with morph editing, the morph value.
bool EnvelopeSlopeEditor::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown || ! isEnabled())
        return false;

    changeMode = leftButtonOrKeyboard;

    if (returnKeyDown())
    {
        listeners.post (&Listener::envelopeSlopePopupEdit, this);
        return true;
    }

    const auto step = arrowKeyStep (dragOrientation);

    if (step == 0.0)
        return false;

    const auto type = applyStep (step, juce::ModifierKeys::getCurrentModifiers().isCtrlDown());
    displayValue (type, true);
    return true;
}

void EnvelopeSlopeEditor::enablementChanged()
{
    setResizeCursorByEnablement (*this, dragOrientation);
    setAlphaByEnablement (*this);
    repaint();
}

void EnvelopeSlopeEditor::focusGained (FocusChangeType)
{
    repaint();
}

void EnvelopeSlopeEditor::focusLost (FocusChangeType)
{
    repaint();
}

// Builds the curve by repeating y = a y + b once per pixel column. a is chosen so that n steps
// multiply by c squared and half of them by c, and b so that the last step lands on the end level.
// For a rising curve with p = 0.25, c is 3 and the level halfway is 1 / (1 + 3) = 0.25.
juce::Path EnvelopeSlopeEditor::createCurve (float p) const
{
    const int w = getWidth(), h = getHeight();
    const auto n = (float) juce::jmax (w - 4, 1);
    const bool risingCurve = slopeDirection == rising;

    // The curve y' = a y + b reaches the level p at half its length.
    float c;

    // Levels near 0 and 1 are held at 0.025 and 0.975, whose ratio is 39 (or 1 / 39 = 0.025641).
    // Without this, p = 0 or p = 1 would divide by zero.
    if (p < 0.025f)
        c = risingCurve ? 39.0f : 0.025641f;
    else if (p > 0.975f)
        c = risingCurve ? 0.025641f : 39.0f;
    else
        c = risingCurve ? (1.0f - p) / p : p / (1.0f - p);

    const float start = risingCurve ? 0.0f : 1.0f;
    const float end = risingCurve ? 1.0f : 0.0f;
    float a = std::pow (c, 2.0f / n);
    float b = (a - 1.0f) * (end - start * c * c) / (c * c - 1.0f);

    // At p = 0.5, c is 1 and the formula for b above becomes 0 / 0, so both coefficients are
    // replaced by those of a straight line: a = 1 and a constant step of 1 / n up or down.
    if (p > 0.499999f && p < 0.500001f)
    {
        a = 1.0f;
        b = risingCurve ? 1.0f / n : -1.0f / n;
    }

    // Leaves a margin of 2 pixels on each side, matching the w - 4 columns counted in n. Level 1
    // is drawn at top and level 0 at bottom.
    const auto top = 2.0f, bottom = (float) h - 2.0f, span = (float) h - 4.0f;

    juce::Path path;
    path.startNewSubPath (2.0f, risingCurve ? bottom : top);

    // The added and removed 0.1 flushes values too small to matter to zero.
    volatile float y = start;
    bool ended = false;

    // The level advances before the point is drawn, so the last column, w - 3, shows the result of
    // all n steps. Once the curve has come close enough to its end level it stays there, and
    // rounding cannot carry it past. For a width of 4 or less the loop does not run and the path
    // holds its start point alone.
    for (int x = 2; x < w - 2; ++x)
    {
        if (! ended)
        {
            y = ((y * a + b) + 0.1f) - 0.1f;
            ended = risingCurve ? (y >= 0.9995f) : (y <= 1e-12f || y < 0.0f);
        }

        if (ended)
            path.lineTo ((float) x, risingCurve ? top : bottom);
        else
            path.lineTo ((float) x, top + span * (1.0f - y));
    }

    return path;
}

// The solid line is the value's curve. A morph value other than 0 adds a dashed curve for value
// plus morph, limited to 0..1: value 0.8 with morph 0.5 draws the curve for 1.0. Line widths and
// dash lengths follow the editor's scale.
void EnvelopeSlopeEditor::paint (juce::Graphics& g)
{
    const auto s = getEditor()->getScaleFactor();

    g.setColour (findColour (Ids::envelopeBackgroundColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    g.setColour (findColour (Ids::envelopeForegroundColourId));
    g.strokePath (createCurve ((float) value),
                  juce::PathStrokeType (2.25f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (morphValue != 0.0)
    {
        const float dashes[] = { 2.0f * s, 3.0f * s };
        juce::Path dashed;
        juce::PathStrokeType (2.0f * s).createDashedStroke (
            dashed, createCurve ((float) juce::jlimit (0.0, 1.0, value + morphValue)), dashes, 2);

        g.setColour (findColour (Ids::envelopeMorphColourId));
        g.strokePath (dashed, juce::PathStrokeType (2.0f * s));
    }

    if (hasKeyboardFocus (false))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

//==================================================================================================
void ComponentUtils::updateMorphEditState (bool mode, juce::Component* parent)
{
    if (parent == nullptr)
        return;

    // Looks at direct children, not deeper ones, so it has to be called with the component that
    // holds the widgets itself. Widgets with morph editing disabled keep their mode, and children
    // of other types are passed over.
    for (auto* child : parent->getChildren())
    {
        if (auto* knob = dynamic_cast<VectorMorphKnob*> (child))
        {
            if (knob->isMorphEditEnabled())
                knob->setMorphEditMode (mode);
        }
        else if (auto* slope = dynamic_cast<EnvelopeSlopeEditor*> (child))
        {
            if (slope->isMorphEditEnabled())
                slope->setMorphEditMode (mode);
        }
    }
}

//==================================================================================================
// Choosers
//==================================================================================================
SelectorComponent::SelectorComponent (KesmoEditor* e, int maxChars)
    : KesmoBaseObject (e),
      nameButton (e, "---", juce::Justification::centredLeft, maxChars),
      prevButton (e, glyph (0xf104), juce::Justification::centred, 0),
      nextButton (e, glyph (0xf105), juce::Justification::centred, 0),
      openButton (e, glyph (0xf107), juce::Justification::centred, 0)
{
    // The name button takes the keyboard focus for the whole chooser, which itself refuses it;
    // that is why the focus marks are drawn by testing the children as well.
    setUpNameButton (nameButton);

    for (auto* b : { &prevButton, &nextButton, &openButton })
        setUpGlyphButton (*b, getResources());

    for (auto* b : { &nameButton, &prevButton, &nextButton, &openButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    setOpaque (false);
    setWantsKeyboardFocus (false);
    setAlphaByEnablement (*this);
}

SelectorComponent::~SelectorComponent() = default;

// Trims the text alone, so spaces in the prefix and suffix survive: prefix "1: " with text " Pad "
// shows "1: Pad".
void SelectorComponent::setDisplayText (const juce::String& text,
                                        const juce::String& prefix,
                                        const juce::String& suffix)
{
    nameButton.setButtonText (prefix + text.trim() + suffix);
}

void SelectorComponent::addListener (Listener* l)
{
    listeners.add (l);
}

void SelectorComponent::removeListener (Listener* l)
{
    listeners.remove (l);
}

// Translates the child buttons' clicks into the chooser's own events. The chooser changes no state
// here: its listener decides what previous or next means and sets the new text.
void SelectorComponent::buttonClicked (juce::Button* b)
{
    if (b == &nameButton)
        listeners.call (&Listener::nameButtonClicked, this, b);
    else if (b == &prevButton)
        listeners.call (&Listener::prevButtonClicked, this, b);
    else if (b == &nextButton)
        listeners.call (&Listener::nextButtonClicked, this, b);
    else if (b == &openButton)
        listeners.call (&Listener::openButtonClicked, this, b);
}

void SelectorComponent::paint (juce::Graphics& g)
{
    paintComboboxBackground (g, getWidth(), getHeight());
}

// Runs after the children are painted, so the focus marks are not hidden by the buttons. The focus
// lies on a child, hence the test that includes children.
void SelectorComponent::paintOverChildren (juce::Graphics& g)
{
    if (hasKeyboardFocus (true))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

// The buttons are sized by the width here, not by the height as in the other choosers. At width
// 200, s is 13, o is 16 and t is 42: the name spans 4 to 158, followed by prev at 158, next at 171
// and open at 184.
void SelectorComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto s = proportionOfWidth (0.065f);
    const auto o = proportionOfWidth (0.08f);
    const auto t = o + 2 * s;

    nameButton.setBounds (4, 0, w - t - 4, h);
    prevButton.setBounds (w - t, 0, s, h);
    nextButton.setBounds (w - t + s, 0, s, h);
    openButton.setBounds (w - o, 0, o, h);
}

void SelectorComponent::enablementChanged()
{
    setAlphaByEnablement (*this);
    repaint();
}

void SelectorComponent::focusGained (FocusChangeType)
{
    repaint();
}

void SelectorComponent::focusLost (FocusChangeType)
{
    repaint();
}

// The focus marks depend on a child's focus, and the chooser's own focusGained() is not called
// when a child receives it, so the repaint has to be requested here.
void SelectorComponent::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

//==================================================================================================
SimpleComboboxComponent::SimpleComboboxComponent (KesmoEditor* e, int maxChars)
    : KesmoBaseObject (e),
      nameButton (e, {}, juce::Justification::centredLeft, maxChars),
      prevButton (e, glyph (0xf104), juce::Justification::centred, 0),
      nextButton (e, glyph (0xf105), juce::Justification::centred, 0)
{
    setUpNameButton (nameButton);

    for (auto* b : { &prevButton, &nextButton })
        setUpGlyphButton (*b, getResources());

    for (auto* b : { &nameButton, &prevButton, &nextButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    setOpaque (false);
    setWantsKeyboardFocus (false);
    setAlphaByEnablement (*this);
}

SimpleComboboxComponent::~SimpleComboboxComponent() = default;

// Removes trailing spaces alone, so an indent at the start of the text is kept, unlike in
// SelectorComponent::setDisplayText().
void SimpleComboboxComponent::setDisplayText (const juce::String& text)
{
    nameButton.setButtonText (text.trimEnd());
}

void SimpleComboboxComponent::setFont (const juce::Font& f)
{
    nameButton.setFont (f);
}

// Affects the name button alone; the arrows go on working, so a value can still be stepped when
// its menu is not offered.
void SimpleComboboxComponent::setNameButtonClickable (bool clickable)
{
    nameButton.setEnabled (clickable);
}

// Events on the arrow buttons go to those buttons, not to their parent. Registering as their
// listener is what brings presses and drags on the arrows to the mouse methods below, which turn
// them into value dragging.
void SimpleComboboxComponent::setMouseListening (bool wantsEventsForAllNestedChildComponents)
{
    prevButton.addMouseListener (this, wantsEventsForAllNestedChildComponents);
    nextButton.addMouseListener (this, wantsEventsForAllNestedChildComponents);
}

void SimpleComboboxComponent::addListener (Listener* l)
{
    listeners.add (l);
}

void SimpleComboboxComponent::removeListener (Listener* l)
{
    listeners.remove (l);
}

void SimpleComboboxComponent::buttonClicked (juce::Button* b)
{
    if (b == &nameButton)
        listeners.call (&Listener::nameButtonClicked, this, b);
    else if (b == &prevButton)
        listeners.call (&Listener::prevButtonClicked, this, b);
    else if (b == &nextButton)
        listeners.call (&Listener::nextButtonClicked, this, b);
}

// Marks the start of a drag so that the listener can record its current value, to which the steps
// sent later are meant to be added.
void SimpleComboboxComponent::mouseDown (const juce::MouseEvent&)
{
    dragInProgress = true;
    listeners.call (&Listener::dragButtonBegin, this);
}

void SimpleComboboxComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragInProgress)
        return;

    // Steps count from the drag start, so the listener applies them to the value it recorded at
    // the beginning and rounding never accumulates.
    const int steps = e.getDistanceFromDragStartY() / 5;

    // The integer division cuts toward zero, so motion of less than 5 pixels either way gives no
    // step and a plain click on an arrow is not taken for a drag. Twelve pixels downward give 2
    // steps, twelve upward -2.
    if (steps != 0)
        listeners.call (&Listener::dragButtonMove, this, steps);
}

void SimpleComboboxComponent::mouseUp (const juce::MouseEvent&)
{
    dragInProgress = false;
}

void SimpleComboboxComponent::paint (juce::Graphics& g)
{
    paintComboboxBackground (g, getWidth(), getHeight());
}

void SimpleComboboxComponent::paintOverChildren (juce::Graphics& g)
{
    if (hasKeyboardFocus (true))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

void SimpleComboboxComponent::resized()
{
    nameButton.setBounds (layOutSteppingChooser (*this, prevButton, nextButton, 4));
}

void SimpleComboboxComponent::enablementChanged()
{
    setAlphaByEnablement (*this);
    repaint();
}

void SimpleComboboxComponent::focusGained (FocusChangeType)
{
    repaint();
}

void SimpleComboboxComponent::focusLost (FocusChangeType)
{
    repaint();
}

void SimpleComboboxComponent::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

//==================================================================================================
NoteComboBox::NoteComboBox (KesmoEditor* e, int note) : SimpleComboboxComponent (e, -1)
{
    // The chooser listens to itself: clicks come back through the listener methods below, which
    // change the note. Other listeners can be added beside it.
    addListener (this);
    setNoteIndex (note);
}

// Notes run from 0 to 119, with -1 standing for automatic. The number is stored as given, so
// callers have to keep it in that range.
void NoteComboBox::setNoteIndex (int note)
{
    noteIndex = note;
    setDisplayText (note == -1 ? juce::String ("AUTO") : KesmoUtils::formatNote (note, false));
}

// Steps through a ring of 121 entries: below note 0 comes AUTO, and below AUTO comes 119.
void NoteComboBox::prevButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    setNoteIndex (noteIndex - 1 < -1 ? 119 : noteIndex - 1);
}

// The same ring the other way: after 119 comes AUTO (-1), and after AUTO note 0.
void NoteComboBox::nextButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    setNoteIndex (noteIndex + 1 > 119 ? -1 : noteIndex + 1);
}

// Offers one submenu per pitch class, holding its ten octaves: pitch class 4 lists 4, 16 and so on
// to 112. AUTO is not in the menu and is reached with the arrows. Item numbers are note + 1
// because JUCE reports 0 for a dismissed menu, which note 0 would otherwise collide with.
void NoteComboBox::nameButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getEditor()->getLookAndFeel());

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        juce::PopupMenu notes;

        for (int note = pitchClass; note < 120; note += 12)
            notes.addItem (note + 1, KesmoUtils::formatNote (note, false), true, note == noteIndex);

        menu.addSubMenu (KesmoUtils::formatNote (pitchClass, true), notes);
    }

    // The menu returns at once and reports its result later, when the chooser may already be
    // deleted; the safe pointer is null in that case and the result is dropped.
    juce::Component::SafePointer<NoteComboBox> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&getNameButton())
                            .withItemThatMustBeVisible (noteIndex + 1)
                            .withMaximumNumColumns (9),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr && result > 0)
                                safeThis->setNoteIndex (result - 1);
                        });
}

//==================================================================================================
namespace
{
// The table entry chosen when the constructor's rate is not listed. It is a position, so it must
// move along if entries are inserted before it in the table.
constexpr int fallbackRateIndex = 6; // 44100

bool isRateIndex (int index)
{
    return index >= 0 && index < KesmoSampleRates::count;
}
} // namespace

SampleRateComboBox::SampleRateComboBox (KesmoEditor* e, int sampleRate) : SimpleComboboxComponent (e, -1)
{
    addListener (this);

    // The table holds text, so each entry is parsed for the comparison. A rate that matches none
    // leaves the fallback in place.
    int index = fallbackRateIndex;

    for (int i = 0; i < KesmoSampleRates::count; ++i)
        if (juce::String (KesmoSampleRates::__text[i]).getIntValue() == sampleRate)
            index = i;

    setSampleRate (index);
}

// Returns the rate itself, whereas setSampleRate() takes a table index; the two are not a matching
// pair. An index outside the table reads as the first entry, the one the display shows as well.
int SampleRateComboBox::getSampleRate() const
{
    return juce::String (KesmoSampleRates::__text[isRateIndex (rateIndex) ? rateIndex : 0]).getIntValue();
}

void SampleRateComboBox::setSampleRate (int index)
{
    rateIndex = index;
    setDisplayText (KesmoSampleRates::__text[isRateIndex (index) ? index : 0]);
}

// Wraps from the first entry to the last. An index outside the table is first treated as entry 0,
// so stepping leads back into the table.
void SampleRateComboBox::prevButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    const auto current = isRateIndex (rateIndex) ? rateIndex : 0;
    setSampleRate (current == 0 ? KesmoSampleRates::count - 1 : current - 1);
}

void SampleRateComboBox::nextButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    const auto current = isRateIndex (rateIndex) ? rateIndex : 0;
    setSampleRate (current == KesmoSampleRates::count - 1 ? 0 : current + 1);
}

void SampleRateComboBox::nameButtonClicked (SimpleComboboxComponent*, juce::Button*)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getEditor()->getLookAndFeel());

    // Item numbers are index + 1, since 0 is JUCE's result for a menu closed without a choice; the
    // callback subtracts the 1 again.
    for (int i = 0; i < KesmoSampleRates::count; ++i)
        menu.addItem (i + 1, KesmoSampleRates::__text[i], true, i == rateIndex);

    juce::Component::SafePointer<SampleRateComboBox> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&getNameButton()),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr && result > 0)
                                safeThis->setSampleRate (result - 1);
                        });
}

//==================================================================================================
DrawableComboboxComponent::DrawableComboboxComponent (KesmoEditor* e)
    : KesmoBaseObject (e),
      nameButton (e),
      prevButton (e, glyph (0xf104), juce::Justification::centred, 0),
      nextButton (e, glyph (0xf105), juce::Justification::centred, 0)
{
    nameButton.setWantsKeyboardFocus (true);

    for (auto* b : { &prevButton, &nextButton })
        setUpGlyphButton (*b, getResources());

    // The casts give the list one element type, which the braces need because the name button is
    // of another class than the two arrows.
    for (juce::Button* b : { (juce::Button*) &nameButton, (juce::Button*) &prevButton, (juce::Button*) &nextButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    setOpaque (false);
    setWantsKeyboardFocus (false);
    setAlphaByEnablement (*this);
}

DrawableComboboxComponent::~DrawableComboboxComponent() = default;

// The index is not checked here and reaches paintDrawable() as it is, so the implementations have
// to cope with numbers they have no drawing for.
void DrawableComboboxComponent::setDrawableIndex (int index)
{
    drawableIndex = index;
    repaint();
}

void DrawableComboboxComponent::setNameButtonClickable (bool clickable)
{
    nameButton.setEnabled (clickable);
}

void DrawableComboboxComponent::addListener (Listener* l)
{
    listeners.add (l);
}

void DrawableComboboxComponent::removeListener (Listener* l)
{
    listeners.remove (l);
}

void DrawableComboboxComponent::buttonClicked (juce::Button* b)
{
    if (b == &nameButton)
        listeners.call (&Listener::nameButtonClicked, this, b);
    else if (b == &prevButton)
        listeners.call (&Listener::prevButtonClicked, this, b);
    else if (b == &nextButton)
        listeners.call (&Listener::nextButtonClicked, this, b);
}

// The drawing is painted by the chooser itself, beneath the name button, in the area left of the
// arrows. For 100 x 20, s is 12 and the area is 75 wide from x 1, the same rectangle that
// resized() gives the name button.
void DrawableComboboxComponent::paint (juce::Graphics& g)
{
    paintComboboxBackground (g, getWidth(), getHeight());
    const auto s = proportionOfHeight (0.6f);
    paintDrawable (
        g, drawableIndex, juce::Rectangle<float> (1.0f, 0.0f, (float) (getWidth() - 2 * s - 1), (float) getHeight()));
}

void DrawableComboboxComponent::paintOverChildren (juce::Graphics& g)
{
    if (hasKeyboardFocus (true))
        paintFocusOutline (g, getWidth(), getHeight(), focusCornerLength);
}

void DrawableComboboxComponent::resized()
{
    nameButton.setBounds (layOutSteppingChooser (*this, prevButton, nextButton, 1));
}

void DrawableComboboxComponent::enablementChanged()
{
    setAlphaByEnablement (*this);
    repaint();
}

void DrawableComboboxComponent::focusGained (FocusChangeType)
{
    repaint();
}

void DrawableComboboxComponent::focusLost (FocusChangeType)
{
    repaint();
}

void DrawableComboboxComponent::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

//==================================================================================================
ResizableAngleComponent::ResizableAngleComponent (juce::Component* t, juce::ComponentBoundsConstrainer* c)
    : target (t), constrainer (c)
{
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);
    // Called by hand to set the first cursor, since JUCE calls enablementChanged() on a change of
    // state and none has happened yet.
    enablementChanged();
}

// Keeps clicks outside the corner for the component underneath. At 40 x 40 the limit is y >= 40 -
// x - 10: 30 at the left edge, 10 in the middle, and the full height at the right. The width test
// prevents a division by zero.
bool ResizableAngleComponent::hitTest (int x, int y)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0)
        return false;

    // The lower-right triangle and a band of a quarter of the height above its diagonal.
    return y >= h - h * x / w - h / 4;
}

// The bounds at the press are the reference for the whole drag. The constrainer is told that a
// resize begins; mouseUp() sends the matching end.
void ResizableAngleComponent::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled() || target == nullptr)
        return;

    originalBounds = target->getBounds();

    if (constrainer != nullptr)
        constrainer->resizeStart();
}

// Each event starts again from the bounds at the press plus the total motion, so limits applied by
// the constrainer on the way do not add up. Negative sizes are cut to 0. The constrainer has first
// say, then the target's own positioner, and plain setBounds() comes last.
void ResizableAngleComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || target == nullptr)
        return;

    const auto bounds =
        originalBounds.withSize (juce::jmax (0, originalBounds.getWidth() + e.getDistanceFromDragStartX()),
                                 juce::jmax (0, originalBounds.getHeight() + e.getDistanceFromDragStartY()));

    if (constrainer != nullptr)
        constrainer->setBoundsForComponent (target, bounds, false, false, true, true);
    else if (auto* positioner = target->getPositioner())
        positioner->applyNewBounds (bounds);
    else
        target->setBounds (bounds);
}

void ResizableAngleComponent::mouseUp (const juce::MouseEvent&)
{
    if (isEnabled() && target != nullptr && constrainer != nullptr)
        constrainer->resizeEnd();
}

void ResizableAngleComponent::paint (juce::Graphics& g)
{
    getLookAndFeel().drawCornerResizer (g, getWidth(), getHeight(), isMouseOverOrDragging(), isMouseButtonDown());
}

void ResizableAngleComponent::enablementChanged()
{
    setMouseCursor (isEnabled() ? juce::MouseCursor::BottomRightCornerResizeCursor : juce::MouseCursor::NormalCursor);
}

//==================================================================================================
// Bubbles
//==================================================================================================
SpecialBubbleComponent::SpecialBubbleComponent()
{
    setInterceptsMouseClicks (true, true);
}

// Finds the side with the most room, sets the bubble's size from getContentSize() plus 15 pixels
// all round for border and arrow, and moves it so that the arrow tip touches the target. Example:
// content 128 x 36 gives a 158 x 66 bubble; placed above a target at (100, 200) of 40 x 40, the
// tip is at (79, 61) inside it and its corner at (41, 139).
void SpecialBubbleComponent::setPosition (const juce::Rectangle<int>& t)
{
    int cw = 150, ch = 30;
    getContentSize (cw, ch);

    content = { 15, 15, cw, ch };
    const int bubbleW = cw + 30, bubbleH = ch + 30;

    juce::Rectangle<int> area;

    // The target rectangle must be in the same coordinates as this area: the parent's when there
    // is one, otherwise those of the screen.
    if (auto* parent = getParentComponent())
        area = parent->getLocalBounds();
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        area = display->totalArea;

    // A side that is not allowed gets -1, less than the 0 of an allowed side without room, so it
    // loses the comparison to any allowed one.
    int roomAbove = (allowedPlacement & above) != 0 ? juce::jmax (0, t.getY() - area.getY()) : -1;
    int roomBelow = (allowedPlacement & below) != 0 ? juce::jmax (0, area.getBottom() - t.getBottom()) : -1;
    int roomLeft = (allowedPlacement & left) != 0 ? juce::jmax (0, t.getX() - area.getX()) : -1;
    int roomRight = (allowedPlacement & right) != 0 ? juce::jmax (0, area.getRight() - t.getRight()) : -1;

    // A wide target is pointed at from above or below, a tall one from the side, when there is room.
    if (t.getWidth() > 2 * t.getHeight() && juce::jmax (roomAbove, roomBelow) > bubbleH + 20)
        roomLeft = roomRight = 0;
    else if (t.getWidth() < t.getHeight() / 2 && juce::jmax (roomLeft, roomRight) > bubbleW + 20)
        roomAbove = roomBelow = 0;

    int targetX, targetY;

    // Ties go to the vertical placement, and within it to above.
    if (juce::jmax (roomAbove, roomBelow) >= juce::jmax (roomLeft, roomRight))
    {
        targetX = t.getX() + t.getWidth() / 2;
        arrowTip.x = bubbleW / 2;

        if (roomAbove >= roomBelow)
        {
            targetY = t.getY();
            arrowTip.y = ch + 25;
        }
        else
        {
            targetY = t.getBottom();
            arrowTip.y = 5;
        }
    }
    else
    {
        targetY = t.getY() + t.getHeight() / 2;
        arrowTip.y = bubbleH / 2;

        if (roomLeft > roomRight)
        {
            targetX = t.getX();
            arrowTip.x = cw + 25;
        }
        else
        {
            targetX = t.getRight();
            arrowTip.x = 5;
        }
    }

    int x = targetX - arrowTip.x;
    const int y = targetY - arrowTip.y;

    // Kept in horizontally only; the arrow moves the other way so that it still points at the target.
    if (x < area.getX())
    {
        // Example: a 158-pixel bubble for a target centred at 59 would start at x -20; it is moved
        // to 0 and the tip from 79 to 59, so the arrow still meets the target.
        arrowTip.x -= area.getX() - x;
        x = area.getX();
    }
    else if (x + bubbleW > area.getRight())
    {
        const auto d = x + bubbleW - area.getRight();
        x -= d;
        arrowTip.x += d;
    }

    setBounds (x, y, bubbleW, bubbleH);
}

// Converts the component's area to the coordinates setPosition() expects: the parent's, or the
// screen's when the bubble has no parent. A null component leaves the bubble where it is.
void SpecialBubbleComponent::setPosition (juce::Component* t)
{
    if (t == nullptr)
        return;

    if (auto* parent = getParentComponent())
        setPosition (parent->getLocalArea (t, t->getLocalBounds()));
    else
        setPosition (t->getScreenBounds());
}

void SpecialBubbleComponent::setPosition (juce::Point<int> p)
{
    setPosition (juce::Rectangle<int> (p.x, p.y, 1, 1));
}

void SpecialBubbleComponent::paint (juce::Graphics& g)
{
    const auto body = content.toFloat();
    const auto tip = arrowTip.toFloat();
    const juce::Rectangle<float> tipArea (tip.x, tip.y, 1.0f, 1.0f);

    juce::Path path;
    path.addBubble (body.reduced (0.5f),
                    body.isEmpty() ? tipArea : body.getUnion (tipArea),
                    tip,
                    5.0f,
                    juce::jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f));

    g.setColour (findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (path);
    g.setColour (findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (path, juce::PathStrokeType (1.0f));

    // The clip is set before the origin moves because content is given in the bubble's own
    // coordinates. After both calls paintContent() can draw from (0, 0) and cannot spill onto the
    // border or arrow.
    g.reduceClipRegion (content);
    g.setOrigin (content.getPosition());
    paintContent (g, content.getWidth(), content.getHeight());
}

//==================================================================================================
SpecialEditableBubbleComponent::SpecialEditableBubbleComponent (KesmoEditor* e) : KesmoBaseObject (e)
{
    setAllowedPlacement (above);
    addAndMakeVisible (textField);
    // The field borrows the editor's look-and-feel; the destructor takes it off again, along with
    // the listener, before the field is destroyed.
    textField.setLookAndFeel (&e->getLookAndFeel());
    textField.setMultiLine (false);
    textField.setPopupMenuEnabled (false);
    textField.addListener (this);
    setAlpha (1.0f);
}

SpecialEditableBubbleComponent::~SpecialEditableBubbleComponent()
{
    textField.removeListener (this);
    textField.setLookAndFeel (nullptr);
}

// The content is 128 x 36 in design units, converted by the editor to its current size, so the
// bubble grows with the interface.
void SpecialEditableBubbleComponent::getContentSize (int& width, int& height)
{
    const auto r = getEditor()->transformBounds (0, 0, 128, 36);
    width = r.getWidth();
    height = r.getHeight();
}

void SpecialEditableBubbleComponent::paintContent (juce::Graphics&, int, int) {}

// Centres the field with 3 scaled units free on each side. setFont() applies to text entered
// later, so applyFontToAllText() is needed for what the field already holds.
void SpecialEditableBubbleComponent::resized()
{
    const auto s = getEffect()->getGuiScaleFactor();
    int cw = 0, ch = 0;
    getContentSize (cw, ch);

    const auto fw = (int) ((float) cw - 6.0f * s);
    const auto fh = (int) ((float) ch - 6.0f * s);
    textField.setBounds ((getWidth() - fw) / 2, (getHeight() - fh) / 2, fw, fh);

    const auto font = getEditor()->getLookAndFeel().getPopupMenuFont().withHeight (20.0f * s);
    textField.setFont (font);
    textField.applyFontToAllText (font);
}

// The id, type and mode are kept to be handed back with the typed text. The bubble must be visible
// before it asks for the focus, since JUCE gives none to a component that is not showing. A
// listener already in the list is not added twice.
void SpecialEditableBubbleComponent::showAt (
    juce::Component* t, const juce::String& text, int newId, ChangeType type, ChangeMode mode, Listener* listener)
{
    id = newId;
    changeType = type;
    changeMode = mode;
    target = t;

    if (listener != nullptr)
    {
        const juce::ScopedLock sl (listenerLock);
        listeners.addIfNotAlreadyThere (listener);
    }

    setPosition (t);
    setVisible (true);
    toFront (false);

    textField.setText (text, true);
    textField.selectAll();
    grabKeyboardFocus();
}

void SpecialEditableBubbleComponent::setText (const juce::String& text)
{
    textField.setText (text, true);
}

juce::String SpecialEditableBubbleComponent::getText() const
{
    return textField.getText();
}

juce::Component* SpecialEditableBubbleComponent::getCenteredAroundComponent() const
{
    return target.getComponent();
}

int SpecialEditableBubbleComponent::getNumListeners() const
{
    const juce::ScopedLock sl (listenerLock);
    return listeners.size();
}

void SpecialEditableBubbleComponent::textEditorTextChanged (juce::TextEditor&) {}

// Hands the trimmed text to the listeners from last to first. The lock covers just the lookup in
// the list, not the callback, so a listener can hide the bubble or remove listeners while it is
// being called; the index is checked against the list afresh each time round.
void SpecialEditableBubbleComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    const auto text = textField.getText().trim();

    for (int i = getNumListeners(); --i >= 0;)
    {
        Listener* listener = nullptr;
        {
            const juce::ScopedLock sl (listenerLock);

            // A listener may have hidden the bubble (emptying the list) or removed others.
            if (i >= listeners.size())
                i = listeners.size() - 1;

            // Reached with a negative index when a listener emptied the list, for example by
            // hiding the bubble; there is nobody left to call.
            if (i < 0)
                break;

            listener = listeners.getUnchecked (i);
        }

        listener->editableBubbleChanged (this, id, changeType, changeMode, text);
    }

    // A refused text leaves the bubble open for a correction, which must reach the listeners too;
    // an accepted one hid it, and its listeners go with it.
    if (isVisible())
        return;

    const juce::ScopedLock sl (listenerLock);
    listeners.clear();
}

// Escape discards the typed text: the bubble closes without calling a listener.
void SpecialEditableBubbleComponent::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    hideAndRefocus();
}

// Moving the focus elsewhere counts as cancelling too, so a click on another control closes the
// bubble and the text is dropped.
void SpecialEditableBubbleComponent::textEditorFocusLost (juce::TextEditor&)
{
    hideAndRefocus();
}

// The listeners are dropped along with the bubble, so the next showAt() starts with just its own.
// The focus goes back to the widget the bubble was opened for, which lets the arrow keys work on
// it again at once.
void SpecialEditableBubbleComponent::hideAndRefocus()
{
    setVisible (false);

    {
        const juce::ScopedLock sl (listenerLock);
        listeners.clear();
    }

    // The target is held by a pointer that turns null when the component is deleted, so a widget
    // that vanished while the bubble was open is skipped.
    if (target != nullptr)
        target->grabKeyboardFocus();
}
