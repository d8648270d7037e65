// Waveform renderers and wave tables: the elementary shapes and standard cycles at their exact sample
// values, resampling, the post-processing switches, the spectral chain of the stereo wave table
// measured with the library's own transformer and against numpy references, the band limits of the
// mip-mapped table, and hostile settings.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Checks the renderers first on their own and then inside the two tables built on them. The wave
// table tests set values, call updateBuffers and only then read the left and right tables; the
// mip-mapped tests read straight after a setter. Spectral claims go through harmonics(), which
// keeps magnitudes and drops phase, and are judged against an unprocessed saw measured the same
// way. The last test compares single samples with reference rows read from a CSV file, which also
// covers what magnitudes cannot show. All cycles that are transformed have N samples, the block
// size harmonics() sets.
constexpr double pi = 3.14159265358979323846;
constexpr int N = 2048;

// Harmonic magnitudes (slot 0: |DC|) of a 2048-sample cycle, scaled so a unit sine has magnitude 1.
std::vector<double> harmonics (const double* cycle)
{
    Dravo::FourierTransformerRadix2 t;
    t.setBlockSize (N);
    t.setNormalizationMode (0);
    std::vector<double> mag (N / 2);
    t.getRealSignalMagnitudes (cycle, mag.data());
    // The DC slot can carry a sign. Without the absolute value a large negative DC would pass
    // checks such as m[0] < 1e-12.
    mag[0] = std::abs (mag[0]);

    // A real sine of amplitude 1 splits into two bins of 0.5, one at the positive and one at the
    // negative frequency, so doubling restores the 1. DC has no such partner, so the loop starts
    // at 1.
    for (int k = 1; k < N / 2; ++k)
        mag[(size_t) k] *= 2.0;

    return mag;
}

// Stops at the first NaN or infinity; a length of 0 or less counts as finite. Calls on the wave
// table pass N + 1 to include the extra entry after the cycle.
bool allFinite (const double* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (x[i]))
            return false;

    return true;
}
} // namespace

TEST_CASE ("Elementary shapes repeat with period 2 pi, negative arguments included", "[dravo][wavetable]")
{
    struct Case
    {
        Dravo::WaveformFunction f;
        double x, expected;
    };

    // GENERATE runs the whole test once for each entry. The saw climbs from 0 to 1 over the first
    // half and from -1 to 0 over the second, so pi / 2 gives 0.5, while 3 pi / 2 and its equal,
    // -pi / 2, give -0.5. At exactly pi the square already belongs to its negative half.
    const auto c = GENERATE (Case { Dravo::sawWave, pi / 2, 0.5 },
                             Case { Dravo::sawWave, 3 * pi / 2, -0.5 },
                             Case { Dravo::triWave, pi, 0.0 },
                             Case { Dravo::sqrWave, pi, -1.0 },
                             Case { Dravo::sawWave, -pi / 2, -0.5 },
                             Case { Dravo::triWave, -pi / 2, -1.0 },
                             Case { Dravo::sqrWave, -pi / 2, -1.0 },
                             Case { Dravo::zeroFunction, 1.0, 0.0 },
                             Case { Dravo::getWaveformFunction (0), pi / 2, 1.0 },
                             Case { Dravo::getWaveformFunction (7), pi / 2, 0.0 });

    // The margin matters where 0 is expected: Approx's default tolerance is relative to the
    // expected value and shrinks to nothing there. For the other values the wider relative
    // tolerance still applies.
    CHECK (c.f (c.x) == Approx (c.expected).margin (1e-12));
}

