#pragma once

namespace Dravo
{

/** An attack/release envelope follower: the state moves towards a rising input with the attack
    coefficient and towards a falling one with the release coefficient. A coefficient is
    exp (-1 / (0.001 t fs)) for a time t in milliseconds, 0 for t = 0.
*/
class AttackReleaseFollower
{
public:
    AttackReleaseFollower() { calculateCoefficients(); }

    /** Ignored unless positive and finite. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Milliseconds; negative values, NaN and infinities are ignored. */
    void setAttackTime (double newTime) noexcept;
    void setReleaseTime (double newTime) noexcept;
    void calculateCoefficients() noexcept;
    void reset() noexcept { state = 0.0; }

    inline double getSample (double in) noexcept
    {
        const double c = in > state ? attackCoefficient : releaseCoefficient;
        state = in + c * (state - in);
        return state;
    }

    double getAttackCoefficient() const noexcept { return attackCoefficient; }
    double getReleaseCoefficient() const noexcept { return releaseCoefficient; }
    double getAttackTime() const noexcept { return attackTime; }
    double getReleaseTime() const noexcept { return releaseTime; }
    double getState() const noexcept { return state; }

private:
    double attackCoefficient = 0.0, releaseCoefficient = 0.0, state = 0.0;
    double sampleRate = 44100.0;
    double attackTime = 10.0, releaseTime = 100.0;
};

//==============================================================================
/** The instantaneous envelope of a signal: the magnitude of the analytic signal that a quadrature
    network (elliptic, order 15) makes of it. A steady sine gives its amplitude.
*/
class InstantaneousEnvelopeDetector
{
public:
    /** Designs the network (allocating). */
    InstantaneousEnvelopeDetector();

    void reset() noexcept { network.reset(); }

    inline double getSample (double in) noexcept
    {
        const Complex z = network.getSample (in);
        return std::sqrt (z.re * z.re + z.im * z.im);
    }

    const QuadratureNetwork& getNetwork() const noexcept { return network; }

private:
    QuadratureNetwork network;
};

//==============================================================================
/** The level of a signal from its instantaneous envelope. Modes: 0 the envelope itself, 1 smoothed
    by the one-pole smoother, 2 through the attack/release follower, 3 (default) smoothed and then
    through the follower. The smoother's time constant is always the shorter of attack and release.
*/
class LevelDetector
{
public:
    LevelDetector();

    /** Ignored unless positive and finite. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Milliseconds; negative values (and NaN) are ignored. */
    void setAttackTime (double newTime) noexcept;
    void setReleaseTime (double newTime) noexcept;
    /** 0 to 3; others are ignored. */
    void setMode (int newMode) noexcept;
    void reset() noexcept;

    inline double getSample (double in) noexcept
    {
        const double envelope = detector.getSample (in);

        switch (mode)
        {
            case 0:
                return envelope;
            case 1:
                return smoother.getSample (envelope);
            case 2:
                return follower.getSample (envelope);
            default:
                return follower.getSample (smoother.getSample (envelope));
        }
    }

    int getMode() const noexcept { return mode; }
    const LeakyIntegrator& getSmoother() const noexcept { return smoother; }
    const AttackReleaseFollower& getFollower() const noexcept { return follower; }

private:
    void updateSmoother() noexcept;

    int mode = 3;
    InstantaneousEnvelopeDetector detector;
    LeakyIntegrator smoother;
    AttackReleaseFollower follower;
};

//==============================================================================
/** What dynamics processors share: level detection, a look-ahead delay of both channels and a gain
    follower. The look-ahead is 0 to capacity samples; the detector sees the input at once while the
    signal is heard that much later.
*/
class DynamicsProcessorBase
{
public:
    /** A capacity below 1 counts as 1. When the buffers cannot be allocated there is no look-ahead. */
    explicit DynamicsProcessorBase (int lookAheadCapacity);

    /** Ignored unless finite and above 0.01 Hz. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Milliseconds, for the gain follower and the level detector; negative values are ignored. */
    void setAttackTime (double newTime) noexcept;
    void setReleaseTime (double newTime) noexcept;
    /** Milliseconds; limited to the capacity when applied (NaN is ignored). */
    void setLookAheadTime (double newTime) noexcept;
    /** Derives the look-ahead in samples (a half rounds up) and the read position. */
    void setupLookAhead() noexcept;
    void reset() noexcept;

