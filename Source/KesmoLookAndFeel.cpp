/*
 * Supplies the colours, fonts and drawing of the plug-in's JUCE user interface and lets an XML
 * theme replace most of the colours. A table maps theme keys to JUCE colour identifiers; setTheme
 * loads a theme's values and applyColours writes the table into the look-and-feel, where the
 * drawing methods read them back with findColour. The constructor scans for themes and applies the
 * defaults, so a selection must come after it and can name only what the scan found. Font heights,
 * file browser sizes and alert icons follow the processor's GUI scale, asked for at each use, so
 * the processor must outlive this object.
 */
#include "KesmoLookAndFeel.h"

#include "Kesmo.h"
#include "KesmoFileIO.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
// What applyTreatment does to a colour after its text is parsed, whether that text came from the
// theme or from the table. It lets one theme value serve as a background in one row and as the
// text colour on that background in another.
enum class Treatment
{
    none,
    opaque,   // alpha forced to FF
    contrast, // made opaque, then black or white, whichever contrasts with it
    fixed     // no key: always the colour shown
};

// One row of the colour table: where a value comes from, what it is worth when the theme is
// silent, and which identifier receives it. Both a key and an identifier are needed because one
// key may feed several identifiers, while a fixed row has no key at all.
struct ColourSetting
{
    const char* key; // null for a fixed colour
    int colourId;
    // Eight hex digits in the order alpha, red, green, blue, parsed exactly as a theme's value is.
    // 80FFFFFF, for example, is white at about half opacity.
    const char* defaultText;
    Treatment treatment;
};

using L = KesmoLookAndFeel;

