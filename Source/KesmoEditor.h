#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>
#include <optional>

class Kesmo;
struct KesmoHostOptions;
class PerformanceEditorComponent;
class ResizableAngleComponent;
class SampleEditorContentComponent;
class SampleEditorWindow;
class SimpleTextButton;

/**
    The main editor of the processor: the performance page at the GUI scale, the sample editor
    embedded or in its own window, the editor commands with their keys, the popup menus, the
    dialogs and the file drops.

    Every component of the interface is laid out in one design space of designWidth x designHeight
    units (the editor's size at a GUI scale of 1.0) and converts its design rectangles to pixels
    through transformBounds, so the whole interface follows the processor's one GUI scale factor.
    Widgets hold the editor and reach the processor, the scale and the shared fonts through it.

    The editor holds no model state: everything it shows lives in the processor, and an editor may
    be destroyed and built again at any time.
*/
class KesmoEditor : public juce::AudioProcessorEditor,
                    public juce::AudioProcessorListener,
                    public juce::ApplicationCommandTarget,
                    public juce::DragAndDropContainer,
                    public juce::FileDragAndDropTarget,
                    public juce::Button::Listener,
                    public juce::Timer
{
public:
    explicit KesmoEditor (Kesmo* processor);
    ~KesmoEditor() override;

    /** The processor that created the editor (not owned). */
    Kesmo& processor;

    /** The design space, in units. */
    static constexpr int designWidth = 1330;
    static constexpr int designHeight = 660;

    /** The editor's size limits while the performance page is shown, in pixels (60 % .. 200 %). */
    static constexpr int minimumWidth = 798, minimumHeight = 396, maximumWidth = 2660, maximumHeight = 1320;
    /** The limits while the sample editor is embedded. */
    static constexpr int minimumEmbeddedWidth = 400, minimumEmbeddedHeight = 300, maximumEmbeddedSize = 16384;
    /** The frame left free for the border resizer while the sample editor is embedded. */
    static constexpr int borderSize = 4;
    /** The second layout comes this long after the last resize. */
    static constexpr int relayoutDelayMs = 1000;

    /** The display whose work area the editor's window is fitted to: of the displays, the one that
        holds the largest part of the window (its bounds on the screen, in logical pixels), the one
        nearest the window's centre when it lies on none; the main display when there is no window
        yet. Null when there are no displays. */
    static const juce::Displays::Display* getFittingDisplay (const juce::Array<juce::Displays::Display>& displays,
                                                             std::optional<juce::Rectangle<int>> window);

    /** The processor's GUI scale factor (0.6 .. 2.0). */
    float getScaleFactor() const;

    /** Converts a rectangle in design units to pixels at the current GUI scale: unchanged at a scale
        of exactly 1.0; otherwise the smallest integer rectangle holding both corners scaled in
        single precision (left and top rounded down, right and bottom up). Coordinates beyond the
        int range saturate at its limits. */
    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

    /** proportion x designWidth and proportion x designHeight, in design units. */
    float getProportionOfDefaultWidth (float proportion) const;
    float getProportionOfDefaultHeight (float proportion) const;

    //==============================================================================================
    // The window

    /** Lays out the children; while nothing is embedded, first stores width / designWidth as the
        processor's GUI scale. */
    void updateComponentsFromScaleFactor();
    /** Size limits, aspect ratio and resizer of the current mode: the corner resizer and the 60 % ..
        200 % limits at a fixed aspect while the page is shown, the border resizer and free limits
        while the sample editor is embedded. */
    void updateEditorResizeProperties();

    /** True while the sample editor is open, in its own window or embedded. */
    bool isSampleEditorOpen() const;
    /** Opens the sample editor for the current program and zone, in its own window when the
        processor's option says so, else embedded at the size stored in `editor_window_state`. */
    void openSampleEditor();
    /** Closes whichever sample editor is open; an embedded one stores its size first. */
    void closeSampleEditor();

    /** Enable or disable the corner resizer (while the macro link editor is open); nothing happens
        while the border resizer is in use. */
    void enableResizingComponents();
    void disableResizingComponents();

    PerformanceEditorComponent* getPerformancePage() const noexcept { return performancePage.get(); }
    SampleEditorWindow* getSampleEditorWindow() const noexcept { return sampleEditorWindow.get(); }
    SampleEditorContentComponent* getEmbeddedSampleEditor() const noexcept { return sampleEditorComponent.get(); }
    juce::MenuBarComponent* getSampleEditorMenuBar() const noexcept { return sampleEditorMenuBar.get(); }
    SimpleTextButton* getSampleEditorCloseButton() const noexcept { return sampleEditorCloseButton.get(); }
    ResizableAngleComponent* getCornerResizer() const noexcept { return cornerResizer.get(); }
    juce::ResizableBorderComponent* getBorderResizer() const noexcept { return borderResizer.get(); }
    juce::ComponentBoundsConstrainer& getSizeConstrainer() noexcept { return constrainer; }
    bool isDragHighlighted() const noexcept { return dragHighlight; }

    //==============================================================================================
    // Commands

    enum CommandIDs
    {
        cmdLoadBank = 0x4000,
        cmdSaveBankAs = 0x4001,
        cmdResetBank = 0x4002,
        cmdLoadProgram = 0x4100,
        cmdSaveProgramAs = 0x4101,
        cmdResetProgram = 0x4102,
        cmdRenameProgram = 0x4103,
        cmdExportProgramSfz16 = 0x4104,
        cmdExportProgramSfz24 = 0x4105,
        cmdSelectPreviousProgram = 0x4106,
        cmdSelectNextProgram = 0x4107,
        cmdLoadSample = 0x4200,
        cmdReplaceSample = 0x4201,
        cmdAddZone = 0x4202,
        cmdRenameZone = 0x4203,
        cmdDuplicateZone = 0x4204,
        cmdDeleteZone = 0x4205,
        cmdDeleteAllZones = 0x4206,
        cmdExportZonesWav = 0x4207,
        cmdSelectPreviousZone = 0x4208,
        cmdSelectNextZone = 0x4209,
        cmdExportSelectedSampleWav = 0x4210,
        cmdChangeZoneByMidiNote = 0x4211,
        cmdCheckUpdates = 0x4800,
        cmdAbout = 0x4900,
        cmdPanic = 0x4901,
        cmdSelectLibraryFolder = 0x4902,
        cmdSelectSamplesFolder = 0x4903
    };

    /** The key in the processor's settings file holding the address "Check Updates..." opens; empty
        or missing, the command opens nothing. */
    static constexpr const char* updatesAddressKey = "updates_address";

    //==============================================================================================
    // Menus. Each show... builds its menu anew, shows it at the component (at the mouse when null)
    // and applies the chosen item; create... and apply... are the two halves.

    void showMainMenu (juce::Component* target);
    void showProgramSelectorMenu (juce::Component* target);
    void showZoneSelectorMenu (juce::Component* target);
    void showProgramOptionsMenu (juce::Component* target);
    void showZoneOptionsMenu (juce::Component* target);

    /** Appends the recent sample at the index as a new zone of the current program; an index past
        the list does nothing. */
    void loadSampleFromRecentSampleFileList (int index);

    /** Item IDs of the main menu. Themes have a range of their own, unbounded above. */
    enum MainMenuIDs
    {
        menuNoOversample = 100,
        menuOversample2x = 101,
        menuOversample4x = 102,
        menuInterpolationNormal = 110,
        menuInterpolationHigh = 111,
        menuInterpolationExtreme = 112,
        menuGlobalEdit = 1100,
        menuMorphEdit = 1101,
        menuZoneByMidi = 1200,
        menuMidiThru = 1201,
        menuPrelisten = 1300,
        menuSaveSamplesPlugin = 1310,
        menuSaveSamplesPreset = 1311,
        menuLogging = 1400,
        menuScaling60 = 2000,
        menuScaling200 = 2004,
        menuEditorInWindow = 2200,
        menuThemeBase = 10000
    };

    /** Item IDs of the options menus: recent lists and the library tree's first folder block. */
    static constexpr int recentProgramsBase = 1000, recentBanksBase = 2000, programLibraryCounter = 2000;
    static constexpr int recentSamplesBase = 1000, sampleLibraryCounter = 1000;

    juce::PopupMenu createMainMenu();
    void applyMainMenuResult (int result);
    juce::PopupMenu createProgramSelectorMenu();
    void applyProgramSelectorMenuResult (int result);
    juce::PopupMenu createZoneSelectorMenu();
    void applyZoneSelectorMenuResult (int result);
    /** The library items of the options menu built last: item ID -> the file its item shows. */
    juce::PopupMenu createProgramOptionsMenu();
    void applyProgramOptionsMenuResult (int result);
    juce::PopupMenu createZoneOptionsMenu();
    void applyZoneOptionsMenuResult (int result);
    const std::map<int, juce::File>& getLibraryMenuFiles() const noexcept { return libraryMenuFiles; }

    /** The instrument library folder (programs) or the samples folder: the option of the sampling
        options when set, else the data directory's child "Instrument Library" or "Samples" (its
        parent when that is a file); created when missing. */
    juce::File getLibraryFolder (bool samples);

    //==============================================================================================
    // File dialogs

    void showBankImportDialog();
    void showBankSaveDialog();
    void showProgramImportDialog (int program);
    void showProgramSaveDialog (int program);
    void showImportSamplesDialog (int program);
    void showZoneChangeSampleDialog (int program, int zone);
    void showExportSamplesDialog (int program);
    void showExportSelectedSampleDialog (int program);
    void showExportMidiFileFromSlicesDialog (int program, int zone);
    void showProgramExportToSfzDialog (int program, int bits);
    void showBLbraryDialog();
    void showBSampleDialog();
    void showHostLoadPluginDialog();
    void showHostLoadEffectDialog();
    void showHostOptionsSaveDialog (KesmoHostOptions& options);
    /** The spread question before a multi-sample import: true and the chosen start key on "Yes",
        false and -1 otherwise. */
    bool showAutoDrumMachineSpreadDialog (int& startKey);

    //==============================================================================================
    // Edit, sampling and about dialogs

    void showBankResetDialog();
    void showProgramResetDialog (int program);
    void showZoneDeleteDialog (int program, int zone);
    void showZoneMultipleDeleteDialog (int program, const juce::SparseSet<int>& zones);
    void showZoneDeleteAllDialog (int program);
    void showZoneDuplicateDialog (int program, int zone);
    void showZoneAddDialog (int program);
    void showProgramRenameDialog (int program);
    void showZoneRenameDialog (int program, const juce::SparseSet<int>& zones);
    void showResampleZoneDialog (int program, int zone);
    void showInsertSilenceDialog (int program, int zone);
    void showVolumeFadeInDialog (int program, int zone);
    void showVolumeFadeOutDialog (int program, int zone);
    void showHostSamplePluginDialog();
    void openAboutComponent();

    //==============================================================================================
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                               juce::StringArray& files,
                                               bool& canMoveFiles) override;
    void buttonClicked (juce::Button* button) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

