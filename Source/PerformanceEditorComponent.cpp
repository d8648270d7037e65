/*
 * Builds and runs the main page of the sampler window: master controls, master effects, envelope
 * and macro pages, two exchangeable lower panels and an off-screen keyboard that turns computer
 * keys into notes. Clicks go through writeGlobal or writeZone to the processor, whose notices come
 * back through the plugin... callbacks. Those may arrive on other threads, so they leave indexes
 * and flags in queues that the timer empties on the message thread, where the current values are
 * read again and shown without notification. A selection change, or a queue that lost an entry,
 * leads to readEverythingBack, which sets the whole page at once.
 */
#include "PerformanceEditorComponent.h"

#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"

#include <cmath>

namespace
{
constexpr int numDestinations = KesmoModDest::count;
// The position in this string is the semitone offset the key plays: z is 0, s is 1, q is 12 and
// the final p is 28. With the base octave of 4 set in the constructor, z plays note 48 and q plays
// note 60. Reordering the characters retunes the keys.
constexpr const char* computerKeys = "zsxdcvgbhnjmq2w3er5t6y7ui9o0p";

juce::Rectangle<int> r (int x, int y, int w, int h)
{
    return { x, y, w, h };
}

/** min (int (v n), n - 1), anything below 0 or not a number as the first choice. */
int decodeChoice (float v, int n)
{
    if (! (v > 0.0f))
        return 0;

    return juce::jmin ((int) (v * (float) n), n - 1);
}

// On from 0.5 upwards: 0.5 doubles to 1 and counts as on, 0.49 gives 0.98, which is cut to 0.
// Not-a-number fails the first comparison, so it is never cast to int.
bool decodeSwitch (float v)
{
    return v > 0.0f && (int) (2.0f * v) > 0;
}

// Gives the middle of the choice's slot, so rounding on the way through the processor cannot push
// it into a neighbour. Choice 1 of 3 is 1/3 + 1/6 = 0.5, and decodeChoice turns 0.5 back into
// (int) 1.5 = 1. Both sides must use the same n.
float encodeChoice (int index, int n)
{
    return (float) index / (float) n + 1.0f / (float) (2 * n);
}

// The middle of each half of the range, well away from the 0.5 threshold of decodeSwitch.
float encodeSwitch (bool on)
{
    return on ? 0.75f : 0.25f;
}

// For indexes taken straight from a record field, which may lie outside the table: these fall back
// to the first name instead of reading past the array, whose size N is deduced from the argument.
template <size_t N>
juce::String nameOf (const char* const (&names)[N], int index)
{
    return names[juce::isPositiveAndBelow (index, (int) N) ? index : 0];
}

// Infinity and not-a-number become 0, not the nearest limit, so low and high must enclose 0. The
// callers use 0 to 1 for values and -1 to 1 for morph amounts.
double finiteIn (float v, double low, double high)
{
    return std::isfinite (v) ? juce::jlimit (low, high, (double) v) : 0.0;
}

/** Zone notices waiting for the timer: the program and zone + 1 in one int. */
constexpr int zoneBits = 23;

// Program 2 with zone 5 becomes (2 << 23) | 6 = 16777222. Adding 1 to the zone lets -1 be stored
// as 0 in the low bits.
int encodeNotice (int program, int zone)
{
    // The limit of 256 programs keeps the largest result, 255 << 23 plus the zone bits, inside a
    // positive 32-bit int, so -1 can never be confused with a real notice.
    if (! juce::isPositiveAndBelow (program, 256) || ! juce::isPositiveAndBelow (zone + 1, 1 << zoneBits))
        return -1;

    return (program << zoneBits) | (zone + 1);
}

// The two button classes each offer their own getModifiers, so the concrete type has to be found
// first. Null or a button of another type yields no modifiers, which callers treat as a plain
// click.
juce::ModifierKeys modifiersOf (juce::Button* clicked)
{
    if (auto* simple = dynamic_cast<SimpleTextButton*> (clicked))
        return simple->getModifiers();

    if (auto* text = dynamic_cast<VectorTextButton*> (clicked))
        return text->getModifiers();

    return {};
}
} // namespace

