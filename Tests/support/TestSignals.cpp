/*
 * Makes sine waves and measures signal levels; a result of rms can go straight into toDb, which
 * expects a linear ratio.
 */
#include "TestSignals.h"

#include <cmath>

namespace TestSignals
{
std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude)
{
    std::vector<float> out ((size_t) numSamples);
    const double w = 2.0 * M_PI * frequency / sampleRate;
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (w * i));
    return out;
}

double rms (const float* data, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) data[i] * (double) data[i];
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

double toDb (double gain)
{
    // A gain of 0.5 gives about -6.02; 0, which rms returns for silence, gives minus infinity.
    return 20.0 * std::log10 (gain);
}
} // namespace TestSignals
