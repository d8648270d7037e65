// The widget family, headless: synthetic mouse events drive the widgets, painting is checked by
// closed forms where one exists and by small snapshots otherwise. Keys need a real window and are in
// the window suite.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestMouse.h"
#include "TestSnapshots.h"

namespace
{
using Ids = KesmoLookAndFeel::ThemeColourIds;
using TestSnapshots::Canvas;
using TestSnapshots::closeTo;

/** A processor and its editor, off the desktop, at the given GUI scale. */
struct Widgets
{
    // Builds in an order that matters. The data directory is reset before a processor exists, and
    // the scale is set on the processor before the editor is constructed, so the editor and every
    // widget made from it start out at the requested scale.
    explicit Widgets (float scale = 1.0f)
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setGuiScaleFactor (scale);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    KesmoEditor* get() const { return editor.get(); }

    // Expected colours are looked up in the editor's own look and feel, so the checks compare
    // against whatever the theme holds and not against literal colour values.
    juce::Colour colour (int id) const { return editor->getLookAndFeel().findColour (id); }

    // The editor is built from a raw pointer to the processor. Members are destroyed in reverse
    // order of declaration, so keeping the processor first lets the editor go before the object it
    // points to.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};

// The button constants are complete ModifierKeys objects, while `shift` and `ctrl` are bare flags.
// Combine them as `left.withFlags (shift)`; a bare flag on its own carries no mouse button.
const auto none = juce::ModifierKeys();
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto shift = juce::ModifierKeys::shiftModifier;
const auto ctrl = juce::ModifierKeys::ctrlModifier;

using TestMouse::mouse;

/** A press at `from`, drags of `step` pixels until `total` pixels of motion, no release. */
template <typename Widget>
void drag (Widget& w, juce::Point<int> from, juce::Point<int> total, juce::ModifierKeys mods, int steps)
{
    // The press point is passed a second time as the last argument, here and in each drag, so the
    // events agree on where the gesture began.
    w.mouseDown (mouse (w, from, mods, from));

    // Multiplying before dividing keeps integer rounding from building up, and the last event
    // lands exactly on `from + total`. With a total of (0, -50) in 5 steps from (0, 100), the
    // events are at y = 90, 80, 70, 60 and 50. The caller sends the mouseUp itself if the test
    // needs one.
    for (int i = 1; i <= steps; ++i)
        w.mouseDrag (mouse (w, from + total * i / steps, mods, from));
}

/** Counts repaint requests of a visible component. */
struct RepaintCounter : public juce::CachedComponentImage
{
    // JUCE would call this to draw the component. It stays empty because the image exists to
    // intercept repaint requests, not to show anything.
    void paint (juce::Graphics&) override {}
    // Forwarded so that a request for the whole component and one for a part of it add to the same
    // count.
    bool invalidateAll() override { return invalidate ({}); }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        // JUCE consults the cached image on each repaint request. Returning false tells it that
        // the request needs no further handling, so it goes no further up towards a window.
        ++count;
        return false;
    }
    void releaseResources() override {}

    int count = 0;
};

// Installs a counter on the component and returns a reference to it. The component takes ownership
// of the counter, so the reference is good only while the component lives and keeps this image.
RepaintCounter& countRepaints (juce::Component& c)
{
    // JUCE drops repaint requests of an invisible component before they reach the cached image, so
    // without this the count would stay at zero.
    c.setVisible (true);
    auto* counter = new RepaintCounter();
    // Installing the image itself triggers a repaint, so the count need not start at zero. Callers
    // reset it before they measure.
    c.setCachedComponentImage (counter);
    return *counter;
}

/** Every notification of the value widgets, as text in the order of arrival. */
struct Recorder : public VectorMorphKnob::Listener,
                  public VectorWheel::Listener,
                  public VectorSlider::Listener,
                  public EnvelopeSlopeEditor::Listener
{
    // Without a shared log the recorder writes to its own array. With one, several recorders write
    // to the same array, and the name prefix tells them apart while the order of calls across them
    // is preserved.
    explicit Recorder (juce::StringArray* sharedLog = nullptr, juce::String n = {})
        : log (sharedLog != nullptr ? sharedLog : &ownLog), name (std::move (n))
    {
    }

    // The text is "value", then the change type, then the change mode, both as the integer values
    // of their enums. "value 1 0" is therefore a change of type 1 in mode 0.
    void
    vectorKnobValueChanged (VectorMorphKnob*, VectorMorphKnob::ChangeType t, VectorMorphKnob::ChangeMode m) override
    {
        add ("value " + juce::String ((int) t) + " " + juce::String ((int) m));
    }
    void vectorKnobDisplayValue (VectorMorphKnob*, VectorMorphKnob::ChangeType t, bool show) override
    {
        add ("display " + juce::String ((int) t) + (show ? " show" : " hide"));
    }
    void vectorKnobPopupEdit (VectorMorphKnob*) override { add ("popup"); }
    // The wheel's callback has neither type nor mode, so its entry is the bare word. The slider
    // below has a mode but no type and logs a single number.
    void vectorWheelValueChanged (VectorWheel*) override { add ("value"); }
    void vectorWheelDisplayValue (VectorWheel*, bool show) override { add (show ? "display show" : "display hide"); }
    void vectorSliderValueChanged (VectorSlider*, VectorSlider::ChangeMode m) override
    {
        add ("value " + juce::String ((int) m));
    }
    void vectorSliderDisplayValue (VectorSlider*, bool show) override { add (show ? "display show" : "display hide"); }
    void envelopeSlopeChanged (EnvelopeSlopeEditor*,
                               EnvelopeSlopeEditor::ChangeType t,
                               EnvelopeSlopeEditor::ChangeMode m) override
    {
        add ("value " + juce::String ((int) t) + " " + juce::String ((int) m));
    }
    void envelopeSlopeDisplayValue (EnvelopeSlopeEditor*, EnvelopeSlopeEditor::ChangeType t, bool show) override
    {
        add ("display " + juce::String ((int) t) + (show ? " show" : " hide"));
    }
    void envelopeSlopePopupEdit (EnvelopeSlopeEditor*) override { add ("popup"); }

    // An unnamed recorder logs the bare event. A named one produces, for instance, "second: value
    // 0 0".
    void add (const juce::String& e) { log->add (name.isEmpty() ? e : name + ": " + e); }

    /** The notifications since the last call. */
    juce::StringArray taken()
    {
        // Copied before clearing, because `log` may point at an array the test still holds.
        // Clearing a shared log also discards what the other recorders wrote to it.
        auto copy = *log;
        log->clear();
        return copy;
    }

    /** The value notifications only. */
    juce::StringArray values()
    {
        // This goes through taken(), so the display and popup entries are dropped from the log as
        // well, not kept for a later call. The prefix test fits unnamed recorders: "first: value 0
        // 0" does not start with "value" and would be left out.
        juce::StringArray result;

        for (auto& e : taken())
            if (e.startsWith ("value"))
                result.add (e);

        return result;
    }

    juce::StringArray ownLog;
    // Points either at `ownLog` or at the caller's array, so a shared array has to outlive the
    // recorder. A member-wise copy of a recorder would go on writing to the original's log.
    juce::StringArray* log;
    juce::String name;
};

/** The rows of a column that differ from the background by more than the tolerance. */
juce::Array<int> paintedRows (const juce::Image& image, int x, juce::Colour background, int tolerance = 40)
{
    // The rows are collected from top to bottom, so the first and last entries are the upper and
    // lower ends of what was painted. Callers average them to get its centre, and have to handle
    // an empty result first.
    juce::Array<int> rows;

    for (int y = 0; y < image.getHeight(); ++y)
        if (! closeTo (image.getPixelAt (x, y), background, tolerance))
            rows.add (y);

    return rows;
}

// Compares two images pixel by pixel and returns the worst single channel, so 0 means identical
// and one stray pixel is enough to raise the result. The loops take their size from `a`, so both
// images are expected to have the same dimensions.
int largestChannelDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // The channels are unsigned bytes, but subtracting them promotes to int. A difference
            // such as 10 - 200 is therefore -190 and not a wrapped value, and std::abs gives the
            // real distance.
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (auto d : { p.getRed() - q.getRed(),
                            p.getGreen() - q.getGreen(),
                            p.getBlue() - q.getBlue(),
                            p.getAlpha() - q.getAlpha() })
                largest = juce::jmax (largest, std::abs (d));
        }

    return largest;
}

void checkSnapshot (juce::Component& c, const juce::String& name)
{
    // Renders first and compares afterwards. The description goes into INFO, so Catch prints it
    // with the failing check, and CHECK rather than REQUIRE lets the other snapshots of the same
    // test case still run.
    const auto result = TestSnapshots::compare (TestSnapshots::render (c), name);
    INFO (result.description);
    CHECK (result.matches);
}

juce::String glyph (juce::juce_wchar c)
{
    // Turns one code point into a one-character string. The code points used in these tests lie in
    // the private use area, so they show a meaningful shape only in the icon font.
    return juce::String::charToString (c);
}

const auto solidSquare = glyph (0xf0c8); // a filled square of the icon font
} // namespace

//==================================================================================================
TEST_CASE ("Widget base: accessors, line thickness and the focus outlines", "[gui][components]")
{
    // Catch runs the test case again for each generated value and each section, so every
    // combination gets a new processor, editor and button.
    const auto scale = GENERATE (1.0f, 2.0f);
    Widgets w (scale);
    TransparentButton base (w.get());

    CHECK (base.getEditor() == w.get());
    CHECK (base.getEffect() == w.processor.get());
    CHECK (&base.getResources() == &w.processor->sharedResources());
    CHECK (base.getDrawingLineThickness (1.5f) == 1.5f * scale);

    // The outline functions are passed 10 and are expected to multiply it by the GUI scale
    // themselves, so the corner reaches 10 pixels at scale 1 and 20 at scale 2.
    const int corner = scale == 1.0f ? 10 : 20;
    const auto focus = w.colour (Ids::focusIndicatorColourId);

    SECTION ("square: two lines of width 2 per corner, 10 x scale long")
    {
        // The checks go in pairs, the last painted pixel and the first empty one. At scale 1 the
        // top left line covers x = 0 to 9, so (9, 0) is coloured and (10, 0) is transparent. On
        // the far side it covers x = 90 to 99, so (90, 59) is coloured and (89, 59) is not.
        Canvas canvas (100, 60);
        base.paintFocusOutline (canvas.g, 100, 60, 10);

        CHECK (closeTo (canvas.at (corner - 1, 0), focus));
        CHECK (canvas.at (corner, 0).getAlpha() == 0);
        CHECK (closeTo (canvas.at (0, corner - 1), focus));
        CHECK (canvas.at (0, corner).getAlpha() == 0);
        CHECK (closeTo (canvas.at (100 - corner, 59), focus));
        CHECK (canvas.at (99 - corner, 59).getAlpha() == 0);
        CHECK (closeTo (canvas.at (99, 60 - corner), focus));
        CHECK (canvas.at (99, 59 - corner).getAlpha() == 0);
        // Nothing between the corners.
        CHECK (canvas.countOtherThan (juce::Colours::transparentBlack, { corner + 1, 0, 98 - 2 * corner, 60 }) == 0);
    }

    SECTION ("rounded: one curve of width 1 through each corner")
    {
        Canvas canvas (100, 60);
        base.paintFocusOutlineRounded (canvas.g, 100, 60, 10);

        // A thin curve is antialiased and covers its pixels only partly, so these checks ask for
        // some alpha instead of the exact focus colour.
        CHECK (canvas.at (0, corner - 1).getAlpha() > 0);
        CHECK (canvas.at (corner - 1, 0).getAlpha() > 0);
        CHECK (canvas.at (99, 59 - corner + 1).getAlpha() > 0);
        CHECK (canvas.countOtherThan (juce::Colours::transparentBlack, { corner + 1, 0, 98 - 2 * corner, 60 }) == 0);
        // The row counterpart of the check above: at scale 1 it covers rows 11 to 48 across the
        // full width, so the left and right edges have to be empty between the corners.
        CHECK (canvas.countOtherThan (juce::Colours::transparentBlack, { 0, corner + 1, 100, 58 - 2 * corner }) == 0);
    }

    SECTION ("combo background: a vertical gradient from top to bottom colour")
    {
        Canvas canvas (60, 100);
        base.paintComboboxBackground (canvas.g, 60, 100);
        // Sampled two pixels in from the edges, where the gradient has already moved slightly off
        // its end colours. The tolerance of 8 absorbs that.
        CHECK (closeTo (canvas.at (30, 2), w.colour (Ids::comboBackgroundTopColourId), 8));
        CHECK (closeTo (canvas.at (30, 97), w.colour (Ids::comboBackgroundBottomColourId), 8));
    }
}

