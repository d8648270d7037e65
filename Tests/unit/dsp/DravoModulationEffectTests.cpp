// The modulation effects: vibrato and chorus (modulated delays), flanger, phaser and wah-wah
// (modulated filters). Depth in samples, periods and phases, guarded setters, the measured pitch swing
// of the vibrato, the filter effects at depth 0 against their filters, and finite output at extreme
// settings.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Runs the five modulation effects on test signals and judges the output, besides reading back
// what their setters stored. runLeft sends a mono signal through an effect and keeps the left
// channel, which is then compared with a plain filter, measured window by window, or passed to
// zeroCrossingFrequencies to recover the pitch over time. staysFinite does the same job for
// extreme settings, where just boundedness counts. Effects keep buffers and oscillator phase
// between calls, so the cases build fresh objects and finish the settings before the run they
// measure.
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Both channels get the same sample and the right output is dropped. The effect keeps its state
// afterwards, which lets a caller run it again after a reset.
template <typename Effect>
std::vector<double> runLeft (Effect& effect, const std::vector<double>& input)
{
    std::vector<double> out (input.size());

    for (size_t n = 0; n < input.size(); ++n)
    {
        double l = input[n], r = input[n];
        effect.getSampleFrameStereo (&l, &r);
        out[n] = l;
    }

    return out;
}

std::vector<double> sine (double frequency, double rate, int length)
{
    std::vector<double> x ((size_t) length);

    for (int n = 0; n < length; ++n)
        x[(size_t) n] = std::sin (2.0 * pi * frequency * n / rate);

    return x;
}

// Instantaneous frequencies from the intervals between upward zero crossings (linearly placed),
// with the time of each interval's middle.
struct Crossings
{
    // Entries with the same index belong together; times are in seconds and frequencies in Hz.
    std::vector<double> times, frequencies;
};

// The first crossing only starts an interval, so n crossings give n - 1 entries. The signal must
// have no offset, or the crossings shift.
Crossings zeroCrossingFrequencies (const std::vector<double>& x, double rate, size_t from)
{
    Crossings c;
    // Negative means that no crossing has been found yet; real positions are never below 0.
    double previous = -1.0;

    for (size_t n = from + 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0 && x[n] >= 0.0)
        {
            // The straight line between the two samples is cut at zero: values of -0.2 and 0.6 put
            // the crossing 0.25 of a sample after n - 1. The condition above keeps the divisor
            // from being zero.
            const double t = (double) (n - 1) + x[n - 1] / (x[n - 1] - x[n]);

            if (previous >= 0.0)
            {
                c.times.push_back (0.5 * (t + previous) / rate);
                c.frequencies.push_back (rate / (t - previous));
            }

            previous = t;
        }

    return c;
}

template <typename Effect>
bool staysFinite (Effect& effect, int length)
{
    const auto input = FilterTestHelpers::noise (length);

    for (int n = 0; n < length; ++n)
    {
        // The left channel gets noise and the right a single impulse, so one run covers steady
        // excitation and free decay.
        double l = input[(size_t) n], r = n == 0 ? 1.0 : 0.0;
        effect.getSampleFrameStereo (&l, &r);

        // The bound of 1e4 catches a loop that grows but has not yet overflowed within the run.
        if (! std::isfinite (l) || ! std::isfinite (r) || std::abs (l) > 1.0e4 || std::abs (r) > 1.0e4)
            return false;
    }

    return true;
}
} // namespace