//==================================================================================================
PerformanceEditorComponent::PerformanceEditorComponent (KesmoEditor* e)
    : FloatingBubblesProvider (e, this, 1),
      editor (e),
      processor (&e->processor),
      globalQueue ((size_t) processor->getNumParameters()),
      zoneQueue ((size_t) Kesmo::getNumZoneParameters())
{
    // The queue sizes are taken through processor in the initialiser list, so processor has to
    // stay declared before globalQueue in the class: members are initialised in declaration order.
    setLookAndFeel (&editor->getLookAndFeel());
    setOpaque (true);
    // The page is painted into a cached image, so a change to something paint() reads, such as the
    // visible panel, shows only after a repaint().
    setBufferedToImage (true);
    setWantsKeyboardFocus (true);

    auto& c = controls;

    // Rectangles are in design units on a 1330 by 660 page and are scaled in resized(). The last
    // argument is the keyboard focus order, where leaving it out keeps the default.
    c.mainMenu = place (r (20, 12, 29, 29), std::make_unique<VectorMainMenuButton> (editor));
    c.mainMenu->addListener (this);
    c.programSelector = place (r (21, 83, 399, 30), std::make_unique<SelectorComponent> (editor, 34), 10);
    c.zoneSelector = place (r (21, 149, 399, 30), std::make_unique<SelectorComponent> (editor, 34), 20);
    c.programSelector->addListener (this);
    c.zoneSelector->addListener (this);
    c.all = addButton (r (432, 84, 50, 28), "ALL", 30, false);
    c.edit = addButton (r (432, 150, 50, 28), "EDIT", 35, false);

    // MASTER
    addTitle (r (10, 227, 176, 28), "MASTER", false);
    addLabel (r (7, 333, 84, 23), "Gain");
    c.volume = addGlobalKnob (r (17, 269, 64, 64), 0, 40);
    c.morph = addButton (r (22, 361, 54, 23), "MORPH", 50, false);
    c.velocity = place (r (17, 394, 64, 30), std::make_unique<ZoneParameterSlider> (editor, "Velocity"), 60);
    c.velocity->setParameterIndex (6);
    c.velocity->setBubbleProvider (this);
    c.pitchWheel = place (r (100, 283, 20, 136), std::make_unique<VectorWheel> (editor), 70);
    // The two wheels differ on release: this one is told to return to its centre of 0.5, while the
    // modulation wheel stays where it was left.
    c.pitchWheel->setDefaultValue (0.5);
    c.pitchWheel->setResetDefaultOnRelease (true);
    c.pitchWheel->addListener (this);
    c.modWheel = place (r (135, 283, 20, 136), std::make_unique<VectorWheel> (editor), 80);
    c.modWheel->setDefaultValue (0.0);
    c.modWheel->addListener (this);
    addLabel (r (173, 313, 104, 23), "Play Mode");
    c.playMode = addChooser (r (173, 283, 104, 30), 6, 90);
    addLabel (r (173, 396, 104, 23), "Polyphony");
    c.voiceCounter =
        place (r (246, 366, 32, 30),
               std::make_unique<VectorBackgroundTextLabel> (editor, juce::String(), juce::Justification::centred, -1));
    c.polyphony = addChooser (r (173, 366, 70, 30), 3, 100);
    addLabel (r (289, 333, 104, 23), "Pitch Range");
    c.pitchRange = addZoneKnob (r (309, 269, 64, 64), 4, 110, false);
    addLabel (r (289, 396, 104, 23), "Output");
    c.output = addChooser (r (289, 366, 104, 30), 5, 115);
    addLabel (r (400, 333, 84, 23), "Glide");
    c.glide = addZoneKnob (r (410, 269, 64, 64), 8, 120, true);
    c.free = addButton (r (415, 366, 54, 23), "FREE", 130, true);

    // MASTER EFFECTS
    addTitle (r (10, 446, 200, 28), "MASTER EFFECTS", false);
    c.zone = addButton (r (438, 448, 54, 23), "ZONE", 140, false);
    // The null entries are the knob and two buttons, which buildEffectColumn fills in. The numbers
    // are the global parameters for on/off and order, and the member pointers name the matching
    // fields of the program record. These assignments must come before the build calls, as they
    // would overwrite the widget pointers with null.
    c.bitReducer = {
        nullptr, nullptr, nullptr, 54, 55, &KESMO_PROGRAM::efx_bitsreducer, &KESMO_PROGRAM::efx_bitsreducer_pre
    };
    c.daft = { nullptr, nullptr, nullptr, 48, 49, &KESMO_PROGRAM::efx_dft, &KESMO_PROGRAM::efx_dft_pre };
    c.saturation = { nullptr, nullptr, nullptr, 51, 52, &KESMO_PROGRAM::efx_softsat, &KESMO_PROGRAM::efx_softsat_pre };
    buildEffectColumn (c.bitReducer, 50, "Bits Red.", 56, 700);
    buildEffectColumn (c.daft, 154, "Daft Freq.", 50, 730);
    buildEffectColumn (c.saturation, 258, "Soft Sat.", 53, 760);
    addLabel (r (362, 574, 84, 23), "Stereo Rot.");
    c.stereoRotation = addGlobalKnob (r (372, 510, 64, 64), 57, 790);
    c.clip = addButton (r (362, 607, 42, 23), "CLIP", 800, true);
    c.rock = addButton (r (404, 607, 42, 23), "ROCK", 810, true);
    c.clip->setConnectedEdges (juce::Button::ConnectedOnRight);
    c.rock->setConnectedEdges (juce::Button::ConnectedOnLeft);

    // Macros
    c.macroTab = addTitle (r (795, 7, 100, 28), "MACRO", true);

    // Columns are 100 units apart and share a centre: for the first, 512 + 52, 532 + 32 and 537 +
    // 27 all give 564. Macro i uses global parameter 8 + i, so the fourth column (i = 3) is
    // parameter 11, with focus orders 360 and 370.
    for (int i = 0; i < 8; ++i)
    {
        c.macroLabels[(size_t) i] = addLabel (r (512 + 100 * i, 134, 104, 23), "Macro " + juce::String (i + 1));
        c.macroKnobs[(size_t) i] = addGlobalKnob (r (532 + 100 * i, 70, 64, 64), 8 + i, 300 + 20 * i);
        c.macroEdit[(size_t) i] = addButton (r (537 + 100 * i, 167, 54, 23), "EDIT", 310 + 20 * i, true);
    }

    const char* envelopeLabels[] = { "Attack", "Decay", "Sustain", "Release", "Amount", "Destination", "Destination" };

    // One set of labels serves both envelope pages, whose controls stand in the same seven
    // columns. Label and knob share a centre, 535 + 52 = 555 + 32 = 587 in the first.
    for (int i = 0; i < 7; ++i)
        c.envelopeLabels[(size_t) i] = addLabel (r (535 + 110 * i, 134, 104, 23), envelopeLabels[i]);

    c.previousPage = place (r (1275, 7, 25, 28),
                            std::make_unique<VectorTextButton> (
                                editor, juce::String::charToString (0xf104), juce::Justification::centred, -1));
    c.nextPage = place (r (1300, 7, 25, 28),
                        std::make_unique<VectorTextButton> (
                            editor, juce::String::charToString (0xf105), juce::Justification::centred, -1));

    for (auto* arrow : { c.previousPage, c.nextPage })
    {
        arrow->setFont (processor->sharedResources().iconFont);
        arrow->setBaseline (-0.05f);
        arrow->addListener (this);
    }

    // The bases are zone parameter indexes, a numbering separate from the global one: zone
    // parameter 48 is the amplitude attack, while global parameter 48 belongs to the Daft column.
    buildEnvelopePage (c.amp, 48, true);
    buildEnvelopePage (c.mod, 76, false);

    // The two panels cover the same rectangle and are added hidden; setPanelVisibility below picks
    // the one to show.
    filterLfoPanel = std::make_unique<FilterLfoEditorComponent> (editor, this, this);
    effectsPanel = std::make_unique<EffectsEditorComponent> (editor, this, this);
    addChildComponent (*filterLfoPanel);
    addChildComponent (*effectsPanel);

    keyboard = std::make_unique<juce::MidiKeyboardComponent> (processor->keyboardState,
                                                              juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard->setMidiChannelsToDisplay (0xffff);
    keyboard->setMidiChannel (1);
    keyboard->setKeyPressBaseOctave (4);
    keyboard->setLowestVisibleKey (24);
    keyboard->setKeyWidth (16.0f);
    keyboard->setVelocity (1.0f, true);
    // The default key mappings are dropped first, otherwise they would remain beside the ones
    // taken from computerKeys.
    keyboard->clearKeyMappings();

    for (int i = 0; computerKeys[i] != 0; ++i)
        keyboard->setKeyPressForNote (juce::KeyPress (computerKeys[i], 0, 0), i);

    // The focus stays with the page, which hands key events on in keyPressed and keyStateChanged.
    // The keyboard lies outside the visible area and should not take focus itself.
    keyboard->setWantsKeyboardFocus (false);
    addAndMakeVisible (*keyboard);

    // Needs both panels and the ZONE button, so it cannot run earlier in the constructor.
    setPanelVisibility();
    repaint();
    lookAndFeelChanged();

    // Registered last: a notice from another thread must never see the panels half built.
    processor->addKesmoListener (this);
    startTimer (20);
}

PerformanceEditorComponent::~PerformanceEditorComponent()
{
    // Timer and listener go first, so that neither a tick nor a processor notice reaches the
    // widgets while they are being destroyed.
    stopTimer();
    processor->removeKesmoListener (this);

    // The window is going away with the page: its resize corner is left alone.
    macroEditorCover.reset();
    macroEditor.reset();

    // The pointers in controls and table do not own anything and dangle after this loop, so
    // nothing that follows may use them.
    for (auto& child : owned)
        child.reset();

    filterLfoPanel.reset();
    effectsPanel.reset();
    keyboard.reset();
    logo.reset();
    setLookAndFeel (nullptr);
}

//==================================================================================================
template <typename Widget>
Widget* PerformanceEditorComponent::place (juce::Rectangle<int> bounds, std::unique_ptr<Widget> widget, int focusOrder)
{
    // The raw pointer is taken before the widget moves into owned, which keeps it alive until the
    // destructor. The pointer itself stays valid when the vector grows, because only the
    // unique_ptr is relocated. The table entry is what makes resized() position the widget.
    auto* w = widget.get();

    if (focusOrder > 0)
        w->setExplicitFocusOrder (focusOrder);

    addAndMakeVisible (*w);
    table.push_back ({ w, bounds });
    owned.push_back (std::move (widget));
    return w;
}

VectorTextLabel* PerformanceEditorComponent::addLabel (juce::Rectangle<int> bounds, const juce::String& text)
{
    return place (bounds, std::make_unique<VectorTextLabel> (editor, text, juce::Justification::centred, -1));
}

VectorTextTitle*
PerformanceEditorComponent::addTitle (juce::Rectangle<int> bounds, const juce::String& text, bool clickable)
{
    auto* title = place (bounds, std::make_unique<VectorTextTitle> (editor, text, juce::Justification::centred, -1));
    title->setJustification (juce::Justification::centredLeft);

    // Only the page tabs are clickable; their clicks arrive in buttonClicked like those of
    // ordinary buttons.
    if (clickable)
    {
        title->setEnabled (true);
        title->addListener (this);
    }

    return title;
}

// With toggles set the button flips its own state before buttonClicked runs, so the handler reads
// the new state. Without it, the state is whatever the code sets from the processor or editor.
SimpleTextButton* PerformanceEditorComponent::addButton (juce::Rectangle<int> bounds,
                                                         const juce::String& text,
                                                         int focusOrder,
                                                         bool toggles)
{
    auto* button = place (bounds, std::make_unique<SimpleTextButton> (editor, text), focusOrder);
    button->setClickingTogglesState (toggles);
    button->setToggleState (false, juce::dontSendNotification);
    button->addListener (this);
    return button;
}

// Global parameters are shown without a morph amount, so morph editing is switched off here
// whatever the page's morph mode is at the time.
GlobalParameterKnob* PerformanceEditorComponent::addGlobalKnob (juce::Rectangle<int> bounds, int index, int focusOrder)
{
    auto* knob = place (bounds, std::make_unique<GlobalParameterKnob> (editor), focusOrder);
    knob->setParameterIndex (index);
    knob->setBubbleProvider (this);
    knob->setMorphEditEnabled (false);
    return knob;
}

// With morph set, the knob stands for two neighbouring zone parameters: the value at index and the
// morph amount at index + 1. The pitch range knob has no such partner, since applyZone and
// readEverythingBack handle its index alone.
ZoneParameterKnob*
PerformanceEditorComponent::addZoneKnob (juce::Rectangle<int> bounds, int index, int focusOrder, bool morph)
{
    auto* knob = place (bounds, std::make_unique<ZoneParameterKnob> (editor), focusOrder);
    knob->setParameterIndex (index);
    knob->setBubbleProvider (this);
    knob->setMorphEditEnabled (morph);
    return knob;
}

SimpleComboboxComponent*
PerformanceEditorComponent::addChooser (juce::Rectangle<int> bounds, int maxChars, int focusOrder)
{
    auto* chooser = place (bounds, std::make_unique<SimpleComboboxComponent> (editor, maxChars), focusOrder);
    chooser->addListener (this);
    return chooser;
}

// Each column takes three focus orders, focus, focus + 10 and focus + 20, so columns need starts
// at least 30 apart, as 700, 730 and 760 are. The two buttons touch at x + 42 and are drawn as one
// pair.
void PerformanceEditorComponent::buildEffectColumn (
    EffectColumn& column, int x, const juce::String& label, int knobIndex, int focus)
{
    addLabel (r (x, 574, 84, 23), label);
    column.knob = addGlobalKnob (r (x + 10, 510, 64, 64), knobIndex, focus);
    column.enable = addButton (r (x, 607, 42, 23), "OFF", focus + 10, true);
    column.order = addButton (r (x + 42, 607, 42, 23), "PRE", focus + 20, true);
    column.enable->setConnectedEdges (juce::Button::ConnectedOnRight);
    column.order->setConnectedEdges (juce::Button::ConnectedOnLeft);
}

// Offsets from base are the layout shared with applyZone and readEverythingBack: attack 0, its
// slope 2, decay 4, slope 6, sustain 8, release 10, slope 12, amount 14, first destination 16 with
// amount 17, second destination 19 with amount 20. Each knob and slope also uses the next index
// for its morph amount. A change here has to be made in all three places.
void PerformanceEditorComponent::buildEnvelopePage (EnvelopePage& page, int base, bool amplitude)
{
    page.base = base;
    page.tab = addTitle (
        amplitude ? r (515, 7, 140, 28) : r (655, 7, 140, 28), amplitude ? "AMP ENVELOPE" : "MOD ENVELOPE", true);

    auto slope = [this] (juce::Rectangle<int> b, int index, int focus, EnvelopeSlopeEditor::SlopeDirection d)
    {
        auto* s = place (b, std::make_unique<ZoneParameterSlopeEditor> (editor, d), focus);
        s->setParameterIndex (index);
        s->setBubbleProvider (this);
        s->setMorphEditEnabled (true);
        return s;
    };

    page.attack = addZoneKnob (r (555, 70, 64, 64), base, 300, true);
    page.attackSlope = slope (r (555, 167, 64, 30), base + 2, 310, EnvelopeSlopeEditor::rising);
    page.decay = addZoneKnob (r (665, 70, 64, 64), base + 4, 320, true);
    page.decaySlope = slope (r (665, 167, 64, 30), base + 6, 330, EnvelopeSlopeEditor::falling);
    page.sustain = addZoneKnob (r (775, 70, 64, 64), base + 8, 340, true);
    page.release = addZoneKnob (r (885, 70, 64, 64), base + 10, 350, true);
    page.releaseSlope = slope (r (885, 167, 64, 30), base + 12, 360, EnvelopeSlopeEditor::falling);
    page.amount = addZoneKnob (r (995, 70, 64, 64), base + 14, 370, true);

    // The slider takes focus order 380 on the amplitude page and pushes the following controls to
    // 390 through 420; on the other page they run from 380 to 410.
    const int f = amplitude ? 10 : 0; // the modulation page has no velocity slider

    // The modulation page leaves velocity unset, so code that walks over both pages must check
    // that pointer.
    if (amplitude)
    {
        page.velocity = place (r (995, 167, 64, 32), std::make_unique<ZoneParameterSlider> (editor, "Velocity"), 380);
        page.velocity->setParameterIndex (5);
        page.velocity->setBubbleProvider (this);
    }

    page.amount1 = addZoneKnob (r (1105, 70, 64, 64), base + 17, 380 + f, true);
    page.destination1 = addChooser (r (1085, 167, 104, 30), 5, 390 + f);
    page.amount2 = addZoneKnob (r (1215, 70, 64, 64), base + 20, 400 + f, true);
    page.destination2 = addChooser (r (1195, 167, 104, 30), 5, 410 + f);
}

//==================================================================================================
juce::Rectangle<int> PerformanceEditorComponent::transformBounds (int x, int y, int width, int height) const
{
    // Turns design units into the pixels of the current window size. Layout and painting both go
    // through it, which keeps drawn backgrounds aligned with the controls.
    return editor->transformBounds (x, y, width, height);
}

// Uses both panels and the keyboard without checks, so the component must not be given a size
// before the constructor has built them.
void PerformanceEditorComponent::resized()
{
    for (auto& entry : table)
    {
        const auto& b = entry.bounds;
        entry.component->setBounds (transformBounds (b.getX(), b.getY(), b.getWidth(), b.getHeight()));
    }

    filterLfoPanel->setBounds (transformBounds (500, 220, 830, 440));
    effectsPanel->setBounds (transformBounds (500, 220, 830, 440));

    // In pixels, just below the visible area: it takes key presses but is never seen.
    keyboard->setBounds (0, getHeight(), getWidth(), 40);
}

// JUCE also calls this from setLookAndFeel, thus at the start of the constructor, before any
// control exists, and at the end of the destructor, after they are gone. It may therefore touch
// only the logo and the processor.
void PerformanceEditorComponent::lookAndFeelChanged()
{
    logo.reset();

    if (auto* shared = processor->sharedResources().logo.get())
    {
        // The logo is recoloured below, so it works on a private copy; changing the shared
        // drawable would alter it for other users too.
        std::unique_ptr<juce::Drawable> copy (shared->createCopy());

        if (auto* composite = dynamic_cast<juce::DrawableComposite*> (copy.get()))
        {
            // Ownership passes from copy to logo, both pointing at the same object, so it must be
            // released first to avoid a double delete. If the drawable is not a composite, copy
            // deletes it and no logo is drawn.
            copy.release();
            logo.reset (composite);
            logo->replaceColour (juce::Colours::white, findColour (KesmoLookAndFeel::logoImageColourId));
        }
    }

    repaint();
}

void PerformanceEditorComponent::paint (juce::Graphics& g)
{
    // The component is declared opaque, so the whole area has to be filled: JUCE paints nothing
    // behind it.
    g.fillAll (findColour (KesmoLookAndFeel::backgroundMainColourId));

    const auto text = transformBounds (67, 8, 248, 40);
    g.setColour (findColour (KesmoLookAndFeel::logoTextColourId));
    g.setFont (processor->sharedResources().boldFont.withHeight ((float) text.getHeight()));
    g.drawText ("KESMO Sampler", text, juce::Justification::centredLeft, false);

    if (logo != nullptr)
        logo->drawWithin (g, transformBounds (436, 8, 42, 42).toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);

    // Takes design units. The order of the calls matters, since later rectangles cover earlier
    // ones: background, highlight bands, then the divider lines on top.
    auto fill = [&] (int x, int y, int w, int h) { g.fillRect (transformBounds (x, y, w, h)); };

    g.setColour (findColour (KesmoLookAndFeel::backgroundHighlightColourId));
    fill (501, 0, 829, 40);
    fill (0, 220, 1330, 40);
    fill (0, 440, 1330, 40);
    fill (39, 260, 20, 35);

    // This patch runs from 1017 to 1037, centred at 1027 above the Amount knob (995 + 32). The
    // macro page has no knob there, so it is left out.
    if (processor->getVisibleEnvelopePanel() != 2)
        fill (1017, 40, 20, 60);

    // These patches belong to the filter and LFO panel's layout and vanish with it, which is why a
    // panel switch must repaint the page as well.
    if (filterLfoPanel != nullptr && filterLfoPanel->isVisible())
    {
        fill (844, 260, 20, 60);
        fill (1259, 260, 20, 60);
        fill (664, 480, 20, 60);
        fill (1078, 480, 20, 60);
    }

    g.setColour (findColour (KesmoLookAndFeel::backgroundDividerColourId));
    fill (0, 220, 1330, 1);
    fill (0, 440, 1330, 1);
    fill (500, 0, 1, 660);
    fill (915, 220, 1, 440);
}

bool PerformanceEditorComponent::keyPressed (const juce::KeyPress& key)
{
    // The result tells JUCE whether the key was used; an unused key travels on to the parent
    // component.
    return keyboard != nullptr && keyboard->keyPressed (key);
}

bool PerformanceEditorComponent::keyStateChanged (bool isKeyDown)
{
    return keyboard != nullptr && computerKeyboard.keyStateChanged (*keyboard, isKeyDown);
}

bool PerformanceEditorComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // File drags are left to the editor. This page only hands them on because it covers the area
    // where they land, and the coordinates pass through unchanged.
    return editor->isInterestedInFileDrag (files);
}

void PerformanceEditorComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    editor->filesDropped (files, x, y);
}

void PerformanceEditorComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    editor->fileDragEnter (files, x, y);
}

void PerformanceEditorComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    editor->fileDragMove (files, x, y);
}

void PerformanceEditorComponent::fileDragExit (const juce::StringArray& files)
{
    editor->fileDragExit (files);
}

void PerformanceEditorComponent::updateSampleEditorOpenButton()
{
    // The editor holds the open state; the button merely mirrors it, so this has to run whenever
    // the sample editor opens or closes.
    controls.edit->setToggleState (editor->isSampleEditorOpen(), juce::dontSendNotification);
}

//==================================================================================================
void PerformanceEditorComponent::showMacroLinkEditorAt (juce::Component* button, int macro)
{
    // The cover spans the page beneath the link editor, so a click beside the editor lands on it
    // and closes both. A fresh pair is made for each opening, which also replaces one still open.
    macroEditorCover.reset();
    macroEditorCover = std::make_unique<TransparentButton> (editor);
    addChildComponent (*macroEditorCover);
    macroEditorCover->setBounds (getLocalBounds());
    macroEditorCover->toFront (false);
    macroEditorCover->addListener (this);

    // Created after the cover and brought to the front after it; in the other order the cover
    // would take the editor's clicks.
    macroEditor.reset();
    macroEditor = std::make_unique<MacroEditorComponent> (editor, this);
    addChildComponent (*macroEditor);
    macroEditor->setAllowedPlacement (SpecialBubbleComponent::below);
    macroEditor->setDisplayMacro (macro);

    // The bubble points at the bottom centre of the button, 5 pixels lower. Button coordinates can
    // be used as they are because the button is a direct child of this page. Without a button it
    // points at the centre of the page.
    if (button != nullptr)
        macroEditor->setPosition (juce::Point<int> (button->getX() + button->getWidth() / 2, button->getBottom() + 5));
    else
        macroEditor->setPosition (getLocalBounds().getCentre());

    macroEditor->toFront (false);
    macroEditorCover->setVisible (true);
    macroEditor->setVisible (true);

    // The cover and the bubble are placed just once and resized() does not move them, so the
    // window must keep its size until hideMacroLinkEditor enables resizing again.
    editor->disableResizingComponents();
}