// Applied in this order: a key may set several identifiers. Every text drawn in these colours reads
// at 4.5:1 or more against the background it is drawn on (WCAG AA): the popup menu highlight, the
// text of grey buttons, JUCE's lists, combo box text and the file list's selection were set so.
const ColourSetting colourSettings[] = {
    { "logo-text", L::logoTextColourId, "FFFFFFFF", Treatment::none },
    { "logo-image", L::logoImageColourId, "FFFFFFFF", Treatment::none },
    { "background-main", L::backgroundMainColourId, "FF242424", Treatment::opaque },
    { "background-highlight", L::backgroundHighlightColourId, "FF555555", Treatment::none },
    { "background-divider", L::backgroundDividerColourId, "FF999999", Treatment::none },
    { "focus-indicator", L::focusIndicatorColourId, "FFFFFE14", Treatment::none },
    { "menu-button-background", L::menuButtonBackgroundColourId, "FFFFFFFF", Treatment::none },
    { "menu-button-foreground", L::menuButtonForegroundColourId, "FF000000", Treatment::none },
    { "popup-menu-text", juce::PopupMenu::textColourId, "FFFAFAFA", Treatment::none },
    { "popup-menu-back", juce::PopupMenu::backgroundColourId, "FF202020", Treatment::opaque },
    { "popup-menu-header-text", juce::PopupMenu::headerTextColourId, "FFFAFAFA", Treatment::none },
    { "popup-menu-text", juce::PopupMenu::highlightedTextColourId, "FFFAFAFA", Treatment::none },
    { "popup-menu-gradient-top", juce::PopupMenu::highlightedBackgroundColourId, "FF476BD2", Treatment::none },
    { "popup-menu-gradient-top", L::popupMenuGradientTopColourId, "FF476BD2", Treatment::none },
    { "popup-menu-gradient-bottom", L::popupMenuGradientBottomColourId, "FF2F52B8", Treatment::none },
    { "popup-menu-gradient-outline", L::popupMenuGradientOutlineColourId, "FF4989DC", Treatment::none },
    { "background-main", juce::ResizableWindow::backgroundColourId, "FF242424", Treatment::opaque },
    { "background-main", juce::FileChooserDialogBox::titleTextColourId, "FF242424", Treatment::contrast },
    { "background-main", juce::Label::textColourId, "FF242424", Treatment::contrast },
    { "alert-window-back", juce::AlertWindow::backgroundColourId, "FF2E2E2E", Treatment::opaque },
    { "alert-window-text", juce::AlertWindow::textColourId, "FFCCCCCC", Treatment::none },
    { "alert-window-outline", juce::AlertWindow::outlineColourId, "FF000000", Treatment::none },
    { "alert-window-info", L::alertWindowInfoColourId, "FF3F6B70", Treatment::none },
    { "alert-window-warning", L::alertWindowWarningColourId, "FF874B23", Treatment::none },
    { "alert-window-question", L::alertWindowQuestionColourId, "FF2C5A1E", Treatment::none },
    { "file-preview-background", L::filePreviewBackgroundColourId, "FF242424", Treatment::none },
    { "file-preview-title", L::filePreviewTitleColourId, "FFFFFFFF", Treatment::none },
    { "file-preview-wave-background", L::filePreviewWaveBackgroundColourId, "BB000000", Treatment::none },
    { "file-preview-wave-foreground", L::filePreviewWaveForegroundColourId, "FFDFE6FD", Treatment::none },
    { "file-preview-wave-text", L::filePreviewWaveTextColourId, "FFFFFFFF", Treatment::none },
    { "text-editor-back", juce::TextEditor::backgroundColourId, "FFFAFAFA", Treatment::none },
    { "text-editor-text", juce::TextEditor::textColourId, "FF000000", Treatment::none },
    { "text-editor-highlight", juce::TextEditor::highlightColourId, "FF3378CC", Treatment::none },
    { "text-editor-highlight-text", juce::TextEditor::highlightedTextColourId, "FF000000", Treatment::none },
    { "text-editor-outline", juce::TextEditor::outlineColourId, "FF6C6C6C", Treatment::none },
    { "text-editor-focus-outline", juce::TextEditor::focusedOutlineColourId, "FFDCDCDC", Treatment::none },
    { "text-editor-shadow", juce::TextEditor::shadowColourId, "66FFFFFF", Treatment::none },
    { "toggle-text-button-off", juce::TextButton::buttonColourId, "FFA4A4A4", Treatment::none },
    { "toggle-text-button-on", juce::TextButton::buttonOnColourId, "FFFFFE14", Treatment::none },
    { "toggle-text-button-on-text", juce::TextButton::textColourOnId, "FF333333", Treatment::none },
    { "toggle-text-button-off-text", juce::TextButton::textColourOffId, "FF000000", Treatment::none },
    { "text-button-text", L::textButtonTextColourId, "FFFFEA14", Treatment::none },
    { "text-button-icon", L::textButtonIconColourId, "CCFFFFFF", Treatment::none },
    { "text-label-text", L::textLabelTextColourId, "FFFFFFFF", Treatment::none },
    { "text-label-background", L::textLabelBackgroundColourId, "FF000000", Treatment::none },
    { "text-title-text", L::textTitleTextColourId, "FFDDDDDD", Treatment::none },
    { "combo-background-top", L::comboBackgroundTopColourId, "FF282828", Treatment::none },
    { "combo-background-bottom", L::comboBackgroundBottomColourId, "FF000000", Treatment::none },
    { "combo-background-top-highlight", L::comboBackgroundTopHighlightColourId, "80FFFFFF", Treatment::none },
    { "combo-background-bottom-highlight", L::comboBackgroundBottomHighlightColourId, "C0000000", Treatment::none },
    { "knob-background", L::knobBackgroundColourId, "FF919191", Treatment::none },
    { "knob-background-bottom", L::knobBackgroundBottomColourId, "FFA0A0A0", Treatment::none },
    { "knob-background-lines", L::knobBackgroundLinesColourId, "FFC8C8C8", Treatment::none },
    { "knob-handle-top", L::knobHandleTopColourId, "FF191919", Treatment::none },
    { "knob-handle-bottom", L::knobHandleBottomColourId, "FF191919", Treatment::none },
    { "knob-handle-border", L::knobHandleBorderColourId, "FF080808", Treatment::none },
    { "knob-handle-top-disabled", L::knobHandleTopDisabledColourId, "FF646464", Treatment::none },
    { "knob-handle-bottom-disabled", L::knobHandleBottomDisabledColourId, "FF646464", Treatment::none },
    { "knob-handle-border-disabled", L::knobHandleBorderDisabledColourId, "FF242424", Treatment::none },
    { "knob-foreground", L::knobForegroundColourId, "FFFCFCFC", Treatment::none },
    { "knob-morph", L::knobMorphColourId, "FF43CEFF", Treatment::none },
    { "wheel-top", L::wheelTopColourId, "FFA0A0A0", Treatment::none },
    { "wheel-bottom", L::wheelBottomColourId, "FF303030", Treatment::none },
    { "wheel-handle", L::wheelHandleColourId, "FFF0F0F0", Treatment::none },
    { "wheel-outline", L::wheelOutlineColourId, "FF000000", Treatment::none },
    { "envelope-background", L::envelopeBackgroundColourId, "FF000000", Treatment::none },
    { "envelope-foreground", L::envelopeForegroundColourId, "FFFFFE14", Treatment::none },
    { "envelope-morph", L::envelopeMorphColourId, "80FFFFFF", Treatment::none },
    { "slider-small-background", L::sliderSmallBackgroundColourId, "FF000000", Treatment::none },
    { "slider-small-foreground", L::sliderSmallForegroundColourId, "FFFFFE14", Treatment::none },
    { "led-foreground-top", L::ledForegroundTopColourId, "FF69D8FF", Treatment::none },
    { "led-foreground-bottom", L::ledForegroundBottomColourId, "FF3CB9E6", Treatment::none },
    { "slider-thumb-foreground", juce::Slider::thumbColourId, "FFFFFE14", Treatment::none },
    { "slider-text-foreground", juce::Slider::textBoxTextColourId, "FF000000", Treatment::none },
    { "slider-text-background", juce::Slider::textBoxBackgroundColourId, "80FFFFFF", Treatment::none },
    { "slider-text-outline", juce::Slider::textBoxOutlineColourId, "FFD3D3D3", Treatment::none },
    { "slider-text-highlight", juce::Slider::textBoxHighlightColourId, "FFD3D3D3", Treatment::none },
    { "slider-outline", L::sliderOutlineColourId, "FFD3D3D3", Treatment::none },
    { "sample-editor-wave-background", L::sampleEditorWaveBackgroundColourId, "FF000000", Treatment::opaque },
    { "sample-editor-wave-foreground", L::sampleEditorWaveForegroundColourId, "FFDFE6FD", Treatment::opaque },
    { "sample-editor-wave-foreground-bottom",
      L::sampleEditorWaveForegroundBottomColourId,
      "FFAFB6CD",
      Treatment::opaque },
    { "sample-editor-wave-border", L::sampleEditorWaveBorderColourId, "FF9FA6BD", Treatment::none },
    { "sample-editor-wave-lines", L::sampleEditorWaveLinesColourId, "FF4A3538", Treatment::none },
    { "sample-editor-wave-tick", L::sampleEditorWaveTickColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-wave-tick-bar", L::sampleEditorWaveTickBarColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-wave-tick-beat", L::sampleEditorWaveTickBeatColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-selection-background", L::sampleEditorSelectionBackgroundColourId, "FF666666", Treatment::opaque },
    { "sample-editor-selection-foreground", L::sampleEditorSelectionForegroundColourId, "FFFFFE14", Treatment::opaque },
    { "sample-editor-selection-foreground-bottom",
      L::sampleEditorSelectionForegroundBottomColourId,
      "FFBFBF00",
      Treatment::opaque },
    { "sample-editor-selection-border", L::sampleEditorSelectionBorderColourId, "FF333333", Treatment::none },
    { "sample-editor-selection-lines", L::sampleEditorSelectionLinesColourId, "FF4A3538", Treatment::none },
    { "sample-editor-selection-tick", L::sampleEditorSelectionTickColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-selection-tick-bar", L::sampleEditorSelectionTickBarColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-selection-tick-beat", L::sampleEditorSelectionTickBeatColourId, "FF69D8FF", Treatment::none },
    { "sample-editor-loop-bar", L::sampleEditorLoopBarColourId, "FFF5D8C5", Treatment::none },
    { "sample-editor-loop-bar-text", L::sampleEditorLoopBarTextColourId, "FF000000", Treatment::none },
    { "sample-editor-cue-bar", L::sampleEditorCueBarColourId, "FFCEF5C5", Treatment::none },
    { "sample-editor-cue-bar-text", L::sampleEditorCueBarTextColourId, "FF000000", Treatment::none },
    { "sample-editor-play-bar", L::sampleEditorPlayBarColourId, "FFFFFFFF", Treatment::none },
    { "sample-editor-listbox-background", L::sampleEditorListboxBackgroundColourId, "FF191919", Treatment::none },
    { "sample-editor-listbox-selection", L::sampleEditorListboxSelectionColourId, "FFFFFE14", Treatment::none },
    { "sample-editor-listbox-outline", L::sampleEditorListboxOutlineColourId, "00FFFFFF", Treatment::none },
    { "sample-editor-listbox-text", L::sampleEditorListboxTextColourId, "FFFFFFFF", Treatment::none },
    { "sample-editor-listbox-text-play", L::sampleEditorListboxTextPlayColourId, "FFFFFFFF", Treatment::none },
    { "sample-editor-listbox-text-selected", L::sampleEditorListboxTextSelectedColourId, "88000000", Treatment::none },
    { "sample-editor-listbox-text-play-selected",
      L::sampleEditorListboxTextPlaySelectedColourId,
      "88000000",
      Treatment::none },
    { "sample-editor-scrollbar-background", L::sampleEditorScrollbarBackgroundColourId, "00000000", Treatment::none },
    { "sample-editor-scrollbar-thumb", L::sampleEditorScrollbarThumbColourId, "FF666666", Treatment::none },
    { "sample-editor-scrollbar-track", L::sampleEditorScrollbarTrackColourId, "FF333333", Treatment::none },
    { "bubble-main", juce::BubbleComponent::backgroundColourId, "CCFFFFFF", Treatment::none },
    { "bubble-outline", juce::BubbleComponent::outlineColourId, "CC202020", Treatment::none },
    { "list-box-background", juce::ListBox::backgroundColourId, "FF161616", Treatment::none },
    { "list-box-outline", juce::ListBox::outlineColourId, "CC202020", Treatment::none },
    { "list-box-text", juce::ListBox::textColourId, "FFFFFFFF", Treatment::none },
    { nullptr, juce::ComboBox::backgroundColourId, "FFFFFFFF", Treatment::fixed },
    { nullptr, juce::ComboBox::buttonColourId, "FF555555", Treatment::fixed },
    { nullptr, juce::ComboBox::outlineColourId, "FFD3D3D3", Treatment::fixed },
    { nullptr, juce::ComboBox::arrowColourId, "FF555555", Treatment::fixed },
    { nullptr, juce::ComboBox::textColourId, "FF000000", Treatment::fixed },
    { nullptr, juce::DirectoryContentsDisplayComponent::highlightColourId, "FF555555", Treatment::fixed },
    { nullptr, juce::KeyboardComponentBase::upDownButtonBackgroundColourId, "FF000000", Treatment::fixed },
    { nullptr, juce::KeyboardComponentBase::upDownButtonArrowColourId, "FFFFFFFF", Treatment::fixed },
    { nullptr, juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, "FF646073", Treatment::fixed },
    { nullptr, juce::MidiKeyboardComponent::keyDownOverlayColourId, "FFC8D1DD", Treatment::fixed },
    { nullptr, juce::MidiKeyboardComponent::textLabelColourId, "FF808080", Treatment::fixed },
};

// Turns the parsed colour into the one that is stored. For a background-main of FF242424, opaque
// returns it unchanged and contrast returns white; for FFEEEEEE contrast returns black, so label
// text follows a light theme without a key of its own.
juce::Colour applyTreatment (juce::Colour colour, Treatment treatment)
{
    switch (treatment)
    {
        case Treatment::opaque:
            return colour.withAlpha ((juce::uint8) 0xff);
        case Treatment::contrast:
            return colour.withAlpha ((juce::uint8) 0xff).contrasting (1.0f);
        case Treatment::none:
        // A fixed row is not special here: it ignores the theme because its key is null, which
        // applyColours tests, and its colour then passes through unchanged.
        case Treatment::fixed:
            break;
    }

    return colour;
}

void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> Theme: " + text);
}