protected:
    /** Shows the menu at the target (with show() when null) and returns the chosen item ID, 0 for
        none. Tests replace it to walk the menus without showing them. */
    virtual int showPopupMenu (juce::PopupMenu& menu, juce::Component* target);

    /** The commands' "Are You Sure ?" question with the title; true for Ok. */
    virtual bool askAreYouSure (const juce::String& title);
    /** Shows a failed load in the "Orvane Kesmo 2 - Error" box; a success shows nothing. */
    virtual void reportFailure (const juce::Result& result);

    /** The scale to show the editor at for a chosen one: the chosen scale when the editor's
        window fits the work area of its display (getFittingDisplay) at it, else the largest of the
        menu's scales at which it fits (the smallest when none does). */
    float getFittingScale (float chosen) const;

private:
    static juce::Rectangle<int> scaleBounds (float scale, int x, int y, int width, int height);

    /** Puts the fitting scale of the processor's chosen one in effect and sizes the editor to it. */
    void showAtChosenScale();

    void log (const juce::String& text) const;
    bool zonesPresent();
    void collectLibraryItems (const juce::PopupMenu& menu, const juce::File& folder);
    juce::PopupMenu createRecentMenu (juce::RecentlyOpenedFilesList& list, int baseId);

    std::unique_ptr<juce::MenuBarComponent> sampleEditorMenuBar;
    std::unique_ptr<PerformanceEditorComponent> performancePage;
    std::unique_ptr<SampleEditorWindow> sampleEditorWindow;
    std::unique_ptr<SampleEditorContentComponent> sampleEditorComponent;
    std::unique_ptr<SimpleTextButton> sampleEditorCloseButton;
    std::unique_ptr<ResizableAngleComponent> cornerResizer;
    std::unique_ptr<juce::ResizableBorderComponent> borderResizer;
    juce::ComponentBoundsConstrainer constrainer;
    int savedWidth = 0, savedHeight = 0;
    bool dragHighlight = false;
    std::map<int, juce::File> libraryMenuFiles;

    JUCE_DECLARE_NON_COPYABLE (KesmoEditor)
};