void PerformanceEditorComponent::hideMacroLinkEditor()
{
    macroEditorCover.reset();
    macroEditor.reset();

    // The clicked EDIT button switched itself on and stays lit while the editor is open. Which one
    // it was is not recorded, so all are switched off.
    for (auto* button : controls.macroEdit)
        button->setToggleState (false, juce::dontSendNotification);

    editor->enableResizingComponents();
}

bool PerformanceEditorComponent::isMacroLinkEditorOpen() const noexcept
{
    return macroEditor != nullptr && macroEditor->isVisible();
}

// Sends all eight macro knobs to the processor, each as a complete host gesture, and reads the
// macro names again.
void PerformanceEditorComponent::updateMacroValues()
{
    for (int i = 0; i < 8; ++i)
    {
        // The same value again: the processor applies the macro's links anew.
        writeGlobal (8 + i, (float) controls.macroKnobs[(size_t) i]->getValue());
        controls.macroLabels[(size_t) i]->setButtonText (processor->getParameterName (8 + i));
    }
}

//==================================================================================================
void PerformanceEditorComponent::pluginParameterChanged (int index, float value)
{
    // Only the index is queued. The timer reads the value itself when it gets there, so several
    // quick changes end with the latest value on screen.
    globalQueue.push (index);

    if (effectsPanel != nullptr)
        effectsPanel->pluginParameterChanged (index, value);

    if (filterLfoPanel != nullptr)
        filterLfoPanel->pluginParameterChanged (index, value);
}

void PerformanceEditorComponent::pluginZoneParameterChanged (int program, int zone, int index, float value)
{
    // Zone -1 stands for all zones, as sent by writeZone, and therefore concerns the shown one
    // too. The relaxed load suffices, because only this single number is needed and no other data
    // depends on it.
    if (zone != -1 && zone != shownZone.load (std::memory_order_relaxed))
        return;

    // The program is not compared: the timer reads the parameter from the current program and
    // zone, so a notice about another program costs this page one needless read and shows nothing
    // wrong.
    zoneQueue.push (index);

    if (filterLfoPanel != nullptr)
        filterLfoPanel->pluginZoneParameterChanged (program, zone, index, value);

    if (effectsPanel != nullptr)
        effectsPanel->pluginZoneParameterChanged (program, zone, index, value);
}

void PerformanceEditorComponent::pluginZoneAdded (int program, int zone)
{
    pluginZoneChanged (program, zone);
}

void PerformanceEditorComponent::pluginZoneRemoved (int program, int zone)
{
    pluginZoneChanged (program, zone);
}

void PerformanceEditorComponent::pluginZoneMetadataChanged (int program, int zone)
{
    pluginZoneChanged (program, zone);
}

void PerformanceEditorComponent::pluginZoneChanged (int program, int zone)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // Left for the timer; a notice that cannot be queued makes it refresh anyway.
        zoneNotices.push (encodeNotice (program, zone));
        return;
    }

    // A change to a program or zone that is not on view needs no refresh, as selecting it later
    // reads everything anyway.
    if (program == processor->getCurrentProgram() && zone == processor->getCurrentZone())
        pluginProgramOrZoneSelectionChanged (program, zone, false);
}

// Exactly one of the two panels is visible afterwards. The repaint is needed because paint() draws
// patches for one of them only.
void PerformanceEditorComponent::setPanelVisibility()
{
    const bool effects = processor->isVisibleEffectsPanel();
    filterLfoPanel->setVisible (! effects);
    effectsPanel->setVisible (effects);
    controls.zone->setToggleState (effects, juce::dontSendNotification);
    repaint();
}

// Off the message thread only a flag is left, so any number of notices between two ticks lead to a
// single applyOptions.
void PerformanceEditorComponent::pluginOptionChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        applyOptions();
    else
        optionNoticePending = true;
}

// Brings the page, both panels and the MORPH and ALL buttons in line with the processor. The MORPH
// click handler only changes the mode, and the lit state of the button is set here.
void PerformanceEditorComponent::applyOptions()
{
    setPanelVisibility();

    const bool morph = processor->isMorphEditModeEnabled();
    ComponentUtils::updateMorphEditState (morph, this);
    ComponentUtils::updateMorphEditState (morph, filterLfoPanel.get());
    ComponentUtils::updateMorphEditState (morph, effectsPanel.get());
    controls.morph->setToggleState (morph, juce::dontSendNotification);
    controls.all->setToggleState (processor->isGlobalEditModeEnabled(), juce::dontSendNotification);
}

