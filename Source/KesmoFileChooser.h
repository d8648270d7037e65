#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "KesmoComponents.h"

class KesmoEditor;

//==================================================================================================
/**
    The program's own modal file chooser: a file browser inside a dialog box in the editor's
    look-and-feel and file-preview colours. Unlike juce::FileChooser it takes a browser listener
    besides a preview pane, so that a pane can follow single clicks in the file list.

    Message thread only; every browse operation runs a modal loop and returns whether at least one
    file was chosen. A null pane or listener is allowed everywhere.

    The dialog works from the keyboard: when it opens the file list has the focus (the file-name
    box when saving), Up and Down move the selection, typing selects the first file whose name
    starts with the typed text, Return opens the selected file or enters the selected folder, and
    Escape cancels.
*/
class KesmoFileChooser
{
public:
    /** filters: ";"-separated wildcards; empty or white space means "*". */
    KesmoFileChooser (KesmoEditor* editor,
                      const juce::String& title,
                      const juce::File& startingFile,
                      const juce::String& filters);

    bool browseForFileToOpen (juce::FilePreviewComponent* pane, juce::FileBrowserListener* listener);
    bool browseForMultipleFilesToOpen (juce::FilePreviewComponent* pane, juce::FileBrowserListener* listener);
    bool browseForMultipleFilesOrDirectories (juce::FilePreviewComponent* pane, juce::FileBrowserListener* listener);
    /** The chosen file is the name typed into the name box, in the browser's folder, as typed: no
        extension is added. */
    bool browseForFileToSave (bool warnAboutOverwriting,
                              juce::FileBrowserListener* listener,
                              const juce::String& initialFileName);
    bool browseForDirectory (juce::FileBrowserListener* listener);

    /** Opens one plug-in: a VST 2.x shared object or a VST3 bundle, which on Linux is a folder.
        A bundle is chosen as a file is (selected and Open, a double click, or its path typed into
        the path box), other folders are browsed by a double click or a typed path and are never
        the result: Open stays disabled while no file or bundle is selected. The path of an
        existing file typed into the path box is the result. A shared object inside a bundle's
        "Contents/<arch>-linux" folder gives the bundle as the result. */
    bool browseForPluginToOpen();

    /** True for a folder named "*.vst3": the form a VST3 plug-in takes on Linux. */
    static bool isPluginBundle (const juce::File& file);

    /** The VST3 bundle that holds a shared object in its "Contents/<arch>-linux" folder; any
        other file as it is. */
    static juce::File pluginFileFor (const juce::File& file);

    /** The first file of the last dialog, or an empty file when none was chosen. */
    juce::File getResult() const;
    const juce::Array<juce::File>& getResults() const noexcept { return results; }

    const juce::String& getFilters() const noexcept { return filters; }

    /** The dialog's size in design units: 800 x 500 pixels at a GUI scale of 1. */
    static constexpr int dialogWidth = 800, dialogHeight = 500;

    /** The dialog's size in pixels at the editor's GUI scale, no larger than the screen's work
        area when there is a screen. */
    static juce::Point<int> getDialogSize (KesmoEditor& editor);

    /** Builds, runs and destroys one dialog with the browser flags (juce::FileBrowserComponent
        values); fills the results when the user confirms. */
    bool showDialog (int flags,
                     juce::FilePreviewComponent* pane,
                     juce::FileBrowserListener* listener,
                     const juce::String& initialFileName,
                     bool bundlesAreFiles = false);

private:
    KesmoEditor* editor;
    juce::String title;
    juce::String filters;
    juce::File startingFile;
    juce::Array<juce::File> results;

    JUCE_DECLARE_NON_COPYABLE (KesmoFileChooser)
};

//==================================================================================================
/**
    A preview pane for sample files: the waveform and a four-line description of the clicked file,
    the processor's audio preview of it, the preview switch and the preview volume in decibels.

    To work it must be given to a chooser both as the pane and as the listener. The processor's
    preview stops when the pane goes.
*/
class KesmoAudioFilePreviewComponent : public juce::FilePreviewComponent,
                                       public juce::FileBrowserListener,
                                       public juce::Slider::Listener,
                                       public juce::Button::Listener,
                                       public juce::Timer
{
public:
    explicit KesmoAudioFilePreviewComponent (KesmoEditor* editor);
    ~KesmoAudioFilePreviewComponent() override;

    void selectedFileChanged (const juce::File&) override {}
    void selectionChanged() override {}
    void fileClicked (const juce::File& file, const juce::MouseEvent&) override;
    void fileDoubleClicked (const juce::File&) override {}
    void browserRootChanged (const juce::File&) override {}
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Describes and previews the file, as a click in the list does. */
    void showFile (const juce::File& file);

    juce::Slider& getVolumeSlider() noexcept { return volumeSlider; }
    juce::Button& getPrelistenButton() noexcept { return prelistenButton; }
    const juce::AttributedString& getFileInfo() const noexcept { return fileInfo; }
    juce::AudioThumbnail& getThumbnail() noexcept { return thumbnail; }

    /** The four description lines of a reader, each ending in CR LF. */
    static juce::StringArray describe (const juce::AudioFormatReader& reader);

private:
    KesmoEditor* editor;
    juce::AudioThumbnailCache thumbnailCache;
    juce::AudioThumbnail thumbnail;
    SimpleSlider volumeSlider;
    SimpleTextButton prelistenButton;
    juce::AttributedString fileInfo;

    juce::Colour themeColour (int colourId) const;
    void updatePrelistenText();

    JUCE_DECLARE_NON_COPYABLE (KesmoAudioFilePreviewComponent)
};
