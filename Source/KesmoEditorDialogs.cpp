// The editor's file dialogs, edit, sampling and about dialogs, and its file drops. Every dialog is
// built, run and destroyed inside its call; every failed load, save or export it starts is shown in
// the error box, not only logged.
#include "KesmoEditor.h"

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoDebug.h"
#include "KesmoFileChooser.h"
#include "KesmoFileIO.h"
#include "KesmoHost.h"
#include "KesmoHostOptionsComponent.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"
#include "SampleEditorContentComponent.h"
#include "SampleEditorWaveView.h"

#include <cstring>

namespace
{
// Asks the user for files, names and settings through modal choosers and alert windows, and hands
// the answers to the processor, which does the loading, saving and editing. A typical call first
// rejects a missing program, zone or display, then blocks in the chooser or window, and goes on
// only after a positive answer. Outcomes travel back as juce::Result values that end in
// reportFailure, which stays silent on success. Exports share helpers that turn a chosen path into
// an existing folder and a stored name into a legal file name. Dropped files take a shorter path:
// they are sorted into banks, programs and samples, and the first kind that applies decides what
// is loaded.
const juce::String productTitle ("Orvane Kesmo 2");

/** The folder of the list's most recent file, or the start folder when the list is empty. */
juce::File recentOverride (juce::RecentlyOpenedFilesList& list, const juce::File& start)
{
    // Index 0 is the newest entry of a JUCE recent list. The file itself may be gone by now, since
    // only its parent path is used and nothing here checks that it exists.
    return list.getNumFiles() > 0 ? list.getFile (0).getParentDirectory() : start;
}

/** A name usable as one file or folder name: no separators, and never "." or ".." (which would
    name a folder other than a new child). Empty for a blank name. */
juce::String safeFileName (const juce::String& name)
{
    // Blank input stays empty rather than becoming "Untitled", so that a caller can tell it apart
    // and supply its own fallback, such as "Zone 3" in exportZonesToFolder.
    if (name.trim().isEmpty())
        return {};

    // The trim comes after the conversion, so blanks at the ends of the legal form go too. A name
    // that ends up empty, "." or ".." becomes "Untitled", while "..a" passes because it holds more
    // than dots.
    const auto legal = KesmoUtils::createLegalFileName (name).trim();
    return legal.isEmpty() || legal.containsOnly (".") ? juce::String ("Untitled") : legal;
}

/** A chosen path as a folder: an existing file gives its parent, a missing folder is made. */
juce::Result makeFolder (juce::File& path)
{
    // The caller's path is changed in place: with an existing file /out/kick.wav it becomes /out,
    // and the caller must go on with the changed value. Callers that need the original path have
    // to keep a copy.
    if (path.existsAsFile())
        path = path.getParentDirectory();

    if (path.isDirectory())
        return juce::Result::ok();

    // createDirectory also makes missing parent folders. Its own error text is replaced by one
    // that names the full path, because the message ends up in a box where nothing else tells
    // which folder was meant.
    const auto made = path.createDirectory();
    return made.wasOk() ? made : juce::Result::fail ("Cannot create folder " + path.getFullPathName());
}

juce::String programName (const KESMO_PROGRAM* program)
{
    // The length is bounded by the size of the field, so a name that fills it completely without a
    // terminating zero is still read only within the field.
    return juce::String::fromUTF8 (program->name, (int) strnlen (program->name, sizeof (program->name)));
}

// Tells whether pzones can be indexed with the zone: with num_zones at 4, zones 0 to 3 pass, while
// -1 and 4 do not. The null checks come first, so a null program may be passed straight from
// getProgramObject.
bool hasZone (KESMO_PROGRAM* program, int zone)
{
    return program != nullptr && program->pzones != nullptr && juce::isPositiveAndBelow (zone, program->num_zones);
}

/** Custom components of an alert window, sized in design units. */
void addSized (juce::AlertWindow& window, juce::Component& c, juce::Rectangle<int> size)
{
    // The size has to be set before the component is added, since the alert window lays itself out
    // around the sizes its custom components have. Callers pass sizes already converted by
    // transformBounds: 400 x 30 units at a scale of 1.5 arrive as 600 x 45 pixels.
    c.setSize (size.getWidth(), size.getHeight());
    // The window does not take ownership. The component must outlive it, which is why callers
    // declare their components before the window: locals are destroyed in reverse order, so the
    // window goes first.
    window.addCustomComponent (&c);
}

/** Alert windows need a display: without one (a headless host) the dialogs answer Cancel. */
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The numbers are what runWithFocus returns. Callers compare with 1 alone, so Cancel and a window
// dismissed in another way both count as a refusal.
void addOkCancel (juce::AlertWindow& window)
{
    window.addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window.addButton ("Cancel", 2, juce::KeyPress (juce::KeyPress::escapeKey));
}

/** Runs the alert modally with its text field focused (when it has one); the answer. */
int runWithFocus (juce::AlertWindow& window, const juce::String& field = {})
{
    KesmoLookAndFeel::repaintBelowWhenClosed (window);
    // The window must be on screen before its text field asks for the keyboard, because a
    // component that is not showing cannot take the focus.
    window.setVisible (true);
    window.toFront (true);

    // A window without a field of that name gives null here and is run without moving the focus,
    // so dialogs made of custom components can leave the name out.
    if (auto* text = window.getTextEditor (field))
        text->grabKeyboardFocus();

    // Blocks while messages are still dispatched, so other code of the message thread can run
    // before this returns. The window is still alive afterwards, which lets the caller read its
    // text fields and custom components.
    return window.runModalLoop();
}
} // namespace