TEST_CASE ("Standard cycles have their stated samples", "[dravo][wavetable]")
{
    std::vector<double> b (N);
    Dravo::StandardWaveformRenderer::renderSawWaveform (b.data(), N);
    CHECK (b[1023] == 1.0);
    CHECK (b[1024] == -1.0);
    // The second half starts at -1 and gains 1/1024 per sample, so after 1023 steps it stands at
    // -1 + 1023/1024 = -1/1024, one step short of the 0 that opens the next cycle.
    CHECK (b[2047] == Approx (-1.0 / 1024).margin (1e-15));

    Dravo::StandardWaveformRenderer::renderSquareWaveform (b.data(), N);
    // A count equal to the length of the half proves that each of its samples is exactly 1, not
    // just those at the edges.
    CHECK (std::count (b.begin(), b.begin() + 1024, 1.0) == 1024);
    CHECK (std::count (b.begin() + 1024, b.end(), -1.0) == 1024);

    Dravo::StandardWaveformRenderer::renderTriangleWaveform (b.data(), N);
    CHECK (b[512] == 1.0);
    CHECK (b[1536] == -1.0);
    CHECK (b[256] == 0.5);

    SECTION ("short saws are finite, their single rising sample 0")
    {
        for (int length = 1; length <= 3; ++length)
        {
            // The 7.0 fill is finite, so allFinite alone would accept a buffer nobody wrote to;
            // the check on s[0] rules that out. A ramp of n / (count - 1) over one sample would be
            // 0 / 0, hence the explicit 0.
            std::vector<double> s ((size_t) length, 7.0);
            Dravo::StandardWaveformRenderer::renderSawWaveform (s.data(), length);
            CHECK (allFinite (s.data(), length));
            CHECK (s[0] == 0.0);
        }
    }
}

TEST_CASE ("Algorithmic rendering: phase modulation by 0 is the carrier, ring of two sines is sin squared",
           "[dravo][wavetable]")
{
    Dravo::AlgorithmicWaveformRenderer r;
    std::vector<double> b (N);

    // getSettings hands out a reference, so this assignment changes the renderer itself. No
    // algorithm is chosen before the first render, so the check also relies on the one a new
    // renderer starts with.
    r.getSettings (Dravo::AlgorithmicWaveformRenderer::phaseModulation).modulationAmount = 0.0;
    r.renderWaveform (b.data(), N);

    // A stride of 97 shares no factor with 2048, so the 22 samples tested fall at unrelated phases
    // instead of repeating the same few points of each quarter.
    for (int n = 0; n < N; n += 97)
        CHECK (b[(size_t) n] == Approx (std::sin (2 * pi * n / N)).margin (1e-12));

    r.setAlgorithm (Dravo::AlgorithmicWaveformRenderer::ringModulation);
    r.renderWaveform (b.data(), N);

    for (int n = 0; n < N; n += 97)
        CHECK (b[(size_t) n] == Approx (std::pow (std::sin (2 * pi * n / N), 2)).margin (1e-12));

    // The buffer still holds the squared sine with its positive peak, so the maximum of 0 shows
    // that this render overwrote it.
    r.setAlgorithm (3);
    r.renderWaveform (b.data(), N);
    CHECK (*std::max_element (b.begin(), b.end()) == 0.0);
}

TEST_CASE ("A waveform buffer resamples periodically and keeps bounded names", "[dravo][wavetable]")
{
    Dravo::WaveformBuffer w;
    // Filled with 9 so that the zeros expected from an empty buffer must have been written.
    std::vector<double> out (8, 9.0);
    w.getWaveform (out.data(), 8);
    CHECK (out == std::vector<double> (8, 0.0));

    const float cycle[] = { 0.0f, 1.0f, 2.0f, 3.0f };
    w.setWaveform (cycle, 4, "ramp");
    w.getWaveform (out.data(), 8);
    // Reading 4 samples as 8 advances 0.5 per output. The last position, 3.5, lies between sample
    // 3 and sample 0 of the next period: (3 + 0) / 2 = 1.5. The values are exact in binary, so
    // plain equality holds.
    CHECK (out == std::vector<double> { 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 1.5 });
    CHECK (w.getName() == "ramp");

    const std::string longName (5000, 'x');
    w.setWaveform (cycle, 4, longName.c_str());
    CHECK (w.getName().length() == 1023);
    w.setWaveform (cycle, 4, nullptr);
    CHECK (w.getName().isEmpty());

    // The cast picks the double overload, as a bare nullptr would fit the float one equally well.
    // The length would read 4 either way; the name, still empty and not "none", shows that the
    // call with null data changed nothing.
    w.setWaveform ((const double*) nullptr, 4, "none");
    CHECK (w.getLength() == 4);
    CHECK (w.getName().isEmpty());
}

