// The integer delay lines, the stereo delay line and the ping-pong echo: delays counted in samples,
// rounding and limits of the setters, echo taps and their channels, and silence after a failed or
// empty allocation.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The index of the first sample whose magnitude is above the threshold, -1 when none.
int firstAbove (const std::vector<double>& x, double threshold)
{
    // The comparison is strict, so with a threshold of 0 the result -1 means that no sample is
    // non-zero. NaN also compares false and is passed over.
    for (size_t n = 0; n < x.size(); ++n)
        if (std::abs (x[n]) > threshold)
            return (int) n;

    return -1;
}

struct StereoResponse
{
    std::vector<double> left, right;
};

// Works with each class that has getSampleFrameStereo on two pointers. The effect is not cleared
// first, so a call with both inputs at zero plays out whatever an earlier call left in its lines.
template <typename Effect>
StereoResponse impulseFrames (Effect& effect, int length, double inL, double inR)
{
    StereoResponse r { std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) };

    for (int n = 0; n < length; ++n)
    {
        // The effect overwrites the two values in place, so they are local to the frame and read
        // back after the call.
        double l = n == 0 ? inL : 0.0, rr = n == 0 ? inR : 0.0;
        effect.getSampleFrameStereo (&l, &rr);
        r.left[(size_t) n] = l;
        r.right[(size_t) n] = rr;
    }

    return r;
}
} // namespace

//==============================================================================
TEST_CASE ("Integer delay lines return an impulse exactly the delay late", "[dravo][delay]")
{
    SECTION ("basic line: power-of-two buffer, delays limited to the mask")
    {
        // 1000 is rounded up to the next power of two, 1024, and the mask 1023 is then also the
        // longest delay.
        Dravo::BasicIntegerDelayLine line (1000);
        CHECK (line.getBufferLength() == 1024);
        line.setDelayInSamples (5000);
        CHECK (line.getDelayInSamples() == 1023);
        line.setDelayInSamples (-3);
        CHECK (line.getDelayInSamples() == 0);

        for (int delay : { 0, 1, 17, 1023 })
        {
            // The impulse of the round before may still be in the buffer and would appear as a
            // second, wrongly timed peak.
            line.clearDelayBuffer();
            line.setDelayInSamples (delay);
            // 1100 samples are more than the longest delay of 1023, so the impulse comes out in
            // each round. A delay of 0 returns it on the same sample.
            auto h = FilterTestHelpers::impulseResponse (1100, [&] (double x) { return line.getSample (x); });
            CHECK (firstAbove (h, 0.5) == delay);
            CHECK (h[(size_t) delay] == 1.0);
        }

        // A size of zero or below still gives a buffer of one sample, which allows a delay of 0.
        CHECK (Dravo::BasicIntegerDelayLine (0).getBufferLength() == 1);
        CHECK (Dravo::BasicIntegerDelayLine (-5).getBufferLength() == 1);
    }

    SECTION ("line with a delay in seconds follows the rate")
    {
        Dravo::IntegerDelayLine line (65536);
        CHECK (line.getDelayInSamples() == 44);
        // The construction delay of 44 samples does not fit a buffer of 16, so it is limited to
        // 15.
        CHECK (Dravo::IntegerDelayLine (16).getDelayInSamples() == 15);

        line.setDelayInMilliseconds (10.0);
        CHECK (line.getDelayInSamples() == 441);
        CHECK (line.getDelayInSeconds() == 0.01);
        // The time in seconds is what the line keeps: 0.01 s is 441 samples at 44100 Hz and
        // becomes 480 at 48000.
        line.setSampleRate (48000.0);
        CHECK (line.getDelayInSamples() == 480);

        line.setSampleRate (0.005); // ignored, but the delay is derived again
        CHECK (line.getSampleRate() == 48000.0);
        // NaN and infinity are ignored, while finite values out of range are limited to 0 or
        // 65535. 1e9 s would be 4.8e13 samples, more than an int holds, so the limit has to apply
        // before the conversion.
        line.setDelayInSeconds (notANumber);
        line.setDelayInSeconds (infinity);
        CHECK (line.getDelayInSamples() == 480);
        line.setDelayInSeconds (-1.0);
        CHECK (line.getDelayInSamples() == 0);
        line.setDelayInSeconds (1.0e9);
        CHECK (line.getDelayInSamples() == 65535);

        // Ties go to the even sample: 2.5 samples at 1 Hz is 2.
        line.setSampleRate (1.0);
        line.setDelayInSeconds (2.5);
        CHECK (line.getDelayInSamples() == 2);

        line.setSampleRate (44100.0);
        // Setting the delay in samples replaces the 2 samples set through seconds; the impulse
        // below comes out at 300.
        line.setDelayInSamples (300);
        line.clearDelayBuffer();
        auto h = FilterTestHelpers::impulseResponse (400, [&] (double x) { return line.getSample (x); });
        CHECK (firstAbove (h, 0.5) == 300);
    }
}

