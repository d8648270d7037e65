// A voice's time stretcher and unison rings: made, handed over and given back off the audio thread.
// They live in a unit of their own: in the render's unit they changed how the compiler built its
// inner loops (and what a voice costs).

#include "KesmoVoice.h"

#include <rubberband/RubberBandStretcher.h>

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace
{
// The stretcher reports through this instead of writing warnings to the console from the audio thread.
struct SilentLogger : RubberBand::RubberBandStretcher::Logger
{
    void log (const char*) override {}
    void log (const char*, double) override {}
    void log (const char*, double, double) override {}
};
} // namespace

//==================================================================================================
KesmoVoice::Stretch::Stretch() = default;
KesmoVoice::Stretch::~Stretch() = default;
KesmoVoice::Stretch::Stretch (Stretch&&) noexcept = default;
KesmoVoice::Stretch& KesmoVoice::Stretch::operator= (Stretch&&) noexcept = default;

KesmoVoice::Stretch KesmoVoice::makeStretch() const
{
    using RB = RubberBand::RubberBandStretcher;
    const int options = RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionChannelsTogether;
    // The stretcher is told twice the internal rate, which gives it windows of twice its default
    // length: the pitch of low notes stays steady through a stretch. Its buffers grow with the rate it
    // is told, so the factor is 2 at every oversampling; the decimation factor (4 at oversampling 4)
    // would double the windows and the memory once more for nothing (about 50 MB per voice at
    // 192 kHz).
    Stretch made;
    made.stretcher =
        std::make_unique<RB> ((size_t) (2.0 * sampleRate), 2, std::make_shared<SilentLogger>(), options, 1.0, 1.0);
    // Feed chunks fill the work buffer (two blocks): the stretcher must take them without growing.
    made.stretcher->setMaxProcessSize ((size_t) (2 * blockSize));

    // The stretcher sizes its buffers for the time ratio it is given, and grows them (allocating)
    // when a later ratio needs more: both ends of the range are given now, off the audio thread.
    made.stretcher->setTimeRatio (stretchRatioLow);
    made.stretcher->setTimeRatio (stretchRatioHigh);
    made.stretcher->setTimeRatio (1.0);
    made.stretcher->reset();

    made.buffer.setSize (2, 2 * blockSize);
    made.buffer.clear();
    return made;
}

KesmoVoice::Stretch KesmoVoice::swapStretch (Stretch&& replacement) noexcept
{
    Stretch previous;
    previous.stretcher = std::move (stretcher);
    previous.buffer = std::move (stretchBuffer);
    stretcher = std::move (replacement.stretcher);
    stretchBuffer = std::move (replacement.buffer);
    stretchTimeRatio = 1.0;
    stretcherWasReset = true;
    return previous;
}

void KesmoVoice::commitUnisonRings() noexcept
{
    unisonL.ring.commit();
    unisonR.ring.commit();
}

//==================================================================================================
KesmoVoice::UnisonRing::~UnisonRing()
{
    if (data != nullptr)
        ::munmap (data, bytes);
}

void KesmoVoice::UnisonRing::allocate (int length)
{
    if (data != nullptr)
        ::munmap (data, bytes);

    data = nullptr;
    bytes = 0;

    // Anonymous memory reads as zeros and takes no room until it is written.
    const size_t wanted = (size_t) std::max (1, length) * sizeof (float);
    void* memory = ::mmap (nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (memory == MAP_FAILED)
        throw std::bad_alloc();

    data = static_cast<float*> (memory);
    bytes = wanted;
}

void KesmoVoice::UnisonRing::clear() noexcept
{
    // The pages go back to the system and read as zeros again; should the system refuse, the ring
    // is silenced by hand.
    if (data != nullptr && ::madvise (data, bytes, MADV_DONTNEED) != 0)
        std::memset (data, 0, bytes);
}

void KesmoVoice::UnisonRing::commit() noexcept
{
#if defined(MADV_POPULATE_WRITE)
    // Leaves the contents alone. A system without it provides each page when it is first written.
    if (data != nullptr)
        ::madvise (data, bytes, MADV_POPULATE_WRITE);
#endif
}