//==================================================================================================
void KesmoEditor::showBankImportDialog()
{
    if (! hasDisplay())
        return;

    KesmoFileChooser chooser (
        this,
        "Import Bank",
        recentOverride (processor.getRecentBankFileList(), processor.getApplicationBanksDirectory()),
        processor.getWildcardForBankFormats());

    // Cancel skips the load without any message. After a choice, the result of the load goes
    // straight to reportFailure.
    if (chooser.browseForFileToOpen (nullptr, nullptr))
        reportFailure (processor.loadBankFromFile (chooser.getResult()));
}

void KesmoEditor::showBankSaveDialog()
{
    if (! hasDisplay())
        return;

    // A folder the chooser starts in must exist, or it takes the path for a file name in the folder
    // above ("Banks" beside Settings.xml). The suggested name is the current program's, unless that
    // is still the placeholder of a new program.
    auto banks = processor.getApplicationBanksDirectory();
    banks.createDirectory();
    // A default-constructed program supplies the placeholder name to compare with, so the text is
    // not repeated here. It is static because only its name is ever read and one instance serves
    // every call.
    static const KESMO_PROGRAM newProgram;
    auto* record = processor.getCurrentProgramObject();
    // Without a current program the name is empty and takes the same "Untitled" path as a blank or
    // placeholder name.
    auto name = record != nullptr ? safeFileName (programName (record)) : juce::String();

    if (name.isEmpty() || name == programName (&newProgram))
        name = "Untitled";

    KesmoFileChooser chooser (this,
                              "Save Bank",
                              recentOverride (processor.getRecentBankFileList(), banks),
                              processor.getWildcardForBankFormats());

    if (chooser.browseForFileToSave (true, nullptr, name + ".zkb"))
        reportFailure (processor.saveBankToFile (chooser.getResult(), processor.saveSamplesWithPresets()));
}

void KesmoEditor::showProgramImportDialog (int program)
{
    if (! hasDisplay())
        return;

    KesmoFileChooser chooser (
        this,
        "Import Program",
        recentOverride (processor.getRecentProgramFileList(), processor.getApplicationDataDirectory()),
        processor.getWildcardForProgramFormats());

    if (chooser.browseForFileToOpen (nullptr, nullptr))
        reportFailure (processor.loadProgramFromFile (program, chooser.getResult()));
}

void KesmoEditor::showProgramSaveDialog (int program)
{
    // The record is looked up before the chooser is built, because the suggested file name comes
    // from it. An index without a program ends the call with no dialog and no message.
    auto* record = processor.getProgramObject (program);

    if (record == nullptr || ! hasDisplay())
        return;

    const auto folder = recentOverride (processor.getRecentProgramFileList(), processor.getApplicationDataDirectory());
    KesmoFileChooser chooser (this, "Save Program", folder, "*.zkp");

    if (chooser.browseForFileToSave (true, nullptr, safeFileName (programName (record)) + ".zkp"))
        reportFailure (processor.saveProgramToFile (program, chooser.getResult(), processor.saveSamplesWithPresets()));
}

void KesmoEditor::showImportSamplesDialog (int program)
{
    if (! hasDisplay())
        return;

    KesmoFileChooser chooser (this,
                              "Import Sample/RAW",
                              recentOverride (processor.getRecentSampleFileList(), processor.getLastBrowsedDirectory()),
                              processor.getWildcardForSampleFormats() + ";*.raw");

    if (! chooser.browseForMultipleFilesToOpen (nullptr, nullptr))
        return;

    const auto files = chooser.getResults();
    bool spread = false;
    int startKey = -1;

    // The question only makes sense for a group. One file goes on with spread false and startKey
    // -1, the same values the question gives when it is answered with "No".
    if (files.size() > 1)
        spread = showAutoDrumMachineSpreadDialog (startKey);

    reportFailure (processor.loadSamplesFromFiles (program, files, spread, startKey));
}

void KesmoEditor::showZoneChangeSampleDialog (int program, int zone)
{
    // The zone is checked before the chooser opens, so the user is never asked for a sample that
    // has no zone to go into.
    if (! hasZone (processor.getProgramObject (program), zone) || ! hasDisplay())
        return;

    KesmoFileChooser chooser (this,
                              "Browse Sample/RAW",
                              recentOverride (processor.getRecentSampleFileList(), processor.getLastBrowsedDirectory()),
                              processor.getWildcardForSampleFormats() + ";*.raw");

    if (! chooser.browseForFileToOpen (nullptr, nullptr) || ! chooser.getResult().existsAsFile())
        return;

    const auto result = processor.loadSampleFromFile (program, zone, chooser.getResult(), -1, -1);
    reportFailure (result);

    // The repaint is tied to a successful load. After a failure the error box is the only visible
    // effect here.
    if (result.wasOk())
        repaint();
}