TEST_CASE ("Post-processing: DC removal with normalising, and fitting into range", "[dravo][wavetable]")
{
    Dravo::WaveformRenderer r;
    const double constant[] = { 3.0, 3.0, 3.0, 3.0 };
    r.waveformBuffer.setWaveform (constant, 4, "three");
    r.setMode (Dravo::WaveformRenderer::buffer);
    r.setRemoveDC (true);
    // Removing the mean of 3 leaves silence with a peak of 0, and scaling by 1 / peak would then
    // give NaN. NaN compares unequal to 0, so the check below would catch it.
    r.setNormalize (true);
    std::vector<double> b (16, 1.0);
    r.renderWaveForm (b.data(), 16);
    CHECK (b == std::vector<double> (16, 0.0));

    r.setMode (Dravo::WaveformRenderer::standard);
    r.standardRenderer.setWaveform (3);
    // DC removal and normalising are still on from above, so fitting is tested together with them.
    // The lowest sample must land on -1 and the highest on 1.
    r.setFitIntoRange (true);
    r.renderWaveForm (b.data(), 16);
    CHECK (*std::min_element (b.begin(), b.end()) == Approx (-1.0));
    CHECK (*std::max_element (b.begin(), b.end()) == Approx (1.0));
}

TEST_CASE ("The wave table's chain is neutral at its defaults", "[dravo][wavetable]")
{
    Dravo::WaveTable w;

    // Runs up to and including N: entry 2048 repeats entry 0, which is why the expected phase uses
    // n % N. The tables are read without an updateBuffers call, so a new object must already offer
    // a sine.
    for (int n = 0; n <= N; n += 64)
    {
        CHECK (w.getTableLeft()[n] == Approx (std::sin (2 * pi * (n % N) / N)).margin (1e-12));
        CHECK (w.getTableRight()[n] == Approx (std::sin (2 * pi * (n % N) / N)).margin (1e-12));
    }

    SECTION ("stereo phase 90 shifts the right table by a quarter cycle")
    {
        w.setStereoPhase (90.0);
        w.updateBuffers();

        // 90 degrees of 2048 samples is 512, and the right channel lags by that much. Adding N
        // keeps the index positive: n = 0 reads left entry 1536.
        for (int n = 0; n < N; n += 61)
            CHECK (w.getTableRight()[n] == Approx (w.getTableLeft()[(n - 512 + N) % N]).margin (1e-12));
    }
}

