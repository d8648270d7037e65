#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Kesmo;
class KesmoSharedResources;

/**
    The processor's one look-and-feel: every colour the interface draws with, the themes those
    colours come from, and the drawing and fonts of the JUCE components the interface uses.

    A theme is an XML properties file "<name>.xml" in the processor's Themes folder, each setting a
    theme key with a colour text (AARRGGBB in hexadecimal). Every colour a theme leaves out takes its
    built-in default, so the program looks complete with no theme at all. The program never writes a
    theme file.

    Fonts follow the processor's GUI scale at each call. Message thread only.
*/
class KesmoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The program's own colour identifiers, each named after its theme key. */
    enum ThemeColourIds
    {
        backgroundMainColourId = 0x9000000,
        backgroundHighlightColourId = 0x9000001,
        backgroundDividerColourId = 0x9000002,
        focusIndicatorColourId = 0x9000003,
        menuButtonBackgroundColourId = 0x9000010,
        menuButtonForegroundColourId = 0x9000011,
        popupMenuGradientTopColourId = 0x9000020,
        popupMenuGradientBottomColourId = 0x9000021,
        popupMenuGradientOutlineColourId = 0x9000022,
        textButtonTextColourId = 0x9000030,
        textButtonIconColourId = 0x9000031,
        textLabelTextColourId = 0x9000032,
        textLabelBackgroundColourId = 0x9000033,
        textTitleTextColourId = 0x9000034,
        comboBackgroundTopColourId = 0x9000040,
        comboBackgroundBottomColourId = 0x9000041,
        comboBackgroundTopHighlightColourId = 0x9000042,
        comboBackgroundBottomHighlightColourId = 0x9000043,
        knobBackgroundColourId = 0x9000050,
        knobBackgroundBottomColourId = 0x9000051,
        knobBackgroundLinesColourId = 0x9000052,
        knobHandleTopColourId = 0x9000053,
        knobHandleBottomColourId = 0x9000054,
        knobHandleBorderColourId = 0x9000055,
        knobHandleTopDisabledColourId = 0x9000056,
        knobHandleBottomDisabledColourId = 0x9000057,
        knobHandleBorderDisabledColourId = 0x9000058,
        knobForegroundColourId = 0x9000059,
        knobMorphColourId = 0x900005A,
        envelopeBackgroundColourId = 0x9000060,
        envelopeForegroundColourId = 0x9000061,
        envelopeMorphColourId = 0x9000062,
        wheelTopColourId = 0x9000070,
        wheelBottomColourId = 0x9000071,
        wheelHandleColourId = 0x9000072,
        wheelOutlineColourId = 0x9000073,
        sliderSmallBackgroundColourId = 0x9000080,
        sliderSmallForegroundColourId = 0x9000081,
        sliderOutlineColourId = 0x9000082,
        ledForegroundTopColourId = 0x9000090,
        ledForegroundBottomColourId = 0x9000091,
        sampleEditorWaveBackgroundColourId = 0x90000E0,
        sampleEditorWaveForegroundColourId = 0x90000E1,
        sampleEditorWaveForegroundBottomColourId = 0x90000E2,
        sampleEditorWaveBorderColourId = 0x90000E3,
        sampleEditorWaveLinesColourId = 0x90000E4,
        sampleEditorWaveTickColourId = 0x90000E5,
        sampleEditorWaveTickBarColourId = 0x90000E6,
        sampleEditorWaveTickBeatColourId = 0x90000E7,
        sampleEditorSelectionBackgroundColourId = 0x90000E8,
        sampleEditorSelectionForegroundColourId = 0x90000E9,
        sampleEditorSelectionForegroundBottomColourId = 0x90000EA,
        sampleEditorSelectionBorderColourId = 0x90000EB,
        sampleEditorSelectionLinesColourId = 0x90000EC,
        sampleEditorSelectionTickColourId = 0x90000ED,
        sampleEditorSelectionTickBarColourId = 0x90000EE,
        sampleEditorSelectionTickBeatColourId = 0x90000EF,
        sampleEditorLoopBarColourId = 0x90000F0,
        sampleEditorLoopBarTextColourId = 0x90000F1,
        sampleEditorCueBarColourId = 0x90000F2,
        sampleEditorCueBarTextColourId = 0x90000F3,
        sampleEditorPlayBarColourId = 0x90000F4,
        sampleEditorListboxBackgroundColourId = 0x90000F5,
        sampleEditorListboxSelectionColourId = 0x90000F6,
        sampleEditorListboxOutlineColourId = 0x90000F7,
        sampleEditorListboxTextColourId = 0x90000F8,
        sampleEditorListboxTextPlayColourId = 0x90000F9,
        sampleEditorListboxTextSelectedColourId = 0x90000FA,
        sampleEditorListboxTextPlaySelectedColourId = 0x90000FB,
        sampleEditorScrollbarBackgroundColourId = 0x90000FC,
        sampleEditorScrollbarThumbColourId = 0x90000FD,
        sampleEditorScrollbarTrackColourId = 0x90000FE,
        alertWindowWarningColourId = 0x9100000,
        alertWindowInfoColourId = 0x9100001,
        alertWindowQuestionColourId = 0x9100002,
        filePreviewBackgroundColourId = 0x9100100,
        filePreviewTitleColourId = 0x9100101,
        filePreviewWaveBackgroundColourId = 0x9100102,
        filePreviewWaveForegroundColourId = 0x9100103,
        filePreviewWaveTextColourId = 0x9100104,
        logoTextColourId = 0x9900000,
        logoImageColourId = 0x9900001,
    };

    /** Builds the list of the themes in the processor's Themes folder; the list is not read again.
        Selects no theme: the colours are the built-in defaults until setTheme. */
    explicit KesmoLookAndFeel (Kesmo* processor);
    ~KesmoLookAndFeel() override;

    /** The name of the theme in force: "" until a theme file has been read. */
    juce::String getTheme() const;

    /** The theme names found when this object was built, sorted ignoring case. */
    juce::StringArray getAvailableThemes() const;

    /** Selects the theme of that name (compared case-sensitively with the list) and applies every
        colour setting: a listed theme whose file exists becomes the theme in force, read again even
        when it already was; otherwise the theme in force stays, and with it the theme option. Then
        the processor stores the option and its open editor repaints. */
    void setTheme (const juce::String& name);

    //==============================================================================================
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getAlertWindowTitleFont() override;
    int getAlertWindowButtonHeight() override;
    int getDefaultMenuBarHeight() override;

    void drawButtonBackground (juce::Graphics&,
                               juce::Button&,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&,
                                juce::TableHeaderComponent&,
                                const juce::String& columnName,
                                int columnId,
                                int width,
                                int height,
                                bool isMouseOver,
                                bool isMouseDown,
                                int columnFlags) override;

    void drawComboBox (juce::Graphics&,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSliderBackground (juce::Graphics&,
                                     int x,
                                     int y,
                                     int width,
                                     int height,
                                     float sliderPos,
                                     float minSliderPos,
                                     float maxSliderPos,
                                     const juce::Slider::SliderStyle,
                                     juce::Slider&) override;
    void drawLinearSlider (juce::Graphics&,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float minSliderPos,
                           float maxSliderPos,
                           const juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&,
                                int x,
                                int y,
                                int width,
                                int height,
                                float sliderPos,
                                float minSliderPos,
                                float maxSliderPos,
                                const juce::Slider::SliderStyle,
                                juce::Slider&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawMenuBarItem (juce::Graphics&,
                          int width,
                          int height,
                          int itemIndex,
                          const juce::String& itemText,
                          bool isMouseOverItem,
                          bool isMenuOpen,
                          bool isMouseOverBar,
                          juce::MenuBarComponent&) override;

    void layoutFileBrowserComponent (juce::FileBrowserComponent&,
                                     juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*,
                                     juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox,
                                     juce::Button* goUpButton) override;
    void drawFileBrowserRow (juce::Graphics&,
                             int width,
                             int height,
                             const juce::File& file,
                             const juce::String& filename,
                             juce::Image* icon,
                             const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription,
                             bool isDirectory,
                             bool isItemSelected,
                             int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;
    juce::Button* createFileBrowserGoUpButton() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&,
                            const juce::Rectangle<int>& area,
                            bool isSeparator,
                            bool isActive,
                            bool isHighlighted,
                            bool isTicked,
                            bool hasSubMenu,
                            const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

    /** Makes the windows under every popup window repaint what it covered when it closes (see
        repaintBelowWhenClosed). */
    void preparePopupMenuWindow (juce::Component& newWindow) override;

    /** Makes the desktop windows under a window (a popup, a dialog, a chooser, an alert) repaint
        what it covered when it is hidden or deleted. JUCE on X11 destroys a window with an XSync,
        which reads the Expose events of the windows below into Xlib's queue; the message loop
        wakes only on the X connection, so those events (and the repaint they ask for) wait for
        the next X event, a mouse move, while the picture of the closed window stays on screen.
        Message thread only; the watch ends with the window. */
    static void repaintBelowWhenClosed (juce::Component& window);

    void drawAlertBox (juce::Graphics&,
                       juce::AlertWindow&,
                       const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawStretchableLayoutResizerBar (
        juce::Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver, bool isMouseDragging) override;

    /** The largest theme file that is read, in bytes; a real theme is a few kilobytes. */
    static constexpr juce::int64 maxThemeFileBytes = 1024 * 1024;

private:
    Kesmo* processor;
    juce::File themesDirectory;
    juce::StringArray availableThemes;
    std::unique_ptr<juce::PropertiesFile> themeFile;
    juce::String currentTheme;

    float getScale() const;
    KesmoSharedResources& resources() const;
    void applyColours();

    JUCE_DECLARE_NON_COPYABLE (KesmoLookAndFeel)
};