//==================================================================================================
namespace
{
/** Writes the zones' samples as 24-bit WAV files into the folder (made when missing), each named
    after its zone and never replacing a file; the failures, one line each. */
juce::Result exportZonesToFolder (Kesmo& processor, int program, juce::File folder, const juce::SparseSet<int>& zones)
{
    // A null record is not rejected at once: hasZone refuses every index for it, so the loop
    // writes nothing and the result is ok.
    auto* record = processor.getProgramObject (program);

    // The folder is a copy, so makeFolder may redirect it to a parent without touching the
    // caller's file. When the path names something that does not exist yet, a folder of that name
    // is made and the files go inside it.
    if (auto made = makeFolder (folder); made.failed())
        return made;

    juce::StringArray failures;

    for (int i = 0; i < zones.size(); ++i)
    {
        const auto z = zones[i];

        // An index outside the program is passed over and not counted as a failure, so a set built
        // from a stale or empty selection does no harm.
        if (! hasZone (record, z))
            continue;

        // Names from a foreign program file may hold separators or "..": the file stays in the folder.
        auto* zone = record->pzones + z;
        auto name = safeFileName (juce::String::fromUTF8 (zone->name, (int) strnlen (zone->name, sizeof (zone->name))));

        // The fallback counts from one: the unnamed zone at index 0 is saved as "Zone 1".
        if (name.isEmpty())
            name = "Zone " + juce::String (z + 1);

        // The free name is looked up just before each save, so files written earlier in this loop
        // count as taken. Two zones with the same name therefore end up in two files.
        const auto file = processor.searchNonExistentFileInPath (folder, name, ".wav");
        const auto saved = processor.saveSample<juce::WavAudioFormat, 24> (zone, file, true, false);

        // A failed zone is noted and the loop goes on, so one bad sample does not keep the rest
        // from being exported.
        if (saved.failed())
            failures.add (file.getFileName() + ": " + saved.getErrorMessage());
    }

    return failures.isEmpty() ? juce::Result::ok() : juce::Result::fail (failures.joinIntoString ("\n"));
}

/** The 16- or 24-bit SFZ export into the file's folder (made when missing), in the background
    window "Exporting Program"; other depths export nothing. */
juce::Result exportSfz (Kesmo& processor, int program, const juce::File& file, int bits)
{
    // The depth is a template argument of the export below, so only depths with an instantiation
    // there can be served. Any other value returns ok and shows no error.
    if (bits != 16 && bits != 24)
        return juce::Result::ok();

    auto folder = file.getParentDirectory();

    if (auto made = makeFolder (folder); made.failed())
        return made;

    // The lambda copies the program, the file and the depth but holds the processor by reference,
    // so the processor must outlive the background job. The Result of the export is handed back
    // through runInBackground.
    return processor.runInBackground (
        "Exporting Program",
        [&processor, program, file, bits] (juce::ThreadWithProgressWindow*)
        {
            return bits == 16 ? processor.exportProgramToSfz<juce::WavAudioFormat, 16> (program, file)
                              : processor.exportProgramToSfz<juce::WavAudioFormat, 24> (program, file);
        });
}
} // namespace

void KesmoEditor::showExportSamplesDialog (int program)
{
    auto* record = processor.getProgramObject (program);

    // A program without zones is turned away before the chooser appears, as there would be nothing
    // to write.
    if (record == nullptr || record->num_zones < 1 || ! hasDisplay())
        return;

    KesmoFileChooser chooser (this,
                              "Export Samples",
                              recentOverride (processor.getRecentSampleFileList(), processor.getLastBrowsedDirectory()),
                              "*");

    if (! chooser.browseForFileToSave (true, nullptr, {}))
        return;

    juce::SparseSet<int> all;
    // The end of a juce::Range is exclusive: with three zones the range { 0, 3 } selects 0, 1 and
    // 2.
    all.addRange ({ 0, record->num_zones });
    // The path from the save chooser is used as a folder, not as a file name. Typing "Kit" where
    // nothing has that name creates the folder "Kit" and puts the WAV files in it; choosing an
    // existing file exports beside it.
    reportFailure (exportZonesToFolder (processor, program, chooser.getResult(), all));
}

void KesmoEditor::showExportSelectedSampleDialog (int program)
{
    auto* record = processor.getProgramObject (program);

    if (record == nullptr || record->num_zones < 1 || ! hasDisplay())
        return;

    KesmoFileChooser chooser (this,
                              "Orvane Kesmo 2 - Export Selected Sample",
                              recentOverride (processor.getRecentSampleFileList(), processor.getLastBrowsedDirectory()),
                              "*.*");

    if (! chooser.browseForDirectory (nullptr))
        return;

    juce::SparseSet<int> selected;
    // A range of one index: current zone 4 gives { 4, 5 }, which holds just 4. With no zone
    // selected, at -1, the set holds -1, which exportZonesToFolder skips, so no file is written.
    selected.addRange ({ processor.getCurrentZone(), processor.getCurrentZone() + 1 });
    reportFailure (exportZonesToFolder (processor, program, chooser.getResult(), selected));
}

