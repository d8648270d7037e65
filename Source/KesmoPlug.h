#pragma once

#include "KesmoPrograms.h"

#include <cstdint>
#include <vector>

/** Recursive filter, delay and envelope states are stored as (value + 0.1) - 0.1 in their own
    precision: anything far below the audible floor collapses to an exact 0 instead of decaying
    through the denormal range, which would cost hundreds of cycles per operation.
    Double states use the single-precision constant widened, so both precisions flush alike.
*/
namespace KesmoDenormal
{
inline float guard (float value) noexcept
{
    return (value + 0.1f) - 0.1f;
}

inline double guard (double value) noexcept
{
    constexpr double offset = (double) 0.1f;
    return (value + offset) - offset;
}
} // namespace KesmoDenormal

//==================================================================================================
/** The stereo echo of the master effects: one 65536-sample line per channel, per-channel tempo
    sync, a resonant low-pass in the feedback path and a cross (ping-pong) mode.

    Both lines are allocated by the constructor; nothing here allocates afterwards.
*/
class FxDelay
{
public:
    static constexpr int lineLength = 65536;
    static constexpr int minimumLength = 16;

    FxDelay();

    /** Processes the two buffers in place; on return each holds only the delayed (wet) signal.

        Times are 0..1: one second per unit without sync, one beat per unit with sync (tempo in
        beats per minute). Lengths are clamped to 16..65536 samples. Feedback amounts are 0..1 and
        scaled by 0.97 so that echoes always decay. A filterFrequency of exactly 1.0 bypasses the
        feedback filter; otherwise it maps to a cutoff of 20..22050 Hz (kept below sampleRate x 0.408),
        with resonance 0..1. A non-zero cross feeds each line from the other one.
    */
    void processBlock (float* left,
                       float* right,
                       int numSamples,
                       float timeLeft,
                       float timeRight,
                       float feedbackLeft,
                       float feedbackRight,
                       int syncLeft,
                       int syncRight,
                       float filterFrequency,
                       float resonance,
                       int cross,
                       float sampleRate,
                       float tempo) noexcept;

    /** Silences the lines and the filter memories; coefficients stay. */
    void clear() noexcept;

private:
    /** State-variable filter in zero-delay-feedback form with a soft limit on its band-pass state,
        run here as a low-pass. One coefficient set, one state pair per line. */
    struct FeedbackFilter
    {
        struct State
        {
            double s1 = 0.0, s2 = 0.0;
        };

        int mode = 1; // 1 = low-pass
        double cutoff = 0.0, sampleRate = 0.0, resonance = 0.0;
        bool initialised = false;
        double g = 0.0, h = 0.0, k = 0.0, gain = 1.0;
        double mixLowPass = 1.0, mixBandPass = 0.0, mixHighPass = 0.0;
        State left, right;

        void update (double newCutoff, double newSampleRate, double newResonance) noexcept;
        float process (float input, State& state) const noexcept;
    };

    static int lengthInSamples (float time, int sync, float sampleRate, float tempo) noexcept;

    // Kept modulo the line length: only its residue is ever used, and a free-running count would
    // overflow after some hours of audio.
    int writePosition = 0;
    std::vector<float> leftLine, rightLine;
    FeedbackFilter filter;

    JUCE_DECLARE_NON_COPYABLE (FxDelay)
};

//==================================================================================================
/** The reverb of the master effects: a plate-style network with input bandwidth filters, a
    predelay, four input diffusers and a two-branch recirculating tank with damping, plus an
    early-reflection section. The output blends early reflections and tank taps.

    The fifteen lines (96000 floats each) are allocated by the constructor; nothing allocates
    afterwards. Settings are plain stores, except the size, which rebuilds and silences the tank.
    A flush clears only the part of each line that was written since it was last cleared: at the
    usual rates that is a small share of the room, and all sounds off runs on the audio thread.
*/
class FxReverb
{
public:
    static constexpr int maxLineLength = 96000;

    /** Silent, at 44100 Hz, with damping 1, density 1, bandwidth 1, predelay 0, decay 0.5, size 1,
        early 0.5, mix 0.3 and output gain 1. */
    FxReverb();

    /** Silences every line and filter and re-derives the line lengths from the rate and size. */
    void flush() noexcept;