TEST_CASE ("The wave table's spectral settings shape a saw's spectrum as stated", "[dravo][wavetable]")
{
    Dravo::WaveTable w;
    w.standardRenderer.setWaveform (1);
    w.updateBuffers();
    // Catch2 runs the test again from the top for each section, so every section starts from this
    // plain saw and none inherits settings from another.
    const auto reference = harmonics (w.getTableLeft());

    SECTION ("harmonic range")
    {
        w.setLowestHarmonic (2);
        w.updateBuffers();
        auto m = harmonics (w.getTableLeft());
        CHECK (m[0] < 1e-12);
        CHECK (m[1] < 1e-12);
        CHECK (m[2] == Approx (reference[2]));

        // Settings persist within a section. Without putting the lower limit back to 0, harmonic 1
        // would still be cut when the upper limit comes down to 1. Both limits are inclusive.
        w.setLowestHarmonic (0);
        w.setHighestHarmonic (1);
        w.updateBuffers();
        m = harmonics (w.getTableLeft());
        CHECK (m[1] == Approx (reference[1]));
        CHECK (*std::max_element (m.begin() + 2, m.end()) < 1e-12);
    }

    SECTION ("even/odd ratio")
    {
        // The order 0, 1, 0.75 matters on one shared table: ratio 0 silences the odd harmonics and
        // ratio 1 expects them back in full, so each update must start from the fresh waveform,
        // not from the last result.
        for (const double ratio : { 0.0, 1.0, 0.75 })
        {
            w.setEvenOddRatio (ratio);
            w.updateBuffers();
            const auto m = harmonics (w.getTableLeft());
            // At 0.5 both gains are 1. Away from it one group stays at 1 while the other fades
            // linearly: 0.75 leaves the odd harmonics alone and halves the even ones, 2 - 1.5 =
            // 0.5.
            const double oddGain = ratio > 0.5 ? 1.0 : 2.0 * ratio;
            const double evenGain = ratio > 0.5 ? 2.0 - 2.0 * ratio : 1.0;

            for (int k = 1; k < 40; ++k)
                CHECK (m[(size_t) k] == Approx (reference[(size_t) k] * (k % 2 ? oddGain : evenGain)).margin (1e-12));
        }
    }

    SECTION ("spectral slope leaves harmonic 32 at its level and tilts by octaves")
    {
        w.setSpectralSlope (6.0);
        w.updateBuffers();
        const auto m = harmonics (w.getTableLeft());
        CHECK (m[32] == Approx (reference[32]));
        // Harmonic 16 is one octave below 32 and loses 6 dB; harmonic 1 is five octaves below and
        // loses 5 * 6 = 30 dB.
        CHECK (m[16] / reference[16] == Approx (std::pow (10.0, -6.0 / 20.0)));
        CHECK (m[1] / reference[1] == Approx (std::pow (10.0, -30.0 / 20.0)));
    }

    SECTION ("a comb of divisor 1 and amount -100 removes the even harmonics")
    {
        w.setCombAmount (-100.0);
        w.updateBuffers();
        const auto m = harmonics (w.getTableLeft());

        // The effect equals subtracting a copy shifted by half a cycle: odd harmonics change sign
        // in the copy and double, even ones cancel.
        for (int k = 1; k < 40; ++k)
            CHECK (m[(size_t) k] == Approx (k % 2 ? 2.0 * reference[(size_t) k] : 0.0).margin (1e-9));
    }

    SECTION ("contrast 0 flattens the harmonics to the largest one")
    {
        w.setSpectralContrast (0.0);
        w.updateBuffers();
        const auto m = harmonics (w.getTableLeft());
        CHECK (m[1] == Approx (reference[1]));
        // Contrast acts like an exponent on each magnitude relative to the largest, and any
        // positive ratio to the power 0 is 1. Harmonic 500, far weaker in a saw, therefore rises
        // to the level of harmonic 1.
        CHECK (m[500] == Approx (reference[1]));
    }
}

TEST_CASE ("The wave table's setters keep hostile settings finite", "[dravo][wavetable]")
{
    Dravo::WaveTable w;
    w.standardRenderer.setWaveform (1);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The bend must stay strictly between -1 and 1, so the end points themselves are moved
    // inwards. For NaN only a finite result is required, not a particular one.
    w.setWarpBend (-1.0);
    CHECK (w.getWarpBend() > -1.0);
    w.setWarpBend (5.0);
    CHECK (w.getWarpBend() < 1.0);
    w.setWarpBend (nan);
    CHECK (std::isfinite (w.getWarpBend()));
    w.setCombDivisor (0.0);
    CHECK (w.getCombDivisor() == 1.0);
    w.setSpectralContrast (-3.0);
    CHECK (w.getSpectralContrast() == 0.0);
    w.setLowestHarmonic (-5);
    w.setHighestHarmonic (5000);
    CHECK (w.getLowestHarmonic() == 0);
    CHECK (w.getHighestHarmonic() == 1024);

    for (const double bend : { -1.0, 1.0, 0.999 })
    {
        w.setWarpBend (bend);
        w.setWarpExponent (50.0);
        w.setCombAmount (100.0);
        // Harmonic 1024 lies five octaves above 32, so 24 dB per octave lifts it by 120 dB, a
        // factor of a million, before normalising has to bring the table back.
        w.setSpectralSlope (24.0);
        w.setTableNormalize (true);
        w.updateBuffers();
        CHECK (allFinite (w.getTableLeft(), N + 1));
        CHECK (allFinite (w.getTableRight(), N + 1));
    }

    w.fillWithZeros();
    CHECK (allFinite (w.getTableLeft(), N + 1));
}

