// Files dropped on the editor, headless: which mixes of banks, programs and samples it accepts, and
// what a drop loads. Without a display every question answers Cancel; the editor's error boxes are
// recorded. The hostile cases also run in the sanitizer build.
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoPrograms.h"
#include "TestHome.h"
#include "TestSox.h"

namespace
{
/** The editor with its error boxes recorded instead of shown. */
struct RecordingEditor : public KesmoEditor
{
    using KesmoEditor::KesmoEditor;

    void reportFailure (const juce::Result& result) override
    {
        if (result.failed())
            boxes.add (result.getErrorMessage());
    }

    juce::StringArray boxes;
};

struct Drops
{
    Drops()
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        editor = std::make_unique<RecordingEditor> (processor.get());
        folder = TestHome::newFolder ("drops");
    }

    /** A WAV file of 1000 frames of a 100 Hz sine, made by sox. */
    juce::File sample (const juce::String& name) { return TestSox::sine (folder.getChildFile (name)); }

    /** A program file saved by a processor: one zone, named. */
    juce::File program (const juce::String& name)
    {
        Kesmo source;
        auto& p = source.programs[0];
        p.set_name (name.toRawUTF8());
        p.allocate_zones (1);
        const auto file = folder.getChildFile (name + ".zkp");
        REQUIRE (source.saveProgramToFile (0, file, true).wasOk());
        return file;
    }

    /** A bank file whose first program has that name. */
    juce::File bank (const juce::String& name)
    {
        Kesmo source;
        source.programs[0].set_name (name.toRawUTF8());
        const auto file = folder.getChildFile (name + ".zkb");
        REQUIRE (source.saveBankToFile (file, true).wasOk());
        return file;
    }

    juce::File text (const juce::String& name, const juce::String& content)
    {
        const auto file = folder.getChildFile (name);
        REQUIRE (file.replaceWithText (content));
        return file;
    }

    juce::String name (int program) { return juce::String::fromUTF8 (processor->programs[program].name); }
    int zones (int program = -1)
    {
        return processor->programs[program < 0 ? processor->getCurrentProgram() : program].num_zones;
    }

    /** The error boxes shown since the last call. */
    juce::StringArray takeBoxes()
    {
        auto boxes = editor->boxes;
        editor->boxes.clear();
        return boxes;
    }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<RecordingEditor> editor;
    juce::File folder;
};

juce::StringArray paths (std::initializer_list<juce::File> files)
{
    juce::StringArray result;

    for (const auto& f : files)
        result.add (f.getFullPathName());

    return result;
}
} // namespace

TEST_CASE ("The editor accepts a drag from the mix of banks, programs and samples", "[gui][drop]")
{
    Drops d;
    const auto b1 = d.bank ("One"), b2 = d.bank ("Two");
    const auto p1 = d.program ("Strings"), p2 = d.program ("Brass");
    const auto s1 = d.sample ("kick.wav"), s2 = d.sample ("snare.wav");
    const auto notes = d.text ("notes.txt", "hello");

    struct Case
    {
        const char* what;
        juce::StringArray dragged;
        bool accepted;
    };

    const Case cases[] = {
        { "one bank with samples", paths ({ b1, s1, s2 }), true },
        { "two banks", paths ({ b1, b2 }), false },
        { "two programs and a sample", paths ({ p1, p2, s1 }), false },
        { "two programs and a bank", paths ({ p1, p2, b1 }), true },
        { "two programs and two banks", paths ({ p1, p2, b1, b2 }), true },
        { "one sample", paths ({ s1 }), true },
        { "a folder alone", paths ({ d.folder }), false },
        { "a missing file", paths ({ d.folder.getChildFile ("gone.wav") }), false },
        { "a text file", paths ({ notes }), false },
        { "a foreign content URL", { "vstsound://" + s1.getFullPathName() }, false },
        { "nothing", {}, false },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.what);
        CHECK (d.editor->isInterestedInFileDrag (c.dragged) == c.accepted);
    }
}

TEST_CASE ("A drop loads a bank alone, or programs into consecutive slots up to the bank's end", "[gui][drop]")
{
    Drops d;
    const auto bank = d.bank ("Banked");
    const auto p1 = d.program ("Strings"), p2 = d.program ("Brass"), p3 = d.program ("Winds");

    // A bank with samples loads only the bank.
    d.editor->filesDropped (paths ({ bank, d.sample ("kick.wav") }), 10, 10);
    CHECK (d.name (0) == "Banked");
    CHECK (d.zones (0) == 0);

    // Two programs with two banks load the programs.
    d.processor->setCurrentProgram (3);
    d.editor->filesDropped (paths ({ p1, p2, bank, d.bank ("Other") }), 0, 0);
    CHECK (d.name (3) == "Strings");
    CHECK (d.name (4) == "Brass");
    CHECK (d.name (0) == "Banked");

    // Three programs at program 126 of 128 load two, into the empty slots 126 and 127.
    d.processor->setCurrentProgram (126);
    d.editor->filesDropped (paths ({ p1, p2, p3 }), 0, 0);
    CHECK (d.name (126) == "Strings");
    CHECK (d.name (127) == "Brass");

    // Onto slots with zones the replace question comes first; headless it answers Cancel.
    d.editor->filesDropped (paths ({ p3 }), 0, 0);
    CHECK (d.name (126) == "Strings");
}