// Handles what other threads left behind, apart from single parameters. Returns whether there was
// anything to do, which decides how soon the timer comes back.
bool PerformanceEditorComponent::takeNotices()
{
    bool worked = false;

    // Reading and clearing in one step keeps a notice that arrives during applyOptions: it sets
    // the flag again for the next tick.
    if (optionNoticePending.exchange (false))
    {
        worked = true;
        applyOptions();
    }

    const int program = processor->getCurrentProgram();
    const int zone = processor->getCurrentZone();
    bool refresh = false;

    // The callback changes refresh while drain runs, and the right side of the || is read
    // afterwards, so a match found by the callback survives the assignment. With the operands
    // swapped it would be overwritten by drain's result.
    refresh = zoneNotices.drain (
                  [&] (int notice)
                  {
                      worked = true;
                      refresh = refresh || notice == encodeNotice (program, zone);
                  })
              || refresh;

    if (selectionNoticePending.exchange (false))
        refresh = true;

    if (refresh)
    {
        // The latest selection is shown, whichever notice asked for it.
        pluginProgramOrZoneSelectionChanged (program, zone, selectionNoticeFromMidi.exchange (false));
        worked = true;
    }

    return worked;
}

//==================================================================================================
void PerformanceEditorComponent::timerCallback()
{
    // While the page is hidden the queues are left as they are and the timer keeps running, so the
    // waiting notices are handled once the page shows again.
    if (! isVisible())
        return;

    // Selection notices come first, so the single changes drained below are applied to a page that
    // already shows the right zone.
    bool worked = takeNotices();
    bool readAll = globalQueue.drain (
        [&] (int index)
        {
            worked = true;
            applyGlobal (index);
        });

    const int program = processor->getCurrentProgram();
    const int zone = processor->getCurrentZone();

    // The drain must stand to the left of ||. With readAll first, a lost global change would skip
    // this call and leave the zone queue full.
    readAll = zoneQueue.drain (
                  [&] (int index)
                  {
                      worked = true;
                      applyZone (index, program, zone);
                  })
              || readAll;

    if (readAll)
    {
        // Some change could not be queued: read every control back. The selection did not change, so
        // an open link editor stays open (editing links sends every macro again, which can fill the
        // queue).
        worked = true;
        readEverythingBack (program, zone, false);
    }
    else if (processor->isSelectZoneByMidiEnabled() && shownZone.load() != zone)
    {
        // Catches a zone change for which no notice was handled above, by comparing the zone on
        // view with the current one.
        pluginProgramOrZoneSelectionChanged (program, zone, true);
    }

    const int voices = processor->getNumPlayingVoices (true);

    // The text is set only when the number changes, so an idle page causes no repaint. Seven
    // voices read "07".
    if (voices != lastVoiceCount)
    {
        controls.voiceCounter->setButtonText (juce::String::formatted ("%02d", voices));
        lastVoiceCount = voices;
    }

    // Backs off when idle: 20, 40, 60, 80 and then 100 ms between ticks, and returns to 20 ms as
    // soon as something was handled.
    startTimer (worked ? 20 : juce::jlimit (20, 100, getTimerInterval() + 20));
}

// Shows one global parameter. The value is set without notification throughout; otherwise the
// control would report it as a user's move and write it back to the processor. Must run on the
// message thread.
void PerformanceEditorComponent::applyGlobal (int index)
{
    const float v = processor->getParameter (index);
    auto& c = controls;

    switch (index)
    {
        case 0:
            c.volume->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 2:
            c.pitchWheel->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 3:
            c.modWheel->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 4:
            c.polyphony->setDisplayText (processor->getParameterText (4));
            break;
        case 24:
            c.playMode->setDisplayText (KesmoPlayMode::__text[decodeChoice (v, KesmoPlayMode::count)]);
            break;
        // On/off and order share one refresh, because the state of the column's widgets depends on
        // the record and not on the single value. The saturation and bit reducer pairs work the
        // same way.
        case 48:
        case 49:
            updateDaftState();
            break;
        case 50:
            c.daft.knob->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 51:
        case 52:
            updateSaturationState();
            break;
        case 53:
            c.saturation.knob->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 54:
        case 55:
            updateBitsReducerState();
            break;
        case 56:
            c.bitReducer.knob->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 57:
            c.stereoRotation->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
        case 58:
            c.rock->setToggleState (decodeSwitch (v), juce::dontSendNotification);
            break;
        case 59:
            c.clip->setToggleState (decodeSwitch (v), juce::dontSendNotification);
            break;
        // Indexes 8 to 15 are the macro knobs, so parameter 11 moves the fourth. Other indexes
        // have no control on this page and are ignored.
        default:
            if (index >= 8 && index < 16)
                c.macroKnobs[(size_t) (index - 8)]->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            break;
    }
}

// Shows one zone parameter by finding the control that owns the index. The helpers return true
// once the index is theirs, and the search ends there.
void PerformanceEditorComponent::applyZone (int index, int program, int zone)
{
    auto& c = controls;
    auto value = [&] (int i) { return processor->getZoneParameter (program, zone, i); };
    const float v = value (index);

    // The morph amount is stored as 0 to 1 and shown as -1 to 1: 0.5 becomes 0 and 0.75 becomes
    // 0.5. It lives one index above the knob's own value.
    auto knobAt = [&] (ZoneParameterKnob* knob, int base)
    {
        if (index == base)
            knob->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
        else if (index == base + 1)
            knob->setMorphValue (finiteIn (2.0f * v - 1.0f, -1.0, 1.0), juce::dontSendNotification);
        return index == base || index == base + 1;
    };

    auto slopeAt = [&] (ZoneParameterSlopeEditor* slope, int base)
    {
        if (index == base)
            slope->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
        else if (index == base + 1)
            slope->setMorphValue (finiteIn (2.0f * v - 1.0f, -1.0, 1.0), juce::dontSendNotification);
        return index == base || index == base + 1;
    };

    switch (index)
    {
        case 4:
            c.pitchRange->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            return;
        case 5:
            c.amp.velocity->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            return;
        case 6:
            c.velocity->setValue (finiteIn (v, 0.0, 1.0), juce::dontSendNotification);
            return;
        case 13:
            c.output->setDisplayText (KesmoOutput::__text[decodeChoice (v, KesmoOutput::count)]);
            return;
        default:
            break;
    }

    if (knobAt (c.glide, 8))
        return;

    // The pages cover indexes 48 to 69 and 76 to 97, which do not overlap, so the first match is
    // the only one. The || chain stops at that match.
    for (auto* page : { &c.amp, &c.mod })
    {
        const int b = page->base;

        if (knobAt (page->attack, b) || slopeAt (page->attackSlope, b + 2) || knobAt (page->decay, b + 4)
            || slopeAt (page->decaySlope, b + 6) || knobAt (page->sustain, b + 8) || knobAt (page->release, b + 10)
            || slopeAt (page->releaseSlope, b + 12) || knobAt (page->amount, b + 14) || knobAt (page->amount1, b + 17)
            || knobAt (page->amount2, b + 20))
            return;

        // The destinations sit between the knob pairs: index 95 is 76 + 19, the second destination
        // of the modulation page.
        if (index == b + 16 || index == b + 19)
        {
            auto* chooser = index == b + 16 ? page->destination1 : page->destination2;
            chooser->setDisplayText (KesmoModDest::__text[decodeChoice (v, numDestinations)]);
            return;
        }
    }
}

//==================================================================================================
void PerformanceEditorComponent::pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi)
{
    // The MIDI flag is set before the pending flag because takeNotices tests them in the opposite
    // order. The other way round, the timer could take the notice and miss where it came from.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // A host may select a program on its audio thread: the timer shows the selection then.
        if (fromMidi)
            selectionNoticeFromMidi = true;

        selectionNoticePending = true;
        juce::ignoreUnused (program, zone);
        return;
    }

    // The link editor was opened for a macro of the former selection, so it is closed before new
    // values are shown.
    if (isMacroLinkEditorOpen())
        hideMacroLinkEditor();

    readEverythingBack (program, zone, fromMidi);
}

