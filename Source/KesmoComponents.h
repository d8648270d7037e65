#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <dravo/dravo.h>

class Kesmo;
class KesmoEditor;
class KesmoSharedResources;

/**
    The widget family of the interface: vector-drawn buttons, labels, value widgets, choosers and
    bubbles. Every widget is drawn by the program itself from the theme colours of the processor's
    look-and-feel and scales with the editor's GUI scale. Message thread only.
*/

//==================================================================================================
/**
    The common base of the widgets: the editor they belong to, through which they reach the
    processor, the shared fonts and the GUI scale, and three painters shared by the family.

    A mixin without virtual functions; the widget classes derive from a JUCE component first.
*/
class KesmoBaseObject
{
public:
    /** The editor must outlive the widget; it is never null in use. */
    explicit KesmoBaseObject (KesmoEditor* editor);

    KesmoEditor* getEditor() const noexcept { return editor; }

    /** The processor that owns the editor. */
    Kesmo* getEffect() const;

    /** The fonts and the logo shared by every processor of the process. */
    KesmoSharedResources& getResources() const;

    /** A line thickness given in design units, in pixels at the editor's GUI scale. */
    float getDrawingLineThickness (float designThickness) const;

    /** The background of the choosers: a vertical gradient in a rounded rectangle (corner 4) with a
        one-pixel gradient outline. */
    void paintComboboxBackground (juce::Graphics&, int width, int height) const;

    /** Two lines of width 2 at each corner, cornerLength x GUI scale pixels long along the edges,
        in the focus-indicator colour. */
    void paintFocusOutline (juce::Graphics&, int width, int height, int cornerLength) const;

    /** One quadratic curve of width 1 round each corner, from cornerLength x GUI scale pixels along
        one edge through the corner to the same distance along the other. */
    void paintFocusOutlineRounded (juce::Graphics&, int width, int height, int cornerLength) const;

protected:
    ~KesmoBaseObject() = default;

    /** A colour of the editor's look-and-feel. */
    juce::Colour findThemeColour (int colourId) const;

private:
    KesmoEditor* editor;
};

//==================================================================================================
/** A click area that draws nothing. */
class TransparentButton : public juce::Button, public KesmoBaseObject
{
public:
    explicit TransparentButton (KesmoEditor* editor);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;
};

/** A text button in the look-and-feel's style, with a rounded focus outline. */
class SimpleTextButton : public juce::TextButton, public KesmoBaseObject
{
public:
    SimpleTextButton (KesmoEditor* editor, const juce::String& text);

    /** The modifier keys of the last click. */
    juce::ModifierKeys getModifiers() const noexcept { return modifiers; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked (const juce::ModifierKeys&) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    juce::ModifierKeys modifiers;
};

/** A text button showing one or more glyphs of the icon font. */
class SimpleIconButton : public juce::TextButton, public KesmoBaseObject
{
public:
    SimpleIconButton (KesmoEditor* editor, const juce::String& glyphs);

    /** The modifier keys of the last click. */
    juce::ModifierKeys getModifiers() const noexcept { return modifiers; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked (const juce::ModifierKeys&) override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    juce::ModifierKeys modifiers;
};

/**
    A button that draws only its text, sized to its height, cut to a number of characters when a
    limit is set. The label and title variants are disabled for good, so they never react.
*/
class VectorTextButton : public juce::Button, public KesmoBaseObject
{
public:
    /** maxChars of 0 or less shows the whole text. */
    VectorTextButton (KesmoEditor* editor,
                      const juce::String& text,
                      const juce::Justification& justification,
                      int maxChars);

    /** Each setter stores the value and repaints only when it differs from the one held. */
    void setJustification (const juce::Justification&);
    void setBaseline (float fractionOfHeight);
    void setMaxNumberOfCharacters (int maxChars);
    void setFont (const juce::Font&);

    const juce::Font& getFont() const noexcept { return font; }
    juce::Justification getJustification() const noexcept { return justification; }
    float getBaseline() const noexcept { return baseline; }
    int getMaxNumberOfCharacters() const noexcept { return maxNumberOfCharacters; }

