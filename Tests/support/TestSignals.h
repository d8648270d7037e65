#pragma once

#include <vector>

/** Small signal helpers shared by the test suites. */
namespace TestSignals
{
/** A sine of the given frequency (Hz) at the given rate, amplitude 1, starting at phase 0. */
std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude = 1.0);

/** Root mean square of samples [start, start + count). */
double rms (const float* data, int start, int count);

/** Amplitude ratio in decibels. */
double toDb (double gain);
} // namespace TestSignals
