/*
 * Builds single-cycle tables of 2048 samples from drawn prototypes, along two independent routes.
 * WaveTable takes its prototype from the renderer it extends and runs it through one long chain in
 * updateBuffers(), which reads the settings its setters have stored. MipMappedWaveTable draws its
 * own prototype, and its fill methods end in generateMipMap(), which turns that prototype into a
 * set of copies with fewer and fewer harmonics. There a change of waveform or symmetry rebuilds at
 * once, whereas direct edits of the prototype wait for the next generateMipMap().
 */
namespace Dravo
{

namespace
{
constexpr int N = WaveTable::tableLength;
constexpr double degreesToRadians = 3.1415926535897932384626433832795 / 180.0;

int wrapIndex (long long i) noexcept
{
    // The remainder takes the sign of the dividend, so -1 gives -1 here and becomes 2047 in the
    // next line.
    long long r = i % N;
    return (int) (r < 0 ? r + N : r);
}

// Linear interpolation in a periodic 2048-sample array, both neighbours wrapped.
double readPeriodic (const double* x, double position) noexcept
{
    // A NaN or infinite position has no valid integer index, so it reads as silence.
    if (! std::isfinite (position))
        return 0.0;

    // Reducing first keeps the integer conversion in range. The sign survives: -0.25 floors to -1
    // with fraction 0.75, so the result is a quarter of x[2047] plus three quarters of x[0].
    position = std::fmod (position, (double) N);
    const double i = std::floor (position);
    const double f = position - i;
    const int i0 = wrapIndex ((long long) i);
    const int i1 = wrapIndex ((long long) i + 1);
    return (1.0 - f) * x[i0] + f * x[i1];
}

// Leaves the target untouched on NaN or infinity, so a bad value keeps the previous setting. The
// result tells whether the value was stored.
template <typename T>
bool assignIfFinite (T& target, double value) noexcept
{
    if (! std::isfinite (value))
        return false;

    target = value;
    return true;
}
} // namespace

WaveTable::WaveTable()
    : prototypeL ((size_t) N), prototypeR ((size_t) N), tableL ((size_t) N + 1), tableR ((size_t) N + 1)
{
    smoother.setSampleRate ((double) N);
    smoother.setAttackTime (0.0);
    smoother.setReleaseTime (0.0);

    transformer.setBlockSize (N);
    transformer.setDirection (0);
    transformer.setNormalizationMode (0); // forward scaled by 1/N, so the inverse is unscaled

    // Comes last because the first rebuild already uses the smoother and the transformer
    // configured above.
    updateBuffers();
}

// Maps the position to -1 .. 1, applies the power bend, then the bilinear bend, and maps back.
// Both bends leave the two ends fixed. With bend 0.5 and exponent 0, position 1024 gives y = 0, z
// = -0.5 and so 512, while 1536 gives 1024.
double WaveTable::warpPhaseIndex (double position) const noexcept
{
    if (warpBend == 0.0 && warpExponent == 0.0)
        return position;

    const double p = position / N;
    const double y = 2.0 * p - 1.0;
    const double e = std::pow (20.0, warpExponent);
    // The sign is handled apart from the power, since a negative base with a fractional exponent
    // would give NaN.
    const double yw = (y < 0.0 ? -1.0 : 1.0) * std::pow (std::abs (y), e);
    const double a = warpBend;
    // For positions within the cycle |yw| is at most 1, so a bend held to 0.99 keeps the divisor
    // at 0.01 or more.
    const double z = (yw - a) / (1.0 - yw * a);
    return 0.5 * (z + 1.0) * N;
}

double WaveTable::getPrototypeValueAt (int channel, double position) const noexcept
{
    return readPeriodic (channel == 0 ? prototypeL.data() : prototypeR.data(), position);
}

void WaveTable::fillWithZeros()
{
    std::fill (prototypeL.begin(), prototypeL.end(), 0.0);
    std::fill (prototypeR.begin(), prototypeR.end(), 0.0);
    updateBuffers();
}

void WaveTable::getWaveform (double* left, double* right, int length) const noexcept
{
    if (length == N)
    {
        std::copy (tableL.begin(), tableL.begin() + N, left);
        std::copy (tableR.begin(), tableR.begin() + N, right);
        return;
    }

    // Length 512 steps by 4 and takes every fourth entry without filtering; length 4096 steps by
    // 0.5 and interpolates the entries between. Reads wrap at 2048, so the guard entry isn't
    // needed here.
    const double step = (double) N / length;

    for (int n = 0; n < length; ++n)
    {
        left[n] = readPeriodic (tableL.data(), n * step);
        right[n] = readPeriodic (tableR.data(), n * step);
    }
}

void WaveTable::updateBuffers()
{
    // 1. The prototype.
    renderWaveForm (prototypeL.data(), N);
    // Both channels start out identical. Only the stereo phase and the two stereo phase shifts
    // make them differ later.
    prototypeR = prototypeL;

    // 2. Phase warp (and 3. time reversal).
    std::vector<double> workL ((size_t) N), workR ((size_t) N);

    for (int x = 0; x < N; ++x)
    {
        // The warp works on the reading position: output sample x fetches the prototype at the
        // warped place.
        const double position = warpPhaseIndex ((double) x);
        workL[(size_t) x] = readPeriodic (prototypeL.data(), position);
        workR[(size_t) x] = readPeriodic (prototypeR.data(), position);
    }

    if (timeReverse)
    {
        std::reverse (workL.begin(), workL.end());
        std::reverse (workR.begin(), workR.end());
    }

    // 4. Spectra: magnitude slot 0 holds the DC, phase slot 0 the Nyquist value.
    std::vector<double> magL ((size_t) N / 2), phsL ((size_t) N / 2), magR ((size_t) N / 2), phsR ((size_t) N / 2);
    transformer.getRealSignalMagnitudesAndPhases (workL.data(), magL.data(), phsL.data());
    transformer.getRealSignalMagnitudesAndPhases (workR.data(), magR.data(), phsR.data());

    // 5. Gains.
    const double M =
        std::max (*std::max_element (magL.begin(), magL.end()), *std::max_element (magR.begin(), magR.end()));
    // Equals M to the power 1 - contrast, which holds the strongest harmonic at its level. With M
    // = 0.5 and contrast 2, g is 2: 0.5 becomes 0.25 * 2 = 0.5, and 0.25 becomes 0.125. Sharing M
    // between the channels preserves their balance.
    double g = M != 0.0 ? M / std::pow (M, spectralContrast) : 1.0;

    // A tiny M with a high contrast can underflow the power to 0, making the quotient infinite.
    if (! std::isfinite (g))
        g = 1.0;

    const double s = spectralSlope;

    // Lowers a rising slope by five octaves' worth, so harmonic 32 is the one left at unity. At 6
    // dB per octave, harmonic 1 sits at -30 dB.
    if (s > 0.0)
        g /= std::pow (10.0, 5.0 * s / 20.0);

    // One side stays at full gain while the other fades: 0.75 gives odd 1 and even 0.5, 0.25 gives
    // odd 0.5 and even 1.
    const double oddGain = evenOddRatio > 0.5 ? 1.0 : 2.0 * evenOddRatio;
    const double evenGain = evenOddRatio > 0.5 ? 2.0 - 2.0 * evenOddRatio : 1.0;

    // 6. DC and Nyquist.
    const double dcGain = lowestHarmonic > 0 ? 0.0 : g * evenGain;
    // Bin 1024 is ten octaves above the fundamental, hence ten times the slope. Like DC it counts
    // as even, and it passes only when the highest harmonic is 1024.
    const double nyquistGain = highestHarmonic > N / 2 - 1 ? g * evenGain * std::pow (10.0, 10.0 * s / 20.0) : 0.0;
    magL[0] *= dcGain;
    magR[0] *= dcGain;
    // Phase slot 0 carries an amplitude, so it is scaled here and left out of the phase offsets
    // below.
    phsL[0] *= nyquistGain;
    phsR[0] *= nyquistGain;

    // 7. Harmonics.
    const double A = phaseShift * degreesToRadians;
    // Halved because the two sides move in opposite directions: 90 degrees turns even harmonics by
    // +45 and odd ones by -45. The same holds for left against right in the next two angles.
    const double B = 0.5 * evenOddPhaseShift * degreesToRadians;
    const double C = 0.5 * stereoPhaseShift * degreesToRadians;
    const double D = 0.5 * evenOddStereoPhaseShift * degreesToRadians;

    for (int k = 1; k < N / 2; ++k)
    {
        const bool even = (k % 2) == 0;
        double gain = 0.0;

        if (k >= lowestHarmonic && k <= highestHarmonic)
            gain = g * std::pow (10.0, s * std::log2 ((double) k) / 20.0) * (even ? evenGain : oddGain);

        // The gain follows the power, so contrast doesn't distort slope or even/odd balance.
        // Contrast 0 turns each magnitude into 1, even that of an absent harmonic, leaving the
        // gain alone to set the level.
        magL[(size_t) k] = std::pow (magL[(size_t) k], spectralContrast) * gain;
        magR[(size_t) k] = std::pow (magR[(size_t) k], spectralContrast) * gain;

        const double offsetL = even ? B - C - D : -B - C + D;
        const double offsetR = even ? B + C + D : -B + C - D;
        // Scaling applies to the analysed phase before the offsets are added, so a scale of 0
        // leaves just the offsets.
        phsL[(size_t) k] = phsL[(size_t) k] * phaseScale + A + offsetL;
        phsR[(size_t) k] = phsR[(size_t) k] * phaseScale + A + offsetR;
    }

    // 8. Synthesis.
    transformer.getRealSignalFromMagnitudesAndPhases (magL.data(), phsL.data(), workL.data());
    transformer.getRealSignalFromMagnitudesAndPhases (magR.data(), phsR.data(), workR.data());
    // Puts back the direction the constructor set, so the next rebuild starts its analysis from
    // the same state.
    transformer.setDirection (0);

    // 9. Half-cycle comb.
    if (combAmount != 0.0)
    {
        // With divisor 1 the copy lies half a cycle away, where even harmonics line up with the
        // original and odd ones oppose it. Divisor 2 gives 512 samples, and 100 percent a weight
        // of 1.
        addCircularShiftedCopy (workL.data(), N, 1024.0 / combDivisor, combAmount / 100.0);
        addCircularShiftedCopy (workR.data(), N, 1024.0 / combDivisor, combAmount / 100.0);
    }

    // 11. Smoothing: four passes around the cycle, the state carried from pass to pass.
    const double attack = smoother.getAttackCoefficient();
    const double release = smoother.getReleaseCoefficient();

    if (attack != 0.0 || release != 0.0)
    {
        for (auto* work : { &workL, &workR })
        {
            double y = 0.0;
            std::vector<double> out ((size_t) N);

            // Each pass reads the unsmoothed cycle and overwrites the output, so the passes don't
            // filter repeatedly. They let the start from y = 0 die away until the end of the cycle
            // leads into its beginning.
            for (int pass = 0; pass < 4; ++pass)
            {
                for (int i = 0; i < N; ++i)
                {
                    const double x = (*work)[(size_t) i];
                    // A coefficient of 0 follows the input exactly. Rising from y = 0 to x = 1
                    // with attack 0.5 gives 1 + 0.5 * (0 - 1) = 0.5.
                    y = x + (x > y ? attack : release) * (y - x);
                    out[(size_t) i] = y;
                }
            }

            *work = out;
        }
    }

    // 12. Polarity, DC, normalisation, range.
    for (auto* work : { &workL, &workR })
    {
        if (invert)
            for (auto& v : *work)
                v = -v;

        // The order matters: removing the mean moves the peak, so normalisation comes after it,
        // and range fitting comes last because either step would undo it.
        if (tableRemoveDC)
            removeMeanOf (work->data(), N);

        if (tableNormalize)
            normalizePeakOf (work->data(), N);

        if (tableFitIntoRange)
            fitIntoRange (work->data(), N, rangeMin, rangeMax);
    }

    // 13. Final phase: sample i takes the value at i - 2048 * phase / 360.
    circularShiftInterpolated (workL.data(), N, -N * phase / 360.0);
    // The right channel adds its own offset: with both settings at 90 degrees, left moves by 512
    // samples and right by 1024.
    circularShiftInterpolated (workR.data(), N, -N * (phase + stereoPhase) / 360.0);

    // 14. The tables, with the guard entry.
    std::copy (workL.begin(), workL.end(), tableL.begin());
    std::copy (workR.begin(), workR.end(), tableR.begin());
    // Taken after the final shift, when entry 0 has its definitive value.
    tableL[(size_t) N] = tableL[0];
    tableR[(size_t) N] = tableR[0];
}

void WaveTable::setPhase (double degrees) noexcept
{
    assignIfFinite (phase, degrees);
}
void WaveTable::setStereoPhase (double degrees) noexcept
{
    assignIfFinite (stereoPhase, degrees);
}

void WaveTable::setWarpBend (double bend) noexcept
{
    if (std::isfinite (bend))
        warpBend = juce::jlimit (-0.99, 0.99, bend);
}

void WaveTable::setWarpExponent (double value) noexcept
{
    if (std::isfinite (value))
        warpExponent = juce::jlimit (-10.0, 10.0, value);
}

void WaveTable::setSpectralContrast (double contrast) noexcept
{
    if (std::isfinite (contrast))
        spectralContrast = std::max (0.0, contrast);
}

void WaveTable::setSpectralSlope (double dBPerOctave) noexcept
{
    assignIfFinite (spectralSlope, dBPerOctave);
}

void WaveTable::setEvenOddRatio (double ratio) noexcept
{
    if (std::isfinite (ratio))
        evenOddRatio = juce::jlimit (0.0, 1.0, ratio);
}

void WaveTable::setPhaseScale (double scale) noexcept
{
    assignIfFinite (phaseScale, scale);
}
void WaveTable::setPhaseShift (double degrees) noexcept
{
    assignIfFinite (phaseShift, degrees);
}
void WaveTable::setEvenOddPhaseShift (double degrees) noexcept
{
    assignIfFinite (evenOddPhaseShift, degrees);
}
void WaveTable::setStereoPhaseShift (double degrees) noexcept
{
    assignIfFinite (stereoPhaseShift, degrees);
}

void WaveTable::setEvenOddStereoPhaseShift (double degrees) noexcept
{
    assignIfFinite (evenOddStereoPhaseShift, degrees);
}

void WaveTable::setCombDivisor (double divisor) noexcept
{
    // NaN passes this test, as it is unequal to 0, but assignIfFinite() then rejects it.
    if (divisor != 0.0)
        assignIfFinite (combDivisor, divisor);
}

void WaveTable::setCombAmount (double percent) noexcept
{
    assignIfFinite (combAmount, percent);
}

void WaveTable::setRange (double minimum, double maximum) noexcept
{
    // The limits are accepted or refused as a pair, so an old one is never combined with a new
    // one.
    if (std::isfinite (minimum) && std::isfinite (maximum))
    {
        rangeMin = minimum;
        rangeMax = maximum;
    }
}

void WaveTable::setLowestHarmonic (int harmonic) noexcept
{
    // Clamped independently of the highest harmonic. If lowest ends up above highest, the spectral
    // stage lets nothing through.
    lowestHarmonic = juce::jlimit (0, N / 2, harmonic);
}
void WaveTable::setHighestHarmonic (int harmonic) noexcept
{
    // 1023 keeps all harmonics except the Nyquist bin; 1024 includes it.
    highestHarmonic = juce::jlimit (0, N / 2, harmonic);
}

//==============================================================================
MipMappedWaveTable::MipMappedWaveTable()
    : prototype ((size_t) tableLength),
      tableSet ((size_t) (numTables * paddedLength)),
      spectrum ((size_t) tableLength / 2),
      workSpectrum ((size_t) tableLength / 2)
{
    transformer.setBlockSize (tableLength);
    // Draws directly, since setWaveform (0) would be ignored as the waveform already in use. The
    // transformer must have its size by now.
    renderWaveform();
}

void MipMappedWaveTable::setWaveform (int newWaveform)
{
    if (newWaveform < 0 || newWaveform == waveform)
        return;

    waveform = newWaveform;
    renderWaveform();
}

void MipMappedWaveTable::setSymmetry (double newSymmetry)
{
    if (! std::isfinite (newSymmetry))
        return;

    // Stored as given, so getSymmetry() can return a value outside 0 .. 1; symmetryIndex() does
    // the limiting.
    symmetry = newSymmetry;
    renderWaveform();
}

void MipMappedWaveTable::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;
}