TEST_CASE ("Stereo delay line delays both channels and is silent without buffers", "[dravo][delay]")
{
    Dravo::DelayLineStereo line (500);
    REQUIRE (line.hasBuffers());
    line.setDelayInSamples (10000);
    // Here the full capacity is a valid delay, unlike the basic line, whose longest delay is one
    // less than its buffer length.
    CHECK (line.getDelayInSamples() == 500);

    for (int delay : { 0, 1, 250, 500 })
    {
        line.clearBuffers();
        line.setDelayInSamples (delay);
        // The channels get different values and signs, so the check of -0.5 would catch swapped
        // channels. The threshold of 0.1 lies below both magnitudes.
        const auto r = impulseFrames (line, 600, 1.0, -0.5);
        CHECK (firstAbove (r.left, 0.1) == delay);
        CHECK (firstAbove (r.right, 0.1) == delay);
        CHECK (r.right[(size_t) delay] == -0.5);
    }

    for (int capacity : { 0, -7 })
    {
        Dravo::DelayLineStereo empty (capacity);
        CHECK_FALSE (empty.hasBuffers());
        // Without buffers the output is zero, not the input passed on, even though the capacity
        // would suggest a delay of 0.
        const auto r = impulseFrames (empty, 8, 1.0, 1.0);
        CHECK (firstAbove (r.left, 0.0) == -1);
        CHECK (firstAbove (r.right, 0.0) == -1);
    }
}

//==============================================================================
TEST_CASE ("Ping-pong echo: delay in beats or seconds, limits and rounding", "[dravo][delay][echo]")
{
    // The capacity of 300000 is above the longest delay used here, 187425 samples, so the results
    // come from the time limit and not from the buffer.
    Dravo::PingPongEcho echo (300000);
    CHECK (echo.getDelayInSamples() == 11025); // 0.5 beats at 120 BPM
    CHECK (echo.isSyncOn());

    // 10 is limited to 4.25, counted in beats while sync is on: at 120 BPM a beat lasts 0.5 s.
    // Turning sync off keeps the number and reads it as seconds, so the delay doubles to 4.25 *
    // 44100 = 187425.
    echo.setDelayTime (10.0);
    CHECK (echo.getDelayTime() == 4.25);
    CHECK (echo.getDelayInSamples() == 93713); // 2.125 s, 93712.5 rounded up
    echo.setSyncMode (false);
    CHECK (echo.getDelayInSamples() == 187425);
    echo.setDelayTime (-1.0);
    CHECK (echo.getDelayInSamples() == 0);
    echo.setDelayTime (notANumber);
    CHECK (echo.getDelayTime() == 0.0);

    echo.setDelayTime (1.0);
    echo.setSampleRate (48000.0);
    CHECK (echo.getDelayInSamples() == 48000);
    echo.setSampleRate (-1.0);
    echo.setSampleRate (infinity);
    CHECK (echo.getSampleRate() == 48000.0);
    // With sync back on, the stored 1.0 means one beat, which at 60 BPM lasts one second.
    echo.setSyncMode (true);
    echo.setTempoInBPM (60.0);
    CHECK (echo.getDelayInSamples() == 48000);
    // The tempo divides in the conversion from beats to seconds, so zero has to be refused along
    // with NaN.
    echo.setTempoInBPM (0.0);
    echo.setTempoInBPM (notANumber);
    CHECK (echo.getTempoInBPM() == 60.0);

    // Limited to the capacity; the read position then equals the write position.
    Dravo::PingPongEcho small (1000);
    CHECK (small.getDelayInSamples() == 1000);
    CHECK (small.getReadPosition() == small.getWritePosition());
}

TEST_CASE ("Ping-pong echo: gain factors of both pan laws", "[dravo][delay][echo]")
{
    const double r = 1.0 / std::sqrt (2.0);
    struct Case
    {
        bool linear;
        double pan, level;
        double f[4];
    };
    // In each row the squares of the four factors add up to the level squared: for level 2 at the
    // centre, 2 + 2 = 4. Under the linear law an end position spreads its share over two factors
    // of 0.7071.
    const Case cases[] = {
        { false, -1.0, 1.0, { 1.0, 0.0, 0.0, 0.0 } }, { false, 0.0, 2.0, { 2.0 * r, 2.0 * r, 0.0, 0.0 } },
        { false, 1.0, 1.0, { 0.0, 1.0, 0.0, 0.0 } },  { true, 1.0, 1.0, { 0.0, r, r, 0.0 } },
        { true, -1.0, 1.0, { r, 0.0, 0.0, r } },      { true, 0.0, 1.0, { r, r, 0.0, 0.0 } },
        { true, 5.0, 1.0, { 0.0, r, r, 0.0 } }, // pan limited to 1
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.linear, c.pan, c.level);
        Dravo::PingPongEcho echo (100);
        echo.setPanLaw (c.linear);
        echo.setLevel (c.level);
        echo.setPan (c.pan);
        // The invalid values come after the valid ones, so the factors checked below also show
        // that NaN and infinity were ignored.
        echo.setPan (notANumber);
        echo.setLevel (infinity);

        for (int i = 0; i < 4; ++i)
            CHECK (echo.getGainFactor (i) == Approx (c.f[i]).margin (1e-15));
    }
}

