// The convolvers: direct, FFT and partitioned, with numpy.convolve as the outside reference
// (Tests/reference/fourier_reference.py writes the convolution rows of Tests/data/fourier_reference.csv).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace
{
// numpy.convolve (response, input) by response length: probes, peak and projection on hashedSignal (9, k).
struct NumpyConvolution
{
    int inputLength = 0;
    std::vector<std::pair<int, double>> probes;
    double peak = 0.0, projection = 0.0;
};

// Reads the file once, on the first call. A "convolution" row holds response length, output index
// and value; a "convolution_summary" row holds response length, input length, peak and projection.
// operator[] creates an entry on first use, so the two kinds may come in any order.
const std::map<int, NumpyConvolution>& numpyConvolutions()
{
    static const auto table = []
    {
        std::map<int, NumpyConvolution> result;

        for (const auto& row : TestReference::readRows ("fourier_reference.csv", "fourier_reference.py"))
        {
            if (row.text (0) == "convolution")
                result[row.integer (1)].probes.emplace_back (row.integer (2), row.number (3));
            else if (row.text (0) == "convolution_summary")
            {
                auto& entry = result[row.integer (1)];
                entry.inputLength = row.integer (2);
                entry.peak = row.number (3);
                entry.projection = row.number (4);
            }
        }

        return result;
    }();

    // Placed outside the initialiser, so every call checks it and an empty table fails the test
    // here, not as an exception from at() in a caller.
    REQUIRE (! table.empty());
    return table;
}

// The salt picks the signal: 9 for projection weights, 10 for responses, 11 for inputs and 12 for
// the second response. Salts 10 and 11 must stay as they are, or the signals no longer match the
// reference results.
std::vector<double> hashed (int salt, int count)
{
    std::vector<double> x ((size_t) count);

    for (int i = 0; i < count; ++i)
        x[(size_t) i] = TestReference::hashedSignal (salt, i);

    return x;
}

std::vector<double> responseOfLength (int length)
{
    return hashed (10, length);
}

using Process = std::function<void (const double*, double*, int)>;

// Runs the input through `process`, sample by sample or in uneven blocks (0 and 1 included), with
// `latency` samples more at the end, and returns the output without its latency.
std::vector<double> run (const Process& process, const std::vector<double>& input, int latency, bool inBlocks)
{
    // The input gets as many zeros as the latency, to push the last delayed samples out. Once the
    // first latency samples are erased, the output is as long as the input again.
    std::vector<double> in (input), out (input.size() + (size_t) latency);
    in.resize (out.size(), 0.0);

    // The running totals are 1, 1, 8, 72, 75, 375 and so on, so blocks start and end away from
    // multiples of 64; the fourth, for example, goes from 8 to 72 and crosses 64 on its way.
    const int blockSizes[] = { 1, 0, 7, 64, 3, 300, 1, 129, 0, 1000 };
    size_t done = 0;

    // A block of 0 leaves done unchanged, but b still moves on to the next size, so the loop ends.
    // The last block is cut to what remains.
    for (int b = 0; done < in.size(); ++b)
    {
        const int wanted = inBlocks ? blockSizes[b % 10] : 1;
        const int n = (int) std::min ((size_t) wanted, in.size() - done);
        process (in.data() + done, out.data() + done, n);
        done += (size_t) n;
    }

    out.erase (out.begin(), out.begin() + latency);
    return out;
}

// The probes check single samples; peak and projection cover the whole output. If every sample is
// within bound, the weighted sum is off by at most bound times the sum of the absolute weights,
// which is the last limit. The bound scales with the reference peak, so it is a relative
// tolerance.
void requireMatchesNumpy (int responseLength, const std::vector<double>& ours)
{
    const auto& reference = numpyConvolutions().at (responseLength);
    const double bound = 1e-9 * reference.peak;
    REQUIRE (ours.size() == (size_t) (responseLength + reference.inputLength - 1));

    for (const auto& [index, value] : reference.probes)
    {
        INFO ("index " << index);
        REQUIRE (std::abs (ours[(size_t) index] - value) <= bound);
    }

    double peak = 0.0, projection = 0.0, weights = 0.0;

    for (size_t k = 0; k < ours.size(); ++k)
    {
        const double w = TestReference::hashedSignal (9, (int) k);
        peak = std::max (peak, std::abs (ours[k]));
        projection += ours[k] * w;
        weights += std::abs (w);
    }

    REQUIRE (std::abs (peak - reference.peak) <= bound);
    REQUIRE (std::abs (projection - reference.projection) <= bound * weights);
}

// Input followed by zeros long enough for the whole linear convolution.
std::vector<double> paddedInput (int responseLength)
{
    // at() throws for a response length that is not in the table, so a new length in the tests
    // also needs reference rows. The full convolution has input + response - 1 samples; for a
    // response of 1 no zeros are added.
    auto input = hashed (11, numpyConvolutions().at (responseLength).inputLength);
    input.resize (input.size() + (size_t) responseLength - 1, 0.0);
    return input;
}

// Holds a reference, so the convolver must outlive the returned function, and every call carries
// on from the state the last one left.
template <typename Convolver>
Process processOf (Convolver& convolver)
{
    return [&convolver] (const double* in, double* out, int n) { convolver.processBlock (in, out, n); };
}

// Compares only the length both have in common, and gives 0 if either is empty.
double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0.0;

    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}
} // namespace

