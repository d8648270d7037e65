// The master effects: the delay and the reverb on their own, then the chain on the main pair and its
// sends, each effect against the numbers that define it, with closed forms where there are any.
// The rock equaliser's responses come from scipy (Tests/reference/rock_eq_reference.py).

#include <catch2/catch.hpp>

#include "KesmoPlug.h"
#include "TestCompare.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The same seed gives the same samples again, so a run can be repeated exactly and two processors
// can be fed identical input. Callers give the channels different seeds, so that a swap or a mix
// of channels shows in the comparison.
std::vector<float> noise (int numSamples, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

// Scans the half-open range [start, end), so an empty range gives 0.0. A NaN is skipped, because
// std::max keeps its first argument when the comparison with NaN is false; a test that must rule
// out NaN needs std::isfinite as well, as the extreme-settings test does.
double maxAbs (const std::vector<float>& data, int start, int end)
{
    double m = 0.0;
    for (int i = start; i < end; ++i)
        m = std::max (m, (double) std::abs (data[(size_t) i]));
    return m;
}

// The comparison is strict, so threshold 0.0 finds the first sample that is not exactly zero. The
// result counts from the start of the data, not from `start`: callers that want a delay subtract
// the position of their impulse. If nothing exceeds the threshold, -1 comes back.
int firstAbove (const std::vector<float>& data, int start, double threshold)
{
    for (int i = start; i < (int) data.size(); ++i)
        if (std::abs (data[(size_t) i]) > threshold)
            return i;
    return -1;
}

/** A program whose every master effect is off; tests switch on what they examine. */
std::unique_ptr<KESMO_PROGRAM> programWithEffectsOff()
{
    // Only the switches and the rotation are set here. The other settings keep the values a new
    // program has, so a test whose numbers depend on one of them has to set it itself.
    auto p = std::make_unique<KESMO_PROGRAM>();
    p->efx_dft = p->efx_chr = p->efx_del = p->efx_rev = 0;
    p->efx_softsat = p->efx_bitsreducer = p->efx_rck = p->efx_softclip = 0;
    p->efx_stereo_rotation = 0.0f;
    return p;
}

/** Whole signals for the main pair and the three sends, run through the chain block by block, as
    the engine does: each block's sends hold only what was sent during that block. */
struct Signals
{
    explicit Signals (int numSamples)
    {
        for (auto* v : all())
            v->assign ((size_t) numSamples, 0.0f);
    }

    // The pointers lead to the vectors of this object, so they must not outlive it. A copied
    // Signals has vectors of its own, which is why tests can keep a copy as the untouched input.
    // The order decides which seed a channel gets where tests count seeds up over this list.
    std::vector<std::vector<float>*> all()
    {
        return { &mainL, &mainR, &chorusL, &chorusR, &delayL, &delayR, &reverbL, &reverbR };
    }

    // The length is read from mainL alone. A test that replaces one of the vectors must keep this
    // length, since render takes pointers into all eight at the same offsets.
    int size() const { return (int) mainL.size(); }

    std::vector<float> mainL, mainR, chorusL, chorusR, delayL, delayR, reverbL, reverbR;
};

// Works in place on [start, end), a negative end meaning the whole signal. The state stays in
// `fx`, so consecutive calls on adjoining ranges continue one stream; tests use this to change a
// setting or the block size between two calls. A blockSize of 0 would never advance the loop.
void render (KesmoMasterEffects& fx,
             const KESMO_PROGRAM& program,
             Signals& s,
             double sampleRate,
             int blockSize = 512,
             int start = 0,
             int end = -1,
             double bpm = 120.0)
{
    if (end < 0)
        end = s.size();

    for (int pos = start; pos < end; pos += blockSize)
    {
        // The last block is cut to what is left: 9000 samples in blocks of 512 give 17 full blocks
        // and one of 296. An n of 0 cannot arise here, so a test that wants an empty block calls
        // process itself.
        const int n = std::min (blockSize, end - pos);
        fx.process (program,
                    s.mainL.data() + pos,
                    s.mainR.data() + pos,
                    s.chorusL.data() + pos,
                    s.chorusR.data() + pos,
                    s.delayL.data() + pos,
                    s.delayR.data() + pos,
                    s.reverbL.data() + pos,
                    s.reverbR.data() + pos,
                    n,
                    (float) sampleRate,
                    bpm);
    }
}

//==================================================================================================
struct DelaySettings
{
    // The defaults give no feedback and no cross feed. With frequency 1 and resonance 0 the echo
    // tests below expect single-sample repeats with exact zeros between them, so they count on
    // these two values leaving the loop unfiltered.
    float timeL = 0.0f, timeR = 0.0f, feedbackL = 0.0f, feedbackR = 0.0f;
    int syncL = 0, syncR = 0;
    float frequency = 1.0f, resonance = 0.0f;
    int cross = 0;
    float sampleRate = 44100.0f, tempo = 120.0f;
};

// Replaces the input with the wet output, in blocks of 512 with the same settings passed for each.
// `right` must be at least as long as `left`, whose size sets the length. What is still in the
// lines at the end carries over into the next call with the same delay.
void runDelay (FxDelay& delay, std::vector<float>& left, std::vector<float>& right, const DelaySettings& s)
{
    const int total = (int) left.size();
    for (int pos = 0; pos < total; pos += 512)
        delay.processBlock (left.data() + pos,
                            right.data() + pos,
                            std::min (512, total - pos),
                            s.timeL,
                            s.timeR,
                            s.feedbackL,
                            s.feedbackR,
                            s.syncL,
                            s.syncR,
                            s.frequency,
                            s.resonance,
                            s.cross,
                            s.sampleRate,
                            s.tempo);
}
} // namespace