void MipMappedWaveTable::renderWaveform()
{
    switch (waveform)
    {
        case triangle:
            fillWithTriangle();
            break;
        case square:
            fillWithSquare();
            break;
        case saw:
            fillWithSaw();
            break;
        case square303:
            fillWithSquare303();
            break;
        case saw303:
            fillWithSaw303();
            break;
        // The number itself is kept, so getWaveform() may return 9 while the tables hold a sine.
        default:
            fillWithSine();
            break;
    }
}

void MipMappedWaveTable::setWaveform (const double* cycle, int length)
{
    if (cycle != nullptr && length == tableLength)
        std::copy (cycle, cycle + tableLength, prototype.begin());

    generateMipMap();
}

// Gives the first sample of the second section. Staying within 1 .. 2047 leaves each section at
// least one sample and keeps the saw's divisor tableLength - k above 0. With the default rounding
// mode, symmetry 0.5 gives 1023.5 and so 1024.
int MipMappedWaveTable::symmetryIndex() const noexcept
{
    const double k = std::nearbyint (juce::jlimit (0.0, 1.0, symmetry) * (tableLength - 1));
    return juce::jlimit (1, tableLength - 1, (int) k);
}

void MipMappedWaveTable::fillWithSine()
{
    prototype[0] = 0.0;

    for (int n = 1; n < tableLength; ++n)
        prototype[(size_t) n] = std::sin (2.0 * juce::MathConstants<double>::pi * n / tableLength);

    generateMipMap();
}