//==============================================================================
TEST_CASE ("Convolvers equal numpy.convolve", "[dsp][convolver]")
{
    // 64 and 65 lie on either side of the partitioned convolver's 64-sample head, and 1000 needs
    // several partitions.
    for (int length : { 1, 64, 65, 1000, 44100 })
    {
        const auto response = responseOfLength (length);
        const auto input = paddedInput (length);

        for (bool inBlocks : { false, true })
        {
            INFO ("response " << length << (inBlocks ? ", uneven blocks" : ", sample by sample"));

            // A direct sum takes one product per response sample for each output sample, which at
            // 44100 is 44100 each, so that length is left to the other two.
            if (length <= 1000)
            {
                INFO ("brute force");
                Dravo::ConvolverBruteForce direct;
                direct.setImpulseResponse (response.data(), length);
                requireMatchesNumpy (length, run (processOf (direct), input, 0, inBlocks));
            }

            {
                INFO ("FFT, latency " << length);
                Dravo::ConvolverFFT fft;
                fft.setImpulseResponse (response.data(), length);
                // The FFT convolver's delay is the response length itself, not the rounded-up FFT
                // size, so that many samples are dropped.
                requireMatchesNumpy (length, run (processOf (fft), input, length, inBlocks));
            }

            {
                INFO ("partitioned");
                Dravo::ConvolverPartitioned partitioned;
                partitioned.setImpulseResponse (response.data(), length);
                requireMatchesNumpy (length, run (processOf (partitioned), input, 0, inBlocks));
            }
        }
    }
}

TEST_CASE ("Convolver sizes and partitions", "[dsp][convolver]")
{
    struct Case
    {
        int length;
        std::vector<int> blockSizes;
    };

    // The first 64 samples are handled by the head. Partitions then start at 64 and double: 65
    // leaves one sample over and already needs a partition, 128 fills that one exactly, and 1000
    // fits in 64 + 64 + 128 + 256 + 512 = 1024.
    const Case cases[] = { { 0, {} }, { 64, {} }, { 65, { 64 } }, { 128, { 64 } }, { 1000, { 64, 128, 256, 512 } } };

    for (const auto& c : cases)
    {
        INFO ("response " << c.length);
        Dravo::ConvolverPartitioned partitioned;
        const auto response = responseOfLength (c.length);
        partitioned.setImpulseResponse (response.data(), c.length);

        REQUIRE (partitioned.getTotalLength() == c.length);
        REQUIRE (partitioned.getImpulseResponseLength() == std::min (c.length, 64));
        REQUIRE (partitioned.getNumPartitions() == (int) c.blockSizes.size());

        for (size_t j = 0; j < c.blockSizes.size(); ++j)
        {
            REQUIRE (partitioned.getPartition ((int) j).getBlockSize() == c.blockSizes[j]);
            REQUIRE (partitioned.getPartition ((int) j).getFFTSize() == 2 * c.blockSizes[j]);
        }
    }

    SECTION ("FFT sizes: twice the next power of two")
    {
        // The block size stays the response length; only the FFT size is rounded. 3 goes up to 4
        // and doubles to 8, 100 goes by way of 128 to 256, and 44100 by way of 65536 to 131072.
        const std::pair<int, int> sizes[] = { { 1, 2 }, { 3, 8 }, { 4, 8 }, { 100, 256 }, { 44100, 131072 } };

        for (const auto& [blockSize, fftSize] : sizes)
        {
            Dravo::ConvolverFFT fft;
            const auto response = responseOfLength (blockSize);
            fft.setImpulseResponse (response.data(), blockSize);
            REQUIRE (fft.getBlockSize() == blockSize);
            REQUIRE (fft.getFFTSize() == fftSize);
        }
    }

    SECTION ("the longest partition of a 5 s response at 44.1 kHz uses an FFT of 2^18")
    {
        Dravo::ConvolverPartitioned partitioned;
        std::vector<double> response (220500, 0.0);
        // The only non-zero sample is the very last one, so it falls in the longest partition.
        response[220499] = 1.0;
        partitioned.setImpulseResponse (response.data(), 220500);
        // Head and n partitions together cover 64 * 2^n samples: 11 reach 131072, too few for
        // 220500, and 12 reach 262144. The last block is 64 * 2^11 = 2^17 samples, and its FFT is
        // twice that.
        REQUIRE (partitioned.getNumPartitions() == 12);
        REQUIRE (partitioned.getPartition (11).getFFTSize() == (1 << 18));
    }
}