//==================================================================================================
TEST_CASE ("Buttons and labels: construction, cursor by enablement and last-click modifiers", "[gui][components]")
{
    Widgets w;
    const auto& res = w.processor->sharedResources();
    const auto hand = juce::MouseCursor (juce::MouseCursor::PointingHandCursor);
    const auto normal = juce::MouseCursor (juce::MouseCursor::NormalCursor);

    TransparentButton transparent (w.get());
    SimpleTextButton text (w.get(), "Ok");
    SimpleIconButton icon (w.get(), solidSquare);
    VectorTextButton vector (w.get(), "Program", juce::Justification::centredLeft, 0);
    VectorMainMenuButton menu (w.get());
    VectorLedButton led (w.get());
    VectorDrawableButton drawable (w.get(), nullptr);

    // Going through juce::Button pointers lets one loop cover all seven classes. Each is disabled
    // and enabled again, because the cursor has to come back and not just change once.
    for (juce::Button* b :
         std::initializer_list<juce::Button*> { &transparent, &text, &icon, &vector, &menu, &led, &drawable })
    {
        CHECK (b->getMouseCursor() == hand);
        b->setEnabled (false);
        CHECK (b->getMouseCursor() == normal);
        b->setEnabled (true);
        CHECK (b->getMouseCursor() == hand);
        CHECK_FALSE (b->isOpaque());
    }

    CHECK (text.getName() == "Ok");
    CHECK (text.getButtonText() == "Ok");
    CHECK (text.getWantsKeyboardFocus());
    CHECK (icon.getWantsKeyboardFocus());
    CHECK_FALSE (transparent.getWantsKeyboardFocus());
    CHECK (transparent.getCachedComponentImage() != nullptr); // buffered to an image
    CHECK_FALSE (vector.getWantsKeyboardFocus());
    CHECK (vector.getName().isEmpty());
    CHECK (vector.getFont() == res.instructionFont);

    vector.setUsingPointingHandCursor (false);
    CHECK (vector.getMouseCursor() == normal);
    vector.setUsingPointingHandCursor (true);
    CHECK (vector.getMouseCursor() == hand);

    // The owners read the modifiers of the click in their click handlers.
    const auto ctrlClick =
        juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    // clicked() is called directly with chosen modifiers, since a headless test has no real click
    // to carry them. The button has to keep them, so that getModifiers() still answers after the
    // call has returned.
    text.clicked (ctrlClick);
    icon.clicked (ctrlClick);
    vector.clicked (ctrlClick);
    CHECK (text.getModifiers() == ctrlClick);
    CHECK (icon.getModifiers() == ctrlClick);
    CHECK (vector.getModifiers() == ctrlClick);

    SECTION ("labels and titles are disabled for good, in their own fonts and colours")
    {
        VectorTextLabel label (w.get(), "Cutoff", juce::Justification::centred, -1);
        VectorBackgroundTextLabel background (w.get(), "Cutoff", juce::Justification::centred, -1);
        VectorTextTitle title (w.get(), "FILTER", juce::Justification::centred, -1);
        VectorIconButton iconButton (w.get(), solidSquare, juce::Justification::centred, -1);

        // One row per class: the widget, its font, its text colour and whether it starts enabled.
        // A new text class can be covered by adding a row.
        struct Case
        {
            VectorTextButton* button;
            juce::Font font;
            int colourId;
            bool enabled;
        };

        for (auto& c : { Case { &vector, res.instructionFont, Ids::textButtonTextColourId, true },
                         Case { &label, res.regularFont, Ids::textLabelTextColourId, false },
                         Case { &background, res.regularFont, Ids::textButtonTextColourId, false },
                         Case { &title, res.boldFont, Ids::textTitleTextColourId, false },
                         Case { &iconButton, res.iconFont, Ids::textButtonIconColourId, true } })
        {
            CHECK (c.button->getFont() == c.font);
            CHECK (c.button->getTextColour() == w.colour (c.colourId));
            CHECK (c.button->isEnabled() == c.enabled);
            CHECK_FALSE (c.button->getWantsKeyboardFocus());
            // The cursor follows from the enabled flag by the same rule as in the loop over the
            // buttons, so the three disabled classes show the normal cursor without being told to.
            CHECK (c.button->getMouseCursor() == (c.enabled ? hand : normal));
        }
    }

    SECTION ("the editable label takes the chooser colours once")
    {
        EditableLabel label (w.get());
        CHECK (label.getText().isEmpty());
        // The label borrows colours from two other widgets: background and text come from the
        // chooser and text button ids, the outline from the JUCE combo box id. Display and editing
        // colours are the same, so entering the editor does not change its look.
        CHECK (label.findColour (juce::Label::backgroundColourId) == w.colour (Ids::comboBackgroundTopColourId));
        CHECK (label.findColour (juce::Label::backgroundWhenEditingColourId)
               == w.colour (Ids::comboBackgroundTopColourId));
        CHECK (label.findColour (juce::Label::textColourId) == w.colour (Ids::textButtonTextColourId));
        CHECK (label.findColour (juce::Label::textWhenEditingColourId) == w.colour (Ids::textButtonTextColourId));
        CHECK (label.findColour (juce::Label::outlineColourId) == w.colour (juce::ComboBox::outlineColourId));
        CHECK (label.findColour (juce::Label::outlineWhenEditingColourId)
               == w.colour (juce::ComboBox::outlineColourId));
    }

    SECTION ("the plain slider has an editable text box and no popup display")
    {
        SimpleSlider slider (w.get());
        CHECK (slider.isTextBoxEditable());
        CHECK (slider.getCurrentPopupDisplay() == nullptr);
    }
}

TEST_CASE ("VectorTextButton: character limit, repaints only on change, text colour and baseline", "[gui][components]")
{
    Widgets w;

    SECTION ("the character limit cuts the drawn text; 0 or less shows it whole")
    {
        VectorTextButton b (w.get(), "Sawtooth", juce::Justification::centred, 0);

        // "Sawtooth" has 8 characters, so the limit of 8 is the exact boundary and 20 lies beyond
        // the end. 0 and -1 both have to mean "no limit" and not "show nothing".
        for (auto [limit, shown] : { std::pair<int, const char*> { 0, "Sawtooth" },
                                     { -1, "Sawtooth" },
                                     { 3, "Saw" },
                                     { 8, "Sawtooth" },
                                     { 20, "Sawtooth" } })
        {
            b.setMaxNumberOfCharacters (limit);
            CHECK (b.getDisplayedText() == shown);
        }
    }

    SECTION ("setters repaint only when the value changes")
    {
        // The constructor arguments are the starting state for the checks below: the first call of
        // each pair repeats the current value and must not repaint, the second one changes it and
        // must repaint exactly once.
        VectorTextButton b (w.get(), "Text", juce::Justification::centred, 3);
        auto& repaints = countRepaints (b);
        const auto font = w.processor->sharedResources().boldFont;

        // Clears the counter just before the change and returns what the change alone caused, so
        // earlier repaints, including the one from installing the counter, do not leak in.
        auto repaintsOf = [&] (auto&& change)
        {
            repaints.count = 0;
            change();
            return repaints.count;
        };

        CHECK (repaintsOf ([&] { b.setJustification (juce::Justification::centred); }) == 0);
        CHECK (repaintsOf ([&] { b.setJustification (juce::Justification::centredLeft); }) == 1);
        CHECK (repaintsOf ([&] { b.setBaseline (0.0f); }) == 0);
        CHECK (repaintsOf ([&] { b.setBaseline (-0.1f); }) == 1);
        CHECK (repaintsOf ([&] { b.setMaxNumberOfCharacters (3); }) == 0);
        CHECK (repaintsOf ([&] { b.setMaxNumberOfCharacters (5); }) == 1);
        // The button starts with the instruction font, so setting it again is no change. The bold
        // font then costs one repaint the first time and none the second.
        CHECK (repaintsOf ([&] { b.setFont (w.processor->sharedResources().instructionFont); }) == 0);
        CHECK (repaintsOf ([&] { b.setFont (font); }) == 1);
        CHECK (repaintsOf ([&] { b.setFont (font); }) == 0);
    }

    // A solid glyph shows the drawn colour and position.
    auto renderSquare = [&] (VectorTextButton& b, bool highlighted)
    {
        // The square exists in the icon font only, so the font is replaced first, whichever class
        // is passed in. paintButton is then called directly, which lets the caller choose the
        // highlight state without a mouse.
        b.setFont (w.processor->sharedResources().iconFont);
        b.setBounds (0, 0, 100, 100);
        Canvas canvas (100, 100);
        b.paintButton (canvas.g, highlighted, false);
        return canvas.image;
    };

    auto centreOfPaint = [] (const juce::Image& image)
    {
        // Column 50 runs through the middle of the 100 pixel wide button, and a tolerance of 0
        // counts even faint edge pixels. Rows 30 to 69, for example, give a centre of 49.5. The -1
        // for an empty column makes the comparisons below fail instead of passing on nothing.
        const auto rows = paintedRows (image, 50, juce::Colours::transparentBlack, 0);
        return rows.isEmpty() ? -1.0 : (rows.getFirst() + rows.getLast()) / 2.0;
    };

    SECTION ("brighter only while highlighted and enabled")
    {
        VectorTextButton b (w.get(), solidSquare, juce::Justification::centred, 0);
        const auto normal = w.colour (Ids::textButtonTextColourId);

        CHECK (closeTo (renderSquare (b, false).getPixelAt (50, 50), normal));
        CHECK (closeTo (renderSquare (b, true).getPixelAt (50, 50), normal.brighter (0.6f)));
        // The highlight flag is still passed as true here, so it is the disabled state alone that
        // has to suppress the brighter colour.
        b.setEnabled (false);
        CHECK (closeTo (renderSquare (b, true).getPixelAt (50, 50), normal));

        // A label is disabled, so it never changes colour on mouse-over.
        VectorTextLabel label (w.get(), solidSquare, juce::Justification::centred, 0);
        CHECK (closeTo (renderSquare (label, true).getPixelAt (50, 50), w.colour (Ids::textLabelTextColourId)));
    }

    SECTION ("a negative baseline shortens the drawing rectangle from below, moving centred text up")
    {
        VectorTextButton b (w.get(), solidSquare, juce::Justification::centred, 0);
        // The centre with a baseline of 0 is measured rather than assumed, so the checks below
        // depend on the shift alone and not on the glyph's metrics.
        const auto level = centreOfPaint (renderSquare (b, false));
        b.setBaseline (-0.2f);
        // The rectangle (top at the margin) loses 20 pixels, its centre moves up by 10.
        CHECK (centreOfPaint (renderSquare (b, false)) == Approx (level - 10.0).margin (1.0));
        // The opposite sign moves the centre down by the same amount: 0.2 of the 100 pixel height
        // is 20, and half of that is 10. The margin of 1 allows for rounding to whole pixels.
        b.setBaseline (0.2f);
        CHECK (centreOfPaint (renderSquare (b, false)) == Approx (level + 10.0).margin (1.0));
    }

    SECTION ("the instruction font is drawn at 0.45 of the height, lowered by 7 x its scale")
    {
        VectorTextButton b (w.get(), "HHHH", juce::Justification::centred, 0);
        b.setBounds (0, 0, 200, 100);
        Canvas canvas (200, 100);
        b.paintButton (canvas.g, false, false);

        // Height 45, lowered by trunc(7 x 45 / 14) = 22 pixels: the rectangle's centre is at 61.
        juce::Array<int> rows;
        // The letters may fall anywhere across the width, so every column is scanned. The
        // rectangle runs from 22 to 100, which puts its centre at 61. The accepted range of 55 to
        // 70 leaves room for the difference between the font's line height and the visible height
        // of the letters.
        for (int x = 0; x < 200; ++x)
            rows.addArray (paintedRows (canvas.image, x, juce::Colours::transparentBlack, 60));

        REQUIRE_FALSE (rows.isEmpty());
        // The rows were appended column by column, so they are neither ordered nor unique. After
        // sorting, the first and last entries are the true top and bottom of the text.
        std::sort (rows.begin(), rows.end());
        const auto middle = (rows.getFirst() + rows.getLast()) / 2.0;
        CHECK (middle > 55.0);
        CHECK (middle < 70.0);
    }
}

