#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

/*
    The instrument's data records: the zone, the program with its eight macros, the macro links,
    the MIDI window corners and the value-and-sense pair, their two default sets ("New" from init,
    "Missing" from the document readers) and their document elements.

    The records are plain data on purpose: a voice keeps a byte-for-byte copy of its zone, and
    zones move between array slots bitwise. Only the operations declared here transfer or
    duplicate the owned memory (a zone's wave, a program's zone array, a macro's link array).

    Documents come from anywhere, so every count, index and position read from one is limited
    before it sizes an allocation or indexes an array (see the limits below).
*/

//==================================================================================================
/** A modulatable value and its morph depth. A voice uses clamp (value + sense x morph, 0, 1). */
struct RTPAR
{
    float value; ///< normalised value, normally 0..1
    float sense; ///< morph depth, -1..1
};

/** One macro target: the macro value m drives the parameter to min + (max - min) x m. */
struct RTLINK
{
    int32_t zone_index;      ///< zone of the program, or negative for every zone
    int32_t parameter_index; ///< zone parameter, 0..136
    float min_value;         ///< normalised parameter value at macro value 0
    float max_value;         ///< normalised parameter value at macro value 1

    /** The parameter value at macro position x (0..1): min + (max - min) x in single precision,
        limited to 0..1. */
    float get_value (float x) const noexcept
    {
        const float v = min_value + (max_value - min_value) * x;
        return v < 0.0f ? 0.0f : juce::jmin (v, 1.0f);
    }
};

//==================================================================================================
/** A snapshot of MIDI input values; two of them are the corners of a zone's MIDI window. */
struct KESMO_MIDISTATE
{
    static constexpr int numControllers = 128;

    int32_t midi_key;     ///< 0..119
    int32_t midi_vel;     ///< 0..127
    int32_t midi_bend;    ///< -8192..8192
    int32_t midi_chanaft; ///< channel pressure 0..127
    int32_t midi_polyaft; ///< polyphonic pressure 0..127
    int32_t midi_cc[numControllers];

    /** Sets the low corner of a window (key 0, velocity 0, bend -8192, pressures and controllers 0)
        or the high corner (119, 127, 8192, 127, 127, controllers 127). */
    void init (bool lowCorner);

    // Script accessors: the setters clamp to the ranges above.
    int32_t get_midi_key() const { return midi_key; }
    void set_midi_key (int32_t v);
    int32_t get_midi_vel() const { return midi_vel; }
    void set_midi_vel (int32_t v);
    int32_t get_midi_bend() const { return midi_bend; }
    void set_midi_bend (int32_t v);
    int32_t get_midi_chanaft() const { return midi_chanaft; }
    void set_midi_chanaft (int32_t v);
    int32_t get_midi_polyaft() const { return midi_polyaft; }
    void set_midi_polyaft (int32_t v);
    /** Controller value, 0 for a controller number outside 0..127. */
    int32_t get_midi_cc (int32_t index) const;
    /** Stores v clamped to 0..127; does nothing for a controller number outside 0..127. */
    void set_midi_cc (int32_t index, int32_t v);
};

//==================================================================================================
/** A named macro with the links it drives. The program releases the link array (the macro itself
    owns no destructor, so that it stays a plain record). */
struct KESMO_MACRO
{
    /** Link counts above this read from a document give no links: no real macro comes near it. */
    static constexpr int32_t maxLinks = 16384;

    char name[64];
    RTPAR value;
    RTLINK* plinks;
    int32_t num_links;

    /** A macro named "Macro 1" with value 0 and no links. */
    KESMO_MACRO() { init (1); }

    /** Name "Macro " + number, value 0 and sense 0, no links; an existing link array is forgotten,
        not released. */
    void init (int number);

    /** Bounded UTF-8 copy into the 64-byte name (KesmoUtils::copyUtf8ToField: ill-formed bytes
        become U+FFFD, whole characters only); null clears the field. */
    void set_name (const char* text);

