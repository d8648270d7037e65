#pragma once

namespace Dravo
{

/** Two peaking filters (two formants) interpolated along a vowel parameter over a circle of five
    vowels, with an amount that scales the formant gains and a shift in semitones.

    setVowel, setAmount and setShift recompute the coefficients at once (the memory is kept).
    Formants are designed inside 1 Hz .. 0.45 fs and their gains inside -120..120 dB, so large shifts
    and amounts stay stable and finite; the stored settings stay as given.
*/
class VowelFilterStereo
{
public:
    VowelFilterStereo();

    /** Taken within 0..1. */
    void setVowel (double newVowel) noexcept;
    double getVowel() const noexcept { return vowel; }

    /** Taken when at least 0 and finite. */
    void setAmount (double newAmount) noexcept;
    double getAmount() const noexcept { return amount; }

    /** A shift in semitones; non-finite values are ignored. */
    void setShift (double semitones) noexcept;

    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    void resetBuffers() noexcept { std::fill (std::begin (memory), std::end (memory), 0.0); }

    /** |H| at a frequency in Hz: the product of the two peak filters. */
    double getMagnitudeAt (double frequency) const noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        *left = runPeak (1, memory + 4, runPeak (0, memory, *left));
        *right = runPeak (1, memory + 12, runPeak (0, memory + 8, *right));
    }

    /** Peak filter 1 and 2 coefficients, stage convention. */
    double a1[2], a2[2], b0[2], b1[2], b2[2];

private:
    inline double runPeak (int i, double* s, double x) noexcept
    {
        constexpr double antiDenormal = (double) 0.1f;
        double y = b0[i] * x + b1[i] * s[0] + b2[i] * s[1] + a1[i] * s[2] + a2[i] * s[3];
        y = (y + antiDenormal) - antiDenormal;
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }

    void calculateCoefficients() noexcept;

    double memory[16] {};
    double vowel = 0.4, amount = 1.0, shiftFactor = 1.0, samplePeriod = 1.0 / 44100.0, sampleRate = 44100.0;
    double table[6][6] = { { 251.4, 1.65, 16.2, 603.6, 0.18, 11.6 },  { 329.6, 0.76, 19.2, 588.9, 0.16, 12.0 },
                           { 730.1, 0.59, 17.9, 1000.1, 0.32, 15.0 }, { 302.5, 1.3, 24.1, 2226.6, 0.19, 25.9 },
                           { 167.6, 2.24, 20.0, 2210.0, 0.12, 17.5 }, { 251.4, 1.65, 16.2, 603.6, 0.18, 11.6 } };
};

} // namespace Dravo