TEST_CASE ("Icon and menu buttons paint their glyphs", "[gui][components]")
{
    Widgets w;

    SECTION ("a disabled icon button draws its glyph at half alpha")
    {
        auto renderIcon = [&] (const juce::String& text, bool enabled)
        {
            // A new button is built for each call, so the enabled state and text of one rendering
            // cannot influence the next. Only the centre pixel, which the solid glyph covers, is
            // returned.
            SimpleIconButton b (w.get(), text);
            b.setEnabled (enabled);
            b.setBounds (0, 0, 160, 80);
            Canvas canvas (160, 80);
            b.paintButton (canvas.g, false, false);
            return canvas.at (80, 40);
        };

        const auto text = w.colour (juce::TextButton::textColourOffId);

        for (bool enabled : { true, false })
        {
            CAPTURE (enabled);
            // Rendering with an empty text gives the button's own background at that pixel, in the
            // same enabled state. The glyph colour is then blended over it by hand, so the check
            // does not need to know how the background is painted.
            const auto background = renderIcon ({}, enabled);
            const auto expected = background.overlaidWith (text.withMultipliedAlpha (enabled ? 1.0f : 0.5f));
            CHECK (closeTo (renderIcon (solidSquare, enabled), expected));
        }
    }

    SECTION ("the main menu button: three bars on a rounded rectangle")
    {
        VectorMainMenuButton b (w.get());
        b.setBounds (0, 0, 80, 40);
        Canvas canvas (80, 40);
        b.paintButton (canvas.g, false, false);

        const auto background = w.colour (Ids::menuButtonBackgroundColourId);
        // The corner pixel lies outside the rounded rectangle or is covered only in part, so its
        // alpha has to be below that of the background colour, which need not be opaque itself.
        CHECK (canvas.at (0, 0).getAlpha() < background.getAlpha()); // rounded corner, radius 10
        CHECK (closeTo (canvas.at (5, 20), background));
        // The area covers columns 20 to 59 and rows 5 to 34, or 1200 pixels. Requiring more than
        // 50 of them to differ shows that something is drawn there without fixing the exact size
        // of the bars.
        CHECK (canvas.countOtherThan (background, { 20, 5, 40, 30 }) > 50); // the bars
    }

    SECTION ("zero-size and one-pixel buttons paint without failing")
    {
        SimpleTextButton text (w.get(), "Ok");
        SimpleIconButton icon (w.get(), solidSquare);
        VectorTextButton vector (w.get(), "Text", juce::Justification::centred, 0);
        VectorBackgroundTextLabel label (w.get(), "Text", juce::Justification::centred, 0);
        VectorMainMenuButton menu (w.get());
        VectorLedButton led (w.get());

        // Sizes of 0 and 1 drive insets, radii and font heights to zero or below. There is nothing
        // to compare: the test passes when each rendering returns.
        for (int size : { 0, 1 })
            for (juce::Component* c :
                 std::initializer_list<juce::Component*> { &text, &icon, &vector, &label, &menu, &led })
            {
                c->setSize (size, size);
                TestSnapshots::render (*c);
            }

        // The loop contains no assertion, so this records one and keeps the section from counting
        // as empty.
        SUCCEED ("painted at 0 and 1 pixels");
    }
}

TEST_CASE ("Drawing button and lamp painting", "[gui][components]")
{
    Widgets w;

    juce::DrawablePath square;
    juce::Path p;
    // The drawing is 10 x 10 and the button 40 x 20, so filling it takes a factor of 4 across and
    // 2 down. If the proportions were kept, one of the two opposite corners checked below would be
    // left unpainted.
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    square.setPath (p);
    square.setFill (juce::Colours::red);

    VectorDrawableButton button (w.get(), &square);
    button.setBounds (0, 0, 40, 20);
    const auto image = TestSnapshots::render (button);
    CHECK (closeTo (image.getPixelAt (0, 0), juce::Colours::red));
    CHECK (closeTo (image.getPixelAt (39, 19), juce::Colours::red)); // stretched over the whole button

    VectorLedButton led (w.get());
    led.setBounds (0, 0, 40, 40);
    // The same pixel is read in both states. Comparing blue with red instead of checking exact
    // colours works at any brightness: in a grey the channels are nearly equal, while the lit lamp
    // leans clearly towards blue.
    const auto unlit = TestSnapshots::render (led).getPixelAt (20, 32);
    led.setToggleState (true, juce::dontSendNotification);
    const auto lit = TestSnapshots::render (led).getPixelAt (20, 32);
    CHECK (unlit.getBlue() - unlit.getRed() < 10); // grey
    CHECK (lit.getBlue() - lit.getRed() > 60);     // the lamp colour
}

TEST_CASE ("VectorLedButton blinks n times, or until stopped", "[gui][components]")
{
    Widgets w;
    VectorLedButton led (w.get());

    CHECK_FALSE (led.isBlinking());
    CHECK_FALSE (led.isLit());

    // timerCallback() is called by hand below, so the sequence needs no waiting. One blink runs as
    // follows: lit at the start, dark after the first call, lit after the second, stopped by the
    // third.
    led.startBlinking (1);
    CHECK (led.isBlinking());
    CHECK (led.isLit());

    // If this call replaced the running count of 1, the third callback below would not stop the
    // lamp. That is how the test notices that it was ignored.
    led.startBlinking (5); // ignored while blinking
    led.timerCallback();
    CHECK_FALSE (led.isLit());
    led.timerCallback();
    CHECK (led.isLit());
    CHECK (led.isBlinking());
    led.timerCallback(); // the count is used up: stops
    CHECK_FALSE (led.isBlinking());

    // A negative count has no end. After 20 callbacks a counted blink would have run out, unless
    // the count had been large, while this one goes on until stopBlinking().
    led.startBlinking (-1);
    for (int i = 0; i < 20; ++i)
        led.timerCallback();
    CHECK (led.isBlinking());
    led.stopBlinking();
    CHECK_FALSE (led.isBlinking());

    // When it is not blinking, the lamp shows the toggle state.
    led.setToggleState (true, juce::dontSendNotification);
    CHECK (led.isLit());
}

