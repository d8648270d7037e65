#pragma once

namespace Dravo
{

/** One of the seven built-in single cycles (4096 samples) the unison oscillator's shapes start from. */
struct SourceWave
{
    static constexpr int length = 4096;
    float samples[length];
};

/** The number of settings objects holding the shared source waves, and the set itself (null while
    the count is 0). Both change under a lock, so settings objects may come and go on any thread.
*/
int getSourceWaveReferenceCount();
const SourceWave* getSharedSourceWaves();

//==============================================================================
/** A 512-sample cycle's spectrum and up to 256 band-limited versions of it, level l holding the
    harmonics 1 .. l (and the mean). Each level is computed by one inverse transform the first time it
    is asked for; that allocates nothing. The inverse transform is not normalised.
*/
class WaveGroup
{
public:
    static constexpr int cycleLength = 512;
    static constexpr int numBins = cycleLength / 2 + 1;
    static constexpr int numLevels = 256;

    WaveGroup();
    ~WaveGroup();

    /** A null cycle stands for the ramp n / 511. See the class notes for the fundamental morph (0 .. 1)
        and the optional per-bin phase array (numBins values).
    */
    void setWaveBuffer (const float* cycle, float fundamental, const kiss_fft_cpx* phases);

    /** The cycle of a level (clamped to 0 .. 255), computed on demand; null after releaseMemory(). */
    const float* getWaveBuffer (int level) noexcept;

    const kiss_fft_cpx* getSpectrum() const noexcept { return spectrum; }
    bool hasMemory() const noexcept { return ! levels.empty(); }
    void releaseMemory();

private:
    kiss_fftr_cfg forward = nullptr, inverse = nullptr;
    kiss_fft_cpx spectrum[numBins] {};
    kiss_fft_cpx scratch[numBins] {};
    std::vector<float> levels;
    bool ready[numLevels] {};

    JUCE_DECLARE_NON_COPYABLE (WaveGroup)
};

//==============================================================================
/** The sound of one unison oscillator: a source wave, the shaping chain that turns it into a
    512-sample cycle, and the playing parameters. Set parameters with setParameter(); changes to the
    shape mark the wave group for rebuilding on the next refreshWaveGroup().
*/
class OscillatorSettings
{
public:
    enum Parameter
    {
        on = 0,
        type,
        sourceWave,
        bend,
        fold,
        wrap,
        amplitudeFold,
        amplitudeWrap,
        quantise,
        octaveMix,
        octaveOffset,
        highpass,
        lowpass,
        saturation,
        fundamental,
        phaseMode,
        group,
        level,
        pan,
        octave,
        startPhase,
        startPhaseRandomness,
        drift,
        driftRate,
        brightness,
        phaseSpread,
        phaseRandomness,
        voices,
        detune,
        stereoSpread,
        numParameters
    };

    OscillatorSettings();
    ~OscillatorSettings();

    /** NaN and infinities are ignored; a shape parameter sets the needs-refresh flag. */
    void setParameter (int index, float value) noexcept;
    float getParameter (int index) const noexcept;

    void setNeedsRefresh() noexcept { needsRefresh = true; }
    bool getNeedsRefresh() const noexcept { return needsRefresh; }

    /** Rebuilds the wave group from the parameters when flagged; allocates nothing. */
    void refreshWaveGroup();

    /** Frees the level cycles; an instance playing these settings adds nothing afterwards. */
    void releaseMemory();

    WaveGroup& getWaveGroup() noexcept { return waveGroup; }

    /** The 512-sample cycle of the last refresh (before the wave group's normalisation). */
    const float* getShapedCycle() const noexcept { return cycle; }

private:
    float values[numParameters];
    bool needsRefresh = true;
    WaveGroup waveGroup;
    const SourceWave* sourceWaves = nullptr;
    float cycle[WaveGroup::cycleLength] {};
    kiss_fft_cpx flatPhases[WaveGroup::numBins] {};

    JUCE_DECLARE_NON_COPYABLE (OscillatorSettings)
};

//==============================================================================
/** One playing note of a unison oscillator: up to 16 detuned, panned voices reading the band-limited
    cycle whose harmonics stay below the brightness limit (and half the sample rate), crossfading when
    that choice changes; or a sample-and-hold noise. Adds its output into a stereo pair of buffers.

    rows: six modulation rows of length values each (row r at rows + r * length), or null for none.
    Before the first note-on, and after the settings released their memory, nothing is added.
*/
class OscillatorInstance
{
public:
    static constexpr int maxVoices = 16;
    static constexpr int blockSize = 32;

    OscillatorInstance();

    /** Seeds the random source (phases, detune and pan spreads, drift, noise). */
    void setRandomSeed (uint32_t seed) noexcept;

    void noteOn (OscillatorSettings* settings, bool trigger) noexcept;

    void processAccum (float sampleRate, const float* rows, float* left, float* right, int length) noexcept;
    void processAccumWave (OscillatorSettings* settings,
                           float sampleRate,
                           const float* rows,
                           float* left,
                           float* right,
                           int length) noexcept;
    void processAccumNoise (OscillatorSettings* settings,
                            float sampleRate,
                            const float* rows,
                            float* left,
                            float* right,
                            int length) noexcept;

    int getState() const noexcept { return state; }
    int getNumVoices() const noexcept { return (int) numVoices; }
    int getCurrentLevel() const noexcept { return currentLevel; }
    uint32_t getPhase (int voice) const noexcept { return phase[voice]; }
    uint32_t getIncrement (int voice) const noexcept { return increment[voice]; }
    float getDetunePosition (int voice) const noexcept { return detunePosition[voice]; }
    float getPanOffset (int voice) const noexcept { return panOffset[voice]; }
    float getLeftGain (int voice) const noexcept { return leftGain[voice]; }
    float getRightGain (int voice) const noexcept { return rightGain[voice]; }

private:
    double random (double range) noexcept;

    int state = 1;
    float crossfade = 0.0f;
    int fromLevel = 0, currentLevel = 0;
    const float* currentCycle = nullptr;
    const float* nextCycle = nullptr;
    float leftGain[maxVoices] {}, rightGain[maxVoices] {};
    uint32_t phase[maxVoices] {}, increment[maxVoices] {};
    uint32_t numVoices = 0;
    float driftState[maxVoices] {}, detunePosition[maxVoices] {}, panOffset[maxVoices] {};
    float heldNoise = 0.0f;
    OscillatorSettings* lastSettings = nullptr;
    uint32_t randomState;
};

} // namespace Dravo