    int getLookAheadCapacity() const noexcept { return capacity; }
    int getLookAheadInSamples() const noexcept { return lookAheadSamples; }
    int getReadPosition() const noexcept { return readPosition; }
    int getWritePosition() const noexcept { return writePosition; }
    double getSampleRate() const noexcept { return sampleRate; }
    const LevelDetector& getLevelDetector() const noexcept { return levelDetector; }
    const AttackReleaseFollower& getGainFollower() const noexcept { return gainFollower; }

protected:
    /** Writes the frame into the look-ahead buffers and replaces it with the delayed frame. */
    inline void delayFrame (double* left, double* right) noexcept
    {
        if (bufferL == nullptr)
            return;

        // Read before the write, so that a look-ahead of the whole capacity (read position equal to
        // the write position) works; no look-ahead passes the frame through.
        const double inL = *left, inR = *right;

        if (lookAheadSamples > 0)
        {
            *left = bufferL[readPosition];
            *right = bufferR[readPosition];
        }

        bufferL[writePosition] = inL;
        bufferR[writePosition] = inR;

        if (++writePosition >= capacity)
            writePosition = 0;

        if (++readPosition >= capacity)
            readPosition = 0;
    }

    int writePosition = 0;
    int readPosition = 0;
    int capacity = 1;
    int lookAheadSamples = 0;
    std::unique_ptr<double[]> bufferL, bufferR;
    double lookAheadTime = 0.0;
    double sampleRate = 44100.0;
    LevelDetector levelDetector;
    AttackReleaseFollower gainFollower;
};

//==============================================================================
/** A compressor: above the threshold T the output level follows T + s (L - T), with s the slope
    (1 / ratio); below it the gain is 1. The gain reduction in dB runs through the gain follower
    (attack while the reduction grows) and applies to the look-ahead-delayed signal, times the
    automatic make-up gain. The stereo level is detected on the mid signal (L + R) / 2.
*/
class Compressor : public DynamicsProcessorBase
{
public:
    explicit Compressor (int lookAheadCapacity);

    /** dB, finite; recomputes the automatic gain. */
    void setThreshold (double newThreshold) noexcept;
    /** 1 or more (1 : 1 compresses nothing); s becomes 1 / ratio; recomputes the automatic gain. */
    void setRatio (double newRatio) noexcept;
    /** s from 0 (limiting) to 1; recomputes the automatic gain. */
    void setSlope (double newSlope) noexcept;
    void setAutoGain (bool shouldCompensate) noexcept;
    /** On: the automatic gain makes up the whole threshold rather than a full-scale input's reduction. */
    void setAutoGainCompensatesThreshold (bool shouldCompensateThreshold) noexcept;
    void updateAutoGainFactor() noexcept;

    /** The static curve: the gain in dB for a level in dB. */
    double getStaticGainDb (double levelDb) const noexcept
    {
        return levelDb > threshold ? (slope - 1.0) * (levelDb - threshold) : 0.0;
    }

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double level = levelDetector.getSample (0.5 * (*left + *right));
        const double gain = nextGain (level);
        delayFrame (left, right);
        *left *= gain;
        *right *= gain;
    }

    inline double getSample (double in) noexcept
    {
        double left = in, right = in;
        getSampleFrameStereo (&left, &right);
        return left;
    }

    double getThreshold() const noexcept { return threshold; }
    double getSlope() const noexcept { return slope; }
    double getRatio() const noexcept { return ratio; }
    double getAutoGainFactor() const noexcept { return autoGainFactor; }

private:
    inline double nextGain (double level) noexcept
    {
        const double levelDb = 8.685889638065037 * std::log (std::max (level, 1.0e-30));
        const double reductionDb = gainFollower.getSample (-getStaticGainDb (levelDb));
        return std::exp (-0.11512925464970228 * reductionDb) * autoGainFactor;
    }

    double threshold = 0.0;
    double ratio = 1.0;
    double slope = 1.0;
    double autoGainFactor = 1.0;
    bool autoGain = false;
    bool compensateThreshold = false;
};

//==============================================================================
/** A fourth-order Bessel lowpass (two sections, cutoff 0.005 times the sample rate) for smoothing a
    gain signal without overshoot; exactly unit gain at 0 Hz.
*/
class BesselFilterForGainSignal
{
public:
    BesselFilterForGainSignal() = default;

    void reset() noexcept { std::fill (std::begin (state), std::end (state), 0.0); }

    inline double getSample (double in) noexcept
    {
        double x = in;

        for (int s = 0; s < 2; ++s)
        {
            double* m = state + 4 * s; // x1, x2, y1, y2
            const double a1 = denominators[s][0], a2 = denominators[s][1];
            const double b0 = 0.25 * (1.0 + a1 + a2); // unit gain at 0 Hz
            const double y = b0 * (x + 2.0 * m[0] + m[1]) - a1 * m[2] - a2 * m[3];
            m[1] = m[0];
            m[0] = x;
            m[3] = m[2];
            m[2] = y;
            x = y;
        }

        return x;
    }

    const double* getState() const noexcept { return state; }

private:
    static constexpr double denominators[2][2] = { { -1.9369382160809758, 0.9393974130438469 },
                                                   { -1.915567043424698, 0.9175018345878514 } };
    double state[8] = {};
};

} // namespace Dravo