//==================================================================================================
TEST_CASE ("FxDelay: lengths in samples, with and without tempo sync, clamped to the line", "[effects]")
{
    struct Case
    {
        float time;
        int sync;
        float sampleRate, tempo;
        int expected;
    };

    // Without sync the time is in seconds; with sync it counts beats, so the length is time x 60 /
    // tempo x rate. For 0.25 at 90 BPM and 48000 Hz that is 0.25 x 0.6667 x 48000 = 8000. One beat
    // at 40 BPM lasts 1.5 s, or 66150 samples, and is held at 65536.
    const auto c = GENERATE (values<Case> ({
        { 0.0f, 0, 44100.0f, 120.0f, 16 },    // time 0 still delays by 16 samples
        { 1.0f, 0, 44100.0f, 120.0f, 44100 }, // one second
        { 1.0f, 1, 44100.0f, 120.0f, 22050 }, // one beat at 120 BPM
        { 0.25f, 1, 48000.0f, 90.0f, 8000 },  // a quarter beat at 90 BPM
        { 0.5f, 0, 48000.0f, 120.0f, 24000 },
        { 1.0f, 1, 44100.0f, 40.0f, 65536 },  // 66150 asked for
        { 1.0f, 0, 96000.0f, 120.0f, 65536 }, // 96000 asked for
    }));

    CAPTURE (c.time, c.sync, c.sampleRate, c.tempo);

    FxDelay delay;
    DelaySettings s;
    s.timeL = s.timeR = c.time;
    s.syncL = s.syncR = c.sync;
    s.sampleRate = c.sampleRate;
    s.tempo = c.tempo;

    // 70000 samples leave room for the longest echo at 65536; in a shorter buffer it would not
    // appear and firstAbove would return -1.
    std::vector<float> left (70000, 0.0f), right (70000, 0.0f);
    // Opposite signs tell the two channels apart, so an echo that comes out on the wrong side
    // fails the sign checks further down.
    left[0] = 1.0f;
    right[0] = -1.0f;
    runDelay (delay, left, right, s);

    // Wet only: the input never appears, the echo arrives whole at the expected sample.
    CHECK (firstAbove (left, 0, 0.0) == c.expected);
    CHECK (firstAbove (right, 0, 0.0) == c.expected);
    CHECK (left[(size_t) c.expected] == Approx (1.0f));
    CHECK (right[(size_t) c.expected] == Approx (-1.0f));
}

TEST_CASE ("FxDelay: echoes decay by 0.97 x feedback per repeat, and cross feedback ping-pongs", "[effects]")
{
    // Catch runs the test case anew from its top for each section, so every section starts with an
    // empty delay and with the impulse on the left only.
    FxDelay delay;
    DelaySettings s;
    s.timeL = 100.0f / 44100.0f;
    s.timeR = 150.0f / 44100.0f;

    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    left[0] = 1.0f;

    SECTION ("Full feedback repeats every 100 samples at 0.97 of the previous echo")
    {
        s.feedbackL = 1.0f;
        runDelay (delay, left, right, s);

        // The first echo has its full height because the loop gain applies only from the second
        // pass on: k = 3 gives 0.97^2 = 0.9409 at sample 300. The loop stops at 19 because the
        // 20th echo would fall on sample 2000, one past the end.
        for (int k = 1; k <= 19; ++k)
        {
            CAPTURE (k);
            CHECK (left[(size_t) (100 * k)] == Approx (std::pow (0.97, k - 1)).epsilon (1e-5));
            CHECK (maxAbs (left, 100 * k + 1, 100 * k + 100) == 0.0);
        }
        // The right channel got no input and cross is off, so even one nonzero sample here would
        // mean that the left line leaks into it.
        CHECK (maxAbs (right, 0, 2000) == 0.0);
    }

    SECTION ("Cross: left, then right scaled by 0.97 x the right feedback, then left again")
    {
        s.cross = 1;
        s.feedbackL = 1.0f;
        s.feedbackR = 0.5f;
        runDelay (delay, left, right, s);

        // The impulse leaves the left line at 100, passes the right line of 150 samples to 250,
        // then the left again to 350 and the right to 500. With feedbacks 1.0 and 0.5 the heights
        // are 1, 0.485, 0.47045 and about 0.2282.
        CHECK (left[100] == Approx (1.0));
        CHECK (right[250] == Approx (0.97 * 0.5));
        CHECK (left[350] == Approx (0.97 * 0.5 * 0.97));
        CHECK (right[500] == Approx (0.97 * 0.5 * 0.97 * 0.97 * 0.5));

        // Counts nonzero samples on both sides. The fifth echo would come on the left at sample
        // 600, so the first 520 samples must hold exactly the four checked above and nothing in
        // between.
        int events = 0;
        for (int i = 0; i < 520; ++i)
            events += (left[(size_t) i] != 0.0f) + (right[(size_t) i] != 0.0f);
        CHECK (events == 4);
    }

    SECTION ("Cross with the right feedback at 0: heard once only")
    {
        s.cross = 1;
        s.feedbackL = 1.0f;
        runDelay (delay, left, right, s);

        CHECK (left[100] == Approx (1.0));
        // Erasing the one expected echo lets the next two checks demand exact silence of all the
        // rest.
        left[100] = 0.0f;
        CHECK (maxAbs (left, 0, 2000) == 0.0);
        CHECK (maxAbs (right, 0, 2000) == 0.0);
    }

    SECTION ("Clearing silences the lines")
    {
        s.feedbackL = 1.0f;
        runDelay (delay, left, right, s);
        delay.clear();

        // runDelay left its echoes in `left`. Without this fill they would go into the cleared
        // delay as new input, and the check could not tell them from sound that survived the
        // clearing.
        std::fill (left.begin(), left.end(), 0.0f);
        runDelay (delay, left, right, s);
        CHECK (maxAbs (left, 0, 2000) == 0.0);
    }
}

TEST_CASE ("FxDelay: the feedback filter is a state-variable low-pass with the stated cutoff and Q", "[effects]")
{
    // The second echo is the first passed once through the loop: 0.97 x G x |H (f)|, where H is the
    // bilinear transform of 1 / (s^2 + s / Q + 1) prewarped at the cutoff.
    struct Case
    {
        float resonance;
        double frequency;
    };

    // The frequencies are 44100 divided by 80, 10 and 4, so a period is a whole number of samples
    // and the 2000-sample windows below cut none. They lie below, close to and above the cutoff of
    // 4426 Hz.
    const auto c = GENERATE (
        values<Case> ({ { 0.0f, 551.25 }, { 0.0f, 4410.0 }, { 0.0f, 11025.0 }, { 1.0f, 4410.0 }, { 1.0f, 11025.0 } }));
    CAPTURE (c.resonance, c.frequency);

    constexpr double sr = 44100.0;
    constexpr float filterFrequency = 0.2f;
    // The setting maps linearly to Hz: 0.2 x 22030 + 20 = 4426. Resonance 0 gives Q = 0.35 and a
    // gain of about 1.011; resonance 1 gives r = 0.088, Q of about 0.843 and a gain of about
    // 0.996.
    const double cutoff = (double) filterFrequency * 22030.0 + 20.0;
    const double r = (double) c.resonance * 0.088;
    const double q = r * r * 63.65 + 0.35;
    const double gain = 1.0 / ((q - 0.7) * 0.03125 + 1.0);
    // The ratio of the two tangents is the frequency relative to the cutoff after the bilinear
    // transform's warping. At the cutoff it is 1, the real part of the denominator vanishes and
    // the magnitude equals Q; at 4410 Hz the result is therefore close to Q.
    const double omega = std::tan (pi * c.frequency / sr) / std::tan (pi * cutoff / sr);
    const double magnitude = 1.0 / std::abs (std::complex<double> (1.0 - omega * omega, omega / q));

    FxDelay delay;
    DelaySettings s;
    s.timeL = s.timeR = 0.1f; // 4410 samples
    s.feedbackL = 1.0f;
    s.frequency = filterFrequency;
    s.resonance = c.resonance;

    // A burst shorter than the delay, small enough for the loop's soft limit to stay linear.
    std::vector<float> left (12000, 0.0f), right (12000, 0.0f);
    // The burst's 3000 samples are fewer than the delay's 4410, so echoes do not overlap: the
    // first covers 4410 to 7410, the second 8820 to 11820, and both fit into the 12000 samples.
    const auto burst = TestSignals::sine (c.frequency, sr, 3000, 0.1);
    std::copy (burst.begin(), burst.end(), left.begin());
    runDelay (delay, left, right, s);

    // 2000 samples hold a whole number of periods of each test frequency.
    const double first = TestSignals::rms (left.data(), 4410 + 500, 2000);
    // Both windows start 500 samples into their echo, past the filter's onset. Taking the quotient
    // of the two cancels the burst's own level, leaving just the gain of one pass through the
    // loop.
    const double second = TestSignals::rms (left.data(), 8820 + 500, 2000);
    CHECK (second / first == Approx (0.97 * gain * magnitude).epsilon (0.01));
}