    /** While enabled the pointing hand shows only when this flag is on too. */
    void setUsingPointingHandCursor (bool);

    /** The modifier keys of the last click. */
    juce::ModifierKeys getModifiers() const noexcept { return modifiers; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked (const juce::ModifierKeys&) override;
    void enablementChanged() override;

    /** The colour the text is drawn in. */
    virtual juce::Colour getTextColour();

    /** The text as drawn: the button text cut to the character limit. */
    juce::String getDisplayedText() const;

private:
    juce::Font font;
    juce::Justification justification;
    float baseline = 0.0f;
    int maxNumberOfCharacters = 0;
    bool usingPointingHand = true;
    juce::ModifierKeys modifiers;

    void updateCursor();
};

/** A disabled text button in the label colour and the regular font. */
class VectorTextLabel : public VectorTextButton
{
public:
    VectorTextLabel (KesmoEditor* editor,
                     const juce::String& text,
                     const juce::Justification& justification,
                     int maxChars);

    juce::Colour getTextColour() override;
};

/** A label on the chooser background. */
class VectorBackgroundTextLabel : public VectorTextLabel
{
public:
    VectorBackgroundTextLabel (KesmoEditor* editor,
                               const juce::String& text,
                               const juce::Justification& justification,
                               int maxChars);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Colour getTextColour() override;
};

/** A disabled text button in the title colour and the bold font. */
class VectorTextTitle : public VectorTextButton
{
public:
    VectorTextTitle (KesmoEditor* editor,
                     const juce::String& text,
                     const juce::Justification& justification,
                     int maxChars);

    juce::Colour getTextColour() override;
};

/** The main menu button: three bars on a rounded rectangle. */
class VectorMainMenuButton : public juce::Button, public KesmoBaseObject
{
public:
    explicit VectorMainMenuButton (KesmoEditor* editor);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;
};

/** A JUCE slider with an editable text box and no popup value display. */
class SimpleSlider : public juce::Slider, public KesmoBaseObject
{
public:
    explicit SimpleSlider (KesmoEditor* editor);
};

/** A JUCE label in the chooser colours; its owner makes it editable. */
class EditableLabel : public juce::Label, public KesmoBaseObject
{
public:
    explicit EditableLabel (KesmoEditor* editor);
};

/** A text button in the icon font and the icon colour. */
class VectorIconButton : public VectorTextButton
{
public:
    VectorIconButton (KesmoEditor* editor,
                      const juce::String& text,
                      const juce::Justification& justification,
                      int maxChars);

    juce::Colour getTextColour() override;
};

/** A button that stretches a drawing (not owned) over its area. */
class VectorDrawableButton : public juce::Button, public KesmoBaseObject
{
public:
    VectorDrawableButton (KesmoEditor* editor, juce::Drawable* drawing);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;

private:
    juce::Drawable* drawing;
};

/** A toggle button drawn as a lamp, which can blink. */
class VectorLedButton : public juce::ToggleButton, public juce::Timer, public KesmoBaseObject
{
public:
    explicit VectorLedButton (KesmoEditor* editor);

    /** Blinks n times (every 500 ms the lamp changes), or until stopBlinking when n is negative.
        Does nothing while blinking. */
    void startBlinking (int n);
    void stopBlinking();
    bool isBlinking() const;

    /** True while the lamp shows lit: blinking with the phase on, or toggled on. */
    bool isLit() const;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;
    void timerCallback() override;

private:
    bool blinkPhase = false;
    int remainingToggles = -1;
};

/** A component filled with the background-highlight colour. */
class BackgroundRect : public juce::Component
{
public:
    BackgroundRect();

