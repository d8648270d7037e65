#pragma once

/** The fixed half-band 2:1 decimator of the sampling render: a 35-tap symmetric half-band lowpass in
    transposed form (19 non-zero taps), filtering and dropping every second sample in place.

    Gain 0.99995 at 0 Hz, -6.02 dB at a quarter of the input rate, at least 75 dB down from 0.35 of the
    input rate upward (about -75.06 dB at 0.361, its highest stopband lobe).

    The state carries over from call to call, so one decimator serves one channel of a stream; reset()
    starts a new stream. No allocation: safe on any thread that owns the record.
*/
struct HalfBandDecimator
{
    static constexpr int numCoefficients = 10;
    static constexpr int numStates = 17;

    /** c0 (the centre tap) .. c9 (the outermost odd tap). */
    float coefficients[numCoefficients] = {
        0.5f,          0.314356238f,    -0.094751589f,  0.0463142134f,    -0.0240881704f,
        0.0120250406f, -0.00543170841f, 0.00207426259f, -0.000572688237f, 0.0000518944944f
    };

    /** s0 .. s16, the delay line of the transposed filter. */
    float state[numStates] = {};

    /** Clears the delay line and keeps the coefficients. */
    void reset() noexcept;

    /** Decimates samples[0 .. 2 * (numSamples / 2) - 1] in place: output n goes to samples[n] and
        depends on the inputs up to 2n. An odd last sample is ignored; the rest of the array is left as
        it was. Returns the number of outputs, numSamples / 2 (0 for a negative count).
    */
    int process_in_place (float* samples, int numSamples) noexcept;
};