//==================================================================================================
TEST_CASE ("FxReverb: silence after a flush, a decaying tail, and no change of rate at 44100 Hz", "[effects]")
{
    // Input and output are the same buffers, so after a run the vectors hold the reverb's output
    // and the noise is gone. The reverb keeps its state between runs.
    auto run = [] (FxReverb& reverb, std::vector<float>& left, std::vector<float>& right)
    {
        for (int pos = 0; pos < (int) left.size(); pos += 512)
        {
            const int n = std::min (512, (int) left.size() - pos);
            reverb.processBlock (left.data() + pos, right.data() + pos, left.data() + pos, right.data() + pos, n);
        }
    };

    SECTION ("Silence in gives silence out after a flush, whatever predelay and size the lines had")
    {
        // A flush clears only what was written: a predelay that was long before the flush and grows
        // back after it must not bring old sound back.
        struct Case
        {
            double rate;
            float predelay, size;
        };

        const auto c =
            GENERATE (Case { 44100.0, 0.0f, 1.0f }, Case { 44100.0, 1.0f, 1.0f }, Case { 96000.0, 1.0f, 0.3f });
        CAPTURE (c.rate, c.predelay, c.size);

        FxReverb reverb;
        reverb.setSampleRate (c.rate);
        reverb.setMix (1.0f);
        reverb.setPredelay (c.predelay);
        reverb.setSize (c.size);
        auto left = noise (44100, 1), right = noise (44100, 2);
        run (reverb, left, right);
        // Proves that there was sound in the lines to clear. Without it, a reverb that never
        // sounded would pass the silence checks below.
        REQUIRE (maxAbs (left, 22050, 44100) > 0.01);

        // The order matters: the flush happens while the old predelay is in force, and only then
        // does the predelay grow. The longer line then reaches back to places the shorter one did
        // not read, which must hold zeros too.
        reverb.flush();
        reverb.setPredelay (1.0f);
        std::vector<float> silentL (20000, 0.0f), silentR (20000, 0.0f);
        run (reverb, silentL, silentR);
        CHECK (maxAbs (silentL, 0, 20000) == 0.0);
        CHECK (maxAbs (silentR, 0, 20000) == 0.0);
    }

    SECTION ("A trip to another rate and back to 44100 Hz leaves it as built")
    {
        // `built` never has its rate set, so it stands for the state right after construction;
        // `moved` goes through both changes before it gets any sound. The outputs are compared for
        // exact equality, so a coefficient or line length that differs in the least after the trip
        // is found.
        FxReverb built, moved;
        moved.setSampleRate (48000.0);
        CHECK (moved.getSampleRate() == 48000.0);
        moved.setSampleRate (44100.0);

        auto left1 = noise (30000, 3), right1 = noise (30000, 4);
        auto left2 = left1, right2 = right1;
        run (built, left1, right1);
        run (moved, left2, right2);
        CHECK (TestCompare::firstDifference (left1, left2) == -1);
        CHECK (TestCompare::firstDifference (right1, right2) == -1);
    }
}