// Loads every control from the processor and must run on the message thread. Master values and
// both panels are refreshed even when the program has no record; the rest needs one. It leaves the
// link editor alone, which is the reason the timer calls it directly after a lost change.
void PerformanceEditorComponent::readEverythingBack (int program, int zone, bool fromMidi)
{
    auto& c = controls;
    // Stored before any value is read, so a change reported for the new zone from here on passes
    // the filter in pluginZoneParameterChanged and is queued.
    shownZone = zone;

    c.volume->setValue (finiteIn (processor->getMasterVolume(), 0.0, 1.0), juce::dontSendNotification);
    c.pitchWheel->setValue (finiteIn (processor->getMasterPitchbend(), 0.0, 1.0), juce::dontSendNotification);
    c.modWheel->setValue (finiteIn (processor->getMasterModWheel(), 0.0, 1.0), juce::dontSendNotification);
    c.polyphony->setDisplayText (processor->getParameterText (4));

    if (effectsPanel != nullptr)
        effectsPanel->pluginProgramOrZoneSelectionChanged (program, zone, fromMidi);

    if (filterLfoPanel != nullptr)
        filterLfoPanel->pluginProgramOrZoneSelectionChanged (program, zone, fromMidi);

    if (auto* record = processor->getProgramObject (program))
    {
        c.programSelector->setDisplayText (
            KesmoUtils::recordText (record->name), juce::String::formatted ("%03d ", program + 1), {});
        c.playMode->setDisplayText (nameOf (KesmoPlayMode::__text, record->ply_mode));

        for (int i = 0; i < 8; ++i)
        {
            c.macroLabels[(size_t) i]->setButtonText (processor->getParameterName (8 + i));
            c.macroKnobs[(size_t) i]->setValue (finiteIn (processor->getParameter (8 + i), 0.0, 1.0),
                                                juce::dontSendNotification);
        }

        // Guards each access to pzones below. Without a valid zone the controls get neutral
        // values: knobs 0, slopes 0.5, morph amounts 0 and destinations "None".
        const bool valid = record->pzones != nullptr && juce::isPositiveAndBelow (zone, record->num_zones);
        auto value = [&] (int i) { return valid ? processor->getZoneParameter (program, zone, i) : 0.0f; };
        // Value and morph amount are set in one call. The morph needs its own test for validity,
        // since value() returns 0 without a zone and 2 * 0 - 1 would show as -1 instead of the
        // neutral 0.
        auto setKnob = [&] (ZoneParameterKnob* k, int i)
        {
            k->setValues (finiteIn (value (i), 0.0, 1.0),
                          valid ? finiteIn (2.0f * value (i + 1) - 1.0f, -1.0, 1.0) : 0.0,
                          juce::dontSendNotification);
        };
        auto setSlope = [&] (ZoneParameterSlopeEditor* s, int i)
        {
            s->setValues (valid ? finiteIn (value (i), 0.0, 1.0) : 0.5,
                          valid ? finiteIn (2.0f * value (i + 1) - 1.0f, -1.0, 1.0) : 0.0,
                          juce::dontSendNotification);
        };

        if (valid)
        {
            const auto& z = record->pzones[zone];
            // Numbers are shown from 1 with three digits, so zone 0 reads "001 ".
            c.zoneSelector->setDisplayText (KesmoUtils::cleanupSampleFilename (KesmoUtils::recordText (z.name)),
                                            juce::String::formatted ("%03d ", zone + 1),
                                            {});
            c.velocity->setValue (finiteIn (value (6), 0.0, 1.0), juce::dontSendNotification);
            c.pitchRange->setValue (finiteIn (value (4), 0.0, 1.0), juce::dontSendNotification);
            // With fewer than three output channels there is only the main pair, so "Main" is
            // shown whatever the zone has stored.
            c.output->setDisplayText (
                (processor->getTotalNumOutputChannels() >= 3 ? nameOf (KesmoOutput::__text, z.audio_out) : "Main")
                    .toUpperCase());
            c.free->setToggleState (z.glide_auto == 1, juce::dontSendNotification);
            c.free->setButtonText (nameOf (KesmoGlide::__text, z.glide_auto).toUpperCase());
            c.amp.velocity->setValue (finiteIn (value (5), 0.0, 1.0), juce::dontSendNotification);
        }
        else
        {
            c.zoneSelector->setDisplayText ("---", "001 ", {});
            c.velocity->setValue (0.0, juce::dontSendNotification);
            c.pitchRange->setValue (1.0 / 12.0, juce::dontSendNotification);
            c.output->setDisplayText (juce::String ("Main").toUpperCase());
            c.free->setToggleState (false, juce::dontSendNotification);
            c.free->setButtonText (juce::String ("Free").toUpperCase());
            c.amp.velocity->setValue (0.0, juce::dontSendNotification);
        }

        setKnob (c.glide, 8);

        // Uses the same offsets from base as buildEnvelopePage.
        for (auto* page : { &c.amp, &c.mod })
        {
            const int b = page->base;
            setKnob (page->attack, b);
            setSlope (page->attackSlope, b + 2);
            setKnob (page->decay, b + 4);
            setSlope (page->decaySlope, b + 6);
            setKnob (page->sustain, b + 8);
            setKnob (page->release, b + 10);
            setSlope (page->releaseSlope, b + 12);
            setKnob (page->amount, b + 14);
            setKnob (page->amount1, b + 17);
            setKnob (page->amount2, b + 20);
            page->destination1->setDisplayText (
                valid ? KesmoModDest::__text[decodeChoice (value (b + 16), numDestinations)] : "None");
            page->destination2->setDisplayText (
                valid ? KesmoModDest::__text[decodeChoice (value (b + 19), numDestinations)] : "None");
        }

        // The member pointers let one loop serve three effects whose switches are different fields
        // of the record. The -> binds tighter than ->*, so column->switchField is looked up first
        // and then applied to record.
        for (auto* column : { &c.daft, &c.saturation, &c.bitReducer })
        {
            column->knob->setValue (finiteIn (processor->getParameter (column->knob->getParameterIndex()), 0.0, 1.0),
                                    juce::dontSendNotification);
            column->enable->setToggleState (record->*column->switchField == 1, juce::dontSendNotification);
            column->order->setToggleState (record->*column->orderField == 1, juce::dontSendNotification);
        }

        c.stereoRotation->setValue (finiteIn (processor->getParameter (57), 0.0, 1.0), juce::dontSendNotification);
        c.rock->setToggleState (record->efx_rck == 1, juce::dontSendNotification);
        c.clip->setToggleState (record->efx_softclip == 1, juce::dontSendNotification);

        // These set which controls are enabled and visible. They ask the processor for its current
        // program and zone and do not use the arguments of this method.
        updateMasterSectionStatus();
        updateEnvelopeSectionStatus();
        updateDaftState();
        updateSaturationState();
        updateBitsReducerState();
    }

    // Has to follow updateEnvelopeSectionStatus, which takes the focus for the page: here it goes
    // back to the selector the user clicked, so stepping can continue from the keyboard. The
    // pointer is cleared so that later refreshes do not pull the focus there again.
    if (lastClickedSelector != nullptr)
    {
        if (lastClickedSelector->isShowing())
            lastClickedSelector->grabKeyboardFocus();

        lastClickedSelector = nullptr;
    }
}

//==================================================================================================
bool PerformanceEditorComponent::hasValidZone() const
{
    // The check to make before indexing pzones with the current zone: the program must have a
    // record, the record a zone array, and the zone must lie from 0 to num_zones - 1.
    auto* record = processor->getCurrentProgramObject();
    return record != nullptr && record->pzones != nullptr
           && juce::isPositiveAndBelow (processor->getCurrentZone(), record->num_zones);
}

void PerformanceEditorComponent::updateMasterSectionStatus()
{
    const bool valid = hasValidZone();
    auto& c = controls;

    // The casts give the list one element type, as the controls belong to different classes.
    for (juce::Component* control : { (juce::Component*) c.velocity,
                                      (juce::Component*) c.pitchRange,
                                      (juce::Component*) c.glide,
                                      (juce::Component*) c.free })
        control->setEnabled (valid);

    // Choosing an output makes sense only with more than the main stereo pair, hence at least
    // three channels. chooseZoneValue applies the same test.
    c.output->setEnabled (valid && processor->getTotalNumOutputChannels() >= 3);
}