void MipMappedWaveTable::fillWithTriangle()
{
    for (int n = 0; n < tableLength; ++n)
    {
        const double r = 4.0 * n / tableLength;
        // The pieces meet without a jump: 1 at n = 512, 0 at 1024 and -1 at 1536.
        prototype[(size_t) n] = n < 512 ? r : (n < 1536 ? 2.0 - r : r - 4.0);
    }

    generateMipMap();
}

void MipMappedWaveTable::fillWithSquare()
{
    const int k = symmetryIndex();

    for (int n = 0; n < tableLength; ++n)
        prototype[(size_t) n] = n < k ? 1.0 : -1.0;

    generateMipMap();
}

void MipMappedWaveTable::fillWithSaw()
{
    const int k = symmetryIndex();

    for (int n = 0; n < tableLength; ++n)
    {
        // For k = 1024 the ramp climbs from 0 to 1 at n = 1023, drops to -1 at 1024 and climbs
        // back to just below 0.
        if (n < k)
            prototype[(size_t) n] = k > 1 ? (double) n / (k - 1) : 0.0; // a single rising sample would be 0/0
        else
            prototype[(size_t) n] = (double) (n - k) / (tableLength - k) - 1.0;
    }

    generateMipMap();
}

namespace
{
// The same shape as fillWithSaw() at k = 1024, but independent of the symmetry. It builds no
// tables, so the 303 square can reshape the result first.
void drawSaw303 (double* x) noexcept
{
    for (int n = 0; n < MipMappedWaveTable::tableLength; ++n)
        x[n] = n < 1024 ? n / 1023.0 : (n - 1024) / 1024.0 - 1.0;
}
} // namespace