/** WCAG 2 relative luminance of the colour, its alpha ignored. */
double luminance (juce::Colour c)
{
    // Undoes the sRGB encoding of one channel, since luminance adds up only in linear light. Near
    // black the curve is a straight line, above the threshold a power, and the result runs from 0
    // for 0 to 1 for 255.
    auto linear = [] (juce::uint8 v)
    {
        const auto s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };

    // The three weights sum to 1, so black gives 0, white gives 1 and everything else falls
    // between. Green weighs most because the eye is most sensitive to it.
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

// The lighter colour always goes on top, so the order of the arguments does not matter and the
// result is never below 1. Black against white gives (1 + 0.05) / (0 + 0.05) = 21, the largest
// possible value. Alpha plays no part, so a translucent background has to be made opaque or
// blended before it is passed in.
double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** The preferred text colour when it reads at 4.5:1 on the background (WCAG AA), else black or
    white, whichever reads better. */
juce::Colour readableOn (juce::Colour background, juce::Colour preferred)
{
    // White preferred on the yellow FFFFFE14 reaches only about 1.08, so it is refused and the
    // choice below returns black, which reaches about 19.4.
    if (contrastRatio (preferred, background) >= 4.5)
        return preferred;

    // One of the two always passes: even on the background where black and white do equally well,
    // both reach about 4.58. The fallback therefore never drops under the 4.5 asked for above. A
    // tie goes to black.
    return contrastRatio (juce::Colours::black, background) >= contrastRatio (juce::Colours::white, background)
               ? juce::Colours::black
               : juce::Colours::white;
}

// Tells drawLabel which sliders have their value written across the bar. drawLinearSlider tests
// the same two styles itself when it paints the bar, so a style added in one place has to be added
// in the other.
bool isBarSlider (const juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    return style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical;
}

/** The scaled text height of menus (base 14) and alert windows (base 16). */
float scaledFontHeight (float scale, float base)
{
    // The constant part keeps the text from growing in strict proportion to the scale. With base
    // 14, scale 1 gives 1.3 * 14 = 18.2 and scale 2 gives 2.35 * 14 = 32.9, less than double.
    return (scale * 1.05f + 0.25f) * base;
}
} // namespace

//==================================================================================================
KesmoLookAndFeel::KesmoLookAndFeel (Kesmo* p)
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme {
        0xff383838, 0xff292929, 0xff383838, 0xff787878, 0xffffffff, 0xff737373, 0xffffffff, 0xff1a1a1a, 0xffffffff }),
      processor (p)
{
    // The processor is dereferenced at once, so a null pointer is not allowed. The folder is kept
    // because setTheme builds file paths from it later.
    themesDirectory = processor->getApplicationThemesDirectory();

    // Without the folder the list stays empty; every later selection then takes the path for an
    // unknown name and the table's defaults remain in use.
    if (themesDirectory.isDirectory())
    {
        // The false argument keeps the scan to the folder itself, so themes in subfolders are not
        // found.
        for (const auto& entry : juce::RangedDirectoryIterator (
                 themesDirectory, false, "*.xml", juce::File::findFiles, juce::File::FollowSymlinks::yes))
        {
            const auto file = entry.getFile();

            // Only regular files (not a link whose target is gone, nor a pipe that would block the
            // reader), and only names that selecting can find again: the wildcard ignores case, the
            // file system does not.
            if (Programs::isRegularFile (file) && file.getFileName().endsWith (".xml"))
                availableThemes.add (file.getFileNameWithoutExtension());
        }

        // Directory iteration promises no order, so the names are sorted, ignoring case, to give
        // the list a stable order.
        availableThemes.sort (true);
    }

    // Every colour has its value from the start, so nothing drawn before the first selection looks
    // up a colour that is missing.
    applyColours();
}

KesmoLookAndFeel::~KesmoLookAndFeel() = default;

// The name of the last successful selection. A failed one leaves it as it was, whereas a theme
// whose document was refused still counts as selected and is returned here.
juce::String KesmoLookAndFeel::getTheme() const
{
    return currentTheme;
}

// Names without the .xml ending, as collected once by the constructor's scan. A file added to the
// folder afterwards is neither listed nor accepted by setTheme while this object lives.
juce::StringArray KesmoLookAndFeel::getAvailableThemes() const
{
    return availableThemes;
}