    void paint (juce::Graphics&) override;
};

/** Glyphs of the icon font centred in the popup-menu text colour. */
class DrawableIcon : public juce::DrawableText, public KesmoBaseObject
{
public:
    DrawableIcon (KesmoEditor* editor, juce::CharPointer_UTF8 glyphs);
};

//==================================================================================================
/**
    A rotary knob editing a value 0..1 and, when morph editing is enabled, a morph depth -1..1 shown
    as a sector from the value. The value is edited by relative vertical drags, arrow keys and a
    double-click that restores the default; a right-button gesture is reported with change mode 1.
*/
class VectorMorphKnob : public juce::Component, public KesmoBaseObject
{
public:
    /** What a change edited. */
    enum ChangeType
    {
        valueChanged = 0,
        morphValueChanged = 1
    };

    /** How a change was made: left button or keyboard, or right button. */
    enum ChangeMode
    {
        leftButtonOrKeyboard = 0,
        rightButton = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void vectorKnobValueChanged (VectorMorphKnob*, ChangeType, ChangeMode) = 0;
        /** Show (true) or hide (false) the value or the morph value. */
        virtual void vectorKnobDisplayValue (VectorMorphKnob*, ChangeType, bool show) = 0;
        /** Posted to the message thread when Return is pressed on the focused knob. */
        virtual void vectorKnobPopupEdit (VectorMorphKnob*) = 0;
    };

    explicit VectorMorphKnob (KesmoEditor* editor);
    ~VectorMorphKnob() override;

    /** Stores the value without clamping; nothing happens when it equals the one held. Otherwise
        notifies every listener (last added first) unless told not to, and repaints. */
    void setValue (double, juce::NotificationType);
    double getValue() const noexcept { return value; }
    void setDefaultValue (double v) noexcept { defaultValue = v; }
    /** The value a double-click restores: the one set, unless a subclass knows better. */
    virtual double getDefaultValue() const { return defaultValue; }

    /** As setValue, for the morph value (change type 1). */
    void setMorphValue (double, juce::NotificationType);
    double getMorphValue() const noexcept { return morphValue; }
    /** morph x 0.5 + 0.5. */
    double getMorphValueNormalized() const noexcept { return morphValue * 0.5 + 0.5; }
    void setValues (double value, double morph, juce::NotificationType);
    void setValueOrMorph (double, ChangeType, juce::NotificationType);

    void setMorphEditEnabled (bool);
    bool isMorphEditEnabled() const noexcept { return morphEditEnabled; }
    /** With the mode on a plain drag edits the morph value and a Ctrl-drag the value. */
    void setMorphEditMode (bool mode) noexcept { morphEditMode = mode; }
    bool isMorphEditMode() const noexcept { return morphEditMode; }

    /** A bipolar knob has a scale mark at the top. */
    void setBipolarValue (bool);
    bool isBipolarValue() const noexcept { return bipolar; }

    void addListener (Listener*);
    void removeListener (Listener*);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** Applies the motion since the last recorded mouse position; returns what it edited. */
    virtual ChangeType onSetValueFromMouseDrag (const juce::MouseEvent&);

    /** The step the last drag or key applied. */
    double getLastStep() const noexcept { return lastStep; }

private:
    double value = 0.0, defaultValue = 0.0, morphValue = 0.0;
    bool morphEditEnabled = true, morphEditMode = false, bipolar = false;
    int dragOrientation = 1;
    int changeMode = leftButtonOrKeyboard, changeType = valueChanged;
    int lastMouseX = -1, lastMouseY = -1;
    double lastStep = 0.0;
    Dravo::AsyncListenerList<Listener> listeners;

    ChangeType applyStep (double step, bool ctrlDown);
    void displayValue (int type, bool show);

    JUCE_DECLARE_NON_COPYABLE (VectorMorphKnob)
};

//==================================================================================================
/** A pitch or modulation wheel: a vertical value 0..1 that can spring back to its default. */
class VectorWheel : public juce::Component, public KesmoBaseObject
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void vectorWheelValueChanged (VectorWheel*) = 0;
        virtual void vectorWheelDisplayValue (VectorWheel*, bool show) = 0;
    };

    explicit VectorWheel (KesmoEditor* editor);
    ~VectorWheel() override;

    /** As VectorMorphKnob::setValue. */
    void setValue (double, juce::NotificationType);
    double getValue() const noexcept { return value; }
    void setDefaultValue (double v) noexcept { defaultValue = v; }
    double getDefaultValue() const noexcept { return defaultValue; }