void KesmoEditor::showExportMidiFileFromSlicesDialog (int program, int zone)
{
    auto* record = processor.getProgramObject (program);

    if (! hasZone (record, zone) || ! hasDisplay())
        return;

    KesmoFileChooser chooser (this, "Orvane Kesmo 2 - Export Midi File", processor.getLastBrowsedDirectory(), "*.mid");

    if (! chooser.browseForFileToSave (true, nullptr, {}))
        return;

    // The export replaces an existing file only once the new one is complete: a failed export
    // leaves the old file.
    const auto file = chooser.getResult().withFileExtension ("mid");
    // Indexing pzones here relies on the hasZone check at the top of the call.
    auto* z = record->pzones + zone;
    // A zone with 0 ticks is exported with 8, so the export is not given a zero count. A nonzero
    // value such as 16 passes unchanged.
    const int pulses = z->mp_num_ticks != 0 ? z->mp_num_ticks : 8;
    reportFailure (processor.exportMidiFileSlices (z, file, pulses, processor.getTempoBeatsPerMinute()));
}

void KesmoEditor::showProgramExportToSfzDialog (int program, int bits)
{
    auto* record = processor.getProgramObject (program);

    if (record == nullptr || ! hasDisplay())
        return;

    // The options live inside this component. The reference below points into it, so the component
    // has to stay alive until the options are written back at the end.
    KesmoHostOptionsComponent holder (this, &processor.getHost());
    auto& options = holder.options;
    auto folder = recentOverride (processor.getRecentSampleFileList(), processor.getLastBrowsedDirectory());

    // A remembered SFZ folder takes precedence over the recent sample folder. It is used only as
    // an absolute path, because juce::File must not be built from a relative one.
    if (options.recentSfzFolder.isNotEmpty() && juce::File::isAbsolutePath (options.recentSfzFolder))
        folder = juce::File (options.recentSfzFolder);

    KesmoFileChooser chooser (this, "Export SFZ Program", folder, "*.sfz");

    if (chooser.browseForFileToSave (true, nullptr, safeFileName (programName (record)) + ".sfz"))
    {
        const auto file = chooser.getResult();
        reportFailure (exportSfz (processor, program, file, bits));
        // The folder is remembered after any confirmed choice, whether or not the export
        // succeeded, so another try starts in the same place.
        options.recentSfzFolder = file.getParentDirectory().getFullPathName();
    }

    // Written back also after Cancel.
    options.saveToPropertiesFile (processor.getPropertiesFile());
}

//==================================================================================================
namespace
{
/** Lets the user choose the instrument library or the samples folder and stores it in the options;
    the options are written back also after Cancel (an option left empty stays empty). */
juce::Result chooseLibraryFolder (KesmoEditor& editor, bool samples)
{
    if (! hasDisplay())
        return juce::Result::ok();

    auto& processor = editor.processor;
    KesmoHostOptionsComponent holder (&editor, &processor.getHost());
    // A reference to the chosen field, not a copy: assigning to it further down changes
    // holder.options, which is what gets saved.
    auto& option = samples ? holder.options.sampleFolder : holder.options.libraryFolder;
    auto result = juce::Result::ok();

    KesmoFileChooser chooser (&editor,
                              samples ? "Select Sample folder location" : "Select Library folder location",
                              editor.getLibraryFolder (samples),
                              {});

    if (chooser.browseForDirectory (nullptr))
    {
        auto folder = chooser.getResult();
        // makeFolder may turn a chosen file into its parent, so the option is set from the folder
        // it leaves behind. If the folder cannot be made, the option keeps its old value and the
        // failure is returned for the caller to show.
        result = makeFolder (folder);

        if (result.wasOk())
            option = folder.getFullPathName();
    }

    holder.options.saveToPropertiesFile (processor.getPropertiesFile());
    return result;
}

/** The plug-in choosers start in ~/.vst when it exists, else in the home folder. */
juce::File pluginFolder()
{
    // A hidden folder is easily missed in a chooser, so it is offered as the starting point. It is
    // only looked for and never created.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto vst = home.getChildFile (".vst");
    return vst.isDirectory() ? vst : home;
}
} // namespace

void KesmoEditor::showBLbraryDialog()
{
    reportFailure (chooseLibraryFolder (*this, false));
}

void KesmoEditor::showBSampleDialog()
{
    reportFailure (chooseLibraryFolder (*this, true));
}

// Plug-in loads are not quiet: the processor shows a failure itself and opens the plug-in's
// editor on success.
void KesmoEditor::showHostLoadPluginDialog()
{
    KesmoFileChooser chooser (this, "Load Instrument", pluginFolder(), "*.so;*.vst3;*/");

    // The display is tested first in the condition, so the chooser is never run without one.
    if (hasDisplay() && chooser.browseForPluginToOpen())
        processor.hostLoadPluginFromFile (chooser.getResult(), false);
}

