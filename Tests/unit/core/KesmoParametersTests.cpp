/*
 * Checks how a Kesmo processor converts its zone and global parameters between normalised values,
 * stored fields and texts, how it announces changes, and how macros, MIDI input and the link
 * editor's calls drive them. The test cases share ParameterFixture, which builds a processor on a
 * fresh data directory and hooks up a ParameterListener that turns notifications into lines of
 * text. A typical check sets a value or types a text, reads the field and the text back, then
 * compares the lines handed out by taken() with an exact list. Because taken() also empties the
 * list, a check sees just the events since the last call. Two cases near the end add a second
 * thread to exercise the locking around macro links, and the last one renders audio blocks.
 */
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoParameters.h"
#include "TestHome.h"
#include "TestPrograms.h"
#include "TestSignals.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** Records the parameter notifications as lines of text. */
struct ParameterListener : public Kesmo::Listener
{
    // Builds lines such as "parameter 27 0.5". A whole value loses its decimals, so 1.0f is
    // recorded as "1" and 0.0f as "0", and the expected lists are written that way.
    void pluginParameterChanged (int index, float value) override
    {
        add ("parameter " + juce::String (index) + " " + juce::String (value));
    }
    // The order is program, zone, parameter, value: "zone 0 2 19 0.4" is program 0, zone 2,
    // parameter 19 set to 0.4. A zone of -1 is recorded as it arrives.
    void pluginZoneParameterChanged (int program, int zone, int param, float value) override
    {
        add ("zone " + juce::String (program) + " " + juce::String (zone) + " " + juce::String (param) + " "
             + juce::String (value));
    }
    // The other notifications are dropped on purpose, so the recorded list holds parameter changes
    // alone and can be compared as a whole.
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override {}
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override {}

    // Takes the lock because the threaded cases change parameters from a second thread while the
    // main thread may be recording too.
    void add (const juce::String& event)
    {
        const juce::ScopedLock sl (lock);
        events.add (event);
    }

    // Copies and clears under one lock, so an event arriving from another thread lands either in
    // this copy or in the next one and is never lost between the two steps. Calling it and
    // ignoring the result is how a case discards what happened during its setup.
    juce::StringArray taken()
    {
        const juce::ScopedLock sl (lock);
        auto copy = events;
        events.clear();
        return copy;
    }

    // Guards events, which is read and written from more than one thread in the threaded cases.
    juce::CriticalSection lock;
    juce::StringArray events;
};

/** A processor on a first start, at the shell's nominal rate, with a listener. */
struct ParameterFixture
{
    // The rate matters for the cutoff texts: they are drawn against half of it, so 44100 gives the
    // "22050 Hz" seen throughout. Setting the details directly leaves prepareToPlay to the cases
    // that render audio.
    ParameterFixture()
    {
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.addKesmoListener (&listener);
    }

    // The listener member is declared after the processor and so is destroyed before it.
    // Unregistering here, while both still exist, keeps the processor from holding a pointer to a
    // dead listener during its own destruction.
    ~ParameterFixture() { processor.removeKesmoListener (&listener); }

    // Looks the program up at the moment of the call. A reference kept from an earlier call stays
    // with the old program when currentProgram changes.
    KESMO_PROGRAM& program() { return processor.programs[processor.currentProgram]; }

    /** Gives the current program `count` new zones. */
    void makeZones (int count)
    {
        // Emptying the listener afterwards means the first taken() in a case starts with the
        // case's own actions.
        program().allocate_zones (count);
        listener.taken();
    }

    // Members are initialised in the order they are declared, so this must stay above processor:
    // the fresh data directory has to be in place before the Kesmo constructor runs. The comma
    // expression is there to call the function from an initialiser; the value true is not used.
    const bool home = (TestHome::freshDataDirectory(), true);
    Kesmo processor;
    ParameterListener listener;
};

// A zone with the defaults of init() and no frames yet, which is why its positions read as a dash.
// It belongs to no program, so a case can change it without touching the fixture's zones.
KESMO_ZONE newZone()
{
    KESMO_ZONE zone;
    zone.init();
    return zone;
}

// These 27 indices and the 110 rows of the zone table together cover 0 to 136, which is checked
// against getNumZoneParameters(). When an index gets a meaning, it has to move from this list into
// that table.
const std::initializer_list<int> reservedZoneIndices = { 14, 15, 26, 27, 28, 29, 30, 31,  43,  44,  45,  46,  47, 70,
                                                         71, 72, 73, 74, 75, 98, 99, 100, 101, 102, 103, 115, 127 };

// The middle of the first of 14 equal shares: 0.5 / 14 = 1 / 28, about 0.036. It is what a
// destination reads back when it stands at its first entry, None.
constexpr float sixteenth = 1.0f / 28.0f;
} // namespace

