// Writes the processor state of a bank whose first program plays a looped 441 Hz sine on every key
// (root key 69), for the foreign host of KesmoGuestHostTests.cpp: that host carries another Lua and
// so cannot link the processor itself.
//
//     kesmo_guest_bank_writer <output file>
//
// The processor runs in a private home of this process (TestHome), not in the host's.

#include "TestHome.h"
#include "TestRender.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: kesmo_guest_bank_writer <output file>\n", stderr);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock chunk;

    {
        TestHome::freshDataDirectory();
        Kesmo source;
        auto& zone = TestRender::addZone (*source.getCurrentProgramObject(), { TestRender::periodicSine (100, 40) });
        TestRender::loopWhole (zone);
        source.getStateInformation (chunk);
    }

    return chunk.getSize() > 0 && juce::File (argv[1]).replaceWithData (chunk.getData(), chunk.getSize()) ? 0 : 1;
}