TEST_CASE ("Master effects: reverb times follow the output rate, predelay, size changes clear the tank once",
           "[effects]")
{
    auto program = programWithEffectsOff();
    program->efx_rev = 1;

    SECTION ("The first early reflection comes after the same time at 44100 and 88200 Hz")
    {
        const double rate = GENERATE (44100.0, 88200.0);
        CAPTURE (rate);
        program->efx_rev_ear = 0.0f; // early reflections only

        KesmoMasterEffects fx;
        fx.prepare (rate);
        Signals s ((int) rate);
        const int warmUp = 4096; // settings glide to their values within the first block
        s.reverbL[warmUp] = s.reverbR[warmUp] = 1.0f;
        // The warm-up is a single block of 4096 samples, so that the glide is over when it ends.
        // The impulse sits on the first sample of the next call and meets settled values.
        render (fx, *program, s, rate, warmUp, 0, warmUp);
        render (fx, *program, s, rate, 512, warmUp);

        // The earliest tap of the left early line (0.0692 s into a 0.089 s line) reads the sample
        // written N (0.089 sr) - 1 - N (0.0692 sr) samples earlier: 872 at 44100 Hz, 1746 at 88200.
        const int expected = (int) std::nearbyint (0.089 * rate) - 1 - (int) std::nearbyint (0.0692 * rate);
        // At 44100 Hz the two rounded lengths are 3925 and 3052, and 3925 - 1 - 3052 = 872. At
        // 88200 Hz they are 7850 and 6103, giving 1746. The search result counts from the start of
        // the signal, hence the subtraction of warmUp.
        CHECK (firstAbove (s.mainL, warmUp + 100, 1e-4) - warmUp == expected);
        CHECK (expected / rate == Approx (872.0 / 44100.0).epsilon (0.005));
    }

    SECTION ("Predelay 1.0 holds the tank back by 0.2 s; 0 still delays it by one sample")
    {
        program->efx_rev_ear = 1.0f; // tank only
        // Arrival times for predelay 0 and 1. Comparing only their difference cancels the tank's
        // own path to the output, whose length the test need not know.
        int arrival[2] {};

        for (int i = 0; i < 2; ++i)
        {
            program->efx_rev_pre = (float) i;
            KesmoMasterEffects fx;
            Signals s (20000);
            const int warmUp = 4096;
            s.reverbL[warmUp] = 1.0f;
            render (fx, *program, s, 44100.0, warmUp, 0, warmUp);
            render (fx, *program, s, 44100.0, 512, warmUp);
            arrival[i] = firstAbove (s.mainL, warmUp, 1e-6) - warmUp;
        }

        // 8820 samples against the minimum of one; the glide may leave the length one short.
        CHECK (arrival[0] > 0);
        // 0.2 s at 44100 Hz is 8820 samples; less the minimum of one, the difference is 8819, or
        // 8818 if the glide ends one sample short.
        CHECK (arrival[1] - arrival[0] >= 8818);
        CHECK (arrival[1] - arrival[0] <= 8819);
    }

    SECTION ("A new size clears the tank at once; the same size again leaves the tail")
    {
        program->efx_rev_ear = 1.0f;
        program->efx_rev_dec = 1.0f;

        // Both get the same impulse and the same settings up to `change`, so their tails are equal
        // there. Afterwards `kept` serves as the measure of how loud the tail would still be
        // without a new size.
        KesmoMasterEffects changed, kept;
        Signals a (4 * 44100), b (4 * 44100);
        a.reverbL[0] = b.reverbL[0] = 1.0f;
        const int change = 3 * 44100;
        render (changed, *program, a, 44100.0, 512, 0, change);
        render (kept, *program, b, 44100.0, 512, 0, change);

        // `kept` has to be rendered to its end before the next line changes the size, because both
        // reverbs read the same program object.
        render (kept, *program, b, 44100.0, 512, change);
        program->efx_rev_siz = 0.5f;
        // The new sound comes 2000 samples after the change, in the fourth block of the new size.
        // The stretch before it holds only what the clearing left over, and a tank cleared again
        // at each block would lose the new sound as well.
        const int next = change + 2000; // a new sound into the resized tank
        a.reverbL[next] = 1.0f;
        render (changed, *program, a, 44100.0, 512, change);

        // Only the damping filters' memory, which a size change keeps, reaches the new tank.
        const double keptTail = maxAbs (b.mainL, change, next);
        // The limit for the cleared tank is a fraction of this tail, so the tail must be clearly
        // present for the comparison to mean anything.
        CHECK (keptTail > 1e-4);
        CHECK (maxAbs (a.mainL, change, next) < keptTail * 0.05);
        CHECK (maxAbs (a.mainR, change, next) < keptTail * 0.05);

        // Cleared once, not at every block: the new sound rings on in the smaller tank.
        CHECK (maxAbs (a.mainL, a.size() - 10000, a.size()) > 1e-4);
    }

    SECTION ("The tail goes on and decays with no input")
    {
        program->efx_rev_dec = 1.0f;
        KesmoMasterEffects fx;
        Signals s (10 * 44100);
        const auto burst = noise (4410, 5, 0.5f);
        std::copy (burst.begin(), burst.end(), s.reverbL.begin());
        std::copy (burst.begin(), burst.end(), s.reverbR.begin());
        render (fx, *program, s, 44100.0);

        // The burst lasts 0.1 s, so both windows, from 1 to 2 s and from 9 to 10 s, hold nothing
        // but tail. The last one must be quieter by a factor of 20 or more and still not be zero:
        // the tail fades and is not cut off.
        const double second1 = TestSignals::rms (s.mainL.data(), 44100, 44100);
        const double second9 = TestSignals::rms (s.mainL.data(), 9 * 44100, 44100);
        CHECK (second1 > 1e-3);
        CHECK (second9 > 0.0);
        CHECK (second9 < second1 * 0.05);
    }
}

//==================================================================================================
TEST_CASE ("Master effects: with every switch off the main pair and the sends leave unchanged", "[effects]")
{
    auto program = programWithEffectsOff();
    const int blockSize = GENERATE (1, 100, 512, 4096);
    CAPTURE (blockSize);

    KesmoMasterEffects fx;
    Signals s (9000);
    unsigned seed = 10;
    // Seeds 10 to 17 give the eight channels different noise, so sound that moved from one channel
    // to another is found as a difference.
    for (auto* v : s.all())
        *v = noise (9000, seed++);

    Signals before = s;
    render (fx, *program, s, 44100.0, blockSize);
    // A call with zero samples, which render never makes, must return without touching the
    // buffers.
    fx.process (*program,
                s.mainL.data(),
                s.mainR.data(),
                s.chorusL.data(),
                s.chorusR.data(),
                s.delayL.data(),
                s.delayR.data(),
                s.reverbL.data(),
                s.reverbR.data(),
                0,
                44100.0f,
                120.0);

    CHECK (TestCompare::firstDifference (s.mainL, before.mainL) == -1);
    CHECK (TestCompare::firstDifference (s.mainR, before.mainR) == -1);
    CHECK (TestCompare::firstDifference (s.chorusL, before.chorusL) == -1);
    CHECK (TestCompare::firstDifference (s.delayR, before.delayR) == -1);
    CHECK (TestCompare::firstDifference (s.reverbL, before.reverbL) == -1);
}

TEST_CASE ("Master effects: the bit reducer rounds to multiples of 2^-bits, halves away from zero", "[effects]")
{
    struct Case
    {
        float amount;
        int bits;
    };

    // The table fits 1 + 15 x amount with the fraction dropped: 0.3 gives 5.5 and so 5 bits, 0.75
    // gives 12.25 and so 12.
    const auto c = GENERATE (values<Case> ({ { 0.0f, 1 }, { 0.3f, 5 }, { 0.75f, 12 }, { 1.0f, 16 } }));
    CAPTURE (c.amount, c.bits);

    auto program = programWithEffectsOff();
    program->efx_bitsreducer = 1;
    program->efx_bitsreducer_bits = c.amount;

    KesmoMasterEffects fx;
    Signals s (1000);
    s.mainL = noise (1000, 20);
    s.mainR = noise (1000, 21);
    // Exact halves of the 1-bit step round away from zero.
    s.mainL[0] = 0.25f;
    s.mainL[1] = -0.25f;
    s.mainL[2] = 0.75f;
    s.mainL[3] = -0.75f;
    const Signals before = s;
    render (fx, *program, s, 44100.0);

    // Every output is a multiple of the step and the nearest one to its input.
    const double step = std::ldexp (1.0, -c.bits);
    // Two conditions together define the rounding: the output lies on the grid, and it is no
    // further than half a step from its input. Either alone would also accept a wrong result, such
    // as a constant zero or the unchanged input.
    for (size_t i = 0; i < 1000; ++i)
    {
        for (auto [in, out] : { std::pair (&before.mainL, &s.mainL), std::pair (&before.mainR, &s.mainR) })
        {
            const double x = (*in)[i], y = (*out)[i];
            CHECK (std::abs (y - std::round (y / step) * step) <= 1.2e-7); // a float's rounding at 1.0
            CHECK (std::abs (y - x) <= step * 0.5 * (1.0 + 1e-3));
        }
    }

    if (c.bits == 1)
    {
        // With one bit the step is 0.5, so 0.25 is half a step and goes up to 0.5, and 0.75 is one
        // and a half steps and goes to 1.0. Rounding halves to even would turn 0.25 into 0, which
        // is what this pair of signs and values tells apart.
        CHECK (s.mainL[0] == 0.5f);
        CHECK (s.mainL[1] == -0.5f);
        CHECK (s.mainL[2] == 1.0f);
        CHECK (s.mainL[3] == -1.0f);
        for (auto* channel : { &s.mainL, &s.mainR })
            for (float x : *channel)
                CHECK (std::fmod (x, 0.5f) == 0.0f);
    }
}