    /** When set, releasing the mouse or the arrow keys returns the value to the default. */
    void setResetDefaultOnRelease (bool shouldReset) noexcept { resetDefaultOnRelease = shouldReset; }
    bool getResetDefaultOnRelease() const noexcept { return resetDefaultOnRelease; }

    void addListener (Listener*);
    void removeListener (Listener*);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** Applies the motion since the last recorded mouse position. */
    virtual void onSetValueFromMouseDrag (const juce::MouseEvent&);

    double getLastStep() const noexcept { return lastStep; }

private:
    double value = 0.5, defaultValue = 0.5;
    bool resetDefaultOnRelease = false;
    int dragOrientation = 1;
    int lastMouseX = -1, lastMouseY = -1;
    double lastStep = 0.0;
    bool mouseButtonHeld = false;
    Dravo::AsyncListenerList<Listener> listeners;

    void applyStep (double step);

    JUCE_DECLARE_NON_COPYABLE (VectorWheel)
};

//==================================================================================================
/** A bar growing to the right with its value 0..1, with an optional caption below it. */
class VectorSlider : public juce::Component, public KesmoBaseObject
{
public:
    enum ChangeMode
    {
        leftButtonOrKeyboard = 0,
        rightButton = 1
    };

    /** 1 vertical (upward motion increases); any other value horizontal (rightward increases). */
    enum DragOrientation
    {
        horizontal = 0,
        vertical = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void vectorSliderValueChanged (VectorSlider*, ChangeMode) = 0;
        virtual void vectorSliderDisplayValue (VectorSlider*, bool show) = 0;
        /** Posted to the message thread when Return is pressed on the focused slider. */
        virtual void vectorSliderPopupEdit (VectorSlider*) {}
    };

    VectorSlider (KesmoEditor* editor, const juce::String& caption, DragOrientation);
    ~VectorSlider() override;

    /** As VectorMorphKnob::setValue. */
    void setValue (double, juce::NotificationType);
    double getValue() const noexcept { return value; }
    void setDefaultValue (double v) noexcept { defaultValue = v; }
    /** As VectorMorphKnob::getDefaultValue. */
    virtual double getDefaultValue() const { return defaultValue; }

    /** The caption label, or null without a caption. */
    VectorTextLabel* getCaption() const noexcept { return caption.get(); }

    void addListener (Listener*);
    void removeListener (Listener*);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** Applies the motion since the last recorded mouse position. */
    virtual void onSetValueFromMouseDrag (const juce::MouseEvent&);

    double getLastStep() const noexcept { return lastStep; }

private:
    double value = 0.5, defaultValue = 0.5;
    int dragOrientation;
    int changeMode = leftButtonOrKeyboard;
    int lastMouseX = -1, lastMouseY = -1;
    double lastStep = 0.0;
    std::unique_ptr<VectorTextLabel> caption;
    Dravo::AsyncListenerList<Listener> listeners;

    void applyStep (double step);

    JUCE_DECLARE_NON_COPYABLE (VectorSlider)
};

//==================================================================================================
/**
    The curve of an envelope segment: its value is the level the segment reaches at half its time,
    0.5 being a straight line. A morph depth is drawn as a dashed second curve.
*/
class EnvelopeSlopeEditor : public juce::Component, public KesmoBaseObject
{
public:
    enum ChangeType
    {
        valueChanged = 0,
        morphValueChanged = 1
    };

    enum ChangeMode
    {
        leftButtonOrKeyboard = 0,
        rightButton = 1
    };

    /** Rising for attacks and fade-ins, falling for decays, releases and fade-outs. */
    enum SlopeDirection
    {
        rising = 0,
        falling = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void envelopeSlopeChanged (EnvelopeSlopeEditor*, ChangeType, ChangeMode) = 0;
        virtual void envelopeSlopeDisplayValue (EnvelopeSlopeEditor*, ChangeType, bool show) = 0;
        /** Posted to the message thread when Return is pressed on the focused editor. */
        virtual void envelopeSlopePopupEdit (EnvelopeSlopeEditor*) = 0;
    };

