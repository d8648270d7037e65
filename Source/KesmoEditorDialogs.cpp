// The editor's file dialogs, edit, sampling and about dialogs, and its file drops.
#include "KesmoEditor.h"

#include "Kesmo.h"

//==================================================================================================
// File dialogs

void KesmoEditor::showBankImportDialog()
{
    showNotAvailable ("Import Bank");
}

void KesmoEditor::showBankSaveDialog()
{
    showNotAvailable ("Save Bank");
}

void KesmoEditor::showProgramImportDialog (int)
{
    showNotAvailable ("Import Program");
}

void KesmoEditor::showProgramSaveDialog (int)
{
    showNotAvailable ("Save Program");
}

void KesmoEditor::showImportSamplesDialog (int)
{
    showNotAvailable ("Import Sample/RAW");
}

void KesmoEditor::showZoneChangeSampleDialog (int, int)
{
    showNotAvailable ("Browse Sample/RAW");
}

void KesmoEditor::showExportSamplesDialog (int)
{
    showNotAvailable ("Export Samples");
}

void KesmoEditor::showExportSelectedSampleDialog (int)
{
    showNotAvailable ("Export Selected Sample");
}

void KesmoEditor::showExportMidiFileFromSlicesDialog (int, int)
{
    showNotAvailable ("Export Midi File");
}

void KesmoEditor::showProgramExportToSfzDialog (int, int bits)
{
    showNotAvailable ("Export SFZ Program (" + juce::String (bits) + " bit)");
}

void KesmoEditor::showBLbraryDialog()
{
    showNotAvailable ("Select Library folder location");
}

void KesmoEditor::showBSampleDialog()
{
    showNotAvailable ("Select Sample folder location");
}

void KesmoEditor::showHostLoadPluginDialog()
{
    showNotAvailable ("Load Instrument");
}

void KesmoEditor::showHostLoadEffectDialog()
{
    showNotAvailable ("Load Effect");
}

void KesmoEditor::showHostOptionsSaveDialog (KesmoHostOptions&)
{
    showNotAvailable ("Save Sampling Options");
}

bool KesmoEditor::showAutoDrumMachineSpreadDialog (int& startKey)
{
    startKey = -1;
    showNotAvailable ("Auto-Drum-Machine Spread");
    return false;
}

//==================================================================================================
// Edit, sampling and about dialogs

void KesmoEditor::showBankResetDialog()
{
    showNotAvailable ("Reset Bank");
}

void KesmoEditor::showProgramResetDialog (int)
{
    showNotAvailable ("Reset Program");
}

void KesmoEditor::showZoneDeleteDialog (int, int)
{
    showNotAvailable ("Delete Zone");
}

void KesmoEditor::showZoneMultipleDeleteDialog (int, const juce::SparseSet<int>&)
{
    showNotAvailable ("Delete Zones");
}

void KesmoEditor::showZoneDeleteAllDialog (int)
{
    showNotAvailable ("Delete All Zones");
}

void KesmoEditor::showZoneDuplicateDialog (int, int)
{
    showNotAvailable ("Duplicate Zone");
}

void KesmoEditor::showZoneAddDialog (int)
{
    showNotAvailable ("Add Zone");
}

void KesmoEditor::showProgramRenameDialog (int)
{
    showNotAvailable ("Rename Program");
}

void KesmoEditor::showZoneRenameDialog (int, const juce::SparseSet<int>&)
{
    showNotAvailable ("Rename Zones");
}

void KesmoEditor::showResampleZoneDialog (int, int)
{
    showNotAvailable ("Resample");
}

void KesmoEditor::showInsertSilenceDialog (int, int)
{
    showNotAvailable ("Insert Silence");
}

void KesmoEditor::showVolumeFadeInDialog (int, int)
{
    showNotAvailable ("Fade In");
}

void KesmoEditor::showVolumeFadeOutDialog (int, int)
{
    showNotAvailable ("Fade Out");
}

void KesmoEditor::showHostSamplePluginDialog()
{
    showNotAvailable ("Sample Instrument");
}

void KesmoEditor::openAboutComponent()
{
    showNotAvailable ("About Kesmo 2");
}

//==================================================================================================
// File drops: none accepted for now.

bool KesmoEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void KesmoEditor::fileDragEnter (const juce::StringArray&, int, int) {}

void KesmoEditor::fileDragMove (const juce::StringArray&, int, int) {}

void KesmoEditor::fileDragExit (const juce::StringArray&) {}

void KesmoEditor::filesDropped (const juce::StringArray&, int, int) {}

bool KesmoEditor::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                        juce::StringArray&,
                                                        bool&)
{
    return false;
}