TEST_CASE ("Master effects: soft clip passes |x| <= 0.85 and bends the rest toward 1", "[effects]")
{
    struct Case
    {
        float input;
        double expected;
    };

    // Above the threshold: 1 - 0.15^2 / (x - 0.7).
    const auto c = GENERATE (values<Case> ({ { 0.0f, 0.0 },
                                             { 0.5f, 0.5 },
                                             { 0.85f, 0.85 },
                                             { -0.85f, -0.85 },
                                             { 0.86f, 0.859375 },
                                             { 1.0f, 0.925 },
                                             { -1.0f, -0.925 },
                                             { 2.0f, 0.98269230769 },
                                             { 100.0f, 0.99977341390 },
                                             { -100.0f, -0.99977341390 } }));
    // The two branches meet without a jump or a kink: at 0.85 the formula gives 1 - 0.0225 / 0.15
    // = 0.85, and its slope there is 0.0225 / 0.15^2 = 1. For 0.86 it gives 1 - 0.0225 / 0.16 =
    // 0.859375.
    CAPTURE (c.input);

    auto program = programWithEffectsOff();
    program->efx_softclip = 1;
    KesmoMasterEffects fx;
    Signals s (1);
    s.mainL[0] = c.input;
    // The right channel gets the negated input, so each case also checks that the curve is
    // symmetric about zero.
    s.mainR[0] = -c.input;
    render (fx, *program, s, 44100.0);

    CHECK (s.mainL[0] == Approx (c.expected).margin (1e-6));
    CHECK (s.mainR[0] == Approx (-c.expected).margin (1e-6));
    // Below the threshold the sample must come out bit for bit, not just within the margin used
    // above.
    if (std::abs (c.input) <= 0.85f)
        CHECK (s.mainL[0] == c.input);
}

TEST_CASE ("Master effects: stereo rotation turns the pair by the angle, limited to +-90 degrees", "[effects]")
{
    struct Case
    {
        float degrees;
        double effective;
    };

    const auto c = GENERATE (values<Case> ({ { 90.0f, 90.0 },
                                             { -90.0f, -90.0 },
                                             { 30.0f, 30.0 },
                                             { -45.0f, -45.0 },
                                             { 120.0f, 90.0 },
                                             { -200.0f, -90.0 } }));
    CAPTURE (c.degrees);

    auto program = programWithEffectsOff();
    program->efx_stereo_rotation = c.degrees;
    KesmoMasterEffects fx;
    Signals s (500);
    s.mainL = noise (500, 30);
    s.mainR = noise (500, 31);
    const Signals before = s;
    render (fx, *program, s, 44100.0);

    // The expected values use the limited angle, so 120 degrees must give the same result as 90.
    // At 30 degrees the left output is 0.866 l + 0.5 r and the right one -0.5 l + 0.866 r, which
    // keeps the pair's energy.
    const double cs = std::cos (c.effective * pi / 180.0), sn = std::sin (c.effective * pi / 180.0);
    for (size_t i = 0; i < 500; ++i)
    {
        const double l = before.mainL[i], r = before.mainR[i];
        CHECK (s.mainL[i] == Approx (cs * l + sn * r).margin (1e-6));
        CHECK (s.mainR[i] == Approx (-sn * l + cs * r).margin (1e-6));
    }

    if (c.effective == 90.0)
    {
        // Left takes the right input, right the inverted left input.
        CHECK (s.mainL[7] == Approx (before.mainR[7]).margin (1e-7));
        CHECK (s.mainR[7] == Approx (-before.mainL[7]).margin (1e-7));
    }
}

TEST_CASE ("Master effects: chorus delay, feedback and sweep", "[effects]")
{
    auto program = programWithEffectsOff();
    program->efx_chr = 1;
    // The feedback is 2 x value - 1, so 0.5 is the neutral setting and 0 would be strong negative
    // feedback. Depth 0 stops the sweep, so the sections that measure a fixed delay find it at one
    // sample.
    program->efx_chr_fdb = 0.5f; // feedback 0
    program->efx_chr_dep = 0.0f;

    SECTION ("Base delay: value^2 x 100 ms plus 2 samples, at every rate")
    {
        struct Case
        {
            double rate;
            float delay;
            int expected;
        };

        // The value is squared before scaling: 0.5 at 48000 Hz gives 0.25 x 4800 + 2 = 1202
        // samples. The longest case, 19202, sets the need for the 20000-sample signal below.
        const auto c = GENERATE (values<Case> ({ { 44100.0, 0.0f, 2 },
                                                 { 44100.0, 1.0f, 4412 },
                                                 { 48000.0, 0.5f, 1202 },
                                                 { 96000.0, 1.0f, 9602 },
                                                 { 192000.0, 1.0f, 19202 } }));
        CAPTURE (c.rate, c.delay);

        program->efx_chr_del = c.delay;
        KesmoMasterEffects fx;
        fx.prepare (c.rate);
        Signals s (20000);
        s.chorusL[0] = 1.0f;
        s.chorusR[0] = 1.0f;
        render (fx, *program, s, c.rate);

        CHECK (firstAbove (s.mainL, 0, 1e-3) == c.expected);
        CHECK (s.mainL[(size_t) c.expected] == Approx (1.0).margin (1e-6));
        CHECK (s.mainR[(size_t) c.expected] == Approx (1.0).margin (1e-6));
    }

    SECTION ("Feedback 2 x value - 1, limited to +-0.999")
    {
        struct Case
        {
            float value;
            double feedback;
        };

        const auto c = GENERATE (values<Case> ({ { 1.0f, 0.999 }, { 0.0f, -0.999 }, { 0.75f, 0.5 } }));
        CAPTURE (c.value);

        program->efx_chr_del = 0.0f; // repeats every 2 samples
        program->efx_chr_fdb = c.value;
        KesmoMasterEffects fx;
        Signals s (16);
        s.chorusL[0] = 1.0f;
        render (fx, *program, s, 44100.0);

        // The impulse returns every 2 samples, multiplied by the feedback each time after the
        // first: for 0.75 the heights are 1, 0.5 and 0.25. The odd sample 3 must be exactly zero,
        // so the read does not smear between neighbouring samples.
        CHECK (s.mainL[2] == Approx (1.0));
        CHECK (s.mainL[4] == Approx (c.feedback));
        CHECK (s.mainL[6] == Approx (c.feedback * c.feedback));
        CHECK (s.mainL[3] == 0.0f);
    }

    SECTION ("The sweep is a sine at value x 9.9 + 0.1 Hz, the right one ahead by phase x pi, and a new rate "
             "carries on from the running phase")
    {
        // A ramp in reads back as a ramp delayed by the current modulated delay, which gives the
        // oscillator's value sample by sample: delay = (o + 1) x depth x 256 + base.
        program->efx_chr_del = 0.1f; // 1 ms
        program->efx_chr_dep = 1.0f;
        program->efx_chr_pha = 0.5f;
        program->efx_chr_rat = 1.0f;

        // The base is 0.1^2 x 100 ms = 1 ms, or 44.1 samples, plus the fixed 2. With the sweep
        // between -1 and 1 the delay runs from 46.1 to 558.1 samples.
        constexpr double sr = 44100.0, slope = 1e-3, depth = 256.0, base = 44.1 + 2.0;
        constexpr int block = 2048;
        KesmoMasterEffects fx;
        Signals s (2 * block);
        for (int i = 0; i < 2 * block; ++i)
            s.chorusL[(size_t) i] = s.chorusR[(size_t) i] = (float) (i * slope);

        // Each of the two calls processes exactly one block, so the new rate takes effect
        // precisely at sample 2048, where the expected phase below changes its slope.
        render (fx, *program, s, sr, block, 0, block);
        program->efx_chr_rat = 0.5f;
        render (fx, *program, s, sr, block, block);

        const double w1 = 2.0 * pi * 10.0 / sr, w2 = 2.0 * pi * 5.05 / sr;
        double worst = 0.0;
        // Starts after the longest possible delay of 558.1 samples, so that the reads lie within
        // the ramp and not in the silence before it, where the inversion below would fail.
        for (int i = 600; i < 2 * block; ++i)
        {
            // The phase reached at the end of the first block is the starting point of the second,
            // which then advances at 5.05 Hz instead of 10. An oscillator that restarted, or that
            // rescaled its elapsed time, would drift away from this.
            const double phase = i < block ? w1 * i : w1 * block + w2 * (i - block);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double y = ch == 0 ? s.mainL[(size_t) i] : s.mainR[(size_t) i];
                // The output is slope x (i - delay), so i - y / slope recovers the delay, and
                // removing base and depth leaves the oscillator's value. This holds only with the
                // feedback at 0, as set at the top; repeats would add further ramps.
                const double o = ((i - y / slope) - base) / depth - 1.0;
                worst = std::max (worst, std::abs (o - std::sin (phase + ch * pi * 0.5)));
            }
        }
        CHECK (worst < 1e-4);
    }
}

