#include "KesmoFileChooser.h"

#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"

#include <cmath>

//==================================================================================================
namespace
{
/** The first button below the root that shows the text, else null. */
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::Button*> (&root); button != nullptr && button->getButtonText() == text)
        return button;

    for (auto* child : root.getChildren())
        if (auto* found = findButton (*child, text))
            return found;

    return nullptr;
}

/** A file browser that works from the keyboard and can take VST3 bundles as files.

    Typing in the file list selects the first row whose name starts with what was typed since the
    selection last changed otherwise (no row: none); Return then opens it as a double click does.

    With bundles as files, a double click on one, or its path typed into the path box and Return,
    chooses it and closes the dialog instead of going inside; so does the typed path of an existing
    file. Other folders are browsed as JUCE's browser does. */
class BundleBrowser : public juce::FileBrowserComponent
{
public:
    BundleBrowser (int flags,
                   const juce::File& start,
                   const juce::FileFilter* filter,
                   juce::FilePreviewComponent* pane,
                   bool bundlesAreFiles)
        : juce::FileBrowserComponent (flags, start, filter, pane), bundles (bundlesAreFiles)
    {
        if (! bundles)
            return;

        // The path box is the browser's one combo box; JUCE browses to the folder of whatever is
        // typed there, which a bundle or a plug-in's file must not be.
        for (auto* child : getChildren())
            if (auto* pathBox = dynamic_cast<juce::ComboBox*> (child))
            {
                auto browse = pathBox->onChange;
                pathBox->onChange = [this, pathBox, browse]
                {
                    const auto typed = pathBox->getText().trim().unquoted();

                    if (juce::File::isAbsolutePath (typed) && isPluginChoice (juce::File (typed)))
                        choose (juce::File (typed));
                    else if (browse != nullptr)
                        browse();
                };
            }
    }

    /** What a plug-in chooser may hand on: a file or a VST3 bundle, never another folder. */
    static bool isPluginChoice (const juce::File& file)
    {
        return file.existsAsFile() || KesmoFileChooser::isPluginBundle (file);
    }

    void fileDoubleClicked (const juce::File& file) override
    {
        if (bundles && KesmoFileChooser::isPluginBundle (file))
            choose (file);
        else
            juce::FileBrowserComponent::fileDoubleClicked (file);
    }

    void selectionChanged() override
    {
        if (! typingAhead)
            typed.clear();

        juce::FileBrowserComponent::selectionChanged();
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        auto* list = dynamic_cast<juce::FileListComponent*> (getDisplayComponent());
        const auto character = key.getTextCharacter();
        const auto mods = key.getModifiers();

        if (list != nullptr && list->hasKeyboardFocus (true) && character >= ' ' && ! mods.isCommandDown()
            && ! mods.isAltDown())
        {
            typeAhead (*list, character);
            return true;
        }

        return juce::FileBrowserComponent::keyPressed (key);
    }

    /** The file-name box: the browser's one text box of its own (the path box's is inside the
        combo box). */
    juce::TextEditor* getNameBox() const
    {
        for (auto* child : getChildren())
            if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
                return nameBox;

        return nullptr;
    }

    /** The component that has the keyboard focus when the dialog opens: the file-name box when
        saving, else the file list. */
    juce::Component* getFirstFocus() const
    {
        if (isSaveMode())
            return getNameBox();

        return dynamic_cast<juce::Component*> (getDisplayComponent());
    }

    /** The bundle or file chosen by a double click or a typed path, else an empty file. */
    juce::File chosen;

private:
    bool bundles;
    juce::String typed;
    bool typingAhead = false;

    void choose (const juce::File& file)
    {
        chosen = file;

        if (auto* box = findParentComponentOfClass<juce::FileChooserDialogBox>())
            box->exitModalState (1);
    }

    void typeAhead (juce::FileListComponent& list, juce::juce_wchar character)
    {
        auto rowStartingWith = [&list] (const juce::String& prefix)
        {
            auto& contents = list.directoryContentsList;

            for (int i = 0; i < contents.getNumFiles(); ++i)
                if (contents.getFile (i).getFileName().startsWithIgnoreCase (prefix))
                    return i;

            return -1;
        };

        typed << juce::String::charToString (character);
        auto row = rowStartingWith (typed);

        if (row < 0)
        {
            typed = juce::String::charToString (character);
            row = rowStartingWith (typed);
        }

        const juce::ScopedValueSetter<bool> selecting (typingAhead, true);

        if (row < 0)
            list.deselectAllRows();
        else
            list.selectRow (row);
    }
};

/** Keeps a plug-in chooser's Open button disabled while it would hand on a folder that is not a
    bundle: the dialog box enables it for any existing folder, the browser's own one when nothing is
    selected included. Either of the two may hear of a change first, so the guard follows both the
    browser and the button. */