// Selects a theme by its name without extension. Whatever the outcome, the colours are applied, a
// name is stored with the processor and the look-and-feel change is sent; only a success changes
// the current name and the loaded values.
void KesmoLookAndFeel::setTheme (const juce::String& name)
{
    // Becomes true once the file was found, not once it was parsed. It decides at the end which
    // name is handed back to the processor.
    bool selected = false;

    // The comparison respects case, so "dark" does not select "Dark.xml". Because the name must be
    // in the scanned list, the path below is built only from names the scan found in the folder.
    if (availableThemes.contains (name, false))
    {
        const auto file = themesDirectory.getChildFile (name + ".xml");

        // Checked again because the file may have been deleted or replaced since the constructor's
        // scan.
        if (Programs::isRegularFile (file))
        {
            logLine ("Parsing theme file " + file.getFullPathName() + "...");

            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;

            // The values are read once, through the document check, and kept in a properties file
            // of no file: nothing reads the theme's file again after it was checked. A file the
            // check refuses is read as no file at all: a theme with no values.
            themeFile = std::make_unique<juce::PropertiesFile> (juce::File(), options);

            // The limits for the document: a size cap and the properties form, which matches the
            // reading of key and value pairs into the properties file below.
            Programs::DocumentRules rules;
            rules.name = "Theme file";
            rules.propertiesForm = true;
            rules.maxBytes = maxThemeFileBytes;
            auto result = juce::Result::ok();
            juce::String reason;

            // A null document leaves the freshly made properties file empty, so no key is found
            // and applyColours falls back to the default of every row. The reason text serves only
            // the log line.
            if (auto document = Programs::parseDocumentFile (file, rules, result, &reason))
                Programs::readPropertiesDocument (*document, *themeFile);
            else
                logLine ("Theme file " + file.getFullPathName() + " cannot be read (" + reason
                         + "), the default colours are used...");

            // Set even when the document was refused: the user's choice stays with this theme, and
            // it takes effect again once its file is mended and selected anew.
            currentTheme = name;
            selected = true;
        }
        else
        {
            logLine ("Selected theme file " + file.getFullPathName() + " does not exists...");
        }
    }
    else
    {
        // Nothing loaded is touched here or in the missing file case. The values of the previous
        // theme stay in place and are applied again below, or the defaults if no theme was ever
        // loaded.
        logLine ("Selected theme '" + name + "' does not have a corresponding theme file in "
                 + themesDirectory.getFullPathName() + "...");
    }

    // Runs before the change is sent, so that components reacting to it find the new colours
    // already in place.
    applyColours();

    // A failed selection keeps the stored choice: a Themes folder missing for one start must not
    // lose the user's theme for good.
    processor->setGuiTheme (selected ? currentTheme : processor->getGuiTheme());
    // Comes last, when both the colours and the stored theme name are settled; sent earlier, it
    // would have components repaint with the old values.
    processor->sendLookAndFeelChange();
}

// Writes every row of the table into the look-and-feel. It starts from the defaults each time and
// not from the current colours, so a key missing in a new theme returns to its default and does
// not keep the previous theme's value.
void KesmoLookAndFeel::applyColours()
{
    for (const auto& setting : colourSettings)
    {
        juce::String text (setting.defaultText);

        // Three cases keep the default: a fixed row, no theme loaded yet, as during construction,
        // and a theme that does not name the key. The null tests must come before the lookup.
        if (setting.key != nullptr && themeFile != nullptr && themeFile->containsKey (setting.key))
            text = themeFile->getValue (setting.key);

        // The text is read as one hex number, so a theme must write all eight digits: FF8800
        // becomes 00FF8800, which is fully transparent unless the row's treatment forces the
        // alpha. One background-main value passes through here four times, twice as an opaque
        // background and twice as contrasting text.
        setColour (setting.colourId, applyTreatment (juce::Colour::fromString (text), setting.treatment));
    }
}

//==================================================================================================
float KesmoLookAndFeel::getScale() const
{
    // Not cached, so a change of the GUI scale shows in the next font, layout or drawing that asks
    // for it.
    return processor->getGuiScaleFactor();
}

// The fonts used below come from here by reference. The processor provides the object, and callers
// derive sized copies with withHeight, leaving the shared fonts unchanged.
KesmoSharedResources& KesmoLookAndFeel::resources() const
{
    return processor->sharedResources();
}

// The base font for menus, labels, combo boxes, slider popups and file rows. Callers that must fit
// a given box replace its height, which also removes the influence of the GUI scale.
juce::Font KesmoLookAndFeel::getPopupMenuFont()
{
    return resources().systemFont.withHeight (scaledFontHeight (getScale(), 14.0f));
}

juce::Font KesmoLookAndFeel::getLabelFont (juce::Label& label)
{
    // The menu font grows with the GUI scale; a label that JUCE lays out at a fixed height (a combo
    // box's text, a dialog's caption) would cut it off, so it never grows past the label's text area.
    auto font = getPopupMenuFont();
    // The area left for text after the label's border is taken off; the full height would let the
    // text run into the border.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

    // A label not laid out yet has no area and keeps the menu height, which avoids a font of
    // height zero. At scale 2, a text area 20 pixels high reduces the 32.9 high menu font to 20.
    if (area.getHeight() > 0 && font.getHeight() > (float) area.getHeight())
        font.setHeight ((float) area.getHeight());

    return font;
}

juce::Font KesmoLookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return getPopupMenuFont();
}

// Takes the height from the box alone, which is expected to have been scaled by its own layout: a
// box 30 pixels high gets text 21 high. positionComboBoxText uses the same font for the label.
juce::Font KesmoLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getPopupMenuFont().withHeight ((float) box.getHeight() * 0.7f);
}

juce::Font KesmoLookAndFeel::getSliderPopupFont (juce::Slider& slider)
{
    return getPopupMenuFont().withHeight ((float) slider.getHeight() * 0.7f);
}

// Follows the button's height and not the GUI scale, so a button 30 pixels high gets text of 19.8.
juce::Font KesmoLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return resources().regularFont.withHeight ((float) buttonHeight * 0.66f);
}

// Uses JUCE's default typeface and not the shared fonts. At scale 1 the height is 1.3 * 16 = 20.8,
// and the title font is derived from it.
juce::Font KesmoLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font().withHeight (scaledFontHeight (getScale(), 16.0f));
}

juce::Font KesmoLookAndFeel::getAlertWindowFont()
{
    return juce::Font().withHeight (scaledFontHeight (getScale(), 14.0f));
}

// Built on the message font so the title stays a tenth taller at every scale: 20.8 becomes 22.88.
juce::Font KesmoLookAndFeel::getAlertWindowTitleFont()
{
    const auto font = getAlertWindowMessageFont();
    return font.withHeight (font.getHeight() * 1.1f).boldened();
}

// Cut to whole pixels, not rounded: scale 1.25 gives 45, and scale 1.3 gives 46 from 46.8.
int KesmoLookAndFeel::getAlertWindowButtonHeight()
{
    return (int) (getScale() * 36.0f);
}

int KesmoLookAndFeel::getDefaultMenuBarHeight()
{
    return 30;
}

