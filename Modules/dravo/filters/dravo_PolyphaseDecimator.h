#pragma once

namespace Dravo
{

/** Decimates a stereo pair through a cascade of up to six biquads at a fraction of the cost of running
    the cascade at the input rate, with the same transfer function (up to rounding in double precision).

    Each stage's numerator and denominator are multiplied by its denominator at the rotated arguments
    (D(-z) for a factor of 2, D(-z) D(jz) D(-jz) for 4), which turns every denominator into a polynomial
    in z^-factor. All the numerators then form one FIR that is evaluated only at the kept frames, and
    the six all-pole sections run at the output rate. Both channels are filtered together as one
    two-lane double vector; a signal that is one channel under two gains is filtered once. Where the
    processor has AVX2 and FMA, the FIR takes four taps to a vector (and the results differ from the
    SSE2 code's in rounding only).

    design() derives the coefficients without allocating; processInPlace() carries the state from call
    to call and runs on the audio thread. States of the all-pole sections below 1e-30 are flushed to
    zero between chunks of outputs, so a decaying tail reaches exact silence without denormals, also
    when the caller leaves the floating-point environment as it is.
*/
class PolyphaseDecimator
{
public:
    static constexpr int maximumNumberOfStages = 6;
    static constexpr int maximumFactor = 4;

    PolyphaseDecimator() noexcept;

    /** Takes the stages in use of the cascade (coefficients b0, b1, b2, a1, a2, a0 taken as 1) and its
        gain factor, for a decimation factor of 1, 2 or 4, and clears the state. Returns false, and
        leaves the decimator as it was, for another factor or more than six stages.
    */
    bool design (const BiquadCascade& cascade, int factor) noexcept;

    /** The factor of the last design (1 before the first). */
    int getFactor() const noexcept { return factor; }

    /** Clears the input history and the state of every section. */
    void reset() noexcept;

    /** True when the input history and every section's state are exactly zero: decimating silence
        then gives silence.
    */
    bool isSilent() const noexcept;

    /** Reads numOutputs * factor samples of each channel and writes the numOutputs decimated samples
        over the start of them: output k is the cascade's response at input frame factor k + factor - 1
        times the gain factor. The two pointers must differ.
    */
    void processInPlace (float* left, float* right, int numOutputs) noexcept;

    /** Decimates one channel and writes it into two, scaled by a gain each: the same as
        processInPlace() on left * leftGain and left * rightGain, up to rounding, at about half the
        cost. Reads numOutputs * factor samples from left and writes the outputs over the start of
        left and right.

        While the gains stay the same from call to call after a reset, the decimator runs on the one
        channel. Calls with other gains, or after a call of processInPlace(), continue the stream in
        two channels as processInPlace() would.
    */
    void processMono (float* left, float* right, float leftGain, float rightGain, int numOutputs) noexcept;

    /** Turns the code for processors with AVX2 and FMA on or off (it is on where the processor has
        them): for tests of the other code. The two differ only in rounding.
    */
    static void enableWideVectors (bool shouldUseThem) noexcept;

private:
    using Pair = double __attribute__ ((vector_size (16)));

    static constexpr int maximumNumberOfTaps = 2 * maximumNumberOfStages * maximumFactor + 1;
    static constexpr int maximumHistory = maximumNumberOfTaps - 1;
    static constexpr int outputsPerChunk = 64;

    template <int decimation>
    void processWithFactor (float* left, float* right, int numOutputs) noexcept;

    void leaveMono() noexcept;

    int factor = 1;

    // One channel's taps for processMono(), oldest input first after one zero tap, then zeros up to a
    // multiple of four: the taps of one output start at an even input.
    static constexpr int maximumNumberOfMonoTaps = maximumNumberOfTaps + 3;
    alignas (32) double monoTaps[maximumNumberOfMonoTaps];

    // Both channels' taps for the AVX2 code, each tap twice, after one zero tap: two frames to a
    // vector of four.
    alignas (32) double pairTaps[2 * (maximumNumberOfTaps + 1)];

    // The state of processMono() while the stream is in one channel: its history and sections, the
    // gains it runs with (once set), and how many of the latest inputs were zero.
    bool mono = true, monoGainsSet = false;
    float monoLeftGain = 1.0f, monoRightGain = 1.0f;
    int monoQuietInputs = 0;
    double monoHistory[maximumHistory];
    double monoY1[maximumNumberOfStages], monoY2[maximumNumberOfStages];

    // The FIR's taps oldest input first (tap m weighs the input taps - 1 - m frames before the newest),
    // each in both lanes; stages beyond the cascade's are pass-through.
    Pair taps[maximumNumberOfTaps];
    Pair feedback1[maximumNumberOfStages], feedback2[maximumNumberOfStages];
    Pair y1[maximumNumberOfStages], y2[maximumNumberOfStages];
    Pair history[maximumHistory]; // the latest inputs, oldest first

    JUCE_DECLARE_NON_COPYABLE (PolyphaseDecimator)
};

} // namespace Dravo