TEST_CASE ("Master effects: daft sweeps at 220.5 Hz on the left and 154.35 Hz on the right at full rate", "[effects]")
{
    // A 441 Hz tone through the sweep becomes periodic with the sweep: 200 samples on the left
    // (44100 / 220.5), 2000 on the right (7 periods of 285.71 samples).
    auto program = programWithEffectsOff();
    program->efx_dft = 1;
    program->efx_dft_frq = 1.0f;

    KesmoMasterEffects fx;
    Signals s (3 * 44100);
    s.mainL = TestSignals::sine (441.0, 44100.0, s.size(), 0.5);
    s.mainR = s.mainL;
    render (fx, *program, s, 44100.0);

    // The largest difference between samples one `period` apart, taken from second 2 on so that
    // the start has settled. The 4000 samples cover at least two of the longest period tested.
    auto periodicity = [] (const std::vector<float>& x, int period)
    {
        double worst = 0.0;
        for (int i = 2 * 44100; i < 2 * 44100 + 4000; ++i)
            worst = std::max (worst, (double) std::abs (x[(size_t) i] - x[(size_t) (i + period)]));
        return worst;
    };

    CHECK (periodicity (s.mainL, 200) < 1e-4);
    // The tone itself repeats every 100 samples, but the left sweep is then only halfway through
    // its period. The difference must therefore be plain, which shows that the sweep is active;
    // 1000 samples on the right are 3.5 sweep periods and serve the same purpose.
    CHECK (periodicity (s.mainL, 100) > 1e-2);
    CHECK (periodicity (s.mainR, 2000) < 1e-4);
    CHECK (periodicity (s.mainR, 1000) > 1e-2);
}

TEST_CASE ("Master effects: saturation's small-signal response from its drive, taps and filters", "[effects]")
{
    // Below saturation the stage is linear: input gain, the two-tap comb 1 - 0.53 z^-A + 0.21 z^-B
    // (A = sr / 7345, B = sr / 1193 samples), four one-poles scaled to the output gain at DC, and a
    // one-pole high-pass taken as lp4 - hp.
    struct Case
    {
        float drive;
        double rate, frequency, inputGain, outputGain;
    };

    const auto c = GENERATE (values<Case> ({ { 0.0f, 44100.0, 200.0, 0.1, 19.453 },
                                             { 0.0f, 44100.0, 1000.0, 0.1, 19.453 },
                                             { 1.0f, 44100.0, 200.0, 100.0, 1.078 },
                                             { 1.0f, 44100.0, 1000.0, 100.0, 1.078 },
                                             { 1.0f, 44100.0, 5000.0, 100.0, 1.078 },
                                             { 1.0f, 96000.0, 1000.0, 100.0, 1.078 } }));
    CAPTURE (c.drive, c.rate, c.frequency);

    // The argument goes into the cosine as f / rate without a factor of 2 pi, so f is in radians
    // per second, not Hz. The cast rounds the result to single precision before it enters the
    // expected response.
    auto coefficient = [&] (double f)
    {
        const double b = 2.0 - 1.996002 * std::cos (f / c.rate);
        return (double) (float) ((std::sqrt (b * b - 1.598400399999957e-05) - b) / -0.003997999999999946);
    };
    const double a = coefficient (896.095), hc = coefficient (16.175);
    // The tap delays are whole samples: 6 and 37 at 44100 Hz, 13 and 80 at 96000 Hz. Using the
    // unrounded quotients would shift the comb and with it the expected gain.
    const double tapA = std::nearbyint (c.rate / 7345.0), tapB = std::nearbyint (c.rate / 1193.0);

    using C = std::complex<double>;
    const C z1 = std::polar (1.0, -2.0 * pi * c.frequency / c.rate); // z^-1
    const C comb = 1.0 - 0.53 * std::pow (z1, tapA) + 0.21 * std::pow (z1, tapB);
    // Each one-pole has gain 1 at DC, so the output gain is applied once, separately. The
    // high-pass factor has its zero at DC, from the 1 - z^-1.
    const C lowPass = std::pow ((1.0 - a) / (1.0 - a * z1), 4.0);
    const C highPass = hc * (1.0 - z1) / (1.0 - hc * z1);
    const double expected = c.inputGain * c.outputGain * std::abs (comb * lowPass * highPass);

    auto program = programWithEffectsOff();
    program->efx_softsat = 1;
    program->efx_softsat_drv = c.drive;
    KesmoMasterEffects fx;
    fx.prepare (c.rate);

    // Scaling by the input gain keeps the level at the shaper the same for both drives: 0.01 goes
    // in at gain 0.1, and 0.00001 at gain 100.
    const double amplitude = 1e-3 / c.inputGain; // 1e-3 into the shaper: 0.1 % from linear
    const int length = (int) c.rate * 2;
    Signals s (length);
    s.mainL = TestSignals::sine (c.frequency, c.rate, length, amplitude);
    s.mainR = s.mainL;
    render (fx, *program, s, c.rate);

    // The last 0.1 s of two seconds, long after the filters have settled. At 200 Hz it holds 20
    // periods, so the RMS divided by amplitude / sqrt (2) is the gain itself.
    const int window = (int) (c.rate / 10); // whole periods of each test frequency
    const double measured = TestSignals::rms (s.mainL.data(), length - window, window) / (amplitude / std::sqrt (2.0));
    CHECK (measured == Approx (expected).epsilon (0.01));
    CHECK (TestSignals::rms (s.mainR.data(), length - window, window)
           == Approx (TestSignals::rms (s.mainL.data(), length - window, window)));
}

