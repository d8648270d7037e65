// The spectral onset detector: derived settings, the onset functions on a closed-form first block,
// the peak picking on click trains and tone bursts, and hostile settings.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestSignals.h"

#include <cmath>
#include <limits>
#include <vector>

using Detector = Dravo::OnsetDetector;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// The slicing settings at sensitivity 1: relax 1 s, threshold 0.2, median 0.16 s, gap 0.06 s.
Detector makeDetector (Detector::OnsetFunctionType type = Detector::rectifiedComplexDomain, int n = blockSize)
{
    // Neither n nor the type is checked here, so the tests for refused settings can pass bad
    // values straight to the constructor through this helper.
    return Detector (type, rate, n, 1.0, 0.2, 0.16, 0.06);
}

// Feeds the signal in whole blocks (the last one zero-padded) and returns the blocks that fired.
std::vector<int> firingBlocks (Detector& detector, const std::vector<float>& signal, int n = blockSize)
{
    // The block numbers start at 0 on each call, but the detector keeps its history, so a second
    // call with the same detector continues from where the first ended. n has to be positive, or
    // the loop would not advance, and has to match the detector's own block size for the numbers
    // to count its blocks.
    std::vector<int> fired;

    for (size_t start = 0, block = 0; start < signal.size(); start += (size_t) n, ++block)
    {
        // Only the last block can be short. The tone burst signal of 98540 samples, for example,
        // ends with 236 samples in block 192.
        const int given = (int) std::min ((size_t) n, signal.size() - start);

        if (detector.processBlock (signal.data() + start, given))
            fired.push_back ((int) block);
    }

    return fired;
}

// Silence with one-sample clicks of 0.8 in the middle of the given blocks.
std::vector<float> clicksInBlocks (const std::vector<int>& blocks, int numBlocks)
{
    std::vector<float> signal ((size_t) (numBlocks * blockSize), 0.0f);

    // Each entry has to be below numBlocks, as the index is not checked. Block 3 puts its click at
    // sample 3 * 512 + 256 = 1792.
    for (int b : blocks)
        signal[(size_t) (b * blockSize + blockSize / 2)] = 0.8f;

    return signal;
}
} // namespace

//==============================================================================
TEST_CASE ("OnsetDetector derived settings", "[dsp][onset]")
{
    struct Case
    {
        int n;
        double gap;
        int medianLength, holdOff;
    };

    // The instrument's settings at 44.1 kHz: gaps of 0.06 s and 0.12 s.
    const Case cases[] = { { 512, 0.06, 14, 5 }, { 512, 0.12, 14, 10 }, { 256, 0.06, 28, 10 }, { 256, 0.12, 28, 21 } };

    for (const auto& c : cases)
    {
        INFO ("N " << c.n << ", gap " << c.gap);
        Detector detector (Detector::rectifiedComplexDomain, rate, c.n, 0.4, 0.8, 0.16, c.gap);
        REQUIRE (detector.isValid());
        REQUIRE (detector.getMedianLength() == c.medianLength);
        REQUIRE (detector.getHoldOffLength() == c.holdOff);

        // The bins between DC and Nyquist, 255 for a block of 512. The two edge bins are the
        // separate 2 in the sum below.
        const int bins = c.n / 2 - 1;
        REQUIRE (detector.memoryNeeded() == 8 * (c.n + 2 * c.medianLength + bins + 2 + 3 * bins));
        // The hop here is half a block, unlike the whole blocks behind the two lengths above.
        // Since exp (-2.30258509) is 0.1, the coefficient decays to a tenth over the relax time.
        REQUIRE (detector.getRelaxCoefficient() == Approx (std::exp (-2.30258509 * (c.n / 2) / (rate * 0.4))));
    }

    SECTION ("work area and minimum magnitude per function type")
    {
        // Extra values per bin, indexed by the integer value of the function type, so reordering
        // the enum would break this table and the type == 5 check. With 3 per bin the total is 8 *
        // (797 + 765) = 12496.
        const int perBin[] = { 0, 0, 3, 3, 2, 2, 1 };

        for (int type = 0; type < 7; ++type)
        {
            Detector detector ((Detector::OnsetFunctionType) type, rate, 512, 0.4, 0.8, 0.16, 0.06);
            REQUIRE (detector.memoryNeeded() == 8 * (512 + 28 + 255 + 2 + perBin[type] * 255));
            REQUIRE (detector.getMinimumMagnitude() == (type == 5 ? 0.0001 : 0.01));
        }
    }

    SECTION ("a short median time still keeps three values; setRelax takes its own hop")
    {
        // 0.001 s is only 0.09 of a block and would round to 0, so the result of 3 shows the lower
        // limit. A relax time of 0 has to give a coefficient of exactly 0 instead of a division by
        // zero.
        Detector detector (Detector::rectifiedComplexDomain, rate, 512, 0.0, 0.8, 0.001, 0.0);
        REQUIRE (detector.getMedianLength() == 3);
        REQUIRE (detector.getHoldOffLength() == 0);
        REQUIRE (detector.getRelaxCoefficient() == 0.0);

        detector.setRelax (2.0, 100);
        REQUIRE (detector.getRelaxCoefficient() == Approx (std::exp (100 * -2.30258509 / (2.0 * rate))));
        detector.setRelax (0.0, 100);
        REQUIRE (detector.getRelaxCoefficient() == 0.0);
    }
}