//==================================================================================================
TEST_CASE ("Value widgets: defaults and the setValue family", "[gui][components]")
{
    Widgets w;
    VectorMorphKnob knob (w.get());
    VectorWheel wheel (w.get());
    VectorSlider slider (w.get(), {}, VectorSlider::horizontal);
    EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::falling);

    // The starting values differ by widget: the knob and slope editor rest at 0, the wheel and
    // slider at 0.5. Later tests rely on these, for example when a wheel drag is expected to end
    // at 0.26.
    CHECK (knob.getValue() == 0.0);
    CHECK (knob.getDefaultValue() == 0.0);
    CHECK (knob.getMorphValue() == 0.0);
    CHECK (knob.isMorphEditEnabled());
    CHECK_FALSE (knob.isMorphEditMode());
    CHECK_FALSE (knob.isBipolarValue());
    CHECK (wheel.getValue() == 0.5);
    CHECK (wheel.getDefaultValue() == 0.5);
    CHECK_FALSE (wheel.getResetDefaultOnRelease());
    CHECK (slider.getValue() == 0.5);
    CHECK (slider.getCaption() == nullptr);
    CHECK (slope.getValue() == 0.0);
    CHECK (slope.getSlopeDirection() == EnvelopeSlopeEditor::falling);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &knob, &wheel, &slider, &slope })
    {
        CHECK (c->getWantsKeyboardFocus());
        CHECK_FALSE (c->isOpaque());
    }

    // The cursor hints at the direction that changes the value: up and down for the knob, left and
    // right for the horizontal slider.
    CHECK (knob.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    CHECK (slider.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    SECTION ("enablement: cursor, and alpha 0.6 on the wheel and slope editor only")
    {
        for (juce::Component* c : std::initializer_list<juce::Component*> { &knob, &wheel, &slider, &slope })
            c->setEnabled (false);

        CHECK (knob.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
        CHECK (wheel.getAlpha() == Approx (0.6f));
        CHECK (slope.getAlpha() == Approx (0.6f));
        // The knob and slider keep their component alpha at 1 when disabled. The slider shows the
        // state while painting instead, with its track and bar at 0.6 opacity, so a component
        // alpha on top would fade it twice.
        CHECK (knob.getAlpha() == 1.0f);
        CHECK (slider.getAlpha() == 1.0f);
    }

    SECTION ("no clamping, no notice when equal or when told not to, last listener first")
    {
        // Both recorders write to one array, because the order between the listeners matters here
        // and separate logs could not show it.
        juce::StringArray log;
        Recorder first (&log, "first"), second (&log, "second");
        knob.addListener (&first);
        knob.addListener (&second);
        knob.addListener (&second); // a duplicate is ignored
        // The exact logs below show that neither the repeated listener nor the null one adds a
        // call: one change yields two entries.
        knob.addListener (nullptr);

        // The setter stores 1.5 although gestures keep the value within 0 to 1. Code that sets
        // values is responsible for the range itself.
        knob.setValue (1.5, juce::sendNotification);
        CHECK (knob.getValue() == 1.5);
        CHECK (log == juce::StringArray { "second: value 0 0", "first: value 0 0" });
        log.clear();

        // Two different reasons for silence: the first call repeats the current value, the second
        // changes it but asks for no notification. The stored value still has to become 0.25.
        knob.setValue (1.5, juce::sendNotification);
        knob.setValue (0.25, juce::dontSendNotification);
        CHECK (log.isEmpty());
        CHECK (knob.getValue() == 0.25);

        // The log is checked straight after the call, without running the message loop, so even
        // the asynchronous request has to be delivered at once.
        knob.setMorphValue (-0.5, juce::sendNotificationAsync);
        CHECK (log == juce::StringArray { "second: value 1 0", "first: value 1 0" });
        // The morph value runs from -1 to 1 and is mapped to 0 to 1: (-0.5 + 1) / 2 = 0.25.
        CHECK (knob.getMorphValueNormalized() == 0.25);
        log.clear();

        // Both values change, and each change is reported separately to both listeners, which
        // makes four entries.
        knob.setValues (0.5, 0.75, juce::sendNotification);
        CHECK (log.size() == 4);
        log.clear();
        // The type argument selects which of the two values is written. The different numbers
        // would reveal a mix-up, and the log shows the morph change ahead of the value change, in
        // the order of the calls.
        knob.setValueOrMorph (0.1, VectorMorphKnob::morphValueChanged, juce::sendNotification);
        knob.setValueOrMorph (0.2, VectorMorphKnob::valueChanged, juce::sendNotification);
        CHECK (knob.getMorphValue() == 0.1);
        CHECK (knob.getValue() == 0.2);
        CHECK (
            log
            == juce::StringArray { "second: value 1 0", "first: value 1 0", "second: value 0 0", "first: value 0 0" });

        knob.removeListener (&second);
        log.clear();
        knob.setValue (0.3, juce::sendNotification);
        CHECK (log == juce::StringArray { "first: value 0 0" });

        // The next gesture clamps a value stored outside the range.
        Recorder r;
        slider.addListener (&r);
        slider.setValue (-0.5, juce::dontSendNotification);
        // A press without any motion is enough: the stored -0.5 is pulled to 0, and that counts as
        // a change, so one notice with the left button's mode 0 goes out.
        slider.mouseDown (mouse (slider, { 5, 5 }, left, { 5, 5 }));
        CHECK (slider.getValue() == 0.0);
        CHECK (r.values() == juce::StringArray { "value 0" });
    }
}

TEST_CASE ("Value widgets: drag steps per pixel", "[gui][components]")
{
    Widgets w;

    struct Case
    {
        // The name selects the branch in the chain below. Anything other than "knob", "wheel" or
        // "slider" ends up at the slope editor.
        const char* widget;
        juce::ModifierKeys mods;
        juce::Point<int> motion; // total motion of the drag
        // Pixels times step, added to the starting value. Knob, wheel and slope editor move 0.004
        // per pixel, or 0.0008 with Shift; the slider moves 0.006. The wheel starts at 0.5, so 60
        // pixels down give 0.5 - 0.24 = 0.26. The slider's 167 pixels would give 1.002 and are
        // held at 1.0. Motion across the widget's axis changes nothing.
        double expected;
    };

    // Upward for the knob, wheel and slope editor, rightward for the (horizontal) slider.
    const auto c = GENERATE (Case { "knob", left, { 0, -249 }, 0.996 },
                             Case { "knob", left, { 0, -250 }, 1.0 },
                             Case { "knob", left.withFlags (shift), { 0, -1249 }, 0.9992 },
                             Case { "knob", left.withFlags (shift), { 0, -1250 }, 1.0 },
                             Case { "knob", right, { 0, -100 }, 0.4 },
                             Case { "knob", left, { 50, 0 }, 0.0 },
                             Case { "wheel", left, { 0, -125 }, 1.0 },
                             Case { "wheel", left, { 0, 60 }, 0.26 },
                             Case { "wheel", left.withFlags (shift), { 0, -100 }, 0.58 },
                             Case { "slider", left, { 166, 0 }, 0.996 },
                             Case { "slider", left, { 167, 0 }, 1.0 },
                             Case { "slider", left, { 0, -100 }, 0.0 },
                             Case { "slider", left, { 50, 0 }, 0.3 },
                             Case { "slope", left, { 0, -100 }, 0.4 },
                             Case { "slope", left, { 0, 100 }, 0.0 });
    CAPTURE (c.widget, c.motion.toString());

    VectorMorphKnob knob (w.get());
    VectorWheel wheel (w.get());
    VectorSlider slider (w.get(), {}, VectorSlider::horizontal);
    // The slider would start at 0.5. Setting it to 0 makes the expected value the pure product of
    // distance and step, such as 50 x 0.006 = 0.3.
    slider.setValue (0.0, juce::dontSendNotification);
    EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::rising);
    // The longer of the two distances is used as the number of steps, so the pointer moves one
    // pixel per event, as in a slow drag.
    const auto steps = juce::jmax (std::abs (c.motion.x), std::abs (c.motion.y));
    // Far enough from the origin that the longest drag stays at positive coordinates: 2000 - 1250
    // = 750.
    const juce::Point<int> start { 2000, 2000 };

    // Lies outside the range of the widgets, so a case that never stored a result could not pass
    // by accident.
    double result = -1.0;

    if (juce::String (c.widget) == "knob")
    {
        drag (knob, start, c.motion, c.mods, steps);
        result = knob.getValue();
    }
    else if (juce::String (c.widget) == "wheel")
    {
        drag (wheel, start, c.motion, c.mods, steps);
        result = wheel.getValue();
    }
    else if (juce::String (c.widget) == "slider")
    {
        drag (slider, start, c.motion, c.mods, steps);
        result = slider.getValue();
    }
    else
    {
        drag (slope, start, c.motion, c.mods, steps);
        result = slope.getValue();
    }

    // Steps such as 0.004 have no exact binary form, so their sum is compared with a tiny margin.
    // The margin is far below one step and still catches a drag that is off by a pixel.
    CHECK (result == Approx (c.expected).margin (1e-9));
}

TEST_CASE ("Value widgets: which value a gesture edits, change modes and overshoot", "[gui][components]")
{
    Widgets w;
    VectorMorphKnob knob (w.get());
    Recorder r;
    knob.addListener (&r);

    SECTION ("past the end and back: the value falls with the first pixel back")
    {
        // The whole 300 pixels arrive in one event, which would be 300 x 0.004 = 1.2, and the
        // value is held at 1. The part beyond the end must not be remembered: otherwise one pixel
        // back would give 1.196, still shown as 1, and the knob would feel stuck.
        knob.mouseDown (mouse (knob, { 0, 300 }, left, { 0, 300 }));
        knob.mouseDrag (mouse (knob, { 0, 0 }, left, { 0, 300 }));
        CHECK (knob.getValue() == 1.0);
        knob.mouseDrag (mouse (knob, { 0, 1 }, left, { 0, 300 }));
        CHECK (knob.getValue() == Approx (0.996));
    }

    SECTION ("morph value when enabled and exactly one of Ctrl and the morph edit mode")
    {
        struct Case
        {
            bool enabled, mode, ctrlDown;
            bool editsMorph;
        };

        // All four combinations of mode and Ctrl with morph editing enabled, plus two with it
        // disabled. In the last two the ordinary value has to move although Ctrl or the mode alone
        // would otherwise select the morph value.
        for (auto c : { Case { true, false, false, false },
                        Case { true, false, true, true },
                        Case { true, true, false, true },
                        Case { true, true, true, false },
                        Case { false, false, true, false },
                        Case { false, true, false, false } })
        {
            CAPTURE (c.enabled, c.mode, c.ctrlDown);
            // Every case starts from the same pair of values, set silently. The log is emptied
            // after the setup, so what is checked below comes from the drag.
            knob.setValues (0.5, 0.0, juce::dontSendNotification);
            knob.setMorphEditEnabled (c.enabled);
            knob.setMorphEditMode (c.mode);
            r.taken();

            const auto mods = c.ctrlDown ? left.withFlags (ctrl) : left;
            // 50 pixels up in five steps of 10 add 50 x 0.004 = 0.2, so either the morph value
            // goes from 0 to 0.2 or the value goes from 0.5 to 0.7. The other one has to stay
            // exactly where it was.
            drag (knob, { 0, 100 }, { 0, -50 }, mods, 5);

            if (c.editsMorph)
            {
                CHECK (knob.getMorphValue() == Approx (0.2));
                CHECK (knob.getValue() == 0.5);
                // contains() is used because the log also holds the display requests and one value
                // entry per drag step.
                CHECK (r.taken().contains ("value 1 0"));
            }
            else
            {
                CHECK (knob.getMorphValue() == 0.0);
                CHECK (knob.getValue() == Approx (0.7));
                CHECK (r.taken().contains ("value 0 0"));
            }

            // Ends the gesture at the point the drag reached, so that the next case begins with a
            // press on an idle knob.
            knob.mouseUp (mouse (knob, { 0, 50 }, none));
        }
    }

    SECTION ("the morph value is clamped to -1..1 and reported as change type 1")
    {
        knob.setValue (0.5, juce::dontSendNotification);
        // 1000 pixels amount to 4.0, more than the full width of the morph range, so each
        // direction reaches its end: first down to -1, then from there up to 1.
        drag (knob, { 0, 0 }, { 0, 1000 }, left.withFlags (ctrl), 10);
        CHECK (knob.getMorphValue() == -1.0);
        drag (knob, { 0, 1000 }, { 0, -1000 }, left.withFlags (ctrl), 10);
        CHECK (knob.getMorphValue() == 1.0);
        CHECK (knob.getValue() == 0.5);

        r.taken();
        // Hovering without modifiers shows and hides the ordinary value, type 0. The Ctrl press
        // that follows switches to type 1, and the drag of one pixel down brings the morph value
        // from 1 to 0.996 so that there is a change to report.
        knob.mouseEnter (mouse (knob, {}, none));
        knob.mouseExit (mouse (knob, {}, none));
        drag (knob, { 0, 0 }, { 0, 1 }, left.withFlags (ctrl), 1);
        // This event has no modifiers, yet the request to hide is expected for type 1. What gets
        // hidden is the value shown last, not the one the current modifiers would select.
        knob.mouseExit (mouse (knob, {}, none));
        CHECK (r.taken()
               == juce::StringArray { "display 0 show",
                                      "display 0 hide",
                                      "display 1 show", // the press: no motion
                                      "value 1 0",
                                      "display 1 show",
                                      "display 1 hide" });
    }

    SECTION ("a right-button drag reports mode 1 on every step; the next left drag reports 0")
    {
        drag (knob, { 0, 100 }, { 0, -3 }, right, 3);
        CHECK (r.values() == juce::StringArray { "value 0 1", "value 0 1", "value 0 1" });
        // The release ends the right-button gesture. The left drag after it has to report mode 0,
        // so the mode must not stick from one gesture to the next.
        knob.mouseUp (mouse (knob, { 0, 97 }, none));
        drag (knob, { 0, 100 }, { 0, -2 }, left, 2);
        CHECK (r.values() == juce::StringArray { "value 0 0", "value 0 0" });
    }

    SECTION ("press, drag and release ask to show and then hide the value")
    {
        // The order is part of the contract: the press shows the value, the drag reports the
        // change before it asks for display again, and the release hides it. A display drawn on
        // request therefore already finds the new value.
        drag (knob, { 0, 100 }, { 0, -1 }, left, 1);
        knob.mouseUp (mouse (knob, { 0, 99 }, none));
        CHECK (r.taken() == juce::StringArray { "display 0 show", "value 0 0", "display 0 show", "display 0 hide" });
    }

    SECTION ("double-click restores the default, or clears the morph value")
    {
        // The default and both current values all differ, so each double-click below has something
        // to change and its target can be told from the others.
        knob.setDefaultValue (0.5);
        knob.setValues (0.9, 0.3, juce::dontSendNotification);

        knob.mouseDoubleClick (mouse (knob, {}, right));
        CHECK (knob.getValue() == 0.5);
        CHECK (r.taken() == juce::StringArray { "value 0 1", "display 0 show" });

        // With Ctrl the morph value goes back to 0. The default of 0.5 belongs to the ordinary
        // value and has no part in this.
        knob.mouseDoubleClick (mouse (knob, {}, left.withFlags (ctrl)));
        CHECK (knob.getMorphValue() == 0.0);
        CHECK (r.taken() == juce::StringArray { "value 1 0", "display 1 show" });

        knob.mouseDoubleClick (mouse (knob, {}, left)); // already at the default: no notice
        CHECK (r.taken() == juce::StringArray { "display 0 show" });

        // Moves the value away from the default again, silently, so that a reset by the event
        // without a button would be noticed.
        knob.setValue (0.9, juce::dontSendNotification);
        knob.mouseDoubleClick (mouse (knob, {}, none)); // no button: nothing
        CHECK (knob.getValue() == 0.9);
        CHECK (r.taken().isEmpty());
    }

    SECTION ("a disabled knob ignores the mouse")
    {
        // The handlers are called directly, so it is the knob that has to check whether it is
        // enabled. Even the hover must not ask for a display.
        knob.setEnabled (false);
        drag (knob, { 0, 100 }, { 0, -50 }, left, 5);
        knob.mouseDoubleClick (mouse (knob, {}, left));
        knob.mouseEnter (mouse (knob, {}, none));
        CHECK (knob.getValue() == 0.0);
        CHECK (r.taken().isEmpty());
    }
}

TEST_CASE ("Slope editor, wheel and slider: double-click and release", "[gui][components]")
{
    Widgets w;
    Recorder r;

    SECTION ("a slope editor resets on a left double-click only")
    {
        EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::rising);
        slope.addListener (&r);
        slope.setDefaultValue (0.5);
        slope.setValue (0.8, juce::dontSendNotification);

        // Unlike the knob, which also resets on a right double-click, the slope editor leaves its
        // value alone and sends no display request either.
        slope.mouseDoubleClick (mouse (slope, {}, right));
        CHECK (slope.getValue() == 0.8);
        CHECK (r.taken().isEmpty());

        const auto both =
            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier);
        // With both buttons down the left one counts: the value is reset, and the change is
        // reported in mode 0, the mode of a left-button gesture.
        slope.mouseDoubleClick (mouse (slope, {}, both));
        CHECK (slope.getValue() == 0.5);
        CHECK (r.taken() == juce::StringArray { "value 0 1", "display 0 show" });
    }

    SECTION ("a wheel that resets on release ignores double-clicks and springs back")
    {
        VectorWheel wheel (w.get());
        wheel.addListener (&r);
        wheel.setResetDefaultOnRelease (true);

        // 50 pixels up take the wheel from 0.5 to 0.7, where it stays until the release.
        drag (wheel, { 0, 100 }, { 0, -50 }, left, 5);
        CHECK (wheel.getValue() == Approx (0.7));
        wheel.mouseDoubleClick (mouse (wheel, {}, left));
        CHECK (wheel.getValue() == Approx (0.7));
        r.taken();

        // The release sets the default and reports it as an ordinary change before the display is
        // hidden, so listeners also follow the wheel on its way back.
        wheel.mouseUp (mouse (wheel, { 0, 50 }, none));
        CHECK (wheel.getValue() == 0.5);
        CHECK (r.taken() == juce::StringArray { "value", "display hide" });

        // With the spring-back off, a double-click is the way back to the default, so it has to
        // work again on the same wheel.
        wheel.setResetDefaultOnRelease (false);
        wheel.setValue (0.9, juce::dontSendNotification);
        wheel.mouseDoubleClick (mouse (wheel, {}, right)); // left button only
        CHECK (wheel.getValue() == 0.9);
        wheel.mouseDoubleClick (mouse (wheel, {}, left));
        CHECK (wheel.getValue() == 0.5);
        CHECK (r.taken() == juce::StringArray { "value", "display show" });
    }

    SECTION ("a slider double-click resets with the button's change mode")
    {
        // The default is the slider's initial 0.5. The right button gives mode 1 for the
        // double-click and the drag alike, and the left drag after the release reports mode 0.
        VectorSlider slider (w.get(), {}, VectorSlider::horizontal);
        slider.addListener (&r);
        slider.setValue (0.9, juce::dontSendNotification);
        slider.mouseDoubleClick (mouse (slider, {}, right));
        CHECK (slider.getValue() == 0.5);
        CHECK (r.taken() == juce::StringArray { "value 1", "display show" });

        drag (slider, { 0, 0 }, { 10, 0 }, right, 1);
        CHECK (r.values() == juce::StringArray { "value 1" });
        slider.mouseUp (mouse (slider, {}, none));
        drag (slider, { 0, 0 }, { 10, 0 }, left, 1);
        CHECK (r.values() == juce::StringArray { "value 0" });
    }
}