    /** Releases the link array and leaves the macro without links. */
    void delete_links();

    /** Appends a link to every zone (zone index -1), parameter 0, minimum 0, maximum 1, and returns
        it. The links move into a new array one longer, in their order. */
    RTLINK* add_link();

    int32_t get_num_links() const { return num_links; }
    /** The link, or null outside 0..num_links - 1. */
    RTLINK* get_link (int32_t index) const;
    RTLINK* get_link_unchecked (int32_t index) const { return plinks + index; }
};

//==================================================================================================
/** One sample with everything about how it plays. Plain data: init gives every field its "New"
    default, and ppwavedata is the only owned member. */
struct KESMO_ZONE
{
    static constexpr int32_t guardSamples = 256; ///< zero samples before and after the frames
    static constexpr int32_t maxCues = 128;      ///< entries of cue_pos
    static constexpr int32_t numModSlots = 13;   ///< entries of a modulation destination mask
    static constexpr int32_t numModDestinations = 14;
    /** The largest frame count whose buffer length (frames + 512) still fits a signed 32-bit count. */
    static constexpr int32_t maxFrames = std::numeric_limits<int32_t>::max() - 2 * guardSamples;
    /** The highest root key a stored zone keeps: what a slice render gives its last zone from root
        key 127 on white keys (a chromatic render stays below). Keys above 127 answer no note. */
    static constexpr int32_t maxRootKey = 127 + 12 * ((maxCues - 1) / 7) + 11;

    //==============================================================================================
    char name[64];
    char path[256];
    int32_t num_channels;
    int32_t num_samples;
    int32_t sample_rate;
    int32_t mp_num_ticks;
    int32_t mp_synchro;
    int32_t mp_gain; ///< dB, -96..96
    int32_t mp_pan;  ///< -100..100
    int32_t loop_mode;
    int32_t loop_start;
    int32_t loop_end;
    float loop_crossfade_len;
    KESMO_MIDISTATE lo_input_range;
    KESMO_MIDISTATE hi_input_range;
    int32_t midi_trigger;
    int32_t midi_root_key;
    int32_t midi_fine_tune;
    int32_t midi_coarse_tune;
    int32_t midi_keycents;
    int32_t audio_out;
    int32_t cue_stop;
    int32_t cue_white;
    int32_t cue_pos[maxCues];
    int32_t num_cues;
    int32_t res_group;
    int32_t res_offby;
    float** ppwavedata;
    double view_offset;
    double view_length;
    double select_offset;
    double select_length;
    int32_t select_mode;
    int32_t pitch_mode;
    float sys_pit_rng;
    float stretch_factor;
    float vel_mod;
    float vel_amp;
    float mp_gain_factor;  ///< 10^(mp_gain / 20), follows mp_gain
    float mp_pan_position; ///< mp_pan / 100 x 0.5 + 0.5, follows mp_pan