TEST_CASE ("OnsetDetector onset functions of a whitened click", "[dsp][onset]")
{
    // A click in the middle of the first block: every whitened magnitude is exactly 1 and the phases
    // alternate between 0 and pi; the history holds only this value, so the median is 0.
    const double n = blockSize;
    const double sqrtN = std::sqrt (n), n15 = n * sqrtN;

    struct Case
    {
        Detector::OnsetFunctionType type;
        double firstValue;
    };

    // A one-sample click has a flat spectrum, hence equal terms in all 255 inner bins; energy and
    // magnitudeSum also divide by all 257. The phase functions sum only the 128 odd bins, whose
    // phase is pi. Worked out, energy gives 5.0, the complex domain 255 / 50 = 5.1 and both phase
    // deviations 1.28 * pi = 4.02, all far above the threshold of 0.2.
    const Case cases[] = {
        { Detector::energy, 257.0 * 2560.0 / (257.0 * n) },
        { Detector::magnitudeSum, 255.0 * 113.137085 / (257.0 * sqrtN) },
        { Detector::complexDomain, 255.0 * 231.70475 / n15 },
        { Detector::rectifiedComplexDomain, 255.0 * 231.70475 / n15 },
        { Detector::phaseDeviation, 128.0 * pi * 5.12 / n },
        { Detector::weightedPhaseDeviation, 128.0 * pi * 115.852375 / n15 },
        { Detector::modifiedKullbackLeibler, 255.0 * std::log (101.0) * 1.92 / n },
    };

    const auto click = clicksInBlocks ({ 0 }, 1);

    for (const auto& c : cases)
    {
        INFO ("type " << (int) c.type);
        // A new detector for each case, because the expected value holds only while the history is
        // still empty.
        auto detector = makeDetector (c.type);
        REQUIRE (detector.processBlock (click.data(), blockSize));
        REQUIRE (detector.getLastValue() == Approx (c.firstValue).epsilon (1e-9));
    }

    SECTION ("a falling magnitude counts in the complex domain, not in its rectified form")
    {
        auto weaker = click;
        weaker[blockSize / 2] = 0.4f;

        auto plain = makeDetector (Detector::complexDomain);
        auto rectified = makeDetector (Detector::rectifiedComplexDomain);

        // Looping over pointers keeps the two detectors themselves in use; a list of values would
        // feed copies and leave the originals untouched.
        for (auto* detector : { &plain, &rectified })
        {
            detector->processBlock (click.data(), blockSize);
            detector->processBlock (weaker.data(), blockSize);
        }

        // Exactly 0 is possible because no bin rises and the median is still 0, with at most two
        // of the 14 history entries filled.
        REQUIRE (rectified.getLastValue() == 0.0);
        REQUIRE (plain.getLastValue() > 1.0);
    }
}

TEST_CASE ("OnsetDetector peak picking", "[dsp][onset]")
{
    // Catch2 runs the test case again for each section, so every section starts with a fresh
    // detector.
    auto detector = makeDetector();
    REQUIRE (detector.getHoldOffLength() == 5);

    SECTION ("a click train fires in exactly the blocks of the clicks")
    {
        // The closest pair, 70 and 76, is six blocks apart: the first distance that may fire again
        // with a hold-off of 5.
        const std::vector<int> clicks { 3, 20, 37, 38 + 6, 70, 71 + 5 };
        REQUIRE (firingBlocks (detector, clicksInBlocks (clicks, 90)) == clicks);
    }

    SECTION ("a second click within the hold-off does not fire")
    {
        // Block 15 is exactly five blocks after the onset at 10 and is still held back, so the
        // hold-off includes its last block.
        REQUIRE (firingBlocks (detector, clicksInBlocks ({ 10, 13, 15, 40 }, 60)) == std::vector<int> { 10, 40 });
    }

    SECTION ("silence never fires; a signal that starts loud fires in its first block")
    {
        REQUIRE (firingBlocks (detector, std::vector<float> (200 * blockSize, 0.0f)).empty());
        // The same detector goes on after the 200 silent blocks; block 0 is the first block of
        // this second call.
        REQUIRE (firingBlocks (detector, clicksInBlocks ({ 0 }, 4)) == std::vector<int> { 0 });
    }

    SECTION ("a tone burst fires once, at its start, not while it holds or when it stops")
    {
        // The two ends of the sensitivity range. At 1 the formulas give the settings of
        // makeDetector; at 0 they give relax 0.4 s, threshold 0.8 and gap 0.12 s.
        for (const double sensitivity : { 0.0, 1.0 })
        {
            INFO ("sensitivity " << sensitivity);
            Detector d (Detector::rectifiedComplexDomain,
                        rate,
                        blockSize,
                        0.4 + 0.6 * sensitivity,
                        0.2 + 0.6 * (1.0 - sensitivity),
                        0.16,
                        0.06 + 0.06 * (1.0 - sensitivity));

            // One second of 440 Hz from the middle of block 20, ending in a 10 ms fade (a tone cut off
            // at once is itself a broadband event), then a second of silence.
            const int start = 20 * blockSize + 100, length = 44100, fade = 441;
            std::vector<float> signal ((size_t) (start + 2 * length), 0.0f);
            const auto tone = TestSignals::sine (440.0, rate, length, 0.5);

            // The gain stays at 1 until 441 samples are left, then falls in a straight line to
            // 1/441 at the last sample.
            for (int i = 0; i < length; ++i)
                signal[(size_t) (start + i)] = tone[(size_t) i] * (float) std::min (1.0, (double) (length - i) / fade);

            const auto fired = firingBlocks (d, signal);
            REQUIRE (fired.size() == 1);
            // Block 20 holds only the last 412 samples' worth of tone and block 21 is the first
            // full one, so either may carry the peak.
            REQUIRE ((fired[0] == 20 || fired[0] == 21));
        }
    }
}

