#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "KesmoComponents.h"
#include "KesmoHostOptions.h"

class Kesmo;
class KesmoEditor;
class KesmoHost;

/**
    The content of the sampling-options dialog: one control per option, the option presets, and the
    host's estimate of the memory the run takes. Every change is stored in Settings.xml at once and
    sets the dialog's OK button from the host's verdict on the options.

    Laid out in design units (640 x 490). Other editor commands build one without showing it, only
    to read and write the folder settings of its record. Message thread only.
*/
class KesmoHostOptionsComponent : public juce::Component,
                                  public juce::Slider::Listener,
                                  public juce::Button::Listener,
                                  public juce::Label::Listener,
                                  public SimpleComboboxComponent::Listener
{
public:
    KesmoHostOptionsComponent (KesmoEditor* editor, KesmoHost* host);
    ~KesmoHostOptionsComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    /** A slider's value goes into the record and the in-memory options at once; Settings.xml is
        written when the change is done: at the end of a drag, at once for a change without one
        (typed, keys), and when the content goes with its dialog. */
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void parentHierarchyChanged() override;

    /** Refreshes every control from the record, without notifications, and sets the OK button. */
    void updateState();

    /** Enables or disables the first direct child named "OK" (in any case) that is a button, of
        the nearest alert window above the content; nothing without one. */
    void enableAlertOkButton (bool enabled);

    /** The memory line as the last refresh set it. */
    juce::String getEstimatedMemoryString() const { return estimatedMemory; }

    /** The options the dialog edits; callers read and write it directly. */
    KesmoHostOptions options;

    //==============================================================================================
    /** Shows a chooser's menu modally and returns the chosen id (0 when dismissed). */
    virtual int showPopupMenu (juce::PopupMenu& menu, const juce::PopupMenu::Options& menuOptions);

    /** The controls, for the dialog's tests. */
    SimpleComboboxComponent& getPresetChooser() noexcept { return presetChooser; }
    SimpleComboboxComponent& getChannelChooser() noexcept { return channelChooser; }
    SimpleComboboxComponent& getNormalizeChooser() noexcept { return normalizeChooser; }
    SimpleComboboxComponent& getNoteMinChooser() noexcept { return noteMinChooser; }
    SimpleComboboxComponent& getNoteMaxChooser() noexcept { return noteMaxChooser; }
    SimpleComboboxComponent& getNoteIntervalChooser() noexcept { return noteIntervalChooser; }
    SimpleComboboxComponent& getVelocityMinChooser() noexcept { return velocityMinChooser; }
    SimpleComboboxComponent& getVelocityMaxChooser() noexcept { return velocityMaxChooser; }
    SimpleComboboxComponent& getVelocityIntervalChooser() noexcept { return velocityIntervalChooser; }
    SimpleComboboxComponent& getTempoSyncChooser() noexcept { return tempoSyncChooser; }
    SimpleComboboxComponent& getTempoChooser() noexcept { return tempoChooser; }
    juce::Slider& getDurationSlider() noexcept { return durationSlider; }
    juce::Slider& getTailSlider() noexcept { return tailSlider; }
    juce::Slider& getLoopLengthSlider() noexcept { return loopLengthSlider; }
    SimpleTextButton& getDurationSyncButton() noexcept { return durationSyncButton; }
    SimpleTextButton& getTailSyncButton() noexcept { return tailSyncButton; }
    SimpleTextButton& getCrossfadeButton() noexcept { return crossfadeButton; }
    SimpleTextButton& getZeroCrossingButton() noexcept { return zeroCrossingButton; }
    SimpleTextButton& getFadeoutButton() noexcept { return fadeoutButton; }
    SimpleTextButton& getAppendButton() noexcept { return appendButton; }
    SimpleTextButton& getUnloadButton() noexcept { return unloadButton; }
    SimpleTextButton& getOversampleButton() noexcept { return oversampleButton; }
    SimpleTextButton& getSaveSfzButton() noexcept { return saveSfzButton; }
    EditableLabel& getNameField() noexcept { return nameField; }
    VectorTextLabel& getMemoryLabel() noexcept { return memoryLabel; }

private:
    KesmoEditor* editor;
    Kesmo& processor;
    KesmoHost& host;

    VectorTextLabel presetCaption;
    SimpleComboboxComponent presetChooser;
    VectorTextLabel nameCaption;
    EditableLabel nameField;
    VectorTextLabel channelCaption;
    SimpleComboboxComponent channelChooser;
    VectorTextLabel normalizeCaption;
    SimpleComboboxComponent normalizeChooser;
    VectorTextLabel noteRangeCaption;
    SimpleComboboxComponent noteMinChooser, noteMaxChooser;
    VectorTextLabel noteIntervalCaption;
    SimpleComboboxComponent noteIntervalChooser;
    VectorTextLabel velocityRangeCaption;
    SimpleComboboxComponent velocityMinChooser, velocityMaxChooser;
    VectorTextLabel velocityIntervalCaption;
    SimpleComboboxComponent velocityIntervalChooser;
    VectorTextLabel tempoSyncCaption;
    SimpleComboboxComponent tempoSyncChooser;
    VectorTextLabel tempoCaption;
    SimpleComboboxComponent tempoChooser;
    VectorTextLabel durationCaption;
    juce::Slider durationSlider;
    SimpleTextButton durationSyncButton;
    VectorTextLabel tailCaption;
    juce::Slider tailSlider;
    SimpleTextButton tailSyncButton;
    VectorTextLabel loopLengthCaption;
    juce::Slider loopLengthSlider;
    VectorTextLabel fadeoutCaption;
    SimpleTextButton fadeoutButton;
    VectorTextLabel crossfadeCaption;
    SimpleTextButton crossfadeButton;
    VectorTextLabel zeroCrossingCaption;
    SimpleTextButton zeroCrossingButton;
    VectorTextLabel appendCaption;
    SimpleTextButton appendButton;
    VectorTextLabel unloadCaption;
    SimpleTextButton unloadButton;
    VectorTextLabel oversampleCaption;
    SimpleTextButton oversampleButton;
    VectorTextLabel saveSfzCaption;
    SimpleTextButton saveSfzButton;
    VectorTextLabel memoryLabel;

    juce::PropertiesFile* settings;
    juce::String estimatedMemory;
    bool renderable = true;
    bool nameFilled = false;
    juce::Slider* draggedSlider = nullptr;

    /** Steps the chooser's field by delta, wrapping at the ends of its range; false for a chooser
        without steps. */
    bool stepChooser (SimpleComboboxComponent*, int delta);
    void saveAndRefresh();
    /** Writes Settings.xml when its in-memory options changed since the last write. */
    void writeSettings();
    void showPresetMenu();
    void showChannelMenu();
    void showValueMenu (SimpleComboboxComponent&, int& field, const juce::Array<int>& values, int minWidth);
    void showNoteMenu (SimpleComboboxComponent&, int& field);

    JUCE_DECLARE_NON_COPYABLE (KesmoHostOptionsComponent)
};