TEST_CASE ("Master effects: rock equalises, limits below 1 and fades in with the release time", "[effects]")
{
    auto program = programWithEffectsOff();
    program->efx_rck = 1;
    constexpr double makeUp = 1.9952624; // +6 dB after the limiter

    SECTION ("Small-signal gains: shelves at DC and at the Nyquist rate, and scipy's response in between")
    {
        struct Case
        {
            double rate, frequency, equaliserDb;
        };

        // DC: only the low shelf's +3 dB; Nyquist: only the high shelf's +4 dB.
        const auto c = GENERATE (values<Case> ({ { 44100.0, 0.0, 3.0 },
                                                 { 44100.0, 22050.0, 4.0 },
                                                 { 44100.0, 100.0, 9.014731836898903 },
                                                 { 44100.0, 1000.0, 1.551476615747482 },
                                                 { 44100.0, 10000.0, 1.9902231658700484 },
                                                 { 96000.0, 1000.0, 1.5467433896420946 } }));
        CAPTURE (c.rate, c.frequency);

        KesmoMasterEffects fx;
        fx.prepare (c.rate);
        // The limiter opens from gain 0 with a time constant of 150 ms. After 2.9 s, over 19 time
        // constants, what is missing from the full gain is far below the margin of 0.02 dB.
        const int length = (int) c.rate * 3;
        Signals s (length);
        constexpr double amplitude = 0.01; // stays under the limiter's -12 dB threshold
        // The Nyquist case alternates the sign because a sine at half the rate would be sampled at
        // its zero crossings and give almost nothing; the DC case is a constant for the same
        // reason.
        for (int i = 0; i < length; ++i)
            s.mainL[(size_t) i] =
                (float) (c.frequency == 0.0          ? amplitude
                         : c.frequency * 2 == c.rate ? (i % 2 == 0 ? amplitude : -amplitude)
                                                     : amplitude * std::sin (2.0 * pi * c.frequency * i / c.rate));
        s.mainR = s.mainL;
        const auto in = s.mainL;
        render (fx, *program, s, c.rate);

        // The last 100 ms hold whole periods of every test frequency.
        const int window = (int) c.rate / 10;
        const double gain = TestSignals::rms (s.mainL.data(), length - window, window)
                            / TestSignals::rms (in.data(), length - window, window);
        CHECK (TestSignals::toDb (gain / makeUp) == Approx (c.equaliserDb).margin (0.02));
    }

    SECTION ("The limiter starts from gain 0 and opens with the 150 ms release")
    {
        KesmoMasterEffects fx;
        Signals s (3 * 44100);
        std::fill (s.mainL.begin(), s.mainL.end(), 0.01f);
        render (fx, *program, s, 44100.0);

        const double steady = s.mainL.back();
        // At DC only the low shelf and the make-up gain act, so 0.01 settles at 0.01 x 1.4125 x
        // 1.9953, about 0.0282.
        CHECK (steady == Approx (0.01 * std::pow (10.0, 3.0 / 20.0) * makeUp).epsilon (1e-3));
        // The time constant of 0.15 s is 6615 samples at 44100 Hz. The points lie at a third, one
        // and two time constants, where the gain has reached about 0.28, 0.63 and 0.86. Sample n
        // has already had n + 1 updates, hence the n + 1.
        for (int n : { 2205, 6615, 13230 })
        {
            CAPTURE (n);
            CHECK (s.mainL[(size_t) n] / steady == Approx (1.0 - std::exp (-(n + 1) / 6615.0)).epsilon (0.005));
        }
    }

    SECTION ("Full-scale input stays within 1")
    {
        KesmoMasterEffects fx;
        Signals s (44100);
        // Two kinds of full-scale input: noise on the left, and on the right a square wave of 73.5
        // Hz that stays at full level for 300 samples at a time, in the range the equaliser lifts.
        s.mainL = noise (44100, 40);
        for (int i = 0; i < 44100; ++i)
            s.mainR[(size_t) i] = (i / 300) % 2 == 0 ? 1.0f : -1.0f;
        render (fx, *program, s, 44100.0);
        CHECK (maxAbs (s.mainL, 0, 44100) <= 1.0);
        CHECK (maxAbs (s.mainR, 0, 44100) <= 1.0);
    }
}

