#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <typeinfo>

/**
    Text contrast measured on rendered pixels, as WCAG 2 defines it: each text is drawn once with
    and once without its characters, the pixels that change are the text, and the strongest of
    them against the same pixel without text is the text colour on its background (the glyphs'
    solid core). AA asks 4.5:1 of normal text.
*/
namespace TestContrast
{
constexpr double wcagAA = 4.5;

/** WCAG 2 relative luminance of the colour (its alpha ignored). */
inline double luminance (juce::Colour c)
{
    auto linear = [] (juce::uint8 v)
    {
        const auto s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };

    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

inline double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** What the root shows in the area, over an opaque backdrop (what a window shows behind it),
    drawn four times as large: the strokes of small text then have pixels they cover whole, whose
    colour is the text's own. */
inline juce::Image renderArea (juce::Component& root, juce::Rectangle<int> area, juce::Colour backdrop)
{
    constexpr int zoom = 4;
    juce::Image image (
        juce::Image::RGB, juce::jmax (1, area.getWidth() * zoom), juce::jmax (1, area.getHeight() * zoom), true);
    juce::Graphics g (image);
    g.fillAll (backdrop.withAlpha (1.0f));
    g.addTransform (juce::AffineTransform::translation (-area.toFloat().getPosition()).scaled ((float) zoom));
    root.paintEntireComponent (g, true);
    return image;
}

struct Reading
{
    double ratio = 1.0;
    int pixels = 0;
    juce::Colour text, background;
};

/** The contrast of what `show (true)` draws in the area and `show (false)` leaves out. Every pixel
    that changes is text. Columns of changed pixels that touch make a glyph; a glyph's contrast is
    its strongest pixel against the same pixel without text (the stroke's solid core), and the
    text's contrast is that of its weakest glyph, so a text that runs over two backgrounds (a bar
    slider's value) is held to the worse one. No changed pixel at all is text that cannot be seen
    (ratio 1). */
inline Reading measure (juce::Component& root,
                        juce::Rectangle<int> area,
                        juce::Colour backdrop,
                        const std::function<void (bool)>& show)
{
    show (false);
    const auto without = renderArea (root, area, backdrop);
    show (true);
    const auto with = renderArea (root, area, backdrop);

    Reading r;
    Reading glyph; // the run of changed columns being read
    bool seenGlyph = false;

    auto endGlyph = [&]
    {
        if (glyph.pixels > 0 && (! seenGlyph || glyph.ratio < r.ratio))
        {
            r.ratio = glyph.ratio;
            r.text = glyph.text;
            r.background = glyph.background;
            seenGlyph = true;
        }

        glyph = {};
    };

    for (int x = 0; x < with.getWidth(); ++x)
    {
        int changed = 0;

        for (int y = 0; y < with.getHeight(); ++y)
        {
            const auto a = with.getPixelAt (x, y), b = without.getPixelAt (x, y);

            if (a == b)
                continue;

            ++changed;

            if (const auto ratio = contrast (a, b); ratio > glyph.ratio)
            {
                glyph.ratio = ratio;
                glyph.text = a;
                glyph.background = b;
            }
        }

        r.pixels += changed;
        glyph.pixels += changed;

        if (changed == 0)
            endGlyph();
    }

    endGlyph();
    return r;
}

inline const juce::String sample = "Hl|Il";

struct Findings
{
    /** Records the reading when it is below AA. */
    void add (const juce::String& where, const Reading& r)
    {
        ++measured;

        if (r.ratio < wcagAA)
            failures.add (where + ": " + juce::String (r.ratio, 2) + ":1, " + r.text.toDisplayString (false) + " on "
                          + r.background.toDisplayString (false) + " (" + juce::String (r.pixels) + " pixels)");
    }

    int measured = 0;
    juce::StringArray failures;
};

inline juce::String describe (juce::Component& c)
{
    juce::String text;

    if (auto* label = dynamic_cast<juce::Label*> (&c))
        text = label->getText();
    else if (auto* button = dynamic_cast<juce::Button*> (&c))
        text = button->getButtonText();

    int status = 0;
    auto* name = abi::__cxa_demangle (typeid (c).name(), nullptr, nullptr, &status);
    const juce::String type (name != nullptr ? name : typeid (c).name());
    std::free (name);
    return type + " \"" + text + "\"";
}

/** JUCE's text buttons and toggle buttons: the look-and-feel draws their body and text. Other
    buttons (the program's vector widgets) paint themselves. */
inline bool isDrawnByLookAndFeel (juce::Button& button)
{
    return dynamic_cast<juce::TextButton*> (&button) != nullptr
           || dynamic_cast<juce::ToggleButton*> (&button) != nullptr;
}

inline bool isShownIn (juce::Component& c, juce::Component& root)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (p == &root)
            return true;

        if (! p->isVisible())
            return false;
    }