TEST_CASE ("updateMorphEditState reaches the direct children with morph editing", "[gui][components]")
{
    Widgets w;
    juce::Component parent, group;
    VectorMorphKnob knob (w.get()), plainKnob (w.get()), nestedKnob (w.get());
    EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::rising);
    VectorSlider slider (w.get(), "Caption", VectorSlider::horizontal);

    // This knob is a direct child but has morph editing disabled. It has to be passed over, so
    // that it does not enter a mode its user could not act on.
    plainKnob.setMorphEditEnabled (false);
    // The slider is put among the children as well: it has no morph value, and the helper has to
    // step over it and reach the rest.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &knob, &plainKnob, &slope, &slider, &group })
        parent.addChildComponent (c);
    // One level deeper than the others. The helper looks at the direct children and does not
    // descend, so a container that nests its knobs has to call it for the inner component too.
    group.addChildComponent (nestedKnob);

    ComponentUtils::updateMorphEditState (true, &parent);
    CHECK (knob.isMorphEditMode());
    CHECK (slope.isMorphEditMode());
    CHECK_FALSE (plainKnob.isMorphEditMode());
    CHECK_FALSE (nestedKnob.isMorphEditMode());

    ComponentUtils::updateMorphEditState (false, &parent);
    CHECK_FALSE (knob.isMorphEditMode());
    // A null parent is accepted. There is nothing to check afterwards; returning is the result.
    ComponentUtils::updateMorphEditState (true, nullptr);
}

//==================================================================================================
TEST_CASE ("Value widget painting: closed forms", "[gui][components]")
{
    Widgets w;

    SECTION ("the slider bar is the value times the inner width")
    {
        VectorSlider slider (w.get(), {}, VectorSlider::horizontal);
        slider.setBounds (0, 0, 200, 20);
        // The bar is found by counting the columns of the middle row that have the foreground
        // colour. 0.25 should give 45 columns, 0.5 gives 90 and 1.0 gives the full 180.
        const auto foreground = w.colour (Ids::sliderSmallForegroundColourId);

        // Insets: 10 = 5 % of 200, 3 = 15 % of 20; inner width 180.
        for (auto value : { 0.0, 0.25, 0.5, 1.0 })
        {
            CAPTURE (value);
            slider.setValue (value, juce::dontSendNotification);
            const auto image = TestSnapshots::render (slider);
            int bar = 0;
            for (int x = 0; x < 200; ++x)
                if (closeTo (image.getPixelAt (x, 10), foreground, 8))
                    ++bar;

            // One column of tolerance, because the end of the bar can fall within a pixel and is
            // then blended with the track.
            CHECK (std::abs (bar - juce::roundToInt (180 * value)) <= 1);
            CHECK_FALSE (closeTo (image.getPixelAt (10, 2), foreground, 8)); // above the bar: the inset
        }

        // The caption takes the lower three quarters; the track keeps a quarter.
        VectorSlider captioned (w.get(), "Rate", VectorSlider::horizontal);
        // A quarter of 80 is 20, so the track takes rows 0 to 19 and the caption starts at 20 with
        // a height of 60.
        captioned.setBounds (0, 0, 200, 80);
        REQUIRE (captioned.getCaption() != nullptr);
        CHECK (captioned.getCaption()->getBounds() == juce::Rectangle<int> (0, 20, 200, 60));
        CHECK (captioned.getCaption()->getButtonText() == "Rate");
        // Both start as true, so a false afterwards can only have been written by the call. The
        // caption has to let clicks through, otherwise the lower part of the slider could not be
        // dragged.
        bool clicks = true, childClicks = true;
        captioned.getCaption()->getInterceptsMouseClicks (clicks, childClicks);
        CHECK_FALSE (clicks);
    }

    SECTION ("thin and empty sliders paint without failing; a disabled bar is at 0.6 opacity")
    {
        VectorSlider slider (w.get(), {}, VectorSlider::horizontal);
        slider.setValue (0.7, juce::dontSendNotification);

        for (int h : { 0, 1, 2, 3 })
        {
            // Heights of 0 to 3 pixels leave little or nothing between the insets, where a
            // rectangle could end up with a negative height. Returning from the rendering is the
            // whole test.
            slider.setSize (50, h);
            TestSnapshots::render (slider);
        }

        slider.setBounds (0, 0, 200, 20);
        slider.setEnabled (false);
        const auto image = TestSnapshots::render (slider);
        // Bar and track are each faded on their own, so under the bar the track still shows
        // through. That is why the expected bar colour is a blend of the two. At 0.7 the bar ends
        // at 10 + 126 = 136, which puts column 50 inside it and column 150 on the bare track.
        const auto track = w.colour (Ids::sliderSmallBackgroundColourId).withMultipliedAlpha (0.6f);
        const auto bar = w.colour (Ids::sliderSmallForegroundColourId).withMultipliedAlpha (0.6f);
        CHECK (closeTo (image.getPixelAt (50, 10), track.overlaidWith (bar), 4));
        CHECK (closeTo (image.getPixelAt (150, 10), track, 4));
    }

    SECTION ("the wheel's handle row follows the value")
    {
        VectorWheel wheel (w.get());
        wheel.setBounds (0, 0, 40, 200);
        const auto handle = w.colour (Ids::wheelHandleColourId);

        // Y = 180 x (1 - v) + 8; thickness 3 x sin((1 - v) pi) + 3.
        for (auto [value, row, thickness] :
             { std::tuple<double, int, int> { 0.0, 188, 3 }, { 0.5, 98, 6 }, { 1.0, 8, 3 }, { 0.25, 143, 5 } })
        {
            CAPTURE (value);
            // The handle moves down as the value falls and is thickest in the middle. For 0.25 the
            // row is 180 x 0.75 + 8 = 143, and the thickness is 3 x sin (0.75 pi) + 3, about 5.1.
            wheel.setValue (value, juce::dontSendNotification);
            const auto image = TestSnapshots::render (wheel);
            CHECK (closeTo (image.getPixelAt (20, row), handle, 8));

            // Counts the rows of the handle's colour in the middle column. That measures the
            // thickness, while the check above fixes the position. One row of difference is
            // allowed for blended edges.
            int rows = 0;
            for (int y = 0; y < 200; ++y)
                if (closeTo (image.getPixelAt (20, y), handle, 8))
                    ++rows;

            CHECK (std::abs (rows - thickness) <= 1);
        }
    }

    SECTION ("slope 0.5 is a straight diagonal; 0.01 draws as 0.025")
    {
        EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::rising);
        // 104 x 54 leaves an inner area of 100 x 50 inside a margin of 2, which keeps the
        // arithmetic in whole numbers. At x = 10 the level is 0.09, and the line is expected at 2
        // + 50 x 0.91 = 47.5.
        slope.setBounds (0, 0, 104, 54);
        slope.setValue (0.5, juce::dontSendNotification);
        const auto image = TestSnapshots::render (slope);
        const auto background = w.colour (Ids::envelopeBackgroundColourId);

        // Level (x - 1) / 100 at column x, drawn at 2 + 50 x (1 - level).
        for (int x = 10; x <= 90; x += 10)
        {
            CAPTURE (x);
            const auto rows = paintedRows (image, x, background);
            REQUIRE_FALSE (rows.isEmpty());
            // The line is several pixels thick in a column once it is antialiased, so the middle
            // of the painted rows is compared and not either of its edges.
            const auto centre = (rows.getFirst() + rows.getLast()) / 2.0;
            CHECK (centre == Approx (2.0 + 50.0 * (1.0 - (x - 1) / 100.0)).margin (1.0));
        }

        for (auto direction : { EnvelopeSlopeEditor::rising, EnvelopeSlopeEditor::falling })
        {
            // Two editors that differ in nothing but their value: if 0.01 is raised to 0.025 for
            // drawing, the pictures match. Both directions are compared, since each draws its own
            // curve.
            EnvelopeSlopeEditor a (w.get(), direction), b (w.get(), direction);
            a.setBounds (0, 0, 104, 54);
            b.setBounds (0, 0, 104, 54);
            a.setValue (0.01, juce::dontSendNotification);
            b.setValue (0.025, juce::dontSendNotification);
            CHECK (largestChannelDifference (TestSnapshots::render (a), TestSnapshots::render (b)) <= 2);

            // Out-of-range values draw as the ends of the range.
            a.setValue (-3.0, juce::dontSendNotification);
            // `b` still holds 0.025, so -3 is held at the bottom of the range and then drawn like
            // any other value that is too small.
            CHECK (largestChannelDifference (TestSnapshots::render (a), TestSnapshots::render (b)) <= 2);
        }
    }

    SECTION ("the knob's morph sector: only with morph editing, and only to the end of the scale")
    {
        VectorMorphKnob knob (w.get());
        knob.setBounds (0, 0, 80, 80);

        auto renderKnob = [&] (double value, double morph, bool morphEdit)
        {
            // Sets both values silently before each rendering, so the pictures differ only by the
            // arguments and no state carries over from the previous call.
            knob.setValues (value, morph, juce::dontSendNotification);
            knob.setMorphEditEnabled (morphEdit);
            return TestSnapshots::render (knob);
        };

        // The reference picture has morph editing on but a morph value of 0, so no sector is
        // visible. With editing off, a morph value of 0.5 has to give exactly the same pixels.
        const auto plain = renderKnob (0.8, 0.0, true);
        CHECK (largestChannelDifference (renderKnob (0.8, 0.5, false), plain) == 0);
        CHECK (largestChannelDifference (renderKnob (0.8, 0.2, true), plain) > 30);
        // 0.8 + 0.9 would reach 1.7, beyond the scale, and the sector has to stop at 1.0. That is
        // where 0.8 + 0.2 ends too, so the two pictures should agree.
        CHECK (largestChannelDifference (renderKnob (0.8, 0.9, true), renderKnob (0.8, 0.2, true)) <= 2);

        // Out of range, disabled or zero-sized: still painted without failing.
        renderKnob (7.0, -3.0, true);
        knob.setEnabled (false);
        renderKnob (0.5, 0.5, true);
        knob.setSize (0, 0);
        TestSnapshots::render (knob);
    }
}