TEST_CASE ("OnsetDetector refuses bad settings and survives hostile input", "[dsp][onset]")
{
    const auto clicks = clicksInBlocks ({ 2, 12 }, 20);

    SECTION ("block sizes that are not powers of two of at least 4, and unknown types")
    {
        for (int n : { 500, 2, 1, 0, -512, 1000 })
        {
            INFO ("N " << n);
            auto detector = makeDetector (Detector::rectifiedComplexDomain, n);
            REQUIRE_FALSE (detector.isValid());
            REQUIRE (detector.memoryNeeded() == 0);
            REQUIRE (detector.processBlock (clicks.data(), 512) == false);
        }

        // The valid types are 0 to 6, so 7 is the first value past the end.
        auto unknown = makeDetector ((Detector::OnsetFunctionType) 7);
        REQUIRE_FALSE (unknown.isValid());
        REQUIRE (unknown.memoryNeeded() == 0);
        REQUIRE_FALSE (unknown.processBlock (clicks.data(), 512));

        auto smallest = makeDetector (Detector::rectifiedComplexDomain, 4);
        REQUIRE (smallest.isValid());
        // The offset places the click of block 2 at index 2 of the four samples, the middle of
        // this tiny block.
        REQUIRE (smallest.processBlock (clicks.data() + 2 * blockSize + blockSize / 2 - 2, 4));
    }

    SECTION ("n outside 0 .. N is limited; n = 0 is a silent block")
    {
        auto detector = makeDetector();
        std::vector<float> longBlock (4 * blockSize, 0.0f);
        longBlock[blockSize / 2] = 0.8f;
        longBlock[blockSize + 10] = std::numeric_limits<float>::quiet_NaN(); // past N: never read

        REQUIRE (detector.processBlock (longBlock.data(), 4 * blockSize));
        // A negative count is limited to 0, and with 0 samples the pointer must not be read, which
        // the null pointer in the next call checks.
        REQUIRE_FALSE (detector.processBlock (longBlock.data(), -3));
        REQUIRE_FALSE (detector.processBlock (nullptr, 0));
        REQUIRE (std::isfinite (detector.getLastValue()));
    }

    SECTION ("NaN and negative times or rates, and non-finite samples, keep every value finite")
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();

        for (int type = 0; type < 7; ++type)
        {
            INFO ("type " << type);
            // Unusable times fall back to the smallest settings: three median values, no hold-off
            // and a relax coefficient of 0.
            Detector hostile ((Detector::OnsetFunctionType) type, nan, 512, -1.0, 0.2, nan, -inf);
            REQUIRE (hostile.getMedianLength() == 3);
            REQUIRE (hostile.getHoldOffLength() == 0);
            REQUIRE (hostile.getRelaxCoefficient() == 0.0);

            // Here 1e300 s times a rate of 1e300 overflows to infinity, so the lengths have to be
            // limited before they become integers or buffer sizes.
            Detector huge ((Detector::OnsetFunctionType) type, 1e300, 512, inf, 0.2, 1e300, 1e300);
            REQUIRE (huge.isValid());

            // The bad samples come after the click in block 2 has filled the detector's state, and
            // the run goes on past the click in block 12. A NaN left in the whitening or the
            // history would therefore show up in a later block.
            auto poisoned = clicks;
            poisoned[5 * blockSize + 7] = std::numeric_limits<float>::infinity();
            poisoned[6 * blockSize + 9] = std::numeric_limits<float>::quiet_NaN();

            for (auto* detector : { &hostile, &huge })
            {
                for (int b = 0; b < 20; ++b)
                {
                    detector->processBlock (poisoned.data() + b * blockSize, blockSize);
                    REQUIRE (std::isfinite (detector->getLastValue()));
                }
            }
        }
    }
}