class PluginOpenGuard : private juce::FileBrowserListener, private juce::ComponentListener
{
public:
    PluginOpenGuard (juce::FileBrowserComponent& b, juce::Button& open) : browser (b), button (open)
    {
        browser.addListener (this);
        button.addComponentListener (this);
        selectionChanged();
    }

    ~PluginOpenGuard() override
    {
        button.removeComponentListener (this);
        browser.removeListener (this);
    }

private:
    juce::FileBrowserComponent& browser;
    juce::Button& button;

    bool allowed() const
    {
        return browser.currentFileIsValid() && BundleBrowser::isPluginChoice (browser.getSelectedFile (0));
    }

    void selectionChanged() override { button.setEnabled (allowed()); }
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override {}
    void browserRootChanged (const juce::File&) override {}

    void componentEnablementChanged (juce::Component&) override
    {
        if (button.isEnabled() && ! allowed())
            button.setEnabled (false);
    }
};
} // namespace

//==================================================================================================
KesmoFileChooser::KesmoFileChooser (KesmoEditor* e,
                                    const juce::String& dialogTitle,
                                    const juce::File& start,
                                    const juce::String& wildcards)
    : editor (e),
      title (dialogTitle),
      filters (wildcards.trim().isEmpty() ? juce::String ("*") : wildcards),
      startingFile (start)
{
}

bool KesmoFileChooser::browseForFileToOpen (juce::FilePreviewComponent* pane, juce::FileBrowserListener* listener)
{
    return showDialog (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, pane, listener, {});
}

bool KesmoFileChooser::browseForMultipleFilesToOpen (juce::FilePreviewComponent* pane,
                                                     juce::FileBrowserListener* listener)
{
    return showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::canSelectMultipleItems,
                       pane,
                       listener,
                       {});
}

bool KesmoFileChooser::browseForMultipleFilesOrDirectories (juce::FilePreviewComponent* pane,
                                                            juce::FileBrowserListener* listener)
{
    return showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::canSelectDirectories
                           | juce::FileBrowserComponent::canSelectMultipleItems,
                       pane,
                       listener,
                       {});
}

bool KesmoFileChooser::browseForFileToSave (bool warnAboutOverwriting,
                                            juce::FileBrowserListener* listener,
                                            const juce::String& initialFileName)
{
    return showDialog (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                           | (warnAboutOverwriting ? juce::FileBrowserComponent::warnAboutOverwriting : 0),
                       nullptr,
                       listener,
                       initialFileName);
}

bool KesmoFileChooser::browseForDirectory (juce::FileBrowserListener* listener)
{
    return showDialog (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories, nullptr, listener, {});
}

bool KesmoFileChooser::browseForPluginToOpen()
{
    if (! showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                          | juce::FileBrowserComponent::canSelectDirectories,
                      nullptr,
                      nullptr,
                      {},
                      true))
        return false;

    for (auto& file : results)
        file = pluginFileFor (file);

    return true;
}

bool KesmoFileChooser::isPluginBundle (const juce::File& file)
{
    return file.hasFileExtension ("vst3") && file.isDirectory();
}

juce::File KesmoFileChooser::pluginFileFor (const juce::File& file)
{
    const auto arch = file.getParentDirectory();
    const auto contents = arch.getParentDirectory();
    const auto bundle = contents.getParentDirectory();

    if (file.hasFileExtension ("so") && arch.getFileName().endsWith ("-linux") && contents.getFileName() == "Contents"
        && isPluginBundle (bundle))
        return bundle;

    return file;
}

juce::Point<int> KesmoFileChooser::getDialogSize (KesmoEditor& editor)
{
    // The browser's boxes and fonts grow with the GUI scale: so does the dialog that holds them.
    auto size = editor.transformBounds (0, 0, dialogWidth, dialogHeight).getBottomRight();

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        size = { juce::jmin (size.x, display->userArea.getWidth()),
                 juce::jmin (size.y, display->userArea.getHeight()) };

    return size;
}

juce::File KesmoFileChooser::getResult() const
{
    return results.isEmpty() ? juce::File() : results.getFirst();
}