TEST_CASE ("Mip-mapped tables keep only the harmonics below their limit", "[dravo][wavetable]")
{
    Dravo::MipMappedWaveTable m;
    m.setWaveform (Dravo::MipMappedWaveTable::saw);
    const auto full = harmonics (m.getPrototype());

    for (int t = 1; t < Dravo::MipMappedWaveTable::numTables; ++t)
    {
        const auto h = harmonics (m.getTable (t));
        // The limit halves with each table and is exclusive: table 1 keeps harmonics 1 to 511,
        // table 9 has limit 2 and keeps only the first, and table 10 has limit 1 and is silent.
        const int limit = 1024 >> t;
        CHECK (h[0] < 1e-12);

        for (int k = 1; k < N / 2; ++k)
        {
            if (k < limit)
                CHECK (h[(size_t) k] == Approx (full[(size_t) k]).margin (1e-9));
            else if (h[(size_t) k] > 1e-12)
                FAIL ("table " << t << " holds harmonic " << k);
        }

        // Entries past the cycle repeat its start, so an interpolating reader can run over the end
        // without wrapping its index.
        CHECK (m.getTable (t)[2048] == m.getTable (t)[0]);
        CHECK (m.getTable (t)[2051] == m.getTable (t)[3]);
    }

    // Table 9 is the saw's fundamental alone: a pure sine of the saw's fundamental amplitude.
    const double* t9 = m.getTable (9);
    const double amplitude = full[1];
    // The samples may miss the crest of the sine by at most half a step, pi / 2048 radians, which
    // lowers the maximum by about one part in a million, well inside the tolerance.
    CHECK (*std::max_element (t9, t9 + N) == Approx (amplitude).epsilon (1e-4));
    CHECK (*std::max_element (m.getTable (10), m.getTable (10) + N) == Approx (0.0).margin (1e-12));
}

TEST_CASE ("Mip-mapped prototypes: symmetry, extremes and the once-only redraw", "[dravo][wavetable]")
{
    Dravo::MipMappedWaveTable m;

    m.setWaveform (Dravo::MipMappedWaveTable::square);
    CHECK (m.getPrototype()[1023] == 1.0);
    CHECK (m.getPrototype()[1024] == -1.0);

    // No redraw is requested here: the setter itself must refresh the prototype. Symmetry 0 still
    // leaves one sample in the first part, so the square is 1 at entry 0 and -1 from entry 1.
    m.setSymmetry (0.0);
    CHECK (m.getPrototype()[0] == 1.0);
    CHECK (m.getPrototype()[1] == -1.0);

    // Symmetry is still 0, so this saw has a single rising sample, the case that could divide 0 by
    // 0. A NaN in the prototype would spread through a transform into every band-limited table,
    // hence the loop over all of them.
    m.setWaveform (Dravo::MipMappedWaveTable::saw);
    CHECK (allFinite (m.getPrototype(), N));
    CHECK (m.getPrototype()[0] == 0.0);

    for (int t = 0; t < Dravo::MipMappedWaveTable::numTables; ++t)
        CHECK (allFinite (m.getTable (t), Dravo::MipMappedWaveTable::paddedLength));

    // The same waveform twice does not redraw: a reversed prototype stays reversed.
    m.setSymmetry (0.5);
    m.reverseTime();
    const double first = m.getPrototype()[0];
    m.setWaveform (Dravo::MipMappedWaveTable::saw);
    CHECK (m.getPrototype()[0] == first);

    m.setSymmetry (std::numeric_limits<double>::quiet_NaN());
    CHECK (m.getSymmetry() == 0.5);

    for (const int waveform : { 0, 2, 5, 6, 9 })
    {
        m.setWaveform (waveform);
        CHECK (allFinite (m.getPrototype(), N));
    }

    m.fillWithPeak();
    CHECK (*std::max_element (m.getPrototype(), m.getPrototype() + N) == Approx (1.0));
    m.fillWithMoogSaw();
    CHECK (allFinite (m.getTable (1), N));
}