    EnvelopeSlopeEditor (KesmoEditor* editor, SlopeDirection);
    ~EnvelopeSlopeEditor() override;

    /** As VectorMorphKnob's setters. */
    void setValue (double, juce::NotificationType);
    double getValue() const noexcept { return value; }
    void setDefaultValue (double v) noexcept { defaultValue = v; }
    /** As VectorMorphKnob::getDefaultValue. */
    virtual double getDefaultValue() const { return defaultValue; }
    void setMorphValue (double, juce::NotificationType);
    double getMorphValue() const noexcept { return morphValue; }
    double getMorphValueNormalized() const noexcept { return morphValue * 0.5 + 0.5; }
    void setValues (double value, double morph, juce::NotificationType);
    void setValueOrMorph (double, ChangeType, juce::NotificationType);

    void setMorphEditEnabled (bool);
    bool isMorphEditEnabled() const noexcept { return morphEditEnabled; }
    void setMorphEditMode (bool mode) noexcept { morphEditMode = mode; }
    bool isMorphEditMode() const noexcept { return morphEditMode; }

    SlopeDirection getSlopeDirection() const noexcept { return (SlopeDirection) slopeDirection; }

    void addListener (Listener*);
    void removeListener (Listener*);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    virtual ChangeType onSetValueFromMouseDrag (const juce::MouseEvent&);

    double getLastStep() const noexcept { return lastStep; }

private:
    double value = 0.0, defaultValue = 0.0, morphValue = 0.0;
    bool morphEditEnabled = true, morphEditMode = false;
    int slopeDirection;
    int dragOrientation = 1;
    int changeMode = leftButtonOrKeyboard, changeType = valueChanged;
    int lastMouseX = -1, lastMouseY = -1;
    double lastStep = 0.0;
    Dravo::AsyncListenerList<Listener> listeners;

    ChangeType applyStep (double step, bool ctrlDown);
    void displayValue (int type, bool show);
    juce::Path createCurve (float shape) const;

    JUCE_DECLARE_NON_COPYABLE (EnvelopeSlopeEditor)
};

//==================================================================================================
namespace ComponentUtils
{
/** Sets the morph edit mode of every direct child of parent that is a knob or slope editor with
    morph editing enabled (without repainting). */
void updateMorphEditState (bool mode, juce::Component* parent);
} // namespace ComponentUtils

//==================================================================================================
/** A name field with previous, next and open buttons; the listener changes the model and writes the
    new name back with setDisplayText. */
class SelectorComponent : public juce::Component, public KesmoBaseObject, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void nameButtonClicked (SelectorComponent*, juce::Button*) = 0;
        virtual void prevButtonClicked (SelectorComponent*, juce::Button*) = 0;
        virtual void nextButtonClicked (SelectorComponent*, juce::Button*) = 0;
        virtual void openButtonClicked (SelectorComponent*, juce::Button*) = 0;
    };

    SelectorComponent (KesmoEditor* editor, int maxChars);
    ~SelectorComponent() override;

    /** Shows prefix + the text without leading and trailing white space + suffix. */
    void setDisplayText (const juce::String& text, const juce::String& prefix, const juce::String& suffix);

    void addListener (Listener*);
    void removeListener (Listener*);

    VectorTextButton& getNameButton() noexcept { return nameButton; }
    VectorTextButton& getPrevButton() noexcept { return prevButton; }
    VectorTextButton& getNextButton() noexcept { return nextButton; }
    VectorTextButton& getOpenButton() noexcept { return openButton; }

    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

private:
    VectorTextButton nameButton, prevButton, nextButton, openButton;
    Dravo::AsyncListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (SelectorComponent)
};

