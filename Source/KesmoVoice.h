#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <dravo/dravo.h>

#include "KesmoInterpolator.h"
#include "KesmoPrograms.h"

#include <cstdint>
#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

struct KesmoMidiManager;

//==================================================================================================
/** The buffers a voice renders into, filled by the engine for every render call. The output and send
    pointers hold output-rate frames; voiceL and voiceR hold at least oversampling x block frames and
    are the voice's scratch pair. An Out pair may be two null pointers when its bus is absent. The
    voice never reads spareL and spareR.
*/
struct KesmoVoiceBuffers
{
    float* mainL;
    float* mainR;
    float* outAL;
    float* outAR;
    float* outBL;
    float* outBR;
    float* outCL;
    float* outCR;
    float* outDL;
    float* outDR;
    float* voiceL;
    float* voiceR;
    float* chorusL;
    float* chorusR;
    float* delayL;
    float* delayR;
    float* reverbL;
    float* reverbR;
    float* spareL;
    float* spareR;
    /** Null, or KesmoVoice::scratchRows rows of the internal block size the voices were prepared for:
        work space the voices share, as they render one after another (their own is used otherwise). */
    float* voiceScratch;
};

//==================================================================================================
/**
    One sounding note of one zone.

    trigger() starts it, process() renders one sub-block at the internal rate (output rate x
    oversampling) into the scratch pair, brings it down to the output rate, spreads it by unison and
    adds it into its output pair and the effect sends. The voice has finished when its amplitude
    envelope is idle.

    prepareToPlay() runs on the message thread with processing suspended and is the only place that
    allocates; trigger() and process() run on the audio thread, take no lock and allocate nothing.
    The fields are public because the engine's note handling and block render work on them directly
    (stealing by serial, note-off by key, release entries, recycling).
*/
class KesmoVoice
{
public:
    /** Stages of both envelopes; the amplitude envelope's return to idle ends the voice. */
    enum EnvelopeStage : int32_t
    {
        stageIdle = 0,
        stageAttack = 1,
        stageDecay = 2,
        stageSustain = 3,
        stageRelease = 4,
        stageFastRelease = 5,
        stageTail = 6
    };

    /** The state of one envelope. Times are in frames of the internal rate; the cached (time, curve)
        pairs are those the step coefficients were last computed for. */
    struct VoiceEnvelope
    {
        int32_t stage = stageIdle;
        float rate = 44100.0f;
        float attackTime = 1.0f, attackShape = 0.5f;
        float decayTime = 1.0f, decayShape = 0.5f;
        float releaseTime = 1.0f, releaseShape = 0.5f;
        float sustain = 1.0f;
        float oneMinusSustain = 0.0f;
        // The step and the progress are doubles: see the envelope curves in KesmoVoice.cpp.
        double stepMultiplier[7] = {};
        double stepIncrement[7] = {};
        double progress = 0.0;
        float level = 0.0f;
        float startLevel = 0.0f;
        int32_t tailCountdown = 0;
        float fastReleaseRate = 0.0f; ///< rate the fast-release coefficients were computed for, 0 for none

        /** Note-off: an envelope that is neither idle nor in its tail releases from its current level. */
        void enterRelease() noexcept { enterFalling (stageRelease); }

        /** Stealing and all-sounds-off: the same with the 4 ms fast release, which ends in idle. */
        void enterFastRelease() noexcept { enterFalling (stageFastRelease); }

    private:
        void enterFalling (int32_t newStage) noexcept
        {
            if (stage == stageIdle || stage == stageTail)
                return;

            stage = newStage;
            progress = 1.0f;
            startLevel = level;
        }

    public:
        /** True while a segment runs (attack, decay, sustain, release or fast release); false when idle
            and in the silent tail after a release, whose level is exactly 0. */
        bool is_working() const noexcept { return stage != stageIdle && stage != stageTail; }

        /** Sets the segments as a voice does for every block: the rate in Hz, the times, shapes and
            sustain as the zone's normalised values (a shape of 0.5 is a straight segment). */
        void update (double sampleRate,
                     float attack,
                     float attackShape,
                     float decay,
                     float decayShape,
                     float sustainLevel,
                     float release,
                     float releaseShape) noexcept;

        /** One frame, as the amplitude envelope with the sustain pedal up; returns the level. */
        float step() noexcept;
    };

    /** One delay tap of a unison bank. */
    struct UnisonTap
    {
        float increment = 0.0f; ///< phase step per update
        float phase = 0.0f;     ///< -1..1
        float previousDelay = 0.0f;
        float currentDelay = 0.0f;
        float rateFactor = 1.0f; ///< 0.5..2
    };