    return false;
}

/** Measures every text below the root that a label, a button or a text editor shows, in each
    state a musician sees: buttons normal, under the mouse and pressed, in both toggle states.
    Disabled components are left out (WCAG exempts inactive controls). */
inline void measureTexts (juce::Component& root, juce::Colour backdrop, Findings& findings)
{
    // Safe pointers: hiding a text editor's caret while it is measured deletes the caret's component.
    std::vector<juce::Component::SafePointer<juce::Component>> all;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            all.emplace_back (child);
            collect (*child);
        }
    };
    collect (root);

    for (auto& safe : all)
    {
        auto* c = safe.getComponent();

        if (c == nullptr || ! isShownIn (*c, root) || ! c->isEnabled())
            continue;

        const auto area = root.getLocalArea (c, c->getLocalBounds()).getIntersection (root.getLocalBounds());

        if (area.isEmpty())
            continue;

        const auto where = describe (*c);

        if (auto* label = dynamic_cast<juce::Label*> (c))
        {
            // A label with a transparent text colour shows nothing on purpose (JUCE's alert keeps
            // its message in one for screen readers).
            if (label->findColour (juce::Label::textColourId).isTransparent())
                continue;

            const auto text = label->getText();
            findings.add (where,
                          measure (root,
                                   area,
                                   backdrop,
                                   [&] (bool show)
                                   { label->setText (show ? sample : "", juce::dontSendNotification); }));
            label->setText (text, juce::dontSendNotification);
        }
        else if (auto* editor = dynamic_cast<juce::TextEditor*> (c))
        {
            // A focused box's caret blinks and moves with the text: it is no part of the glyphs.
            const auto text = editor->getText();
            editor->setCaretVisible (false);
            findings.add (
                where,
                measure (root, area, backdrop, [&] (bool show) { editor->setText (show ? sample : "", false); }));
            editor->setText (text, false);
            editor->setCaretVisible (true);
        }
        else if (auto* button = dynamic_cast<juce::Button*> (c);
                 button != nullptr && isDrawnByLookAndFeel (*button) && button->getButtonText().isNotEmpty())
        {
            const auto text = button->getButtonText();
            const auto toggled = button->getToggleState();

            for (bool toggle : { false, true })
            {
                if (toggle && ! button->getClickingTogglesState() && ! toggled)
                    continue;

                button->setToggleState (toggle ? ! toggled : toggled, juce::dontSendNotification);

                for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
                {
                    button->setState (state);
                    findings.add (
                        where + (button->getToggleState() ? " on" : " off")
                            + (state == juce::Button::buttonNormal ? ""
                               : state == juce::Button::buttonOver ? ", under the mouse"
                                                                   : ", pressed"),
                        measure (
                            root, area, backdrop, [&] (bool show) { button->setButtonText (show ? sample : ""); }));
                }

                button->setState (juce::Button::buttonNormal);
                button->setToggleState (toggled, juce::dontSendNotification);
            }

            button->setButtonText (text);
        }
    }
}

/** Text drawn straight by the look-and-feel into a canvas that `background` paints first. */
inline Reading measureDrawing (int w,
                               int h,
                               juce::Colour backdrop,
                               const std::function<void (juce::Graphics&)>& background,
                               const std::function<void (juce::Graphics&, const juce::String&)>& draw)
{
    juce::Component canvas;
    canvas.setSize (w, h);
    juce::String text;

    struct Painter : public juce::Component
    {
        std::function<void (juce::Graphics&)> paintFunction;
        void paint (juce::Graphics& g) override { paintFunction (g); }
    } painter;

    painter.paintFunction = [&] (juce::Graphics& g)
    {
        background (g);
        draw (g, text);
    };
    painter.setBounds (0, 0, w, h);
    canvas.addAndMakeVisible (painter);

    return measure (canvas, { 0, 0, w, h }, backdrop, [&] (bool show) { text = show ? sample : ""; });
}

} // namespace TestContrast