TEST_CASE ("Value widget snapshots at GUI scales 1 and 2", "[gui][components][snapshot]")
{
    const auto scale = GENERATE (1.0f, 2.0f);
    Widgets w (scale);
    // The suffix keeps one reference picture per scale, for example "component-wheel-1x" and
    // "component-wheel-2x". A picture taken at one scale is never compared with the other.
    const auto suffix = scale == 1.0f ? "-1x" : "-2x";
    // The widgets are sized in proportion to the scale, so both pictures show the same layout at
    // different resolutions.
    const auto size = [scale] (int v) { return juce::roundToInt ((float) v * scale); };

    VectorMorphKnob knob (w.get());
    knob.setBipolarValue (true);
    // A value and a morph value that are both away from zero, so the picture contains the value
    // arc as well as the sector. The slope editor below gets two values for the same reason.
    knob.setValues (0.3, 0.4, juce::dontSendNotification);
    knob.setSize (size (60), size (60));
    checkSnapshot (knob, juce::String ("component-knob-morph") + suffix);

    VectorWheel wheel (w.get());
    wheel.setValue (0.7, juce::dontSendNotification);
    wheel.setSize (size (24), size (100));
    checkSnapshot (wheel, juce::String ("component-wheel") + suffix);

    EnvelopeSlopeEditor slope (w.get(), EnvelopeSlopeEditor::falling);
    slope.setValues (0.2, 0.5, juce::dontSendNotification);
    slope.setSize (size (80), size (40));
    checkSnapshot (slope, juce::String ("component-slope-morph") + suffix);

    SelectorComponent selector (w.get(), 34);
    selector.setDisplayText ("Grand Piano", "1: ", {});
    selector.setSize (size (240), size (24));
    checkSnapshot (selector, juce::String ("component-selector") + suffix);

    // The bubble positions itself within a parent and next to a target, so it needs both. They do
    // not appear in the picture: only the bubble is rendered.
    juce::Component parent, target;
    parent.setSize (size (400), size (300));
    parent.addAndMakeVisible (target);
    target.setBounds (size (190), size (200), size (20), size (20));
    SpecialEditableBubbleComponent bubble (w.get());
    parent.addChildComponent (bubble);
    bubble.showAt (&target,
                   "-6.0 dB",
                   1,
                   SpecialEditableBubbleComponent::valueChanged,
                   SpecialEditableBubbleComponent::leftButtonOrKeyboard,
                   nullptr);
    checkSnapshot (bubble, juce::String ("component-bubble") + suffix);
}

//==================================================================================================
namespace
{
// Serves both chooser classes. The callbacks share their names and differ in the type of the first
// argument, so the same event text is logged for either, and the checks read alike. The drag
// callbacks exist for the stepping chooser alone.
struct ChooserRecorder : public SelectorComponent::Listener, public SimpleComboboxComponent::Listener
{
    void nameButtonClicked (SelectorComponent*, juce::Button*) override { events.add ("name"); }
    void prevButtonClicked (SelectorComponent*, juce::Button*) override { events.add ("prev"); }
    void nextButtonClicked (SelectorComponent*, juce::Button*) override { events.add ("next"); }
    void openButtonClicked (SelectorComponent*, juce::Button*) override { events.add ("open"); }
    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override { events.add ("name"); }
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override { events.add ("prev"); }
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override { events.add ("next"); }
    void dragButtonBegin (SimpleComboboxComponent*) override { events.add ("begin"); }
    void dragButtonMove (SimpleComboboxComponent*, int steps) override { events.add ("move " + juce::String (steps)); }

    juce::StringArray events;
};

/** Clicks the button as the user would and lets the click arrive. */
void click (juce::Button& b)
{
    // triggerClick() only posts a message, so the listeners have not been called when it returns.
    // Running the message loop delivers it; a check made without that would find no event.
    b.triggerClick();
    TestHome::runMessageLoop (20);
}

struct ShapeChooser : public DrawableComboboxComponent
{
    using DrawableComboboxComponent::DrawableComboboxComponent;

    void paintDrawable (juce::Graphics&, int index, const juce::Rectangle<float>& area) override
    {
        // Records the call instead of drawing, so the test can check which index and which area
        // the base class passes.
        painted.add ({ index, area });
    }

    juce::Array<std::pair<int, juce::Rectangle<float>>> painted;
};
} // namespace

TEST_CASE ("Choosers: buttons, layouts, display texts and listener calls", "[gui][components]")
{
    Widgets w;
    const auto& res = w.processor->sharedResources();

    SECTION ("selector")
    {
        SelectorComponent selector (w.get(), 34);
        CHECK (selector.getNameButton().getButtonText() == "---");
        CHECK (selector.getNameButton().getWantsKeyboardFocus());
        CHECK (selector.getNameButton().getBaseline() == -0.1f);
        CHECK (selector.getNameButton().getMaxNumberOfCharacters() == 34);
        CHECK (selector.getNameButton().getFont() == res.instructionFont);
        CHECK (selector.getNameButton().getJustification() == juce::Justification::centredLeft);
        CHECK_FALSE (selector.getWantsKeyboardFocus());

        // The three icon buttons are set up alike and refuse the keyboard focus. Only the name
        // button takes it, which gives the chooser a single focus stop.
        for (auto [button, code] :
             { std::pair<VectorTextButton*, juce::juce_wchar> { &selector.getPrevButton(), 0xf104 },
               { &selector.getNextButton(), 0xf105 },
               { &selector.getOpenButton(), 0xf107 } })
        {
            CHECK (button->getButtonText() == glyph (code));
            CHECK (button->getFont() == res.iconFont);
            CHECK_FALSE (button->getWantsKeyboardFocus());
            CHECK (button->getJustification() == juce::Justification::centred);
        }

        // The four buttons leave no gaps after the margin of 4: 4 + 312 = 316, + 26 = 342, + 26 =
        // 368, + 32 = 400.
        selector.setSize (400, 30);
        CHECK (selector.getNameButton().getBounds() == juce::Rectangle<int> (4, 0, 312, 30));
        CHECK (selector.getPrevButton().getBounds() == juce::Rectangle<int> (316, 0, 26, 30));
        CHECK (selector.getNextButton().getBounds() == juce::Rectangle<int> (342, 0, 26, 30));
        CHECK (selector.getOpenButton().getBounds() == juce::Rectangle<int> (368, 0, 32, 30));

        // The name is trimmed at both ends, but prefix and suffix are used as they are. Their
        // spaces are the separators: "12: " + "Grand Piano" + " *".
        selector.setDisplayText ("  Grand Piano \t", "12: ", " *");
        CHECK (selector.getNameButton().getButtonText() == "12: Grand Piano *");
        // The full 40 characters are handed over, and the limit of 34 from the constructor applies
        // to the text that is drawn.
        selector.setDisplayText (juce::String::repeatedString ("x", 40), {}, {});
        CHECK (selector.getNameButton().getDisplayedText().length() == 34);

        ChooserRecorder r;
        selector.addListener (&r);
        click (selector.getOpenButton());
        CHECK (r.events == juce::StringArray { "open" });
        // The log is not cleared after the first click, so the comparison below lists all four
        // events in the order of the clicks and would also show a duplicate.
        click (selector.getNameButton());
        click (selector.getPrevButton());
        click (selector.getNextButton());
        CHECK (r.events == juce::StringArray { "open", "name", "prev", "next" });

        selector.setEnabled (false);
        CHECK (selector.getAlpha() == Approx (0.6f));
    }

    SECTION ("stepping chooser")
    {
        SimpleComboboxComponent chooser (w.get(), 5);
        CHECK (chooser.getNameButton().getButtonText().isEmpty());
        CHECK (chooser.getNameButton().getMaxNumberOfCharacters() == 5);

        chooser.setSize (200, 30);
        CHECK (chooser.getNameButton().getBounds() == juce::Rectangle<int> (4, 0, 160, 30));
        CHECK (chooser.getPrevButton().getBounds() == juce::Rectangle<int> (164, 4, 18, 21));
        CHECK (chooser.getNextButton().getBounds() == juce::Rectangle<int> (182, 4, 18, 21));

        // Only the trailing spaces go; the leading ones stay. This differs from the selector,
        // which trims its name at both ends.
        chooser.setDisplayText ("  Saw  ");
        CHECK (chooser.getNameButton().getButtonText() == "  Saw");

        // The name button turns into a plain display, with the normal cursor. The step buttons
        // have to keep working, which the two clicks below confirm.
        chooser.setNameButtonClickable (false);
        CHECK_FALSE (chooser.getNameButton().isEnabled());
        CHECK (chooser.getNameButton().getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));

        ChooserRecorder r;
        chooser.addListener (&r);
        click (chooser.getPrevButton());
        click (chooser.getNextButton());
        CHECK (r.events == juce::StringArray { "prev", "next" });

        chooser.setEnabled (false);
        CHECK (chooser.getAlpha() == Approx (0.6f));
    }

    SECTION ("drawing chooser")
    {
        ShapeChooser chooser (w.get());
        CHECK (chooser.getNameButton().getWantsKeyboardFocus());
        chooser.setSize (200, 30);
        CHECK (chooser.getNameButton().getBounds() == juce::Rectangle<int> (1, 0, 163, 30));

        // The first rendering happens before an index is set, and the drawing function is called
        // even then, with -1. An implementation of paintDrawable has to accept that index.
        TestSnapshots::render (chooser);
        chooser.setDrawableIndex (3);
        TestSnapshots::render (chooser);
        REQUIRE (chooser.painted.size() == 2);
        CHECK (chooser.painted[0].first == -1);
        CHECK (chooser.painted[1].first == 3);
        // The area handed to the drawing function matches the bounds of the name button, so a
        // drawing stays clear of the step buttons.
        CHECK (chooser.painted[1].second == juce::Rectangle<float> (1.0f, 0.0f, 163.0f, 30.0f));

        chooser.setEnabled (false);
        CHECK (chooser.getAlpha() == Approx (0.6f));
    }
}