    // Sound parameters.
    int32_t glide_auto;
    RTPAR glide;
    int32_t flt1_type;
    float flt1_kbd_trk;
    float flt1_vel_trk;
    RTPAR flt1_cut_frq;
    RTPAR flt1_res_amt;
    RTPAR flt1_drv_amt;
    int32_t flt1_boost;
    int32_t flt2_type;
    int32_t flt2_mode;
    float flt2_kbd_trk;
    float flt2_vel_trk;
    RTPAR flt2_cut_frq;
    RTPAR flt2_res_amt;
    RTPAR flt2_drv_amt;
    int32_t flt2_boost;
    RTPAR amp_env_att;
    RTPAR amp_env_att_shp;
    RTPAR amp_env_dec;
    RTPAR amp_env_dec_shp;
    RTPAR amp_env_sus;
    RTPAR amp_env_rel;
    RTPAR amp_env_rel_shp;
    RTPAR amp_env_amt;
    int32_t amp_env_dest1_index;
    float amp_env_dest1;
    float amp_env_dest1_mask[numModSlots];
    RTPAR amp_env_dest1amt;
    int32_t amp_env_dest2_index;
    float amp_env_dest2;
    float amp_env_dest2_mask[numModSlots];
    RTPAR amp_env_dest2amt;
    RTPAR mod_env_att;
    RTPAR mod_env_att_shp;
    RTPAR mod_env_dec;
    RTPAR mod_env_dec_shp;
    RTPAR mod_env_sus;
    RTPAR mod_env_rel;
    RTPAR mod_env_rel_shp;
    RTPAR mod_env_amt;
    int32_t mod_env_dest1_index;
    float mod_env_dest1;
    float mod_env_dest1_mask[numModSlots];
    RTPAR mod_env_dest1amt;
    int32_t mod_env_dest2_index;
    float mod_env_dest2;
    float mod_env_dest2_mask[numModSlots];
    RTPAR mod_env_dest2amt;
    int32_t mod_lfo1_type;
    int32_t mod_lfo1_syn;
    int32_t mod_lfo1_dest_index;
    float mod_lfo1_dest;
    float mod_lfo1_dest_mask[numModSlots];
    RTPAR mod_lfo1_del;
    RTPAR mod_lfo1_phs;
    RTPAR mod_lfo1_rat;
    RTPAR mod_lfo1_amt;
    int32_t mod_lfo2_type;
    int32_t mod_lfo2_syn;
    int32_t mod_lfo2_dest_index;
    float mod_lfo2_dest;
    float mod_lfo2_dest_mask[numModSlots];
    RTPAR mod_lfo2_del;
    RTPAR mod_lfo2_phs;
    RTPAR mod_lfo2_rat;
    RTPAR mod_lfo2_amt;
    int32_t unison_enable;
    int32_t unison_voices;
    float unison_detune;
    int32_t efx_chr_enable;
    RTPAR efx_chr_lev;
    int32_t efx_del_enable;
    RTPAR efx_del_lev;
    int32_t efx_rev_enable;
    RTPAR efx_rev_lev;

    //==============================================================================================
    /** Every field to its "New" default. Never releases the wave: a zone that owns one must call
        delete_wave (true) first unless the wave's ownership moved elsewhere. */
    void init();

    /** Bounded UTF-8 copy (at most 63 bytes, whole characters, ill-formed bytes as U+FFFD; see
        KesmoUtils::copyUtf8ToField) into name; null clears the field. */
    void set_name (const char* text);
    /** The same into path (at most 255 bytes). */
    void set_path (const char* text);

    /** Derives a modulation destination's index (0..13) and one-hot mask from its normalised value.
        Slot k (1..12) is set for destination k, slot 0 for destination 13 "Pan"; "None" gives an
        all-zero mask. Values below 1/14, negative values and NaN give index 0 and no slot. */
    static void derive_mod_destination (float value, int32_t& index, float (&mask)[numModSlots]);

    //==============================================================================================
    // Wave memory: ppwavedata[c] holds num_samples + 512 floats, the frames after 256 zeros.

    /** Replaces the wave with a new one of that shape (guards zeroed; the frames too when clear is
        set). A negative count, or a frame count whose buffer length overflows a 32-bit count,
        throws std::bad_alloc and leaves the zone without a wave. */
    void alloc_wave (int32_t channels, int32_t frames, bool clear);
    void alloc_wave (int32_t channels, int32_t frames) { alloc_wave (channels, frames, false); }

    /** With release set frees the wave; in every case forgets it (counts 0, pointer null). */
    void delete_wave (bool release);

    /** Replaces the wave with a copy of the source's (guards included); a source without a wave
        leaves this zone without one. */
    void copy_wave_from (const KESMO_ZONE* source);

    /** Moves only the wave: this zone's wave is released and the source's channel count, frame
        count and wave become this zone's; the source is left without a wave. */
    void move_wave_from (KESMO_ZONE* source);

