/*
 * Halves a stream's sample rate by spreading each input pair over 17 running partial sums, so
 * every finished output is one addition away and the sums left over start the next call.
 */
#include "KesmoHalfBandDecimator.h"

void HalfBandDecimator::reset() noexcept
{
    for (auto& s : state)
        s = 0.0f;
}

int HalfBandDecimator::process_in_place (float* samples, int numSamples) noexcept
{
    // Five samples give two outputs, and the fifth never reaches the state, so a stream must be
    // cut into even-sized blocks to stay continuous.
    const int numOutputs = numSamples > 0 ? numSamples / 2 : 0;

    const float c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2], c3 = coefficients[3],
                c4 = coefficients[4], c5 = coefficients[5], c6 = coefficients[6], c7 = coefficients[7],
                c8 = coefficients[8], c9 = coefficients[9];

    // The delay line lives in registers for the whole call.
    float s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3], s4 = state[4], s5 = state[5], s6 = state[6],
          s7 = state[7], s8 = state[8], s9 = state[9], s10 = state[10], s11 = state[11], s12 = state[12],
          s13 = state[13], s14 = state[14], s15 = state[15], s16 = state[16];

    for (int n = 0; n < numOutputs; ++n)
    {
        // Both inputs are read before output n is written: position n <= 2n is never read again.
        const float a = samples[2 * n];
        const float b = samples[2 * n + 1];

        const float y = s16 + c9 * a;

        // The sums move up from the top down, since each line needs its lower neighbour's value
        // from before this pair.
        s16 = s15 + c8 * a;
        s15 = s14 + c7 * a;
        s14 = s13 + c6 * a;
        s13 = s12 + c5 * a;
        s12 = s11 + c4 * a;
        s11 = s10 + c3 * a;
        s10 = s9 + c2 * a;
        s9 = s8 + c1 * a;
        // The centre tap is the only one that meets an odd input: b enters here and comes out nine
        // outputs later, midway through the 18 outputs that a contributes to.
        s8 = s7 + c1 * a + c0 * b;
        s7 = s6 + c2 * a;
        s6 = s5 + c3 * a;
        s5 = s4 + c4 * a;
        s4 = s3 + c5 * a;
        s3 = s2 + c6 * a;
        s2 = s1 + c7 * a;
        s1 = s0 + c8 * a;
        s0 = c9 * a;

        samples[n] = y;
    }

    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
    state[4] = s4;
    state[5] = s5;
    state[6] = s6;
    state[7] = s7;
    state[8] = s8;
    state[9] = s9;
    state[10] = s10;
    state[11] = s11;
    state[12] = s12;
    state[13] = s13;
    state[14] = s14;
    state[15] = s15;
    state[16] = s16;

    return numOutputs;
}