//==================================================================================================
void KesmoLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                             juce::Button& button,
                                             const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    // Keyboard focus shows as stronger saturation and a disabled button as lower opacity. Both
    // work on the colour passed in, so they hold for every theme.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha (button.isEnabled() ? 0.9f : 0.5f);

    // Pressed is tested first because a pressed button is usually also under the mouse, and the
    // stronger change has to win.
    if (shouldDrawButtonAsDown)
        baseColour = baseColour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting (0.1f);

    // One pixel less than the button, together with the outline's offset of 0.5, puts a one pixel
    // stroke exactly on whole pixels. For a width of 100 the outline runs from 0.5 to 99.5 and its
    // stroke covers 0 to 100.
    const auto w = (float) button.getWidth() - 1.0f;
    const auto h = (float) button.getHeight() - 1.0f;

    // A button this small has no room for an outline, and the transform further down divides by
    // the height.
    if (w <= 0.0f || h <= 0.0f)
        return;

    // A corner stays round only if neither of its two sides touches a neighbour. A button joined
    // on its left loses both left corners, so a row of joined buttons reads as one shape.
    const bool flatLeft = button.isConnectedOnLeft(), flatRight = button.isConnectedOnRight();
    const bool flatTop = button.isConnectedOnTop(), flatBottom = button.isConnectedOnBottom();

    juce::Path outline;
    outline.addRoundedRectangle (0.5f,
                                 0.5f,
                                 w,
                                 h,
                                 4.0f,
                                 4.0f,
                                 ! (flatLeft || flatTop),
                                 ! (flatRight || flatTop),
                                 ! (flatLeft || flatBottom),
                                 ! (flatRight || flatBottom));

    g.setColour (baseColour);
    g.fillPath (outline);

    const auto alpha = baseColour.getFloatAlpha();
    const auto brightness = baseColour.getBrightness();

    // Squaring the brightness keeps the light edge off dark buttons. At full opacity, brightness 1
    // gives an alpha of 0.4 and brightness 0.5 only 0.1.
    g.setColour (juce::Colours::white.withAlpha (0.4f * alpha * brightness * brightness));
    // Moves the light line down and squeezes it so that it lies just inside the dark outline. For
    // a height of 29, the top edge goes from 0.5 to about 1.4 and the bottom edge from 29.5 to
    // about 28.8.
    g.strokePath (outline,
                  juce::PathStrokeType (1.0f),
                  juce::AffineTransform::translation (0.0f, 1.0f).scaled (1.0f, (h - 1.6f) / h));

    // Drawn after the light line, so the dark edge stays whole where the two strokes overlap.
    g.setColour (juce::Colours::black.withAlpha (0.4f * alpha));
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

//==================================================================================================
void KesmoLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    auto r = header.getLocalBounds();

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // Taking the strip off the rectangle also shrinks it, so the translucent grey below does not
    // run over the dividing line.
    g.fillRect (r.removeFromBottom (1));

    g.setColour (juce::Colour (0xffc0c0c0).withAlpha (0.6f));
    g.fillRect (r);

    g.setColour (juce::Colours::black.withAlpha (0.5f));

    // Counts visible columns only, which is also how getColumnPosition numbers them. The line sits
    // on the last pixel of each column.
    for (int i = header.getNumColumns (true); --i >= 0;)
        g.fillRect (header.getColumnPosition (i).removeFromRight (1));
}

void KesmoLookAndFeel::drawTableHeaderColumn (juce::Graphics& g,
                                              juce::TableHeaderComponent&,
                                              const juce::String& columnName,
                                              int,
                                              int width,
                                              int height,
                                              bool,
                                              bool,
                                              int columnFlags)
{
    // Leaves 4 pixels free on both sides. The lower limit of zero keeps a column narrower than 8
    // pixels from producing a negative width.
    juce::Rectangle<int> area (4, 0, juce::jmax (0, width - 8), juce::jmax (0, height));

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        juce::Path arrow;
        // With y growing downwards, the tip at -0.8 points up for an ascending sort and the one at
        // 0.8 points down. The units do not matter, as the shape is scaled to fit below.
        arrow.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);

        // Cutting the arrow's space off the right of the area keeps the column name from running
        // under it. A header 24 pixels high gives a strip 12 wide, reduced to 8 by 20.
        const auto arrowArea = area.removeFromRight (height / 2).reduced (2).toFloat();

        // In a very low or narrow header nothing is left to scale the arrow into: a height of 8
        // gives a strip 4 wide, which the margin uses up.
        if (! arrowArea.isEmpty())
        {
            g.setColour (juce::Colour (0x99000000));
            g.fillPath (arrow, arrow.getTransformToScaleToFit (arrowArea, true));
        }
    }

    g.setColour (juce::Colours::black);
    g.setFont (resources().boldFont.withHeight ((float) height * 0.6f));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1);
}

//==================================================================================================
void KesmoLookAndFeel::drawComboBox (juce::Graphics& g,
                                     int width,
                                     int height,
                                     bool,
                                     int buttonX,
                                     int buttonY,
                                     int buttonW,
                                     int buttonH,
                                     juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRect (0, 0, width, height);

    const auto bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;

    juce::Path arrows;
    // Two triangles with their tips away from each other, one up and one down. Their bases lie at
    // 0.45 and 0.55 of the button's height, which leaves a gap of a tenth between them.
    arrows.addTriangle (
        bx + 0.5f * bw, by + 0.25f * bh, bx + 0.7f * bw, by + 0.45f * bh, bx + 0.3f * bw, by + 0.45f * bh);
    arrows.addTriangle (
        bx + 0.5f * bw, by + 0.75f * bh, bx + 0.7f * bw, by + 0.55f * bh, bx + 0.3f * bw, by + 0.55f * bh);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath (arrows);
}

// The combo box takes ownership of the returned label. Placing it and setting its font is left to
// positionComboBoxText.
juce::Label* KesmoLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    return new juce::Label ({}, {});
}

void KesmoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Keeps the text clear of the arrows, whose button is taken to be about as wide as the box is
    // high. A box of 200 by 24 gives a label 179 wide starting at 1, which leaves 20 pixels on the
    // right.
    label.setBounds (1, 1, box.getWidth() + 3 - box.getHeight(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

//==================================================================================================
void KesmoLookAndFeel::drawLinearSliderBackground (juce::Graphics& g,
                                                   int x,
                                                   int y,
                                                   int width,
                                                   int height,
                                                   float,
                                                   float,
                                                   float,
                                                   const juce::Slider::SliderStyle,
                                                   juce::Slider& slider)
{
    // A slider only a few pixels across has no room for a track.
    const auto r = juce::jmax (0.0f, (float) (getSliderThumbRadius (slider) - 2));

    juce::Path track;

    // The track is as thick as r, centred across the slider, and reaches half of r beyond both
    // ends so its rounded ends lie outside the travel of the thumb. For x 10, width 200 and r 8 it
    // runs from 6 to 214.
    if (slider.isHorizontal())
        track.addRoundedRectangle (
            (float) x - r * 0.5f, (float) y + (float) height * 0.5f - r * 0.5f, (float) width + r, r, 5.0f);
    else
        track.addRoundedRectangle (
            (float) x + (float) width * 0.5f - r * 0.5f, (float) y - r * 0.5f, r, (float) height + r, 5.0f);

    // The colour table has no row for this identifier, so applyColours leaves the value of JUCE's
    // base class and a theme does not change it.
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillPath (track);

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (track, juce::PathStrokeType (0.5f));
}

void KesmoLookAndFeel::drawLinearSlider (juce::Graphics& g,
                                         int x,
                                         int y,
                                         int width,
                                         int height,
                                         float sliderPos,
                                         float minSliderPos,
                                         float maxSliderPos,
                                         const juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));

    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        const bool enabled = slider.isEnabled();
        // The two factors multiply, which gives 0.9 when enabled and 0.45 when disabled. drawLabel
        // computes the same bar colour to choose its text colour, so the factors must be changed
        // in both places.
        auto colour = slider.findColour (juce::Slider::thumbColourId)
                          .withMultipliedSaturation (enabled ? 1.0f : 0.5f)
                          .withMultipliedSaturation (0.9f);

        // The mouse button test has no enabled condition, while the hover part does, so a disabled
        // slider does not light up under a passing mouse.
        if ((slider.isMouseOverOrDragging() && enabled) || slider.isMouseButtonDown())
            colour = colour.contrasting (0.2f);

        juce::Path bar;

        // A vertical bar fills from the value down to the bottom, since y grows downwards: height
        // 100 with the value at 70 gives a bar 30 high. A horizontal one fills from the left edge
        // to the value.
        if (style == juce::Slider::LinearBarVertical)
            bar.addRectangle ((float) x, sliderPos, (float) width, (float) height - sliderPos);
        else
            bar.addRectangle ((float) x, (float) y, sliderPos - (float) x, (float) height);

        g.setColour (colour);
        g.fillPath (bar);

        g.setColour (slider.findColour (sliderOutlineColourId));
        g.strokePath (bar, juce::PathStrokeType (enabled ? 0.7f : 0.3f));
    }
    else
    {
        // The track goes first so that the thumb lies on top of it.
        drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
    }
}