    /** The frames as an audio buffer. Without the crossfade (or when the loop mode is not
        "Crossfade") a view of the zone's own frames that owns no memory and must not outlive the
        wave; otherwise a new buffer with the loop crossfade rendered in. A zone without a wave
        gives an empty buffer. */
    juce::AudioBuffer<float> get_sampledata (bool renderCrossfade) const;

    /** The loop crossfade's length control as the voice, the rendered fade, the burn and the
        exports all read it: loop_crossfade_len limited to 0..1, and the default 1 for a value that
        is not a finite number (so that no two of them can place the loop differently). */
    float get_loop_crossfade() const noexcept
    {
        return std::isfinite (loop_crossfade_len) ? juce::jlimit (0.0f, 1.0f, loop_crossfade_len) : 1.0f;
    }

    /** The frame range the wave edits act on. Returns whether the zone has a selection of at least
        one frame; without one the range is the whole wave when wholeIfNone is set, else empty. */
    bool get_selection_samples (int32_t& start, int32_t& count, int32_t& channelMode, bool wholeIfNone) const;

    //==============================================================================================
    /** Moves the source into this zone: this zone's wave is released, every field of the source
        is copied (the wave changes owner) and the source is reset without releasing anything. */
    void assign_from (KESMO_ZONE* source);

    //==============================================================================================
    // Script accessors: the setters clamp as their comments say.
    int32_t get_num_channels() const { return num_channels; }
    int32_t get_num_samples() const { return num_samples; }
    int32_t get_sample_rate() const { return sample_rate; }
    int32_t get_midi_root_key() const { return midi_root_key; }
    void set_midi_root_key (int32_t v); ///< 0..119
    int32_t get_midi_fine_tune() const { return midi_fine_tune; }
    void set_midi_fine_tune (int32_t v); ///< -50..50
    int32_t get_midi_coarse_tune() const { return midi_coarse_tune; }
    void set_midi_coarse_tune (int32_t v); ///< -36..36
    int32_t get_midi_trigger() const { return midi_trigger; }
    void set_midi_trigger (int32_t v); ///< 0..1
    int32_t get_midi_keycents() const { return midi_keycents; }
    void set_midi_keycents (int32_t v); ///< 0..1200
    KESMO_MIDISTATE* get_lo_input_range() const { return const_cast<KESMO_MIDISTATE*> (&lo_input_range); }
    KESMO_MIDISTATE* get_hi_input_range() const { return const_cast<KESMO_MIDISTATE*> (&hi_input_range); }
    int32_t get_num_cues() const { return num_cues; }
    void set_num_cues (int32_t v); ///< 0..128
    /** Cue position, 0 for an index outside 0..127. */
    int32_t get_cue (int32_t index) const;
    /** Stores v limited to 0..num_samples; does nothing for an index outside 0..127. */
    void set_cue (int32_t index, int32_t v);
    int32_t get_loop_start() const { return loop_start; }
    /** Stores v limited to 0..num_samples - 1 (0 for a zone without frames). */
    void set_loop_start (int32_t v);
    int32_t get_loop_end() const { return loop_end; }
    /** Stores 1 for v <= 0, else v; then limited to num_samples (0 for a zone without frames). */
    void set_loop_end (int32_t v);
    int32_t get_loop_mode() const { return loop_mode; }
    void set_loop_mode (int32_t v); ///< 0..6
    int32_t get_res_group() const { return res_group; }
    void set_res_group (int32_t v); ///< 0..999
    int32_t get_res_offby() const { return res_offby; }
    void set_res_offby (int32_t v); ///< 0..999
    int32_t get_mp_gain() const { return mp_gain; }
    /** -96..96 dB, and sets mp_gain_factor. */
    void set_mp_gain (int32_t v);
    int32_t get_mp_pan() const { return mp_pan; }
    /** -100..100, and sets mp_pan_position. */
    void set_mp_pan (int32_t v);
    /** Envelope times in seconds, 0..16, stored as normalised values; the sense is kept. */
    void set_ampenv_attack (double seconds);
    void set_ampenv_decay (double seconds);
    void set_ampenv_release (double seconds);
    void set_modenv_attack (double seconds);
    void set_modenv_decay (double seconds);
    void set_modenv_release (double seconds);
    /** Sustain levels in percent, 0..100, stored as 0..1; the sense is kept. */
    void set_ampenv_sustain (double percent);
    void set_modenv_sustain (double percent);