//==================================================================================================
TEST_CASE ("Every zone parameter has its name, its default and its texts, and typed texts read back", "[parameters]")
{
    // For one row the case uses three separate zones: a fresh one for the defaults, one that has v
    // set, and one that has the resulting text typed into it. Keeping them apart means no step can
    // pass on what an earlier step left behind.
    ParameterFixture f;
    auto& p = f.processor;

    // The numbers follow from the conversions. A cutoff is v squared times 22050, so 0.5 gives
    // 5512.5 and shows 5512. A sense is 2v - 1, so 0.75 gives 0.5. Detune runs from 10 to 200
    // cents, so 0.5 gives 10 + 95 = 105. A level is 20 log10 v, so 0.5 gives -6.02 dB. An entry of
    // n choices is set at its middle, so 5.5 / 7 is the sixth loop mode.
    struct Row
    {
        int index;
        const char* name;
        float defaultValue; // read back from a new zone
        const char* defaultText;
        float v;
        const char* text; // after setting v on a zone of 1000 frames
        bool roundTrip;   // typing the text gives the same text
    };

    // The read-back of the default four unison voices. Voices run from 2 to 8, so (4 - 2) / 6 is
    // one third.
    constexpr float third = 1.0f / 3.0f;

    // clang-format off
    const Row rows[] = {
        {   0, "Loop Mode",            1.0f / 14, "OneShot",    5.5f / 7,  "Crossfade",  true },
        {   1, "Loop Start",           0.0f,      "-",          0.5f,      "500",        false },
        {   2, "Loop End",             0.0f,      "-",          0.25f,     "250",        false },
        {   3, "Cue Offset Start",     0.0f,      "-",          0.75f,     "750",        false },
        // A new zone bends two semitones each way.
        {   4, "Sys Pit Rng",          1.0f / 12, "200 Cents",  0.5f,      "1200 Cents", true },
        {   5, "Vel Amp",              1.0f,      "100%",       0.3f,      "30%",        true },
        {   6, "Vel Mod",              0.0f,      "0%",         0.3f,      "30%",        true },
        {   7, "Gli Aut",              0.75f,     "Auto",       0.25f,     "Free",       true },
        {   8, "Gli Amt",              0.0f,      "0%",         0.3f,      "30%",        true },
        {   9, "Gli Amt Sen",          0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  10, "Uni Enable",           0.25f,     "Off",        0.75f,     "On",         true },
        {  11, "Uni Detune",           50.0f / 190, "60 Cents", 0.5f,      "105 Cents",  true },
        {  12, "Uni Voices",           third,     "4",          1.0f,      "8",          false },
        {  13, "Audio Out",            0.1f,      "Main",       0.5f,      "Out B",      true },
        {  16, "Flt1 Type",            1.0f / 14, "Off",        3.5f / 7,  "BP1",        true },
        {  17, "Flt1 Cut Kbd Trk",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  18, "Flt1 Cut Vel Trk",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  19, "Flt1 Cut",             1.0f,      "22050 Hz",   0.5f,      "5512 Hz",    false },
        {  20, "Flt1 Cut Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  21, "Flt1 Res",             0.0f,      "0%",         0.3f,      "30%",        true },
        {  22, "Flt1 Res Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  23, "Flt1 Drv",             0.0f,      "0%",         0.3f,      "30%",        true },
        {  24, "Flt1 Drv Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  25, "Flt1 Boost",           0.75f,     "On",         0.25f,     "Off",        true },
        {  32, "Flt2 Mode",            0.25f,     "Ser",        0.75f,     "Par",        true },
        {  33, "Flt2 Type",            1.0f / 14, "Off",        6.5f / 7,  "PKF",        true },
        {  34, "Flt2 Cut Kbd Trk",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  35, "Flt2 Cut Vel Trk",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  36, "Flt2 Cut",             1.0f,      "22050 Hz",   0.0f,      "0 Hz",       true },
        {  37, "Flt2 Cut Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  38, "Flt2 Res",             0.0f,      "0%",         0.3f,      "30%",        true },
        {  39, "Flt2 Res Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  40, "Flt2 Drv",             0.0f,      "0%",         0.3f,      "30%",        true },
        {  41, "Flt2 Drv Sen",         0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  42, "Flt2 Boost",           0.75f,     "On",         0.25f,     "Off",        true },
        {  48, "Amp Env Att",          0.0f,      "Instant",    0.5f,      "1.001 s",    true },
        {  49, "Amp Env Att Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  50, "Amp Env Att Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  51, "Amp Env Att Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  52, "Amp Env Dec",          0.5f,      "1.001 s",    0.0f,      "Instant",    true },
        {  53, "Amp Env Dec Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  54, "Amp Env Dec Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  55, "Amp Env Dec Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  56, "Amp Env Sus",          1.0f,      "100%",       0.3f,      "30%",        true },
        {  57, "Amp Env Sus Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  58, "Amp Env Rel",          0.2f,      "0.027 s",    1.0f,      "16.000 s",   true },
        {  59, "Amp Env Rel Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  60, "Amp Env Rel Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  61, "Amp Env Rel Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  62, "Amp Env Amt",          1.0f,      "100%",       0.3f,      "30%",        true },
        {  63, "Amp Env Amt Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  64, "Amp Env Dst1",         sixteenth, "None",       3.5f / 14, "F1 FQ",      true },
        {  65, "Amp Env Dst1 Amt",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  66, "Amp Env Dst1 Amt Sen", 0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  67, "Amp Env Dst2",         sixteenth, "None",       13.5f / 14, "Pan",       true },
        {  68, "Amp Env Dst2 Amt",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  69, "Amp Env Dst2 Amt Sen", 0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  76, "Mod Env Att",          0.0f,      "Instant",    0.5f,      "1.001 s",    true },
        {  77, "Mod Env Att Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  78, "Mod Env Att Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  79, "Mod Env Att Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  80, "Mod Env Dec",          0.5f,      "1.001 s",    0.0f,      "Instant",    true },
        {  81, "Mod Env Dec Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  82, "Mod Env Dec Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  83, "Mod Env Dec Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  84, "Mod Env Sus",          0.5f,      "50%",        0.3f,      "30%",        true },
        {  85, "Mod Env Sus Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  86, "Mod Env Rel",          0.1f,      "0.003 s",    0.5f,      "1.001 s",    true },
        {  87, "Mod Env Rel Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  88, "Mod Env Rel Shp",      0.5f,      "50%",        0.3f,      "30%",        true },
        {  89, "Mod Env Rel Shp Sen",  0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  90, "Mod Env Amt",          1.0f,      "100%",       0.3f,      "30%",        true },
        {  91, "Mod Env Amt Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  92, "Mod Env Dst1",         sixteenth, "None",       9.5f / 14, "L1 RT",      true },
        {  93, "Mod Env Dst1 Amt",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  94, "Mod Env Dst1 Amt Sen", 0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        {  95, "Mod Env Dst2",         sixteenth, "None",       1.5f / 14, "Amp",        true },
        {  96, "Mod Env Dst2 Amt",     0.0f,      "0%",         0.3f,      "30%",        true },
        {  97, "Mod Env Dst2 Amt Sen", 0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 104, "Mod Lfo1 Type",        0.1f,      "Sin",        3.5f / 5,  "Squ",        true },
        { 105, "Mod Lfo1 Dest",        sixteenth, "None",       12.5f / 14, "LoopE",     true },
        { 106, "Mod Lfo1 Sync",        0.25f,     "Free",       0.75f,     "Sync",       false },
        { 107, "Mod Lfo1 Phs",         1.0f,      "Free Run",   0.5f,      "180 Degrees", true },
        { 108, "Mod Lfo1 Phs Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 109, "Mod Lfo1 Rat",         0.7f,      "11.997 Hz",  1.0f,      "220.50 Hz",  false },
        { 110, "Mod Lfo1 Rat Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 111, "Mod Lfo1 Amt",         0.0f,      "0%",         0.3f,      "30%",        true },
        { 112, "Mod Lfo1 Amt Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 113, "Mod Lfo1 Del",         0.0f,      "Instant",    0.5f,      "1.000 s",    true },
        { 114, "Mod Lfo1 Del Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 116, "Mod Lfo2 Type",        0.1f,      "Sin",        4.5f / 5,  "Rnd",        true },
        { 117, "Mod Lfo2 Dest",        sixteenth, "None",       7.5f / 14, "F2 RS",      true },
        { 118, "Mod Lfo2 Sync",        0.25f,     "Free",       0.75f,     "Sync",       false },
        { 119, "Mod Lfo2 Phs",         1.0f,      "Free Run",   0.25f,     "90 Degrees", true },
        { 120, "Mod Lfo2 Phs Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 121, "Mod Lfo2 Rat",         0.7f,      "11.997 Hz",  0.0f,      "0.0135 Hz",  false },
        { 122, "Mod Lfo2 Rat Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 123, "Mod Lfo2 Amt",         0.0f,      "0%",         0.3f,      "30%",        true },
        { 124, "Mod Lfo2 Amt Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 125, "Mod Lfo2 Del",         0.0f,      "Instant",    1.0f,      "16.000 s",   true },
        { 126, "Mod Lfo2 Del Sen",     0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 128, "Efx Cho Lev",          0.0f,      "-oo dB",     0.5f,      "-6.02 dB",   true },
        { 129, "Efx Cho Lev Sen",      0.5f,      "0.000000",   0.25f,     "-0.500000",  true },
        { 130, "Efx Dly Lev",          0.0f,      "-oo dB",     1.0f,      "0.00 dB",    true },
        { 131, "Efx Dly Lev Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 132, "Efx Rev Lev",          0.0f,      "-oo dB",     0.0001f,   "-80.0 dB",   true },
        { 133, "Efx Rev Lev Sen",      0.5f,      "0.000000",   0.75f,     "0.500000",   true },
        { 134, "Efx Cho",              0.75f,     "On",         0.25f,     "Off",        true },
        { 135, "Efx Dly",              0.75f,     "On",         0.25f,     "Off",        true },
        { 136, "Efx Rev",              0.75f,     "On",         0.25f,     "Off",        true },
    };
    // clang-format on

    REQUIRE (std::size (rows) + reservedZoneIndices.size() == (size_t) Kesmo::getNumZoneParameters());

    // Row by row, the defaults are checked first, then setting, then typing. INFO makes a failure
    // name the row, as the loop would otherwise hide which one failed.
    for (const auto& row : rows)
    {
        INFO ("zone parameter " << row.index << " " << row.name);

        CHECK (Kesmo::getZoneParameterName (row.index) == row.name);

        auto fresh = newZone();
        // The margin is needed for the rows whose value is 0: Approx scales its tolerance with the
        // expected value, which leaves none at zero.
        CHECK (p.getZoneParameter (&fresh, row.index) == Approx (row.defaultValue).margin (1.0e-6));
        CHECK (p.getZoneParameterText (&fresh, row.index) == row.defaultText);

        auto zone = newZone();
        // The length has to be set before the parameter, since a position is turned into frames at
        // that moment: 0.5 of 1000 frames is 500. With no frames the three position rows would
        // show a dash.
        zone.num_samples = 1000;
        p.setZoneParameter (&zone, row.index, row.v);
        const auto text = p.getZoneParameterText (&zone, row.index);
        CHECK (text == row.text);

        if (row.roundTrip)
        {
            // Typing goes into a zone that has never held v, so the matching text can come from
            // the typed one alone. Rows that opt out include texts that are refused when typed,
            // such as a voice count or "Sync", and roundings such as 5512 Hz, which stands for
            // 5512.5.
            auto typed = newZone();
            typed.num_samples = 1000;
            CHECK (p.setZoneParameterFromText (&typed, row.index, text));
            CHECK (p.getZoneParameterText (&typed, row.index) == text);
        }
    }

    // A reserved index can be addressed but does nothing: setting returns -1, reading gives 0 and
    // the text is a dash.
    for (int index : reservedZoneIndices)
    {
        INFO ("zone parameter " << index);
        auto zone = newZone();
        // A copy of the whole structure, so that memcmp below notices a change in a field that no
        // getter reports.
        const auto before = zone;

        CHECK (Kesmo::getZoneParameterName (index) == "Reserved");
        CHECK (p.setZoneParameter (&zone, index, 0.9f) == -1);
        // Typing at a reserved index reports success even though nothing is stored. An index
        // outside the table returns false instead, as the next loop checks, so the result tells
        // the two apart.
        CHECK (p.setZoneParameterFromText (&zone, index, "90"));
        CHECK (std::memcmp (&zone, &before, sizeof (KESMO_ZONE)) == 0);
        CHECK (p.getZoneParameter (&zone, index) == 0.0f);
        CHECK (p.getZoneParameterText (&zone, index) == "-");
    }

    // One below the first index, one past the last (the table ends at 136) and one far outside.
    for (int index : { -1, 137, 1000 })
    {
        auto zone = newZone();
        CHECK (Kesmo::getZoneParameterName (index) == "Reserved");
        CHECK (p.setZoneParameter (&zone, index, 0.5f) == -1);
        CHECK (p.getZoneParameter (&zone, index) == 0.0f);
        CHECK (p.getZoneParameterText (&zone, index) == "-");
        CHECK_FALSE (p.setZoneParameterFromText (&zone, index, "50"));
    }

    // Index 19 is a real parameter, so the neutral results here come from the null zone alone: 0,
    // a dash, -1 and false, the same as for an index outside the table.
    CHECK (p.getZoneParameter (nullptr, 19) == 0.0f);
    CHECK (p.getZoneParameterText (nullptr, 19) == "-");
    CHECK (p.setZoneParameter (nullptr, 19, 0.5f) == -1);
    CHECK_FALSE (p.setZoneParameterFromText (nullptr, 19, "50"));
}

// An entry i of n owns the range from i / n up to, but not including, (i + 1) / n, and reads back
// as the middle of it. For n = 5 and i = 1 that is 0.2 up to 0.4, read back as 0.3. Reading the
// middle keeps the value well inside its share, so rounding cannot push it into a neighbour when
// it is set again.
TEST_CASE ("Zone switches and enumerations are written at the middle of their share of 0..1", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;

    // A parameter index and the number of equal shares its 0..1 range is cut into.
    struct Choice
    {
        int index;
        int entries;
    };

    // Switches, then enumerations of 7 (loop modes, filter types), 5 (outputs, LFO shapes) and the
    // 14 destinations.
    const Choice choices[] = { { 7, 2 },   { 10, 2 },  { 25, 2 },   { 32, 2 },  { 42, 2 },  { 106, 2 },
                               { 118, 2 }, { 134, 2 }, { 135, 2 },  { 136, 2 }, { 0, 7 },   { 16, 7 },
                               { 33, 7 },  { 13, 5 },  { 104, 5 },  { 116, 5 }, { 64, 14 }, { 67, 14 },
                               { 92, 14 }, { 95, 14 }, { 105, 14 }, { 117, 14 } };

    for (const auto& c : choices)
    {
        INFO ("zone parameter " << c.index << ", " << c.entries << " entries");
        // Destinations differ in storage: the zone keeps the raw value that was set next to the
        // entry number, while the other choices keep just the entry. That is why the check at 1.0
        // further down leaves destinations out.
        const bool isDestination = c.entries == 14;

        for (int i = 0; i < c.entries; ++i)
        {
            const float n = (float) c.entries;
            // The start of the share plus half a share. With n = 7 and i = 3 that is 3 / 7 + 1 /
            // 14 = 0.5.
            const float middle = (float) i / n + 1.0f / (2.0f * n);
            auto zone = newZone();

            // The lower edge of entry i selects it, the value just below selects the one before.
            p.setZoneParameter (&zone, c.index, (float) i / n);
            // The name shown at the lower edge is the reference for this entry: the middle must
            // show the same name, the nearest value below the edge a different one.
            const auto atEdge = p.getZoneParameterText (&zone, c.index);
            p.setZoneParameter (&zone, c.index, middle);
            CHECK (p.getZoneParameterText (&zone, c.index) == atEdge);

            // Enumerations and switches read back the middle; a destination reads back what was set.
            CHECK (p.getZoneParameter (&zone, c.index) == Approx (middle).margin (1.0e-6));

            // Entry 0 starts at 0 and has no entry before it.
            if (i > 0)
            {
                // std::nextafter gives the closest float below the edge, so the boundary is tested
                // with no gap in which a slightly shifted limit could hide.
                p.setZoneParameter (&zone, c.index, std::nextafter ((float) i / n, 0.0f));
                CHECK (p.getZoneParameterText (&zone, c.index) != atEdge);
            }

            // From 1 up the last entry; below 0 the first.
            if (! isDestination)
            {
                // At exactly 1.0 the product with n is n itself, one past the last entry, so it
                // has to be held at n - 1. For n = 5 the read-back is then 0.9. A destination
                // would read back 1.0 here.
                p.setZoneParameter (&zone, c.index, 1.0f);
                CHECK (p.getZoneParameter (&zone, c.index) == Approx (1.0f - 1.0f / (2.0f * n)).margin (1.0e-6));
            }
        }
    }

    // A switch is the two-share case of the same rule. The comparisons can be exact because 0.25
    // and 0.75 have exact float values.
    SECTION ("a switch is off below 0.5 and on from 0.5, and reads back 0.25 or 0.75")
    {
        auto zone = newZone();
        p.setZoneParameter (&zone, 10, 0.49f);
        CHECK (zone.unison_enable == 0);
        CHECK (p.getZoneParameter (&zone, 10) == 0.25f);
        p.setZoneParameter (&zone, 10, 0.5f);
        CHECK (zone.unison_enable == 1);
        CHECK (p.getZoneParameter (&zone, 10) == 0.75f);
    }

    // The fields are written directly, past the limits that setZoneParameter applies. The texts
    // must fall back to the first name instead of indexing a name list with 9 or -2. For the
    // switches, the stored 3, 4 and 2 show the off word, so a nonzero field alone does not count
    // as on.
    SECTION ("a field outside its enumeration shows the first name")
    {
        auto zone = newZone();
        zone.loop_mode = 9;
        zone.flt1_type = -2;
        zone.audio_out = 5;
        zone.mod_lfo1_type = 7;
        zone.glide_auto = 3;
        zone.flt2_mode = 4;
        zone.mod_lfo2_syn = 2;

        CHECK (p.getZoneParameterText (&zone, 0) == "OneShot");
        CHECK (p.getZoneParameterText (&zone, 16) == "Off");
        CHECK (p.getZoneParameterText (&zone, 13) == "Main");
        CHECK (p.getZoneParameterText (&zone, 104) == "Sin");
        CHECK (p.getZoneParameterText (&zone, 7) == "Free");
        CHECK (p.getZoneParameterText (&zone, 32) == "Ser");
        CHECK (p.getZoneParameterText (&zone, 118) == "Free");
    }
}

// Catch2 runs the case again from the top for each SECTION, so every section starts with a new
// processor and a zone fresh from newZone(). Sections can therefore leave the zone in any state.
TEST_CASE ("Zone parameters convert, show and type as their kinds say", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;
    auto zone = newZone();

    SECTION ("positions are frames of the zone's sample")
    {
        // An odd length shows the rounding: 0.5 of 1001 is 500.5, stored as 500. It then reads
        // back as 500 / 1001, about 0.4995, and not as the 0.5 that was set.
        zone.num_samples = 1001;
        p.setZoneParameter (&zone, 1, 0.5f);
        CHECK (zone.loop_start == 500);
        CHECK (p.getZoneParameterText (&zone, 1) == "500");
        CHECK (p.getZoneParameter (&zone, 1) == Approx (500.0f / 1001.0f));

        p.setZoneParameter (&zone, 2, 1.0f);
        CHECK (zone.loop_end == 1001);
        CHECK (p.getZoneParameter (&zone, 2) == 1.0f);

        // The position parameter addresses the first cue entry; the second must stay at 0.
        p.setZoneParameter (&zone, 3, 0.25f);
        CHECK (zone.cue_pos[0] == 250);
        CHECK (zone.cue_pos[1] == 0);
    }

    // Reading a position divides by the number of frames, which is 0 here. The stored positions
    // are nonzero so that an unguarded division would give infinity, which the isfinite check
    // separates from a merely wrong number.
    SECTION ("a zone without frames reads its positions as 0 and shows them as a dash")
    {
        zone.loop_start = 40;
        zone.loop_end = 80;
        zone.cue_pos[0] = 20;

        for (int index : { 1, 2, 3 })
        {
            const float v = p.getZoneParameter (&zone, index);
            CHECK (std::isfinite (v));
            CHECK (v == 0.0f);
            CHECK (p.getZoneParameterText (&zone, index) == "-");
        }

        // Setting any share of zero frames stores 0, so the 40 from above is replaced.
        p.setZoneParameter (&zone, 1, 0.7f);
        CHECK (zone.loop_start == 0);
    }

    // 150 frames of 100 would be 1.5; the read-back is limited so that the result stays a
    // normalised value.
    SECTION ("a position past the end of the sample reads back as 1")
    {
        zone.num_samples = 100;
        zone.loop_end = 150;
        CHECK (p.getZoneParameter (&zone, 2) == 1.0f);
    }

    // A float has 24 significant bits, so a large frame count times a float is easily rounded or
    // overflows an integer. The end must be hit exactly, and the halfway point must lie strictly
    // inside, which a wrapped or negative product would not.
    SECTION ("the longest sample's last frame is reached without overflow")
    {
        zone.num_samples = KESMO_ZONE::maxFrames;
        p.setZoneParameter (&zone, 2, 1.0f);
        CHECK (zone.loop_end == KESMO_ZONE::maxFrames);
        p.setZoneParameter (&zone, 1, 0.5f);
        CHECK (zone.loop_start > 0);
        CHECK (zone.loop_start < KESMO_ZONE::maxFrames);
    }

    // The full range is 2400 cents, so 1 / 12 is 200. A typed 3000 lies above the range and is
    // accepted but held at 1.0.
    SECTION ("a pitch-bend range of 1/12 shows two semitones")
    {
        p.setZoneParameter (&zone, 4, 1.0f / 12);
        CHECK (p.getZoneParameterText (&zone, 4) == "200 Cents");
        CHECK (p.setZoneParameterFromText (&zone, 4, "3000"));
        CHECK (zone.sys_pit_rng == 1.0f);
    }

    // Voices are 2 + 6v, so 0.5 gives 5, and 8 reads back as (8 - 2) / 6 = 1. Detune is 10 + 190v
    // cents, so 0.5 gives 105.
    SECTION ("unison voices and detune")
    {
        p.setZoneParameter (&zone, 12, 0.5f);
        CHECK (zone.unison_voices == 5);
        p.setZoneParameter (&zone, 12, 1.0f);
        CHECK (zone.unison_voices == 8);
        CHECK (p.getZoneParameter (&zone, 12) == 1.0f);

        p.setZoneParameter (&zone, 11, 0.5f);
        CHECK (zone.unison_detune == 105.0f);
        CHECK (p.getZoneParameterText (&zone, 11) == "105 Cents");
    }

    // The shown frequency is v squared times half the processor's rate: at 96000 Hz a full value
    // shows 48000. Typing takes the square root of the share of 22050, so 5512.5 gives sqrt (0.25)
    // = 0.5 even while the processor runs at 96000.
    SECTION ("the cutoff text follows the processor's sample rate")
    {
        zone.flt1_cut_frq.value = 1.0f;
        CHECK (p.getZoneParameterText (&zone, 19) == "22050 Hz");
        p.setRateAndBufferSizeDetails (96000.0, 512);
        CHECK (p.getZoneParameterText (&zone, 19) == "48000 Hz");

        // The typed frequency is always taken against 22050 Hz.
        CHECK (p.setZoneParameterFromText (&zone, 19, "5512.5"));
        CHECK (zone.flt1_cut_frq.value == Approx (0.5f));
    }

    // Value and sense sit in one field of the zone but are separate parameters, here 56 and 57. A
    // normalised v is stored as 2v - 1, so 0 becomes -1, and a typed 0.25 reads back as (0.25 + 1)
    // / 2 = 0.625.
    SECTION ("a sense is stored from -1 to 1 and leaves the value alone")
    {
        zone.amp_env_sus.value = 0.3f;
        p.setZoneParameter (&zone, 57, 0.0f);
        CHECK (zone.amp_env_sus.sense == -1.0f);
        CHECK (zone.amp_env_sus.value == 0.3f);
        CHECK (p.getZoneParameterText (&zone, 57) == "-1.000000");
        CHECK (p.setZoneParameterFromText (&zone, 57, "0.25"));
        CHECK (zone.amp_env_sus.sense == Approx (0.25f));
        CHECK (p.getZoneParameter (&zone, 57) == Approx (0.625f));
    }

    // The two parameters run in opposite directions: a full rate is the shortest period, 1 tick,
    // while a full delay is the longest, 256 ticks. At the other end they swap.
    SECTION ("LFO rate and delay count ticks in sync mode")
    {
        zone.mod_lfo1_syn = 1;
        zone.mod_lfo2_syn = 1;

        zone.mod_lfo1_rat.value = 1.0f;
        CHECK (p.getZoneParameterText (&zone, 109) == "1 Tick(s)");
        zone.mod_lfo1_rat.value = 0.0f;
        CHECK (p.getZoneParameterText (&zone, 109) == "256 Tick(s)");
        zone.mod_lfo2_del.value = 0.0f;
        CHECK (p.getZoneParameterText (&zone, 125) == "1 Tick(s)");
        zone.mod_lfo2_del.value = 1.0f;
        CHECK (p.getZoneParameterText (&zone, 125) == "256 Tick(s)");

        // Each LFO follows its own switch.
        zone.mod_lfo2_syn = 0;
        CHECK (p.getZoneParameterText (&zone, 125) == "16.000 s");
        CHECK (p.getZoneParameterText (&zone, 109) == "256 Tick(s)");
    }

    // A centred amount is shown as (v - 0.5) times 200 percent: 0.75 gives 50%, 0.25 gives -50%
    // and 0.5 gives 0%. For the first two destinations 0.75 is simply 75%.
    SECTION ("an amount is shown from zero for None and Amp, centred for the other destinations")
    {
        struct Case
        {
            float destination;
            float amount;
            const char* text;
        };

        const Case cases[] = { { 2.5f / 14, 0.75f, "50%" },  { 1.5f / 14, 0.75f, "75%" }, { 0.5f / 14, 0.75f, "75%" },
                               { 4.5f / 14, 0.25f, "-50%" }, { 13.5f / 14, 0.5f, "0%" },  { 3.5f / 14, 1.0f, "100%" } };

        for (const auto& c : cases)
        {
            // The destination is set first and the amount is then written straight into the field.
            // The other way round, choosing a destination could convert the amount and change the
            // number being tested.
            auto z = newZone();
            p.setZoneParameter (&z, 64, c.destination);
            z.amp_env_dest1amt.value = c.amount;
            CHECK (p.getZoneParameterText (&z, 65) == c.text);
        }
    }

    // The entry is 14v cut to a whole number, with 1.0 held at 13: 0.5 gives 7, and 2.5 / 14 gives
    // 2. Setting a destination has to keep the raw value, the entry number and the weight array in
    // step, and all three are checked.
    SECTION ("a destination selects one weight; Pan is weight 0 and None none")
    {
        struct Case
        {
            float v;
            int index;
            const char* text;
        };

        const Case cases[] = { { 1.0f, 13, "Pan" },       { 13.5f / 14, 13, "Pan" },   { 0.0f, 0, "None" },
                               { 2.5f / 14, 2, "Pitch" }, { 12.5f / 14, 12, "LoopE" }, { 0.5f, 7, "F2 RS" } };

        for (const auto& c : cases)
        {
            auto z = newZone();
            p.setZoneParameter (&z, 105, c.v);
            CHECK (z.mod_lfo1_dest_index == c.index);
            CHECK (z.mod_lfo1_dest == c.v);
            CHECK (p.getZoneParameter (&z, 105) == c.v);
            CHECK (p.getZoneParameterText (&z, 105) == c.text);

            for (int k = 0; k < KESMO_ZONE::numModSlots; ++k)
            {
                // None needs no weight, which leaves slot 0 free, and entry 13 uses it. The other
                // entries use the slot of their own number.
                const bool selected = (c.index == 13 && k == 0) || (c.index != 13 && c.index != 0 && k == c.index);
                // The unselected slots must be exactly 0, since a leftover weight would mean a
                // second target selected beside the new one.
                CHECK (z.mod_lfo1_dest_mask[k] == (selected ? 1.0f : 0.0f));
            }
        }
    }

    // Each kind applies its limit in its own unit: a value stops at 0 or 1, a sense at 1, a
    // position at the sample's 10 frames, voices at 8 and detune at 10 cents.
    SECTION ("values outside 0..1 are limited to it")
    {
        p.setZoneParameter (&zone, 19, 1.5f);
        CHECK (zone.flt1_cut_frq.value == 1.0f);
        p.setZoneParameter (&zone, 19, -0.5f);
        CHECK (zone.flt1_cut_frq.value == 0.0f);
        p.setZoneParameter (&zone, 19, std::numeric_limits<float>::quiet_NaN());
        CHECK (zone.flt1_cut_frq.value == 0.0f);

        // The raw destination value is limited before it is stored, and the entry number is taken
        // from the limited value, so the two agree at 0.
        p.setZoneParameter (&zone, 64, -3.0f);
        CHECK (zone.amp_env_dest1 == 0.0f);
        CHECK (zone.amp_env_dest1_index == 0);
        CHECK (p.getZoneParameterText (&zone, 64) == "None");

        p.setZoneParameter (&zone, 20, 7.0f);
        CHECK (zone.flt1_cut_frq.sense == 1.0f);

        zone.num_samples = 10;
        p.setZoneParameter (&zone, 1, 4.0f);
        CHECK (zone.loop_start == 10);
        p.setZoneParameter (&zone, 12, 100.0f);
        CHECK (zone.unison_voices == 8);
        p.setZoneParameter (&zone, 11, -1.0f);
        CHECK (zone.unison_detune == 10.0f);
    }

    // These fields are written directly with numbers that the setters would have limited. For the
    // first two just the unit is compared, because the point is that a text is made at all; the
    // not-a-number detune has to come out as 0.
    SECTION ("stored values far outside their range give finite texts")
    {
        zone.glide.value = 1.0e30f;
        zone.sys_pit_rng = -std::numeric_limits<float>::infinity();
        zone.unison_detune = std::numeric_limits<float>::quiet_NaN();
        zone.amp_env_dest1 = -5.0f;

        CHECK (p.getZoneParameterText (&zone, 8).endsWith ("%"));
        CHECK (p.getZoneParameterText (&zone, 4).endsWith (" Cents"));
        CHECK (p.getZoneParameterText (&zone, 11) == "0 Cents");
        CHECK (p.getZoneParameterText (&zone, 64) == "None");
    }
}

// Typed text is matched against short and long names without regard to case or surrounding blanks,
// or handed to the number parser of the parameter's kind. A text that fits neither must return
// false and leave the zone untouched.
TEST_CASE ("Typed zone texts: names, words and refusals", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;

    struct Case
    {
        int index;
        const char* text;
        float expected; // normalised value read back
    };

    // Some of the expected numbers: "BP1" and "bandpass 1" are both entry 3 of 7, read back as 3.5
    // / 7. "filter 1 frequency" is destination 3, so 3 / 14 + 1 / 28 = 0.25. 11025 Hz is half of
    // 22050, so sqrt (0.5). A typed sense of -.5 is (-0.5 + 1) / 2 = 0.25.
    const Case accepted[] = {
        { 16, "bandpass 1", 3.5f / 7 },
        { 16, "BP1", 3.5f / 7 },
        { 33, "  Peaking ", 6.5f / 7 },
        { 64, "F1 FQ", 3.0f / 14 + 1.0f / 28 },
        { 64, "filter 1 frequency", 3.0f / 14 + 1.0f / 28 },
        { 117, "lfo 2 rate", 10.0f / 14 + 1.0f / 28 },
        { 104, "triangle", 1.5f / 5 },
        { 116, "RND", 4.5f / 5 },
        { 0, "bidirectional", 2.5f / 7 },
        { 13, "out d", 4.5f / 5 },
        { 7, "auto", 0.75f },
        { 32, "Parallel", 0.75f },
        { 32, "ser", 0.25f },
        { 106, "on", 0.75f },
        { 106, "OFF", 0.25f },
        { 134, "On", 0.75f },
        // The numeric parsers take their own words and numbers with blanks and signs.
        { 128, "-oo dB", 0.0f },
        { 48, "instant", 0.0f },
        { 109, "Instant", 0.0f },
        { 107, "free run", 1.0f },
        { 19, "  11025 Hz", std::sqrt (0.5f) },
        { 9, "-.5", 0.25f },
        { 5, "+40 %", 0.4f },
    };

    for (const auto& c : accepted)
    {
        INFO (c.index << " <- '" << c.text << "'");
        auto zone = newZone();
        CHECK (p.setZoneParameterFromText (&zone, c.index, c.text));
        CHECK (p.getZoneParameter (&zone, c.index) == Approx (c.expected).margin (1.0e-6));
    }

    // A text that names nothing is refused and changes nothing (it used to select the first entry).
    const Case refused[] = {
        { 0, "Loop", 0 },
        { 13, "Out E", 0 },
        { 16, "Lowpas", 0 },
        { 104, "Sinus", 0 },
        { 64, "Pitchh", 0 },
        { 7, "Manual", 0 },
        { 32, "Series", 0 },
        { 10, "yes", 0 },
        { 106, "Sync", 0 },
        { 118, "Free", 0 },
        { 136, "", 0 },
        { 12, "4", 0 },
        // Without a number or a word of its parser a text reads as nothing (it used to read as 0).
        { 19, "abc", 0 },
        { 5, "", 0 },
        { 9, "x", 0 },
        { 128, "loud", 0 },
        { 48, "soon", 0 },
        { 107, "fixed", 0 },
        { 11, "wide", 0 },
        { 4, "-", 0 },
    };

    // The expected column of the refused cases is not read; the check is the return value plus an
    // unchanged zone.
    for (const auto& c : refused)
    {
        INFO (c.index << " <- '" << c.text << "'");
        auto zone = newZone();
        // The default of these four fields is their first entry: off, free or None. Moving them
        // off it makes a fallback to the first entry visible in the comparison below, where it
        // would otherwise write back what was already there.
        zone.unison_enable = 1;
        zone.mod_lfo1_syn = 1;
        zone.mod_lfo2_syn = 1;
        zone.amp_env_dest1 = 2.5f / 14;
        const auto before = zone;

        CHECK_FALSE (p.setZoneParameterFromText (&zone, c.index, c.text));
        CHECK (std::memcmp (&zone, &before, sizeof (KESMO_ZONE)) == 0);
    }
}

//==================================================================================================
TEST_CASE ("A destination change converts the amount between unipolar and bipolar", "[parameters]")
{
    // With a unipolar destination an amount counts from 0, with a bipolar one from the centre 0.5.
    // Changing between the two kinds has to rewrite the amount so that the depth stays the same,
    // and it then announces a second parameter.
    ParameterFixture f;
    auto& p = f.processor;
    f.makeZones (3);
    auto* zone = f.program().get_zone (1);
    // The middles of entries 0, 1, 2 and 5. None, Amp and this drive entry take a unipolar amount,
    // Pitch a bipolar one.
    const auto none = 0.5f / 14, amp = 1.5f / 14, pitch = 2.5f / 14, drive = 5.5f / 14;

    // The first number is the amount, the second its sense, which the conversion must leave at
    // -0.3.
    zone->amp_env_dest1amt = { 0.25f, -0.3f };

    // From None (unipolar) to Pitch (bipolar): the amount becomes the upper half.
    p.setZoneParameter (0, 1, 64, pitch);
    // 0.5 + 0.25 / 2 = 0.625. These numbers are sums of powers of two, so exact comparison holds.
    CHECK (zone->amp_env_dest1amt.value == 0.625f);
    CHECK (zone->amp_env_dest1amt.sense == -0.3f);
    // The destination is announced first and the amount that depends on it second, with its
    // converted value. Index 65 is the amount of destination 64.
    CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 64 " + juce::String (pitch), "zone 0 1 65 0.625"));

    // Back to Amp: its distance from the centre.
    p.setZoneParameter (0, 1, 64, amp);
    // (0.625 - 0.5) times 2 gives back 0.25, so going there and back restores the amount.
    CHECK (zone->amp_env_dest1amt.value == 0.25f);
    CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 64 " + juce::String (amp), "zone 0 1 65 0.25"));

    // Between two unipolar destinations nothing more happens.
    p.setZoneParameter (0, 1, 64, drive);
    CHECK (zone->amp_env_dest1amt.value == 0.25f);
    CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 64 " + juce::String (drive)));

    // The amount's index cannot be derived from the destination's: for the envelopes it is the
    // next one, for the LFOs it is six further on, 105 to 111 and 117 to 123.
    SECTION ("every slot reports its own amount")
    {
        const std::pair<int, int> slots[] = {
            { 64, 65 }, { 67, 68 }, { 92, 93 }, { 95, 96 }, { 105, 111 }, { 117, 123 }
        };

        for (auto [destination, dependent] : slots)
        {
            auto z = newZone();
            // The overload that takes a zone returns the index of the amount it converted, or -1
            // when it converted none. From None to Pan the amount 0 becomes the centre, 0.5.
            CHECK (p.setZoneParameter (&z, destination, 13.5f / 14) == dependent);
            CHECK (p.getZoneParameter (&z, dependent) == 0.5f);
            // Entries 13 and 11 are both bipolar, so nothing is converted. Going on to None
            // converts again and reports the amount once more.
            CHECK (p.setZoneParameter (&z, destination, 11.5f / 14) == -1);
            CHECK (p.setZoneParameter (&z, destination, none) == dependent);
        }
    }

    // The zone enters this section at a unipolar destination with an amount of 0.25, so choosing
    // Pan gives 0.625 as before. The one line recorded covers the destination, while the amount
    // changes without an announcement. The expected value is the middle of entry 13, where typed
    // names land.
    SECTION ("a destination typed as text converts the amount but announces only itself")
    {
        CHECK (p.setZoneParameterFromText (0, 1, 64, "Pan"));
        CHECK (zone->amp_env_dest1amt.value == 0.625f);
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 64 " + juce::String (13.0f / 14 + 1.0f / 28)));
    }
}

// A call that names a program and a zone goes to that zone, to all zones in global edit mode, or
// to all zones when the zone is -1. Who gets the value and what is announced are separate rules,
// so the sections compare both.
TEST_CASE ("Zone parameters reach one zone, or every zone in global edit mode and for zone -1", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;
    f.makeZones (4);
    auto& program = f.program();

    // Collects one field from every zone, so a single comparison shows both the zones that changed
    // and those that did not. New zones start at 1.0.
    const auto cutoffs = [&]
    {
        juce::Array<float> values;

        for (int z = 0; z < program.num_zones; ++z)
            values.add (program.get_zone (z)->flt1_cut_frq.value);

        return values;
    };

    SECTION ("one zone")
    {
        // Zones count from 0, so the third one changes. The text is 0.4 squared times 22050 = 3528
        // Hz.
        p.setZoneParameter (0, 2, 19, 0.4f);
        CHECK (cutoffs() == juce::Array<float> { 1.0f, 1.0f, 0.4f, 1.0f });
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 2 19 0.4"));
        CHECK (p.getZoneParameter (0, 2, 19) == 0.4f);
        CHECK (p.getZoneParameterText (0, 2, 19) == "3528 Hz");
    }

    SECTION ("global edit mode: every zone, announced once for the zone asked for")
    {
        // Four zones change but one line is recorded, carrying the zone that the caller named.
        p.setGlobalEditMode (true);
        p.setZoneParameter (0, 2, 19, 0.4f);
        CHECK (cutoffs() == juce::Array<float> { 0.4f, 0.4f, 0.4f, 0.4f });
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 2 19 0.4"));

        // A macro link changes its own zone only.
        p.setZoneParameter (0, 1, 19, 0.2f, true);
        CHECK (cutoffs() == juce::Array<float> { 0.4f, 0.2f, 0.4f, 0.4f });

        // Text goes to the one zone whatever the mode.
        CHECK (p.setZoneParameterFromText (0, 3, 19, "0"));
        CHECK (cutoffs() == juce::Array<float> { 0.4f, 0.2f, 0.4f, 0.0f });
        p.setGlobalEditMode (false);
    }

    SECTION ("zone -1: every zone in any mode, announced with -1")
    {
        // The final true marks the call as coming from a macro link. In the section above this
        // flag confined the change to a single zone; with zone -1 it does not, and all four are
        // set.
        p.setZoneParameter (0, -1, 19, 0.6f, true);
        CHECK (cutoffs() == juce::Array<float> { 0.6f, 0.6f, 0.6f, 0.6f });

        // A converted amount is announced with the value of the zone asked for: 0 for zone -1.
        p.setZoneParameter (0, -1, 64, 2.5f / 14);
        // The move to Pitch turned each amount of 0 into 0.5, yet the recorded line for 65 carries
        // 0. The announced value is read from zone -1, which is no single zone and reads as 0.
        CHECK (program.get_zone (3)->amp_env_dest1amt.value == 0.5f);
        CHECK (f.listener.taken()
               == juce::StringArray ("zone 0 -1 19 0.6", "zone 0 -1 64 " + juce::String (2.5f / 14), "zone 0 -1 65 0"));
    }

    // Zone 4 is one past the four that exist, and programs 128 and -1 lie outside the range. The
    // setter still announces each of the three calls, so a listener cannot conclude from a
    // notification that a zone exists.
    SECTION ("a zone or program that does not exist changes nothing, but is still announced")
    {
        p.setZoneParameter (0, 4, 19, 0.1f);
        p.setZoneParameter (128, 0, 19, 0.1f);
        p.setZoneParameter (-1, 0, 19, 0.1f);
        CHECK (cutoffs() == juce::Array<float> { 1.0f, 1.0f, 1.0f, 1.0f });
        CHECK (f.listener.taken().size() == 3);

        CHECK (p.getZoneParameter (0, 4, 19) == 0.0f);
        CHECK (p.getZoneParameter (0, -1, 19) == 0.0f);
        CHECK (p.getZoneParameterText (0, 4, 19) == "-");
        CHECK (p.getZoneParameterText (200, 0, 19) == "-");

        // Typing behaves differently: it works on one existing zone, so a missing zone and zone -1
        // are refused, and a refusal is not announced.
        CHECK_FALSE (p.setZoneParameterFromText (0, 4, 19, "50"));
        CHECK_FALSE (p.setZoneParameterFromText (0, -1, 19, "50"));
        CHECK (f.listener.taken().isEmpty());
    }

    // As for a missing zone, the announcement carries the value given and not the one stored;
    // reading the index afterwards still gives 0.
    SECTION ("a reserved index changes nothing but is announced")
    {
        p.setZoneParameter (0, 0, 14, 0.9f);
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 0 14 0.9"));
        CHECK (p.getZoneParameter (0, 0, 14) == 0.0f);
    }

    // The announced number is (105 - 10) / 190 = 0.5, the normalised read-back of the typed cents.
    SECTION ("typed text is announced with the value read back; a refused text is not announced")
    {
        CHECK (p.setZoneParameterFromText (0, 1, 11, "105"));
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 11 0.5"));

        // A voice count cannot be typed at all, even a valid one such as 6, and "Bandstop" is no
        // filter name. The defaults of 4 voices and type 0 stay.
        CHECK_FALSE (p.setZoneParameterFromText (0, 1, 12, "6"));
        CHECK_FALSE (p.setZoneParameterFromText (0, 1, 16, "Bandstop"));
        CHECK (program.get_zone (1)->unison_voices == 4);
        CHECK (program.get_zone (1)->flt1_type == 0);
        CHECK (f.listener.taken().isEmpty());
    }
}

//==================================================================================================
TEST_CASE ("Every global parameter has its name, its value and its texts", "[parameters]")
{
    // One processor serves the whole table, so a change made by one row is still in force for the
    // rows after it.
    ParameterFixture f;
    auto& p = f.processor;

    // Some of the conversions: pan shows the distance from 0.5 in hundredths, so 0.75 is 25 R. The
    // pitch wheel is (v - 0.5) times 16384, so 0.75 is 4096. The modulation wheel is 127v rounded,
    // so 0.5 is 64. The chorus delay is 100 v squared, so 0.18 is 3.2 Ms. The bit amount is 16v,
    // so 0.75 is 12 bits.
    struct Row
    {
        int index;
        const char* name;
        float initialValue; // on a first start
        const char* initialText;
        float v;
        const char* text; // after setParameter (index, v)
        bool roundTrip;   // setParameterFromText with the text gives the same text
    };

    // The degree sign as its two UTF-8 bytes, so the result does not depend on how the compiler
    // reads the source file. Texts that contain it are built at run time, which is why row 57 has
    // null pointers in the table.
    const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));
    const auto deg = [&] (const char* number) { return juce::String (number) + degree; };
    const juce::String zeroDegrees = deg ("0.00"), fortyFiveDegrees = deg ("45.00");

    // clang-format off
    const Row rows[] = {
        {  0, "Mst Vol",       1.0f,  "0.00 dB",    0.5f,  "-6.02 dB",   true },
        {  1, "Mst Pan",       0.5f,  "C",          0.75f, "25.000 R",   true },
        {  2, "Pitch Wheel",   0.5f,  "0",          0.75f, "4096",       false },
        {  3, "Mod Wheel",     0.0f,  "0",          0.5f,  "64",         false },
        {  4, "Max Poly",      1.0f,  "64",         0.5f,  "32",         true },
        {  8, "Macro 1",       0.0f,  "0%",         0.25f, "25%",        true },
        {  9, "Macro 2",       0.0f,  "0%",         0.3f,  "30%",        true },
        { 10, "Macro 3",       0.0f,  "0%",         0.5f,  "50%",        true },
        { 11, "Macro 4",       0.0f,  "0%",         1.0f,  "100%",       true },
        { 12, "Macro 5",       0.0f,  "0%",         0.1f,  "10%",        true },
        { 13, "Macro 6",       0.0f,  "0%",         0.9f,  "90%",        true },
        { 14, "Macro 7",       0.0f,  "0%",         0.75f, "75%",        true },
        { 15, "Macro 8",       0.0f,  "0%",         0.05f, "5%",         true },
        { 24, "Play Mode",     5.0f / 6, "Poly",    0.5f,  "Legato",     true },
        { 25, "Efx Cho",       0.75f, "On",         0.25f, "Off",        true },
        { 26, "Efx Cho Dly",   0.18f, "3.2 Ms",     0.5f,  "25.0 Ms",    true },
        { 27, "Efx Cho Fdb",   0.7f,  "70%",        0.33f, "33%",        true },
        { 28, "Efx Cho Rat",   0.05f, "0.0219 Hz",  1.0f,  "220.50 Hz",  false },
        { 29, "Efx Cho Dpt",   1.0f,  "100%",       0.6f,  "60%",        true },
        { 30, "Efx Cho Pha",   0.0f,  "0%",         0.05f, "5%",         true },
        { 31, "Efx Dly",       0.75f, "On",         0.25f, "Off",        true },
        { 32, "Efx Dly Tim L", 0.75f, "3.00 Ticks", 0.5f,  "2.00 Ticks", false },
        { 33, "Efx Dly Tim R", 0.75f, "3.00 Ticks", 0.25f, "1.00 Ticks", false },
        { 34, "Efx Dly Fdb L", 0.5f,  "50%",        0.1f,  "10%",        true },
        { 35, "Efx Dly Fdb R", 0.5f,  "50%",        0.9f,  "90%",        true },
        { 36, "Efx Dly Frq",   1.0f,  "100%",       0.45f, "45%",        true },
        { 37, "Efx Dly Res",   0.0f,  "0%",         0.15f, "15%",        true },
        { 38, "Efx Dly Syc L", 0.75f, "Sync",       0.25f, "Free",       false },
        { 39, "Efx Dly Syc R", 0.75f, "Sync",       0.49f, "Free",       false },
        { 40, "Efx Rev",       0.75f, "On",         0.25f, "Off",        true },
        { 41, "Efx Rev Dam",   0.0f,  "0%",         0.2f,  "20%",        true },
        { 42, "Efx Rev Den",   1.0f,  "100%",       0.8f,  "80%",        true },
        { 43, "Efx Rev Frq",   1.0f,  "100%",       0.3f,  "30%",        true },
        { 44, "Efx Rev Dec",   0.5f,  "50%",        0.7f,  "70%",        true },
        { 45, "Efx Rev Pre",   0.0f,  "0%",         0.4f,  "40%",        true },
        { 46, "Efx Rev Siz",   1.0f,  "100%",       0.6f,  "60%",        true },
        { 47, "Efx Rev Ear",   0.5f,  "50%",        0.35f, "35%",        true },
        { 48, "Efx Dft",       0.25f, "Off",        0.75f, "On",         true },
        { 49, "Efx Dft Pre",   0.25f, "Pre",        0.75f, "Post",       false },
        { 50, "Efx Dft Rat",   0.4f,  "0.6528 Hz",  1.0f,  "220.50 Hz",  false },
        { 51, "Efx Sat",       0.25f, "Off",        0.5f,  "On",         true },
        { 52, "Efx Sat Pre",   0.25f, "Pre",        0.75f, "Post",       false },
        { 53, "Efx Sat Amt",   0.25f, "25%",        0.55f, "55%",        true },
        { 54, "Efx Bit",       0.25f, "Off",        0.75f, "On",         true },
        { 55, "Efx Bit Pre",   0.25f, "Pre",        0.25f, "Pre",        false },
        { 56, "Efx Bit Amt",   0.75f, "12 bits",    0.5f,  "8 bits",     true },
        { 57, "Efx Str Rot",   0.5f,  nullptr,      0.75f, nullptr,      true },
        { 58, "Efx Rck",       0.25f, "Off",        0.75f, "On",         true },
        { 59, "Efx Sft Clp",   0.25f, "Off",        0.75f, "On",         true },
    };
    // clang-format on

    const int reserved[] = { 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23 };
    // 49 rows and 11 reserved indices make the 60 parameters, so a new parameter without a row
    // stops the case here.
    REQUIRE (std::size (rows) + std::size (reserved) == (size_t) p.getNumParameters());
    REQUIRE (p.getNumParameters() == 60);

    for (const auto& row : rows)
    {
        INFO ("global parameter " << row.index << " " << row.name);
        // Picks the degree texts for row 57 before its null pointers could be used as texts.
        const juce::String initialText = row.index == 57 ? zeroDegrees : juce::String (row.initialText);
        const juce::String text = row.index == 57 ? fortyFiveDegrees : juce::String (row.text);

        CHECK (p.getParameterName (row.index) == row.name);
        // The default a host shows and resets to is what the new processor reads back.
        CHECK (p.getParameterDefaultValue (row.index) == p.getParameter (row.index));
        CHECK (p.getParameter (row.index) == Approx (row.initialValue).margin (1.0e-6));
        CHECK (p.getParameterText (row.index) == initialText);

        // The initial state has to be checked before this call. Row order matters as well: the
        // delay times at 32 and 33 show ticks because the sync switches at 38 and 39 are turned
        // off only later in the table.
        p.setParameter (row.index, row.v);
        CHECK (p.getParameterText (row.index) == text);

        if (row.roundTrip)
        {
            // Moves the value elsewhere before the text is typed, so that the text has work to do:
            // the volume goes to 0 before "-6.02 dB", and the polyphony goes to its full 64 before
            // "32".
            p.setParameter (row.index, row.index == 4 ? 1.0f : 0.0f);
            CHECK (p.setParameterFromText (row.index, text));
            CHECK (p.getParameterText (row.index) == text);
        }
    }

    // Reserved global parameters do keep a value, unlike the reserved zone ones: 0.375 reads back,
    // and a typed "50" is taken as a percentage and stored as 0.5. Their text is a dash whatever
    // they hold.
    for (int index : reserved)
    {
        INFO ("global parameter " << index);
        CHECK (p.getParameterName (index) == "Reserved");
        CHECK (p.getParameterText (index) == "-");
        CHECK (p.getParameterDefaultValue (index) == 0.0f);
        p.setParameter (index, 0.375f);
        CHECK (p.getParameter (index) == 0.375f);
        CHECK (p.setParameterFromText (index, "50"));
        CHECK (p.getParameter (index) == 0.5f);
    }

    // One below, one past the last and one far above: they have no value to read, and typing is
    // refused.
    for (int index : { -1, 60, 33333 })
    {
        CHECK (p.getParameterName (index) == "Reserved");
        CHECK (p.getParameterText (index) == "-");
        CHECK (p.getParameter (index) == 0.0f);
        CHECK_FALSE (p.setParameterFromText (index, "50"));
    }

    // The JUCE overloads with a length still reach the table.
    CHECK (p.getParameterName (26, 7) == "Efx Cho");
}

// Each global parameter lives somewhere else: in the current program, in the MIDI state, or in the
// processor itself. The sections set a parameter and look at that place directly, besides reading
// it back.
TEST_CASE ("Global parameters store and read back as their homes say", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;
    auto& program = f.program();

    SECTION ("play mode")
    {
        // Three modes share the range: 1.0 is held at mode 2, 0.3333 times 3 is 0.9999 and stays
        // in mode 0, and 0.34 times 3 is 1.02, mode 1. Mode 1 reads back as its middle, 1.5 / 3 =
        // 0.5.
        p.setParameter (24, 1.0f);
        CHECK (program.ply_mode == 2);
        p.setParameter (24, 0.3333f);
        CHECK (program.ply_mode == 0);
        p.setParameter (24, 0.34f);
        CHECK (program.ply_mode == 1);
        CHECK (p.getParameter (24) == 0.5f);

        CHECK (p.setParameterFromText (24, "  legato "));
        CHECK (program.ply_mode == 1);
    }

    SECTION ("switches")
    {
        // The program stores 0 or 1, so the exact position is lost and the read-back is the middle
        // of that half: 0.49 returns as 0.25 and 0.5 as 0.75.
        p.setParameter (54, 0.49f);
        CHECK (program.efx_bitsreducer == 0);
        CHECK (p.getParameter (54) == 0.25f);
        p.setParameter (54, 0.5f);
        CHECK (program.efx_bitsreducer == 1);
        CHECK (p.getParameter (54) == 0.75f);

        // The sync and placement switches take On and Off, not the words they show.
        p.setParameter (38, 0.75f);
        CHECK (p.setParameterFromText (38, "off"));
        CHECK (program.efx_del_syn_l == 0);
        CHECK (p.setParameterFromText (38, "ON"));
        CHECK (program.efx_del_syn_l == 1);
    }

    SECTION ("pitch wheel and modulation wheel keep the value given")
    {
        // The bend is (v - 0.5) times 16384, so 0.25 gives -4096. The given v has to read back
        // exactly, so it is kept beside the integer.
        const std::pair<float, int> bends[] = { { 0.0f, -8192 }, { 1.0f, 8192 }, { 0.5f, 0 }, { 0.25f, -4096 } };

        for (auto [v, bend] : bends)
        {
            p.setParameter (2, v);
            CHECK (p.midiManager.pitchBend == bend);
            CHECK (p.getParameter (2) == v);
        }

        // The last pair of the loop left 0.25 behind.
        CHECK (p.getMasterPitchbend() == 0.25f);

        // 0.5 times 127 is 63.5, stored as controller value 64. The parameter still reads 0.5,
        // while getMasterModWheel() reports the controller's own 64 / 127, about 0.504, so the two
        // readings differ slightly.
        p.setParameter (3, 0.5f);
        CHECK (p.midiManager.controllers[1] == 64);
        CHECK (p.getParameter (3) == 0.5f);
        CHECK (p.getMasterModWheel() == Approx (64.0f / 127.0f));
    }

    SECTION ("polyphony")
    {
        // The lowest setting is one voice, not zero. Typed counts outside 1 to 64 are accepted and
        // moved to the nearer end.
        p.setParameter (4, 0.0f);
        CHECK (p.polyphony == 1);
        CHECK (p.getParameter (4) == 0.0f);
        p.setParameter (4, 1.0f);
        CHECK (p.polyphony == 64);
        CHECK (p.getParameterText (4) == "64");
        CHECK (p.setParameterFromText (4, "100"));
        CHECK (p.polyphony == 64);
        CHECK (p.setParameterFromText (4, "0"));
        CHECK (p.polyphony == 1);
    }

    SECTION ("master volume and pan set the gains")
    {
        // Panned hard left, the left gain is the master volume itself and the right gain is
        // nothing. The small margin allows for a rounding remainder in place of an exact 0.
        p.setParameter (0, 0.5f);
        p.setParameter (1, 0.0f);
        CHECK (p.getMasterVolume() == 0.5f);
        CHECK (p.getMasterPan() == 0.0f);
        CHECK (p.masterGainLeft == Approx (0.5f));
        CHECK (p.masterGainRight == Approx (0.0f).margin (1.0e-7));
        CHECK (p.getParameterText (1) == "50.000 L");
    }

    SECTION ("stereo rotation in degrees")
    {
        // The angle is 180v - 90 degrees, so the middle means no rotation.
        p.setParameter (57, 0.0f);
        CHECK (program.efx_stereo_rotation == -90.0f);
        p.setParameter (57, 0.5f);
        CHECK (program.efx_stereo_rotation == 0.0f);
        CHECK (p.getParameter (57) == 0.5f);
    }

    SECTION ("delay times in milliseconds or ticks")
    {
        // The sync switch decides how the same stored number is read. With sync off, 0.5 shows as
        // 500 Ms, and a typed 250 Ms stores 0.25. Turning sync on changes no stored time: 0.25 now
        // shows as 1.00 Ticks, four ticks being the full range.
        p.setParameter (39, 0.25f);
        p.setParameter (33, 0.5f);
        CHECK (p.getParameterText (33) == "500.0 Ms");
        CHECK (p.setParameterFromText (33, "250.0 Ms"));
        CHECK (program.efx_del_del_r == 0.25f);

        p.setParameter (39, 0.75f);
        CHECK (p.getParameterText (33) == "1.00 Ticks");
    }

    SECTION ("values outside 0..1 are limited to it")
    {
        p.setParameter (0, 3.0f);
        CHECK (p.getMasterVolume() == 1.0f);
        p.setParameter (1, -2.0f);
        CHECK (p.getMasterPan() == 0.0f);
        // 300 to the right would be 0.5 + 3.0; the text is accepted and the pan is held at 1.
        CHECK (p.setParameterFromText (1, "300 R"));
        CHECK (p.getMasterPan() == 1.0f);
        // The feedback starts at 0.7, so the 0 afterwards shows that a value that is not a number
        // is stored as 0 and is not just ignored.
        p.setParameter (27, std::numeric_limits<float>::quiet_NaN());
        CHECK (program.efx_chr_fdb == 0.0f);
        p.setParameter (2, 5.0f);
        CHECK (p.midiManager.pitchBend == 8192);
    }

    // The list includes words that the parameters themselves show, "Sync", "Free" and "Post":
    // those switches take just On and Off as typed text.
    SECTION ("a text that reads as nothing is refused and changes nothing")
    {
        struct Case
        {
            int index;
            const char* text;
        };

        const Case cases[] = { { 24, "Stereo" }, { 24, "" },    { 25, "maybe" }, { 38, "Sync" }, { 39, "Free" },
                               { 49, "Post" },   { 59, "1" },   { 0, "loud" },   { 1, "left" },  { 27, "" },
                               { 4, "many" },    { 8, "half" }, { 56, "bits" },  { 57, "right" } };

        for (const auto& c : cases)
        {
            INFO (c.index << " <- '" << c.text << "'");
            // The initial values differ between the parameters, so each is compared with its own
            // earlier reading. Emptying the listener first ties the last check to this one call.
            const float before = p.getParameter (c.index);
            f.listener.taken();

            CHECK_FALSE (p.setParameterFromText (c.index, c.text));
            CHECK (p.getParameter (c.index) == before);
            CHECK (f.listener.taken().isEmpty());
        }

        CHECK (program.ply_mode == 2);

        // A bare "c" is the centre, and "10 L" is 0.5 - 0.1 = 0.4.
        CHECK (p.setParameterFromText (1, "c"));
        CHECK (p.getMasterPan() == 0.5f);
        CHECK (p.setParameterFromText (1, "10 L"));
        CHECK (p.getMasterPan() == Approx (0.4f));
        CHECK (p.setParameterFromText (0, "-oo dB"));
        CHECK (p.getMasterVolume() == 0.0f);
    }

    // Program 5 is filled in directly and then made current. Texts, macro name and writes must now
    // use it, while program, the reference taken at the start, still means program 0. The last
    // check shows that program 0 kept its 1.0.
    SECTION ("the texts follow the current program")
    {
        p.programs[5].efx_rev_siz = 0.2f;
        p.programs[5].macros[0].set_name ("Cutoff");
        p.currentProgram = 5;
        CHECK (p.getParameterText (46) == "20%");
        CHECK (p.getParameterName (8) == "Cutoff");
        p.setParameter (46, 0.9f);
        CHECK (p.programs[5].efx_rev_siz == 0.9f);
        CHECK (p.programs[0].efx_rev_siz == 1.0f);
    }
}

// Announcing and storing are separate: a call with an index outside 0 to 59 is announced as given
// but must not reach the value store. Growing the store for an index such as 1 << 30 would ask for
// gigabytes.
TEST_CASE ("Every global parameter call is announced and the value store never grows", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;

    p.setParameter (27, 0.5f);
    p.setParameter (-1, 0.25f);
    p.setParameter (60, 0.75f);
    CHECK (f.listener.taken() == juce::StringArray ("parameter 27 0.5", "parameter -1 0.25", "parameter 60 0.75"));

    // Index 33333 (the self-check) is set in a process of its own: see KesmoUnitTestingTests.cpp.
    for (int index : { 60, 61, 1000, 1 << 30, 33334 })
        p.setParameter (index, 0.5f);

    // The size is unchanged after five calls outside the range, and the one valid value written
    // before them is still there.
    CHECK (p.parameterValues.size() == Kesmo::numGlobalParameters);
    CHECK (p.getParameter (60) == 0.0f);
    CHECK (p.parameterValues[27] == 0.5f);

    // Text goes through the host-notifying setter, which tells the host's listeners too.
    struct HostListener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.add ({ index, value });
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::Array<std::pair<int, float>> changes;
    } host;

    // Registered just around the typed change, so the record holds that change alone, and removed
    // before host goes out of scope.
    p.addListener (&host);
    CHECK (p.setParameterFromText (53, "40"));
    p.removeListener (&host);

    REQUIRE (host.changes.size() == 1);
    CHECK (host.changes[0].first == 53);
    CHECK (host.changes[0].second == Approx (0.4f));
    // The five calls of the loop and the typed one. The three calls at the top were already taken.
    CHECK (f.listener.taken().size() == 5 + 1);
}

//==================================================================================================
TEST_CASE ("Macros drive their links within each link's minimum and maximum", "[parameters]")
{
    // A link maps the macro's value v to min + (max - min) v, limited to 0..1, on the zone it
    // names or on every zone for -1. Global parameters 8 to 15 are macros 0 to 7, so parameter 9
    // moves macros[1].
    ParameterFixture f;
    auto& p = f.processor;
    f.makeZones (3);
    auto& program = f.program();
    auto& macro = program.macros[1];

    // Replaces the macro's links by writing its fields directly. The old list is released first,
    // and num_links has to match the new array, since it tells how many entries may be read. An
    // RTLINK is written as zone, parameter, minimum, maximum.
    const auto setLinks = [&] (std::initializer_list<RTLINK> links)
    {
        macro.delete_links();
        macro.plinks = new RTLINK[links.size()];
        macro.num_links = (int32_t) links.size();
        std::copy (links.begin(), links.end(), macro.plinks);
    };

    SECTION ("the examples of a link")
    {
        // 0.2 + 0.6 times 0.5 = 0.5 in the middle of the range.
        setLinks ({ { 0, 19, 0.2f, 0.8f } });
        p.setParameter (9, 0.5f);
        CHECK (program.get_zone (0)->flt1_cut_frq.value == Approx (0.5f));
        CHECK (macro.value.value == 0.5f);

        // -1 + 1 times 0.5 is -0.5, which is limited to 0 before it reaches the cutoff.
        setLinks ({ { 0, 19, -1.0f, 0.0f } });
        p.setParameter (9, 0.5f);
        CHECK (program.get_zone (0)->flt1_cut_frq.value == 0.0f);
    }

    SECTION ("a sweep keeps every target between its link's ends, in link order, its own zone only")
    {
        // Global edit mode is switched on to show that a link still keeps to its own zone. The
        // four links cover a rising range, a falling one, all zones at once, and ends outside
        // 0..1. The sense is set to a recognisable number because moving the macro must not touch
        // it.
        p.setGlobalEditMode (true);
        setLinks ({ { 0, 21, 0.1f, 0.6f }, { 2, 56, 0.9f, 0.3f }, { -1, 5, 0.25f, 0.75f }, { 1, 11, -0.5f, 1.5f } });
        program.macros[1].value.sense = 0.4f;

        for (int step = 0; step <= 100; ++step)
        {
            const float m = (float) step / 100.0f;
            p.setParameter (9, m);

            const auto* z0 = program.get_zone (0);
            const auto* z1 = program.get_zone (1);
            const auto* z2 = program.get_zone (2);

            // The small tolerance covers rounding in min + (max - min) m at the ends of the range.
            CHECK (z0->flt1_res_amt.value >= 0.1f - 1.0e-6f);
            CHECK (z0->flt1_res_amt.value <= 0.6f + 1.0e-6f);
            CHECK (z0->flt1_res_amt.value == Approx (0.1f + 0.5f * m));
            CHECK (z2->amp_env_sus.value == Approx (0.9f - 0.6f * m));
            // The ends -0.5 and 1.5 give values below 0 and above 1 for part of the sweep, so
            // limits are checked here and not the straight line.
            CHECK (p.getZoneParameter (z1, 11) >= 0.0f);
            CHECK (p.getZoneParameter (z1, 11) <= 1.0f);

            for (int z = 0; z < 3; ++z)
                CHECK (program.get_zone (z)->vel_amp == Approx (0.25f + 0.5f * m));
        }

        // Global edit mode did not spread the links to the other zones.
        CHECK (program.get_zone (1)->flt1_res_amt.value == 0.0f);
        // Sustain belongs to the link on zone 2, so zone 0 keeps its default of 1.0.
        CHECK (program.get_zone (0)->amp_env_sus.value == 1.0f);
        CHECK (program.macros[1].value.sense == 0.4f);
        p.setGlobalEditMode (false);
    }

    SECTION ("the macro is stored and announced, then each link is announced")
    {
        setLinks ({ { 1, 8, 0.0f, 1.0f }, { 2, 62, 1.0f, 0.0f } });
        f.listener.taken();
        p.setParameter (9, 0.25f);

        // In the recorded order the links' lines come first, in list order, and the macro's own
        // line comes last. The second link falls from 1 to 0, so 0.25 gives 0.75.
        CHECK (f.listener.taken() == juce::StringArray ("zone 0 1 8 0.25", "zone 0 2 62 0.75", "parameter 9 0.25"));
        CHECK (p.getParameter (9) == 0.25f);
    }

    SECTION ("setMacroParameter works on any program and announces only the links")
    {
        // Program 3 is not the current one, so global parameters 8 to 15 would not reach it; this
        // call names program and macro itself. No "parameter" line is recorded.
        p.programs[3].allocate_zones (1);
        auto& other = p.programs[3].macros[7];
        other.plinks = new RTLINK[1] { { 0, 5, 0.0f, 0.5f } };
        other.num_links = 1;
        f.listener.taken();

        p.setMacroParameter (3, 7, 1.0f);
        CHECK (other.value.value == 1.0f);
        CHECK (p.programs[3].get_zone (0)->vel_amp == 0.5f);
        CHECK (f.listener.taken() == juce::StringArray ("zone 3 0 5 0.5"));

        // Macro 8 is one past the last, and 128 is no program. Both calls do nothing and announce
        // nothing.
        p.setMacroParameter (3, 8, 1.0f);
        p.setMacroParameter (128, 0, 1.0f);
        CHECK (f.listener.taken().isEmpty());
    }
}

namespace MacroLinkTests
{
/** The value a zone parameter reads back after being set to v: what a link drives it to. */
float readBackOf (Kesmo& p, int parameter, float v)
{
    // Some parameters do not read back what was set: a loop mode set to 0.0 reads 1 / 14. Sending
    // the expected value through the same conversion lets a check use exact equality for every
    // kind.
    auto scratch = newZone();
    p.setZoneParameter (&scratch, parameter, v);
    return p.getZoneParameter (&scratch, parameter);
}

// The expected result written out independently of the processor. For a falling link from 0.9 to
// 0.3, v = 0.3 gives 0.9 - 0.18 = 0.72.
float linkTarget (const RTLINK& link, float v)
{
    return juce::jlimit (0.0f, 1.0f, link.min_value + (link.max_value - link.min_value) * v);
}
} // namespace MacroLinkTests

using namespace MacroLinkTests;

// Goes through addMacroLink, the setMacroLink calls and removeMacroLink instead of writing the
// list by hand. After each kind of edit the macro is moved, and the zones must show the values
// that the list now describes.
TEST_CASE ("The link editor's operations: added, edited and removed links drive their targets", "[parameters][macros]")
{
    ParameterFixture f;
    auto& p = f.processor;
    f.makeZones (3);
    auto& program = f.program();
    auto& macro = program.macros[1]; // macro 1, global parameter 9
    const int current = p.getCurrentProgram();

    // Drives the macro and checks every link's target on the zones it names.
    const auto checkTargets = [&] (float v)
    {
        CAPTURE (v);
        // Every link is applied by this one move before anything is compared. The comparison needs
        // links that do not share a target: if two named the same zone and parameter, the later
        // one would overwrite the earlier and its check would fail.
        p.setParameter (9, v);

        for (int k = 0; k < macro.num_links; ++k)
        {
            const auto link = macro.plinks[k];
            CAPTURE (k, link.zone_index, link.parameter_index);

            for (int z = 0; z < 3; ++z)
                if (link.zone_index < 0 || link.zone_index == z)
                    CHECK (p.getZoneParameter (program.get_zone (z), link.parameter_index)
                           == readBackOf (p, link.parameter_index, linkTarget (link, v)));
        }
    };

    SECTION ("a new link drives zone parameter 0 of every zone at the next move")
    {
        // The result is the row of the new link, which the other calls take. A new link starts
        // with all zones, parameter 0 and the full range.
        REQUIRE (p.addMacroLink (current, 1) == 0);
        REQUIRE (macro.num_links == 1);
        CHECK (macro.plinks[0].zone_index == -1);
        CHECK (macro.plinks[0].parameter_index == 0);
        CHECK (macro.plinks[0].min_value == 0.0f);
        CHECK (macro.plinks[0].max_value == 1.0f);
        // Adding a link must not move its target; this is still the default loop mode.
        CHECK (p.getZoneParameter (program.get_zone (2), 0) == readBackOf (p, 0, 0.0f));

        p.setParameter (9, 1.0f);

        for (int z = 0; z < 3; ++z)
            CHECK (p.getZoneParameter (program.get_zone (z), 0) == readBackOf (p, 0, 1.0f));
    }

    SECTION ("edited and removed links: min below and above max, one zone and all zones")
    {
        for (int i = 0; i < 5; ++i)
            REQUIRE (p.addMacroLink (current, 1) == i);

        struct Edit
        {
            int zone, parameter;
            float min, max;
        };

        // A rising range, a falling one, all zones, the full range, and equal ends that hold the
        // target at 0.5 wherever the macro stands. No two rows share a target, as checkTargets
        // needs.
        const Edit edits[] = { { 0, 19, 0.2f, 0.8f },
                               { 2, 21, 0.9f, 0.3f },
                               { -1, 56, 0.25f, 0.75f },
                               { 1, 5, 0.0f, 1.0f },
                               { 1, 8, 0.5f, 0.5f } };

        for (int row = 0; row < 5; ++row)
        {
            const auto& e = edits[row];
            CHECK (p.setMacroLinkZone (current, 1, row, e.zone));
            CHECK (p.setMacroLinkParameter (current, 1, row, e.parameter));
            CHECK (p.setMacroLinkMinValue (current, 1, row, e.min));
            CHECK (p.setMacroLinkMaxValue (current, 1, row, e.max));
        }

        for (const float v : { 0.0f, 0.3f, 0.5f, 1.0f })
            checkTargets (v);

        // Row 3 goes; the others keep their order.
        const auto* before = macro.plinks;
        // Rows 0 to 4 exist, and row 3 is the one driving parameter 5.
        CHECK (p.removeMacroLink (current, 1, 3));
        REQUIRE (macro.num_links == 4);
        // Removal puts a new array in place, so a pointer into plinks must not be kept across it.
        CHECK (macro.plinks != before);
        const int parameters[] = { 19, 21, 56, 8 };

        for (int row = 0; row < 4; ++row)
            CHECK (macro.plinks[row].parameter_index == parameters[row]);

        // The order matters: move the macro, set the former target by hand, then move the macro
        // again. A link that was still active from 0 to 1 would write 0.6 over the 0.125.
        p.setParameter (9, 0.0f);
        p.setZoneParameter (program.get_zone (1), 5, 0.125f);
        checkTargets (0.6f);
        CHECK (program.get_zone (1)->vel_amp == 0.125f); // the removed link drives nothing

        // What the editor cannot produce is refused or limited, and nothing changes elsewhere.
        CHECK_FALSE (p.setMacroLinkParameter (current, 1, 0, 137));
        CHECK_FALSE (p.setMacroLinkParameter (current, 1, 0, -1));
        CHECK (macro.plinks[0].parameter_index == 19);
        // A negative zone other than -1 is accepted and stored as -1, meaning all zones, whereas a
        // parameter outside 0 to 136 is refused.
        CHECK (p.setMacroLinkZone (current, 1, 0, -7));
        CHECK (macro.plinks[0].zone_index == -1);
        // The ends of a link are limited like other values: 1.5 becomes 1, and a value that is not
        // a number becomes 0.
        CHECK (p.setMacroLinkMinValue (current, 1, 0, 1.5f));
        CHECK (p.setMacroLinkMaxValue (current, 1, 0, std::numeric_limits<float>::quiet_NaN()));
        CHECK (macro.plinks[0].min_value == 1.0f);
        CHECK (macro.plinks[0].max_value == 0.0f);
        // Four links are left, so row 4 is one past the end. Macro 8 and program numPrograms are
        // past the end in the same way, and adding there returns -1 instead of a row.
        CHECK_FALSE (p.setMacroLinkMinValue (current, 1, 4, 0.5f));
        CHECK_FALSE (p.removeMacroLink (current, 1, 4));
        CHECK_FALSE (p.removeMacroLink (current, 1, -1));
        CHECK_FALSE (p.setMacroLinkZone (current, 8, 0, 0));
        CHECK (p.addMacroLink (current, 8) == -1);
        CHECK (p.addMacroLink (Kesmo::numPrograms, 0) == -1);
        CHECK (macro.num_links == 4);

        // Takes the first row away until none is left. An empty list is a null pointer with a
        // count of 0, and moving the macro then announces just the macro itself.
        while (macro.num_links > 0)
            REQUIRE (p.removeMacroLink (current, 1, 0));

        CHECK (macro.plinks == nullptr);
        f.listener.taken();
        p.setParameter (9, 0.5f);
        CHECK (f.listener.taken() == juce::StringArray ("parameter 9 0.5"));
    }

    SECTION ("links from a document naming what does not exist")
    {
        macro.delete_links();
        // Written by hand, because the editor's calls would refuse or limit these numbers. Zone -5
        // counts as all zones, and zone 7 matches none of the three. The link from 2 to -1 gives
        // 1.25 at a quarter, limited to 1, and -0.25 at three quarters, limited to 0.
        macro.plinks = new RTLINK[6] { { -5, 19, 0.1f, 0.9f }, { 7, 21, 0.0f, 1.0f },  { 0, 500, 0.0f, 1.0f },
                                       { 1, -3, 0.0f, 1.0f },  { 1, 56, 2.0f, -1.0f }, { 2, 17, 0.8f, 0.2f } };
        macro.num_links = 6;
        f.listener.taken();

        for (const float v : { 0.0f, 0.25f, 0.75f, 1.0f })
            checkTargets (v);

        // The parameters outside 0..136 do nothing and announce nothing. (A zone past the count is
        // kept: links may name zones that a later add brings.)
        for (const auto& event : f.listener.taken())
        {
            // The blanks around the number make it match a whole field and not part of another
            // number.
            CHECK_FALSE (event.contains (" 500 "));
            CHECK_FALSE (event.contains (" -3 "));
        }

        // The editor's operations keep working on such a list.
        CHECK (p.removeMacroLink (current, 1, 2));
        // Row 2 of six is gone, which leaves rows 0 to 4, so the new link becomes row 5. The links
        // for 56 and 17 have each moved up one row.
        CHECK (p.addMacroLink (current, 1) == 5);
        CHECK (macro.plinks[3].parameter_index == 56);
        CHECK (macro.plinks[4].parameter_index == 17);
        checkTargets (0.4f);
    }

    SECTION ("the name is trimmed and cut to 63 bytes at a character boundary; the parameter name follows")
    {
        // Trimming comes before the cut; otherwise the leading blanks would use up two of the 63
        // bytes.
        p.setMacroName (current, 1, "  " + juce::String::repeatedString ("x", 100) + " ");
        CHECK (std::strlen (macro.name) == 63);
        CHECK (p.getParameterName (9) == juce::String::repeatedString ("x", 63));

        // 62 bytes and a two-byte character: the character does not fit and is left out whole.
        const auto accented = juce::String::repeatedString ("a", 62) + juce::String::fromUTF8 ("\xc3\xa9") + "b";
        p.setMacroName (current, 1, accented);
        // 62 + 2 is 64, one too many. The name ends there: the final "b" would have fitted in the
        // free byte but is not pulled forward.
        CHECK (std::strlen (macro.name) == 62);
        CHECK (p.getParameterName (9) == juce::String::repeatedString ("a", 62));

        p.setMacroName (current, 1, juce::String::fromUTF8 ("Filtre \xc3\xa9t\xc3\xa9"));
        CHECK (p.getParameterName (9) == juce::String::fromUTF8 ("Filtre \xc3\xa9t\xc3\xa9"));
        // Macro 8 and program -1 lie outside their ranges; these calls just have to return.
        p.setMacroName (current, 8, "nothing");
        p.setMacroName (-1, 0, "nothing");
    }
}

TEST_CASE ("An audio thread never waits for the link editor: the move is left to the next block",
           "[parameters][macros][threads]")
{
    // Macro 1 drives the cutoff and macro 2 the first filter's resonance in zone 1. When the audio
    // thread meets a held link lock, it stores the macro's value, leaves the links for later and
    // returns at once. The next processed block then applies them.
    ParameterFixture f;
    auto& p = f.processor;
    constexpr int block = 256;
    p.prepareToPlay (44100.0, block);
    f.makeZones (2);
    auto& program = f.program();
    const int current = p.getCurrentProgram();
    REQUIRE (p.addMacroLink (current, 1) == 0);
    REQUIRE (p.setMacroLinkParameter (current, 1, 0, 19));
    REQUIRE (p.addMacroLink (current, 2) == 0);
    REQUIRE (p.setMacroLinkZone (current, 2, 0, 1));
    REQUIRE (p.setMacroLinkParameter (current, 2, 0, 21));

    // While macro 1's links are being applied on this thread (the link lock held), a marked audio
    // thread moves macro 2.
    struct Mover : public ParameterListener
    {
        Kesmo* processor = nullptr;
        std::thread audio;
        std::promise<void> moved;
        // Written and read on the main thread: it tells whether the audio thread came back while
        // the callback was still holding things up.
        bool finished = false;

        void pluginZoneParameterChanged (int, int, int, float) override
        {
            // The thread is started once; a further call while it is joinable returns at once.
            if (audio.joinable())
                return;

            // The future is fetched before the thread starts, so the promise is ready when the
            // thread fulfils it.
            auto done = moved.get_future();
            audio = std::thread (
                [this]
                {
                    // Marks this thread as an audio thread for as long as the object lives, so it
                    // has to exist before setParameter is called.
                    const KesmoDebug::ScopedAudioThread marked;
                    processor->setParameter (10, 0.75f);
                    moved.set_value();
                });

            // A thread that waits for the lock can only go on once this callback has returned.
            finished = done.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        }
    } mover;

    // The pointer has to be set before the listener is registered, because the callback uses it as
    // soon as macro 1 moves.
    mover.processor = &p;
    p.addKesmoListener (&mover);
    p.setParameter (9, 0.5f);
    p.removeKesmoListener (&mover);
    // A joinable thread proves that the callback ran. It has to be joined before mover is
    // destroyed, since destroying a joinable std::thread ends the program.
    REQUIRE (mover.audio.joinable());
    mover.audio.join();

    CHECK (mover.finished);
    // The macro already reports its new value while its target still has the default. This gap
    // between the two is what the next block closes.
    CHECK (p.getParameter (10) == 0.75f);
    CHECK (program.get_zone (1)->flt1_res_amt.value == 0.0f);

    // At least two channels, even if the processor reports fewer outputs.
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    CHECK (program.get_zone (1)->flt1_res_amt.value == 0.75f);
    CHECK (program.macros[2].value.value == 0.75f);
    p.releaseResources();
}

// The main thread edits the link list while a second thread keeps moving the macro, once as a
// plain thread and once as a marked audio thread. A plain copy of the expected list is kept
// alongside, and the two must agree at the end.
TEST_CASE ("A thread moves a macro while the editor adds, edits and removes its links", "[parameters][macros][threads]")
{
    // One mover at a time: two movers would write the same zone fields, which the links do not guard.
    const bool audioMover = GENERATE (false, true);
    CAPTURE (audioMover);

    ParameterFixture f;
    auto& p = f.processor;
    f.makeZones (2);
    // The mover runs an unknown number of times, and a recorded line for each change would pile up
    // without being read.
    p.removeKesmoListener (&f.listener);
    auto& program = f.program();
    auto& macro = program.macros[1];
    const int current = p.getCurrentProgram();

    // The two values shared by the threads themselves: stop ends the loop, and moves shows that
    // the mover has really been running.
    std::atomic<bool> stop { false };
    std::atomic<int> moves { 0 };
    // ScopedLock needs a lock in both variants. The plain thread takes this one, which nobody else
    // uses, so it does not wait for anything.
    juce::CriticalSection unusedLock;

    std::thread mover (
        [&]
        {
            // Held through a pointer so that the mark is made just for the audio variant and still
            // lasts for the whole thread, which an object inside the if would not.
            std::unique_ptr<KesmoDebug::ScopedAudioThread> marked;

            if (audioMover)
                marked = std::make_unique<KesmoDebug::ScopedAudioThread>();

            for (int i = 0; ! stop.load(); ++i)
            {
                // An audio thread holds the callback lock, as a host's audio callback does.
                const juce::ScopedLock sl (audioMover ? p.getCallbackLock() : unusedLock);
                // Sweeps 0, 0.01 and so on up to 1.0, then starts again.
                p.setParameter (9, (float) (i % 101) / 100.0f);
                ++moves;
            }
        });

    // Used by the main thread alone, so it needs no lock.
    std::vector<RTLINK> expected;
    // A fixed seed gives the same sequence of edits on each run; the timing between the threads
    // still varies.
    juce::Random random (30);

    for (int round = 0; round < 400; ++round)
    {
        // Below six links a round adds one. From six on, two rounds in three add and one removes,
        // so the list grows on average but removals stay frequent.
        if (expected.size() < 6 || random.nextInt (3) != 0)
        {
            const int row = p.addMacroLink (current, 1);
            REQUIRE (row == (int) expected.size());
            // Zones -1, 0 or 1, and one of two parameters. So few targets make links overlap
            // often, which the final check relies on.
            RTLINK link { random.nextInt (3) - 1, random.nextBool() ? 19 : 56, random.nextFloat(), random.nextFloat() };
            // The four settings are separate calls, so the mover can meet a link that is only
            // partly set up. That is part of what is being exercised.
            p.setMacroLinkZone (current, 1, row, link.zone_index);
            p.setMacroLinkParameter (current, 1, row, link.parameter_index);
            p.setMacroLinkMinValue (current, 1, row, link.min_value);
            p.setMacroLinkMaxValue (current, 1, row, link.max_value);
            expected.push_back (link);
        }
        else
        {
            const int row = random.nextInt ((int) expected.size());
            REQUIRE (p.removeMacroLink (current, 1, row));
            // Erasing the same row keeps both lists in the same order, which the row-by-row
            // comparison needs.
            expected.erase (expected.begin() + row);
        }
    }

    // The edits may finish before the other thread has done much. Waiting for 100 moves makes sure
    // it ran at all.
    while (moves.load() < 100)
        std::this_thread::yield();

    // The thread is stopped and joined before the macro's fields are read directly below, as those
    // reads take no lock.
    stop.store (true);
    mover.join();

    REQUIRE (macro.num_links == (int) expected.size());

    for (size_t k = 0; k < expected.size(); ++k)
    {
        CHECK (macro.plinks[k].zone_index == expected[k].zone_index);
        CHECK (macro.plinks[k].parameter_index == expected[k].parameter_index);
        CHECK (macro.plinks[k].min_value == expected[k].min_value);
        CHECK (macro.plinks[k].max_value == expected[k].max_value);
    }

    // The last link on each zone and parameter decides its value.
    p.setParameter (9, 0.3f);
    // Keyed by zone and parameter. Links are applied in list order, so a later one overwrites an
    // earlier one here exactly as it does in the zone, and one entry per target is left.
    std::map<std::pair<int, int>, float> last;

    for (const auto& link : expected)
        for (int z = 0; z < 2; ++z)
            if (link.zone_index < 0 || link.zone_index == z)
                last[{ z, link.parameter_index }] = linkTarget (link, 0.3f);

    for (const auto& [target, value] : last)
        CHECK (p.getZoneParameter (program.get_zone (target.first), target.second)
               == readBackOf (p, target.second, value));
}

// Controllers and pitch bend arrive as raw MIDI numbers and end up as ordinary parameter calls, so
// the same announcements appear as for a host's change.
TEST_CASE ("MIDI controllers and pitch bend reach the parameters", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;
    auto& program = f.program();

    SECTION ("the fixed controllers")
    {
        // Controller 1 goes to parameter 3, 7 to the volume, 8 to the stereo rotation and 10 to
        // the pan. The value is divided by 127, so 127 becomes 1 and turns the rotation to its
        // full 90 degrees.
        CHECK (p.routeMidiController (1, 127));
        CHECK (p.midiManager.controllers[1] == 127);
        CHECK (p.routeMidiController (7, 0));
        CHECK (p.getMasterVolume() == 0.0f);
        CHECK (p.routeMidiController (8, 127));
        CHECK (program.efx_stereo_rotation == 90.0f);
        CHECK (p.routeMidiController (10, 0));
        CHECK (p.getMasterPan() == 0.0f);

        CHECK (f.listener.taken()
               == juce::StringArray ("parameter 3 1", "parameter 0 0", "parameter 57 1", "parameter 1 0"));

        // Sustain and the channel-mode controllers are not parameters.
        for (int controller : { 64, 11, 120, 121, 123 })
            CHECK_FALSE (p.routeMidiController (controller, 127));

        CHECK (f.listener.taken().isEmpty());
    }

    SECTION ("macro controllers move their macros and take their numbers over")
    {
        // With the default numbers, 102 moves the first macro and 109 the last.
        CHECK (p.routeMidiController (102, 127));
        CHECK (program.macros[0].value.value == 1.0f);
        CHECK (p.routeMidiController (109, 0));
        CHECK (program.macros[7].value.value == 0.0f);

        auto* options = p.getPropertiesFile();
        REQUIRE (options != nullptr);
        // Macro numbers come from the stored options and are taken over by
        // initializationCCMacro(), so that call has to follow the changes. Two macros are given
        // controller 7, which is also the volume's, to show who wins.
        options->setValue (KesmoOptions::macroControllerKey (0), 20);
        options->setValue (KesmoOptions::macroControllerKey (1), 5);
        options->setValue (KesmoOptions::macroControllerKey (2), 7);
        options->setValue (KesmoOptions::macroControllerKey (3), 7);
        p.initializationCCMacro();

        CHECK (p.routeMidiController (5, 127));
        CHECK (program.macros[1].value.value == 1.0f);

        // Controller 7 now moves macro 3 (the first that has it), not the volume.
        f.listener.taken();
        CHECK (p.routeMidiController (7, 0));
        CHECK (p.getMasterVolume() == 1.0f);
        // One line, for parameter 10, which is macros[2]: the other macro with the same number
        // does not move, and neither does the volume, which stays at 1.
        CHECK (f.listener.taken() == juce::StringArray ("parameter 10 0"));

        // Puts the default numbers back in the options and takes them over again, so the changed
        // assignment does not outlast the section.
        for (int i = 0; i < 4; ++i)
            options->setValue (KesmoOptions::macroControllerKey (i), KesmoOptions::defaultMacroController (i));
        p.initializationCCMacro();
    }

    SECTION ("pitch bend")
    {
        // A 14-bit bend has its rest position at 0x2000, 8192, which is subtracted. The range is
        // therefore uneven: 0 gives -8192, but the top, 0x3fff, gives 8191. The full 8192 is
        // reached just by setting the parameter to 1.
        p.routeMidiPitchBend (0x2000);
        CHECK (p.midiManager.pitchBend == 0);
        CHECK (p.getParameter (2) == 0.5f);
        p.routeMidiPitchBend (0);
        CHECK (p.midiManager.pitchBend == -8192);
        p.routeMidiPitchBend (0x3fff);
        CHECK (p.midiManager.pitchBend == 8191);
        CHECK (f.listener.taken().size() == 3);
    }
}

// Measures the level of a steady note before and after a controller event, so the gains are seen
// at the output of processBlock and not just in a field.
TEST_CASE ("Volume and pan controllers in the audio callback change the sound", "[parameters]")
{
    ParameterFixture f;
    auto& p = f.processor;
    constexpr int block = 512;
    p.prepareToPlay (44100.0, block);

    // Five whole periods per block, so that every block of the held note has the same level.
    auto* zone = TestPrograms::addSineZone (f.program(), 44100.0 * 5 / block, 44100, 44100 * 4);
    REQUIRE (zone != nullptr);

    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;

    // Renders one block and returns the level of its left and right channel. The events are placed
    // at the first sample, and the buffer is reused by the next call, so just the two numbers are
    // kept.
    const auto render = [&] (std::initializer_list<juce::MidiMessage> events)
    {
        midi.clear();

        for (const auto& e : events)
            midi.addEvent (e, 0);

        p.processBlock (buffer, midi);
        return std::make_pair (TestSignals::rms (buffer.getReadPointer (0), 0, block),
                               TestSignals::rms (buffer.getReadPointer (1), 0, block));
    };

    // The first two blocks are rendered and thrown away, so the start of the note is over when the
    // reference level is taken from the third.
    render ({ juce::MidiMessage::noteOn (1, zone->midi_root_key, (juce::uint8) 127) });
    render ({});
    const auto full = render ({});
    // Guards the ratios below: with a silent reference they would mean nothing. The pan is
    // centred, so both channels must be equally loud.
    REQUIRE (full.first > 0.1);
    CHECK (full.second == Approx (full.first).epsilon (1.0e-3));

    // Controller 7 at 64 is master volume 64/127; the gain follows at once.
    render ({ juce::MidiMessage::controllerEvent (1, 7, 64) });
    // The block that carries the event is not measured; the one after it has the new gain from
    // start to end.
    const auto lower = render ({});
    CHECK (lower.first / full.first == Approx (64.0 / 127.0).epsilon (1.0e-3));
    // 20 log10 (64 / 127) = -5.95.
    CHECK (p.getParameterText (0) == "-5.95 dB");

    // Controller 10 at 0 pans hard left: nothing on the right.
    render ({ juce::MidiMessage::controllerEvent (1, 10, 0) });
    const auto left = render ({});
    // At the centre each side gets 1 / sqrt (2) of the volume, hard left the left side gets all of
    // it. The left channel therefore rises by sqrt (2) over the previous measurement, which
    // already had the lower volume.
    CHECK (left.first == Approx (lower.first * std::sqrt (2.0)).epsilon (1.0e-3));
    CHECK (left.second < 1.0e-6);

    p.releaseResources();
}