TEST_CASE ("Convolvers take new responses, clear and recover", "[dsp][convolver]")
{
    const int length = 1000;
    const auto first = responseOfLength (length);
    const auto second = hashed (12, length);
    const auto input = hashed (11, 3000);

    Dravo::ConvolverBruteForce direct;
    Dravo::ConvolverFFT fft;
    Dravo::ConvolverPartitioned partitioned;

    // Gives the three convolvers one interface, since their clearing methods have different names.
    // The functions refer to the objects above, which must therefore be declared first. The
    // latency holds for a response of 1000 samples.
    struct Subject
    {
        const char* name;
        std::function<void (const double*, int)> set;
        std::function<void()> clearResponse, clearInput;
        Process process;
        int latency;
    };

    const Subject subjects[] = {
        { "brute force",
          [&] (const double* h, int n) { direct.setImpulseResponse (h, n); },
          [&] { direct.clearImpulseResponse(); },
          [&] { direct.clearInputBuffer(); },
          processOf (direct),
          0 },
        { "FFT",
          [&] (const double* h, int n) { fft.setImpulseResponse (h, n); },
          [&] { fft.clearImpulseResponse(); },
          [&] { fft.clearBuffers(); },
          processOf (fft),
          length },
        { "partitioned",
          [&] (const double* h, int n) { partitioned.setImpulseResponse (h, n); },
          [&] { partitioned.clearImpulseResponse(); },
          [&] { partitioned.clearInputBuffers(); },
          processOf (partitioned),
          0 },
    };

    // The direct sum, as the reference for the second response.
    std::vector<double> expected (input.size(), 0.0);

    // k <= n keeps the unsigned index n - k from wrapping below zero. Only the first 3000 output
    // samples are formed, without the tail, which matches running the unpadded input.
    for (size_t n = 0; n < input.size(); ++n)
        for (size_t k = 0; k < (size_t) length && k <= n; ++k)
            expected[n] += second[k] * input[n - k];

    // Catch2 enters one section per run of the test case, so each starts with newly built
    // convolvers. The subject's name is part of the section name to keep the sections of the three
    // loop passes apart.
    for (const auto& s : subjects)
    {
        INFO (s.name);

        SECTION (std::string ("a new response of the same length is heard: ") + s.name)
        {
            s.set (first.data(), length);
            run (s.process, input, 0, true);
            s.set (second.data(), length);
            // The first run left old input in the buffers; without clearing, its tail would be
            // mixed into the output that is compared.
            s.clearInput();
            REQUIRE (largestDifference (run (s.process, input, s.latency, true), expected) < 1e-9);
        }

        SECTION (std::string ("length 0 and no response give silence: ") + s.name)
        {
            // No response has been set at this point. The output must be exactly zero, so there is
            // no tolerance.
            auto output = run (s.process, input, 0, false);
            REQUIRE (std::all_of (output.begin(), output.end(), [] (double y) { return y == 0.0; }));

            s.set (first.data(), length);
            // Setting length 0 after a real response must drop that response, not leave it
            // sounding.
            s.set (first.data(), 0);
            output = run (s.process, input, 0, true);
            REQUIRE (std::all_of (output.begin(), output.end(), [] (double y) { return y == 0.0; }));

            // A negative length changes nothing.
            s.set (first.data(), -5);
            output = run (s.process, input, 0, true);
            REQUIRE (std::all_of (output.begin(), output.end(), [] (double y) { return y == 0.0; }));
        }

        SECTION (std::string ("clearing the response gives the input back: ") + s.name)
        {
            // Without a response: a one-sample unit impulse.
            s.clearResponse();
            // Here no response was ever set, so clearing leaves one of a single sample and the FFT
            // convolver delays by 1. After a response of 1000 samples, as below, clearing keeps
            // the length, and the delay stays at 1000.
            const int latency = s.latency == 0 ? 0 : 1;
            REQUIRE (largestDifference (run (s.process, input, latency, true), input) < 1e-12);

            s.set (first.data(), length);
            s.clearResponse();
            s.clearInput();
            REQUIRE (largestDifference (run (s.process, input, s.latency, true), input) < 1e-12);
        }

        SECTION (std::string ("after a non-finite input, clearing the input recovers: ") + s.name)
        {
            s.set (second.data(), length);
            auto poisoned = input;
            poisoned[100] = std::numeric_limits<double>::quiet_NaN();
            poisoned[200] = std::numeric_limits<double>::infinity();
            // The output is thrown away; this run only gets the NaN and the infinity into the
            // buffers. The response is not set again afterwards, so clearing the input must leave
            // it intact.
            run (s.process, poisoned, 0, true);

            s.clearInput();
            const auto output = run (s.process, input, s.latency, true);
            // Checked separately because largestDifference passes over NaN: std::max (largest,
            // NaN) returns largest.
            REQUIRE (std::all_of (output.begin(), output.end(), [] (double y) { return std::isfinite (y); }));
            REQUIRE (largestDifference (output, expected) < 1e-9);
        }
    }
}