//==============================================================================
TEST_CASE ("Modulation effects: depth in samples, periods and oscillator phases", "[dravo][modulation]")
{
    Dravo::Vibrato vibrato (2000);
    CHECK (vibrato.getAverageDelayInSamples() == 441);
    // A sine-shaped delay of depth D samples and period T changes the pitch ratio by at most 2 pi
    // D / (44100 T). Solved for D with the ratio 2^(0.5 / 24) and T = 0.5 s this is 51.04.
    CHECK (vibrato.getDepthInSamples() == Approx (51.04491109086298).epsilon (1e-13));
    CHECK (vibrato.getPeriod() == 0.5);

    Dravo::Chorus chorus (4000);
    CHECK (chorus.getAverageDelayInSamples() == 882);
    CHECK (chorus.getDepthInSamples() == Approx (203.44253014481984).epsilon (1e-13));
    // Four voices at full amplitude: 1 / sqrt (4).
    CHECK (chorus.getGainCompensation() == 0.5);

    SECTION ("a large depth is limited to the average delay minus 3")
    {
        // Catch runs the test case anew for each section, so the vibrato has its defaults here.
        // Unlimited, 48 semitones would ask for 3 * 44100 * 0.5 / (2 pi), about 10528 samples; the
        // limit is 441 - 3.
        vibrato.setDepth (48.0);
        CHECK (vibrato.getDepthInSamples() == 438.0);
        vibrato.setDepth (notANumber);
        vibrato.setDepth (infinity);
        // The limit applies to the depth in samples, while the setting in semitones is kept as
        // given.
        CHECK (vibrato.getDepth() == 48.0);
    }

    SECTION ("tempo sync: cycle length in beats")
    {
        vibrato.setTempoSync (true);
        vibrato.setCycleLength (1.0);
        // One beat lasts 0.5 s at 120 beats per minute, and 1 s once the tempo is 60.
        CHECK (vibrato.getPeriod() == 0.5);
        vibrato.setTempoInBPM (60.0);
        CHECK (vibrato.getPeriod() == 1.0);
        vibrato.setTempoInBPM (0.0);
        vibrato.setTempoInBPM (notANumber);
        vibrato.setCycleLength (-1.0);
        CHECK (vibrato.getPeriod() == 1.0);
        const double r = std::pow (2.0, 0.5 / 24.0);
        // The depth in samples has to follow the tempo, since a slower cycle needs a longer swing
        // for the same pitch change.
        CHECK (vibrato.getDepthInSamples() == Approx ((r - 1.0) * 44100.0 / (2.0 * pi)));
    }

    SECTION ("the average delay stays in samples across rates; the depth follows the rate")
    {
        vibrato.setSampleRate (88200.0);
        CHECK (vibrato.getAverageDelayInSamples() == 441);
        CHECK (vibrato.getDepthInSamples() == Approx (102.08982218172596));
        // The negative time is not taken over, but the call converts the stored 10 ms at the new
        // rate: 0.01 * 88200 = 882.
        vibrato.setAverageDelayTime (-5.0);
        CHECK (vibrato.getAverageDelayInSamples() == 882);
        vibrato.setSampleRate (0.01);
        vibrato.setSampleRate (notANumber);
        CHECK (vibrato.getSampleRate() == 88200.0);
    }

    SECTION ("oscillator phases in degrees")
    {
        vibrato.resetOscillatorPhases (90.0);
        // A quarter of a cycle is position 512, so a full cycle spans 2048 positions.
        CHECK (vibrato.getOscillator().getPhasePosition() == 512);
        CHECK (vibrato.getOscillator().getPhaseFraction() == 0.0);
        vibrato.resetOscillatorPhases (notANumber);
        CHECK (vibrato.getOscillator().getPhasePosition() == 512);
        vibrato.reset();
        CHECK (vibrato.getOscillator().getPhasePosition() == 0);
    }

    SECTION ("chorus gain compensation follows the active voices")
    {
        chorus.setVoiceActive (0, false);
        chorus.setVoiceActive (1, false);
        CHECK (chorus.getGainCompensation() == Approx (1.0 / std::sqrt (2.0)));
        chorus.setVoiceActive (2, false);
        CHECK (chorus.getGainCompensation() == 1.0);
        chorus.setVoiceAmplitude (3, 0.5);
        // The compensation is one over the root of the summed squared amplitudes: one voice at 0.5
        // gives 1 / sqrt (0.25) = 2.
        CHECK (chorus.getGainCompensation() == 2.0);
        chorus.setVoiceAmplitude (7, 3.0);
        chorus.setVoiceAmplitude (3, notANumber);
        CHECK (chorus.getGainCompensation() == 2.0);
    }
}