TEST_CASE ("Stepping chooser drags step in 5-pixel units from the drag start", "[gui][components]")
{
    Widgets w;
    SimpleComboboxComponent chooser (w.get(), -1);
    // Switched on before the first event, since the drag gestures below begin on one of the
    // chooser's buttons and have to reach the chooser.
    chooser.setMouseListening (true);
    ChooserRecorder r;
    chooser.addListener (&r);
    auto& button = chooser.getNextButton();

    // Runs one complete gesture: press, one drag per offset, release. The offsets are distances
    // from the press point and not from the previous event, and the function returns the events of
    // this gesture alone.
    auto dragThrough = [&] (std::initializer_list<int> offsets)
    {
        const juce::Point<int> start { 5, 5 };
        // The event names the button as its component, but the handler called is the chooser's, as
        // when it listens to the mouse events of its buttons.
        chooser.mouseDown (mouse (button, start, left, start));
        for (auto dy : offsets)
            chooser.mouseDrag (mouse (button, start + juce::Point<int> (0, dy), left, start));
        chooser.mouseUp (mouse (button, start, none, start));

        const auto events = r.events;
        r.events.clear();
        return events;
    };

    // The count is the total distance divided by 5: 3 gives no call, 7 gives 1, and 10 and 14 both
    // give 2. The second "move 2" shows that the total is sent on each drag, so a listener must
    // set its value from the drag start and not add the counts up.
    CHECK (dragThrough ({ 3, 7, 10, 14 }) == juce::StringArray { "begin", "move 1", "move 2", "move 2" });
    CHECK (dragThrough ({ 1, 4, -4 }) == juce::StringArray { "begin" });
    // The division drops the fraction towards zero: -6 gives -1, while -4 above gives 0 and no
    // call. Both directions therefore have the same dead zone of 4 pixels.
    CHECK (dragThrough ({ -6 }) == juce::StringArray { "begin", "move -1" });

    // After the release, drags send nothing.
    chooser.mouseDrag (mouse (button, { 5, 40 }, left, { 5, 5 }));
    CHECK (r.events.isEmpty());
}

TEST_CASE ("Note and sample-rate choosers step and wrap", "[gui][components]")
{
    Widgets w;

    SECTION ("notes: -1 is AUTO, stepping wraps between AUTO and 119")
    {
        NoteComboBox notes (w.get(), 60);
        // The name comes from the index: 60 is 5 x 12 + 0, so C in octave 5. The last one, 119, is
        // 9 x 12 + 11, which is B9.
        CHECK (notes.getNameButton().getButtonText() == "C5");

        struct Case
        {
            int from;
            bool next;
            int to;
            const char* shown;
        };

        // AUTO sits between the two ends of the note range: up from 119 and down from 0 both lead
        // to -1, and stepping on from there continues at the other end. The last row is an
        // ordinary step without wrapping.
        for (auto c : { Case { 119, true, -1, "AUTO" },
                        Case { -1, true, 0, "C0" },
                        Case { 0, false, -1, "AUTO" },
                        Case { -1, false, 119, "B9" },
                        Case { 61, true, 62, "D5" } })
        {
            CAPTURE (c.from, c.next);
            notes.setNoteIndex (c.from);
            // Stepping goes through real clicks, so this also covers the path from the button to
            // the note index and on to the displayed text.
            click (c.next ? notes.getNextButton() : notes.getPrevButton());
            CHECK (notes.getNoteIndex() == c.to);
            CHECK (notes.getNameButton().getButtonText() == c.shown);
        }
    }

    SECTION ("sample rates: the table, the fallback and wrapping")
    {
        struct Case
        {
            int rate, index;
            const char* shown;
        };

        // 44000 and 0 are not in the table, so the constructor falls back to entry 6, which is
        // 44100. The rate reported afterwards is the one shown, not the one asked for.
        for (auto c : { Case { 48000, 7, "48000" },
                        Case { 8000, 0, "8000" },
                        Case { 96000, 8, "96000" },
                        Case { 44000, 6, "44100" },
                        Case { 0, 6, "44100" } })
        {
            SampleRateComboBox rates (w.get(), c.rate);
            CHECK (rates.getSampleRateIndex() == c.index);
            CHECK (rates.getNameButton().getButtonText() == c.shown);
            CHECK (rates.getSampleRate() == juce::String (c.shown).getIntValue());
        }

        // 96000 is the last entry, so one step up has to land on the first, 8000, and one step
        // down has to lead back.
        SampleRateComboBox rates (w.get(), 96000);
        click (rates.getNextButton());
        CHECK (rates.getNameButton().getButtonText() == "8000");
        click (rates.getPrevButton());
        CHECK (rates.getNameButton().getButtonText() == "96000");

        // The setter treats an unknown number differently from the constructor: the display falls
        // to the first entry, not to 44100.
        rates.setSampleRate (12); // outside the table: reads as entry 0
        CHECK (rates.getNameButton().getButtonText() == "8000");
        CHECK (rates.getSampleRate() == 8000);
        click (rates.getNextButton());
        // The step goes on from the entry that is shown, 8000 to 11025, and not from the unusable
        // number.
        CHECK (rates.getSampleRate() == 11025);
    }
}

//==================================================================================================
namespace
{
struct RecordingConstrainer : public juce::ComponentBoundsConstrainer
{
    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previous,
                      const juce::Rectangle<int>& limits,
                      bool top,
                      bool leftEdge,
                      bool bottom,
                      bool rightEdge) override
    {
        // Saved before the base class runs, because `bounds` is passed by reference and the base
        // class may alter it. The test thus sees what the resizer asked for, apart from what the
        // target got.
        asked = bounds;
        // The flags are stored in the order of the parameters: top, left, bottom, right.
        edges = { top, leftEdge, bottom, rightEdge };
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, leftEdge, bottom, rightEdge);
    }
    void resizeStart() override { events.add ("start"); }
    void resizeEnd() override { events.add ("end"); }

    juce::Rectangle<int> asked;
    std::array<bool, 4> edges {};
    juce::StringArray events;
};
} // namespace

TEST_CASE ("Corner resizer: triangle hit test and drags of the bottom and right edges", "[gui][components]")
{
    // Held by pointer so that one section can destroy the target while the resizer still exists.
    auto target = std::make_unique<juce::Component>();
    target->setBounds (10, 10, 798, 396);
    RecordingConstrainer constrainer;
    ResizableAngleComponent corner (target.get(), &constrainer);
    corner.setSize (16, 16);

    // On a 16 x 16 corner the points whose coordinates add up to 12 or more hit, and those with 11
    // or less miss. The sensitive area therefore reaches somewhat beyond the diagonal: (4, 8)
    // counts, although it lies above it.
    for (auto [x, y, hit] : { std::tuple<int, int, bool> { 15, 15, true },
                              { 0, 15, true },
                              { 15, 0, true },
                              { 0, 0, false },
                              { 4, 8, true },
                              { 3, 7, false },
                              { 8, 3, false } })
    {
        CAPTURE (x, y);
        CHECK (corner.hitTest (x, y) == hit);
    }

    // The point (0, 15) was a hit at the full width. Without any width it must not be.
    corner.setSize (0, 16);
    CHECK_FALSE (corner.hitTest (0, 15));
    corner.setSize (16, 16);

    // 30 pixels left and 20 down: the constrainer is asked for 768 x 416, bottom and right edges only.
    corner.mouseDown (mouse (corner, { 8, 8 }, left, { 8, 8 }));
    corner.mouseDrag (mouse (corner, { -22, 28 }, left, { 8, 8 }));
    corner.mouseUp (mouse (corner, { -22, 28 }, none, { 8, 8 }));
    CHECK (constrainer.asked == juce::Rectangle<int> (10, 10, 768, 416));
    CHECK (constrainer.edges == std::array<bool, 4> { false, false, true, true });
    // One start and one end for the whole gesture, so a constrainer can prepare on the press and
    // finish on the release.
    CHECK (constrainer.events == juce::StringArray { "start", "end" });
    CHECK (target->getBounds() == juce::Rectangle<int> (10, 10, 768, 416));

    SECTION ("without a constrainer the target takes the bounds, never below zero")
    {
        // The first part of the test runs again for each section, so the target is 768 x 416 at
        // this point. 768 - 1000 is negative and becomes 0, and 416 + 12 = 428.
        ResizableAngleComponent plain (target.get(), nullptr);
        plain.mouseDown (mouse (plain, {}, left));
        plain.mouseDrag (mouse (plain, { -1000, 12 }, left));
        CHECK (target->getBounds() == juce::Rectangle<int> (10, 10, 0, 428));
    }

    SECTION ("a resizer whose target is gone does nothing")
    {
        target.reset();
        // The log still holds the start and end of the drag above. Once it is empty, any entry
        // would come from a resizer acting on a target that no longer exists.
        constrainer.events.clear();
        corner.mouseDown (mouse (corner, {}, left));
        corner.mouseDrag (mouse (corner, { 50, 50 }, left));
        corner.mouseUp (mouse (corner, { 50, 50 }, none));
        CHECK (constrainer.events.isEmpty());
    }
}

//==================================================================================================
namespace
{
struct TestBubble : public SpecialBubbleComponent
{
    TestBubble (int w, int h) : contentW (w), contentH (h) {}

    void getContentSize (int& w, int& h) override
    {
        // The arguments arrive holding the size the bubble suggests. They are saved first and then
        // replaced by the size this test bubble wants.
        asked = { w, h };
        w = contentW;
        h = contentH;
    }
    void paintContent (juce::Graphics& g, int w, int h) override
    {
        painted = { w, h };
        // Read inside the call, because the clip applies to this graphics context alone. It is
        // relative to the origin the content is drawn with.
        clip = g.getClipBounds();
    }

    int contentW, contentH;
    juce::Point<int> asked, painted;
    juce::Rectangle<int> clip;
};

struct BubbleListener : public SpecialEditableBubbleComponent::Listener
{
    BubbleListener (juce::StringArray& l, juce::String n) : log (l), name (std::move (n)) {}

