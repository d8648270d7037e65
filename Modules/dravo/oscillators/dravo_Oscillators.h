#pragma once

namespace Dravo
{

/** A sine from the recursion y[n] = a y[n-1] - y[n-2] with a = 2 cos omega. Its frequency may change
    while it runs: the output keeps its value and its direction.
*/
class SineOscillator
{
public:
    SineOscillator();

    /** Values not above 0 (and NaN, infinities) keep the current rate; the recursion is retuned. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Hz; values not above 0 keep the current frequency. */
    void setFrequency (double newFrequency) noexcept;
    /** Radians per sample; the frequency follows. */
    void setOmega (double newOmega) noexcept;
    /** Radians. */
    void setStartPhase (double radians) noexcept;

    /** The next output is sin (start phase). */
    void trigger() noexcept { triggerWithPhase (startPhase); }
    void triggerWithPhase (double radians) noexcept;

    double getFrequency() const noexcept { return frequency; }
    double getOmega() const noexcept { return omega; }

    inline double getSample() noexcept
    {
        const double y = a * s1 - s2;
        s2 = s1;
        s1 = y;
        return y;
    }

private:
    void retune (double newOmega) noexcept;

    double a, s1, s2, omega, startPhase = 0.0, frequency = 1000.0, sampleRate = 44100.0;
};

//==============================================================================
/** A phase accumulator over 2048 table positions reading two mip-mapped tables (not owned). Each
    source is read from its table whose highest harmonic stays below half the sample rate, with linear
    interpolation; the output is (1 - blend) times the first plus blend times the second.
*/
class BlendOscillator
{
public:
    BlendOscillator();

    void setSampleRate (double newSampleRate) noexcept;
    /** Hz, 0 and above; the table in use follows. */
    void setFrequency (double newFrequency) noexcept;
    double getFrequency() const noexcept { return frequency; }

    void setWaveTable1 (MipMappedWaveTable* table) noexcept { table1 = table; }
    void setWaveTable2 (MipMappedWaveTable* table) noexcept { table2 = table; }
    void setWaveForm1 (int waveform);
    void setWaveForm2 (int waveform);

    /** Degrees within 0 .. 360; others are ignored. */
    void setStartPhase (double degrees) noexcept;
    void resetPhase() noexcept { phase = startPhase; }
    void setPhase (double newPhase) noexcept;

    double getPhase() const noexcept { return phase; }
    double getIncrement() const noexcept { return increment; }
    double getStartPhase() const noexcept { return startPhase; }
    /** Index (0 .. 11) of the band-limited table read at the current frequency. */
    int getTableIndex() const noexcept { return tableIndex; }

    /** One output sample; blend 0 is the first source alone, 1 the second. */
    inline double getSample (double blend) noexcept
    {
        const int i = (int) phase;
        const double f = phase - i;
        double out = 0.0;

        if (table1 != nullptr)
        {
            const double* t = table1->getTable (tableIndex);
            out += (1.0 - blend) * (t[i] + f * (t[i + 1] - t[i]));
        }

        if (table2 != nullptr)
        {
            const double* t = table2->getTable (tableIndex);
            out += blend * (t[i] + f * (t[i + 1] - t[i]));
        }

        phase += increment;

        if (phase >= cycleLength)
            phase = std::fmod (phase, cycleLength);

        return out;
    }

private:
    void updateIncrement() noexcept;

    double cycleLength = 2048.0, phase = 0.0, frequency = 440.0, increment = 0.0, unused = 0.0;
    double startPhase = 0.0, sampleRate = 44100.0, sampleRateRec = 1.0 / 44100.0;
    MipMappedWaveTable* table1 = nullptr;
    MipMappedWaveTable* table2 = nullptr;
    int tableIndex = 0;
};

//==============================================================================
/** A stereo modulation source reading a WaveTable (its own sine, or a borrowed table) at a rate given
    as a cycle length in seconds or, tempo-synchronised, in beats. The right channel reads at the
    phase plus the stereo phase; each channel passes its smoother; muted, both outputs are 0.
*/
class LowFrequencyOscillator
{
public:
    LowFrequencyOscillator();
    ~LowFrequencyOscillator();

    void setSampleRate (double newSampleRate);
    /** A borrowed table (not owned); null restores an own sine table. */
    void setWaveTableToUse (WaveTable* table);
    /** Seconds, or beats with tempo sync; values not above 0 are ignored. */
    void setCycleLength (double newLength) noexcept;
    void setBeatsPerMinute (double newTempo) noexcept;
    void setTempoSync (bool shouldSync) noexcept;
    /** Degrees within 0 .. 360. */
    void setStartPhase (double degrees) noexcept;
    void setStereoPhase (double degrees) noexcept;
    void setMute (bool shouldMute) noexcept { settings->mute = shouldMute; }

    double getFrequency() const noexcept;
    const WaveTable* getWaveTable() const noexcept { return table; }
    int getPhasePosition() const noexcept { return phasePosition; }
    double getPhaseFraction() const noexcept { return phaseFraction; }
    int getIncrementPosition() const noexcept { return incrementPosition; }
    double getIncrementFraction() const noexcept { return incrementFraction; }

    void trigger() noexcept { setPhaseFromDegrees (settings->startPhase); }
    /** Degrees; values outside 0 .. 360 are wrapped into it. */
    void triggerWithPhase (double degrees) noexcept;
    void reset() noexcept;

    /** One stereo output sample; the phase advances. */
    void getSampleFrameStereo (double& left, double& right) noexcept;

private:
    struct Settings
    {
        double cycleLength = 0.25, startPhase = 0.0, stereoPhase = 0.0;
        double further[3] = { 1.0, 1.0, 1.0 };
        double beatsPerMinute = 120.0, sampleRate = 44100.0;
        bool mute = false, tempoSync = true;
    };

    void updateIncrement() noexcept;
    void setPhaseFromDegrees (double degrees) noexcept;

    WaveTable* table = nullptr;
    bool ownsTable = false;
    double phaseFraction = 0.0, incrementFraction = 0.0;
    int phasePosition = 0, incrementPosition = 0;
    SlewRateLimiter smootherL, smootherR;
    std::unique_ptr<Settings> settings;

    JUCE_DECLARE_NON_COPYABLE (LowFrequencyOscillator)
};

} // namespace Dravo