TEST_CASE ("Vibrato swings a sine by the pitch ratio of half the depth at the oscillator rate", "[dravo][modulation]")
{
    const double rate = 44100.0;

    for (double depth : { 1.0, 2.0, 4.0 })
    {
        CAPTURE (depth);
        Dravo::Vibrato vibrato (4000);
        // 30 ms are 1323 samples. The largest depth tested needs about 215, so the limit on the
        // depth plays no part in the measurement.
        vibrato.setAverageDelayTime (30.0);
        vibrato.setCycleLength (0.25);
        vibrato.setDepth (depth);
        const auto out = runLeft (vibrato, sine (1000.0, rate, (int) (1.2 * rate)));
        // The first 0.1 s is skipped because the delay line is still filling and puts out silence
        // before the sine arrives.
        const auto c = zeroCrossingFrequencies (out, rate, (size_t) (0.1 * rate));

        double highest = 0.0, lowest = 1.0e9, timeOfHighest = 0.0;

        for (size_t i = 0; i < c.frequencies.size(); ++i)
        {
            // From 0.1 s to 0.35 s is one oscillator period, so the time found belongs to the
            // first peak and not to a later one of equal height.
            if (c.frequencies[i] > highest && c.times[i] < 0.35)
            {
                highest = c.frequencies[i];
                timeOfHighest = c.times[i];
            }

            lowest = std::min (lowest, c.frequencies[i]);
        }

        // Half the depth goes each way: a depth of 2 gives 2^(2 / 24) - 1 = 0.0595, or 59.5 Hz at
        // 1 kHz.
        const double swing = (std::pow (2.0, depth / 24.0) - 1.0) * 1000.0;
        CHECK (highest - 1000.0 == Approx (swing).epsilon (0.03));
        // The delay's slope is symmetric, so the pitch falls by the same number of Hz as it rises,
        // not by the inverse ratio.
        CHECK (1000.0 - lowest == Approx (swing).epsilon (0.03));

        // One oscillator period later the swing peaks again.
        double nextHighest = 0.0, timeOfNext = 0.0;

        // The search window runs from half a period to one and a half periods after the first
        // peak, so it holds exactly one further peak.
        for (size_t i = 0; i < c.frequencies.size(); ++i)
            if (c.times[i] > timeOfHighest + 0.125 && c.times[i] < timeOfHighest + 0.375
                && c.frequencies[i] > nextHighest)
            {
                nextHighest = c.frequencies[i];
                timeOfNext = c.times[i];
            }

        CHECK (timeOfNext - timeOfHighest == Approx (0.25).margin (0.003));
    }
}

TEST_CASE ("Delay effects keep their reads inside the buffers", "[dravo][modulation]")
{
    SECTION ("average delay beyond the maximum delay, extreme depth")
    {
        Dravo::Vibrato vibrato (100);
        // One second is 44100 samples against a maximum of 100, and the cycle set below lasts
        // about 4.4 samples.
        vibrato.setAverageDelayTime (1000.0);
        vibrato.setDepth (48.0);
        vibrato.setCycleLength (1.0e-4);
        CHECK (staysFinite (vibrato, 20000));

        Dravo::Chorus chorus (50);
        chorus.setDepth (48.0);
        chorus.setAverageDelayTime (0.0);
        CHECK (staysFinite (chorus, 20000));
    }

    SECTION ("no buffers: silence")
    {
        Dravo::Vibrato none (0);
        CHECK (staysFinite (none, 100));
        Dravo::Vibrato negative (-1000);
        double l = 1.0, r = 1.0;
        negative.getSampleFrameStereo (&l, &r);
        CHECK (std::isfinite (l));
    }

    SECTION ("a delay of the average delay returns the input that late at depth 0")
    {
        Dravo::Vibrato vibrato (1000);
        vibrato.setDepth (0.0);
        auto h = runLeft (vibrato, FilterTestHelpers::impulseResponse (600, [] (double x) { return x; }));
        // The sample before is checked as well, so a delay that is one short or spread by
        // interpolation is noticed.
        CHECK (h[441] == Approx (1.0));
        CHECK (std::abs (h[440]) < 1e-12);
    }

    SECTION ("reset clears the buffers")
    {
        Dravo::Chorus chorus (2000);
        runLeft (chorus, FilterTestHelpers::noise (1000));
        chorus.reset();
        // The silence is longer than the average delay plus the depth, 882 + 203 samples, so it
        // reads past what the noise had filled.
        const auto out = runLeft (chorus, std::vector<double> (1500, 0.0));
        CHECK (*std::max_element (out.begin(), out.end()) == 0.0);
    }
}

