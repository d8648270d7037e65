#pragma once

#include "Kesmo.h"
#include "KesmoCompParams.h"
#include "KesmoComputerKeyboard.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class KesmoEditor;
class KesmoVoice;
class SampleEditorContentComponent;
class SampleEditorWaveProperties;
class SampleEditorWaveView;

//==================================================================================================
/** The zone list of the sample editor; the content is its model. */
class SampleEditorZoneListBox : public juce::ListBox
{
public:
    SampleEditorZoneListBox (SampleEditorContentComponent* content, KesmoEditor* editor);

    SampleEditorContentComponent* content;
    KesmoEditor* editor;
    Kesmo* processor;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorZoneListBox)
};

//==================================================================================================
/**
    The whole inside of the sample editor: the properties strip on top, the zone list on the left,
    the wave view on the right, a draggable edge between list and wave, and a hidden keyboard below
    the visible area that turns computer keys into notes. It serves as the content of the sample
    editor's own window or as a child of the main editor.

    It is also the processor listener of the sample editor (it follows program and zone selection
    and the zone notices), the zone list's model, the menu bar model and command target of the
    sample editor's 68 commands, a file drop target, and the provider of the strip's bubbles. It
    edits nothing itself: the commands and the wave view go through the processor's undoable
    sample-editing operations.

    Message thread only, except pluginZoneParameterChanged, which may arrive on any thread.
*/
class SampleEditorContentComponent : public juce::Component,
                                     public FloatingBubblesProvider,
                                     public juce::Timer,
                                     public juce::FileDragAndDropTarget,
                                     public juce::MenuBarModel,
                                     public juce::ListBoxModel,
                                     public juce::ApplicationCommandTarget,
                                     public juce::ComponentListener,
                                     public Kesmo::Listener
{
public:
    /** The command ids, grouped by menu in steps of 0x100. */
    enum CommandIds
    {
        fileLoadBank = 0x3000,
        fileSaveBankAs = 0x3001,
        fileResetBank = 0x3002,
        fileLoadProgram = 0x3100,
        fileSaveProgramAs = 0x3101,
        fileResetProgram = 0x3102,
        fileRenameProgram = 0x3103,
        fileExportProgramSfz16 = 0x3104,
        fileExportProgramSfz24 = 0x3105,
        zoneLoadSample = 0x3200,
        zoneReplaceSample = 0x3201,
        zoneAddNew = 0x3202,
        zoneRename = 0x3203,
        zoneDuplicate = 0x3204,
        zoneDelete = 0x3205,
        zoneDeleteAll = 0x3206,
        zoneExportZones = 0x3207,
        zoneExportSelected = 0x3208,
        editUndo = 0x3300,
        editRedo = 0x3301,
        editRepeat = 0x3302,
        editUndoEnabled = 0x3303,
        editCut = 0x3400,
        editCopy = 0x3401,
        editPaste = 0x3402,
        editMixPaste = 0x3403,
        editTrim = 0x3404,
        editSelectAll = 0x3500,
        editSelectNone = 0x3501,
        zoomIn = 0x3600,
        zoomOut = 0x3601,
        zoomAll = 0x3602,
        zoomSelection = 0x3603,
        effectReverse = 0x3701,
        effectInvert = 0x3702,
        effectSwapChannels = 0x3703,
        effectRemoveDC = 0x3704,
        effectResample = 0x3705,
        effectTrimSilence = 0x3706,
        volumeInsertSilence = 0x3800,
        volumeMute = 0x3801,
        volumeNormalize = 0x3802,
        volumeFadeIn = 0x3803,
        volumeFadeOut = 0x3804,
        sliceInsertAtSelection = 0x3900,
        sliceRemoveFromSelection = 0x3901,
        sliceRemoveAll = 0x3902,
        sliceDetect25 = 0x3903,
        sliceDetect50 = 0x3904,
        sliceDetect75 = 0x3905,
        sliceDetect100 = 0x3906,
        sliceAtTempoSync = 0x3907,
        sliceRender = 0x3908,
        sliceExportMidi = 0x3909,
        sliceStopAtEnd = 0x390a,
        sliceWhiteKeys = 0x390b,
        fileExit = 0x3999,
        editLoopSelection = 0x3a00,
        hostLoadInstrument = 0x3b00,
        hostUnloadInstrument = 0x3b01,
        hostOpenInstrumentEditor = 0x3b02,
        hostCloseInstrumentEditor = 0x3b03,
        hostSampleInstrument = 0x3b04,
        hostStaticBuffers = 0x3b05,
        hostLoadEffect = 0x3c00,
        hostUnloadEffect = 0x3c01,
        hostOpenEffectEditor = 0x3c02,
        hostCloseEffectEditor = 0x3c03
    };

    /** Menu item ids outside the command table. */
    enum MenuItemBases
    {
        recentBankBase = 1000,
        recentProgramBase = 2000,
        recentSampleBase = 3000,
        recentInstrumentBase = 4000,
        /** Above the command ids (0x3000 on), which menuItemSelected hears too, so that every
            program of an instrument with thousands of them has an id of its own. */
        hostedProgramBase = 0x10000
    };

    /** What the sample editor reads of a voice, read without a lock while the audio thread writes
        it: each field is one aligned load, so a stale value costs at most a frame of highlight. */
    struct VoiceState
    {
        int stage = 0, zone = -1, key = -1;
        double position = 0.0;
    };
    static VoiceState readVoice (const KesmoVoice& voice);

    /** Builds the content; it shows nothing until setProgramAndZone. inOwnWindow only decides where
        commands the sample editor does not handle go. */
    SampleEditorContentComponent (KesmoEditor* editor, bool inOwnWindow);
    ~SampleEditorContentComponent() override;

    /** Shows the program and zone: registers the commands, retitles an enclosing sample editor
        window, restores the list width and tells the strip and the wave view. Unless
        keepRowSelection, the zone's row becomes the only selected row. */
    void setProgramAndZone (int program, int zone, bool keepRowSelection);

    SampleEditorWaveView* getWaveViewComponent() const noexcept { return waveView.get(); }
    SampleEditorWaveProperties* getPropertiesStrip() const noexcept { return properties.get(); }
    SampleEditorZoneListBox* getZoneList() const noexcept { return zoneList.get(); }
    juce::MidiKeyboardComponent* getKeyboard() const noexcept { return keyboard.get(); }
    juce::ResizableEdgeComponent* getListEdge() const noexcept { return listEdge.get(); }
    bool isInOwnWindow() const noexcept { return inOwnWindow; }
    int getShownProgram() const noexcept { return shownProgram; }
    int getShownZone() const noexcept { return shownZone; }
    /** True while a voice plays the zone of that row (as of the last timer tick). */
    bool isRowSounding (int row) const;

    /** The number of commands of the sample editor. */
    static int getNumCommands();

    /** True for a plug-in file (extension ".so", any case). */
    static bool isPluginFile (const juce::String& path);

    /** The text of a zone list row (empty without a zone). */
    juce::String getRowText (int row) const;

    //==============================================================================================
    void visibilityChanged() override {}
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemClicked (int, const juce::MouseEvent&) override {}
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursorForRow (int row) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    void pluginParameterChanged (int, float) override {}
    void pluginZoneParameterChanged (int program, int zone, int param, float value) override;
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi) override;
    void pluginZoneAdded (int program, int zone) override;
    void pluginZoneRemoved (int program, int zone) override;
    void pluginZoneChanged (int program, int zone) override;
    void pluginZoneMetadataChanged (int program, int zone) override;
    void pluginOptionChanged() override;