    /** The ring of a unison bank: about one second of floats at the output rate, in memory that the
        system commits page by page as the ring is first written, so that the ring of a voice that never
        plays unison costs no memory. clear() gives the pages back (the ring reads zeros again);
        commit() has the system provide them at once, without changing what the ring holds, so that a
        voice that starts unison later writes into memory that is already there. */
    class UnisonRing
    {
    public:
        UnisonRing() = default;
        ~UnisonRing();

        /** A ring of `length` zeros, replacing the present one. Throws std::bad_alloc. */
        void allocate (int length);
        void clear() noexcept;
        void commit() noexcept;

        float* get() const noexcept { return data; }
        float& operator[] (size_t index) const noexcept { return data[index]; }
        bool operator== (std::nullptr_t) const noexcept { return data == nullptr; }
        bool operator!= (std::nullptr_t) const noexcept { return data != nullptr; }

    private:
        float* data = nullptr;
        size_t bytes = 0;

        JUCE_DECLARE_NON_COPYABLE (UnisonRing)
    };

    /** The unison ensemble of one channel: up to 8 slowly modulated delay taps over a ring of about one
        second at the output rate. */
    struct UnisonBank
    {
        static constexpr int maxTaps = 8;

        UnisonTap taps[maxTaps];
        int32_t numTaps = 1;
        float baseRate = 1.0f; ///< a tap's nominal period is rateFactor / baseRate seconds
        double rate = 44100.0; ///< the output rate the bank runs at
        bool firstUpdate = false;
        float detune = 10.0f;    ///< cents
        int32_t interval = 0;    ///< output frames between tap updates, less one
        int32_t counter = 0;     ///< frames since the last tap update
        int32_t ringLength = -1; ///< -1 until prepared
        int32_t writeIndex = 0;
        float gain = 1.0f;
        float inverseInterval = 0.0f;
        UnisonRing ring;
        float depth = 0.0f;          ///< delay modulation depth in frames
        bool ringNeedsClear = false; ///< set up for a note without unison: silence the ring before use
    };

    /** State of one voice filter, both channels: the coefficients with the six inputs they were
        computed for (the first frame always computes), the integrator states, which only a fresh
        trigger clears, and the drive stage's gains. See KesmoVoiceModulation. */
    struct VoiceFilter
    {
        int32_t filterType = 1;
        double cutoffHz = 0.0, rate = 0.0, resonance = 0.0, drive = 0.0;
        bool compensate = false;
        double g = 0.0, h = 0.0, k = 0.0, gain = 0.0;
        double lowpassMix = 0.0, bandpassMix = 0.0, highpassMix = 0.0;
        double s1[2] = {}, s2[2] = {};
        double driveComputed = 0.0;
        double preGain = 1.0, postGain = 1.0;
    };

    /** State of one LFO: the Free-mode rate and delay caches, the phase (-1..1), the delay count and
        the last waveform value. See KesmoVoiceModulation. */
    struct VoiceLfo
    {
        float cachedRate = -1.0f;
        float cachedIncrement = 0.0f;
        float cachedDelay = 0.0f;
        double cachedDelayRate = 0.0; ///< internal rate for which the Free delay was computed
        bool delayFromSync = false;   ///< delayFrames holds a Sync count, not the Free one
        float cyclePhase = 0.0f;
        int32_t delayCounter = 0;
        int32_t delayFrames = 0;
        float currentValue = 0.0f;
    };

    //==============================================================================================
    /** An idle voice with a default zone copy; the unison taps draw their start phases from the
        voice generator (left bank first). */
    KesmoVoice();
    ~KesmoVoice();

    /** Prepares for an internal rate (output rate x oversampling, Hz) and internal block size (block x
        oversampling), with the decimation factor (the oversampling clamped to 2..4) and the
        oversampling factor itself (1, 2 or 4; 0 takes the decimation factor). Sizes the unison rings
        and, with withStretch, makes the time stretcher and its work buffer (without, a stretcher of an
        earlier preparation is let go: the stretch mode then plays silence until one is put in place
        with swapStretch). It allocates: call it with processing suspended. Allocation failures
        propagate (std::bad_alloc). Keeps the note state.
    */
    void prepareToPlay (double internalSampleRate,
                        int internalBlockSize,
                        int decimationFactor,
                        int oversampling = 0,
                        bool withStretch = true);

    /** The time stretcher of the stretch pitch mode with its work buffer. */
    struct Stretch
    {
        // Out of line, where the stretcher's type is known.
        Stretch();
        ~Stretch();
        Stretch (Stretch&&) noexcept;
        Stretch& operator= (Stretch&&) noexcept;

        std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
        juce::AudioBuffer<float> buffer;
    };

    /** Makes a stretcher for the rate and block size this voice was prepared for, sized in advance for
        every time ratio from stretchRatioLow to stretchRatioHigh, so that pitch changes within that
        range never make it allocate. Allocates (throws std::bad_alloc) and touches nothing of the
        voice: it may run on any thread while the voice plays. */
    Stretch makeStretch() const;