    /** Envelope time in seconds to its normalised value: ((t - 0.001) / 15.999)^0.25 in 0..1. */
    static float envelope_time_to_normalised (double seconds);
};

static_assert (std::is_trivially_copyable<KESMO_ZONE>::value, "zones are copied bitwise");
static_assert (std::is_standard_layout<KESMO_ZONE>::value, "zones are plain records");

//==================================================================================================
/** A program: the zone list, eight macros, the play mode and the program effect settings. */
struct KESMO_PROGRAM
{
    static constexpr int32_t currentVersion = 0x20700; ///< release 2.7.0
    static constexpr int numMacros = 8;
    /** Zone counts above this read from a document give no zones: it is every key of every
        velocity (128 x 128), more than any real program holds. */
    static constexpr int32_t maxZones = 16384;

    int32_t version;
    char name[64];
    KESMO_ZONE* pzones;
    int32_t num_zones;
    int32_t solo_zone;
    KESMO_MACRO macros[numMacros];
    float zone_selection;
    int32_t ply_mode;
    int32_t efx_dft;
    int32_t efx_dft_pre;
    float efx_dft_frq;
    int32_t efx_chr;
    float efx_chr_del;
    float efx_chr_fdb;
    float efx_chr_rat;
    float efx_chr_dep;
    float efx_chr_pha;
    int32_t efx_del;
    float efx_del_del_l;
    float efx_del_del_r;
    float efx_del_fdb_l;
    float efx_del_fdb_r;
    float efx_del_frq;
    float efx_del_res;
    int32_t efx_del_syn_l;
    int32_t efx_del_syn_r;
    int32_t efx_del_cro;
    int32_t efx_rev;
    float efx_rev_dam;
    float efx_rev_den;
    float efx_rev_frq;
    float efx_rev_dec;
    float efx_rev_pre;
    float efx_rev_siz;
    float efx_rev_ear;
    int32_t efx_softsat;
    int32_t efx_softsat_pre;
    float efx_softsat_drv;
    int32_t efx_bitsreducer;
    int32_t efx_bitsreducer_pre;
    float efx_bitsreducer_bits;
    float efx_stereo_rotation;
    int32_t efx_rck;
    int32_t efx_softclip;

    //==============================================================================================
    KESMO_PROGRAM();
    /** Releases the zones, their waves and the macro links. */
    ~KESMO_PROGRAM();

    /** Every field to "New" without releasing anything (zones and links are forgotten). */
    void init();
    /** Releases every macro's links and every zone with its wave, then init. */
    void clear();
    /** Bounded UTF-8 copy into the 64-byte name (KesmoUtils::copyUtf8ToField: ill-formed bytes
        become U+FFFD, whole characters only); null clears the field. */
    void set_name (const char* text);

    //==============================================================================================
    // Zone list. Every change of the zone count builds a new array and moves the kept zones into
    // it; macro links follow the renumbering.