private:
    KESMO_ZONE* getShownZoneRecord() const;
    int scaledHeight (int designHeight) const;
    /** Stores the zone list's width in design units. */
    void storeListWidth();
    void refreshZoneList();
    void showZoneAfterChange (int zone);
    juce::PopupMenu recentFilesMenu (juce::RecentlyOpenedFilesList& list, int baseId) const;
    /** Runs f on the message thread after the current menu or key handling, unless this content is
        gone by then. */
    void post (std::function<void (SampleEditorContentComponent&)> f);
    void takeOverDefaultKeys();

    KesmoEditor* editor;
    Kesmo* processor;
    int shownProgram = -1;
    int shownZone = -1;
    KesmoParameterChangeQueue zoneParameterQueue;
    std::unique_ptr<SampleEditorZoneListBox> zoneList;
    std::unique_ptr<SampleEditorWaveProperties> properties;
    std::unique_ptr<SampleEditorWaveView> waveView;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    KesmoComputerKeyboard computerKeyboard;
    std::unique_ptr<juce::ResizableEdgeComponent> listEdge;
    juce::ComponentBoundsConstrainer listConstrainer;
    juce::Array<bool> soundingFlags;
    bool inOwnWindow;
    bool listShowedSounding = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleEditorContentComponent)
    JUCE_DECLARE_NON_COPYABLE (SampleEditorContentComponent)
};