//==================================================================================================
/** A name field with previous and next buttons, which can also be stepped by dragging. */
class SimpleComboboxComponent : public juce::Component, public KesmoBaseObject, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) = 0;
        virtual void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) = 0;
        virtual void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) = 0;
        /** A drag on the step buttons began. */
        virtual void dragButtonBegin (SimpleComboboxComponent*) {}
        /** steps: the vertical distance from the drag start in units of 5 pixels, downward
            positive; apply it to the value recorded at dragButtonBegin. */
        virtual void dragButtonMove (SimpleComboboxComponent*, int steps) {}
    };

    SimpleComboboxComponent (KesmoEditor* editor, int maxChars);
    ~SimpleComboboxComponent() override;

    /** Shows the text without trailing white space. */
    void setDisplayText (const juce::String&);
    void setFont (const juce::Font&);
    void setNameButtonClickable (bool);

    /** Registers the chooser as a mouse listener of its step buttons, for drag stepping. */
    void setMouseListening (bool wantsEventsForAllNestedChildComponents);

    void addListener (Listener*);
    void removeListener (Listener*);

    VectorTextButton& getNameButton() noexcept { return nameButton; }
    VectorTextButton& getPrevButton() noexcept { return prevButton; }
    VectorTextButton& getNextButton() noexcept { return nextButton; }

    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    VectorTextButton nameButton, prevButton, nextButton;
    Dravo::AsyncListenerList<Listener> listeners;
    bool dragInProgress = false;

    JUCE_DECLARE_NON_COPYABLE (SimpleComboboxComponent)
};

/** A chooser of a MIDI note 0..119, or -1 shown as "AUTO". */
class NoteComboBox : public SimpleComboboxComponent, public SimpleComboboxComponent::Listener
{
public:
    NoteComboBox (KesmoEditor* editor, int noteIndex);

    int getNoteIndex() const noexcept { return noteIndex; }
    void setNoteIndex (int);

    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;

private:
    int noteIndex = -1;
};

/** A chooser of one of the nine sample rates of KesmoSampleRates. */
class SampleRateComboBox : public SimpleComboboxComponent, public SimpleComboboxComponent::Listener
{
public:
    /** Selects the entry of that rate, or 44100 when the table has none. */
    SampleRateComboBox (KesmoEditor* editor, int sampleRate);

    /** The rate of the selected entry (of entry 0 for an index outside the table). */
    int getSampleRate() const;
    /** Selects an entry by index. */
    void setSampleRate (int index);
    int getSampleRateIndex() const noexcept { return rateIndex; }

    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;

private:
    int rateIndex = 6;
};

//==================================================================================================
/** A chooser that shows a drawing of its item, painted by the subclass. */
class DrawableComboboxComponent : public juce::Component, public KesmoBaseObject, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void nameButtonClicked (DrawableComboboxComponent*, juce::Button*) = 0;
        virtual void prevButtonClicked (DrawableComboboxComponent*, juce::Button*) = 0;
        virtual void nextButtonClicked (DrawableComboboxComponent*, juce::Button*) = 0;
    };

    explicit DrawableComboboxComponent (KesmoEditor* editor);
    ~DrawableComboboxComponent() override;

    void setDrawableIndex (int);
    int getDrawableIndex() const noexcept { return drawableIndex; }
    void setNameButtonClickable (bool);

    void addListener (Listener*);
    void removeListener (Listener*);

    TransparentButton& getNameButton() noexcept { return nameButton; }
    VectorTextButton& getPrevButton() noexcept { return prevButton; }
    VectorTextButton& getNextButton() noexcept { return nextButton; }

    void buttonClicked (juce::Button*) override;

    /** Draws item drawableIndex into the area. */
    virtual void paintDrawable (juce::Graphics&, int drawableIndex, const juce::Rectangle<float>& area) = 0;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

private:
    TransparentButton nameButton;
    VectorTextButton prevButton, nextButton;
    int drawableIndex = -1;
    Dravo::AsyncListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (DrawableComboboxComponent)
};

//==================================================================================================
/** The lower-right corner of a window that resizes it; only the bottom and right edges move. */
class ResizableAngleComponent : public juce::Component
{
public:
    /** The constrainer may be null; neither is owned. */
    ResizableAngleComponent (juce::Component* target, juce::ComponentBoundsConstrainer* constrainer);

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void enablementChanged() override;

private:
    juce::Component::SafePointer<juce::Component> target;
    juce::ComponentBoundsConstrainer* constrainer;
    juce::Rectangle<int> originalBounds;