//==============================================================================
TEST_CASE ("Filter effects at depth 0 match their filters", "[dravo][modulation]")
{
    const auto input = FilterTestHelpers::noise (4000);

    SECTION ("phaser: the allpass chain at the centre frequency")
    {
        Dravo::Phaser phaser;
        phaser.setDepth (0.0);
        phaser.setFrequency (700.0);
        phaser.setFilterMode (2);
        phaser.setQ (3.0);
        Dravo::AllpassChain chain;
        chain.setMode (2);
        chain.setFrequency (700.0);
        chain.setQ (3.0);
        const auto out = runLeft (phaser, input);

        // Both sides start empty and see the same samples, so they must agree from the first one
        // on. REQUIRE stops at the first difference, as later ones would just follow from it.
        for (size_t n = 0; n < input.size(); ++n)
            REQUIRE (out[n] == Approx (chain.getSample (input[n])).margin (1e-12));
    }

    SECTION ("wah-wah: the two-pole bandpass at the centre frequency")
    {
        Dravo::WahWah wah;
        wah.setDepth (0.0);
        wah.setFrequency (1500.0);
        wah.setBandwidth (2.0);
        Dravo::TwoPoleFilter filter;
        filter.setParameters (Dravo::TwoPoleFilter::BANDPASS, 1500.0, 0.0, 2.0);
        const auto out = runLeft (wah, input);

        for (size_t n = 0; n < input.size(); ++n)
        {
            // The right channel is silent here but not in the effect, so the match also needs a
            // left output that does not depend on the right input.
            double l = input[n], r = 0.0;
            filter.getSampleFrameStereo (&l, &r);
            REQUIRE (out[n] == Approx (l).margin (1e-12));
        }
    }

    SECTION ("flanger: half the input plus half the comb filter's delayed copy")
    {
        Dravo::Flanger flanger;
        flanger.setDepth (0.0);
        flanger.setFrequency (2000.0);
        // The comparison holds if the comb uses the flanger's interpolation; another method would
        // round the delay differently.
        Dravo::CombFilter comb (65536);
        comb.setInterpolationMethod (3);
        comb.setFrequency (2000.0);
        const auto out = runLeft (flanger, input);

        for (size_t n = 0; n < input.size(); ++n)
            REQUIRE (out[n] == Approx (0.5 * (input[n] + comb.getSample (input[n]))).margin (1e-12));
    }
}