    /** Puts a stretcher made by makeStretch in place and hands back the voice's previous one, to be let
        go off the audio thread. The voice must not be rendering meanwhile. */
    Stretch swapStretch (Stretch&& replacement) noexcept;

    bool hasStretcher() const noexcept { return stretcher != nullptr; }

    /** The range of time ratios (stretch factor x pitch ratio) the stretcher is made for. The pitch of a
        stretched note is its feed's speed and the stretcher's time ratio, never the stretcher's own
        pitch scale, whose resampler allocates whenever the scale changes. */
    static constexpr double stretchRatioLow = 0.25, stretchRatioHigh = 4.0;

    /** Has the system provide the unison rings' memory now (see UnisonRing::commit). Safe while the
        voice plays. */
    void commitUnisonRings() noexcept;

    /** Starts this voice on zone zoneIndex of the program, or restarts it when it is still sounding
        (Mono and Poly keep the old position as a 20 ms tail, Legato keeps playing). A zone index
        outside the program records only the program; a black key in white-key slice mode whose white
        key below has a slice records only the program and an empty slice and does not start. The two
        float arguments are not read. triggerMode is 0 for an attack zone, 1 for a release zone.
    */
    void trigger (KESMO_PROGRAM* program,
                  int zoneIndex,
                  int key,
                  int velocity,
                  int previousKey,
                  int previousVelocity,
                  bool legato,
                  float,
                  float,
                  int triggerMode,
                  int triggerSerial);

    /** Restarts both envelopes for a new note: attack (or release for a release zone), from silence
        (full level for a release zone), or from the current level when restartFromCurrent is set. */
    void triggerEnvelopes (bool restartFromCurrent) noexcept;

    /** Renders numSamples internal frames (output frames x oversampling) and adds the output-rate result
        into the zone's output pair and the effect sends. bend is the pitch bend -1..1, wheel the
        modulation wheel 0..1, hold the sustain pedal, tempo in beats per minute, interpolation 0
        "Normal", 1 "High", 2 "Extreme", oversampling 1, 2 or 4. The zone is read from program by
        zoneIndex; a missing zone or wave ends the voice at once without output. midi is not read.
    */
    void process (KESMO_PROGRAM* program,
                  KesmoVoiceBuffers buffers,
                  KesmoMidiManager& midi,
                  int numSamples,
                  float bend,
                  float wheel,
                  bool hold,
                  float tempo,
                  int interpolation,
                  int oversampling);

    /** Starts a 20 ms parameter ramp toward the program's zone values and the live bend and wheel. */
    void startParameterRamp() noexcept;

    /** True while the amplitude envelope is not idle. */
    bool isSounding() const noexcept { return ampEnv.stage != stageIdle; }

    //==============================================================================================
    /** The engine's random generator, shared by every voice (unison taps, LFOs): values
        0..2^31 - 1. Lock-free, unlike the C library's, and reseeded at note starts. */
    static void seedRandom (uint32_t seed) noexcept;
    static uint32_t nextRandom() noexcept;
    /** nextRandom() scaled to 0..1. */
    static float nextRandomUnit() noexcept;

    /** Rows of the internal block size a voice works in while it renders (see KesmoVoiceBuffers). */
    static constexpr int scratchRows = 5;

    /** False when every render call is lent the engine's shared scratch (KesmoVoiceBuffers::
        voiceScratch, which must then be set): preparation then sizes none of the voice's own. */
    bool ownsScratch = true;

    /** Output frames the stretcher holds back (its latency), 0 before preparation. */
    int getStretcherLatency() const noexcept;

    //==============================================================================================
    int32_t serial = 0;
    double sampleRate = 44100.0; ///< internal rate
    int32_t blockSize = 128;     ///< internal block size
    int32_t decimation = 2;      ///< decimation factor the decimators are designed for
    int32_t oversampling = 2;    ///< oversampling the unison banks are built for
    float rampCoefficient = 0.0f;
    float glidePitch = 0.0f;  ///< octaves
    float bendInput = 0.0f;   ///< -1..1
    float wheelInput = 0.0f;  ///< 0..1
    float keyDistance = 0.0f; ///< key minus previous key
    int32_t rampCountdown = 0;
    bool recopyZone = true;
    int32_t loopBackward = 0;
    int32_t age = 0;
    int32_t legato = 0;
    float lastPitchExponent = 0.0f;
    float lastPitchRatio = 1.0f;
    double position = 0.0; ///< frames of the wave, without the guard frames
    double sliceEnd = 0.0;
    double tailPosition = 0.0;
    float tailGain = 1.0f;
    int32_t slice = -1;
    int32_t key = 96, velocity = 64;
    int32_t previousKey = 96, previousVelocity = 64;
    int32_t triggerMode = 0;
    int32_t pitchMode = 0;
    KESMO_PROGRAM* program = nullptr;
    KESMO_ZONE zone; ///< copy of the zone; shares the program zone's wave and never frees it
    int32_t zoneIndex = 0;
    int32_t previousZoneIndex = -1;
    KesmoInterpolator interpolator;
    Dravo::EllipticSubBandFilter decimatorL, decimatorR; ///< the design, and the decimation at another factor
    Dravo::PolyphaseDecimator decimatorPair;             ///< both channels at the designed factor
    VoiceFilter filter1, filter2;
    UnisonBank unisonL, unisonR;
    VoiceEnvelope ampEnv, modEnv;
    VoiceLfo lfo1, lfo2;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    juce::AudioBuffer<float> stretchBuffer;
    int32_t latencyToDrop = 0;

private:
    struct Block;