// The base class is named in the call, so version 2's drawing runs and the flat thumb of version
// 4, this class's direct base, is bypassed.
void KesmoLookAndFeel::drawLinearSliderThumb (juce::Graphics& g,
                                              int x,
                                              int y,
                                              int width,
                                              int height,
                                              float sliderPos,
                                              float minSliderPos,
                                              float maxSliderPos,
                                              const juce::Slider::SliderStyle style,
                                              juce::Slider& slider)
{
    // The glass sphere and pointers of JUCE's second look.
    juce::LookAndFeel_V2::drawLinearSliderThumb (
        g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void KesmoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A slider's value label is a direct child of the slider, which is how it is told apart from
    // ordinary labels. The cast gives null for a label with another parent or none.
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());

    // All other labels keep JUCE's drawing. So does a label being edited, because its text is then
    // shown by the editor on top and must not be painted a second time below it.
    if (slider == nullptr || ! isBarSlider (*slider) || label.isBeingEdited())
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // A bar slider's value runs over the bar and over the empty rest of the slider: each part of
    // the text takes a colour that reads on what lies under it.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    const auto font = getLabelFont (label);
    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto text = label.findColour (juce::Label::textColourId);

    // The pixel position of the value in the slider's own coordinates, the same edge at which
    // drawLinearSlider ends the bar.
    const auto position = slider->getPositionOfValue (slider->getValue());
    auto filled = slider->getLocalBounds().toFloat();
    // Mirrors the bar's shape: a vertical one keeps its bottom and moves its top, a horizontal one
    // keeps its left and moves its right.
    filled = slider->getSliderStyle() == juce::Slider::LinearBarVertical ? filled.withTop (position)
                                                                         : filled.withRight (position);
    // The label may not start at the slider's corner, so the filled part is converted to label
    // coordinates before it is used for clipping.
    filled = label.getLocalArea (slider, filled);

    // The bar's colour as drawLinearSlider paints it at rest. Alpha is forced to full because the
    // contrast calculation ignores it.
    const auto barColour = slider->findColour (juce::Slider::thumbColourId)
                               .withMultipliedSaturation (slider->isEnabled() ? 0.9f : 0.45f)
                               .withAlpha (1.0f);
    const auto restColour = slider->findColour (juce::Slider::backgroundColourId).withAlpha (1.0f);

    g.setFont (font);

    // Draws the same text twice in the same place, once through the bar's area and once through
    // the rest. A letter crossing the edge of the bar thus changes colour exactly there.
    for (const bool onBar : { true, false })
    {
        // Restores the clip after each pass. Without it the second region would be cut with the
        // first, and as the two do not overlap, nothing of the second pass would show.
        juce::Graphics::ScopedSaveState state (g);

        if (onBar)
        {
            g.reduceClipRegion (filled.getSmallestIntegerContainer());
        }
        else
        {
            // Both passes use the same whole-pixel rectangle, so their regions meet without gap or
            // overlap. A bar ending at 50.3 counts as reaching 51 in both.
            juce::RectangleList<int> rest (label.getLocalBounds());
            rest.subtract (filled.getSmallestIntegerContainer());
            g.reduceClipRegion (rest);
        }

        // The label's own colour is kept wherever it is readable. Fading for a disabled label
        // comes after the choice, so it does not influence which colour wins.
        g.setColour (readableOn (onBar ? barColour : restColour, text).withMultipliedAlpha (alpha));
        // Allows as many lines as fit, and at least one when the area is lower than the font. An
        // area 40 high with a font of 18.2 allows two.
        g.drawFittedText (label.getText(),
                          textArea,
                          label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
    }

    // Outside the loop, so the clip is the full label again and the outline is drawn once over
    // both parts.
    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}

void KesmoLookAndFeel::drawMenuBarItem (juce::Graphics& g,
                                        int width,
                                        int height,
                                        int itemIndex,
                                        const juce::String& itemText,
                                        bool isMouseOverItem,
                                        bool isMenuOpen,
                                        bool isMouseOverBar,
                                        juce::MenuBarComponent& menuBar)
{
    // An item at rest reads in the colour of the menus it opens: the bar's own grey carries no
    // button text colour that reads on it.
    if (menuBar.isEnabled() && ! isMenuOpen && ! isMouseOverItem)
    {
        g.setColour (menuBar.findColour (juce::PopupMenu::textColourId));
        g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
        g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
        return;
    }

    // Disabled, hovered and open items keep JUCE's drawing, which sets its own background and text
    // colours for those states.
    juce::LookAndFeel_V4::drawMenuBarItem (
        g, width, height, itemIndex, itemText, isMouseOverItem, isMenuOpen, isMouseOverBar, menuBar);
}

//==================================================================================================
void KesmoLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                   juce::DirectoryContentsDisplayComponent* fileListComponent,
                                                   juce::FilePreviewComponent* previewComp,
                                                   juce::ComboBox* currentPathBox,
                                                   juce::TextEditor* filenameBox,
                                                   juce::Button* goUpButton)
{
    // The sizes below are pixels at a GUI scale of 1 and grow with it, as the fonts drawn in them do.
    const auto scale = getScale();
    // Rounds each size to whole pixels: 22 becomes 33 at a scale of 1.5.
    const auto px = [scale] (int v) { return juce::roundToInt ((float) v * scale); };

    const int browserWidth = browser.getWidth(), browserHeight = browser.getHeight();
    const bool saveMode = browser.isSaveMode();
    // The width between margins of 8 on the left and right; it shrinks below when a preview takes
    // its share, and the list and name box both use it.
    int w = browserWidth - px (16);

    if (previewComp != nullptr)
    {
        // A third goes to the preview and 4 pixels to the gap. At scale 1 and a width of 616, the
        // preview runs from 408 to 608 and the list from 8 to 404.
        const int previewWidth = w / 3;
        previewComp->setBounds (browserWidth - px (8) - previewWidth, px (26), previewWidth, browserHeight - px (26));
        w -= previewWidth + px (4);
    }

    if (goUpButton != nullptr)
        goUpButton->setBounds (px (8), px (4), px (50), px (22));

    // Starts just right of the button, which ends at 58, and stops 8 pixels before the browser's
    // right edge.
    if (currentPathBox != nullptr)
        currentPathBox->setBounds (px (64), px (4), browserWidth - px (72), px (22));

    // The name box's position when there is no list to place it under.
    int y = px (30);

    // The list interface is not itself a component, so the cast is needed before it can be placed.
    // It also covers a null list.
    if (auto* list = dynamic_cast<juce::Component*> (fileListComponent))
    {
        // Save mode keeps room for the name box at the bottom. At scale 1 and a height of 400, the
        // list runs from 30 to 370 and the name box from 374 to 396.
        list->setBounds (px (8), px (30), w, browserHeight - (saveMode ? px (60) : px (30)));
        y = list->getBottom() + px (4);

        // Only a list box has a row height to set here; a tree of files is placed but its rows are
        // left alone.
        if (auto* rows = dynamic_cast<juce::ListBox*> (list))
            rows->setRowHeight (px (22));
    }

    if (filenameBox != nullptr)
    {
        // The 50 pixels on the left are left for the box's caption, and its right edge lines up
        // with the list's.
        if (saveMode)
            filenameBox->setBounds (px (58), y, w - px (50), px (22));

        filenameBox->setVisible (saveMode);
    }

    const auto labelColour = findColour (juce::ResizableWindow::backgroundColourId).contrasting (1.0f);

    // The browser's captions are direct children, so one pass finds them. The colour is set on
    // each label itself, where it takes precedence over the look-and-feel's label colour.
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setColour (juce::Label::textColourId, labelColour);
}