void MipMappedWaveTable::fillWithSaw303()
{
    drawSaw303 (prototype.data());
    generateMipMap();
}

void MipMappedWaveTable::fillWithSquare303()
{
    drawSaw303 (prototype.data());

    // The steep tanh clips the ramp to nearly +-1. The added constant moves the switch to x =
    // -0.062, so about 960 of the 2048 samples come out positive.
    for (auto& x : prototype)
        x = -std::tanh (69.9841996002273 * x + 4.37);

    // The positive part begins at sample 1024; half a cycle of shift brings it to the start.
    circularShift (prototype.data(), tableLength, 1024);
    generateMipMap();
}

void MipMappedWaveTable::fillWithPeak()
{
    for (int n = 0; n < tableLength; ++n)
        prototype[(size_t) n] = n < 1024 ? 1.0 - n / 1024.0 : 0.0;

    // The mean is about 0.25, so removing it lowers the peak to about 0.75, which normalize() then
    // corrects.
    removeDC();
    normalize();
    generateMipMap();
}

void MipMappedWaveTable::fillWithMoogSaw()
{
    // Falls from 1 to 0, then rises to nearly 3. With a mean near 1 the range becomes about -1 ..
    // 2 before normalisation.
    for (int n = 0; n < tableLength; ++n)
        prototype[(size_t) n] = n < 1024 ? 1.0 - n / 1024.0 : 3.0 * n / 1024.0 - 3.0;

    removeDC();
    normalize();
    generateMipMap();
}