TEST_CASE ("Dropped programs of another format each go to a slot of their own, among program files too", "[gui][drop]")
{
    Drops d;
    // A format whose import makes one program named after the file, with one zone.
    REQUIRE (d.processor->getScriptEngine()
                 .execute ("engine:register_format ({ version = 5, wildcard = '*.tst', import = function (path) "
                           "local p = engine:get_program (0) p:set_name (engine:extract_name (path)) "
                           "p:add_zone () return 1 end })")
                 .wasOk());
    const auto a = d.text ("Alpha.tst", "a"), b = d.text ("Beta.tst", "b"), c = d.text ("Gamma.tst", "c");
    const auto strings = d.program ("Strings");

    d.processor->setCurrentProgram (3);
    d.editor->filesDropped (paths ({ a, b }), 0, 0);
    CHECK (d.name (3) == "Alpha");
    CHECK (d.name (4) == "Beta");

    // Mixed with a program file, in the order they were dropped; the current program stays.
    d.processor->setCurrentProgram (10);
    d.editor->filesDropped (paths ({ c, strings, a }), 0, 0);
    CHECK (d.name (10) == "Gamma");
    CHECK (d.name (11) == "Strings");
    CHECK (d.name (12) == "Alpha");
    CHECK (d.processor->getCurrentProgram() == 10);
    CHECK (d.takeBoxes().isEmpty());

    // Each load is its own step: undoing the last gives back its slot alone.
    d.processor->undo();
    CHECK (d.name (12) == "---");
    CHECK (d.name (11) == "Strings");
    CHECK (d.name (10) == "Gamma");
}

TEST_CASE ("A drop of samples appends them to an empty program and asks before replacing", "[gui][drop]")
{
    Drops d;
    const auto kick = d.sample ("kick.wav");

    d.editor->filesDropped (paths ({ kick }), 0, 0);
    REQUIRE (d.zones() == 1);

    // With zones there is a question, which headless answers Cancel.
    d.editor->filesDropped (paths ({ d.sample ("snare.wav") }), 0, 0);
    CHECK (d.zones() == 1);
    d.editor->filesDropped (paths ({ d.sample ("a.wav"), d.sample ("b.wav") }), 0, 0);
    CHECK (d.zones() == 1);

    // Several samples on an empty program: no replace question, the spread question answers No.
    d.processor->setCurrentProgram (1);
    d.editor->filesDropped (
        paths ({ kick, d.folder.getChildFile ("snare.wav"), d.folder.getChildFile ("a.wav") }), 0, 0);
    CHECK (d.zones (1) == 3);

    // FLAC streams whose headers do not state their length (as written to a pipe) are read as they
    // are appended, not refused for the length their readers do not know.
    auto flac = StorageTest::flacOfFilledWave (1, 3000, 5);
    StorageTest::setFlacLength (flac, 0);
    const auto streamed = d.folder.getChildFile ("streamed.flac"), piped = d.folder.getChildFile ("piped.flac");
    REQUIRE (streamed.replaceWithData (flac.getData(), flac.getSize()));
    REQUIRE (piped.replaceWithData (flac.getData(), flac.getSize()));

    d.processor->setCurrentProgram (2);
    d.editor->filesDropped (paths ({ streamed, piped }), 0, 0);
    CHECK (d.takeBoxes().isEmpty());
    REQUIRE (d.zones (2) == 2);
    CHECK (d.processor->programs[2].pzones[1].num_samples == 3000);
}

TEST_CASE ("Every failed load of a drop shows its own error box", "[gui][drop][hostile]")
{
    Drops d;
    const auto good = d.program ("Strings");
    const auto damaged = d.text ("Damaged.zkp", "PK\x03\x04 this is not a program");
    const auto emptyProgram = d.text ("Empty.zkp", "");
    const auto truncated = d.folder.getChildFile ("Truncated.zkp");
    {
        juce::MemoryBlock head;
        REQUIRE (good.loadFileAsData (head));
        head.setSize (head.getSize() / 2);
        REQUIRE (truncated.replaceWithData (head.getData(), head.getSize()));
    }

    // Three broken programs around a good one: three boxes, the good one loads.
    d.editor->filesDropped (paths ({ damaged, good, emptyProgram, truncated }), 0, 0);
    CHECK (d.takeBoxes().size() == 3);
    CHECK (d.name (1) == "Strings");

    // A damaged bank: one box, the bank as it was.
    d.processor->setCurrentProgram (10);
    d.editor->filesDropped (paths ({ d.text ("Broken.zkb", "garbage") }), 0, 0);
    CHECK (d.takeBoxes().size() == 1);
    CHECK (d.name (1) == "Strings");

    // A text file named .wav: one box for the sample.
    d.processor->setCurrentProgram (20);
    d.editor->filesDropped (paths ({ d.text ("fake.wav", "not audio") }), 0, 0);
    CHECK (d.takeBoxes().size() == 1);
    CHECK (d.zones (20) == 0);

    // Of several samples the readable ones load and the others are named in one box.
    const auto kick = d.sample ("kick.wav");
    const auto empty = d.text ("empty.wav", "");
    d.editor->filesDropped (paths ({ kick, d.folder.getChildFile ("fake.wav"), empty }), 0, 0);
    const auto boxes = d.takeBoxes();
    REQUIRE (boxes.size() == 1);
    CHECK (boxes[0].contains ("fake.wav"));
    CHECK (boxes[0].contains ("empty.wav"));
    CHECK (d.zones (20) == 1);

    // Hundreds of files: classified and refused or loaded without trouble.
    juce::StringArray many;

    for (int i = 0; i < 300; ++i)
        many.add (d.folder.getChildFile ("missing " + juce::String (i) + ".wav").getFullPathName());

    many.add (d.folder.getFullPathName());
    CHECK_FALSE (d.editor->isInterestedInFileDrag (many));
    d.editor->filesDropped (many, 0, 0);
    CHECK (d.takeBoxes().isEmpty());
}
