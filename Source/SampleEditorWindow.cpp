/*
 * Hosts the sample editor's content in a separate window and keeps it in step with the main
 * editor's colours, scale and command keys. The constructor hands the content to the window, which
 * owns it and also uses it as the menu bar's model, so the destructor takes the menu bar away
 * before it deletes the content. In between, the layout override places menu bar and content again
 * after the base class has arranged them.
 */
#include "SampleEditorWindow.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "SampleEditorContentComponent.h"
#include "SampleEditorWaveView.h"

SampleEditorWindow::SampleEditorWindow (KesmoEditor* e, int program, int zone)
    : juce::DocumentWindow ("Kesmo 2 - Sample Editor", juce::Colours::black, juce::DocumentWindow::allButtons, false),
      editor (e),
      processor (&e->processor)
{
    setLookAndFeel (&editor->getLookAndFeel());
    setBackgroundColour (findColour (KesmoLookAndFeel::backgroundMainColourId));

    content = new SampleEditorContentComponent (editor, true);
    // The window deletes the content, so the member is a plain pointer; false keeps the window
    // from taking the content's size.
    setContentOwned (content, false);
    setMenuBar (content);

    setUsingNativeTitleBar (true);
    setWantsKeyboardFocus (false);
    setResizable (true, false);
    setResizeLimits (400, 300, 16384, 16384);
    setAlwaysOnTop (true);

    sendLookAndFeelChange();
    addKeyListener (processor->getApplicationCommandManager().getKeyMappings());

    content->setProgramAndZone (program, zone, false);
    toFront (true);
}

SampleEditorWindow::~SampleEditorWindow()
{
    processor->setSampleEditorWindowState (getWindowStateAsString());
    juce::PopupMenu::dismissAllActiveMenus();
    setMenuBar (nullptr);
    removeKeyListener (processor->getApplicationCommandManager().getKeyMappings());
    clearContentComponent();
    content = nullptr;
    setLookAndFeel (nullptr);
}

void SampleEditorWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    if (isVisible())
        toFront (true);
}

void SampleEditorWindow::lookAndFeelChanged()
{
    juce::DocumentWindow::lookAndFeelChanged();

    if (auto* laf = processor->getLookAndFeel())
        setBackgroundColour (laf->findColour (KesmoLookAndFeel::backgroundMainColourId));
}

void SampleEditorWindow::resized()
{
    juce::DocumentWindow::resized();

    if (auto* menuBar = getMenuBarComponent())
    {
        // The menu bar follows the GUI scale; the content starts below it.
        const int h = editor->transformBounds (0, 0, 0, getLookAndFeel().getDefaultMenuBarHeight()).getHeight();
        const auto titleBar = getTitleBarArea();
        menuBar->setBounds (titleBar.getX(), titleBar.getBottom(), getWidth(), h);

        if (auto* c = getContentComponent())
        {
            // With a menu bar from 0 to 36, a window height of 600 and a bottom border of 4, the
            // content runs from 36 to 596, so it is 560 high; jmax keeps a very low window from
            // giving a negative height.
            const int bottom = getHeight() - getBorderThickness().getBottom();
            c->setBounds (
                c->getX(), menuBar->getBottom(), c->getWidth(), juce::jmax (0, bottom - menuBar->getBottom()));
        }
    }
}

void SampleEditorWindow::closeButtonPressed()
{
    editor->closeSampleEditor();
}

bool SampleEditorWindow::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                               juce::StringArray& files,
                                                               bool& canMoveFiles)
{
    // A drag that began in any other component has no file to offer here.
    if (content != nullptr && details.sourceComponent.get() == content->getWaveViewComponent())
        return content->getWaveViewComponent()->shouldDropFilesWhenDraggedExternally (files, canMoveFiles);

    return false;
}