void MipMappedWaveTable::initPrototypeTable() noexcept
{
    std::fill (prototype.begin(), prototype.end(), 0.0);
}
void MipMappedWaveTable::initTableSet() noexcept
{
    std::fill (tableSet.begin(), tableSet.end(), 0.0);
}
// Like normalize() and reverseTime(), this changes the prototype alone; the tables keep the old
// sound until generateMipMap() runs.
void MipMappedWaveTable::removeDC() noexcept
{
    removeMeanOf (prototype.data(), tableLength);
}
void MipMappedWaveTable::normalize() noexcept
{
    normalizePeakOf (prototype.data(), tableLength);
}
void MipMappedWaveTable::reverseTime() noexcept
{
    std::reverse (prototype.begin(), prototype.end());
}

const double* MipMappedWaveTable::getTable (int t) const noexcept
{
    // Rebuilds write into the same storage, so a pointer obtained earlier stays valid but sees the
    // new contents.
    return tableSet.data() + (size_t) juce::jlimit (0, numTables - 1, t) * paddedLength;
}

void MipMappedWaveTable::generateMipMap()
{
    double* table0 = tableSet.data();
    std::copy (prototype.begin(), prototype.end(), table0);

    transformer.transformRealSignal (prototype.data(), spectrum.data());
    // Tables 1 and up therefore have no mean, while table 0 keeps that of the prototype.
    spectrum[0] = Complex (0.0, 0.0);
    workSpectrum = spectrum;

    for (int t = 1; t < numTables; ++t)
    {
        // The cuts accumulate in workSpectrum, so each pass clears just the next octave down.
        // Table 1 clears 512 .. 1023, table 2 clears 256 .. 511, and table 9 keeps harmonic 1
        // alone. Table 10 removes that too, so tables 10 and 11 are silent.
        const int from = (tableLength / 2) >> t;
        const int to = ((tableLength / 2) >> (t - 1)) - 1;

        for (int k = from; k <= to; ++k)
            workSpectrum[(size_t) k] = Complex (0.0, 0.0);

        transformer.transformSymmetricSpectrum (workSpectrum.data(), tableSet.data() + (size_t) t * paddedLength);
    }

    for (int t = 0; t < numTables; ++t)
    {
        double* table = tableSet.data() + (size_t) t * paddedLength;

        // Runs once all tables are written. The four repeated entries let an interpolator read a
        // few samples past 2047 without wrapping.
        for (int i = 0; i < paddedLength - tableLength; ++i)
            table[tableLength + i] = table[i];
    }
}

} // namespace Dravo
