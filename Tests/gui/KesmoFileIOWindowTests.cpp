// Program and bank files with an editor open (run under Xvfb): the work runs on the worker of a
// progress window, and a bank load's selection arrives on the message thread afterwards.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "TestHome.h"

#include <set>
#include <thread>

namespace
{
/** Notes the threads that write into a memory block. */
struct ThreadNotingOutput : public juce::MemoryOutputStream
{
    ThreadNotingOutput (juce::MemoryBlock& block, std::set<std::thread::id>& t)
        : juce::MemoryOutputStream (block, false), threads (t)
    {
    }

    bool write (const void* data, size_t n) override
    {
        threads.insert (std::this_thread::get_id());
        return juce::MemoryOutputStream::write (data, n);
    }

    std::set<std::thread::id>& threads;
};

/** Notes the threads that read from a memory block. */
struct ThreadNotingInput : public juce::MemoryInputStream
{
    ThreadNotingInput (const juce::MemoryBlock& block, std::set<std::thread::id>& t)
        : juce::MemoryInputStream (block, false), threads (t)
    {
    }

    int read (void* data, int n) override
    {
        threads.insert (std::this_thread::get_id());
        return juce::MemoryInputStream::read (data, n);
    }

    std::set<std::thread::id>& threads;
};
} // namespace

TEST_CASE ("With an editor open, program files are written and read on a worker and bank selections are posted",
           "[files][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestHome::freshDataDirectory();
    Kesmo kesmo;
    const auto messageThread = std::this_thread::get_id();

    auto* zone = kesmo.programs[2].add_zone();
    zone->alloc_wave (1, 1000, true);
    zone->ppwavedata[0][256 + 10] = 0.5f;
    kesmo.programs[2].set_name ("Two");

    std::unique_ptr<juce::AudioProcessorEditor> editor (kesmo.createEditorIfNeeded());
    REQUIRE (kesmo.getActiveEditor() != nullptr);

    std::set<std::thread::id> writers, readers;
    juce::MemoryBlock program;
    REQUIRE (kesmo
                 .saveProgramToStream (
                     &kesmo.programs[2], 0, std::make_unique<ThreadNotingOutput> (program, writers), true, nullptr)
                 .wasOk());
    REQUIRE (kesmo.loadProgramFromStream (7, std::make_unique<ThreadNotingInput> (program, readers), nullptr).wasOk());

    CHECK (writers.size() == 1);
    CHECK (writers.count (messageThread) == 0);
    CHECK (readers.size() == 1);
    CHECK (readers.count (messageThread) == 0);
    CHECK (kesmo.getProgramName (7) == "Two");
    CHECK (kesmo.programs[7].pzones[0].ppwavedata[0][256 + 10] == 0.5f);

    // A bank saved with the selection on program 2, loaded by a job of its own.
    kesmo.setCurrentProgram (2);
    juce::MemoryBlock bank;
    REQUIRE (
        kesmo.saveBankToStream (std::make_unique<juce::MemoryOutputStream> (bank, false), true, true, nullptr).wasOk());
    kesmo.setCurrentProgram (0);
    REQUIRE (TestHome::deliverPostedMessages());

    const auto result = kesmo.runInBackground (
        "Load Bank",
        [&kesmo, &bank] (juce::ThreadWithProgressWindow* window)
        { return kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (bank, false), true, window); });
    REQUIRE (result.wasOk());
    CHECK (TestHome::runMessageLoopUntil ([&] { return kesmo.getCurrentProgram() == 2; }));
    CHECK (kesmo.getActiveEditor() != nullptr);
}