// Shows the page chosen by the processor's panel number: 0 is the amplitude envelope, 1 the
// modulation envelope and 2 the macros. Both envelope pages lie on the same spot, so the hidden
// ones must really be invisible to let clicks through.
void PerformanceEditorComponent::updateEnvelopeSectionStatus()
{
    const bool valid = hasValidZone();
    const int p = processor->getVisibleEnvelopePanel();
    auto& c = controls;

    for (auto* page : { &c.amp, &c.mod })
    {
        const bool shown = page == &c.amp ? p == 0 : p == 1;

        for (juce::Component* control : { (juce::Component*) page->attack,
                                          (juce::Component*) page->attackSlope,
                                          (juce::Component*) page->decay,
                                          (juce::Component*) page->decaySlope,
                                          (juce::Component*) page->sustain,
                                          (juce::Component*) page->release,
                                          (juce::Component*) page->releaseSlope,
                                          (juce::Component*) page->amount,
                                          (juce::Component*) page->velocity,
                                          (juce::Component*) page->amount1,
                                          (juce::Component*) page->destination1,
                                          (juce::Component*) page->amount2,
                                          (juce::Component*) page->destination2 })
        {
            // The velocity entry of the modulation page is null.
            if (control != nullptr)
            {
                control->setEnabled (valid);
                control->setVisible (shown);
            }
        }
    }

    // Both envelope pages share these labels, so they go away only for the macros.
    for (auto* label : c.envelopeLabels)
        label->setVisible (p < 2);

    for (size_t i = 0; i < 8; ++i)
    {
        c.macroLabels[i]->setVisible (p == 2);
        c.macroKnobs[i]->setVisible (p == 2);
        c.macroEdit[i]->setVisible (p == 2);
    }

    c.amp.tab->setAlpha (p == 0 ? 1.0f : 0.5f);
    c.mod.tab->setAlpha (p == 1 ? 1.0f : 0.5f);
    c.macroTab->setAlpha (p == 2 ? 1.0f : 0.5f);

    // Hiding a control can take the focus with it. Taking it back keeps computer keys playing
    // notes, and JUCE lets a component grab the focus only while it is showing.
    if (isShowing())
    {
        grabKeyboardFocus();
        repaint();
    }
}

// Reads the switch from the program record, so it must run after a write and not before. When the
// effect is off its knob and order button are disabled, but the enable button stays usable to
// switch it on again.
void PerformanceEditorComponent::updateEffectState (EffectColumn& column)
{
    auto* record = processor->getCurrentProgramObject();

    if (record == nullptr)
        return;

    const bool on = record->*column.switchField == 1;
    column.knob->setEnabled (on);
    column.order->setEnabled (on);
    column.enable->setButtonText (processor->getParameterText (column.switchIndex).toUpperCase());
    column.order->setButtonText (processor->getParameterText (column.orderIndex).toUpperCase());
    column.order->repaint();
}

void PerformanceEditorComponent::updateDaftState()
{
    updateEffectState (controls.daft);
}

void PerformanceEditorComponent::updateSaturationState()
{
    updateEffectState (controls.saturation);
}

void PerformanceEditorComponent::updateBitsReducerState()
{
    updateEffectState (controls.bitReducer);
}

//==================================================================================================
void PerformanceEditorComponent::writeGlobal (int index, float value)
{
    // Begin and end must come in pairs around the change, since hosts use them to record
    // automation and to treat it as a single edit.
    processor->beginParameterChangeGesture (index);
    processor->setParameterNotifyingHost (index, value);
    processor->endParameterChangeGesture (index);
}

// Does nothing without a valid zone, so callers need not check before writing.
void PerformanceEditorComponent::writeZone (int index, float value, juce::Button* clicked)
{
    if (! hasValidZone())
        return;

    // A click with the right button writes the value to all zones, which -1 stands for; other
    // clicks change the current zone only.
    const int zone = modifiersOf (clicked).isRightButtonDown() ? -1 : processor->getCurrentZone();
    processor->setZoneParameter (processor->getCurrentProgram(), zone, index, value, false);
}

// Blocks until the menu closes and returns the chosen item's id, or 0 when it is dismissed. This
// is why the menus below number their items from 1 upwards. Messages are still handled meanwhile,
// so the selection may have changed on return.
int PerformanceEditorComponent::showPopupMenu (juce::PopupMenu& menu, juce::Component* target)
{
    if (target != nullptr)
        return menu.showAt (target);

    return menu.show();
}

void PerformanceEditorComponent::buttonClicked (juce::Button* button)
{
    auto& c = controls;

    // The call deletes the cover, which is the very button passed in, so button must not be used
    // after it.
    if (button == macroEditorCover.get())
    {
        if (isMacroLinkEditorOpen())
            hideMacroLinkEditor();

        return;
    }

    // The position in the array is the macro number, 0 to 7.
    if (auto it = std::find (c.macroEdit.begin(), c.macroEdit.end(), button); it != c.macroEdit.end())
    {
        showMacroLinkEditorAt (button, (int) (it - c.macroEdit.begin()));
        return;
    }

    if (button == c.mainMenu)
    {
        editor->showMainMenu (button);
    }
    else if (button == c.edit)
    {
        if (editor->isSampleEditorOpen())
            editor->closeSampleEditor();
        else
            editor->openSampleEditor();

        updateSampleEditorOpenButton();
    }
    else if (button == c.all)
    {
        // The button does not toggle itself; its state is read back from the processor after the
        // change.
        processor->setGlobalEditMode (! processor->isGlobalEditModeEnabled());
        c.all->setToggleState (processor->isGlobalEditModeEnabled(), juce::dontSendNotification);
    }
    else if (button == c.zone)
    {
        processor->setIsVisibleEffectsPanel (! processor->isVisibleEffectsPanel());
        setPanelVisibility();
    }
    else if (button == c.morph)
    {
        processor->setMorphEditMode (! processor->isMorphEditModeEnabled());
    }
    else if (button == c.amp.tab || button == c.mod.tab || button == c.macroTab)
    {
        processor->setVisibleEnvelopePanel (button == c.amp.tab ? 0 : button == c.mod.tab ? 1 : 2);
        updateEnvelopeSectionStatus();
    }
    else if (button == c.previousPage || button == c.nextPage)
    {
        // The arrows do nothing without a valid zone, while the tabs above still switch pages.
        if (! hasValidZone())
            return;

        int page = processor->getVisibleEnvelopePanel() + (button == c.nextPage ? 1 : -1);
        // Wraps at both ends: stepping on from page 2 gives 3 and thus 0, stepping back from 0
        // gives -1 and thus 2.
        page = page < 0 ? 2 : (page > 2 ? 0 : page);
        processor->setVisibleEnvelopePanel (page);
        updateEnvelopeSectionStatus();
    }
    else if (button == c.free)
    {
        if (! hasValidZone())
            return;

        // Has to be a reference: the lines after the write read glide_auto again to show what the
        // record now holds, and a copy would still have the old value.
        auto& zone = processor->getCurrentProgramObject()->pzones[processor->getCurrentZone()];
        // Sends the opposite of the current zone's state. With the right button this same value
        // goes to all zones, so they end up equal instead of each being flipped.
        writeZone (7, encodeSwitch (zone.glide_auto == 0), button);
        c.free->setToggleState (zone.glide_auto == 1, juce::dontSendNotification);
        c.free->setButtonText (nameOf (KesmoGlide::__text, zone.glide_auto).toUpperCase());
    }
    else if (button == c.clip || button == c.rock)
    {
        // The click has already flipped the button, so its toggle state is the value wanted.
        writeGlobal (button == c.clip ? 59 : 58, encodeSwitch (button->getToggleState()));
    }
    else
    {
        for (auto* column : { &c.daft, &c.saturation, &c.bitReducer })
        {
            if (button == column->enable || button == column->order)
            {
                writeGlobal (button == column->enable ? column->switchIndex : column->orderIndex,
                             encodeSwitch (button->getToggleState()));
                // Updates the texts and enabled states at once instead of at the next timer tick.
                updateEffectState (*column);
            }
        }
    }
}

void PerformanceEditorComponent::vectorWheelValueChanged (VectorWheel* wheel)
{
    // Only the two wheels report here, so anything but the pitch wheel is the modulation wheel:
    // global parameters 2 and 3, as in applyGlobal.
    writeGlobal (wheel == controls.pitchWheel ? 2 : 3, (float) wheel->getValue());
}

void PerformanceEditorComponent::vectorWheelDisplayValue (VectorWheel* wheel, bool shown)
{
    showBubbleAt (wheel, processor->getParameterText (wheel == controls.pitchWheel ? 2 : 3), shown ? -1 : 750);
}