TEST_CASE ("Master effects: Pre effects run before the send effects are added, Post effects after", "[effects]")
{
    enum Effect
    {
        bitReducer,
        daft,
        saturation
    };

    const auto effect = GENERATE (bitReducer, daft, saturation);
    const int stage = GENERATE (0, 1, 2); // 2 places the effect in neither stage
    CAPTURE (effect, stage);

    // Sets the parameters of all three effects but switches on just the one asked for. The effect
    // alone and the complete chain go through this same function, so their settings cannot differ
    // in anything but the placement.
    auto configure = [] (KESMO_PROGRAM& p, Effect e, int placement)
    {
        p.efx_bitsreducer = e == bitReducer;
        p.efx_bitsreducer_bits = 0.2f;
        p.efx_bitsreducer_pre = placement;
        p.efx_dft = e == daft;
        p.efx_dft_frq = 0.8f;
        p.efx_dft_pre = placement;
        p.efx_softsat = e == saturation;
        p.efx_softsat_drv = 0.6f;
        p.efx_softsat_pre = placement;
    };

    constexpr int length = 3000;
    const auto dry = TestSignals::sine (300.0, 44100.0, length, 0.3);
    const auto send = noise (length, 50, 0.2f);

    // The delay's wet signal on its own.
    auto delayOnly = programWithEffectsOff();
    delayOnly->efx_del = 1;
    delayOnly->efx_del_del_l = delayOnly->efx_del_del_r = 0.0f; // 16 samples
    delayOnly->efx_del_fdb_l = delayOnly->efx_del_fdb_r = 0.3f;
    delayOnly->efx_del_syn_l = delayOnly->efx_del_syn_r = 0;
    Signals wet (length);
    // The main pair stays silent, so what render leaves in wet.mainL and wet.mainR is the delay's
    // contribution alone, ready to be added by hand.
    wet.delayL = wet.delayR = send;
    KesmoMasterEffects wetFx;
    render (wetFx, *delayOnly, wet, 44100.0, 256);

    // The effect on its own, on whatever input the placement gives it.
    auto effectOnly = programWithEffectsOff();
    configure (*effectOnly, effect, 0);
    Signals expected (length);
    // Builds the reference by hand. Stage 0 is effect (dry) + wet, stage 1 is effect (dry + wet),
    // and stage 2 is dry + wet with no effect at all. For stage 1 the wet signal goes in here, so
    // it must not be added again below.
    for (size_t i = 0; i < (size_t) length; ++i)
        expected.mainL[i] = expected.mainR[i] = stage == 1 ? dry[i] + wet.mainL[i] : dry[i];
    if (stage != 2)
    {
        KesmoMasterEffects effectFx;
        render (effectFx, *effectOnly, expected, 44100.0, 256);
    }
    if (stage != 1)
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            expected.mainL[i] += wet.mainL[i];
            expected.mainR[i] += wet.mainR[i];
        }

    // Both together in the chain.
    auto both = programWithEffectsOff();
    both->efx_del = 1;
    both->efx_del_del_l = both->efx_del_del_r = 0.0f;
    both->efx_del_fdb_l = both->efx_del_fdb_r = 0.3f;
    both->efx_del_syn_l = both->efx_del_syn_r = 0;
    configure (*both, effect, stage);
    Signals s (length);
    s.mainL = s.mainR = dry;
    s.delayL = s.delayR = send;
    KesmoMasterEffects fx;
    // All three renders use blocks of 256, so anything an effect updates once per block happens at
    // the same samples. The exact comparison below depends on this.
    render (fx, *both, s, 44100.0, 256);

    CHECK (TestCompare::firstDifference (s.mainL, expected.mainL) == -1);
    CHECK (TestCompare::firstDifference (s.mainR, expected.mainR) == -1);
}

TEST_CASE ("Master effects: tails go on with no voice sounding, and all sounds off silences them", "[effects]")
{
    auto program = programWithEffectsOff();
    program->efx_chr = program->efx_del = program->efx_rev = program->efx_softsat = 1;
    program->efx_chr_fdb = 0.9f;
    program->efx_del_del_l = program->efx_del_del_r = 0.1f;
    program->efx_del_syn_l = program->efx_del_syn_r = 0;
    program->efx_del_fdb_l = program->efx_del_fdb_r = 0.8f;

    KesmoMasterEffects fx;
    Signals s (44100);
    const auto burst = noise (512, 60, 0.5f);
    // The burst fills the first block of all eight channels, the main pair included, so the
    // saturation also has sound to hold on to.
    for (auto* v : s.all())
        std::copy (burst.begin(), burst.end(), v->begin());
    render (fx, *program, s, 44100.0);

    // After the first block nothing is sent and the main pair starts from silence in every block.
    CHECK (TestSignals::rms (s.mainL.data(), 22050, 22050) > 1e-3);
    CHECK (TestSignals::rms (s.mainR.data(), 22050, 22050) > 1e-3);

    fx.allSoundsOff();
    // A new, silent set of signals is needed: `s` still holds the previous output and would feed
    // the effects again. The checks demand exact zeros, so a small residue in a filter or delay
    // line would fail them.
    Signals after (44100);
    render (fx, *program, after, 44100.0);
    CHECK (maxAbs (after.mainL, 0, 44100) == 0.0);
    CHECK (maxAbs (after.mainR, 0, 44100) == 0.0);
}

TEST_CASE ("Master effects: extreme settings, rates and inputs give finite output", "[effects]")
{
    const double rate = GENERATE (22050.0, 44100.0, 48000.0, 96000.0, 192000.0);
    const int setting = GENERATE (0, 1);
    const int input = GENERATE (0, 1); // full-scale noise, denormals
    CAPTURE (rate, setting, input);

    // Every normalised field at the same end of its range, every effect on.
    KESMO_PROGRAM program;
    const float v = (float) setting;
    for (float* f :
         { &program.efx_dft_frq,         &program.efx_chr_del,   &program.efx_chr_fdb,   &program.efx_chr_rat,
           &program.efx_chr_dep,         &program.efx_chr_pha,   &program.efx_del_del_l, &program.efx_del_del_r,
           &program.efx_del_fdb_l,       &program.efx_del_fdb_r, &program.efx_del_frq,   &program.efx_del_res,
           &program.efx_rev_dam,         &program.efx_rev_den,   &program.efx_rev_frq,   &program.efx_rev_dec,
           &program.efx_rev_pre,         &program.efx_rev_siz,   &program.efx_rev_ear,   &program.efx_softsat_drv,
           &program.efx_bitsreducer_bits })
        *f = v;
    for (int32_t* i : { &program.efx_dft,
                        &program.efx_chr,
                        &program.efx_del,
                        &program.efx_rev,
                        &program.efx_softsat,
                        &program.efx_bitsreducer,
                        &program.efx_rck,
                        &program.efx_softclip })
        *i = 1;
    program.efx_dft_pre = program.efx_softsat_pre = program.efx_bitsreducer_pre = setting;
    program.efx_del_syn_l = program.efx_del_syn_r = program.efx_del_cro = setting;
    // The two settings give -90 and +90 degrees, the ends of the range that the rotation is
    // limited to.
    program.efx_stereo_rotation = v * 180.0f - 90.0f;

    KesmoMasterEffects fx;
    fx.prepare (rate);
    const int length = (int) rate;
    Signals s (length);
    unsigned seed = 70;
    // 1e-40 lies below the smallest normal float, about 1.18e-38, so the filters and feedback
    // loops start from values in the denormal range.
    for (auto* channel : s.all())
        *channel = input == 0 ? noise (length, seed++) : std::vector<float> ((size_t) length, 1e-40f);

    // Odd block sizes, including empty blocks.
    int pos = 0;
    for (int n : { 0, 1, 511, 0, 4096, 3 })
    {
        render (fx, program, s, rate, std::max (n, 1), pos, pos + n);
        pos += n;
    }
    render (fx, program, s, rate, 1024, pos);

    // Collects the result in one flag, so that Catch records a single assertion instead of one for
    // each of up to 384000 samples.
    bool finite = true;
    for (auto* channel : { &s.mainL, &s.mainR })
        for (float x : *channel)
            finite = finite && std::isfinite (x);
    CHECK (finite);
    // This bound says nothing about NaN, which maxAbs passes over; the finiteness check above
    // covers that.
    CHECK (maxAbs (s.mainL, 0, length) <= 1.0); // soft clip is last
    CHECK (maxAbs (s.mainR, 0, length) <= 1.0);
}