    /** Releases every zone; in each macro only the links to every zone (negative index) remain. */
    void delete_all_zones();
    /** delete_all_zones, then n default zones (none for n <= 0). */
    void allocate_zones (int32_t n);
    /** Appends a default zone and returns it. */
    KESMO_ZONE* add_zone();
    /** Inserts a default zone at index clamped to 0..num_zones and returns it; links at or above
        that position move up by one. */
    KESMO_ZONE* insert_zone (int32_t index);
    /** Removes the zone (releasing its wave); its links go and links above it move down by one.
        Does nothing for an index outside the zones. */
    void delete_zone (int32_t index);
    /** Makes this program an independent deep copy of the source (zones, waves and links); what
        this program held before is released. */
    void copy_from (const KESMO_PROGRAM* source);
    /** Appends the source's zones, moved with their waves; the source keeps its array and count,
        its zones reset to the defaults. */
    void merge_zones_from (KESMO_PROGRAM* source);
    /** Takes the source over whole: what this program held is released, the source's whole record
        (zone array and macro link arrays included) becomes this program's, and the source is reset
        with init without releasing anything. */
    void assign_from (KESMO_PROGRAM* source);
    /** Moves only the zones: delete_all_zones, then the source's zone array and count become this
        program's, and the source is left without zones. The macro links of both stay as they are. */
    void move_zones_from (KESMO_PROGRAM* source);

    //==============================================================================================
    int32_t get_version() const { return version; }
    int32_t get_ply_mode() const { return ply_mode; }
    void set_ply_mode (int32_t v); ///< 0..2
    int32_t get_num_zones() const { return num_zones; }
    /** The zone, or null without a zone array or for an index outside 0..num_zones - 1. */
    KESMO_ZONE* get_zone (int32_t index) const;
    KESMO_ZONE* get_zone_unchecked (int32_t index) const { return pzones + index; }

private:
    int32_t zone_count() const { return pzones != nullptr && num_zones > 0 ? num_zones : 0; }
    KESMO_ZONE* open_zone_slot (int32_t pos);
    void destroy_zones();
    void delete_all_links();
    /** Every field but the zones and the macros (header, play mode, effect settings). */
    void copy_settings_from (const KESMO_PROGRAM* source);

    JUCE_DECLARE_NON_COPYABLE (KESMO_PROGRAM)
};

//==================================================================================================
/** The document elements of the records, as juce::ValueTree nodes written as XML. Writers read the
    record only; readers give every missing attribute its "Missing" default and treat an invalid
    tree as one without attributes and children. */
namespace Programs
{
/** Entries of an integer array element (cue positions, controller values). */
constexpr int integerArraySize = 128;

juce::ValueTree serialize (const juce::Identifier& type, const KESMO_ZONE& zone);
juce::ValueTree serialize (const juce::Identifier& type, const KESMO_PROGRAM& program);
juce::ValueTree serialize (const juce::Identifier& type, const KESMO_MACRO& macro);
juce::ValueTree serialize (const juce::Identifier& type, const RTLINK& link);
juce::ValueTree serialize (const juce::Identifier& type, const RTPAR& par);
juce::ValueTree serialize (const juce::Identifier& type, const KESMO_MIDISTATE& state);
/** One int attribute per entry, "val0" .. "val127". */
juce::ValueTree serializeIntegerArray (const juce::Identifier& type, const int32_t* values);

/** Fills every stored field; sets ppwavedata to null without releasing it (the zone must own no
    wave). */
void deserialize (const juce::ValueTree& tree, KESMO_ZONE& zone);
/** Reads the program's attributes and macros and allocates num_zones default zones (whose contents
    the file loader reads from "zones"). The program must own no zones. */
void deserialize (const juce::ValueTree& tree, KESMO_PROGRAM& program);
/** Releases the macro's links and reads new ones. */
void deserialize (const juce::ValueTree& tree, KESMO_MACRO& macro);
void deserialize (const juce::ValueTree& tree, RTLINK& link);
void deserialize (const juce::ValueTree& tree, RTPAR& par, float defaultValue);
/** Reads a window corner; missing values take the low or the high corner's defaults, and a missing
    "midi_cc" child leaves the controllers as they were. */
void deserialize (const juce::ValueTree& tree, KESMO_MIDISTATE& state, bool lowCorner);
/** Stores attribute "val" + i (or defaultValue when absent) in destination[i] for i below the
    tree's attribute count; changes nothing when the tree is invalid or has more than count
    attributes. */
void deserializeIntegerArray (const juce::ValueTree& tree, int32_t* destination, int count, int32_t defaultValue);
} // namespace Programs