//==================================================================================================
void PerformanceEditorComponent::nameButtonClicked (SelectorComponent* selector, juce::Button* button)
{
    // Remembered so that readEverythingBack can return the focus to this selector after the new
    // selection has been loaded.
    lastClickedSelector = selector;
    const bool ctrl = modifiersOf (button).isCtrlDown();
    const int program = processor->getCurrentProgram();

    if (selector == controls.programSelector)
    {
        if (ctrl)
            editor->showProgramImportDialog (program);
        else
            editor->showProgramSelectorMenu (selector);
    }
    else if (ctrl)
    {
        editor->showZoneChangeSampleDialog (program, processor->getCurrentZone());
    }
    else
    {
        editor->showZoneSelectorMenu (selector);
    }
}

void PerformanceEditorComponent::prevButtonClicked (SelectorComponent* selector, juce::Button* button)
{
    // Shift on the zone arrows exchanges the sample within the zone and keeps the selection. It
    // returns before the selector is remembered, as no change of selection is meant to follow.
    if (selector == controls.zoneSelector && modifiersOf (button).isShiftDown())
    {
        processor->loadPreviousSampleSamePath (processor->getCurrentProgram(), processor->getCurrentZone());
        return;
    }

    lastClickedSelector = selector;

    if (selector == controls.programSelector)
        processor->selectPreviousProgram();
    else
        processor->selectPreviousZone();
}

void PerformanceEditorComponent::nextButtonClicked (SelectorComponent* selector, juce::Button* button)
{
    if (selector == controls.zoneSelector && modifiersOf (button).isShiftDown())
    {
        processor->loadNextSampleSamePath (processor->getCurrentProgram(), processor->getCurrentZone());
        return;
    }

    lastClickedSelector = selector;

    if (selector == controls.programSelector)
        processor->selectNextProgram();
    else
        processor->selectNextZone();
}

void PerformanceEditorComponent::openButtonClicked (SelectorComponent* selector, juce::Button* button)
{
    lastClickedSelector = selector;

    if (selector == controls.programSelector)
        editor->showProgramOptionsMenu (button);
    else
        editor->showZoneOptionsMenu (button);
}

void PerformanceEditorComponent::nameButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    // The output and destination choosers are dealt with there, step 0 asking for a menu. What
    // remains are the play mode and the polyphony, which belong to the whole program.
    if (chooseZoneValue (chooser, button, 0))
        return;

    auto& c = controls;
    juce::PopupMenu menu;

    if (auto* laf = processor->getLookAndFeel())
        menu.setLookAndFeel (laf);

    auto* program = processor->getCurrentProgramObject();

    if (chooser == c.playMode)
    {
        // Without a program -1 matches no item, so none is ticked.
        const int p = program != nullptr ? program->ply_mode : -1;

        for (int i = 0; i < KesmoPlayMode::count; ++i)
            menu.addItem (i + 1, KesmoPlayMode::__text[i], true, i == p);

        const int result = showPopupMenu (menu, button);

        // A dismissed menu returns 0 and falls outside this range, so nothing is written.
        if (result >= 1 && result <= KesmoPlayMode::count)
        {
            writeGlobal (24, encodeChoice (result - 1, KesmoPlayMode::count));
            chooser->setDisplayText (KesmoPlayMode::__text[result - 1]);
        }
    }
    else if (chooser == c.polyphony)
    {
        // The parameter spreads 1 to 64 voices over 0 to 1: 16 voices are stored as 15/63, and
        // 15/63 * 63 + 1 gives 16 again. Rounding to the nearest number removes the float error,
        // which a plain cast could turn into 15.
        const int current = (int) std::nearbyint ((double) (processor->getParameter (4) * 63.0f + 1.0f));
        const int counts[] = { 2, 4, 8, 12, 16, 18, 24, 32, 48, 64 };

        for (int count : counts)
            menu.addItem (count + 1, juce::String::formatted ("%d voices", count), true, count == current);

        const int result = showPopupMenu (menu, button);

        // Item ids are the count plus 1, so result - 1 is the count itself. A dismissed menu gives
        // -1, which is not in the list.
        if (std::find (std::begin (counts), std::end (counts), result - 1) != std::end (counts))
        {
            // For 16 voices the id is 17 and (17 - 2) / 63 = 15/63, the inverse of the formula
            // above.
            writeGlobal (4, (float) (result - 2) / 63.0f);
            chooser->setDisplayText (processor->getParameterText (4));
        }
    }
}

void PerformanceEditorComponent::prevButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    stepChooser (chooser, button, -1);
}

void PerformanceEditorComponent::nextButtonClicked (SimpleComboboxComponent* chooser, juce::Button* button)
{
    stepChooser (chooser, button, 1);
}

void PerformanceEditorComponent::stepChooser (SimpleComboboxComponent* chooser, juce::Button* button, int step)
{
    if (chooseZoneValue (chooser, button, step))
        return;

    auto& c = controls;

    if (chooser == c.playMode)
    {
        auto* program = processor->getCurrentProgramObject();
        // The three modes are written as a literal here, while applyGlobal decodes with
        // KesmoPlayMode::count; the two must agree. A stored mode outside 0 to 2 counts as 0.
        const int p = program != nullptr && juce::isPositiveAndBelow (program->ply_mode, 3) ? program->ply_mode : 0;
        // Adding 3 keeps the remainder from going negative: stepping back from mode 0 gives (0 - 1
        // + 3) % 3 = 2.
        const int k = (p + step + 3) % 3;
        writeGlobal (24, encodeChoice (k, 3));
        chooser->setDisplayText (KesmoPlayMode::__text[k]);
    }
    else if (chooser == c.polyphony)
    {
        const int current = (int) std::nearbyint ((double) (processor->getParameter (4) * 63.0f + 1.0f));
        // Moves by single voices, including counts the menu does not offer, and stops at 1 and 64
        // instead of wrapping.
        const int count = juce::jlimit (1, 64, current + step);
        writeGlobal (4, (float) (count - 1) / 63.0f);
        chooser->setDisplayText (processor->getParameterText (4));
    }
}

// Serves the output and the four destination choosers for both ways of choosing: step 0 opens a
// menu, -1 and 1 move to the neighbour. True means the chooser was one of these, even if nothing
// was written; false lets the caller try its own choosers.
bool PerformanceEditorComponent::chooseZoneValue (SimpleComboboxComponent* chooser, juce::Button* button, int step)
{
    auto& c = controls;
    const bool output = chooser == c.output;
    int index = output ? 13 : -1;

    for (auto* page : { &c.amp, &c.mod })
    {
        if (chooser == page->destination1)
            index = page->base + 16;
        else if (chooser == page->destination2)
            index = page->base + 19;
    }

    if (index < 0)
        return false;

    // The zone choosers need a zone; the outputs beyond the main pair exist only in a host.
    if (! hasValidZone() || (output && processor->getTotalNumOutputChannels() < 3))
        return true;

    const int n = output ? KesmoOutput::count : numDestinations;
    const auto* const* names = output ? KesmoOutput::__text : KesmoModDest::__text;
    const int current = decodeChoice (
        processor->getZoneParameter (processor->getCurrentProgram(), processor->getCurrentZone(), index), n);
    // Wraps at both ends, because n is added before the remainder is taken: with 5 choices,
    // stepping back from 0 gives (0 - 1 + 5) % 5 = 4.
    int k = (current + step + n) % n;
    juce::String text;

    if (step == 0)
    {
        juce::PopupMenu menu;

        if (auto* laf = processor->getLookAndFeel())
            menu.setLookAndFeel (laf);

        // The menu lists the __descr entries for destinations, while the chooser shows the __text
        // entry of the same index, so both tables must keep the same order.
        for (int i = 0; i < n; ++i)
            menu.addItem (i + 1, output ? KesmoOutput::__text[i] : KesmoModDest::__descr[i], true, i == current);

        const int result = showPopupMenu (menu, button);

        if (result < 1 || result > n)
            return true;

        k = result - 1;
        text = names[k];
    }
    else
    {
        text = output ? juce::String (names[k]).toUpperCase() : juce::String (names[k]);
    }

    // The button is passed on so that writeZone can see whether the right one was used. It also
    // looks up the zone again, so a choice made in the menu goes to the zone that is current when
    // the menu closes.
    writeZone (index, encodeChoice (k, n), button);
    chooser->setDisplayText (text);
    return true;
}