void KesmoLookAndFeel::drawFileBrowserRow (juce::Graphics& g,
                                           int width,
                                           int height,
                                           const juce::File&,
                                           const juce::String& filename,
                                           juce::Image* icon,
                                           const juce::String& fileSizeDescription,
                                           const juce::String& fileTimeDescription,
                                           bool isDirectory,
                                           bool isItemSelected,
                                           int,
                                           juce::DirectoryContentsDisplayComponent& list)
{
    auto* listComponent = dynamic_cast<juce::Component*> (&list);

    // Asks the list first so that colours set on that component or its parents count, and falls
    // back to the look-and-feel if the list is not a component.
    auto colourOf = [this, listComponent] (int colourId)
    { return listComponent != nullptr ? listComponent->findColour (colourId) : findColour (colourId); };

    if (isItemSelected)
        g.fillAll (colourOf (juce::DirectoryContentsDisplayComponent::highlightColourId));

    const int textX = 32;
    const juce::Rectangle<int> iconArea (2, 2, textX - 4, height - 4);
    const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

    if (! iconArea.isEmpty())
    {
        // Images are drawn with the opacity of the current colour, so an opaque one is set first
        // to show icons at full strength.
        g.setColour (juce::Colours::black);

        // A file's own icon comes first, then the default for a folder or document. If there is no
        // default image either, the icon column stays empty and the text does not move.
        if (icon != nullptr && icon->isValid())
            g.drawImageWithin (
                *icon, iconArea.getX(), iconArea.getY(), iconArea.getWidth(), iconArea.getHeight(), placement, false);
        else if (auto* d = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
            d->drawWithin (g, iconArea.toFloat(), placement, 1.0f);
    }

    g.setColour (colourOf (juce::DirectoryContentsDisplayComponent::textColourId));
    const auto font = getPopupMenuFont();
    g.setFont (font.withHeight ((float) height * 0.7f));

    // Size and date need a wide row, and folders never show them. At a width of 500 the name takes
    // 32 to 350, the size 350 to 392 and the date 400 to 492.
    if (width > 450 && ! isDirectory)
    {
        const auto sizeX = juce::roundToInt ((float) width * 0.7f);
        const auto dateX = juce::roundToInt ((float) width * 0.8f);

        g.drawFittedText (filename, textX, 0, sizeX - textX, height, juce::Justification::centredLeft, 1);

        // Size and date keep the row's text colour: a fixed grey would vanish on a dark list or
        // on the selection.
        g.setFont (font.withHeight ((float) height * 0.5f));
        g.drawFittedText (
            fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
        g.drawFittedText (
            fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
    }
    else
    {
        g.drawFittedText (filename, textX, 0, width - textX, height, juce::Justification::centredLeft, 1);
    }
}

// The file browser takes ownership of the returned button.
juce::Button* KesmoLookAndFeel::createFileBrowserGoUpButton()
{
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);

    juce::Path arrowPath;
    // An arrow from the bottom to the top of a nominal 100 unit square, so it points up. Only its
    // proportions matter, because the button scales the image to its own size.
    arrowPath.addArrow ({ 50.0f, 100.0f, 50.0f, 0.0f }, 40.0f, 100.0f, 50.0f);

    juce::DrawablePath arrowImage;
    // The colour is read once and built into the image; a theme selected later does not recolour a
    // button that already exists.
    arrowImage.setFill (findColour (juce::TextButton::textColourOnId));
    arrowImage.setPath (arrowPath);

    // The button keeps its own copy of the drawable, which is why a local one may be passed.
    button->setImages (&arrowImage);
    return button;
}

//==================================================================================================
void KesmoLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    juce::LookAndFeel_V3::drawPopupMenuBackground (g, width, height);
}

// Draws one menu row from the outside in: the icon column is cut from the left, then the submenu
// arrow from the right, and the text gets what is left of the rectangle. The steps must keep this
// order, since each one shrinks the same rectangle.
void KesmoLookAndFeel::drawPopupMenuItem (juce::Graphics& g,
                                          const juce::Rectangle<int>& area,
                                          bool isSeparator,
                                          bool isActive,
                                          bool isHighlighted,
                                          bool isTicked,
                                          bool hasSubMenu,
                                          const juce::String& text,
                                          const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon,
                                          const juce::Colour* textColour)
{
    if (isSeparator)
    {
        auto r = area.reduced (area.getWidth() / 40, 0).reduced (5, 0);
        // Moves down to the middle so that the two lines lie around it: a height of 10 removes 4.
        // The limits keep the amount between zero and the height for very low rows.
        r.removeFromTop (juce::jlimit (0, r.getHeight(), juce::jmax (0, r.getHeight()) / 2 - 1));

        // A dark line directly above a light one looks engraved, and as both are translucent it
        // works on any menu colour.
        g.setColour (juce::Colour (0x33000000));
        g.fillRect (r.removeFromTop (1));
        g.setColour (juce::Colour (0x33ffffff));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto r = area.reduced (1);

    if (isHighlighted)
    {
        // Leaves 3 pixels free on both sides. For an area 200 wide the highlight starts at 3 and
        // is 194 wide, ending at 197.
        const juce::Rectangle<float> highlight ((float) area.getX() + 3.0f,
                                                (float) r.getY(),
                                                (float) juce::jmax (0, r.getWidth() - 4),
                                                (float) r.getHeight());

        // The gradient is given from 0 to the row's height in the context's coordinates and not
        // from the area's top, so it fits a row drawn at y 0.
        g.setGradientFill (juce::ColourGradient::vertical (findColour (popupMenuGradientTopColourId),
                                                           0.0f,
                                                           findColour (popupMenuGradientBottomColourId),
                                                           (float) r.getHeight()));
        g.fillRoundedRectangle (highlight, 5.0f);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // A colour given for the item counts only while it is not highlighted; on the gradient the
        // highlighted text colour has to be used.
        g.setColour (textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId));
    }

    // Changes the opacity of the colour just set, so it must follow the choice above. Tick, arrow,
    // text and shortcut are all drawn in that colour and fade together.
    if (! isActive)
        g.setOpacity (0.3f);

    auto font = getPopupMenuFont();
    // Keeps the text inside rows lower than the scaled font needs: a row 22 high allows about
    // 16.9, so the 18.2 font of scale 1 is reduced.
    const auto maxFontHeight = (float) area.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    // Taken off even when there is neither icon nor tick, so the texts of all rows begin at the
    // same place. A height of 20 gives a column 25 wide.
    const auto iconArea = r.removeFromLeft (juce::jmin (r.getHeight() * 5 / 4, r.getWidth())).reduced (1);

    if (icon != nullptr)
    {
        icon->drawWithin (g,
                          iconArea.toFloat(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyIncreaseInSize,
                          1.0f);
    }
    else if (isTicked)
    {
        const auto tickArea = iconArea.reduced (iconArea.getWidth() / 4, iconArea.getHeight() / 4).toFloat();

        // The scaling needs a real area, which a very small row does not leave.
        if (! tickArea.isEmpty())
        {
            const auto tick = getTickShape (1.0f);
            g.fillPath (tick, tick.getTransformToScaleToFit (tickArea, true));
        }
    }

    if (hasSubMenu)
    {
        // The arrow's size comes from the menu font, and its space is removed before the text is
        // drawn so the two do not collide.
        const auto arrowSize = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowSize).getX();
        const auto centreY = (float) (r.getY() + r.getHeight() / 2);

        juce::Path chevron;
        chevron.startNewSubPath (x, centreY - arrowSize * 0.5f);
        chevron.lineTo (x + arrowSize * 0.6f, centreY);
        chevron.lineTo (x, centreY + arrowSize * 0.5f);

        g.strokePath (chevron,
                      juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // Uses the height after any reduction above, so the shortcut stays smaller than the item's
        // text in low rows too.
        g.setFont (font.withHeight (font.getHeight() * 0.8f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

namespace
{
/** Watches one window and repaints the desktop windows under it when it is hidden or goes;
    deletes itself with the window, so it outlives neither the window nor needs the look-and-feel. */
class CoverRepainter : private juce::ComponentListener
{
public:
    // Must be created with new: nobody keeps the pointer, and the object deletes itself when the
    // window goes.
    explicit CoverRepainter (juce::Component& window) { window.addComponentListener (this); }

private:
    void componentVisibilityChanged (juce::Component& window) override
    {
        // The callback comes for showing as well as hiding, and only hiding uncovers something.
        if (! window.isVisible())
            repaintBelow (window);
    }

    void componentBeingDeleted (juce::Component& window) override
    {
        // The repaint comes first, while the window still has its position and its place on the
        // desktop. The listener is then removed before it is deleted, so the window's list keeps
        // no dangling entry, and nothing may touch this object after the delete.
        repaintBelow (window);
        window.removeComponentListener (this);
        delete this;
    }

    static void repaintBelow (juce::Component& window)
    {
        // A window inside another is repainted over by JUCE itself.
        if (! window.isOnDesktop())
            return;

        // With a window manager the frame around the window goes too.
        auto covered = window.getScreenBounds();

        // The screen bounds cover only the window's content. If the frame's size is not known, the
        // content area alone is used.
        if (auto* peer = window.getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                covered = (*frame).addedTo (covered);

        auto& desktop = juce::Desktop::getInstance();

        // Skips the window itself and windows that are not showing. The area is converted from
        // screen to local coordinates: one at 100, 100 is at 20, 40 in a window placed at 80, 60.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* other = desktop.getComponent (i); other != &window && other->isShowing())
                other->repaint (other->getLocalArea (nullptr, covered));
    }
};
} // namespace

void KesmoLookAndFeel::repaintBelowWhenClosed (juce::Component& window)
{
    // No owner is needed, as the watcher ends with the window. Each call adds another one, so one
    // call for a window is enough.
    new CoverRepainter (window);
}

// JUCE calls this for a new menu window, so every menu drawn with this look-and-feel gets a
// watcher after the base class has done its own preparation.
void KesmoLookAndFeel::preparePopupMenuWindow (juce::Component& newWindow)
{
    juce::LookAndFeel_V4::preparePopupMenuWindow (newWindow);
    repaintBelowWhenClosed (newWindow);
}

//==================================================================================================
void KesmoLookAndFeel::drawAlertBox (juce::Graphics& g,
                                     juce::AlertWindow& alert,
                                     const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& textLayout)
{
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));

    int iconSize = juce::jmin (130, alert.getHeight() + 20);

    // With extra components or more than two buttons the icon is tied to the text's height to keep
    // it off them. A text 40 high limits it to 90 where it would otherwise be 130.
    if (alert.containsAnyExtraComponents() || alert.getNumButtons() > 2)
        iconSize = juce::jmin (iconSize, textArea.getHeight() + 50);

    auto textBounds = textArea;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // The icon starts a tenth of its size above and left of the window's corner and is cut off
        // there: 130 gives -13. The division is done in whole numbers.
        const auto o = (float) -(iconSize / 10);
        const auto n = (float) iconSize;

        juce::Path icon;
        // The question colour and sign are the starting values, so an icon type that is neither
        // warning nor info ends up as a question.
        int colourId = alertWindowQuestionColourId;
        juce::juce_wchar glyph = 0xf128;

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            colourId = alertWindowWarningColourId;
            glyph = 0xf12a;
            icon.addTriangle (o + n * 0.5f, o, o + n, o + n, o, o + n);
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            if (type == juce::MessageBoxIconType::InfoIcon)
            {
                colourId = alertWindowInfoColourId;
                glyph = 0xf129;
            }

            icon.addEllipse (o, o, n, n);
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (resources().iconFont.withHeight (0.75f * n),
                              juce::String::charToString (glyph),
                              o,
                              o,
                              n,
                              n,
                              juce::Justification::centred,
                              1);
        // Adds the sign's outline to the path that already holds the triangle or circle, so both
        // are filled in one go.
        glyphs.createPath (icon);
        // With the even-odd rule the sign, lying inside the shape, becomes a hole through which
        // the window's background shows. Non-zero winding could fill it in and hide it.
        icon.setUsingNonZeroWinding (false);

        g.setColour (alert.findColour (colourId));
        // Scales around the window's corner, so the overhang grows too: at scale 2 an icon from
        // -13 to 117 covers -26 to 234.
        g.fillPath (icon, juce::AffineTransform::scale (getScale()));

        // Makes room for the icon; an alert without one uses the full text area.
        textBounds.removeFromLeft (80);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, textBounds.toFloat());

    // Drawn last because the icon reaches over the window's edge and would otherwise cover part of
    // the line.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (0, 0, alert.getWidth(), alert.getHeight());
}

//==================================================================================================
void KesmoLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    g.setColour (findColour (backgroundDividerColourId));
    // One diagonal from the bottom left to the top right. It looks the same at rest, under the
    // mouse and while dragging, since both flags are ignored.
    g.drawLine (0.0f, (float) h, (float) w, 0.0f, 1.0f);
}

void KesmoLookAndFeel::drawStretchableLayoutResizerBar (
    juce::Graphics& g, int, int, bool, bool isMouseOver, bool isMouseDragging)
{
    const auto colour = findColour (backgroundMainColourId);
    // Dragging is tested as well as hovering, so the bar stays lit when the mouse runs ahead of it
    // during a drag.
    g.fillAll (isMouseOver || isMouseDragging ? colour.contrasting (0.5f) : colour);
}