void KesmoEditor::showHostLoadEffectDialog()
{
    KesmoFileChooser chooser (this, "Load Effect", pluginFolder(), "*.so;*.vst3;*/");

    if (hasDisplay() && chooser.browseForPluginToOpen())
        processor.hostLoadEffectFromFile (chooser.getResult(), false);
}

void KesmoEditor::showHostOptionsSaveDialog (KesmoHostOptions& options)
{
    if (! hasDisplay())
        return;

    const auto folder = processor.getApplicationSamplingOptionsDirectory();
    // Made up front so the chooser has an existing folder to start in. The outcome is not
    // examined: a folder that cannot be made shows up when the preset itself is written.
    folder.createDirectory();

    KesmoFileChooser chooser (this, "Save Sampling Options", folder, "*.xml");

    if (! chooser.browseForFileToSave (true, nullptr, {}))
        return;

    // A name typed with its extension keeps it as it is ("Pads.xml", not "Pads.xml.xml").
    auto path = chooser.getResult().getFullPathName();

    // The extension is appended and not exchanged, so "Kit.v2" becomes "Kit.v2.xml" and keeps its
    // ".v2". The test ignores case, which leaves "Pads.XML" alone.
    if (! path.endsWithIgnoreCase (".xml"))
        path += ".xml";

    // savePreset answers with a bool only, so the message for the error box is put together here,
    // with the final path including any added extension.
    if (! options.savePreset (juce::File (path)))
        reportFailure (juce::Result::fail ("Cannot write sampling options preset " + path));
}

bool KesmoEditor::showAutoDrumMachineSpreadDialog (int& startKey)
{
    // Set before the first exit, so each way out other than "Yes" leaves the caller with -1.
    startKey = -1;

    if (! hasDisplay())
        return false;

    const auto size = transformBounds (0, 0, 400, 30);
    VectorTextLabel label (this, "Start from note", juce::Justification::centredLeft, 0);
    NoteComboBox notes (this, -1);

    juce::AlertWindow window (
        productTitle, "Import using Auto-Drum-Machine Spread ?", juce::MessageBoxIconType::QuestionIcon, this);
    window.setLookAndFeel (&getLookAndFeel());
    addSized (window, label, size);
    addSized (window, notes, size);
    window.addButton ("Yes", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // "No" and Escape refuse the spread, not the import. Both callers go on to load the files,
    // with spread false and the start key at -1.
    window.addButton ("No", 2, juce::KeyPress (juce::KeyPress::escapeKey));

    if (runWithFocus (window) != 1)
        return false;

    // The combo box is still alive after the modal loop, so the note is read from it directly.
    startKey = notes.getNoteIndex();
    return true;
}

//==================================================================================================
void KesmoEditor::showBankResetDialog()
{
    // The pattern of the destructive commands below: ask, and leave the call to the processor when
    // the answer is Ok. Program and zone indices are passed on as received, without a check here.
    if (askAreYouSure ("Orvane Kesmo 2 - Reset Bank"))
        processor.clearBank();
}

void KesmoEditor::showProgramResetDialog (int program)
{
    if (askAreYouSure ("Orvane Kesmo 2 - Reset Program"))
        processor.clearProgram (program);
}

void KesmoEditor::showZoneDeleteDialog (int program, int zone)
{
    if (askAreYouSure ("Orvane Kesmo 2 - Delete Zone"))
        processor.deleteZone (program, zone);
}

void KesmoEditor::showZoneMultipleDeleteDialog (int program, const juce::SparseSet<int>& zones)
{
    if (askAreYouSure ("Orvane Kesmo 2 - Delete Zones"))
        processor.deleteMultipleZones (program, zones);
}

void KesmoEditor::showZoneDeleteAllDialog (int program)
{
    if (askAreYouSure ("Orvane Kesmo 2 - Delete All Zones"))
        processor.deleteAllZones (program);
}

void KesmoEditor::showZoneDuplicateDialog (int program, int zone)
{
    if (askAreYouSure ("Orvane Kesmo 2 - Duplicate Zone"))
        processor.duplicateZone (program, zone);
}

void KesmoEditor::showZoneAddDialog (int program)
{
    // Acts at once, without the question its neighbours ask.
    processor.addZone (program);
}

//==================================================================================================
void KesmoEditor::showProgramRenameDialog (int program)
{
    auto* record = processor.getProgramObject (program);

    if (record == nullptr || ! hasDisplay())
        return;

    juce::AlertWindow window ("Orvane Kesmo 2 - Rename Program", "New name", juce::MessageBoxIconType::QuestionIcon);
    window.setLookAndFeel (&getLookAndFeel());
    window.addTextEditor ("name", programName (record), {}, false);
    addOkCancel (window);

    // The field is read only after Ok. Cancel leaves the program's name untouched, even if the
    // text was edited.
    if (runWithFocus (window, "name") == 1)
        processor.renameProgram (program, window.getTextEditorContents ("name"));
}

void KesmoEditor::showZoneRenameDialog (int program, const juce::SparseSet<int>& zones)
{
    // Only the program is checked here; the zone set goes to renameZones as it is.
    if (processor.getProgramObject (program) == nullptr || ! hasDisplay())
        return;

    juce::AlertWindow window ("Orvane Kesmo 2 - Rename Zones", "New name", juce::MessageBoxIconType::QuestionIcon);
    window.setLookAndFeel (&getLookAndFeel());
    window.addTextEditor ("name", {}, {}, false);
    addOkCancel (window);

    if (runWithFocus (window, "name") != 1)
        return;

    // The pattern goes as typed, leading blanks included; a blank one renames nothing.
    const auto pattern = window.getTextEditorContents ("name");

    if (pattern.trim().isNotEmpty())
        processor.renameZones (program, zones, pattern);
}

void KesmoEditor::showResampleZoneDialog (int program, int zone)
{
    auto* record = processor.getProgramObject (program);

    if (! hasZone (record, zone) || ! hasDisplay())
        return;

    const auto size = transformBounds (0, 0, 400, 30);
    VectorTextLabel label (this, "New sample rate", juce::Justification::centredLeft, 0);
    // The list starts from the zone's present rate. Reading it through pzones is allowed because
    // hasZone has passed just above.
    SampleRateComboBox rates (this, record->pzones[zone].sample_rate);

    juce::AlertWindow window (
        "Orvane Kesmo 2 - Resample", "Select new samplerate in Hz", juce::MessageBoxIconType::QuestionIcon, this);
    window.setLookAndFeel (&getLookAndFeel());
    addSized (window, label, size);
    addSized (window, rates, size);
    addOkCancel (window);

    if (runWithFocus (window) == 1)
        processor.sampleEditorResample (program, zone, (double) rates.getSampleRate());
}

void KesmoEditor::showInsertSilenceDialog (int program, int zone)
{
    if (! hasZone (processor.getProgramObject (program), zone) || ! hasDisplay())
        return;

    juce::Slider seconds;
    seconds.setSliderStyle (juce::Slider::LinearBar);
    seconds.setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Horizontal);
    seconds.setColour (juce::Slider::thumbColourId,
                       getLookAndFeel().findColour (KesmoLookAndFeel::textButtonTextColourId));
    seconds.setColour (juce::Slider::textBoxOutlineColourId,
                       getLookAndFeel().findColour (KesmoLookAndFeel::backgroundDividerColourId));
    seconds.setValue (1.0, juce::dontSendNotification);
    // Ten seconds at most, in steps of 0.1, so 2.34 snaps to 2.3. The starting value of 1.0 lies
    // on a step inside the range and is kept. Zero can be chosen and is passed on like any other
    // value.
    seconds.setRange (0.0, 10.0, 0.1);

    juce::AlertWindow window ("Orvane Kesmo 2 - Insert Silence",
                              "Select number of seconds to insert",
                              juce::MessageBoxIconType::QuestionIcon,
                              this);
    window.setLookAndFeel (&getLookAndFeel());
    addSized (window, seconds, transformBounds (0, 0, 480, 30));
    addOkCancel (window);

    if (runWithFocus (window) == 1)
        processor.sampleEditorInsertSilence (program, zone, seconds.getValue());
}