    const KESMO_ZONE* findZone (const KESMO_PROGRAM* source) const noexcept;
    void setUpUnisonBank (UnisonBank& bank, const KESMO_ZONE& source) noexcept;
    void setUpBlock (Block& block,
                     const KESMO_ZONE& source,
                     const KESMO_PROGRAM& sourceProgram,
                     int interpolation,
                     float tempo) noexcept;
    void updateGlideStep (Block& block, float glide) const noexcept;
    void updateLoopRegion (Block& block, float loopStartSum, float loopEndSum) const noexcept;
    /** One frame of a parameter ramp; true when the values derived from the zone copy changed. */
    bool rampStep (Block& block, const KESMO_ZONE& source) noexcept;
    bool rampValues (Block& block, const KESMO_ZONE& source) noexcept; // the ramp step after the bend's
    // One frame's modulation: the LFOs and envelopes (leaving A and M in the block), the loop and pitch
    // sums, then the filters and the pan sum after the source frame.
    void stepModulationSources (Block& block) noexcept;
    void modulatePlayback (Block& block) noexcept;
    void modulateOutput (Block& block, float& left, float& right) noexcept;
    double pitchIncrement (const Block& block) noexcept;
    void moveGlide (const Block& block) noexcept;
    void enterSampleEndTail() noexcept;
    void advance (Block& block, double increment) noexcept;

    template <int interpolation>
    void sourceFrame (Block& block, double increment, float& left, float& right) noexcept;
    template <int interpolation>
    void renderResampling (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;
    // The resampling render without modulation of the pitch, the loop or the pan, without crossfade
    // or retrigger tail: the per-frame work of most notes, in one loop. The unmodulated form has no
    // LFOs and no modulated filter; the modulated one steps the LFOs and follows the filters' sums.
    bool isPlain (const Block& block) const noexcept;
    bool isUnmodulated (const Block& block) const noexcept;
    template <int interpolation, int os, bool stereo, bool modulated>
    void renderPlain (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;
    template <int interpolation, bool modulated>
    void renderPlainFor (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;
    template <int interpolation, bool modulated>
    void renderPlainPiece (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;
    // An ended voice in its silent tail: true when the call's frames need no rendering.
    bool skipSilentTail (Block& block, const KESMO_ZONE& z, int numFrames) noexcept;
    template <int interpolation>
    void feedStretcher (Block& block, int numFrames, double increment) noexcept;
    void renderStretched (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;
    void shapeFrames (Block& block, const KESMO_ZONE& source, float* outL, float* outR, int numFrames) noexcept;

    double stretchTimeRatio = 1.0; // what the stretcher was last given
    // Where the end of a sample is in the stretcher's output, in output frames since the trigger.
    double stretchFedFrames = 0.0, stretchPlayedFrames = 0.0, stretchEndFrame = -1.0;
    bool feedingStretcher = false, stretcherWasReset = false;
    bool stretcherNeedsReset = false; // a fresh note's first stretched render resets the stretcher
    double pitchRatio = 1.0;          // 2^lastPitchExponent, kept in double

    // The work rows of a plain render when the engine lends none: the frames' gains, applied after its
    // source loop and filters, and the filters' recorded inputs (two cutoff rows, two resonance rows),
    // filterGainsSize frames a row.
    std::unique_ptr<float[]> filterGains;
    int32_t filterGainsSize = 0;

    // The inputs of the last ramp step that moved nothing (the zone's ramped values, the wheel, the
    // velocity, the zone's velocity-to-morph and the ramp coefficient): while they and the copy stand,
    // every step moves nothing.
    static constexpr int numRampedParameters = 19;
    RTPAR heldRampTargets[numRampedParameters];
    float heldRampInputs[4] {};
    bool rampHeld = false;

    JUCE_DECLARE_NON_COPYABLE (KesmoVoice)
};