TEST_CASE ("Filter effects sweep around the centre pitch", "[dravo][modulation]")
{
    // With a depth of 12 semitones the wah-wah's centre moves an octave each way: a 2 kHz sine is
    // loud while the oscillator is high and quiet while it is low.
    Dravo::WahWah wah;
    wah.setFrequency (1000.0);
    wah.setDepth (12.0);
    wah.setBandwidth (0.5);
    wah.setCycleLength (1.0);
    const double rate = 44100.0;
    const auto out = runLeft (wah, sine (2000.0, rate, (int) rate));

    // The RMS of 40 ms windows over one cycle of the oscillator.
    double loudest = 0.0, quietest = 1.0;

    for (int window = 0; window < 25; ++window)
    {
        double sum = 0.0;
        // 40 ms are 1764 samples, and 25 such windows cover the one-second cycle.
        const int from = window * (int) (0.04 * rate), to = from + (int) (0.04 * rate);

        for (int n = from; n < to; ++n)
            sum += out[(size_t) n] * out[(size_t) n];

        loudest = std::max (loudest, std::sqrt (sum / (to - from)));
        quietest = std::min (quietest, std::sqrt (sum / (to - from)));
    }

    // Oscillator near +1: centre near 2 kHz; near -1: centre near 500 Hz.
    auto sineRmsAt = [] (double centre)
    {
        Dravo::TwoPoleFilter f;
        f.setParameters (Dravo::TwoPoleFilter::BANDPASS, centre, 0.0, 0.5);
        // The filter takes its frequency in radians per sample. A sine of amplitude 1 has an RMS
        // of 1 / sqrt (2), scaled by the magnitude.
        return f.getMagnitudeAt (2.0 * pi * 2000.0 / 44100.0) / std::sqrt (2.0);
    };
    CHECK (loudest == Approx (sineRmsAt (2000.0)).epsilon (0.05));
    // The tolerance is wider than at the top, because 2 kHz lies two octaves up the slope of a 500
    // Hz band, where a small move of the centre changes the level noticeably.
    CHECK (quietest == Approx (sineRmsAt (500.0)).epsilon (0.3));
    CHECK (quietest < 0.3 * loudest);

    SECTION ("guarded setters")
    {
        wah.setBandwidth (10.0);
        // Bandwidths outside 0.25 to 6 are limited to the nearer end, while the unknown mode and
        // the tiny rate below leave the old value in place.
        CHECK (wah.getFilter (0).getBandwidth() == 6.0);
        wah.setBandwidth (0.1);
        CHECK (wah.getFilter (1).getBandwidth() == 0.25);
        wah.setFilterMode (14);
        CHECK (wah.getFilter (0).getMode() == Dravo::TwoPoleFilter::BANDPASS);
        wah.setSampleRate (0.005);
        CHECK (wah.getFilter (0).getSampleRate() == 44100.0);

        Dravo::Phaser phaser;
        phaser.setQ (-1.0);
        CHECK (phaser.getAllpassChain (0).getQ() == 0.0);
        phaser.setFilterMode (5);
        CHECK (phaser.getAllpassChain (1).getMode() == 1);
        phaser.setSampleRate (0.01);
        CHECK (phaser.getAllpassChain (0).getSampleRate() == 44100.0);
        phaser.setFeedbackFactor (3.0);
        // Feedback of 1 or more would not decay, so the factor is held below it.
        CHECK (phaser.getFeedbackFactor() < 1.0);
        phaser.setFrequency (-5.0);
        // The negative frequency is refused and the centre stays at 1000 Hz: 69 + 12 log2 (1000 /
        // 440) = 83.213.
        CHECK (phaser.getCentrePitch() == Approx (83.21309485364912));
        CHECK (Dravo::ModulationEffect::frequencyToPitch (1000.0) == Approx (83.21309485364912).epsilon (1e-15));
    }
}

TEST_CASE ("Modulation effects stay finite at extreme settings", "[dravo][modulation]")
{
    for (double depth : { 0.0, 48.0, -48.0 })
        for (double cycle : { 1.0e-4, 100.0 })
        {
            CAPTURE (depth, cycle);
            Dravo::Flanger flanger;
            flanger.setDepth (depth);
            flanger.setCycleLength (cycle);
            // Four octaves above 20 kHz is 320 kHz, far past half the rate, so the sweep has to be
            // limited inside the effect.
            flanger.setFrequency (20000.0);
            CHECK (staysFinite (flanger, 10000));

            Dravo::Phaser phaser;
            phaser.setDepth (depth);
            phaser.setCycleLength (cycle);
            // Finite output here depends on the limit on the feedback, whatever its sign.
            phaser.setFeedbackFactor (-1.0e6);
            phaser.setFilterMode (2);
            CHECK (staysFinite (phaser, 10000));

            Dravo::WahWah wah;
            wah.setDepth (depth);
            wah.setCycleLength (cycle);
            // The sweep reaches down to 30 / 16 = 1.875 Hz with the narrowest bandwidth allowed,
            // where the poles lie very close to the unit circle.
            wah.setFrequency (30.0);
            wah.setBandwidth (0.25);
            CHECK (staysFinite (wah, 10000));

            Dravo::Chorus chorus (2000);
            chorus.setDepth (depth);
            chorus.setCycleLength (cycle);
            CHECK (staysFinite (chorus, 10000));
        }
}