    JUCE_DECLARE_NON_COPYABLE (ResizableAngleComponent)
};

//==================================================================================================
/**
    A speech bubble whose arrow points at a target: it takes the size of its content plus 15 pixels
    on every side, goes to the allowed side of the target with the most room and stays horizontally
    inside its parent while the arrow keeps pointing at the target.
*/
class SpecialBubbleComponent : public juce::Component
{
public:
    /** Placement bits, as those of juce::BubbleComponent. */
    enum Placement
    {
        above = 1,
        below = 2,
        left = 4,
        right = 8
    };

    SpecialBubbleComponent();

    void setAllowedPlacement (int flags) noexcept { allowedPlacement = flags; }
    int getAllowedPlacement() const noexcept { return allowedPlacement; }

    /** Points at a rectangle in the parent's coordinates (screen coordinates without a parent). */
    void setPosition (const juce::Rectangle<int>& target);
    /** Points at a component. */
    void setPosition (juce::Component* target);
    /** Points at a 1 x 1 rectangle at the point. */
    void setPosition (juce::Point<int> target);

    juce::Rectangle<int> getContentArea() const noexcept { return content; }
    juce::Point<int> getArrowTip() const noexcept { return arrowTip; }

    void paint (juce::Graphics&) override;

    /** The size of the content, in pixels; called with 150 x 30 filled in. */
    virtual void getContentSize (int& width, int& height) = 0;
    /** Paints the content, the origin at its top-left corner. */
    virtual void paintContent (juce::Graphics&, int width, int height) = 0;

private:
    juce::Rectangle<int> content;
    juce::Point<int> arrowTip;
    int allowedPlacement = above | below | left | right;

    JUCE_DECLARE_NON_COPYABLE (SpecialBubbleComponent)
};

/**
    A bubble with a one-line text field for typing a value. Return hands the trimmed text to the
    listeners, last added first; a listener that accepts the text hides the bubble, which empties
    their list, while a refused text leaves the bubble open and listening for a correction. Escape
    or loss of focus hides it and gives the focus back to the target.
*/
class SpecialEditableBubbleComponent : public SpecialBubbleComponent,
                                       public KesmoBaseObject,
                                       public juce::TextEditor::Listener
{
public:
    enum ChangeType
    {
        valueChanged = 0,
        morphValueChanged = 1
    };

    enum ChangeMode
    {
        leftButtonOrKeyboard = 0,
        rightButton = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void editableBubbleChanged (
            SpecialEditableBubbleComponent*, int id, ChangeType, ChangeMode, const juce::String& text) = 0;
    };

    explicit SpecialEditableBubbleComponent (KesmoEditor* editor);
    ~SpecialEditableBubbleComponent() override;

    /** Shows the bubble at the target with the text selected and the keyboard focus; the listener
        (when given and not yet registered) receives the text on Return. */
    void showAt (juce::Component* target, const juce::String& text, int id, ChangeType, ChangeMode, Listener* listener);

    void setText (const juce::String&);
    juce::String getText() const;

    /** The component the bubble was last shown for. */
    juce::Component* getCenteredAroundComponent() const;

    int getId() const noexcept { return id; }
    ChangeType getChangeType() const noexcept { return changeType; }
    ChangeMode getChangeMode() const noexcept { return changeMode; }
    int getNumListeners() const;
    juce::TextEditor& getTextField() noexcept { return textField; }

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics&, int width, int height) override;
    void resized() override;

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

private:
    juce::TextEditor textField;
    int id = -1;
    ChangeType changeType = valueChanged;
    ChangeMode changeMode = leftButtonOrKeyboard;
    juce::Component::SafePointer<juce::Component> target;
    juce::Array<Listener*> listeners;
    juce::CriticalSection listenerLock;

    void hideAndRefocus();

    JUCE_DECLARE_NON_COPYABLE (SpecialEditableBubbleComponent)
};