    /** Line lengths, the predelay and the filter cutoffs are derived from this rate, so it must be
        the rate the reverb runs at. A change flushes; the same rate again does nothing. */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    void setDamping (float value) noexcept { damping = value; }     ///< 0..1, 1 = brightest tank
    void setDensity (float value) noexcept { density = value; }     ///< 0..1
    void setBandwidth (float value) noexcept { bandwidth = value; } ///< 0..1, input low-pass
    void setDecay (float value) noexcept { decay = value; }         ///< 0..1
    void setPredelay (float value) noexcept { predelay = value; }   ///< 0..1 of 200 ms
    void setEarly (float value) noexcept { early = value; }         ///< 0 early only .. 1 tank only
    void setMix (float value) noexcept { mix = value; }             ///< 0 dry .. 1 wet
    /** 0.05..1, scales the tank lines; silences and rebuilds the tank on every call. */
    void setSize (float value) noexcept;

    /** Renders numSamples samples. The outputs may be the input buffers: every sample is read
        before it is written. Smoothed settings reach their targets at the block's last sample. */
    void
    processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

private:
    static constexpr int maxTaps = 6;
    static constexpr int filterUpdateInterval = 44;

    struct Line
    {
        std::vector<float> data;
        int position = 0;
        int length = 0;
        int used = 0; ///< frames from the start written since the last reset: all a reset must clear
        int numTaps = 0;
        int tapStart[maxTaps] = {};
        int tap[maxTaps] = {};

        void reset (int newLength, const float* tapTimes, int tapCount, double samplesPerUnit) noexcept;
        float delay (float input) noexcept;
        float allPass (float input, float coefficient) noexcept;
        float readTap (int index) noexcept;
    };

    struct LowPass
    {
        float fs = 176400.0f, fc = 1000.0f, q = 2.0f, f = 0.0f;
        float low = 0.0f, band = 0.0f, high = 0.0f;

        void setCutoff (float cutoff) noexcept;
        float process (float input) noexcept;
    };

    struct Smoothed
    {
        float current = 0.0f, increment = 0.0f;

        void prepare (float target, int numSamples) noexcept { increment = (target - current) / (float) numSamples; }
        float next() noexcept { return current += increment; }
    };

    void resetTank() noexcept;
    int samples (double seconds) const noexcept;

    enum LineIndex
    {
        predelayLine,
        diffuser1,
        diffuser2,
        diffuser3,
        diffuser4,
        leftAllPass1,
        leftDelay1,
        leftAllPass2,
        leftDelay2,
        rightAllPass1,
        rightDelay1,
        rightAllPass2,
        rightDelay2,
        earlyLeft,
        earlyRight,
        numLines
    };

    Line lines[numLines];
    float diffuserCoefficient[4] = { 0.75f, 0.75f, 0.625f, 0.625f };
    LowPass bandwidthLeft, bandwidthRight, dampingLeft, dampingRight;

    float damping = 1.0f, density = 1.0f, bandwidth = 1.0f, predelay = 0.0f, decay = 0.5f;
    float size = 1.0f, early = 0.5f, mix = 0.3f, outputGain = 1.0f;
    Smoothed dampingFrequency, densityCoefficient, bandwidthFrequency, predelaySamples, decayFactor, smoothedMix;

    double sampleRate = 44100.0;
    float feedbackFromLeft = 0.0f, feedbackFromRight = 0.0f;
    int filterCounter = 0;

    JUCE_DECLARE_NON_COPYABLE (FxReverb)
};

//==================================================================================================
/** The master effects on the main stereo pair, driven by the current program's effect settings:

    daft coefficient update; Pre stage (bit reducer, daft, saturation); chorus, delay and reverb on
    their sends, each added to the main pair; Post stage (bit reducer, daft, saturation); stereo
    rotation; rock; soft clip.

    All running state lives here and persists across blocks and program changes, so tails go on
    with no voice sounding. Switching an effect off freezes its state. Buffers are sized by the
    constructor and by prepare(); process() never allocates.
*/
class KesmoMasterEffects
{
public:
    /** Ready to run at 44100 Hz. */
    KesmoMasterEffects();

    /** For a new output rate: sizes the chorus rings (keeping them when their length is unchanged),
        restarts the chorus oscillators, computes the rock coefficients and sets the reverb's rate
        (which flushes it when the rate changes). Allocates; not for the audio thread. */
    void prepare (double outputSampleRate);

