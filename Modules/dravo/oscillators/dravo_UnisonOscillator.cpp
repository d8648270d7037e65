/*
 * Renders a unison wavetable or held-noise voice, adding it to the caller's buffers.
 * OscillatorSettings stores the parameters and, when a shape parameter has changed, computes one
 * cycle from a shared source wave; WaveGroup turns that into a spectrum and builds band-limited
 * versions on demand. OscillatorInstance holds what belongs to one sounding note: phases, gains,
 * drift and crossfade. noteOn must come first, since it picks the settings that processAccum
 * reads. Instances sharing settings also share its unlocked wave group, so they must not render at
 * the same time.
 */
namespace Dravo
{

namespace
{
constexpr float tinyValue = 1.1920929e-7f;
// Pitches are semitones above this frequency: 69 semitones give 440 Hz.
constexpr double lowestNoteHz = 8.175799;

std::mutex sourceWaveLock;
int sourceWavesRefs = 0;
std::unique_ptr<SourceWave[]> sourceWaveMgr;

// Samples are taken at the centres of their slots, so x never equals 0 or 1. The waves stay within
// -0.5 .. 0.5, except index 5, which runs 0 .. 1; its offset goes when WaveGroup removes the mean.
void buildSourceWaves (SourceWave* waves) noexcept
{
    for (int n = 0; n < SourceWave::length; ++n)
    {
        const double x = (n + 0.5) / SourceWave::length;
        waves[0].samples[n] = (float) (x - 0.5);
        waves[1].samples[n] = x <= 0.5 ? -0.5f : 0.5f;
        waves[2].samples[n] = (float) (0.5 - 2.0 * std::abs (0.5 - x));
        waves[3].samples[n] = (float) ((x - 0.5) * (2.0 - std::abs (2.0 * x - 1.0)));
        waves[4].samples[n] = (float) (x < 0.5 ? x - 0.5 : 1.0 - x);
        waves[5].samples[n] = (float) std::abs (1.0 - 2.0 * x * x);
        waves[6].samples[n] = (float) ((2.0 * x - 1.0) * (2.0 - std::abs (4.0 * x - 2.0)));
    }
}

// The first user builds the waves and later ones share them. Each call needs one
// releaseSourceWaves, and the pointer holds until then. Counting comes last, so a failed
// allocation leaves the count unchanged.
const SourceWave* acquireSourceWaves()
{
    const std::lock_guard<std::mutex> lock (sourceWaveLock);

    if (sourceWavesRefs == 0)
    {
        sourceWaveMgr.reset (new SourceWave[7]);
        buildSourceWaves (sourceWaveMgr.get());
    }

    ++sourceWavesRefs;
    return sourceWaveMgr.get();
}

void releaseSourceWaves()
{
    const std::lock_guard<std::mutex> lock (sourceWaveLock);

    if (--sourceWavesRefs <= 0)
    {
        sourceWavesRefs = 0;
        sourceWaveMgr.reset();
    }
}

// A parameter rounded to an int, NaN and out-of-range values made safe for the conversion.
int roundedInt (float value, int low, int high) noexcept
{
    // Positive infinity also gives the low end, not the high one.
    if (! std::isfinite (value))
        return low;

    return (int) std::lround (juce::jlimit ((float) low, (float) high, value));
}

// A phase in cycles times 2^32 (or any real phase count) reduced into 32 bits.
uint32_t toPhase (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;

    constexpr double wrap = 4294967296.0;
    double r = std::fmod (value, wrap);

    // A quarter cycle back, -2^30, becomes 3 * 2^30. A tiny negative value can round up to 2^32
    // itself, which does not fit 32 bits and so gives 0 below.
    if (r < 0.0)
        r += wrap;

    return r >= wrap ? 0u : (uint32_t) r;
}

uint32_t toIncrement (double value) noexcept
{
    // Beyond half a cycle per sample a pitch only aliases; the cap keeps the conversion in range.
    if (! (value > 0.0))
        return 0;

    return (uint32_t) std::min (value, 2147483648.0);
}

// Relies on the enum order: a parameter that shapes the cycle must sit between these two, or
// changing it will not rebuild the wave.
bool isShapeParameter (int index) noexcept
{
    return index >= OscillatorSettings::sourceWave && index <= OscillatorSettings::phaseMode;
}
} // namespace

int getSourceWaveReferenceCount()
{
    const std::lock_guard<std::mutex> lock (sourceWaveLock);
    return sourceWavesRefs;
}

// Null while no settings object exists. It takes no reference, so the pointer is good only as long
// as some OscillatorSettings lives.
const SourceWave* getSharedSourceWaves()
{
    const std::lock_guard<std::mutex> lock (sourceWaveLock);
    return sourceWaveMgr.get();
}

//==============================================================================
WaveGroup::WaveGroup() : levels ((size_t) numLevels * cycleLength)
{
    forward = kiss_fftr_alloc (cycleLength, 0, nullptr, nullptr);
    inverse = kiss_fftr_alloc (cycleLength, 1, nullptr, nullptr);

    if (forward == nullptr || inverse == nullptr)
        throw std::bad_alloc();

    // A null cycle stands for a plain ramp, so the spectrum is defined before any settings are
    // applied.
    setWaveBuffer (nullptr, 0.0f, nullptr);
}

WaveGroup::~WaveGroup()
{
    kiss_fftr_free (forward);
    kiss_fftr_free (inverse);
}

// Swapping with an empty vector gives the memory back, which clear() would not. Nothing allocates
// it again: getWaveBuffer returns null from then on, and cycles handed out earlier must no longer
// be read.
void WaveGroup::releaseMemory()
{
    std::vector<float>().swap (levels);
}

// Prepares the spectrum only; the audible cycles follow in getWaveBuffer. The steps are: remove
// the mean, normalise, transform, fade towards the fundamental, and optionally replace the phases.
void WaveGroup::setWaveBuffer (const float* cycle, float fundamental, const kiss_fft_cpx* phases)
{
    float y[cycleLength];

    for (int n = 0; n < cycleLength; ++n)
    {
        const float v = cycle != nullptr ? cycle[n] : (float) n / (cycleLength - 1);
        y[n] = std::isfinite (v) ? v : 0.0f;
    }

    double mean = 0.0;

    for (const float v : y)
        mean += v;

    mean /= cycleLength;
    double sum = 0.0, peak = 0.0;

    for (auto& v : y)
    {
        v = (float) (v - mean);
        sum += std::abs (v);
        peak = std::max (peak, (double) std::abs (v));
    }

    // The average of a peak normalisation to 0.8 and a mean-absolute one to 0.4 after the inverse
    // transform, which is not normalised.
    if (sum > 0.001)
    {
        const float gain = (float) ((0.8 / (cycleLength * peak) + 0.4 / sum) * 0.5);

        for (auto& v : y)
            v *= gain;
    }

    kiss_fftr (forward, y, spectrum);

    if (fundamental > tinyValue && std::isfinite (fundamental))
    {
        float m = std::hypot (spectrum[1].r, spectrum[1].i);

        // A missing fundamental gets a small real value, so there is something to scale up.
        if (m < 0.01f)
        {
            spectrum[1] = { 0.01f, 0.0f };
            m = 0.01f;
        }

        // Moves the first harmonic's magnitude towards 0.4, which the inverse transform turns into
        // a sine of amplitude 0.8. With m = 0.2 and fundamental 0.5, g is 1.5 and the magnitude
        // 0.3; at 1 the other harmonics vanish.
        const float g = 1.0f + fundamental * (0.4f / juce::jlimit (0.01f, 2.0f, m) - 1.0f);
        spectrum[1].r *= g;
        spectrum[1].i *= g;

        for (int k = 2; k < numBins; ++k)
        {
            spectrum[k].r *= 1.0f - fundamental;
            spectrum[k].i *= 1.0f - fundamental;
        }
    }

    // Keeps each magnitude and takes the direction from phases, whose entries must have length 1
    // for that to hold.
    if (phases != nullptr)
    {
        for (int k = 1; k < numBins; ++k)
        {
            const float m = std::hypot (spectrum[k].r, spectrum[k].i);
            spectrum[k] = { m * phases[k].r, m * phases[k].i };
        }
    }

    // Only the flags are cleared. A cycle a playing instance still holds keeps its old samples
    // until its level is requested again.
    std::fill (std::begin (ready), std::end (ready), false);
}

// The level is the highest harmonic kept, so level 0 holds only the near-zero mean. The first
// request after a new spectrum costs an inverse transform; later ones return the stored cycle.
const float* WaveGroup::getWaveBuffer (int level) noexcept
{
    if (levels.empty())
        return nullptr;

    level = juce::jlimit (0, numLevels - 1, level);
    float* out = levels.data() + (size_t) level * cycleLength;

    if (! ready[level])
    {
        // The cut is made in a copy, as the full spectrum is still needed for other levels.
        for (int k = 0; k < numBins; ++k)
            scratch[k] = k <= level ? spectrum[k] : kiss_fft_cpx { 0.0f, 0.0f };

        kiss_fftri (inverse, scratch, out);
        ready[level] = true;
    }

    return out;
}

//==============================================================================
OscillatorSettings::OscillatorSettings()
{
    // The order must match the parameter enum, because values are looked up by index.
    static constexpr float defaults[numParameters] = {
        1.0f, 0.0f, 1.0f,  0.5f, 2.5f, 2.5f, 1.5f, 1.5f, 0.5f,   0.0f,   0.5f, 0.5f, 0.5f, 0.5f, 0.0f,
        0.0f, 0.0f, 0.25f, 0.5f, 4.0f, 0.0f, 0.0f, 4.0f, 0.001f, 182.0f, 0.1f, 0.8f, 2.0f, 2.8f, 0.8f
    };
    std::copy (std::begin (defaults), std::end (defaults), values);

    // With phase i on every bin, the harmonics become sines that all cross zero at the first
    // sample.
    for (auto& p : flatPhases)
        p = { 0.0f, 1.0f };

    // Acquired last: if constructing a member throws, the destructor does not run, and no
    // reference is left behind.
    sourceWaves = acquireSourceWaves();
}

OscillatorSettings::~OscillatorSettings()
{
    releaseSourceWaves();
}

// Finite values are stored without a range check; the code that uses them clamps where it must.
// Shape changes only set a flag, so several in a row cost one rebuild.
void OscillatorSettings::setParameter (int index, float value) noexcept
{
    if (index < 0 || index >= numParameters || ! std::isfinite (value))
        return;

    values[index] = value;

    if (isShapeParameter (index))
        needsRefresh = true;
}

float OscillatorSettings::getParameter (int index) const noexcept
{
    return index >= 0 && index < numParameters ? values[index] : 0.0f;
}

void OscillatorSettings::releaseMemory()
{
    waveGroup.releaseMemory();
}

// Builds the cycle in a fixed order of steps, each working on the result of the one before. With
// nothing changed it returns at once, so it can be called for every buffer.
void OscillatorSettings::refreshWaveGroup()
{
    if (! needsRefresh)
        return;

    needsRefresh = false;
    constexpr int L = WaveGroup::cycleLength;
    const float* wave = sourceWaves[roundedInt (values[sourceWave], 0, 6)].samples;
    const double k = std::pow (2.0, (0.5 - values[bend]) * 10.0);

    for (int n = 0; n < L; ++n)
    {
        // 1. Phase bend, fold and wrap.
        const double x = (n + 0.5) / L;
        // The bend keeps 0 and 1 in place and lifts what lies between: bend 0.5 gives k = 1 and
        // moves x = 0.5 to 0.667. At bend 0, k is 32 and x passes straight through.
        double t = (k < 32.0 ? (k + 1.0) * x / (x + k) : x) * values[fold];
        t = std::fmod (t, 2.0);

        if (t < 0.0)
            t += 2.0;

        // The fold reflects at 1, so 1.5 returns to 0.5, whereas the wrap below jumps back to 0.
        if (t > 1.0)
            t = 2.0 - t;

        double p = std::fmod (t * values[wrap], 1.0);

        if (p < 0.0)
            p += 1.0;

        if (! std::isfinite (p))
            p = 0.0;

        // 2. The source wave, read with linear interpolation.
        const double q = p * SourceWave::length;
        const int i = (int) (q + 0.5);
        const double f = q - i;
        const float w0 = wave[i % SourceWave::length];
        const float w1 = wave[(i + 1) % SourceWave::length];
        double y = w0 + f * (w1 - w0);

        // 3. Amplitude fold and wrap.
        double a = y * values[amplitudeFold];

        // Reflects once at +-0.5: 0.8 becomes 0.2, and 1.2 becomes -0.2.
        if (a > 0.5)
            a = 1.0 - a;
        else if (a < -0.5)
            a = -1.0 - a;

        double b = a * values[amplitudeWrap];

        // Jumps by one whole range instead of reflecting: 0.7 becomes -0.3.
        if (b > 0.5)
            b -= 1.0;
        else if (b < -0.5)
            b += 1.0;

        cycle[n] = (float) b;
    }

    // 4. Quantise; above 1 the step count would reach 0.
    const float quantiseAmount = juce::jlimit (0.0f, 1.0f, values[quantise]);

    if (quantiseAmount > tinyValue)
    {
        // The cube concentrates fine resolution at low settings: 0 would give 256 steps per unit,
        // 0.5 gives 32.875, and 1 gives a single step.
        const float steps = std::pow (1.0f - quantiseAmount, 3.0f) * 255.0f + 1.0f;

        for (auto& y : cycle)
            y = std::floor (y * steps) / steps;
    }

    // 5. An added octave-up copy.
    if (std::abs (values[octaveMix]) > tinyValue)
    {
        float h[L / 2];

        // Averaging pairs halves the cycle, which is then laid down twice. It must be finished
        // before the mix below starts to change the cycle.
        for (int m = 0; m < L / 2; ++m)
            h[m] = 0.5f * (cycle[2 * m] + cycle[2 * m + 1]);

        // The double modulo makes a negative shift positive: an offset of -1 gives -255, and so L
        // - 255.
        const int offset = ((roundedInt (values[octaveOffset] * 255.0f, -(1 << 20), 1 << 20) % L) + L) % L;

        for (int n = 0; n < L; ++n)
            cycle[(n + offset) % L] += h[n % (L / 2)] * values[octaveMix];
    }

    // 6. Highpass, twice around the cycle backwards; coefficients above 1/2 would diverge.
    const float hp = juce::jlimit (0.0f, 1.0f, values[highpass]);

    if (hp > 0.0f)
    {
        const float c = hp * hp * 0.5f;
        float s = 0.0f;

        // The filter state carries over from the first pass, so the second starts settled instead
        // of from 0 and the ends of the cycle match better.
        for (int pass = 0; pass < 2; ++pass)
            for (int n = L - 1; n >= 0; --n)
            {
                s += (cycle[n] - s) * c;
                cycle[n] -= s;
            }
    }

    // 7. Lowpass: one pass, then a second whose coefficient opens to 1 at the first sample.
    const float lp = juce::jlimit (0.0f, 1.0f, values[lowpass]);

    if (lp > 0.0f)
    {
        // At 0.5 the coefficient is 0.2575, and at 1 it is 0.01, so the filter never stops
        // following its input.
        float c = 0.99f * (1.0f - lp) * (1.0f - lp) + 0.01f;
        float s = cycle[0];

        for (int n = L - 1; n >= 0; --n)
        {
            s += (cycle[n] - s) * c;
            cycle[n] = s;
        }

        const float growth = (1.0f - c) / L;

        // Starts from the state left at sample 0 and ends there with coefficient 1, leaving that
        // sample unchanged. The last sample has been drawn towards the same value, which closes
        // the seam of the loop.
        for (int n = L - 1; n >= 0; --n)
        {
            c += growth;
            s += (cycle[n] - s) * c;
            cycle[n] = s;
        }
    }

    // 8. Saturation.
    const double ks = std::pow (2.0, (0.5 - values[saturation]) * 10.0);

    if (std::isfinite (ks))
        for (auto& y : cycle)
        {
            const double d = std::abs ((double) y) + ks;
            y = d > 0.0 ? (float) (y * (1.0 + ks) / d) : 0.0f;
        }

    // 9. The wave group.
    const bool alignPhases = roundedInt (values[phaseMode], 0, 1 << 20) >= 2;
    waveGroup.setWaveBuffer (cycle, juce::jlimit (0.0f, 1.0f, values[fundamental]), alignPhases ? flatPhases : nullptr);
}

//==============================================================================
namespace
{
// Atomic, so instances created on different threads draw different seeds; the odd step visits all
// 2^32 values before one repeats.
std::atomic<uint32_t> instanceSeeds { 0x2545F491u };
}

OscillatorInstance::OscillatorInstance()
{
    setRandomSeed (instanceSeeds.fetch_add (0x9E3779B9u));
}

// Zero is replaced because xorshift would stay at 0 forever.
void OscillatorInstance::setRandomSeed (uint32_t seed) noexcept
{
    randomState = seed != 0 ? seed : 0x2545F491u;
}

// Returns a value from -range up to just below +range: r = 0 gives -range and r = 2^30 gives 0.
// The state advances even for range 0, so the sequence does not depend on the parameter values.
double OscillatorInstance::random (double range) noexcept
{
    // xorshift32, its top 31 bits as the uniform integer r in 0 .. 2^31 - 1.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    const double r = (double) (randomState >> 1);
    return r * range * (1.0 / 1073741824.0) - range;
}

// Fixes all per-note choices; without a trigger nothing changes. The settings pointer is kept, not
// owned, and must stay valid while the note renders. The order of the random calls decides what a
// given seed produces.
void OscillatorInstance::noteOn (OscillatorSettings* settings, bool trigger) noexcept
{
    if (! trigger || settings == nullptr)
        return;

    lastSettings = settings;
    const auto param = [settings] (int index) { return (double) settings->getParameter (index); };

    const float voiceCount = settings->getParameter (OscillatorSettings::voices);
    // Fractions are cut off, so 2.9 gives 2 voices; below 1 there are none, and the wave path
    // stays silent.
    numVoices = (uint32_t) juce::jlimit (0, maxVoices, voiceCount >= 1.0f ? (int) std::min (voiceCount, 16.0f) : 0);
    const int n = (int) numVoices;
    // State 0 makes the next wave block take its values directly; 1 is steady playing, and 2 a
    // crossfade between two levels.
    state = 0;
    fromLevel = currentLevel = 0;

    // Start phases: the first voice's, then each neighbour spread/n further on.
    phase[0] = toPhase (4294000128.0 * param (OscillatorSettings::startPhase)
                        + random (2147000064.0 * param (OscillatorSettings::startPhaseRandomness)));

    for (int v = 1; v < maxVoices; ++v)
        phase[v] = v < n ? phase[v - 1]
                               + toPhase (4294000128.0 * param (OscillatorSettings::phaseSpread) / n
                                          + random (2147000064.0 * param (OscillatorSettings::phaseRandomness)))
                         : 0u;

    // Detune positions from -1 to +1, every other outer pair turned over.
    for (int v = 0; v < maxVoices; ++v)
        detunePosition[v] = n >= 2 && v < n ? (float) ((2.0 * v / (n - 1) - 1.0) * (1.0 + random (0.029))) : 0.0f;

    // For five voices -1, -0.5, 0, 0.5, 1 become about -1, 0.5, 0, -0.5, 1. As the lower half is
    // panned opposite to the upper, each side gets both sharp and flat voices.
    for (int pair = 0; pair < n / 4; ++pair)
    {
        const int low = 2 * pair + 1;
        detunePosition[low] = -detunePosition[low];
        detunePosition[n - 1 - low] = -detunePosition[n - 1 - low];
    }

    const double spread = param (OscillatorSettings::stereoSpread);

    for (int v = 0; v < maxVoices; ++v)
    {
        // The middle voice of an odd count stays centred.
        if (v >= n || 2 * v == n - 1)
            panOffset[v] = 0.0f;
        else
            panOffset[v] = (float) ((2 * v < n - 1 ? -spread : spread) * (1.0 + random (0.019)));
    }

    for (auto& d : driftState)
        d = (float) (random (param (OscillatorSettings::drift)) * param (OscillatorSettings::driftRate));

    currentCycle = nextCycle = settings->getWaveGroup().getWaveBuffer (currentLevel);
}

void OscillatorInstance::processAccum (
    float sampleRate, const float* rows, float* left, float* right, int length) noexcept
{
    if (lastSettings == nullptr || ! (lastSettings->getParameter (OscillatorSettings::on) >= 0.5f))
        return;

    // Types 0 and 2 both take the wave path. The output buffers are added to, not overwritten.
    if (roundedInt (lastSettings->getParameter (OscillatorSettings::type), 0, 2) == 1)
        processAccumNoise (lastSettings, sampleRate, rows, left, right, length);
    else
        processAccumWave (lastSettings, sampleRate, rows, left, right, length);
}

// Works in blocks: pitch, level and gains are computed once per block and then ramped per sample.
// On the early return no phase moves.
void OscillatorInstance::processAccumWave (
    OscillatorSettings* settings, float sampleRate, const float* rows, float* left, float* right, int length) noexcept
{
    if (settings == nullptr || lastSettings == nullptr || ! (sampleRate > 0.0f) || ! std::isfinite (sampleRate)
        || length <= 0 || numVoices == 0 || ! settings->getWaveGroup().hasMemory() || currentCycle == nullptr)
        return;

    // Must precede getWaveBuffer, or a stale cycle would be fetched.
    settings->refreshWaveGroup();
    WaveGroup& group = settings->getWaveGroup();
    const auto param = [settings] (int index) { return (double) settings->getParameter (index); };
    const int n = (int) numVoices;
    constexpr int mask = WaveGroup::cycleLength - 1;
    constexpr float fractionScale = 1.0f / 8388608.0f;

    // The harmonic cap: the brightness limit, at most 20 kHz and never above half the rate.
    const double maxCap = std::min (20000.0, 0.5 * sampleRate);

    for (int start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        const int count = std::min (blockSize, length - start);
        float r[6] = {};

        if (rows != nullptr)
            for (int row = 0; row < 6; ++row)
                r[row] = rows[(size_t) row * (size_t) length + (size_t) block];

        // 1. Pitches.
        const double drift = param (OscillatorSettings::drift);
        const double driftRate = param (OscillatorSettings::driftRate);
        const double detune = param (OscillatorSettings::detune) + r[5];
        const double basePitch = 12.0 * param (OscillatorSettings::octave) + r[4];
        uint32_t newIncrement[maxVoices];
        double lastFrequency = 0.0;

        for (int v = 0; v < n; ++v)
        {
            // Drift moves part of the way towards a fresh random target in each block, so its
            // speed depends on the block rate.
            driftState[v] = (float) (driftState[v] + (random (drift) - driftState[v]) * driftRate);
            const double s = driftState[v] + detune * detunePosition[v] / 100.0 + basePitch;
            // Pitches at or below 0 stay on the lowest note, and the limit of 1000 semitones keeps
            // the power finite. At 440 Hz and 44100 the increment is about 42.85 million of 2^32.
            const double f = s > 0.0 ? lowestNoteHz * std::pow (2.0, std::min (s, 1000.0) / 12.0) : lowestNoteHz;
            newIncrement[v] = toIncrement (4294967296.0 * f / sampleRate);
            lastFrequency = f;
        }

        // 2. The level: harmonics below the cap.
        const double cap =
            std::min (lowestNoteHz * std::pow (2.0, (param (OscillatorSettings::brightness) + r[2]) / 12.0), maxCap);
        int level = 0;

        // One level serves all voices, judged by the last, whose detune position stays near +1
        // when there are two or more. A cap of 20000 Hz over 440 Hz gives level 45, whose top
        // harmonic lies at 19800 Hz.
        if (lastFrequency / sampleRate >= tinyValue)
        {
            const double harmonics = cap / lastFrequency;
            level = harmonics >= 255.0 ? 255 : (harmonics > 0.0 ? (int) harmonics : 0);
        }

        const float* target = group.getWaveBuffer (level);

        // 3. Gains.
        const double amplitude = param (OscillatorSettings::level) + r[0] / 100.0;
        const double pan = param (OscillatorSettings::pan) + r[1] / 100.0;
        float newLeft[maxVoices], newRight[maxVoices], stepLeft[maxVoices], stepRight[maxVoices];
        int32_t stepIncrement[maxVoices];

        for (int v = 0; v < n; ++v)
        {
            const double q = juce::jlimit (0.0, 1.0, panOffset[v] + pan);
            // A curve that favours the centre: q = 0.5 gives 0.75 on both sides, while q = 0 gives
            // 1 on the left and 0 on the right.
            newLeft[v] = (float) ((1.0 - q) * (1.0 + q) * amplitude);
            newRight[v] = (float) (q * (2.0 - q) * amplitude);
        }

        // 4. Take the new values at once after a note-on, else ramp them over the block.
        if (state == 0)
        {
            for (int v = 0; v < n; ++v)
            {
                leftGain[v] = newLeft[v];
                rightGain[v] = newRight[v];
                increment[v] = newIncrement[v];
                stepLeft[v] = stepRight[v] = 0.0f;
                stepIncrement[v] = 0;
            }

            currentCycle = target;
            fromLevel = currentLevel = level;
            state = 1;
        }
        else
        {
            for (int v = 0; v < n; ++v)
            {
                stepLeft[v] = (newLeft[v] - leftGain[v]) / blockSize;
                stepRight[v] = (newRight[v] - rightGain[v]) / blockSize;
                // The difference is taken in 64 bits because it can be negative. Steps assume a
                // full block; after a short one, or after integer truncation, the next block
                // starts from the value actually reached, so nothing jumps.
                stepIncrement[v] = (int32_t) (((int64_t) newIncrement[v] - (int64_t) increment[v]) / blockSize);
            }

            // A fade in progress is not interrupted. Once it ends, the next block compares again
            // and starts another if the target still differs.
            if (state == 1 && target != currentCycle)
            {
                state = 2;
                nextCycle = target;
                fromLevel = currentLevel;
                currentLevel = level;
                crossfade = 0.0f;
            }
        }

        // Larger level changes fade faster: one level takes 15 ms, and from 37 levels on the floor
        // of 0.8 ms applies.
        const double fadeTime = std::max (0.03 / (std::abs (fromLevel - currentLevel) + 1), 0.0008);
        const float fadeStep = (float) (1.0 / (sampleRate * fadeTime));

        // 5. and 6. The voices, mixed across the crossfade while one runs.
        for (int i = start; i < start + count; ++i)
        {
            // This curve starts and ends with slope 0; a crossfade of 0.25 weighs the new cycle at
            // about 0.156.
            const float w = state == 2 ? crossfade * crossfade * (3.0f - 2.0f * crossfade) : 0.0f;
            float sumLeft = 0.0f, sumRight = 0.0f;

            for (int v = 0; v < n; ++v)
            {
                // The top 9 bits give the index, 0 .. 511, and the low 23 the fraction, which a
                // float holds exactly. This ties the phase format to the cycle length.
                const uint32_t index = phase[v] >> 23;
                const float f = (float) (phase[v] & 0x7FFFFFu) * fractionScale;
                const uint32_t nextIndex = (index + 1) & mask;
                float value = currentCycle[index] + f * (currentCycle[nextIndex] - currentCycle[index]);

                if (state == 2)
                {
                    const float other = nextCycle[index] + f * (nextCycle[nextIndex] - nextCycle[index]);
                    value += (other - value) * w;
                }

                sumLeft += value * leftGain[v];
                sumRight += value * rightGain[v];
                // Overflow of the 32-bit phase is the wrap to the next cycle. In the same way, a
                // negative increment step cast to unsigned subtracts correctly.
                phase[v] += increment[v];
                leftGain[v] += stepLeft[v];
                rightGain[v] += stepRight[v];
                increment[v] += (uint32_t) stepIncrement[v];
            }

            left[i] += sumLeft;
            right[i] += sumRight;

            if (state == 2)
            {
                crossfade += fadeStep;

                if (crossfade > 0.9999999f)
                {
                    currentCycle = nextCycle;
                    state = 1;
                }
            }
        }
    }
}

// Holds a random value and replaces it at a rate set by the pitch, equally on both channels. Only
// the first phase is used, and the held value survives between calls, so buffers join without a
// break.
void OscillatorInstance::processAccumNoise (
    OscillatorSettings* settings, float sampleRate, const float* rows, float* left, float* right, int length) noexcept
{
    if (settings == nullptr || lastSettings == nullptr || ! (sampleRate > 0.0f) || ! std::isfinite (sampleRate)
        || length <= 0)
        return;

    // Modulation is read once for the whole call, from the first entries of rows 0 and 4.
    const double r0 = rows != nullptr ? rows[0] : 0.0;
    const double r4 = rows != nullptr ? rows[(size_t) 4 * (size_t) length] : 0.0;
    const double pitch = std::min (12.0 * settings->getParameter (OscillatorSettings::octave) + r4, 1000.0);
    const double f = lowestNoteHz * std::pow (2.0, pitch / 12.0) / sampleRate;
    const double amplitude = r0 / 100.0 + settings->getParameter (OscillatorSettings::level);
    // The step is 2^24 times the cycles per sample, and a new value is due every 2^17, so there
    // are 128 values per cycle of the pitch. The lowest note gives about 1046 per second; at
    // 44100, above roughly 344.5 Hz, every sample is new.
    const uint32_t step = toIncrement (2.0 * f * 8388608.0);

    for (int i = 0; i < length; ++i)
    {
        const uint32_t before = phase[0];
        phase[0] += step;

        if ((before >> 17) != (phase[0] >> 17))
            heldNoise = (float) random (amplitude);

        left[i] += heldNoise;
        right[i] += heldNoise;
    }
}

} // namespace Dravo