TEST_CASE ("The wave table chain and the mip-mapped sets match numpy's transforms of the stated formulas",
           "[dravo][wavetable]")
{
    using Settings = std::function<void (Dravo::WaveTable&)>;
    // Each name is the key under which select() finds the rows of that case, so a renamed or added
    // case needs matching rows in the CSV file.
    const std::vector<std::pair<std::string, Settings>> cases {
        { "default", [] (auto&) {} },
        { "lowest2", [] (auto& w) { w.setLowestHarmonic (2); } },
        { "highest1", [] (auto& w) { w.setHighestHarmonic (1); } },
        { "band5to40",
          [] (auto& w)
          {
              w.setLowestHarmonic (5);
              w.setHighestHarmonic (40);
          } },
        { "evenodd0", [] (auto& w) { w.setEvenOddRatio (0.0); } },
        { "evenodd1", [] (auto& w) { w.setEvenOddRatio (1.0); } },
        { "evenodd075", [] (auto& w) { w.setEvenOddRatio (0.75); } },
        { "slope6", [] (auto& w) { w.setSpectralSlope (6.0); } },
        { "slopeminus3", [] (auto& w) { w.setSpectralSlope (-3.0); } },
        { "contrast2", [] (auto& w) { w.setSpectralContrast (2.0); } },
        { "contrast0",
          [] (auto& w)
          {
              w.setSpectralContrast (0.0);
              w.setHighestHarmonic (64);
          } },
        { "comb", [] (auto& w) { w.setCombAmount (-100.0); } },
        { "comb3",
          [] (auto& w)
          {
              w.setCombDivisor (3.0);
              w.setCombAmount (50.0);
          } },
        { "phases",
          [] (auto& w)
          {
              // harmonics() discards phase and could not tell these settings apart; the comparison
              // of samples can.
              w.setPhaseScale (0.5);
              w.setPhaseShift (30.0);
              w.setEvenOddPhaseShift (40.0);
              w.setStereoPhaseShift (60.0);
              w.setEvenOddStereoPhaseShift (20.0);
          } },
        { "warp",
          [] (auto& w)
          {
              w.setWarpBend (0.3);
              w.setWarpExponent (0.2);
          } },
        { "reverse",
          [] (auto& w)
          {
              w.setTimeReverse (true);
              w.setInvert (true);
              w.setTableRemoveDC (true);
              w.setTableNormalize (true);
          } },
        { "fit",
          [] (auto& w)
          {
              w.setTableFitIntoRange (true);
              // The range is not centred on 0, so both the scaling and the offset of the fit show
              // up in the samples.
              w.setRange (-0.5, 0.25);
              w.setPhase (45.0);
              w.setStereoPhase (90.0);
          } },
    };

    const auto rows = TestReference::readRows ("wavetable_reference.csv", "wavetable_reference.py");

    for (const auto& [name, apply] : cases)
    {
        Dravo::WaveTable w;
        w.standardRenderer.setWaveform (1);
        apply (w);
        w.updateBuffers();
        const auto expected = TestReference::select (rows, "table", name);
        // Two channels of 64 entries make 128 rows. Without this check a misspelt name would
        // select nothing, and the loop below would pass without testing anything.
        REQUIRE (expected.size() == 2 * N / 32);

        for (const auto& row : expected)
        {
            // Column 2 holds the channel, 0 for left, column 3 the table entry and column 4 the
            // expected value; the mipmap rows use column 2 for the table number.
            const double* table = row.integer (2) == 0 ? w.getTableLeft() : w.getTableRight();
            const int n = row.integer (3);
            INFO ("case " << name << ", channel " << row.integer (2) << ", entry " << n);
            CHECK (table[n] == Approx (row.number (4)).margin (1e-9));
        }
    }

    for (const auto& [name, waveform] : { std::pair<std::string, int> { "saw", Dravo::MipMappedWaveTable::saw },
                                          { "triangle", Dravo::MipMappedWaveTable::triangle },
                                          { "square303", Dravo::MipMappedWaveTable::square303 } })
    {
        Dravo::MipMappedWaveTable m;
        m.setWaveform (waveform);
        const auto expected = TestReference::select (rows, "mipmap", name);
        REQUIRE (expected.size() == Dravo::MipMappedWaveTable::numTables * N / 64);

        for (const auto& row : expected)
        {
            const int t = row.integer (2), n = row.integer (3);
            INFO (name << " table " << t << ", entry " << n);
            CHECK (m.getTable (t)[n] == Approx (row.number (4)).margin (1e-9));
        }
    }
}