namespace
{
/** The fade dialog: a slope editor rising for a fade in, falling for a fade out; on Ok the fade
    with its shape. */
void runFadeDialog (KesmoEditor& editor, int program, int zone, bool fadeIn)
{
    // Both fade dialogs run through here and differ only in the direction of the curve, the texts
    // and the processor call at the end.
    auto& processor = editor.processor;

    if (! hasZone (processor.getProgramObject (program), zone) || ! hasDisplay())
        return;

    EnvelopeSlopeEditor slope (&editor, fadeIn ? EnvelopeSlopeEditor::rising : EnvelopeSlopeEditor::falling);
    // Starts at the editor's own default shape. No notification is sent, as nothing is to react
    // before the user moves the curve.
    slope.setValue (slope.getDefaultValue(), juce::dontSendNotification);

    juce::AlertWindow window (fadeIn ? "Orvane Kesmo 2 - Fade In" : "Orvane Kesmo 2 - Fade Out",
                              fadeIn ? "Select the shape of volume envelope for fade in"
                                     : "Select the shape of volume envelope for fade out",
                              juce::MessageBoxIconType::QuestionIcon,
                              &editor);
    window.setLookAndFeel (&editor.getLookAndFeel());
    addSized (window, slope, editor.transformBounds (0, 0, 480, 200));
    addOkCancel (window);

    if (runWithFocus (window) != 1)
        return;

    // The slope value is handed over as the editor reports it in both directions; the choice of
    // method alone decides between a rise and a fall.
    if (fadeIn)
        processor.sampleEditorFadeIn (program, zone, slope.getValue());
    else
        processor.sampleEditorFadeOut (program, zone, slope.getValue());
}

} // namespace

void KesmoEditor::showVolumeFadeInDialog (int program, int zone)
{
    runFadeDialog (*this, program, zone, true);
}

void KesmoEditor::showVolumeFadeOutDialog (int program, int zone)
{
    runFadeDialog (*this, program, zone, false);
}