bool KesmoFileChooser::showDialog (int flags,
                                   juce::FilePreviewComponent* pane,
                                   juce::FileBrowserListener* listener,
                                   const juce::String& initialFileName,
                                   bool bundlesAreFiles)
{
    using Ids = KesmoLookAndFeel::ThemeColourIds;
    results.clear();

    const bool files = (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
    const bool folders = (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
    juce::WildcardFileFilter filter (files ? filters : juce::String(), folders ? "*" : juce::String(), {});

    auto& lookAndFeel = editor->getLookAndFeel();
    BundleBrowser browser (flags, startingFile, &filter, pane, bundlesAreFiles);
    browser.setLookAndFeel (&lookAndFeel);

    if (listener != nullptr)
        browser.addListener (listener);

    browser.setFileName (initialFileName);

    const bool warn = (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0;
    juce::FileChooserDialogBox box (
        title, {}, browser, warn, browser.findColour (Ids::filePreviewBackgroundColourId), nullptr);
    box.setLookAndFeel (&lookAndFeel);
    box.setColour (juce::FileChooserDialogBox::titleTextColourId, browser.findColour (Ids::filePreviewTitleColourId));
    box.setAlwaysOnTop (true);
    KesmoLookAndFeel::repaintBelowWhenClosed (box);

    std::unique_ptr<PluginOpenGuard> guard;

    if (bundlesAreFiles)
        if (auto* open = findButton (box, browser.getActionVerb()))
            guard = std::make_unique<PluginOpenGuard> (browser, *open);

    // The box itself would take the keyboard focus when it opens, and keys would then reach no
    // control: the list (or the name box) takes it instead, being first in the focus order.
    box.setWantsKeyboardFocus (false);

    if (auto* first = browser.getFirstFocus())
        first->setExplicitFocusOrder (1);

    // A text box keeps Escape to itself: from the name box it cancels the dialog too.
    if (auto* nameBox = browser.getNameBox())
        if (auto* cancel = findButton (box, TRANS ("Cancel")))
            nameBox->onEscapeKey = [cancel] { cancel->triggerClick(); };

    // show() centres the box, makes it visible and runs its modal loop, which brings it to the
    // front with the keyboard focus.
    const auto size = getDialogSize (*editor);

    if (box.show (size.x, size.y))
    {
        if (browser.chosen != juce::File())
            results.add (browser.chosen);
        else
            for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
                results.add (browser.getSelectedFile (i));
    }

    if (listener != nullptr)
        browser.removeListener (listener);

    box.setLookAndFeel (nullptr);
    browser.setLookAndFeel (nullptr);
    return ! results.isEmpty();
}

//==================================================================================================
KesmoAudioFilePreviewComponent::KesmoAudioFilePreviewComponent (KesmoEditor* e)
    : editor (e),
      thumbnailCache (10),
      thumbnail (100, e->processor.getAudioFormatManager(), thumbnailCache),
      volumeSlider (e),
      prelistenButton (e, {})
{
    auto& processor = editor->processor;
    setSize (300, 600);

    volumeSlider.setSliderStyle (juce::Slider::LinearBar);
    volumeSlider.setRange (-100.0, 0.0, 0.1);
    volumeSlider.setTextValueSuffix (" dB");

    const auto gain = processor.getPrelistenVolume();
    auto decibels = -100.0;

    if (gain > 0.0f)
    {
        const auto db = 20.0 * std::log10 ((double) gain);

        if (db > -100.0)
            decibels = db;
    }

    volumeSlider.setValue (decibels, juce::dontSendNotification);
    volumeSlider.addListener (this);
    addAndMakeVisible (volumeSlider);

    prelistenButton.setClickingTogglesState (true);
    prelistenButton.setToggleState (processor.isPrelistenEnabled(), juce::dontSendNotification);
    updatePrelistenText();
    prelistenButton.addListener (this);
    addAndMakeVisible (prelistenButton);
}

KesmoAudioFilePreviewComponent::~KesmoAudioFilePreviewComponent()
{
    stopTimer();
    editor->processor.stopSamplePrelistening();
    thumbnail.setSource (nullptr);
}

juce::Colour KesmoAudioFilePreviewComponent::themeColour (int colourId) const
{
    return editor->getLookAndFeel().findColour (colourId);
}

void KesmoAudioFilePreviewComponent::updatePrelistenText()
{
    prelistenButton.setButtonText (editor->processor.isPrelistenEnabled() ? "ON" : "OFF");
}

//==================================================================================================
void KesmoAudioFilePreviewComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    auto p = [h] (double f) { return juce::roundToInt (f * h); };
    auto q = [w] (double f) { return juce::roundToInt (f * w); };

    int y = juce::jmin (4, h);
    y += juce::jmin (h - y, p (0.5));
    y += juce::jmin (4, h - y);
    const int rowHeight = juce::jmin (p (0.05), h - y);

    const int sliderWidth = juce::jmin (w, q (0.75));
    const int buttonWidth = juce::jmin (w - sliderWidth, q (0.225));
    volumeSlider.setBounds (0, y, sliderWidth, rowHeight);
    prelistenButton.setBounds (w - buttonWidth, y, buttonWidth, rowHeight);
}

void KesmoAudioFilePreviewComponent::paint (juce::Graphics& g)
{
    using Ids = KesmoLookAndFeel::ThemeColourIds;
    g.fillAll (themeColour (Ids::filePreviewBackgroundColourId));

    auto area = getLocalBounds();
    area.removeFromTop (juce::jmin (4, area.getHeight()));
    const auto strip = area.removeFromTop (juce::jmin (juce::roundToInt (0.5 * getHeight()), area.getHeight()));

    if (thumbnail.getNumChannels() == 0)
    {
        g.setColour (themeColour (Ids::filePreviewWaveTextColourId));
        g.setFont (editor->getLookAndFeel().getPopupMenuFont().withHeight (18.0f));
        g.drawText ("No preview", strip, juce::Justification::centred, true);
        return;
    }

    const auto length = thumbnail.getTotalLength();
    g.setColour (themeColour (Ids::filePreviewWaveBackgroundColourId));
    thumbnail.drawChannels (g, strip.translated (1, 2), 0.0, length, 1.0f);
    g.setColour (themeColour (Ids::filePreviewWaveForegroundColourId));
    thumbnail.drawChannels (g, strip, 0.0, length, 1.0f);

    area.removeFromTop (juce::jmin (juce::roundToInt (0.05 * getHeight()), area.getHeight()));
    fileInfo.draw (g, area.toFloat());
}

//==================================================================================================
juce::StringArray KesmoAudioFilePreviewComponent::describe (const juce::AudioFormatReader& reader)
{
    const juce::String crlf ("\r\n");
    juce::StringArray lines;
    lines.add (reader.getFormatName().toUpperCase() + " " + juce::String ((int) reader.bitsPerSample) + "-bit" + crlf);

    const auto channels = (int) reader.numChannels;
    lines.add ((channels == 2   ? juce::String ("Stereo")
                : channels == 1 ? juce::String ("Mono")
                                : juce::String (channels) + " Channels")
               + crlf);

    const auto rate = reader.sampleRate;
    lines.add ((rate > 1000.0 ? juce::String::formatted ("%.1f", rate / 1000.0) + " Khz"
                              : juce::String (juce::roundToInt (rate)) + " Hz")
               + crlf);

    // A reader that reports no rate has no length in time either (no division by zero).
    const auto seconds = rate > 0.0 ? (double) reader.lengthInSamples / rate : 0.0;
    lines.add (juce::String::formatted ("%.1f", seconds) + " seconds" + crlf);
    return lines;
}

void KesmoAudioFilePreviewComponent::fileClicked (const juce::File& file, const juce::MouseEvent&)
{
    showFile (file);
}

void KesmoAudioFilePreviewComponent::showFile (const juce::File& file)
{
    auto& processor = editor->processor;
    KesmoDebug::logString ("Kesmo 2> " + file.getFullPathName());

    if (! file.existsAsFile())
    {
        processor.stopSamplePrelistening();
        stopTimer();
        thumbnail.clear();
        fileInfo.clear();
        repaint();
        return;
    }

    // Opened as sample import opens it. A file no format reads changes nothing; one that the
    // import checks refuse plays nothing and shows "No preview".
    auto refusal = juce::Result::ok();
    auto reader = processor.openSampleFileForReading (file, refusal);

    if (reader == nullptr)
    {
        if (refusal.failed())
        {
            processor.stopSamplePrelistening();
            stopTimer();
            thumbnail.clear();
            fileInfo.clear();
            repaint();
        }

        return;
    }

    const auto lines = describe (*reader);

    fileInfo.clear();
    fileInfo.setJustification (juce::Justification::centred);
    const auto font = editor->getLookAndFeel().getPopupMenuFont().withHeight (16.0f);
    const auto colour = themeColour (KesmoLookAndFeel::filePreviewWaveTextColourId);

    for (const auto& line : lines)
        fileInfo.append (line, font, colour);

    processor.startSamplePrelistening (file);

    // The thumbnail reads through the checked reader (with its length cut to the data), under the
    // cache key of the file.
    const auto hash = juce::FileInputSource (file, false).hashCode();
    thumbnail.setReader (reader.release(), hash);
    startTimerHz (10);
}

void KesmoAudioFilePreviewComponent::timerCallback()
{
    repaint();

    if (thumbnail.isFullyLoaded())
        stopTimer();
}

void KesmoAudioFilePreviewComponent::buttonClicked (juce::Button* button)
{
    if (button != &prelistenButton)
        return;

    editor->processor.setPrelistenEnabled (prelistenButton.getToggleState());
    updatePrelistenText();
}

void KesmoAudioFilePreviewComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider != &volumeSlider)
        return;

    const auto v = volumeSlider.getValue();
    editor->processor.setPrelistenVolume (v > -100.0 ? (float) std::pow (10.0, v / 20.0) : 0.0f);
}