    /** The memories that the processor's release of resources clears: chorus rings and oscillators,
        delay lines, reverb. Allocation-free. */
    void clearSendEffects() noexcept;

    /** All sounds off: clearSendEffects() and the saturation's history and filters.
        Allocation-free. */
    void allSoundsOff() noexcept;

    /** Runs the chain on the main pair in place. The send pairs hold what the voices sent; the send
        of each enabled send effect is processed in place (left wet) and added to the main pair.
        sampleRate is the output rate the chain was prepared for; bpm is the tempo for the delay's
        sync. */
    void process (const KESMO_PROGRAM& program,
                  float* mainL,
                  float* mainR,
                  float* chorusL,
                  float* chorusR,
                  float* delayL,
                  float* delayR,
                  float* reverbL,
                  float* reverbR,
                  int numSamples,
                  float sampleRate,
                  double bpm) noexcept;

private:
    //==============================================================================================
    struct BitReducer
    {
        int bits = 0; // 0 forces the first computation
        float step = 0.0f;
    };

    struct DaftChannel
    {
        double z[8] = {};
        double previousOutput = 0.0;
        double minimum = 0.0, maximum = 0.0, feedback = 0.0;
        double phase = 0.0, increment = 0.0, depth = 0.0;
    };

    struct Saturation
    {
        static constexpr int historyLength = 1024;
        static constexpr int historyWrap = 1000;

        float lp[2][4] = {};
        float hp[2] = {};
        float lastDrive = -1.0f, lastRate = -1.0f;
        float inputGain = 0.0f, outputGain = 0.0f, lowPass = 0.0f, highPass = 0.0f;
        int tapA = 0, tapB = 0;
        float history[2][historyLength] = {};
        int position = 0;
    };

    struct ChorusRing
    {
        std::vector<float> data;
        int mask = 0;
        int nominalLength = 0;
        int writePosition = 0;
    };

    struct ChorusOscillator
    {
        double previous1 = 0.0, previous2 = 0.0, coefficient = 0.0;
    };

    struct Chorus
    {
        float sampleRate = 44100.0f;
        double depthScale = 256.0;
        float rate = 1.0f, phaseOffset = 0.0f; // cached inputs of the oscillators
        double phase = 0.0;
        ChorusOscillator oscillators[2];
        ChorusRing rings[2];
    };

    struct ReverbSettings
    {
        float damping = -1.0f, density = -1.0f, bandwidth = -1.0f, decay = -1.0f;
        float predelay = -1.0f, size = -1.0f, early = -1.0f;
    };

    struct Rotation
    {
        double theta = 0.0, cosine = 1.0, negativeSine = -0.0;
    };

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        float process (float input) noexcept;
    };

    struct RockChannel
    {
        Biquad sections[3];
        float gain = 0.0f;
        float attack = 0.0f, release = 0.0f;
    };

    //==============================================================================================
    void runStage (const KESMO_PROGRAM& program, int stage, float* left, float* right, int n, float sr) noexcept;
    void updateDaft (float frequency, float sr) noexcept;
    void processBitReducer (float amount, float* left, float* right, int n) noexcept;
    void processDaft (float* left, float* right, int n) noexcept;
    void processSaturation (float drive, float* left, float* right, int n, float sr) noexcept;
    void processChorus (const KESMO_PROGRAM& program, float* left, float* right, int n, float sr) noexcept;
    void processReverb (const KESMO_PROGRAM& program, float* left, float* right, int n) noexcept;
    void processRotation (float degrees, float* left, float* right, int n) noexcept;
    void processRock (float* left, float* right, int n) noexcept;
    static void processSoftClip (float* left, float* right, int n) noexcept;

    void seedChorusOscillators (double sr) noexcept;
    void clearChorus() noexcept;
    void clearSaturation() noexcept;
    void computeRockCoefficients (float sr) noexcept;

    BitReducer bitReducer;
    DaftChannel daft[2];
    Saturation saturation;
    Chorus chorus;
    FxDelay delay;
    FxReverb reverb;
    ReverbSettings reverbSettings;
    Rotation rotation;
    RockChannel rock[2];

    JUCE_DECLARE_NON_COPYABLE (KesmoMasterEffects)
};