//==================================================================================================
namespace
{
/** The sampled program as a 24-bit SFZ in its own folder of the instrument library:
    library/name/name.sfz, where name is the preset name or else the library folder's own name. */
juce::Result saveSampledProgram (Kesmo& processor, const KesmoHostOptions& options)
{
    // A library folder that is empty or not absolute falls back to "Instrument Library" in the
    // data directory, so a relative entry never reaches juce::File.
    auto folder = options.libraryFolder.isNotEmpty() && juce::File::isAbsolutePath (options.libraryFolder)
                      ? juce::File (options.libraryFolder)
                      : processor.getApplicationDataDirectory().getChildFile ("Instrument Library");

    if (auto made = makeFolder (folder); made.failed())
        return made;

    // The preset name names a folder and a file: kept to one legal name.
    auto name = safeFileName (options.programName);

    // The folder's name loses whatever follows its last dot, so "Sounds.old" gives "Sounds".
    if (name.isEmpty())
        name = safeFileName (folder.getFileNameWithoutExtension());

    // safeFileName is empty only for blank input, so this is reached when the folder itself has no
    // name, as with the root of the file system.
    if (name.isEmpty())
        name = "Instrument";

    auto subfolder = folder.getChildFile (name);

    // If a file already occupies library/name, makeFolder redirects subfolder to the library
    // itself, and name.sfz is then written there and not one level down.
    if (auto made = makeFolder (subfolder); made.failed())
        return made;

    return exportSfz (processor, processor.getCurrentProgram(), subfolder.getChildFile (name + ".sfz"), 24);
}
} // namespace

void KesmoEditor::showHostSamplePluginDialog()
{
    auto* plugin = processor.hostGetPluginInstance();

    // Without a loaded plug-in there is nothing to sample, and the call ends silently.
    if (plugin == nullptr || ! hasDisplay())
        return;

    // Declared before the window because the window only borrows it; the settings are also read
    // from it after the window has been answered.
    KesmoHostOptionsComponent content (this, &processor.getHost());
    const auto size = transformBounds (0, 0, 640, 490);
    content.setSize (size.getWidth(), size.getHeight());

    juce::AlertWindow window ("Orvane Kesmo 2 - Sample Instrument",
                              "Sample the current preset (" + processor.hostGetPluginCurrentPresetName() + ") of "
                                  + plugin->getName(),
                              juce::MessageBoxIconType::QuestionIcon,
                              this);
    window.setLookAndFeel (&getLookAndFeel());
    addOkCancel (window);
    window.addCustomComponent (&content);

    if (runWithFocus (window) != 1)
        return;

    // A copy of the settings as they stood at Ok. The sampling and the export below both use it,
    // so they work from the same values.
    const auto options = content.options;
    KesmoDebug::logString ("Kesmo 2> Host: " + content.getEstimatedMemoryString());
    // Has to come before the SFZ export, which writes the current program as it stands after
    // sampling.
    processor.getHost().generatePreset (options);

    if (options.saveSfz)
        reportFailure (saveSampledProgram (processor, options));
}

void KesmoEditor::openAboutComponent()
{
    if (! hasDisplay())
        return;

    juce::AlertWindow window ("Orvane Kesmo 2",
                              "VERSION 2.7.0\n\nThis product uses the Rubber Band Library audio time-stretcher.",
                              juce::MessageBoxIconType::QuestionIcon,
                              this);
    window.setLookAndFeel (&getLookAndFeel());
    window.addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    runWithFocus (window);
}

//==================================================================================================
namespace
{
/** The sample files a reader accepts; each of the others is named in the failures. */
juce::Array<juce::File>
readableSamples (Kesmo& processor, const juce::Array<juce::File>& files, juce::StringArray& failures)
{
    juce::Array<juce::File> readable;

    for (const auto& file : files)
    {
        // Opened with import's checks: JUCE's readers must not be given every header. A stream
        // that does not state its length is left for the import to count.
        auto refusal = juce::Result::ok();
        const auto reader = processor.openSampleFileForReading (file, refusal);

        // Three outcomes: a reader with samples is accepted; a length of 0 is accepted only if the
        // format cannot state its length; a missing reader or a stated length of 0 puts the file
        // among the failures.
        if (reader != nullptr && (reader->lengthInSamples > 0 || ! Programs::readerKnowsLength (*reader)))
            readable.add (file);
        else
            failures.add ("Cannot read sample file " + file.getFullPathName());
    }

    return readable;
}
} // namespace

bool KesmoEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    juce::Array<juce::File> banks, programs, samples;
    processor.parseLoadableFiles (files, banks, programs, samples);

    // One bank without programs is accepted even with samples beside it, which filesDropped then
    // ignores in favour of the bank.
    if (banks.size() == 1 && programs.isEmpty())
        return true;

    // With neither a single bank nor programs, samples decide. Two banks alone are refused, while
    // two banks and a sample are accepted for the sample's sake.
    if (programs.isEmpty())
        return samples.size() >= 1;

    // Programs mixed with samples are refused. Programs alone are welcome, and so are programs
    // with banks; if exactly one bank is among those, filesDropped loads only that bank.
    return samples.isEmpty();
}