TEST_CASE ("Ping-pong echo: taps at multiples of the delay, alternating channels", "[dravo][delay][echo]")
{
    Dravo::PingPongEcho echo (10000);
    echo.setSyncMode (false);
    echo.setDelayTime (1000.0 / 44100.0);
    // The sample positions further down are multiples of 1000, so another delay would make them
    // meaningless and ends the test here.
    REQUIRE (echo.getDelayInSamples() == 1000);
    echo.setPan (-1.0); // the input goes into the left line only
    echo.setFeedbackFactor (0.5);
    echo.setDryWetRatio (1.0);    // wet only
    echo.setHighpassCutoff (0.0); // wet filters open
    echo.setLowpassCutoff (0.0);

    // 5000 frames have indices up to 4999, so echoes 1 to 4 are inside and the fifth, due at 5000,
    // is still waiting in the lines.
    const auto r = impulseFrames (echo, 5000, 1.0, 0.0);

    // Echo k (k = 1, 2, ...) falls at k times the delay: odd ones left, even ones right.
    for (int k = 1; k <= 4; ++k)
    {
        CAPTURE (k);
        const auto& loud = (k % 2 == 1) ? r.left : r.right;
        const auto& quiet = (k % 2 == 1) ? r.right : r.left;
        // The first echo leaves the line unattenuated and each further one has passed the feedback
        // of 0.5 once more: 1, 0.5, 0.25, 0.125.
        CHECK (loud[(size_t) (k * 1000)] == Approx (std::pow (0.5, k - 1)));
        CHECK (quiet[(size_t) (k * 1000)] == 0.0);
        CHECK (std::abs (loud[(size_t) (k * 1000 - 1)]) < 1e-12);
    }

    CHECK (firstAbove (r.left, 1e-9) == 1000);
    CHECK (firstAbove (r.right, 1e-9) == 2000);

    SECTION ("a change of delay silences the echo")
    {
        // The pending fifth echo, 0.0625 in size, would come out at once if the lines kept their
        // contents; a threshold of 0 demands exact silence.
        echo.setDelayTime (500.0 / 44100.0);
        const auto after = impulseFrames (echo, 3000, 0.0, 0.0);
        CHECK (firstAbove (after.left, 0.0) == -1);
        CHECK (firstAbove (after.right, 0.0) == -1);
    }

    SECTION ("reset clears the lines")
    {
        echo.reset();
        const auto after = impulseFrames (echo, 3000, 0.0, 0.0);
        CHECK (firstAbove (after.left, 0.0) == -1);
    }

    SECTION ("without ping-pong the echoes stay on their channel")
    {
        echo.setPingPongMode (false);
        // The reset drops what is left of the first impulse, which had already crossed between the
        // channels and would show up on the right.
        echo.reset();
        const auto own = impulseFrames (echo, 5000, 1.0, 0.0);
        CHECK (own.left[2000] == Approx (0.5));
        CHECK (firstAbove (own.right, 0.0) == -1);
    }
}

TEST_CASE ("Ping-pong echo: silent wet path without buffers, finite at extreme settings", "[dravo][delay][echo]")
{
    for (int capacity : { 0, -10 })
    {
        Dravo::PingPongEcho echo (capacity);
        CHECK_FALSE (echo.hasBuffers());
        // With the mix fully wet the dry input does not reach the output, so the zero samples come
        // from the delay path alone.
        echo.setDryWetRatio (1.0);
        const auto r = impulseFrames (echo, 16, 1.0, 1.0);
        CHECK (firstAbove (r.left, 0.0) == -1);
    }

    Dravo::PingPongEcho echo (5000);
    echo.setFeedbackFactor (1.0e9); // limited below 1
    CHECK (std::abs (echo.getFeedbackFactor()) < 1.0);
    echo.setSyncMode (false);

    // The times cover both ends: 1e-6 s is 0.04 samples and rounds to 0, while 1 s and 4.25 s
    // exceed the capacity and are limited to 5000 samples.
    for (double time : { 0.0, 1.0e-6, 1.0, 4.25 })
    {
        echo.setDelayTime (time);
        const auto input = FilterTestHelpers::noise (20000);
        bool finite = true;

        for (double x : input)
        {
            double l = x, r = -x;
            echo.getSampleFrameStereo (&l, &r);
            // The bound of 1000 catches feedback that grows steadily but has not yet overflowed,
            // which a finite check alone would miss.
            finite = finite && std::isfinite (l) && std::isfinite (r) && std::abs (l) < 1.0e3;
        }

        CHECK (finite);
    }
}