    // Logged as name, id, type, mode and text. The brackets around the text make leading and
    // trailing spaces visible, which matters when the trimming is checked.
    void editableBubbleChanged (SpecialEditableBubbleComponent*,
                                int id,
                                SpecialEditableBubbleComponent::ChangeType t,
                                SpecialEditableBubbleComponent::ChangeMode m,
                                const juce::String& text) override
    {
        log.add (name + " " + juce::String (id) + " " + juce::String ((int) t) + " " + juce::String ((int) m) + " ["
                 + text + "]");
    }

    juce::StringArray& log;
    juce::String name;
};
} // namespace

TEST_CASE ("Bubble placement", "[gui][components]")
{
    // Content 100 x 20: the bubble is 130 x 50; the parent is 400 x 300.
    struct Case
    {
        const char* what;
        // A sum of flags, as the cases show: 1 allows above, 2 below, 12 the two sides, 3 above
        // and below, and 15 everything.
        int placement;
        // In the coordinates of the parent, like `bounds`.
        juce::Rectangle<int> target;
        juce::Rectangle<int> bounds;
        // In the coordinates of the bubble itself. Added to the bubble's position it gives the
        // point on the target: in the case kept in on the right, 270 + 110 = 380 and 155 + 45 =
        // 200, the middle of the target's top edge.
        juce::Point<int> tip;
    };

    // Without a correction the tip is in the middle of the side facing the target, 5 pixels in
    // from the edge of the bubble. For a target centred on x = 110 the left edge is 110 - 65 = 45.
    // For one centred on 380 it would be 315, but 315 + 130 passes the parent's 400, so the bubble
    // is held at 270 and the tip moves to 110.
    const auto c = GENERATE (
        // Above only, at the very top: 0 beats -1, and the bubble sticks out above.
        Case { "above only at the top", 1, { 100, 0, 20, 10 }, { 45, -45, 130, 50 }, { 65, 45 } },
        // Near the right edge: shifted left, the arrow moves right and still points at 380.
        Case { "kept in on the right", 3, { 370, 200, 20, 20 }, { 270, 155, 130, 50 }, { 110, 45 } },
        Case { "kept in on the left", 3, { 0, 200, 20, 20 }, { 0, 155, 130, 50 }, { 10, 45 } },
        Case { "below when it has more room", 3, { 100, 40, 20, 20 }, { 45, 55, 130, 50 }, { 65, 5 } },
        // Side with the most room; right wins a tie with left.
        Case { "side", 15, { 370, 140, 20, 20 }, { 245, 125, 130, 50 }, { 125, 25 } },
        Case { "right wins a tie", 12, { 190, 140, 20, 20 }, { 205, 125, 130, 50 }, { 5, 25 } },
        // Vertical wins a tie with the sides; above wins a tie with below.
        Case { "vertical wins a tie", 15, { 100, 100, 200, 100 }, { 135, 55, 130, 50 }, { 65, 45 } },
        // A wide target with room above or below is never given a side, though the right has more.
        Case { "wide target", 15, { 10, 100, 60, 20 }, { 0, 115, 130, 50 }, { 40, 5 } },
        // A tall target with room at the sides is pointed at from a side, though below has more.
        Case { "tall target", 15, { 200, 10, 10, 60 }, { 75, 15, 130, 50 }, { 125, 25 } });
    CAPTURE (c.what);

    juce::Component parent;
    parent.setSize (400, 300);
    TestBubble bubble (100, 20);
    parent.addChildComponent (bubble);
    bubble.setAllowedPlacement (c.placement);
    bubble.setPosition (c.target);

    // The size suggested before the content has its say. It is independent of the content, which
    // asks for 100 x 20 and gets it.
    CHECK (bubble.asked == juce::Point<int> (150, 30));
    // A border of 15 on each side surrounds the content and holds the arrow, so 100 x 20 becomes
    // 130 x 50.
    CHECK (bubble.getContentArea() == juce::Rectangle<int> (15, 15, 100, 20));
    CHECK (bubble.getBounds() == c.bounds);
    CHECK (bubble.getArrowTip() == c.tip);
}

TEST_CASE ("Bubble placement by component and point, and painting", "[gui][components]")
{
    Widgets w;
    juce::Component parent, holder, target;
    parent.setSize (400, 300);
    parent.addChildComponent (holder);
    // The holder puts a level between the target and the bubble's parent, so the target's own
    // coordinates cannot be used directly: (10, 10) has to become (110, 110) first.
    holder.setBounds (100, 100, 200, 100);
    holder.addChildComponent (target);
    target.setBounds (10, 10, 20, 20); // at (110, 110) in the parent

    TestBubble bubble (100, 20);
    parent.addChildComponent (bubble);
    bubble.setAllowedPlacement (1);
    // The target's centre is at x = 120 in the parent, so the bubble starts at 120 - 65 = 55. Its
    // top is at 110 - 45 = 65, which puts the tip on the target's upper edge.
    bubble.setPosition (&target);
    CHECK (bubble.getBounds() == juce::Rectangle<int> (55, 65, 130, 50));

    // A point acts as a target without size: 200 - 65 = 135 and 150 - 45 = 105.
    bubble.setPosition (juce::Point<int> (200, 150));
    CHECK (bubble.getBounds() == juce::Rectangle<int> (135, 105, 130, 50));

    // A bubble wider than its parent is aligned with its left edge.
    TestBubble wide (500, 20);
    parent.addChildComponent (wide);
    wide.setAllowedPlacement (2);
    wide.setPosition (juce::Rectangle<int> (50, 10, 10, 10));
    // With its borders the bubble is 530 wide in a parent of 400, so it cannot fit. The left edge
    // wins and the right one runs over, while the tip still points at the target's centre, 50 + 5
    // = 55.
    CHECK (wide.getX() == 0);
    CHECK (wide.getRight() == 530);
    CHECK (wide.getArrowTip().x == 55);

    const auto image = TestSnapshots::render (bubble);
    CHECK (bubble.painted == juce::Point<int> (100, 20));
    // The content is drawn with its own origin and clipped to its own size, so it cannot paint
    // over the border or the arrow.
    CHECK (bubble.clip == juce::Rectangle<int> (0, 0, 100, 20));
    // The test content paints nothing, so the middle of the bubble shows the plain background. The
    // corner at (2, 2) lies in the border outside the body and stays transparent.
    CHECK (closeTo (image.getPixelAt (65, 25), w.colour (juce::BubbleComponent::backgroundColourId), 3));
    CHECK (image.getPixelAt (2, 2).getAlpha() == 0);

    TestBubble empty (0, 0);
    parent.addChildComponent (empty);
    empty.setPosition (juce::Point<int> (50, 50));
    TestSnapshots::render (empty);
    SUCCEED ("an empty bubble paints");
}

TEST_CASE ("Text bubble: size, field, listeners and Return", "[gui][components]")
{
    const auto scale = GENERATE (1.0f, 2.0f);
    Widgets w (scale);
    juce::Component parent, target;
    parent.setSize (800, 600);
    parent.addAndMakeVisible (target);
    target.setBounds (300, 300, 40, 40);

    SpecialEditableBubbleComponent bubble (w.get());
    parent.addChildComponent (bubble);
    CHECK (bubble.getAllowedPlacement() == 1);
    CHECK (bubble.getId() == -1);
    CHECK (bubble.getCenteredAroundComponent() == nullptr);

    int cw = 0, ch = 0;
    // The text bubble ignores the incoming zeros and answers with a fixed size that depends on the
    // scale alone: 128 x 36, or 256 x 72 at scale 2.
    bubble.getContentSize (cw, ch);
    CHECK (cw == juce::roundToInt (128 * scale));
    CHECK (ch == juce::roundToInt (36 * scale));

    juce::StringArray log;
    BubbleListener a (log, "a"), b (log, "b");
    bubble.showAt (&target,
                   "0.50",
                   7,
                   SpecialEditableBubbleComponent::morphValueChanged,
                   SpecialEditableBubbleComponent::rightButton,
                   &a);
    // Showing the bubble again with the same listener must not register it twice, or it would
    // receive each text twice.
    bubble.showAt (&target,
                   "0.50",
                   7,
                   SpecialEditableBubbleComponent::morphValueChanged,
                   SpecialEditableBubbleComponent::rightButton,
                   &a);
    CHECK (bubble.getNumListeners() == 1);
    // A different listener joins the first one and does not replace it. The id, type and mode of
    // this latest call apply to both from here on, which is why `a` is later called with 9 and not
    // with 7.
    bubble.showAt (&target,
                   " -3 dB ",
                   9,
                   SpecialEditableBubbleComponent::morphValueChanged,
                   SpecialEditableBubbleComponent::rightButton,
                   &b);
    CHECK (bubble.getNumListeners() == 2);

    CHECK (bubble.isVisible());
    CHECK (bubble.getCenteredAroundComponent() == &target);
    // The field keeps the text as given, with its spaces. Trimming happens when the text is handed
    // to the listeners.
    CHECK (bubble.getText() == " -3 dB ");
    CHECK (bubble.getWidth() == cw + 30);
    CHECK (bubble.getHeight() == ch + 30);

    // The field: content less 6 x scale, centred; the popup-menu font at 20 x scale.
    auto& field = bubble.getTextField();
    // At scale 1 the field is 122 x 30 in a bubble of 158 x 66, so it starts at (18, 18). At scale
    // 2 it is 244 x 60 in 286 x 102 and starts at (21, 21), because the border of 15 does not grow
    // with the scale.
    const auto fw = (int) ((float) cw - 6.0f * scale), fh = (int) ((float) ch - 6.0f * scale);
    CHECK (field.getBounds() == juce::Rectangle<int> ((cw + 30 - fw) / 2, (ch + 30 - fh) / 2, fw, fh));
    CHECK (field.getFont().getHeight() == Approx (20.0f * scale));
    CHECK_FALSE (field.isMultiLine());
    CHECK_FALSE (field.isPopupMenuEnabled());

    // Return hands the trimmed text to the listeners, last added first. Nobody accepted it (a
    // listener that accepts the text hides the bubble): the bubble stays open and listening, so a
    // correction reaches them too; hidden, it lets them go.
    bubble.textEditorReturnKeyPressed (field);
    CHECK (log == juce::StringArray { "b 9 1 1 [-3 dB]", "a 9 1 1 [-3 dB]" });
    CHECK (bubble.isVisible());
    CHECK (bubble.getNumListeners() == 2);

    log.clear();
    // Hiding the bubble does not drop the listeners by itself. They still get the text of the next
    // Return, and it is that handler which releases them once it finds the bubble hidden.
    bubble.setVisible (false);
    bubble.textEditorReturnKeyPressed (field);
    CHECK (log == juce::StringArray { "b 9 1 1 [-3 dB]", "a 9 1 1 [-3 dB]" });
    CHECK (bubble.getNumListeners() == 0);

    log.clear();
    // Nobody is registered any more, so a further Return reaches no one.
    bubble.textEditorReturnKeyPressed (field);
    CHECK (log.isEmpty());

    bubble.showAt (&target,
                   "1",
                   3,
                   SpecialEditableBubbleComponent::valueChanged,
                   SpecialEditableBubbleComponent::leftButtonOrKeyboard,
                   &a);
    // Escape gives up the edit: the bubble closes and releases its listener at once, without
    // needing a Return.
    bubble.textEditorEscapeKeyPressed (field);
    CHECK_FALSE (bubble.isVisible());
    CHECK (bubble.getNumListeners() == 0);

    // The text can be set while the bubble is hidden and has no listeners.
    bubble.setText ("42");
    CHECK (bubble.getText() == "42");
}