void KesmoEditor::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    log ("Editor: Enter drag of " + juce::String (files.size()) + " files in the editor at " + juce::String (x) + " "
         + juce::String (y) + "...");
    // Stays set while the drag moves over the editor; leaving or dropping clears it.
    dragHighlight = true;
    repaint();
}

void KesmoEditor::fileDragMove (const juce::StringArray& files, int x, int y)
{
    log ("Editor: Move drag of " + juce::String (files.size()) + " files in the editor at " + juce::String (x) + " "
         + juce::String (y) + "...");
    repaint();
}

void KesmoEditor::fileDragExit (const juce::StringArray& files)
{
    log ("Editor: Exit drag of " + juce::String (files.size()) + " files in the editor...");
    dragHighlight = false;
    repaint();
}

void KesmoEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Shift is read now, not at the end of a question a user may answer later.
    const bool shift = juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
    const int p = processor.getCurrentProgram();
    const int z = processor.getCurrentZone();
    auto* record = processor.getProgramObject (p);
    // Counts as 0 for a missing program or zone array too, so in those cases samples are appended
    // without a question and pzones is never indexed.
    const int zones = record != nullptr && record->pzones != nullptr ? record->num_zones : 0;

    log ("Editor: Dropped " + juce::String (files.size()) + " files in the editor...");
    // Cleared before any question is asked, otherwise the highlight would stay visible behind the
    // box while the user decides.
    dragHighlight = false;
    repaint();

    juce::Array<juce::File> banks, programs, samples;
    processor.parseLoadableFiles (files, banks, programs, samples);

    // A single bank wins over everything dropped with it and is loaded without a question. Two or
    // more banks are not loaded at all; the programs or samples beside them are looked at next.
    if (banks.size() == 1)
    {
        reportFailure (processor.loadBankFromFile (banks.getFirst()));
    }
    else if (! programs.isEmpty())
    {
        // Programs fill consecutive slots from the current one and stop at the last. With 128
        // slots and the current one at 126, five files fill 126 and 127, and the remaining three
        // are not loaded.
        const int n = juce::jmin (programs.size(), processor.getNumPrograms() - p);
        bool occupied = false;

        // One slot with zones among the targets is enough to ask, and the one answer then covers
        // the whole group.
        for (int i = 0; i < n; ++i)
            if (auto* slot = processor.getProgramObject (p + i); slot != nullptr && slot->num_zones > 0)
                occupied = true;

        // Empty targets skip the question, because the box is only evaluated when something is
        // occupied. Each load reports for itself, so a bad file does not stop the ones after it.
        if (! occupied
            || processor.showOkCancelBox (
                juce::MessageBoxIconType::QuestionIcon, productTitle, "Replace current program/s ?"))
            for (int i = 0; i < n; ++i)
                reportFailure (processor.loadProgramFromFile (p + i, programs[i]));
    }
    else if (samples.size() == 1)
    {
        // Shift appends the one sample without asking, as it does for several.
        if (zones == 0 || shift)
            reportFailure (processor.appendSampleFromFile (p, samples.getFirst(), -1, -1));
        else if (processor.showOkCancelBox (
                     juce::MessageBoxIconType::QuestionIcon, productTitle, "Replace current sample ?"))
            reportFailure (juce::isPositiveAndBelow (z, zones)
                               ? processor.loadSampleFromFile (p, z, samples.getFirst(), -1, -1)
                               : processor.appendSampleFromFile (p, samples.getFirst(), -1, -1));
    }
    else if (samples.size() > 1)
    {
        if (zones == 0 || shift
            || processor.showOkCancelBox (
                juce::MessageBoxIconType::QuestionIcon, productTitle, "Replace current samples ?"))
        {
            // The group load skips what it cannot read without saying so: those files are named
            // here, in one box for the group.
            juce::StringArray failures;
            const auto readable = readableSamples (processor, samples, failures);
            int startKey = -1;

            if (! readable.isEmpty())
            {
                // Asked only after the unreadable files are sorted out, so the user is not
                // questioned about a group of which nothing can be loaded.
                const bool spread = showAutoDrumMachineSpreadDialog (startKey);
                reportFailure (processor.appendSamplesFromFiles (p, readable, spread, startKey));
            }

            // Comes after the load, so the readable files are already in place when the box
            // appears. It is separate from the load's own report: one drop can produce both.
            if (! failures.isEmpty())
                reportFailure (juce::Result::fail (failures.joinIntoString ("\n")));
        }
    }

    dragHighlight = false;
    repaint();
}

bool KesmoEditor::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                                        juce::StringArray& files,
                                                        bool& canMoveFiles)
{
    // Only the embedded sample editor's wave view hands files out of the application.
    auto* embedded = getEmbeddedSampleEditor();

    // The source is held weakly and may have been deleted since the drag began, so its pointer is
    // only compared and never used. A sample editor in its own window is not embedded and gives
    // false here.
    if (embedded == nullptr || sourceDetails.sourceComponent.get() != embedded->getWaveViewComponent())
        return false;

    // The wave view fills in the file list and the move flag. On the refusals above, both are left
    // as the caller passed them.
    return embedded->getWaveViewComponent()->shouldDropFilesWhenDraggedExternally (files, canMoveFiles);
}
