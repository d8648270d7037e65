/*
 * Manages programs made of zones, each with its own sample memory and settings, plus macros whose
 * links name zones by index, and converts them to and from ValueTree documents. Ownership is by
 * raw pointer: moves hand the pointer over and clear it in the source, copies duplicate the
 * memory, and the init() methods drop pointers without freeing, so releasing comes first.
 * Inserting or deleting a zone renumbers the macro links. Writers store plain values as properties
 * and value/sense pairs as child elements; readers fill absent keys with defaults and rebuild
 * derived values that documents do not carry.
 */
#include "KesmoPrograms.h"

#include "KesmoUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace
{
//==================================================================================================
// Text fields: zero-terminated UTF-8, checked and cut at a character boundary as they are filled
// (a script, a document or a file name can bring any bytes).

juce::String fieldText (const char* field, size_t size)
{
    // The field may lack its terminator when a record was filled by other means: never read past it.
    return KesmoUtils::stringFromUtf8 (field, strnlen (field, size));
}

// Fills a fixed-size text field from a zero-terminated string; name and path setters, readers and
// zone moves end up here.
void boundedCopy (char* dest, size_t size, const char* text)
{
    // std::strlen must not be given null, so a null text is passed on with length 0; set_path
    // (nullptr) in KESMO_ZONE::init() relies on this.
    KesmoUtils::copyUtf8ToField (dest, size, text, text != nullptr ? std::strlen (text) : 0);
}

// Overload for JUCE strings; it passes the raw bytes to the overload above, so both kinds of text
// go through the same check and cut.
void boundedCopy (char* dest, size_t size, const juce::String& text)
{
    // The bytes as they are held, not as JUCE re-encodes them: they are what is checked.
    boundedCopy (dest, size, text.toRawUTF8());
}

//==================================================================================================
// Number conversion of document values. JUCE converts a double var to int with a plain cast, which
// is undefined outside the int range, and a float field from a double outside the float range is
// undefined too: these helpers saturate instead, and a value that is not a finite number reads as
// the key's default.

int32_t saturateToInt32 (juce::int64 v)
{
    // The limits are taken as 64-bit values so that the comparison happens before the narrowing
    // cast: 3000000000 comes out as 2147483647 instead of wrapping to a negative number.
    return (int32_t) juce::jlimit<juce::int64> (
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v);
}

// Picks the conversion by the type the var holds, because a ValueTree loaded from XML carries its
// properties as strings while one built in memory carries ints, bools or doubles. Each branch
// either fits the range already or saturates to it.
int32_t varToInt32 (const juce::var& v)
{
    if (v.isInt() || v.isBool())
        return (int) v;

    // A 64-bit value is tested apart from int because casting the var straight to int would cut
    // off its upper bits.
    if (v.isInt64())
        return saturateToInt32 ((juce::int64) v);

    // Text is parsed as a 64-bit number first, so a long run of digits such as "5000000000" still
    // saturates to 2147483647.
    if (v.isString())
        return saturateToInt32 (v.toString().getLargeIntValue()); // "12.7" gives 12, "abc" gives 0

    if (v.isDouble())
    {
        const double d = v;

        // NaN fails both range comparisons below and would reach the cast, so it is caught first.
        if (std::isnan (d))
            return 0;
        // Both int32 limits are exactly representable as doubles, so these comparisons are exact
        // and infinities end at the nearer limit.
        if (d >= (double) std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (d <= (double) std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();

        // By now the value lies strictly between the limits, and the cast drops the fraction
        // towards zero: 3.9 gives 3 and -3.9 gives -3.
        return (int32_t) d;
    }

    return (int) v; // void, binary and object values: JUCE's own conversion (0)
}

// The default stands in for an absent key only. A key that is present but holds text without a
// number, such as "abc", reads as 0 whatever the default is.
int32_t readInt (const juce::ValueTree& tree, const juce::Identifier& key, int32_t defaultValue)
{
    // An invalid tree, as returned for a missing child element, has no properties either, so this
    // gives null and the default applies.
    const auto* v = tree.getPropertyPointer (key);
    return v != nullptr ? varToInt32 (*v) : defaultValue;
}

/** An enumerated value indexes name tables and buses: one outside 0..count - 1 is limited to it. */
int32_t readEnum (const juce::ValueTree& tree, const juce::Identifier& key, int32_t defaultValue, int32_t count)
{
    // With a count of 7, a stored 9 becomes 6 and a stored -1 becomes 0. The default passes
    // through the same limit.
    return juce::jlimit (0, count - 1, readInt (tree, key, defaultValue));
}

// Reads a floating-point property at full precision; readFloat() narrows its result. An absent key
// and a value that is not finite both give the default.
double readDouble (const juce::ValueTree& tree, const juce::Identifier& key, double defaultValue)
{
    const auto* v = tree.getPropertyPointer (key);

    if (v == nullptr)
        return defaultValue;

    // Strings go through the project's own number parser and other types through the var's
    // conversion; the test below then covers both routes.
    const double d = v->isString() ? KesmoUtils::readLeadingNumber (v->toString()) : (double) *v;
    return std::isfinite (d) ? d : defaultValue;
}

// Narrows to float after limiting, so a stored 1e300 becomes the largest float instead of an
// undefined conversion. The value is finite on arrival because readDouble() has already replaced
// NaN and infinities by the default.
float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float defaultValue)
{
    const double d = readDouble (tree, key, (double) defaultValue);
    const double limit = (double) std::numeric_limits<float>::max();
    return (float) juce::jlimit (-limit, limit, d);
}

// Copies a text property into a fixed-size field. A property that is present but empty gives an
// empty field; the default text is used only when the key is absent.
void readText (
    const juce::ValueTree& tree, const juce::Identifier& key, const char* defaultText, char* dest, size_t size)
{
    const auto* v = tree.getPropertyPointer (key);
    boundedCopy (dest, size, v != nullptr ? v->toString() : juce::String (defaultText));
}

// Reads a value/sense pair from the child element named by the key. Without that element the
// lookup gives an invalid tree, so the value takes the default and the sense 0.
void readPar (const juce::ValueTree& tree, const juce::Identifier& key, RTPAR& par, float defaultValue)
{
    Programs::deserialize (tree.getChildWithName (key), par, defaultValue);
}

// The cast to int picks the var's int form. No undo manager is passed, so writing a document
// leaves no undo history.
void setInt (juce::ValueTree& tree, const juce::Identifier& key, int32_t v)
{
    tree.setProperty (key, (int) v, nullptr);
}

// Float fields arrive here widened to double, which keeps their exact value; the reader narrows
// them again.
void setReal (juce::ValueTree& tree, const juce::Identifier& key, double v)
{
    tree.setProperty (key, v, nullptr);
}

// Counterpart of readPar(): the key becomes the type name of the child element, which is how the
// reader finds it again.
void addPar (juce::ValueTree& tree, const juce::Identifier& key, const RTPAR& par)
{
    tree.appendChild (Programs::serialize (key, par), nullptr);
}

//==================================================================================================
// Program effect settings: "New" values where they differ from the reader's "Missing" ones.

constexpr float newChorusDelay = 0.18f, missingChorusDelay = 0.1f;
// A freshly made program takes the "new" value in KESMO_PROGRAM::init(), and a document without
// the key takes the "missing" one in the program reader. Merging a pair would change how documents
// lacking that key read.
constexpr float newChorusFeedback = 0.7f, missingChorusFeedback = 0.5f;
constexpr float newChorusRate = 0.05f, missingChorusRate = 0.1f;
constexpr float newDelayTime = 0.75f, missingDelayTime = 0.5f;
// Time and sync differ together: a new program starts at 0.75 with sync 1, while a document
// without either key reads as 0.5 with sync 0.
constexpr int32_t newDelaySync = 1, missingDelaySync = 0;
constexpr float newBitsReducerBits = 0.75f, missingBitsReducerBits = 1.0f;

/** The normalised value of destination 0 "None" (index/14 + 1/28). */
constexpr float destinationNone = 0.0357143f;

// Enumeration sizes of the zone and program fields limited on reading.
constexpr int32_t numLoopModes = 7, numOutputs = 5, numSelectModes = 3, numFilterTypes = 7, numFilterModes = 2,
                  numLfoTypes = 5, numSyncModes = 2, numGlideModes = 2, numTriggerModes = 2, numPlayModes = 3,
                  numPlacements = 2;

//==================================================================================================
// Zone arrays. A program records only its array and the zone count; how many zones the array has
// room for is kept in a header just before the first zone, so that appending fills spare room
// instead of moving every zone into a new array each time (a format script adds thousands of
// zones one by one). Every zone array is made and released by these functions.

/** The header's size: room for the capacity that keeps the zones after it aligned. */
constexpr size_t zoneArrayHeaderBytes = alignof (std::max_align_t);
// operator new returns memory aligned for max_align_t, and the header is exactly one such
// alignment long, so the first zone behind it is aligned too. A zone type with a stricter
// alignment, or a wider capacity field, must fail here at compile time.
static_assert (sizeof (int32_t) <= zoneArrayHeaderBytes && alignof (KESMO_ZONE) <= zoneArrayHeaderBytes,
               "the header holds the capacity and keeps the zones aligned");

// Looks just before the first zone, so the pointer must be non-null and must come from
// newZoneArray(). memcpy reads the number without treating the raw header bytes as an int32_t
// object.
int32_t zoneArrayCapacity (const KESMO_ZONE* zones) noexcept
{
    int32_t capacity;
    std::memcpy (&capacity, reinterpret_cast<const char*> (zones) - zoneArrayHeaderBytes, sizeof (capacity));
    return capacity;
}

/** Makes the zone in a slot of an array's spare room, at the New defaults. */
KESMO_ZONE& startZone (KESMO_ZONE* slot) noexcept
{
    ::new (slot) KESMO_ZONE();
    // init() clears the record without looking at what it held, so a slot passed here must not own
    // a wave.
    slot->init();
    return *slot;
}

/** An array with room for `capacity` zones (at least count), the first count at the New defaults;
    the room after them is only claimed, and each slot is made when it is taken. */
KESMO_ZONE* newZoneArray (int32_t count, int32_t capacity)
{
    // A capacity below the count is raised to it and negative sizes become 0, so the size computed
    // next cannot be negative or too small for the zones made below.
    capacity = std::max ({ capacity, count, 0 });
    // Raw memory is taken instead of a new[] array so that slots beyond the count stay unmade. The
    // capacity is widened to size_t before multiplying, which keeps a large array's byte size out
    // of 32-bit arithmetic.
    auto* block = static_cast<char*> (::operator new (zoneArrayHeaderBytes + (size_t) capacity * sizeof (KESMO_ZONE)));
    // The header must be in place before the array is handed out, since open_zone_slot() decides
    // from it whether a further zone fits.
    std::memcpy (block, &capacity, sizeof (capacity));
    auto* zones = reinterpret_cast<KESMO_ZONE*> (block + zoneArrayHeaderBytes);

    for (int32_t i = 0; i < count; ++i)
        startZone (zones + i);

    return zones;
}

// Array with no spare room, used where the final number of zones is known. The next zone added to
// such an array makes open_zone_slot() move to a larger one.
KESMO_ZONE* newZoneArray (int32_t count)
{
    return newZoneArray (count, count);
}

/** The room an array takes when it must grow to `needed` zones: half as much again, at least 4. */
int32_t grownZoneCapacity (int32_t needed) noexcept
{
    // Appending from nothing asks for 1 and gets 4, the fifth zone asks for 5 and gets 5 + 2 = 7,
    // and the eighth asks for 8 and gets 12. The sum is done in 64 bits because half as much again
    // can pass the int32 range.
    const auto grown = std::max<juce::int64> (4, (juce::int64) needed + needed / 2);
    return (int32_t) std::min<juce::int64> (grown, std::numeric_limits<int32_t>::max());
}

/** Each zone, from the last to the first, releases the wave it still owns and is reset; then the
    array goes. */
void destroyZoneArray (KESMO_ZONE* zones, int32_t count)
{
    if (zones == nullptr)
        return;

    // No destructor runs: the zone is a plain record whose wave is the memory released here. Spare
    // slots beyond the count are left alone, as they may never have been made.
    for (int32_t i = count - 1; i >= 0; --i)
    {
        // Zones whose contents were moved out by assign_from() have a null wave pointer by now, so
        // a wave that lives on in another array is not freed here.
        zones[i].delete_wave (true);
        zones[i].init();
    }

    ::operator delete (reinterpret_cast<char*> (zones) - zoneArrayHeaderBytes);
}
} // namespace

//==================================================================================================
// KESMO_MIDISTATE

void KESMO_MIDISTATE::init (bool lowCorner)
{
    // A zone holds two of these states as the corners of its input window. The low corner takes
    // the bottom of each range and the high corner the top, so a new zone's window spans the full
    // range of each input; the setters limit to the same bounds.
    midi_key = lowCorner ? 0 : 119;
    midi_vel = lowCorner ? 0 : 127;
    midi_bend = lowCorner ? -8192 : 8192;
    midi_chanaft = lowCorner ? 0 : 127;
    midi_polyaft = lowCorner ? 0 : 127;
    std::fill (std::begin (midi_cc), std::end (midi_cc), lowCorner ? 0 : 127);
}

void KESMO_MIDISTATE::set_midi_key (int32_t v)
{
    midi_key = juce::jlimit (0, 119, v);
}

void KESMO_MIDISTATE::set_midi_vel (int32_t v)
{
    midi_vel = juce::jlimit (0, 127, v);
}

void KESMO_MIDISTATE::set_midi_bend (int32_t v)
{
    midi_bend = juce::jlimit (-8192, 8192, v);
}

void KESMO_MIDISTATE::set_midi_chanaft (int32_t v)
{
    midi_chanaft = juce::jlimit (0, 127, v);
}

void KESMO_MIDISTATE::set_midi_polyaft (int32_t v)
{
    midi_polyaft = juce::jlimit (0, 127, v);
}

// An index outside the controllers gives 0, which a caller cannot tell from a stored 0.
int32_t KESMO_MIDISTATE::get_midi_cc (int32_t index) const
{
    return index >= 0 && index < numControllers ? midi_cc[index] : 0;
}

// An index outside the controllers is ignored rather than limited, so a bad index cannot change a
// neighbouring controller.
void KESMO_MIDISTATE::set_midi_cc (int32_t index, int32_t v)
{
    if (index >= 0 && index < numControllers)
        midi_cc[index] = juce::jlimit (0, 127, v);
}

//==================================================================================================
// KESMO_MACRO

void KESMO_MACRO::init (int number)
{
    // The number is the macro's place counted from 1, giving "Macro 1" for the first.
    set_name (("Macro " + juce::String (number)).toRawUTF8());
    value = { 0.0f, 0.0f };
    // The link array is forgotten, not freed. It must have been released by delete_links() or
    // handed to another macro before this runs.
    plinks = nullptr;
    num_links = 0;
}

void KESMO_MACRO::set_name (const char* text)
{
    boundedCopy (name, sizeof (name), text);
}

// May be called repeatedly or on a macro without links: deleting a null array does nothing, and
// the pointer and count are reset together.
void KESMO_MACRO::delete_links()
{
    delete[] plinks;
    plinks = nullptr;
    num_links = 0;
}

// Gives null for an index without a link. The pointer leads into the macro's array, so it stops
// being valid when add_link() replaces that array or delete_links() frees it.
RTLINK* KESMO_MACRO::get_link (int32_t index) const
{
    return plinks != nullptr && index >= 0 && index < num_links ? plinks + index : nullptr;
}

// Appends one default link and returns it for filling in. The array grows by exactly one element,
// so each call copies the existing links and earlier link pointers become invalid.
RTLINK* KESMO_MACRO::add_link()
{
    // Without an array the count is taken as 0 whatever num_links says, so nothing is copied from
    // a null pointer.
    const int32_t count = plinks != nullptr ? std::max (num_links, 0) : 0;

    if (count == std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();

    // Allocated before anything changes: if this throws, the macro keeps its old array and count.
    auto* grown = new RTLINK[(size_t) count + 1];
    std::copy (plinks, plinks + count, grown);
    // These are the values the link reader gives to absent keys. A zone index of -1 names no zone,
    // so such a link outlives delete_all_zones() and is not shifted when zones are inserted or
    // deleted.
    grown[count] = { -1, 0, 0.0f, 1.0f };

    delete[] plinks;
    plinks = grown;
    num_links = count + 1;
    return plinks + count;
}

//==================================================================================================
// KESMO_ZONE: defaults and text

void KESMO_ZONE::init()
{
    // A plain record: clearing it whole also clears padding and the bytes after the texts, so that
    // two zones with equal fields are equal byte for byte.
    std::memset ((void*) this, 0, sizeof (*this));

    set_name ("Untitled");
    set_path (nullptr);
    num_channels = 0;
    num_samples = 0;
    sample_rate = 44100;
    mp_num_ticks = 0;
    mp_synchro = 0;
    mp_gain = 0;
    mp_pan = 0;
    loop_mode = 0;
    loop_start = 0;
    loop_end = 0;
    loop_crossfade_len = 1.0f;
    // The two corners together accept the whole input range until something narrows them.
    lo_input_range.init (true);
    hi_input_range.init (false);
    midi_trigger = 0;
    midi_root_key = 48;
    midi_fine_tune = 0;
    midi_coarse_tune = 0;
    // 100 cents per key is ordinary semitone tuning; 0 would make the pitch independent of the key
    // distance.
    midi_keycents = 100;
    audio_out = 0;
    cue_stop = 1;
    cue_white = 0;
    std::fill (std::begin (cue_pos), std::end (cue_pos), 0);
    num_cues = 0;
    res_group = 0;
    res_offby = 0;
    // The wave pointer is dropped, not freed. Code that calls init() on a used zone must first
    // release the wave with delete_wave (true) or have passed it to another zone, as assign_from()
    // does.
    ppwavedata = nullptr;
    view_offset = 0.0;
    view_length = 1.0;
    // Selection offset and length are fractions of the frame count, as get_selection_samples()
    // reads them. A length of 0 means that nothing is selected.
    select_offset = 0.0;
    select_length = 0.0;
    select_mode = 0;
    pitch_mode = 0;
    sys_pit_rng = 1.0f / 12.0f; // two semitones each way; shows as 200 cents
    stretch_factor = 1.0f;
    // This is the default of a new zone; the document reader gives an absent vel_mod 1 instead.
    // glide_auto (1 here, 0 when absent) and mp_num_ticks (0 here, 4 when absent) differ in the
    // same way.
    vel_mod = 0.0f;
    vel_amp = 1.0f;
    // Gain factor and pan position are derived from mp_gain and mp_pan: 0 dB gives a factor of 1
    // and pan 0 gives 0.5. set_mp_gain() and set_mp_pan() keep each pair in step.
    mp_gain_factor = 1.0f;
    mp_pan_position = 0.5f;

    glide_auto = 1;
    // In these pairs the first number is the value and the second the sense, and a sense of 0 is
    // also what the reader gives to an absent one.
    glide = { 0.0f, 0.0f };
    flt1_type = 0;
    flt1_kbd_trk = 0.0f;
    flt1_vel_trk = 0.0f;
    flt1_cut_frq = { 1.0f, 0.0f };
    flt1_res_amt = { 0.0f, 0.0f };
    flt1_drv_amt = { 0.0f, 0.0f };
    flt1_boost = 1;
    flt2_type = 0;
    flt2_mode = 0;
    flt2_kbd_trk = 0.0f;
    flt2_vel_trk = 0.0f;
    flt2_cut_frq = { 1.0f, 0.0f };
    flt2_res_amt = { 0.0f, 0.0f };
    flt2_drv_amt = { 0.0f, 0.0f };
    flt2_boost = 1;

    amp_env_att = { 0.0f, 0.0f };
    amp_env_att_shp = { 0.5f, 0.0f };
    amp_env_dec = { 0.5f, 0.0f };
    amp_env_dec_shp = { 0.5f, 0.0f };
    amp_env_sus = { 1.0f, 0.0f };
    amp_env_rel = { 0.2f, 0.0f };
    amp_env_rel_shp = { 0.5f, 0.0f };
    amp_env_amt = { 1.0f, 0.0f };
    // Each destination is held in three forms: an index, a normalised value and a mask. Index 0
    // with an empty mask is what derive_mod_destination() makes from destinationNone, so a new
    // zone matches one read from a document without these keys.
    amp_env_dest1_index = 0;
    amp_env_dest1 = destinationNone;
    std::fill (std::begin (amp_env_dest1_mask), std::end (amp_env_dest1_mask), 0.0f);
    amp_env_dest1amt = { 0.0f, 0.0f };
    amp_env_dest2_index = 0;
    amp_env_dest2 = destinationNone;
    std::fill (std::begin (amp_env_dest2_mask), std::end (amp_env_dest2_mask), 0.0f);
    amp_env_dest2amt = { 0.0f, 0.0f };

    mod_env_att = { 0.0f, 0.0f };
    mod_env_att_shp = { 0.5f, 0.0f };
    mod_env_dec = { 0.5f, 0.0f };
    mod_env_dec_shp = { 0.5f, 0.0f };
    // The modulation envelope starts with a sustain of 0.5 and a release of 0.1, against 1 and 0.2
    // for the amplitude envelope; the reader's defaults repeat these numbers and must change with
    // them.
    mod_env_sus = { 0.5f, 0.0f };
    mod_env_rel = { 0.1f, 0.0f };
    mod_env_rel_shp = { 0.5f, 0.0f };
    mod_env_amt = { 1.0f, 0.0f };
    mod_env_dest1_index = 0;
    mod_env_dest1 = destinationNone;
    std::fill (std::begin (mod_env_dest1_mask), std::end (mod_env_dest1_mask), 0.0f);
    mod_env_dest1amt = { 0.0f, 0.0f };
    mod_env_dest2_index = 0;
    mod_env_dest2 = destinationNone;
    std::fill (std::begin (mod_env_dest2_mask), std::end (mod_env_dest2_mask), 0.0f);
    mod_env_dest2amt = { 0.0f, 0.0f };

    mod_lfo1_type = 0;
    mod_lfo1_syn = 0;
    mod_lfo1_dest_index = 0;
    mod_lfo1_dest = destinationNone;
    std::fill (std::begin (mod_lfo1_dest_mask), std::end (mod_lfo1_dest_mask), 0.0f);
    mod_lfo1_del = { 0.0f, 0.0f };
    mod_lfo1_phs = { 1.0f, 0.0f };
    mod_lfo1_rat = { 0.7f, 0.0f };
    mod_lfo1_amt = { 0.0f, 0.0f };
    mod_lfo2_type = 0;
    mod_lfo2_syn = 0;
    mod_lfo2_dest_index = 0;
    mod_lfo2_dest = destinationNone;
    std::fill (std::begin (mod_lfo2_dest_mask), std::end (mod_lfo2_dest_mask), 0.0f);
    mod_lfo2_del = { 0.0f, 0.0f };
    mod_lfo2_phs = { 1.0f, 0.0f };
    mod_lfo2_rat = { 0.7f, 0.0f };
    mod_lfo2_amt = { 0.0f, 0.0f };

    unison_enable = 0;
    unison_voices = 4;
    unison_detune = 60.0f;
    efx_chr_enable = 1;
    efx_chr_lev = { 0.0f, 0.0f };
    efx_del_enable = 1;
    efx_del_lev = { 0.0f, 0.0f };
    efx_rev_enable = 1;
    efx_rev_lev = { 0.0f, 0.0f };
}

void KESMO_ZONE::set_name (const char* text)
{
    boundedCopy (name, sizeof (name), text);
}

void KESMO_ZONE::set_path (const char* text)
{
    boundedCopy (path, sizeof (path), text);
}

// Turns a normalised destination into its index and a mask with at most one slot set. With the 14
// destinations behind destinationNone, 0.25 gives 3.5, truncated to 3, so the index is 3 and slot
// 3 is set. A value of 1.0 gives 14, which is limited to index 13. Documents carry only the
// normalised value, so the zone reader calls this after reading each destination.
void KESMO_ZONE::derive_mod_destination (float value, int32_t& index, float (&mask)[numModSlots])
{
    // Truncation makes each destination a band 1/14 wide, and stored values sit in the middle of
    // their band, so small rounding errors do not move them to a neighbour.
    const float t = std::trunc (value * (float) numModDestinations);

    // Compared as a float so that a NaN or a huge value never reaches an int conversion; a negative
    // value (or NaN) is "None" rather than a negative index.
    index = t >= (float) (numModDestinations - 1) ? numModDestinations - 1 : (t >= 1.0f ? (int32_t) t : 0);

    // Slots from 1 up match their destination number. For destination 0, a negative value or NaN
    // no comparison holds and they all stay 0.
    for (int32_t k = 1; k < numModSlots; ++k)
        mask[k] = t == (float) k ? 1.0f : 0.0f;

    // Slot 0 does not stand for destination 0: it is set for the last destination, 13, and for
    // larger values. "None" therefore leaves the whole mask at 0.
    mask[0] = t > 12.0f ? 1.0f : 0.0f;
}

//==================================================================================================
// KESMO_ZONE: wave memory

void KESMO_ZONE::alloc_wave (int32_t channels, int32_t frames, bool clear)
{
    // The old wave goes before the new one is made, so a failed allocation leaves the zone with no
    // wave rather than with its previous one.
    delete_wave (true);

    // A shape that cannot be allocated is an allocation failure: the zone keeps no wave.
    if (channels < 0 || frames < 0 || frames > maxFrames)
        throw std::bad_alloc();

    // Each channel is laid out as guard samples, then the frames, then guard samples again, so
    // frame 0 lies at index guardSamples.
    const int32_t length = frames + 2 * guardSamples;
    // The trailing parentheses set the channel pointers to null. The clean-up below depends on it,
    // because it deletes the pointers of channels that were not reached as well.
    auto** wave = new float*[(size_t) channels]();

    try
    {
        for (int32_t c = 0; c < channels; ++c)
        {
            wave[c] = new float[(size_t) length];
            // The guard samples are zeroed on each allocation. The frames are zeroed only on
            // request; otherwise they hold arbitrary values and the caller must write them all.
            std::fill (wave[c], wave[c] + guardSamples, 0.0f);
            std::fill (wave[c] + guardSamples + frames, wave[c] + length, 0.0f);

            if (clear)
                std::fill (wave[c] + guardSamples, wave[c] + guardSamples + frames, 0.0f);
        }
    }
    catch (...)
    {
        // Frees the channels made so far and passes the exception on; the zone itself still says
        // that it has no wave.
        for (int32_t c = 0; c < channels; ++c)
            delete[] wave[c];

        delete[] wave;
        throw;
    }

    // The fields are set only after each channel has been allocated, so ppwavedata does not point
    // to a half-built wave and num_channels matches the arrays that delete_wave() will free.
    ppwavedata = wave;
    num_samples = frames;
    num_channels = channels;
}

// With release the memory is freed; without it the zone only forgets the pointer, for the case
// where another zone has taken the wave over. Either way the zone ends without wave, channels or
// frames.
void KESMO_ZONE::delete_wave (bool release)
{
    if (release && ppwavedata != nullptr)
    {
        // num_channels tells how many channel arrays exist, so it must not be changed on its own
        // while the zone holds a wave.
        for (int32_t c = 0; c < num_channels; ++c)
            delete[] ppwavedata[c];

        delete[] ppwavedata;
    }

    num_channels = 0;
    num_samples = 0;
    ppwavedata = nullptr;
}

// Replaces this zone's wave by a separate copy of the source's wave, leaving the other settings
// alone. A null source, or one without a wave, leaves this zone without a wave too.
void KESMO_ZONE::copy_wave_from (const KESMO_ZONE* source)
{
    // Copying from itself must stop here, since alloc_wave() would free the very samples that are
    // to be copied.
    if (source == this)
        return;

    // A source read from a document carries counts but no wave yet: nothing to copy from.
    if (source == nullptr || source->ppwavedata == nullptr)
    {
        delete_wave (true);
        return;
    }

    // No clearing is asked for because the loop below overwrites each channel completely, guard
    // samples included.
    alloc_wave (source->num_channels, source->num_samples, false);

    const auto length = (size_t) num_samples + 2 * (size_t) guardSamples;

    for (int32_t c = 0; c < num_channels; ++c)
        std::copy (source->ppwavedata[c], source->ppwavedata[c] + length, ppwavedata[c]);
}

// Takes over the source's wave without copying samples. Unlike copy_wave_from(), a null source
// leaves this zone's wave as it is.
void KESMO_ZONE::move_wave_from (KESMO_ZONE* source)
{
    if (source == nullptr || source == this)
        return;

    // This zone's own wave must be released before its pointer is overwritten.
    delete_wave (true);
    num_channels = source->num_channels;
    num_samples = source->num_samples;
    ppwavedata = source->ppwavedata;
    // Called without release: the source only forgets the arrays, which now belong to this zone.
    source->delete_wave (false);
}

// Returns either a view of the zone's own memory or, when the loop crossfade is rendered, a
// separate buffer. Callers must treat the result as a view, since which of the two they get
// depends on the loop mode.
juce::AudioBuffer<float> KESMO_ZONE::get_sampledata (bool renderCrossfade) const
{
    // The counts alone are not enough: a zone read from a document can have channels and frames
    // but no wave yet.
    if (ppwavedata == nullptr || num_channels <= 0 || num_samples < 0)
        return {};

    // This buffer refers to the zone's samples instead of copying them, starting after the guard
    // samples. It is usable only as long as the wave is not released or replaced, and writing to
    // it changes the zone.
    if (! renderCrossfade || loop_mode != 5)
        return juce::AudioBuffer<float> (ppwavedata, num_channels, guardSamples, num_samples);

    const int32_t n = num_samples;
    juce::AudioBuffer<float> out (num_channels, n);

    // The fade is only defined for 0 <= loop start <= loop end <= frames and a length control in
    // 0..1: loop points from a document may lie anywhere, so they are limited to the frames first.
    // Then every partner frame lies inside the frames, and a loop too short to give a fade of one
    // frame copies the frames unchanged instead of dividing by zero.
    const juce::int64 ls = juce::jlimit<juce::int64> (0, n, loop_start);
    // The end may equal the frame count, one past the last frame; the loops below still stop at n.
    const juce::int64 le = juce::jlimit<juce::int64> (0, n, loop_end);
    const double x = get_loop_crossfade();
    // The control runs backwards: 1 gives a fade of a tenth of the loop and 0 gives half of it. A
    // loop from 100 to 1100 with the control at 1 has a fade of 0.1 * 1000 = 100 frames. Half the
    // loop is the longest fade, which keeps the partner frames of both fades within the loop.
    const juce::int64 fadeLength =
        le > ls ? (juce::int64) std::trunc (((1.0 - x) * 0.4 + 0.1) * (double) (le - ls)) : 0;

    for (int32_t c = 0; c < num_channels; ++c)
    {
        // Frame 0 of the audio lies behind the guard samples.
        const float* src = ppwavedata[c] + guardSamples;
        float* dst = out.getWritePointer (c);

        if (fadeLength < 1)
        {
            std::copy (src, src + n, dst);
            continue;
        }

        const juce::int64 fadeStart = le - fadeLength;
        const double r = 1.0 / (double) fadeLength;
        // Distance from a frame near the loop end to its partner near the loop start. With loop
        // 100 to 1100 and a fade of 100 it is -900, so frame 1000, where the fade starts, pairs
        // with frame 100, and frame 1100 with frame 200.
        const juce::int64 partnerOffset = ls - le + fadeLength;

        for (juce::int64 i = 0; i < n; ++i)
        {
            // Up to the loop end the sound fades from the original to its partner: at frame 1000
            // of the example t is 0 and the frame is unchanged, at frame 1100 t is 1 and the
            // partner has replaced it.
            if (i >= fadeStart && i <= le)
            {
                const double t = (double) (i - fadeStart) * r;
                jassert (i + partnerOffset >= 0 && i + partnerOffset < n);
                dst[i] = (float) ((double) src[i] * (1.0 - t) + (double) src[i + partnerOffset] * t);
            }
            else if (i > le && i <= le + fadeLength)
            {
                // After the loop end the fade runs the other way, so the sound passes from the
                // partner back to the original. In the example frame 1101 is still almost wholly
                // its partner and frame 1200 is the original again, without a step at either end.
                const double t = (double) (i - le) * r;
                jassert (i + partnerOffset >= 0 && i + partnerOffset < n);
                dst[i] = (float) ((double) src[i] * t + (double) src[i + partnerOffset] * (1.0 - t));
            }
            else
            {
                dst[i] = src[i];
            }
        }
    }

    return out;
}

// Converts the fractional selection to a start frame and a frame count, and returns whether there
// is a real selection. Without one, the count is the whole wave if wholeIfNone is set and 0
// otherwise, but the result is false in both cases.
bool KESMO_ZONE::get_selection_samples (int32_t& start, int32_t& count, int32_t& channelMode, bool wholeIfNone) const
{
    const int32_t n = num_samples;

    // Without frames there is no last frame to limit to and 1 / n below has no meaning, so the
    // three results are set to 0 here.
    if (n <= 0)
    {
        start = count = channelMode = 0;
        return false;
    }

    // A selection counts only when it covers at least one frame: with 1000 frames the length must
    // be 0.001 or more. A NaN length fails the comparison and so means no selection.
    const bool hasSelection = select_length >= 1.0 / (double) n;
    const double offset = hasSelection ? select_offset : 0.0;
    const double length = hasSelection ? select_length : (wholeIfNone ? 1.0 : 0.0);

    // Offsets and lengths may come from a document: the products are limited as doubles, so no
    // out-of-range or NaN value reaches an int conversion.
    // (The length is never NaN here: a NaN length is no selection.)
    double s = std::nearbyint ((double) n * offset);
    // Rounded to the nearest frame rather than cut off: with 1000 frames, an offset of 0.25 and a
    // length of 0.1 give a start of 250 and a count of 100.
    const double k = std::nearbyint ((double) n * length);

    if (std::isnan (s))
        s = 0.0;

    // The start is kept on an existing frame, 0 to n - 1, while the count may reach n. The two are
    // limited separately, each against the whole wave.
    start = s < 0.0 ? 0 : (s >= (double) (n - 1) ? n - 1 : (int32_t) s);
    count = k < 0.0 ? 0 : (k > (double) n ? n : (int32_t) k);
    channelMode = select_mode;
    return hasSelection;
}

//==================================================================================================
// KESMO_ZONE: move

void KESMO_ZONE::assign_from (KESMO_ZONE* source)
{
    // Moving a zone onto itself must do nothing, because the steps below would release its wave
    // and reset it.
    if (source == nullptr || source == this)
        return;

    // The assignment that follows overwrites the wave pointer, so this zone's own wave has to be
    // released first.
    delete_wave (true);
    *this = *source;
    // The plain assignment took the text bytes as they were. Reading them again within the field
    // size and copying them through the check gives a terminated text even if the source field had
    // no terminator.
    boundedCopy (name, sizeof (name), fieldText (source->name, sizeof (source->name)));
    boundedCopy (path, sizeof (path), fieldText (source->path, sizeof (source->path)));
    // The source is reset last, after its texts have been read. That also clears its wave pointer,
    // so the wave has one owner; shifting zones within an array relies on the emptied source being
    // back at the New defaults.
    source->init();
}

//==================================================================================================
// KESMO_ZONE: script accessors

void KESMO_ZONE::set_midi_root_key (int32_t v)
{
    midi_root_key = juce::jlimit (0, 119, v);
}

void KESMO_ZONE::set_midi_fine_tune (int32_t v)
{
    midi_fine_tune = juce::jlimit (-50, 50, v);
}

void KESMO_ZONE::set_midi_coarse_tune (int32_t v)
{
    midi_coarse_tune = juce::jlimit (-36, 36, v);
}

void KESMO_ZONE::set_midi_trigger (int32_t v)
{
    midi_trigger = juce::jlimit (0, 1, v);
}

void KESMO_ZONE::set_midi_keycents (int32_t v)
{
    midi_keycents = juce::jlimit (0, 1200, v);
}

void KESMO_ZONE::set_num_cues (int32_t v)
{
    num_cues = juce::jlimit (0, maxCues, v);
}

// Limited by the size of the array, not by num_cues, so a position beyond the cues in use can
// still be read.
int32_t KESMO_ZONE::get_cue (int32_t index) const
{
    return index >= 0 && index < maxCues ? cue_pos[index] : 0;
}

void KESMO_ZONE::set_cue (int32_t index, int32_t v)
{
    // A cue may lie from 0 up to the frame count itself. The frames must be in place before cues
    // are set, because a zone without frames turns each position into 0.
    if (index >= 0 && index < maxCues)
        cue_pos[index] = v < 0 ? 0 : std::min (v, std::max (num_samples, 0));
}

// Keeps the start on an existing frame: with 1000 frames, 5000 becomes 999. The wave must be
// present first, or the result is 0.
void KESMO_ZONE::set_loop_start (int32_t v)
{
    // A zone without frames gets 0, not the -1 that "last frame" would give.
    loop_start = v < 0 ? 0 : std::max (0, std::min (v, num_samples - 1));
}

// The end is at least 1 and at most the frame count: with 1000 frames, 0 becomes 1 and 5000
// becomes 1000.
void KESMO_ZONE::set_loop_end (int32_t v)
{
    // A zone without frames gets 0, not a loop end past its frames.
    loop_end = std::min (v <= 0 ? 1 : v, std::max (num_samples, 0));
}

void KESMO_ZONE::set_loop_mode (int32_t v)
{
    loop_mode = juce::jlimit (0, 6, v);
}

void KESMO_ZONE::set_res_group (int32_t v)
{
    res_group = juce::jlimit (0, 999, v);
}

void KESMO_ZONE::set_res_offby (int32_t v)
{
    res_offby = juce::jlimit (0, 999, v);
}

void KESMO_ZONE::set_mp_gain (int32_t v)
{
    mp_gain = juce::jlimit (-96, 96, v);
    // Converts decibels to an amplitude factor kept beside the gain: 20 dB gives 10, 0 gives 1 and
    // -20 gives 0.1. Writing mp_gain directly would leave the factor out of date.
    mp_gain_factor = std::pow (10.0f, (float) mp_gain / 20.0f);
}

void KESMO_ZONE::set_mp_pan (int32_t v)
{
    mp_pan = juce::jlimit (-100, 100, v);
    // Maps -100..100 to 0..1 with the centre at 0.5; a pan of 50 gives 0.75.
    mp_pan_position = (float) mp_pan / 100.0f * 0.5f + 0.5f;
}

// Maps a time between 1 ms and 16 s to the 0..1 scale of the envelope fields, along a fourth root
// that gives short times most of the scale: 1 s gives (0.999 / 15.999) ^ 0.25, about 0.5, so half
// the scale covers the first second.
float KESMO_ZONE::envelope_time_to_normalised (double seconds)
{
    // Written as a negated comparison so that NaN takes this branch as well. It also keeps a
    // negative number from reaching the root, which would give NaN.
    if (! (seconds >= 0.001)) // also NaN
        return 0.0f;

    if (seconds > 16.0)
        return 1.0f;

    return std::pow ((float) ((seconds - 0.001) / (16.0 - 0.001)), 0.25f);
}

void KESMO_ZONE::set_ampenv_attack (double seconds)
{
    // Only the value is replaced; the pair's sense is kept. The other envelope setters work the
    // same way.
    amp_env_att.value = envelope_time_to_normalised (seconds);
}

void KESMO_ZONE::set_ampenv_decay (double seconds)
{
    amp_env_dec.value = envelope_time_to_normalised (seconds);
}

void KESMO_ZONE::set_ampenv_release (double seconds)
{
    amp_env_rel.value = envelope_time_to_normalised (seconds);
}

void KESMO_ZONE::set_modenv_attack (double seconds)
{
    mod_env_att.value = envelope_time_to_normalised (seconds);
}

void KESMO_ZONE::set_modenv_decay (double seconds)
{
    mod_env_dec.value = envelope_time_to_normalised (seconds);
}

void KESMO_ZONE::set_modenv_release (double seconds)
{
    mod_env_rel.value = envelope_time_to_normalised (seconds);
}

namespace
{
// Maps 0..100 to 0..1 for the two sustain setters and limits what lies outside: 75 gives 0.75, 250
// gives 1 and -5 gives 0.
float percentToNormalised (double percent)
{
    if (! (percent >= 0.0)) // also NaN
        return 0.0f;

    return percent > 100.0 ? 1.0f : (float) (percent / 100.0);
}
} // namespace

void KESMO_ZONE::set_ampenv_sustain (double percent)
{
    amp_env_sus.value = percentToNormalised (percent);
}

void KESMO_ZONE::set_modenv_sustain (double percent)
{
    mod_env_sus.value = percentToNormalised (percent);
}

//==================================================================================================
// KESMO_PROGRAM

KESMO_PROGRAM::KESMO_PROGRAM()
{
    // init() ignores what the pointers held before, which is right here because a new program owns
    // nothing yet.
    init();
}

KESMO_PROGRAM::~KESMO_PROGRAM()
{
    // Frees links, zones and their waves; the reset at the end of clear() leaves no pointer to
    // freed memory.
    clear();
}

void KESMO_PROGRAM::init()
{
    // A new program carries the current version, while the reader gives 0 to a document without a
    // version key.
    version = currentVersion;
    set_name ("---");
    // Zone array and macro links are forgotten, not freed. On a program in use, clear() is the way
    // to reset; assign_from() calls init() on its source precisely because the pointers have moved
    // on.
    pzones = nullptr;
    num_zones = 0;
    // -1 stands for no zone here, and the reader uses it for an absent key.
    solo_zone = -1;

    for (int i = 0; i < numMacros; ++i)
        macros[i].init (i + 1);

    zone_selection = 0.0f;
    ply_mode = 2;
    efx_dft = 0;
    efx_dft_pre = 0;
    efx_dft_frq = 0.4f;
    efx_chr = 1;
    efx_chr_del = newChorusDelay;
    efx_chr_fdb = newChorusFeedback;
    efx_chr_rat = newChorusRate;
    efx_chr_dep = 1.0f;
    efx_chr_pha = 0.0f;
    efx_del = 1;
    efx_del_del_l = newDelayTime;
    efx_del_del_r = newDelayTime;
    efx_del_fdb_l = 0.5f;
    efx_del_fdb_r = 0.5f;
    efx_del_frq = 1.0f;
    efx_del_res = 0.0f;
    efx_del_syn_l = newDelaySync;
    efx_del_syn_r = newDelaySync;
    efx_del_cro = 0;
    efx_rev = 1;
    efx_rev_dam = 0.0f;
    efx_rev_den = 1.0f;
    efx_rev_frq = 1.0f;
    efx_rev_dec = 0.5f;
    efx_rev_pre = 0.0f;
    efx_rev_siz = 1.0f;
    efx_rev_ear = 0.5f;
    efx_softsat = 0;
    efx_softsat_pre = 0;
    efx_softsat_drv = 0.25f;
    efx_bitsreducer = 0;
    efx_bitsreducer_pre = 0;
    efx_bitsreducer_bits = newBitsReducerBits;
    efx_stereo_rotation = 0.0f;
    efx_rck = 0;
    efx_softclip = 0;
}

void KESMO_PROGRAM::clear()
{
    // Links and zones must be released while their pointers are still known; init() then
    // overwrites the pointers.
    delete_all_links();
    destroy_zones();
    init();
}

void KESMO_PROGRAM::set_name (const char* text)
{
    boundedCopy (name, sizeof (name), text);
}

// Releases the zones but leaves the macro links alone, so callers must deal with links that name
// these zones; delete_all_zones() does both.
void KESMO_PROGRAM::destroy_zones()
{
    destroyZoneArray (pzones, zone_count());
    pzones = nullptr;
    num_zones = 0;
}

void KESMO_PROGRAM::delete_all_links()
{
    for (auto& macro : macros)
        macro.delete_links();
}

// Removes the zones together with the macro links that name one. Links with a negative zone index
// name no zone and are kept in their order.
void KESMO_PROGRAM::delete_all_zones()
{
    destroy_zones();

    for (auto& macro : macros)
    {
        if (macro.plinks == nullptr)
            continue;

        // Kept links are moved to the front of the same array. kept does not run ahead of i, so no
        // link is overwritten before it has been looked at: zone indexes 2, -1, 0, -1 leave the
        // two -1 links.
        int32_t kept = 0;

        for (int32_t i = 0; i < macro.num_links; ++i)
            if (macro.plinks[i].zone_index < 0)
                macro.plinks[kept++] = macro.plinks[i];

        // The array keeps its allocated size and only the count shrinks; delete[] does not need
        // the count.
        macro.num_links = kept;
    }
}

// Replaces the zones by n new ones at the New defaults, discarding the old zones and the links to
// them first. A count of 0 or less leaves the program without zones.
void KESMO_PROGRAM::allocate_zones (int32_t n)
{
    delete_all_zones();

    if (n > 0)
    {
        pzones = newZoneArray (n);
        num_zones = n;
    }
}

// Makes room for one zone at pos and returns that slot at the New defaults, either in the array's
// spare room or in a larger array. pos must lie in 0..zone count, and the links are not touched:
// callers renumber them if needed. Zone pointers taken earlier may no longer point to the same
// zone, or to any.
KESMO_ZONE* KESMO_PROGRAM::open_zone_slot (int32_t pos)
{
    const int32_t count = zone_count();

    // One more zone would overflow the count, so this is treated as a failed allocation.
    if (count == std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();

    if (pzones != nullptr && count < zoneArrayCapacity (pzones))
    {
        // Room left: the zones from pos on move up one place, the last first, and the slot at pos
        // is left at the New defaults.
        startZone (pzones + count);

        // Going from the end down, each zone moves into a slot that has already been emptied. With
        // three zones and pos 1, slot 3 takes zone 2 and slot 2 takes zone 1; moving zone 1 out
        // resets slot 1, which becomes the new zone.
        for (int32_t i = count; i > pos; --i)
            pzones[i].assign_from (&pzones[i - 1]);

        num_zones = count + 1;
        return &pzones[pos];
    }

    // Made before the old array is touched, so a failed allocation leaves the program unchanged.
    auto* zones = newZoneArray (count + 1, grownZoneCapacity (count + 1));

    // Zones before pos keep their index and the rest go one higher. The slot at pos is skipped and
    // stays as newZoneArray() made it.
    for (int32_t i = 0; i < count; ++i)
        zones[i < pos ? i : i + 1].assign_from (&pzones[i]);

    // The waves have moved to the new array by now, so this frees the old array without losing any
    // samples.
    destroyZoneArray (pzones, count);
    pzones = zones;
    num_zones = count + 1;
    return &pzones[pos];
}

KESMO_ZONE* KESMO_PROGRAM::add_zone()
{
    // Appending renumbers nothing, so the links stay as they are (even those naming zones that do
    // not exist yet).
    return open_zone_slot (zone_count());
}

KESMO_ZONE* KESMO_PROGRAM::insert_zone (int32_t index)
{
    // An index outside the array is limited, so a negative one inserts at the front and a large
    // one appends.
    const int32_t pos = juce::jlimit (0, zone_count(), index);
    // The slot is opened before the links are renumbered, so a failed allocation leaves links and
    // zones in agreement.
    auto* zone = open_zone_slot (pos);

    // Links follow the zones they named: inserting at 2 turns links to zones 2 and 5 into links to
    // 3 and 6, and leaves 1 and -1 alone.
    for (auto& macro : macros)
        for (int32_t i = 0; i < macro.num_links; ++i)
            if (macro.plinks[i].zone_index >= pos)
                ++macro.plinks[i].zone_index;

    return zone;
}

// Removes one zone, closes the gap and adjusts the links. An index without a zone is ignored.
void KESMO_PROGRAM::delete_zone (int32_t index)
{
    const int32_t count = zone_count();

    if (pzones == nullptr || index < 0 || index >= count)
        return;

    // The remaining zones go to an array of the exact size, allocated before anything is moved so
    // that a failure changes nothing. Deleting the last remaining zone gives an array of no zones.
    auto* zones = newZoneArray (count - 1);

    // The deleted zone is the one that is not moved out, so its wave is still in the old array
    // when that is destroyed.
    for (int32_t i = 0; i < count; ++i)
        if (i != index)
            zones[i < index ? i : i - 1].assign_from (&pzones[i]);

    destroyZoneArray (pzones, count); // releases the wave of the deleted zone
    pzones = zones;
    num_zones = count - 1;

    for (auto& macro : macros)
    {
        // Links to the deleted zone are dropped and links to later zones move down one: deleting
        // zone 2 turns links to 1, 2 and 4 into links to 1 and 3. Negative indexes stay as they
        // are.
        int32_t kept = 0;

        for (int32_t i = 0; i < macro.num_links; ++i)
        {
            RTLINK link = macro.plinks[i];

            if (link.zone_index == index)
                continue;

            if (link.zone_index > index)
                --link.zone_index;

            macro.plinks[kept++] = link;
        }

        macro.num_links = kept;
    }
}

// Makes this program an independent copy of the source, with its own zones, waves and links. Work
// that can fail comes first, and the old contents are released only once it has succeeded.
void KESMO_PROGRAM::copy_from (const KESMO_PROGRAM* source)
{
    if (source == nullptr || source == this)
        return;

    // Everything new is built first: when an allocation fails, this program stays as it was.
    const int32_t count = source->zone_count();
    // These start out null so that the clean-up below can run whatever stage was reached.
    KESMO_ZONE* zones = nullptr;
    RTLINK* links[numMacros] = {};

    try
    {
        if (count > 0)
        {
            zones = newZoneArray (count);

            for (int32_t i = 0; i < count; ++i)
            {
                const auto& from = source->pzones[i];
                // Copies all fields at once, the wave pointer included, so for a moment two zones
                // name the same wave. The pointer has to be cleared before anything can throw, or
                // the clean-up would free the source's samples.
                zones[i] = from;
                zones[i].ppwavedata = nullptr; // the bitwise copy must not own the source's wave

                // Skipped for a source without a wave, because copy_wave_from() would then set the
                // channel and frame counts to 0. A zone read from a document keeps those counts in
                // the copy this way.
                if (from.ppwavedata != nullptr)
                    zones[i].copy_wave_from (&from);
            }
        }

        for (int m = 0; m < numMacros; ++m)
        {
            const auto& from = source->macros[m];

            if (from.plinks != nullptr && from.num_links > 0)
            {
                links[m] = new RTLINK[(size_t) from.num_links];
                std::copy (from.plinks, from.plinks + from.num_links, links[m]);
            }
        }
    }
    catch (...)
    {
        // Passing the full count is right even if copying stopped halfway: newZoneArray() has put
        // each zone at the defaults, so those not reached own no wave.
        destroyZoneArray (zones, count);

        for (auto* l : links)
            delete[] l;

        throw;
    }

    // From here on nothing allocates, so the exchange of old contents for new runs to its end.
    delete_all_links();
    destroy_zones();
    copy_settings_from (source);
    pzones = zones;
    num_zones = count;

    for (int m = 0; m < numMacros; ++m)
    {
        macros[m].plinks = links[m];
        // The count is taken over only together with an array, so a macro without links does not
        // end up with a count and a null pointer.
        macros[m].num_links = links[m] != nullptr ? source->macros[m].num_links : 0;
    }
}

// Copies the plain settings, macro names and macro values, but neither zones nor links, whose
// ownership copy_from() and assign_from() handle differently. A setting added to the program must
// be added here too, or both of them lose it.
void KESMO_PROGRAM::copy_settings_from (const KESMO_PROGRAM* source)
{
    version = source->version;
    std::memcpy (name, source->name, sizeof (name));
    solo_zone = source->solo_zone;

    for (int m = 0; m < numMacros; ++m)
    {
        std::memcpy (macros[m].name, source->macros[m].name, sizeof (macros[m].name));
        macros[m].value = source->macros[m].value;
    }

    zone_selection = source->zone_selection;
    ply_mode = source->ply_mode;
    efx_dft = source->efx_dft;
    efx_dft_pre = source->efx_dft_pre;
    efx_dft_frq = source->efx_dft_frq;
    efx_chr = source->efx_chr;
    efx_chr_del = source->efx_chr_del;
    efx_chr_fdb = source->efx_chr_fdb;
    efx_chr_rat = source->efx_chr_rat;
    efx_chr_dep = source->efx_chr_dep;
    efx_chr_pha = source->efx_chr_pha;
    efx_del = source->efx_del;
    efx_del_del_l = source->efx_del_del_l;
    efx_del_del_r = source->efx_del_del_r;
    efx_del_fdb_l = source->efx_del_fdb_l;
    efx_del_fdb_r = source->efx_del_fdb_r;
    efx_del_frq = source->efx_del_frq;
    efx_del_res = source->efx_del_res;
    efx_del_syn_l = source->efx_del_syn_l;
    efx_del_syn_r = source->efx_del_syn_r;
    efx_del_cro = source->efx_del_cro;
    efx_rev = source->efx_rev;
    efx_rev_dam = source->efx_rev_dam;
    efx_rev_den = source->efx_rev_den;
    efx_rev_frq = source->efx_rev_frq;
    efx_rev_dec = source->efx_rev_dec;
    efx_rev_pre = source->efx_rev_pre;
    efx_rev_siz = source->efx_rev_siz;
    efx_rev_ear = source->efx_rev_ear;
    efx_softsat = source->efx_softsat;
    efx_softsat_pre = source->efx_softsat_pre;
    efx_softsat_drv = source->efx_softsat_drv;
    efx_bitsreducer = source->efx_bitsreducer;
    efx_bitsreducer_pre = source->efx_bitsreducer_pre;
    efx_bitsreducer_bits = source->efx_bitsreducer_bits;
    efx_stereo_rotation = source->efx_stereo_rotation;
    efx_rck = source->efx_rck;
    efx_softclip = source->efx_softclip;
}

// Moves the source's zones behind this program's own. This program's zones keep their indexes, so
// its links stay valid, and source zone i becomes zone count + i. The source's macro links are not
// brought along.
void KESMO_PROGRAM::merge_zones_from (KESMO_PROGRAM* source)
{
    if (source == nullptr || source == this)
        return;

    const int32_t added = source->zone_count();

    if (added <= 0)
        return;

    const int32_t count = zone_count();

    // The sum is formed in 64 bits, since the 32-bit addition could overflow before it is
    // compared.
    if ((juce::int64) count + added > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();

    // The new array exists before the first zone moves, so a failed allocation leaves both
    // programs as they were.
    auto* zones = newZoneArray (count + added);

    for (int32_t i = 0; i < count; ++i)
        zones[i].assign_from (&pzones[i]);

    // Moving resets each source zone to the New defaults; the source keeps its array and its zone
    // count.
    for (int32_t i = 0; i < added; ++i)
        zones[count + i].assign_from (&source->pzones[i]);

    destroyZoneArray (pzones, count);
    pzones = zones;
    num_zones = count + added;
}

void KESMO_PROGRAM::set_ply_mode (int32_t v)
{
    ply_mode = juce::jlimit (0, 2, v);
}

// Takes over everything the source holds without copying samples, and leaves the source as a new,
// empty program.
void KESMO_PROGRAM::assign_from (KESMO_PROGRAM* source)
{
    if (source == nullptr || source == this)
        return;

    // Releases this program's own zones and links before their pointers are overwritten.
    clear();
    copy_settings_from (source);
    pzones = source->pzones;
    num_zones = source->num_zones;

    for (int m = 0; m < numMacros; ++m)
    {
        macros[m].plinks = source->macros[m].plinks;
        macros[m].num_links = source->macros[m].num_links;
    }

    // The source must forget the arrays it has given away, or both programs would free them.
    // init() does so without releasing anything.
    source->init();
}

// Takes over only the zone array. This program loses the links that named its old zones but keeps
// its settings, and the source keeps its settings and links.
void KESMO_PROGRAM::move_zones_from (KESMO_PROGRAM* source)
{
    if (source == nullptr || source == this)
        return;

    delete_all_zones();
    pzones = source->pzones;
    num_zones = source->num_zones;
    // Cleared in the source so that the array has a single owner.
    source->pzones = nullptr;
    source->num_zones = 0;
}

// Gives null for an index without a zone. The pointer leads into the zone array and must not be
// kept across calls that add, insert, delete or replace zones.
KESMO_ZONE* KESMO_PROGRAM::get_zone (int32_t index) const
{
    return pzones != nullptr && index >= 0 && index < num_zones ? pzones + index : nullptr;
}

//==================================================================================================
// Documents: writers

juce::ValueTree Programs::serializeIntegerArray (const juce::Identifier& type, const int32_t* values)
{
    juce::ValueTree tree (type);

    // Writes val0, val1 and so on for a fixed number of entries, so the array passed in must hold
    // at least integerArraySize values.
    for (int i = 0; i < integerArraySize; ++i)
        setInt (tree, "val" + juce::String (i), values[i]);

    return tree;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const RTPAR& par)
{
    juce::ValueTree tree (type);
    // An element with these two properties is what readPar() looks for; the element's name tells
    // which parameter it belongs to.
    setReal (tree, "value", par.value);
    setReal (tree, "sense", par.sense);
    return tree;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const RTLINK& link)
{
    juce::ValueTree tree (type);
    setInt (tree, "zone_index", link.zone_index);
    // The key is param_index although the field is parameter_index; the link reader uses the same
    // key.
    setInt (tree, "param_index", link.parameter_index);
    setReal (tree, "min_value", link.min_value);
    setReal (tree, "max_value", link.max_value);
    return tree;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const KESMO_MIDISTATE& state)
{
    juce::ValueTree tree (type);
    setInt (tree, "midi_key", state.midi_key);
    setInt (tree, "midi_vel", state.midi_vel);
    setInt (tree, "midi_bend", state.midi_bend);
    setInt (tree, "midi_chanaft", state.midi_chanaft);
    setInt (tree, "midi_polyaft", state.midi_polyaft);
    // Controllers go into a child element of their own, where the reader counts the properties to
    // learn how many values there are.
    tree.appendChild (serializeIntegerArray ("midi_cc", state.midi_cc), nullptr);
    return tree;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const KESMO_MACRO& macro)
{
    juce::ValueTree tree (type);
    tree.setProperty ("name", fieldText (macro.name, sizeof (macro.name)), nullptr);
    setInt (tree, "num_links", macro.num_links);

    // The links element is written even when it is empty. Its children are numbered from 1, and
    // the reader matches them by number, not by position.
    juce::ValueTree links ("links");

    for (int32_t i = 0; macro.plinks != nullptr && i < macro.num_links; ++i)
        links.appendChild (serialize ("link" + juce::String (i + 1), macro.plinks[i]), nullptr);

    tree.appendChild (links, nullptr);
    addPar (tree, "value", macro.value);
    return tree;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const KESMO_ZONE& z)
{
    juce::ValueTree t (type);

    t.setProperty ("name", fieldText (z.name, sizeof (z.name)), nullptr);
    t.setProperty ("path", fieldText (z.path, sizeof (z.path)), nullptr);
    // Only the counts are written, not the samples, so a zone read back has a size but no wave
    // until the samples are loaded.
    setInt (t, "num_channels", z.num_channels);
    setInt (t, "num_samples", z.num_samples);
    setInt (t, "sample_rate", z.sample_rate);
    setInt (t, "mp_num_ticks", z.mp_num_ticks);
    setInt (t, "mp_synchro", z.mp_synchro);
    // The gain is stored in its integer form; its factor is left out and worked out again by the
    // reader through set_mp_gain(). The pan is treated alike.
    setInt (t, "mp_gain", z.mp_gain);
    setInt (t, "mp_pan", z.mp_pan);
    setInt (t, "loop_mode", z.loop_mode);
    setInt (t, "loop_start", z.loop_start);
    setInt (t, "loop_end", z.loop_end);
    setReal (t, "loop_crossfade_len", z.loop_crossfade_len);
    setInt (t, "midi_trigger", z.midi_trigger);
    setInt (t, "midi_root_key", z.midi_root_key);
    setInt (t, "midi_fine_tune", z.midi_fine_tune);
    setInt (t, "midi_coarse_tune", z.midi_coarse_tune);
    setInt (t, "midi_keycents", z.midi_keycents);
    setInt (t, "audio_out", z.audio_out);
    setInt (t, "cue_stop", z.cue_stop);
    setInt (t, "cue_white", z.cue_white);
    setInt (t, "num_cues", z.num_cues);
    setInt (t, "res_group", z.res_group);
    setInt (t, "res_offby", z.res_offby);
    setReal (t, "view_offset", z.view_offset);
    setReal (t, "view_length", z.view_length);
    setReal (t, "select_offset", z.select_offset);
    setReal (t, "select_length", z.select_length);
    setInt (t, "select_mode", z.select_mode);
    setInt (t, "pitch_mode", z.pitch_mode);
    setReal (t, "sys_pit_rng", z.sys_pit_rng);
    setReal (t, "stretch_factor", z.stretch_factor);
    setReal (t, "vel_mod", z.vel_mod);
    setReal (t, "vel_amp", z.vel_amp);
    setInt (t, "glide_auto", z.glide_auto);
    setInt (t, "unison_enable", z.unison_enable);
    setInt (t, "unison_voices", z.unison_voices);
    setReal (t, "unison_detune", z.unison_detune);
    setInt (t, "flt1_type", z.flt1_type);
    setReal (t, "flt1_kbd_trk", z.flt1_kbd_trk);
    setReal (t, "flt1_vel_trk", z.flt1_vel_trk);
    setInt (t, "flt1_boost", z.flt1_boost);
    setInt (t, "flt2_mode", z.flt2_mode);
    setInt (t, "flt2_type", z.flt2_type);
    setReal (t, "flt2_kbd_trk", z.flt2_kbd_trk);
    setReal (t, "flt2_vel_trk", z.flt2_vel_trk);
    setInt (t, "flt2_boost", z.flt2_boost);
    // Of a destination's three forms only the normalised value is stored. Index and mask are left
    // out because derive_mod_destination() rebuilds them.
    setReal (t, "amp_env_dest1", z.amp_env_dest1);
    setReal (t, "amp_env_dest2", z.amp_env_dest2);
    setReal (t, "mod_env_dest1", z.mod_env_dest1);
    setReal (t, "mod_env_dest2", z.mod_env_dest2);
    setInt (t, "mod_lfo1_type", z.mod_lfo1_type);
    setReal (t, "mod_lfo1_dest", z.mod_lfo1_dest);
    setInt (t, "mod_lfo1_syn", z.mod_lfo1_syn);
    setInt (t, "mod_lfo2_type", z.mod_lfo2_type);
    setReal (t, "mod_lfo2_dest", z.mod_lfo2_dest);
    setInt (t, "mod_lfo2_syn", z.mod_lfo2_syn);
    setInt (t, "efx_chr_enable", z.efx_chr_enable);
    setInt (t, "efx_del_enable", z.efx_del_enable);
    setInt (t, "efx_rev_enable", z.efx_rev_enable);

    // Compound fields follow as child elements named after the field, and the reader finds them by
    // that name, so their order does not matter to it.
    t.appendChild (serialize ("lo_input_range", z.lo_input_range), nullptr);
    t.appendChild (serialize ("hi_input_range", z.hi_input_range), nullptr);
    t.appendChild (serializeIntegerArray ("cue_pos", z.cue_pos), nullptr);
    addPar (t, "glide", z.glide);
    addPar (t, "flt1_cut_frq", z.flt1_cut_frq);
    addPar (t, "flt1_res_amt", z.flt1_res_amt);
    addPar (t, "flt1_drv_amt", z.flt1_drv_amt);
    addPar (t, "flt2_cut_frq", z.flt2_cut_frq);
    addPar (t, "flt2_res_amt", z.flt2_res_amt);
    addPar (t, "flt2_drv_amt", z.flt2_drv_amt);
    addPar (t, "amp_env_att", z.amp_env_att);
    addPar (t, "amp_env_att_shp", z.amp_env_att_shp);
    addPar (t, "amp_env_dec", z.amp_env_dec);
    addPar (t, "amp_env_dec_shp", z.amp_env_dec_shp);
    addPar (t, "amp_env_sus", z.amp_env_sus);
    addPar (t, "amp_env_rel", z.amp_env_rel);
    addPar (t, "amp_env_rel_shp", z.amp_env_rel_shp);
    addPar (t, "amp_env_amt", z.amp_env_amt);
    addPar (t, "amp_env_dest1amt", z.amp_env_dest1amt);
    addPar (t, "amp_env_dest2amt", z.amp_env_dest2amt);
    addPar (t, "mod_env_att", z.mod_env_att);
    addPar (t, "mod_env_att_shp", z.mod_env_att_shp);
    addPar (t, "mod_env_dec", z.mod_env_dec);
    addPar (t, "mod_env_dec_shp", z.mod_env_dec_shp);
    addPar (t, "mod_env_sus", z.mod_env_sus);
    addPar (t, "mod_env_rel", z.mod_env_rel);
    addPar (t, "mod_env_rel_shp", z.mod_env_rel_shp);
    addPar (t, "mod_env_amt", z.mod_env_amt);
    addPar (t, "mod_env_dest1amt", z.mod_env_dest1amt);
    addPar (t, "mod_env_dest2amt", z.mod_env_dest2amt);
    addPar (t, "mod_lfo1_del", z.mod_lfo1_del);
    addPar (t, "mod_lfo1_phs", z.mod_lfo1_phs);
    addPar (t, "mod_lfo1_rat", z.mod_lfo1_rat);
    addPar (t, "mod_lfo1_amt", z.mod_lfo1_amt);
    addPar (t, "mod_lfo2_del", z.mod_lfo2_del);
    addPar (t, "mod_lfo2_phs", z.mod_lfo2_phs);
    addPar (t, "mod_lfo2_rat", z.mod_lfo2_rat);
    addPar (t, "mod_lfo2_amt", z.mod_lfo2_amt);
    addPar (t, "efx_chr_lev", z.efx_chr_lev);
    addPar (t, "efx_del_lev", z.efx_del_lev);
    addPar (t, "efx_rev_lev", z.efx_rev_lev);
    return t;
}

juce::ValueTree Programs::serialize (const juce::Identifier& type, const KESMO_PROGRAM& p)
{
    juce::ValueTree t (type);

    setInt (t, "version", p.version);
    t.setProperty ("name", fieldText (p.name, sizeof (p.name)), nullptr);
    setInt (t, "solo_zone", p.solo_zone);
    // The zone count is written here but the zones are not part of this tree; each has its own
    // serialize() overload and is stored by the caller.
    setInt (t, "num_zones", p.num_zones);
    setInt (t, "ply_mode", p.ply_mode);
    setReal (t, "zone_selection", p.zone_selection);
    setInt (t, "efx_dft", p.efx_dft);
    setInt (t, "efx_dft_pre", p.efx_dft_pre);
    setReal (t, "efx_dft_frq", p.efx_dft_frq);
    setInt (t, "efx_chr", p.efx_chr);
    setReal (t, "efx_chr_del", p.efx_chr_del);
    setReal (t, "efx_chr_fdb", p.efx_chr_fdb);
    setReal (t, "efx_chr_rat", p.efx_chr_rat);
    setReal (t, "efx_chr_dep", p.efx_chr_dep);
    setReal (t, "efx_chr_pha", p.efx_chr_pha);
    setInt (t, "efx_del", p.efx_del);
    setReal (t, "efx_del_del_l", p.efx_del_del_l);
    setReal (t, "efx_del_del_r", p.efx_del_del_r);
    setReal (t, "efx_del_fdb_l", p.efx_del_fdb_l);
    setReal (t, "efx_del_fdb_r", p.efx_del_fdb_r);
    setReal (t, "efx_del_frq", p.efx_del_frq);
    setReal (t, "efx_del_res", p.efx_del_res);
    setInt (t, "efx_del_syn_l", p.efx_del_syn_l);
    setInt (t, "efx_del_syn_r", p.efx_del_syn_r);
    setInt (t, "efx_del_cro", p.efx_del_cro);
    setInt (t, "efx_rev", p.efx_rev);
    setReal (t, "efx_rev_dam", p.efx_rev_dam); // the reverb keys are written in alphabetical order
    setReal (t, "efx_rev_dec", p.efx_rev_dec);
    setReal (t, "efx_rev_den", p.efx_rev_den);
    setReal (t, "efx_rev_ear", p.efx_rev_ear);
    setReal (t, "efx_rev_frq", p.efx_rev_frq);
    setReal (t, "efx_rev_pre", p.efx_rev_pre);
    setReal (t, "efx_rev_siz", p.efx_rev_siz);
    setInt (t, "efx_softsat", p.efx_softsat);
    setInt (t, "efx_softsat_pre", p.efx_softsat_pre);
    setReal (t, "efx_softsat_drv", p.efx_softsat_drv);
    setInt (t, "efx_bitsreducer", p.efx_bitsreducer);
    setInt (t, "efx_bitsreducer_pre", p.efx_bitsreducer_pre);
    setReal (t, "efx_bitsreducer_bits", p.efx_bitsreducer_bits);
    setReal (t, "efx_stereo_rotation", p.efx_stereo_rotation);
    setInt (t, "efx_rck", p.efx_rck);
    setInt (t, "efx_softclip", p.efx_softclip);

    juce::ValueTree macros ("macros");

    // Macros are named macro1, macro2 and so on, counted from 1 as in their default names; the
    // reader looks them up by these names.
    for (int i = 0; i < KESMO_PROGRAM::numMacros; ++i)
        macros.appendChild (serialize ("macro" + juce::String (i + 1), p.macros[i]), nullptr);

    t.appendChild (macros, nullptr);
    return t;
}

//==================================================================================================
// Documents: readers

void Programs::deserializeIntegerArray (const juce::ValueTree& tree,
                                        int32_t* destination,
                                        int count,
                                        int32_t defaultValue)
{
    const int numAttributes = tree.getNumProperties();

    // A missing element, or one with more properties than the destination has room for, leaves the
    // destination untouched, so the caller must have filled it beforehand.
    if (! tree.isValid() || numAttributes > count)
        return;

    // The number of properties sets how many entries are read: with three of them, entries 0 to 2
    // are written and the rest keep their values. The default is used for a key missing within
    // that number.
    for (int i = 0; i < numAttributes; ++i)
        destination[i] = readInt (tree, "val" + juce::String (i), defaultValue);
}

void Programs::deserialize (const juce::ValueTree& tree, RTPAR& par, float defaultValue)
{
    // Only the value has a default chosen by the caller. An invalid tree is accepted and gives
    // that default with a sense of 0.
    par.value = readFloat (tree, "value", defaultValue);
    par.sense = readFloat (tree, "sense", 0.0f);
}

void Programs::deserialize (const juce::ValueTree& tree, RTLINK& link)
{
    // An absent index reads as -1, naming no zone, rather than as 0, which would link to the first
    // zone.
    link.zone_index = readInt (tree, "zone_index", -1);
    link.parameter_index = readInt (tree, "param_index", 0);
    link.min_value = readFloat (tree, "min_value", 0.0f);
    link.max_value = readFloat (tree, "max_value", 1.0f);
}

void Programs::deserialize (const juce::ValueTree& tree, KESMO_MIDISTATE& state, bool lowCorner)
{
    // The window corners are only ever compared with incoming values, so they are kept as found.
    state.midi_key = readInt (tree, "midi_key", lowCorner ? 0 : 119);
    state.midi_vel = readInt (tree, "midi_vel", lowCorner ? 0 : 127);
    state.midi_bend = readInt (tree, "midi_bend", lowCorner ? -8192 : 8192);
    state.midi_chanaft = readInt (tree, "midi_chanaft", lowCorner ? 0 : 127);
    state.midi_polyaft = readInt (tree, "midi_polyaft", lowCorner ? 0 : 127);
    // Without a midi_cc element the controllers keep what they held, so the state should have been
    // through init() with the same corner before it is read.
    deserializeIntegerArray (
        tree.getChildWithName ("midi_cc"), state.midi_cc, KESMO_MIDISTATE::numControllers, lowCorner ? 0 : 127);
}

void Programs::deserialize (const juce::ValueTree& tree, KESMO_MACRO& macro)
{
    // The default name has no number, unlike the "Macro 1" of a new program, because the reader
    // does not know the macro's place.
    readText (tree, "name", "Macro", macro.name, sizeof (macro.name));

    const int32_t n = readInt (tree, "num_links", 0);
    // The macro's existing links are freed here, so it must be in a valid state on entry, with a
    // null or an owned link array.
    macro.delete_links();

    // A count beyond any real macro gives no links rather than an unbounded allocation. A link
    // without its element keeps the defaults; the elements are found in one pass (a look-up by name
    // per link would take the square of the count), the first of a number holding.
    if (n > 0 && n <= KESMO_MACRO::maxLinks)
    {
        macro.plinks = new RTLINK[(size_t) n];
        macro.num_links = n;

        const auto links = tree.getChildWithName ("links");
        // Maps each link, counted from 0, to the position of its element. The -1 of a link without
        // an element makes getChild() return an invalid tree below, from which the link reader
        // takes its defaults.
        std::vector<int> childOfLink ((size_t) n, -1);

        for (int c = 0; c < links.getNumChildren(); ++c)
        {
            const auto type = links.getChild (c).getType().toString();
            // Takes the number behind "link": "link12" gives 12. Other names give 0 and fail the
            // range test.
            const auto number = type.startsWith ("link") ? type.substring (4).getLargeIntValue() : 0;

            // Rebuilding the name from the number rejects look-alikes such as "link07" or
            // "link7x", which also parse as 7. The test for a negative entry keeps the first
            // element when a number occurs twice.
            if (number >= 1 && number <= n && type == "link" + juce::String (number)
                && childOfLink[(size_t) number - 1] < 0)
                childOfLink[(size_t) number - 1] = c;
        }

        for (int32_t i = 0; i < n; ++i)
            deserialize (links.getChild (childOfLink[(size_t) i]), macro.plinks[i]);
    }

    deserialize (tree.getChildWithName ("value"), macro.value, 0.0f);
}

// Fills a zone from its element, with a default for each absent key. Values later used as indexes,
// counts or table positions are limited here, and fields not stored in the document are derived
// again.
void Programs::deserialize (const juce::ValueTree& tree, KESMO_ZONE& z)
{
    readText (tree, "name", "Untitled", z.name, sizeof (z.name));
    readText (tree, "path", "", z.path, sizeof (z.path));
    // The pointer is cleared without freeing, so the zone passed in must not own a wave.
    z.ppwavedata = nullptr;

    // Counts stay descriptive until the samples are read; a negative one would turn into a negative
    // loop limit or cue limit, so it reads as 0.
    z.num_channels = std::max (0, readInt (tree, "num_channels", 0));
    z.num_samples = std::max (0, readInt (tree, "num_samples", 0));
    z.sample_rate = readInt (tree, "sample_rate", 44100);
    z.mp_num_ticks = readInt (tree, "mp_num_ticks", 4);
    z.mp_synchro = readInt (tree, "mp_synchro", 0);
    // Going through the setters limits gain and pan and also works out the gain factor and pan
    // position, which the document does not carry.
    z.set_mp_gain (readInt (tree, "mp_gain", 0));
    z.set_mp_pan (readInt (tree, "mp_pan", 0));
    z.loop_mode = readEnum (tree, "loop_mode", 0, numLoopModes);
    // Loop points are kept as found, even outside the frames; get_sampledata() limits them when it
    // uses them.
    z.loop_start = readInt (tree, "loop_start", 0);
    z.loop_end = readInt (tree, "loop_end", 0);
    z.loop_crossfade_len = readFloat (tree, "loop_crossfade_len", 1.0f);
    deserialize (tree.getChildWithName ("lo_input_range"), z.lo_input_range, true);
    deserialize (tree.getChildWithName ("hi_input_range"), z.hi_input_range, false);
    z.midi_trigger = readEnum (tree, "midi_trigger", 0, numTriggerModes);
    // The root key is subtracted from played keys and the key scaling multiplies the key distance:
    // kept to the keys a saved zone can have (a slice render's zones included) and to the scaling
    // range of the setters.
    z.midi_root_key = juce::jlimit (0, KESMO_ZONE::maxRootKey, readInt (tree, "midi_root_key", 48));
    z.midi_fine_tune = readInt (tree, "midi_fine_tune", 0);
    z.midi_coarse_tune = readInt (tree, "midi_coarse_tune", 0);
    z.midi_keycents = juce::jlimit (0, 1200, readInt (tree, "midi_keycents", 100));
    z.audio_out = readEnum (tree, "audio_out", 0, numOutputs);
    z.cue_stop = readInt (tree, "cue_stop", 1);
    z.cue_white = readInt (tree, "cue_white", 0);

    // The voices index cue_pos by slice numbers below num_cues, and start playing at a cue.
    z.num_cues = juce::jlimit (0, KESMO_ZONE::maxCues, readInt (tree, "num_cues", 0));
    deserializeIntegerArray (tree.getChildWithName ("cue_pos"), z.cue_pos, KESMO_ZONE::maxCues, 0);

    // Covers the whole array rather than the first num_cues entries, so raising num_cues later
    // cannot expose a negative position.
    for (auto& cue : z.cue_pos)
        cue = std::max (0, cue);

    z.res_group = readInt (tree, "res_group", 0);
    z.res_offby = readInt (tree, "res_offby", 0);
    z.view_offset = readDouble (tree, "view_offset", 0.0);
    z.view_length = readDouble (tree, "view_length", 1.0);
    // Selection values are kept as read, since get_selection_samples() does the limiting to
    // frames.
    z.select_offset = readDouble (tree, "select_offset", 0.0);
    z.select_length = readDouble (tree, "select_length", 0.0);
    z.select_mode = readEnum (tree, "select_mode", 0, numSelectModes);
    z.pitch_mode = readInt (tree, "pitch_mode", 0);
    z.sys_pit_rng = readFloat (tree, "sys_pit_rng", 1.0f / 12.0f);
    z.stretch_factor = readFloat (tree, "stretch_factor", 1.0f);
    z.vel_mod = readFloat (tree, "vel_mod", 1.0f);
    z.vel_amp = readFloat (tree, "vel_amp", 1.0f);

    z.glide_auto = readEnum (tree, "glide_auto", 0, numGlideModes);
    readPar (tree, "glide", z.glide, 0.0f);
    z.unison_enable = readInt (tree, "unison_enable", 0);
    z.unison_voices = readInt (tree, "unison_voices", 4);
    z.unison_detune = readFloat (tree, "unison_detune", 60.0f);
    z.flt1_type = readEnum (tree, "flt1_type", 0, numFilterTypes);
    z.flt1_kbd_trk = readFloat (tree, "flt1_kbd_trk", 0.0f);
    z.flt1_vel_trk = readFloat (tree, "flt1_vel_trk", 0.0f);
    readPar (tree, "flt1_cut_frq", z.flt1_cut_frq, 1.0f);
    readPar (tree, "flt1_res_amt", z.flt1_res_amt, 0.0f);
    readPar (tree, "flt1_drv_amt", z.flt1_drv_amt, 0.0f);
    z.flt1_boost = readInt (tree, "flt1_boost", 1);
    z.flt2_type = readEnum (tree, "flt2_type", 0, numFilterTypes);
    z.flt2_mode = readEnum (tree, "flt2_mode", 0, numFilterModes);
    z.flt2_kbd_trk = readFloat (tree, "flt2_kbd_trk", 0.0f);
    z.flt2_vel_trk = readFloat (tree, "flt2_vel_trk", 0.0f);
    readPar (tree, "flt2_cut_frq", z.flt2_cut_frq, 1.0f);
    readPar (tree, "flt2_res_amt", z.flt2_res_amt, 0.0f);
    readPar (tree, "flt2_drv_amt", z.flt2_drv_amt, 0.0f);
    z.flt2_boost = readInt (tree, "flt2_boost", 1);

    readPar (tree, "amp_env_att", z.amp_env_att, 0.0f);
    readPar (tree, "amp_env_att_shp", z.amp_env_att_shp, 0.5f);
    readPar (tree, "amp_env_dec", z.amp_env_dec, 0.5f);
    readPar (tree, "amp_env_dec_shp", z.amp_env_dec_shp, 0.5f);
    readPar (tree, "amp_env_sus", z.amp_env_sus, 1.0f);
    readPar (tree, "amp_env_rel", z.amp_env_rel, 0.2f);
    readPar (tree, "amp_env_rel_shp", z.amp_env_rel_shp, 0.5f);
    readPar (tree, "amp_env_amt", z.amp_env_amt, 1.0f);
    z.amp_env_dest1 = readFloat (tree, "amp_env_dest1", destinationNone);
    // Index and mask must be derived after the normalised value has been read; otherwise they
    // would still describe the zone's previous destination. The same pairing follows for each of
    // the other destinations.
    KESMO_ZONE::derive_mod_destination (z.amp_env_dest1, z.amp_env_dest1_index, z.amp_env_dest1_mask);
    readPar (tree, "amp_env_dest1amt", z.amp_env_dest1amt, 0.0f);
    z.amp_env_dest2 = readFloat (tree, "amp_env_dest2", destinationNone);
    KESMO_ZONE::derive_mod_destination (z.amp_env_dest2, z.amp_env_dest2_index, z.amp_env_dest2_mask);
    readPar (tree, "amp_env_dest2amt", z.amp_env_dest2amt, 0.0f);

    readPar (tree, "mod_env_att", z.mod_env_att, 0.0f);
    readPar (tree, "mod_env_att_shp", z.mod_env_att_shp, 0.5f);
    readPar (tree, "mod_env_dec", z.mod_env_dec, 0.5f);
    readPar (tree, "mod_env_dec_shp", z.mod_env_dec_shp, 0.5f);
    readPar (tree, "mod_env_sus", z.mod_env_sus, 0.5f);
    readPar (tree, "mod_env_rel", z.mod_env_rel, 0.1f);
    readPar (tree, "mod_env_rel_shp", z.mod_env_rel_shp, 0.5f);
    readPar (tree, "mod_env_amt", z.mod_env_amt, 1.0f);
    z.mod_env_dest1 = readFloat (tree, "mod_env_dest1", destinationNone);
    KESMO_ZONE::derive_mod_destination (z.mod_env_dest1, z.mod_env_dest1_index, z.mod_env_dest1_mask);
    readPar (tree, "mod_env_dest1amt", z.mod_env_dest1amt, 0.0f);
    z.mod_env_dest2 = readFloat (tree, "mod_env_dest2", destinationNone);
    KESMO_ZONE::derive_mod_destination (z.mod_env_dest2, z.mod_env_dest2_index, z.mod_env_dest2_mask);
    readPar (tree, "mod_env_dest2amt", z.mod_env_dest2amt, 0.0f);

    // Waveform type and sync mode are limited to the sizes of their enumerations: of the 5 types,
    // a stored 8 becomes 4.
    z.mod_lfo1_type = readEnum (tree, "mod_lfo1_type", 0, numLfoTypes);
    z.mod_lfo1_dest = readFloat (tree, "mod_lfo1_dest", destinationNone);
    KESMO_ZONE::derive_mod_destination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask);
    z.mod_lfo1_syn = readEnum (tree, "mod_lfo1_syn", 0, numSyncModes);
    readPar (tree, "mod_lfo1_del", z.mod_lfo1_del, 0.0f);
    readPar (tree, "mod_lfo1_phs", z.mod_lfo1_phs, 1.0f);
    readPar (tree, "mod_lfo1_rat", z.mod_lfo1_rat, 0.7f);
    readPar (tree, "mod_lfo1_amt", z.mod_lfo1_amt, 0.0f);
    z.mod_lfo2_type = readEnum (tree, "mod_lfo2_type", 0, numLfoTypes);
    z.mod_lfo2_dest = readFloat (tree, "mod_lfo2_dest", destinationNone);
    KESMO_ZONE::derive_mod_destination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask);
    z.mod_lfo2_syn = readEnum (tree, "mod_lfo2_syn", 0, numSyncModes);
    readPar (tree, "mod_lfo2_del", z.mod_lfo2_del, 0.0f);
    readPar (tree, "mod_lfo2_phs", z.mod_lfo2_phs, 1.0f);
    readPar (tree, "mod_lfo2_rat", z.mod_lfo2_rat, 0.7f);
    readPar (tree, "mod_lfo2_amt", z.mod_lfo2_amt, 0.0f);

    readPar (tree, "efx_chr_lev", z.efx_chr_lev, 0.0f);
    readPar (tree, "efx_del_lev", z.efx_del_lev, 0.0f);
    readPar (tree, "efx_rev_lev", z.efx_rev_lev, 0.0f);
    z.efx_chr_enable = readInt (tree, "efx_chr_enable", 1);
    z.efx_del_enable = readInt (tree, "efx_del_enable", 1);
    z.efx_rev_enable = readInt (tree, "efx_rev_enable", 1);
}

// Reads the program's settings and macros and makes as many zones as the document names. The zones
// stay at the New defaults; their own elements are read separately through the zone overload.
void Programs::deserialize (const juce::ValueTree& tree, KESMO_PROGRAM& p)
{
    readText (tree, "name", "---", p.name, sizeof (p.name));
    p.version = readInt (tree, "version", 0);

    // A negative count means no zones; a count beyond any real program is refused rather than
    // allocated (the file loader then finds no zone to read).
    const int32_t n = readInt (tree, "num_zones", 0);
    // The old array is dropped without being freed, so the program passed in must own no zones.
    // Pointer and count are cleared before the allocation, so the program is consistent and
    // without zones if that throws.
    p.pzones = nullptr;
    p.num_zones = 0;

    if (n > 0 && n <= KESMO_PROGRAM::maxZones)
    {
        p.pzones = newZoneArray (n);
        p.num_zones = n;
    }

    p.solo_zone = readInt (tree, "solo_zone", -1);
    p.ply_mode = readEnum (tree, "ply_mode", 2, numPlayModes);
    p.zone_selection = readFloat (tree, "zone_selection", 0.0f);

    p.efx_dft = readInt (tree, "efx_dft", 0);
    p.efx_dft_pre = readEnum (tree, "efx_dft_pre", 0, numPlacements);
    p.efx_dft_frq = readFloat (tree, "efx_dft_frq", 0.4f);
    p.efx_chr = readInt (tree, "efx_chr", 1);
    // The chorus, delay and bit reducer settings use the "missing" defaults here, not those of a
    // new program.
    p.efx_chr_del = readFloat (tree, "efx_chr_del", missingChorusDelay);
    p.efx_chr_fdb = readFloat (tree, "efx_chr_fdb", missingChorusFeedback);
    p.efx_chr_rat = readFloat (tree, "efx_chr_rat", missingChorusRate);
    p.efx_chr_dep = readFloat (tree, "efx_chr_dep", 1.0f);
    p.efx_chr_pha = readFloat (tree, "efx_chr_pha", 0.0f);
    p.efx_del = readInt (tree, "efx_del", 1);
    p.efx_del_del_l = readFloat (tree, "efx_del_del_l", missingDelayTime);
    p.efx_del_del_r = readFloat (tree, "efx_del_del_r", missingDelayTime);
    p.efx_del_fdb_l = readFloat (tree, "efx_del_fdb_l", 0.5f);
    p.efx_del_fdb_r = readFloat (tree, "efx_del_fdb_r", 0.5f);
    p.efx_del_frq = readFloat (tree, "efx_del_frq", 1.0f);
    p.efx_del_res = readFloat (tree, "efx_del_res", 0.0f);
    p.efx_del_syn_l = readInt (tree, "efx_del_syn_l", missingDelaySync);
    p.efx_del_syn_r = readInt (tree, "efx_del_syn_r", missingDelaySync);
    p.efx_del_cro = readInt (tree, "efx_del_cro", 0);
    p.efx_rev = readInt (tree, "efx_rev", 1);
    p.efx_rev_dam = readFloat (tree, "efx_rev_dam", 0.0f);
    p.efx_rev_den = readFloat (tree, "efx_rev_den", 1.0f);
    p.efx_rev_frq = readFloat (tree, "efx_rev_frq", 1.0f);
    p.efx_rev_dec = readFloat (tree, "efx_rev_dec", 0.5f);
    p.efx_rev_pre = readFloat (tree, "efx_rev_pre", 0.0f);
    p.efx_rev_siz = readFloat (tree, "efx_rev_siz", 1.0f);
    p.efx_rev_ear = readFloat (tree, "efx_rev_ear", 0.5f);
    p.efx_softsat = readInt (tree, "efx_softsat", 0);
    p.efx_softsat_pre = readEnum (tree, "efx_softsat_pre", 0, numPlacements);
    p.efx_softsat_drv = readFloat (tree, "efx_softsat_drv", 0.25f);
    p.efx_stereo_rotation = readFloat (tree, "efx_stereo_rotation", 0.0f);
    p.efx_bitsreducer = readInt (tree, "efx_bitsreducer", 0);
    p.efx_bitsreducer_pre = readEnum (tree, "efx_bitsreducer_pre", 0, numPlacements);
    p.efx_bitsreducer_bits = readFloat (tree, "efx_bitsreducer_bits", missingBitsReducerBits);
    p.efx_rck = readInt (tree, "efx_rck", 0);
    p.efx_softclip = readInt (tree, "efx_softclip", 0);

    // If the macros element is absent, each lookup below gives an invalid tree, and each macro
    // ends up named "Macro" with no links and a value of 0.
    const auto macros = tree.getChildWithName ("macros");

    for (int i = 0; i < KESMO_PROGRAM::numMacros; ++i)
        deserialize (macros.getChildWithName ("macro" + juce::String (i + 1)), p.macros[i]);
}
