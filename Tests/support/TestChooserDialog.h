#pragma once

#include "KesmoEditor.h"
#include "KesmoFileChooser.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestModal.h"

#include <catch2/catch.hpp>

/**
    A file dialog as the program's own chooser builds it, without running it: the browser over a
    folder that holds a subfolder and a sample (its rows loaded, the sample selected), the sample
    preview in open mode, the theme's dialog colours, the editor's look-and-feel and the dialog's
    size at the editor's GUI scale.
*/
struct TestChooserDialog
{
    TestChooserDialog (KesmoEditor& editor, bool save)
        : folder (makeFolder()),
          preview (&editor),
          browser ((save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                       | juce::FileBrowserComponent::canSelectFiles,
                   folder,
                   &filter,
                   save ? nullptr : &preview),
          box ("Save",
               "Choose a file",
               browser,
               false,
               editor.getLookAndFeel().findColour (KesmoLookAndFeel::filePreviewBackgroundColourId),
               nullptr)
    {
        browser.setLookAndFeel (&editor.getLookAndFeel());
        box.setLookAndFeel (&editor.getLookAndFeel());
        box.setColour (juce::FileChooserDialogBox::titleTextColourId,
                       editor.getLookAndFeel().findColour (KesmoLookAndFeel::filePreviewTitleColourId));
        const auto size = KesmoFileChooser::getDialogSize (editor);
        box.setSize (size.x, size.y);

        auto* list = TestModal::find<juce::FileListComponent> (box);
        REQUIRE (list != nullptr);
        REQUIRE (TestHome::runMessageLoopUntil ([list] { return list->getModel()->getNumRows() == 2; }));
        list->selectRow (1);
    }

    ~TestChooserDialog()
    {
        box.setLookAndFeel (nullptr);
        browser.setLookAndFeel (nullptr);
    }

    juce::Colour getBackground() const { return box.getBackgroundColour(); }

    static juce::File makeFolder()
    {
        const auto folder = TestHome::newFolder ("chooser");
        folder.getChildFile ("Strings").createDirectory();
        folder.getChildFile ("Piano C4.wav").replaceWithText ("RIFF");
        return folder;
    }

    juce::File folder;
    KesmoAudioFilePreviewComponent preview;
    juce::WildcardFileFilter filter { "*", "*", {} };
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox box;
};
