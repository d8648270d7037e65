#include "KesmoFileIO.h"

#include "Kesmo.h"
#include "KesmoFiniteSamples.h"
#include "KesmoOggReader.h"
#include "KesmoUtils.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

constexpr int guardSamples = KESMO_ZONE::guardSamples;

/** Frames encoded or converted per pass; the scratch memory of a pass is a few hundred KiB. */
constexpr int framesPerPass = 16384;

/** The bytes a wave of that shape takes. */
juce::int64 waveBytes (int channels, juce::int64 frames)
{
    return (juce::int64) channels * (frames + 2 * guardSamples) * (juce::int64) sizeof (float);
}

//==================================================================================================
// Numbers from documents and metadata, read without undefined conversions.

int32_t saturate (juce::int64 v)
{
    return (int32_t) juce::jlimit<juce::int64> (
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v);
}

int32_t readInt (const juce::ValueTree& tree, const juce::Identifier& key, int32_t defaultValue)
{
    const auto* v = tree.getPropertyPointer (key);

    if (v == nullptr)
        return defaultValue;

    if (v->isInt() || v->isBool())
        return (int) *v;

    if (v->isInt64())
        return saturate ((juce::int64) *v);

    if (v->isDouble())
    {
        const double d = *v;
        return std::isnan (d) ? 0 : saturate ((juce::int64) juce::jlimit (-1.0e18, 1.0e18, d));
    }

    return saturate (v->toString().getLargeIntValue());
}

/** A leading decimal integer as the C library's "%d" reads it: blanks, an optional sign, then at
    least one digit; anything after the digits is ignored. Values beyond the int range saturate. */
bool readDecimal (const juce::String& text, int& value)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    if (! p.isDigit())
        return false;

    juce::int64 v = 0;

    while (p.isDigit())
    {
        v = std::min<juce::int64> (v * 10 + (p.getAndAdvance() - '0'), (juce::int64) 1 << 40);
    }

    value = saturate (negative ? -v : v);
    return true;
}

/** A file's metadata looked up by key, without regard to case as JUCE's own list does, indexed
    once: a file can carry hundreds of thousands of cue keys, and a linear look-up per key read
    would make an import take minutes. */
class MetadataIndex
{
public:
    explicit MetadataIndex (const juce::StringPairArray& metadata)
    {
        const auto& keys = metadata.getAllKeys();
        const auto& values = metadata.getAllValues();

        for (int i = 0; i < keys.size(); ++i)
            index.emplace (keys[i].toLowerCase(), values[i]);
    }

    /** The key's value read as a decimal integer: the default when the key is missing, 0 when its
        text is not a number. */
    int getInt (const juce::String& key, int defaultValue) const
    {
        const auto found = index.find (key.toLowerCase());

        if (found == index.end())
            return defaultValue;

        int v = 0;
        return readDecimal (found->second, v) ? v : 0;
    }

private:
    std::unordered_map<juce::String, juce::String> index;
};

//==================================================================================================
/** Forwards everything to a stream it does not own and notes every refused write, so that a
    writer that ignores write results (the zip builder, the FLAC encoder) cannot hide a failure. */
class ForwardingOutputStream : public juce::OutputStream
{
public:
    ForwardingOutputStream (juce::OutputStream& destination, bool& failureFlag)
        : target (destination), failed (failureFlag)
    {
    }

    void flush() override
    {
        target.flush();
        noteStatus();
    }

    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    juce::int64 getPosition() override { return target.getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (target.write (data, numBytes))
            return true;

        failed = true;
        return false;
    }

    void noteStatus()
    {
        if (auto* file = dynamic_cast<juce::FileOutputStream*> (&target))
            if (file->getStatus().failed())
                failed = true;
    }

private:
    juce::OutputStream& target;
    bool& failed;
};

//==================================================================================================
/** A buffered file stream that notices every byte the system did not take. (juce::FileOutputStream
    drops the outcome of the writes it makes when flushing, and takes a short write for success, so
    a full disk or a file size limit would pass unseen.) close() writes the rest, syncs the file to
    the disk and says whether everything reached it. */
class CheckedFileOutputStream : public juce::OutputStream
{
public:
    explicit CheckedFileOutputStream (const juce::File& file)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        failed = fd < 0;
        buffer.reserve (capacity);
    }

    ~CheckedFileOutputStream() override { close(); }

    bool close()
    {
        if (fd >= 0)
        {
            flush();

            if (::fsync (fd) != 0)
                failed = true;

            if (::close (fd) != 0)
                failed = true;

            fd = -1;
        }

        return ! failed;
    }

    void flush() override
    {
        writeAll (buffer.data(), buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();

        if (fd < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            failed = true;
            return false;
        }

        position = newPosition;
        return ! failed;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (buffer.size() + numBytes > capacity)
            flush();

        if (numBytes >= capacity)
            writeAll (static_cast<const char*> (data), numBytes);
        else
            buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);

        position += (juce::int64) numBytes;
        return ! failed;
    }

private:
    static constexpr size_t capacity = 32768;

    void writeAll (const char* data, size_t numBytes)
    {
        while (numBytes > 0 && ! failed)
        {
            const auto written = fd >= 0 ? ::write (fd, data, numBytes) : -1;

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                failed = true;
                break;
            }

            data += written;
            numBytes -= (size_t) written;
        }
    }

    int fd = -1;
    bool failed = false;
    juce::int64 position = 0;
    std::vector<char> buffer;
};

//==================================================================================================
/** A sample rounded to the nearest 16-bit step, left-justified in 32 bits as JUCE's writers take
    it. (JUCE's own float conversion truncates, which loses one step on most positive samples.) */
int toLeftJustified16 (float sample)
{
    double d = (double) sample * 32768.0;

    if (std::isnan (d))
        d = 0.0;

    d = juce::jlimit (-32768.0, 32767.0, std::nearbyint (d));
    return (int) d * 65536;
}

/** Reads frames start.. of the reader into the zone's wave (whose shape is already set), as
    floats at full scale 1.0 exactly: 16 and 24-bit samples come out as k / 2^(bits - 1). */
void readFramesIntoWave (juce::AudioFormatReader& reader, KESMO_ZONE& zone, juce::int64 start)
{
    const int n = zone.num_channels;
    const int frames = zone.num_samples;
    float* dest[3] = { zone.ppwavedata[0] + guardSamples,
                       n > 1 ? zone.ppwavedata[1] + guardSamples : nullptr,
                       nullptr };

    bool ok = true;

    if (reader.usesFloatingPointData)
    {
        ok = reader.read (dest, n, start, frames);
    }
    else
    {
        std::vector<int> scratch ((size_t) framesPerPass * 2);
        int* ints[3] = { scratch.data(), scratch.data() + framesPerPass, nullptr };
        constexpr double scale = 1.0 / 2147483648.0;

        for (int done = 0; ok && done < frames;)
        {
            const int num = std::min (framesPerPass, frames - done);
            ok = reader.read (ints, n, start + done, num, false);

            for (int c = 0; c < n; ++c)
                for (int i = 0; i < num; ++i)
                    dest[c][done + i] = (float) ((double) ints[c][i] * scale);

            done += num;
        }
    }

    // A reader that gave up leaves the frames as they were allocated: silence, never garbage.
    if (! ok)
        for (int c = 0; c < n; ++c)
            std::fill (dest[c], dest[c] + frames, 0.0f);
}

//==================================================================================================
// Sample data from outside: checked before JUCE's readers are given it, since they trust their
// headers (JUCE's AIFF reader divides by the bits per sample, its WAV and AIFF readers allocate
// metadata chunks at the size their headers claim and loop for ever on frames wider than their
// scratch buffer).

constexpr unsigned int maxSampleChannels = 256;
constexpr juce::uint64 maxExtensibleChannels = 128;
constexpr double maxSampleRate = 10000000.0;

/** Frames a compressed stream may claim per byte: more than the densest FLAC stream of blocks up to
    the streamable limit of 16384 frames (a frame takes at least 8 bytes) can hold. */
constexpr juce::int64 maxFramesPerCompressedByte = 4096;

/** The sample depths JUCE's readers decode. A WAV or AIFF frame holds whole bytes of 8, 16, 24 or
    32 bits (integers, or 32-bit floats): at any other depth the AIFF reader divides by a frame of
    0 bytes and both leave the samples undecoded. FLAC's reader shifts any depth up to 32 bits;
    Ogg Vorbis's reports 16. */
bool sampleDepthIsReadable (juce::int64 bits, bool pcmContainer)
{
    return pcmContainer ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits >= 1 && bits <= 32);
}

bool sampleFormatIsSane (double rate, juce::int64 channels, juce::int64 bits, bool pcmContainer)
{
    return channels >= 1 && channels <= maxSampleChannels && sampleDepthIsReadable (bits, pcmContainer)
           && std::isfinite (rate) && rate >= 1.0 && rate <= maxSampleRate;
}

/** The rate a zone takes from a sample file: 20..192000 Hz (NaN gives 20). */
double limitedSampleRate (double rate)
{
    return juce::jlimit (20.0, 192000.0, std::isnan (rate) ? 20.0 : rate);
}

/** An AIFF sample rate: an 80-bit IEEE extended number, big-endian. */
double readExtended (const juce::uint8* b)
{
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    juce::uint64 mantissa = 0;

    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];

    if (exponent == 0 && mantissa == 0)
        return 0.0;

    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();

    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

/** An RF64 file's ds64 chunk, read from its body: false when the data size it gives is larger than
    the stream (`end`), since JUCE's WAV reader adds that size to a position as a signed 64-bit
    number. A chunk too short to hold the sizes passes (JUCE's reader refuses it itself). */
bool ds64FitsStream (juce::InputStream& in, juce::int64 length, juce::int64 end)
{
    juce::uint8 sizes[16] = {};

    if (length < 16 || in.read (sizes, 16) != 16)
        return true;

    juce::uint64 dataSize = 0;

    for (int i = 0; i < 8; ++i)
        dataSize |= (juce::uint64) sizes[8 + i] << (8 * i);

    return dataSize <= (juce::uint64) end;
}

/** Walks the chunks of a WAV (RIFF, RF64) or AIFF (FORM) container: false when a chunk other than
    the sound data runs past the end of the stream, when an RF64 file's data size is larger than the
    stream, or when the format chunk declares zero or absurd channels, bits or rate. Other containers pass (their readers check their own headers). The
    stream's position is kept. */
bool sampleContainerIsSane (juce::InputStream& in)
{
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    const auto end = total >= 0 ? total : std::numeric_limits<juce::int64>::max();
    juce::uint8 head[12] = {};

    auto restore = [&] (bool result)
    {
        in.setPosition (start);
        return result;
    };

    if (in.read (head, 12) != 12)
        return restore (true);

    auto id = [] (const juce::uint8* b, const char* name) { return std::memcmp (b, name, 4) == 0; };
    const bool riff = (id (head, "RIFF") || id (head, "RF64")) && id (head + 8, "WAVE");
    const bool aiff = id (head, "FORM") && (id (head + 8, "AIFF") || id (head + 8, "AIFC"));

    if (! riff && ! aiff)
        return restore (true);

    auto number = [riff] (const juce::uint8* b, int bytes)
    {
        juce::uint64 v = 0;

        for (int i = 0; i < bytes; ++i)
            v |= (juce::uint64) b[riff ? i : bytes - 1 - i] << (8 * i);

        return v;
    };

    for (juce::int64 pos = start + 12; pos + 8 <= end;)
    {
        juce::uint8 chunk[8];

        if (! in.setPosition (pos) || in.read (chunk, 8) != 8)
            break;

        const auto length = (juce::int64) number (chunk + 4, 4);
        const auto body = pos + 8;
        const auto padded = length + (length & 1);
        const bool data = riff ? id (chunk, "data") : id (chunk, "SSND");

        // A recording cut short keeps a data size larger than the file: that much is read as
        // silence. Metadata has to lie inside the file. JUCE's WAV reader walks a LIST chunk's
        // sub-chunks until its padded end, which it never reaches when that end lies past the
        // file, so a LIST needs its pad byte too; other writers often leave the pad byte off a
        // last chunk, which harms nothing else.
        const bool list = riff && id (chunk, "LIST");

        if (! data && (list ? padded : length) > end - body)
            return restore (false);

        if (riff && id (head, "RF64") && id (chunk, "ds64") && ! ds64FitsStream (in, length, end))
            return restore (false);

        // JUCE reads the markers and comments an AIFF counts without looking at its chunk's size;
        // each takes at least 8 bytes.
        if (aiff && (id (chunk, "MARK") || id (chunk, "COMT")))
        {
            juce::uint8 count[2] = {};

            if (length < 2 || in.read (count, 2) != 2 || 2 + (juce::int64) number (count, 2) * 8 > length)
                return restore (false);
        }

        if ((riff && id (chunk, "fmt ")) || (aiff && id (chunk, "COMM")))
        {
            juce::uint8 f[18] = {};

            if (length < (riff ? 16 : 18) || in.read (f, riff ? 16 : 18) != (riff ? 16 : 18))
                return restore (false);

            // JUCE describes an extensible WAV's channels beyond its speaker mask as discrete
            // channels numbered from 128, and its channel types end at 255.
            if (riff && number (f, 2) == 0xfffe && number (f + 2, 2) > maxExtensibleChannels)
                return restore (false);

            const bool sane =
                riff ? sampleFormatIsSane (
                    (double) number (f + 4, 4), (juce::int64) number (f + 2, 2), (juce::int64) number (f + 14, 2), true)
                     : sampleFormatIsSane (
                         readExtended (f + 8), (juce::int64) number (f, 2), (juce::int64) number (f + 6, 2), true);

            if (! sane)
                return restore (false);
        }

        pos = body + padded;
    }

    return restore (true);
}

//==================================================================================================
// Compressed sample data. Its header claims a length that nothing in the stream has to honour, and
// JUCE's FLAC reader copies as many channels from every frame as the stream's header declares
// (from a frame that holds fewer, after a seek, through pointers that point nowhere). So a FLAC
// stream's frames are checked against its header before a JUCE reader is given it, and import
// decodes FLAC and Ogg Vorbis itself, keeping what the stream holds rather than what it claims.

/** The frames a compressed decoder delivers, one array per channel of the stream. */
template <typename Sample>
using FrameSink = std::function<bool (const Sample* const* channels, int frames)>;

/** The FLAC frames this thread has decoded, for tests. */
thread_local juce::int64 flacFramesDecoded = 0;

/** Reads FLAC frames with libFLAC, each checked against the stream's header (channels, rate and
    depth); stops at the first frame that disagrees. */
class FlacFrameReader
{
public:
    explicit FlacFrameReader (juce::InputStream& source) : in (source)
    {
        decoder = FLAC__stream_decoder_new();

        if (decoder != nullptr)
            FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_SEEKTABLE);

        if (decoder != nullptr
            && FLAC__stream_decoder_init_stream (
                   decoder, read, nullptr, nullptr, nullptr, eof, write, metadata, error, this)
                   == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            FLAC__stream_decoder_process_until_end_of_metadata (decoder);
    }

    ~FlacFrameReader()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** True once the stream's header (STREAMINFO) was read. */
    bool hasHeader() const noexcept { return hasInfo; }

    /** False when the stream's seek table points past the stream or out of order: libFLAC seeks
        through such a table for ever (a reader that only reads on from the start never uses it). */
    bool hasUsableSeekTable() const noexcept { return seekTableUsable; }
    const FLAC__StreamMetadata_StreamInfo& header() const noexcept { return info; }

    /** Decodes the frames that follow the header until the stream ends or the sink returns false.
        False when a frame disagreed with the header (the sink never sees that frame). */
    bool decode (const FrameSink<FLAC__int32>& frameSink)
    {
        if (! hasInfo)
            return false;

        sink = &frameSink;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        sink = nullptr;
        return ! disagrees;
    }

    /** Decodes the next frame (past damaged ones) and gives it to the sink. False, giving nothing,
        at the end of the stream or at a frame that disagreed with the header. */
    bool decodeFrame (const FrameSink<FLAC__int32>& frameSink)
    {
        if (! hasInfo || disagrees)
            return false;

        sink = &frameSink;
        delivered = false;

        // One call decodes at most one frame; it returns without one after the last.
        while (! delivered && FLAC__stream_decoder_process_single (decoder))
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }

        sink = nullptr;
        return delivered;
    }

    /** True once a frame disagreed with the header. */
    bool framesDisagree() const noexcept { return disagrees; }

private:
    static FLAC__StreamDecoderReadStatus
    read (const FLAC__StreamDecoder*, FLAC__byte* buffer, size_t* bytes, void* self)
    {
        const int num =
            static_cast<FlacFrameReader*> (self)->in.read (buffer, (int) std::min<size_t> (*bytes, 1 << 20));
        *bytes = (size_t) std::max (num, 0);
        return num > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__bool eof (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<FlacFrameReader*> (self)->in.isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus
    write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* self)
    {
        auto& reader = *static_cast<FlacFrameReader*> (self);
        const auto& h = frame->header;
        flacFramesDecoded += h.blocksize;

        if (! reader.hasInfo || h.channels != reader.info.channels || h.sample_rate != reader.info.sample_rate
            || h.bits_per_sample != reader.info.bits_per_sample)
        {
            reader.disagrees = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        reader.delivered = true;

        if (reader.sink != nullptr && ! (*reader.sink) (buffer, (int) h.blocksize))
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
    {
        auto& reader = *static_cast<FlacFrameReader*> (self);

        if (block->type == FLAC__METADATA_TYPE_STREAMINFO && ! reader.hasInfo)
        {
            reader.info = block->data.stream_info;
            reader.hasInfo = true;
        }

        if (block->type == FLAC__METADATA_TYPE_SEEKTABLE)
        {
            const auto& table = block->data.seek_table;
            const auto bytes = reader.in.getTotalLength();
            const FLAC__StreamMetadata_SeekPoint* previous = nullptr;

            for (unsigned i = 0; i < table.num_points; ++i)
            {
                const auto& point = table.points[i];

                if (point.sample_number == FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER)
                    continue;

                if ((bytes >= 0 && point.stream_offset >= (FLAC__uint64) bytes)
                    || (previous != nullptr
                        && (point.sample_number <= previous->sample_number
                            || point.stream_offset < previous->stream_offset)))
                    reader.seekTableUsable = false;

                previous = &point;
            }
        }
    }

    // A damaged frame is skipped, as JUCE's reader skips it.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    juce::InputStream& in;
    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamMetadata_StreamInfo info {};
    bool hasInfo = false, disagrees = false, seekTableUsable = true, delivered = false;
    const FrameSink<FLAC__int32>* sink = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FlacFrameReader)
};

/** Reads Ogg Vorbis with vorbisfile, through the setup check; every logical stream of a chained
    file has to have the first one's channels and rate. */
class OggFrameReader
{
public:
    explicit OggFrameReader (juce::InputStream& source) : in (source)
    {
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        opened = ov_open_callbacks (static_cast<juce::InputStream*> (&in), &file, nullptr, 0, callbacks) == 0;

        if (opened)
            if (const auto* info = ov_info (&file, -1))
            {
                channels = info->channels;
                rate = info->rate;
            }
    }

    ~OggFrameReader()
    {
        if (opened)
            ov_clear (&file);
    }

    bool isOpen() const noexcept { return opened && channels > 0 && ! in.refused(); }

    /** True when the setup check refused the data (which then ended there). */
    bool refused() const noexcept { return in.refused(); }
    int getChannels() const noexcept { return channels; }
    long getRate() const noexcept { return rate; }
    juce::int64 claimedFrames() { return std::max<juce::int64> (ov_pcm_total (&file, -1), 0); }

    /** False when a logical stream has other channels or another rate than the first. */
    bool linksAgree()
    {
        for (long link = 0; link < ov_streams (&file); ++link)
        {
            const auto* info = ov_info (&file, (int) link);

            if (info == nullptr || info->channels != channels || info->rate != rate)
                return false;
        }

        return true;
    }

    /** Decodes from the start until the stream ends or the sink returns false; false when a
        stream's channels or rate disagreed with the first one's. */
    bool decode (const FrameSink<float>& sink)
    {
        for (;;)
        {
            float** pcm = nullptr;
            int link = 0;
            const auto frames = ov_read_float (&file, &pcm, 4096, &link);

            // A hole or an error ends the stream, as it ends it for JUCE's reader.
            if (frames <= 0)
                return true;

            const auto* info = ov_info (&file, link);

            if (info == nullptr || info->channels != channels || info->rate != rate)
                return false;

            if (! sink (pcm, (int) frames))
                return true;
        }
    }

private:
    static size_t readBytes (void* destination, size_t size, size_t count, void* source)
    {
        const auto wanted = (int) std::min<size_t> (size * count, 1 << 20);
        return size == 0
                   ? 0
                   : (size_t) std::max (static_cast<juce::InputStream*> (source)->read (destination, wanted), 0) / size;
    }

    static int seekBytes (void* source, ogg_int64_t offset, int whence)
    {
        auto* stream = static_cast<juce::InputStream*> (source);

        if (whence == SEEK_CUR)
            offset += stream->getPosition();
        else if (whence == SEEK_END)
            offset += stream->getTotalLength();

        return stream->setPosition (offset) ? 0 : -1;
    }

    static long tellBytes (void* source) { return (long) static_cast<juce::InputStream*> (source)->getPosition(); }

    KesmoOggSetupCheck in;
    OggVorbis_File file {};
    bool opened = false;
    int channels = 0;
    long rate = 0;

    JUCE_DECLARE_NON_COPYABLE (OggFrameReader)
};

/** The decoder of a compressed stream that import decodes itself. */
struct CompressedSource
{
    std::unique_ptr<FlacFrameReader> flac;
    std::unique_ptr<OggFrameReader> ogg;
    int bits = 16;
};

/** A reader of sample data and the frames to read from it, or a compressed stream to decode. */
struct SampleSource
{
    /** The data, when the reader or decoder does not own it. */
    std::unique_ptr<juce::InputStream> stream;
    /** Set in place of the reader when import decodes the stream itself. */
    std::unique_ptr<CompressedSource> compressed;
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** The frames to read from the reader; for a compressed stream, what its header claims. */
    juce::int64 frames = 0;
    int channels = 0;
    double sampleRate = 0.0;
    /** The caller's failure for data that cannot be read. */
    juce::String unreadable;
    /** Set when the Ogg Vorbis setup check refused the data: a refusal, where data that no format
        takes is none. */
    bool setupRefused = false;

    const juce::StringPairArray& metadata() const
    {
        static const juce::StringPairArray none;
        return reader != nullptr ? reader->metadataValues : none;
    }
};

/** Who reads the sample data that openSampleSource opens. */
enum class SampleUse
{
    /** Import, which decodes FLAC and Ogg Vorbis itself and keeps the frames they hold. */
    import,
    /** A JUCE reader's user (the preview, the chooser), which gets a reader owning the data. */
    reader
};

const juce::String flacFormatName ("FLAC file"), oggFormatName ("Ogg-Vorbis file");

/** A reader of the stream from the first registered format that takes it, as the format manager
    gives one, but an Ogg Vorbis reader reads through the setup check (libvorbisfile keeps every
    chained stream's codebooks as it opens the data), and FLAC is not given to JUCE's reader, which
    decodes the whole of a stream that does not state its length to count its frames: libFLAC reads
    its header from `data` (the stream, or the data the stream views) instead, and the decoder
    (`flac`) is given in place of a reader. The reader owns the stream; the stream stays the
    caller's when no format takes it or FLAC does, and goes when the check refused it (`refused`
    set). */
std::unique_ptr<juce::AudioFormatReader> createCheckedReader (juce::AudioFormatManager& formats,
                                                              std::unique_ptr<juce::InputStream>& stream,
                                                              juce::InputStream& data,
                                                              std::unique_ptr<FlacFrameReader>& flac,
                                                              bool& refused)
{
    const auto start = stream->getPosition();
    const auto dataStart = data.getPosition();

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (format->getFormatName() == flacFormatName)
        {
            data.setPosition (dataStart);
            auto decoder = std::make_unique<FlacFrameReader> (data);

            // As for JUCE's reader, a header without a rate is no FLAC.
            if (decoder->hasHeader() && decoder->header().sample_rate > 0)
            {
                flac = std::move (decoder);
                return {};
            }
        }
        else if (format->getFormatName() != oggFormatName)
        {
            if (auto* reader = format->createReaderFor (stream.get(), false))
            {
                stream.release();
                return std::unique_ptr<juce::AudioFormatReader> (reader);
            }
        }
        else
        {
            auto checked = std::make_unique<KesmoOggSetupCheck> (std::move (stream));
            auto* check = checked.get();
            std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (check, false));

            // A reader owns what it reads: the check, and the stream with it.
            if (reader != nullptr)
                checked.release();

            if (check->refused())
            {
                refused = true;
                return {};
            }

            if (reader != nullptr)
                return reader;

            stream = check->releaseSource();
        }

        stream->setPosition (start);
    }

    return {};
}

/** Takes a FLAC stream whose header libFLAC read (`flac`), or an Ogg Vorbis stream at its start,
    for import to decode; the shape comes from its header. False when the decoder cannot read the
    header JUCE's reader read. */
bool takeCompressedStream (juce::InputStream& in, std::unique_ptr<FlacFrameReader> flac, SampleSource& source)
{
    auto compressed = std::make_unique<CompressedSource>();

    if (flac != nullptr)
    {
        compressed->flac = std::move (flac);
        const auto& info = compressed->flac->header();
        source.channels = (int) info.channels;
        source.sampleRate = (double) info.sample_rate;
        source.frames = (juce::int64) std::min<FLAC__uint64> (info.total_samples, (FLAC__uint64) 1 << 62);
        compressed->bits = (int) info.bits_per_sample;
    }
    else
    {
        compressed->ogg = std::make_unique<OggFrameReader> (in);

        if (! compressed->ogg->isOpen())
            return false;

        source.channels = compressed->ogg->getChannels();
        source.sampleRate = (double) compressed->ogg->getRate();
        source.frames = compressed->ogg->claimedFrames();
    }

    source.compressed = std::move (compressed);
    return true;
}

/** Checks an Ogg Vorbis stream that a JUCE reader is to read: a chained stream's parts have to
    agree with its first (and a refused setup header fails as `unreadable`). The stream's position
    is kept. */
juce::Result checkOggStream (juce::InputStream& in, juce::int64 start, const juce::String& unreadable)
{
    const auto position = in.getPosition();
    auto result = juce::Result::ok();
    in.setPosition (start);

    OggFrameReader ogg (in);

    if (ogg.refused())
        result = juce::Result::fail (unreadable);
    else if (ogg.isOpen() && ! ogg.linksAgree())
        result = juce::Result::fail ("Sample data has streams that disagree on channels or rate");

    in.setPosition (position);
    return result;
}

/** A JUCE reader of FLAC data, for the preview and the chooser, that only ever decodes forward from
    the start of the data. Opening it decodes its first block at most (JUCE's own reader decodes the
    whole of a stream that does not state its length to count its frames, and checking every frame
    against the header decoded it all again: for a long stream, seconds of a frozen window at every
    click in the chooser). A read before the frames already decoded opens the data again and decodes
    on from its start; a read further on decodes and drops the blocks in between. Every frame is
    checked against the header, and the first that disagrees ends the stream as the end of the data
    does: the frames after it read as silence. The length is the header's, 0 when the header does
    not state it: the end is found as the frames are read, on the thread that reads them. */
class ForwardFlacReader final : public juce::AudioFormatReader
{
public:
    /** Takes the stream, at `start`, and the decoder that read its header from there. */
    ForwardFlacReader (std::unique_ptr<juce::InputStream> stream,
                       std::unique_ptr<FlacFrameReader> opened,
                       juce::int64 start)
        : juce::AudioFormatReader (stream.release(), flacFormatName), decoder (std::move (opened)), dataStart (start)
    {
        const auto& info = decoder->header();
        sampleRate = (double) info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = info.bits_per_sample;
        lengthInSamples = (juce::int64) std::min<FLAC__uint64> (info.total_samples, (FLAC__uint64) 1 << 62);
        lengthKnown = info.total_samples > 0;
        block.resize (numChannels);

        // Samples come out as JUCE's readers give them: left-justified in 32 bits.
        const int shift = 32 - (int) juce::jlimit (1u, 32u, bitsPerSample);

        keep = [this, shift] (const FLAC__int32* const* channels, int frames)
        {
            // A block that ends before the frames wanted is only counted.
            if (blockStart + blockLength + frames > wanted)
                for (unsigned c = 0; c < numChannels; ++c)
                {
                    block[c].resize ((size_t) frames);

                    for (int i = 0; i < frames; ++i)
                        block[c][(size_t) i] = (int) ((juce::uint32) channels[c][i] << shift);
                }

            decodedFrames = frames;
            return true;
        };
    }

    /** Decodes the first block. False when it disagrees with the header; a stream without frames
        has a known length of 0. */
    bool readFirstBlock()
    {
        if (! fetch (0) && decoder->framesDisagree())
            return false;

        if (ended)
        {
            lengthInSamples = 0;
            lengthKnown = true;
        }

        return true;
    }

    /** False when the header did not state the length (lengthInSamples is then 0). */
    bool knowsLength() const noexcept { return lengthKnown; }

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        if (startSampleInFile < blockStart)
            restart();

        const int channels = std::min (numDestChannels, (int) numChannels);

        while (numSamples > 0)
        {
            if (startSampleInFile >= blockStart + blockLength)
            {
                if (! fetch (startSampleInFile))
                    break;

                continue;
            }

            const auto from = (size_t) (startSampleInFile - blockStart);
            const int num = (int) std::min<juce::int64> (numSamples, blockStart + blockLength - startSampleInFile);

            for (int c = 0; c < channels; ++c)
                if (destChannels[c] != nullptr)
                    std::memcpy (destChannels[c] + startOffsetInDestBuffer,
                                 block[(size_t) c].data() + from,
                                 (size_t) num * sizeof (int));

            startOffsetInDestBuffer += num;
            startSampleInFile += num;
            numSamples -= num;
        }

        // Past the end of what decodes, silence.
        if (numSamples > 0)
            for (int c = 0; c < channels; ++c)
                if (destChannels[c] != nullptr)
                    std::fill (destChannels[c] + startOffsetInDestBuffer,
                               destChannels[c] + startOffsetInDestBuffer + numSamples,
                               0);

        return true;
    }

private:
    /** Decodes the next block, keeping its frames when it reaches `from`. False at the end. */
    bool fetch (juce::int64 from)
    {
        if (ended)
            return false;

        wanted = from;
        decodedFrames = 0;
        const bool got = decoder->decodeFrame (keep);
        blockStart += blockLength;
        blockLength = got ? decodedFrames : 0;
        ended = ! got;
        return got;
    }

    /** Opens the data again at its start. Data that changed meanwhile, to another format, ends. */
    void restart()
    {
        decoder.reset();
        input->setPosition (dataStart);
        decoder = std::make_unique<FlacFrameReader> (*input);
        blockStart = blockLength = 0;

        const auto& info = decoder->header();
        ended = ! decoder->hasHeader() || info.channels != numChannels || info.bits_per_sample != bitsPerSample;
    }

    std::unique_ptr<FlacFrameReader> decoder;
    const juce::int64 dataStart;
    bool lengthKnown = false, ended = false;
    std::vector<std::vector<int>> block;
    juce::int64 blockStart = 0, wanted = 0;
    int blockLength = 0, decodedFrames = 0;
    FrameSink<FLAC__int32> keep;

    JUCE_DECLARE_NON_COPYABLE (ForwardFlacReader)
};

/** Opens sample data with any registered format. The header is checked before a reader sees it,
    the reader's format after, and the frames are limited to what the stream can hold: its bytes
    for uncompressed data (a shorter file reads what it has), a bound per byte for compressed data
    (a larger claim is refused). A chained Ogg Vorbis stream whose parts disagree on channels or
    rate is refused before a reader reads a sample. For import, FLAC and Ogg Vorbis streams are
    handed over to be decoded (`compressed`, no reader), each frame checked against the header; a
    reader's user gets a FLAC reader that decodes forward only (refused when its first frame
    disagrees with the header), whose length is what the header claims, 0 when it states none.
    `unreadable` is the failure when no reader takes the data; the frame count may come out 0,
    which the caller reports in its own words. */
juce::Result openSampleSource (juce::AudioFormatManager& formats,
                               std::unique_ptr<juce::InputStream> stream,
                               SampleSource& source,
                               const juce::String& unreadable,
                               SampleUse use)
{
    source.unreadable = unreadable;

    if (stream == nullptr)
        return juce::Result::fail (unreadable);

    const auto bytes = stream->getTotalLength();

    if (! sampleContainerIsSane (*stream))
        return juce::Result::fail ("Sample data has an invalid header");

    auto claimIsPlausible = [bytes] (juce::int64 frames)
    { return bytes < 0 || frames / maxFramesPerCompressedByte <= bytes; };

    // Every registered format is tried on the content. Import keeps the data, so that it can
    // decode a compressed stream itself once a format has taken it; a reader's user gets a reader
    // that owns the data.
    auto& in = *stream;
    const auto start = in.getPosition();
    std::unique_ptr<FlacFrameReader> flac;

    if (use == SampleUse::import)
    {
        source.stream = std::move (stream);
        std::unique_ptr<juce::InputStream> view = std::make_unique<juce::SubregionStream> (&in, start, -1, false);
        source.reader = createCheckedReader (formats, view, in, flac, source.setupRefused);
    }
    else
    {
        source.reader = createCheckedReader (formats, stream, in, flac, source.setupRefused);
    }

    if (flac != nullptr && use == SampleUse::reader)
    {
        const auto& info = flac->header();

        if (! sampleFormatIsSane (
                (double) info.sample_rate, (juce::int64) info.channels, (juce::int64) info.bits_per_sample, false))
            return juce::Result::fail ("Sample data has an invalid format");

        // The reader never seeks; such a table is damage that a reader seeking through it would
        // never get past, and the stream is refused as it always was.
        if (! flac->hasUsableSeekTable())
            return juce::Result::fail ("Sample data has a seek table that does not fit the stream");

        auto forward = std::make_unique<ForwardFlacReader> (std::move (stream), std::move (flac), start);

        if (! claimIsPlausible (forward->lengthInSamples))
            return juce::Result::fail ("Sample data claims more frames than its file can hold");

        if (! forward->readFirstBlock())
            return juce::Result::fail ("Sample data has frames that disagree with its header");

        source.channels = (int) forward->numChannels;
        source.sampleRate = forward->sampleRate;
        source.frames = forward->lengthInSamples;
        source.reader = std::move (forward);
        return juce::Result::ok();
    }

    const bool compressed =
        flac != nullptr || (source.reader != nullptr && source.reader->getFormatName() == oggFormatName);

    if (compressed && use == SampleUse::import)
    {
        // libFLAC has read on past the header; Ogg Vorbis is opened again from its start.
        source.reader.reset();

        if (flac == nullptr)
            in.setPosition (start);

        if (! takeCompressedStream (in, std::move (flac), source))
            return juce::Result::fail (unreadable);

        if (source.channels < 1)
            return juce::Result::ok();

        if (! sampleFormatIsSane (source.sampleRate, source.channels, source.compressed->bits, false))
            return juce::Result::fail ("Sample data has an invalid format");

        if (! claimIsPlausible (source.frames))
            return juce::Result::fail ("Sample data claims more frames than its file can hold");

        return juce::Result::ok();
    }

    auto* reader = source.reader.get();

    if (reader == nullptr)
        return juce::Result::fail (unreadable);

    const auto format = reader->getFormatName();

    if (compressed)
        if (auto checked = checkOggStream (in, start, unreadable); checked.failed())
            return checked;

    source.channels = (int) std::min (reader->numChannels, maxSampleChannels + 1);
    source.sampleRate = reader->sampleRate;

    if (reader->numChannels < 1)
        return juce::Result::ok();

    const bool pcmContainer = format == "WAV file" || format == "AIFF file";

    if (! sampleFormatIsSane (reader->sampleRate, reader->numChannels, reader->bitsPerSample, pcmContainer))
        return juce::Result::fail ("Sample data has an invalid format");

    source.frames = std::max<juce::int64> (reader->lengthInSamples, 0);

    if (bytes >= 0)
    {
        if (pcmContainer)
        {
            const auto bytesPerFrame = (juce::int64) reader->numChannels * ((reader->bitsPerSample + 7) / 8);
            source.frames = std::min (source.frames, bytes / bytesPerFrame);
        }
        else if (! claimIsPlausible (source.frames))
        {
            return juce::Result::fail ("Sample data claims more frames than its file can hold");
        }
    }

    return juce::Result::ok();
}

//==================================================================================================
/** A zip entry's data. JUCE's entry stream returns 0 bytes without ever reporting its end when the
    entry claims data beyond the archive, and a decoder waiting for the rest would wait for ever:
    here a read that brings nothing ends the stream, and the bytes read in all (a decoder may seek
    back and read again) are bounded by a multiple of the entry's size. */
class EntryInputStream : public juce::InputStream
{
public:
    EntryInputStream (std::unique_ptr<juce::InputStream> entry,
                      bool isDamaged,
                      juce::int64* archiveFramesLeft = nullptr)
        : source (std::move (entry)), damaged (isDamaged), framesLeft (archiveFramesLeft)
    {
        allowance = std::max<juce::int64> (source->getTotalLength(), 0) * 16 + (1 << 20);
    }

    /** The sample frames that may still be decoded from the entries of this archive (null: no
        bound beyond the entry's own). */
    juce::int64* archiveFramesLeft() const noexcept { return framesLeft; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool isExhausted() override { return damaged || ended || source->isExhausted(); }

    bool setPosition (juce::int64 newPosition) override
    {
        ended = false;
        return source->setPosition (newPosition);
    }

    int read (void* destination, int maxBytes) override
    {
        if (isExhausted() || maxBytes <= 0)
            return 0;

        const int num = source->read (destination, (int) std::min<juce::int64> (maxBytes, allowance));
        allowance -= std::max (num, 0);

        if (num <= 0 || allowance <= 0)
            ended = true;

        return std::max (num, 0);
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const bool damaged;
    juce::int64* const framesLeft;
    bool ended = false;
    juce::int64 allowance = 0;
};

/** The sample frames a whole archive (a bank, a program, a state chunk) may bring in: as many per
    byte of it as one compressed stream may claim. Its zones may all name one entry, or entries
    that share their data, which the bound of each entry alone would let decode once per zone.
    -1 when the archive's size is unknown. */
juce::int64 archiveFrameAllowance (juce::InputStream& archive)
{
    const auto bytes = archive.getTotalLength();
    return bytes < 0 ? -1 : std::min<juce::int64> (bytes, (juce::int64) 1 << 40) * maxFramesPerCompressedByte;
}

/** Takes `frames` from what the archive of the sample data may still bring in; false, taking
    nothing, when that is less. Data from outside an archive is not bounded here. */
bool takeArchiveFrames (const SampleSource& source, juce::int64 frames)
{
    const auto* entry = dynamic_cast<const EntryInputStream*> (source.stream.get());
    auto* left = entry != nullptr ? entry->archiveFramesLeft() : nullptr;

    if (left == nullptr || *left < 0)
        return true;

    if (frames > *left)
        return false;

    *left -= frames;
    return true;
}

/** A wave being read, in a zone of its own so that the target zone keeps its wave until the new
    one is complete; released unless it was handed over. */
struct FreshWave
{
    FreshWave() { zone.init(); }
    ~FreshWave() { zone.delete_wave (true); }

    KESMO_ZONE zone;

    JUCE_DECLARE_NON_COPYABLE (FreshWave)
};

/** Allocates a wave of that shape. Returns an empty result or the failure. */
juce::Result allocateWave (KESMO_ZONE& fresh, int channels, juce::int64 frames, juce::int64* bytesLeft)
{

    if (frames > KESMO_ZONE::maxFrames)
        return juce::Result::fail ("Sample data is too large");

    const auto bytes = waveBytes (channels, frames);
    const auto budget = bytesLeft != nullptr ? *bytesLeft : Programs::sampleMemoryBudget();

    if (bytes > budget)
        return juce::Result::fail ("Not enough memory for sample data");

    try
    {
        fresh.alloc_wave (channels, (int32_t) frames, false);
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("Not enough memory for sample data");
    }

    if (bytesLeft != nullptr)
        *bytesLeft -= bytes;

    return juce::Result::ok();
}

/** Gives the zone the wave of `fresh`, releasing its own. */
void takeWave (KESMO_ZONE& zone, KESMO_ZONE& fresh)
{
    zone.delete_wave (true);
    zone.ppwavedata = fresh.ppwavedata;
    zone.num_channels = fresh.num_channels;
    zone.num_samples = fresh.num_samples;
    fresh.delete_wave (false);
}

/** Loop and cue positions read from a document are brought inside the wave that was read for
    them, so that no voice reads past it; positions inside the wave do not change. */
void keepPositionsInsideWave (KESMO_ZONE& zone)
{
    const int32_t frames = zone.num_samples;
    zone.loop_start = juce::jlimit (0, std::max (frames - 1, 0), zone.loop_start);
    zone.loop_end = juce::jlimit (0, frames, zone.loop_end);
    zone.num_cues = juce::jlimit (0, KESMO_ZONE::maxCues, zone.num_cues);

    for (auto& cue : zone.cue_pos)
        cue = juce::jlimit (0, frames, cue);
}

std::atomic<juce::int64> growingWaveAllocations { 0 };

/** A wave filled as decoded frames arrive. It grows with them, within the load's memory budget, so
    that memory follows the audio a stream holds, not the length its header claims. It keeps the
    stream's frames first..last (last -1: to the end), of at most two channels. */
class GrowingWave
{
public:
    GrowingWave (
        FreshWave& target, int streamChannels, juce::int64 firstFrame, juce::int64 lastFrame, juce::int64 budgetBytes)
        : wave (target),
          channels (std::min (streamChannels, 2)),
          first (firstFrame),
          last (lastFrame),
          budget (budgetBytes)
    {
    }

    /** The first allocation: what the header claims of the range, no more than a stream of that
        many bytes plausibly holds (a claim beyond grows as the frames arrive). */
    void expect (juce::int64 claimedFrames, juce::int64 streamBytes)
    {
        auto frames = std::max<juce::int64> (streamBytes, 0) * 16 + 65536;

        if (claimedFrames > 0)
            frames = std::min (frames, std::max<juce::int64> (claimedFrames - first, 1));

        initial = limitToRange (frames);
    }

    /** Takes the next decoded frames, one array per channel of the stream, each sample multiplied
        by scale. False when no more frames are wanted or memory ran out (see failure). */
    template <typename Sample>
    bool add (const Sample* const* source, int frames, double scale)
    {
        if (frames <= 0)
            return true;

        const auto begin = std::max<juce::int64> (first - position, 0);
        const auto end = last >= 0 ? std::min<juce::int64> (frames, last + 1 - position) : frames;

        for (int c = 0; c < channels; ++c)
            finalFrame[c] = (float) ((double) source[c][frames - 1] * scale);

        if (end > begin)
        {
            if (! reserve (kept + end - begin))
                return false;

            for (int c = 0; c < channels; ++c)
            {
                auto* dest = wave.zone.ppwavedata[c] + guardSamples + kept;

                for (auto i = begin; i < end; ++i)
                    *dest++ = (float) ((double) source[c][i] * scale);
            }

            kept += end - begin;
        }

        position += frames;
        return last < 0 || position <= last;
    }

    /** Gives the wave its final length once the stream ended (or no more was wanted): the kept
        frames, or the stream's last frame when the range starts past it (as a range is cut to the
        frames a file has). Fails when memory ran out; no frames is no failure, and leaves no wave. */
    juce::Result finish (juce::int64* bytesLeft)
    {
        if (failure.failed())
            return failure;

        const bool stoppedEarly = last >= 0 && position > last;

        if (kept == 0 && ! stoppedEarly && position > 0 && (last < 0 || last >= position - 1))
        {
            if (! reserve (1))
                return failure;

            for (int c = 0; c < channels; ++c)
                wave.zone.ppwavedata[c][guardSamples] = finalFrame[c];

            kept = 1;
        }

        if (kept == 0)
        {
            wave.zone.delete_wave (true);
            return juce::Result::ok();
        }

        // Far more room than frames (a claim the stream did not honour): the wave is made to fit.
        if (capacity - kept > kept / 8 + 65536)
            trimToKept();

        wave.zone.num_samples = (int32_t) kept;

        for (int c = 0; c < channels; ++c)
            std::fill (
                wave.zone.ppwavedata[c] + guardSamples + kept, wave.zone.ppwavedata[c] + 2 * guardSamples + kept, 0.0f);

        if (bytesLeft != nullptr)
            *bytesLeft -= waveBytes (channels, capacity);

        return juce::Result::ok();
    }

    /** Frames the stream delivered in all (up to where no more were wanted). */
    juce::int64 decodedFrames() const noexcept { return position; }
    bool reachedEnd() const noexcept { return ! (last >= 0 && position > last); }

    juce::Result failure = juce::Result::ok();

private:
    juce::int64 limitToRange (juce::int64 frames) const
    {
        if (last >= 0)
            frames = std::min (frames, last - first + 1);

        return std::min<juce::int64> (frames, KESMO_ZONE::maxFrames);
    }

    /** The most frames a wave may have within what is left of the budget. */
    juce::int64 affordableFrames() const
    {
        return budget / ((juce::int64) std::max (channels, 1) * (juce::int64) sizeof (float)) - 2 * guardSamples;
    }

    /** Room for `needed` frames: the first guess, then doubling. */
    bool reserve (juce::int64 needed)
    {
        if (needed <= capacity)
            return true;

        if (needed > KESMO_ZONE::maxFrames)
        {
            failure = juce::Result::fail ("Sample data is too large");
            return false;
        }

        auto frames = limitToRange (std::max ({ needed, capacity * 2, initial }));

        // A budget that cannot take the whole growth gives all the room it has left: a stream of
        // unknown length then fills that room and is trimmed to its frames at the end. (Growing by
        // what each block needs would copy the whole wave once a block.)
        frames = std::min (frames, affordableFrames());

        if (frames < needed)
        {
            failure = juce::Result::fail ("Not enough memory for sample data");
            return false;
        }

        FreshWave larger;

        for (;;)
        {
            try
            {
                larger.zone.alloc_wave (channels, (int32_t) frames, false);
                break;
            }
            catch (const std::bad_alloc&)
            {
                // Room taken ahead of the frames may be more than the system gives at once.
                if (frames <= needed)
                {
                    failure = juce::Result::fail ("Not enough memory for sample data");
                    return false;
                }

                frames = std::max (needed, frames / 2);
            }
        }

        moveFramesTo (larger, frames);
        return true;
    }

    /** Gives the wave the room of its kept frames alone where a wave of them fits in the budget
        beside the one it has: both are held while the frames move. Otherwise (or when the system
        has no room for it) the longer wave stays, its room past the frames never written. */
    void trimToKept()
    {
        if (waveBytes (channels, kept) > budget)
            return;

        FreshWave exact;

        try
        {
            exact.zone.alloc_wave (channels, (int32_t) kept, false);
        }
        catch (const std::bad_alloc&)
        {
            return;
        }

        moveFramesTo (exact, kept);
    }

    /** Copies the kept frames into `fresh`, a wave with room for `frames`, which then becomes the
        wave; the room it replaces goes back to the budget. */
    void moveFramesTo (FreshWave& fresh, juce::int64 frames)
    {
        growingWaveAllocations.fetch_add (1, std::memory_order_relaxed);

        for (int c = 0; c < channels && kept > 0; ++c)
            std::copy (wave.zone.ppwavedata[c] + guardSamples,
                       wave.zone.ppwavedata[c] + guardSamples + kept,
                       fresh.zone.ppwavedata[c] + guardSamples);

        budget += capacity > 0 ? waveBytes (channels, capacity) : 0;
        budget -= waveBytes (channels, frames);
        takeWave (wave.zone, fresh.zone);
        capacity = frames;
    }

    FreshWave& wave;
    const int channels;
    const juce::int64 first, last;
    juce::int64 budget;
    juce::int64 initial = 65536, capacity = 0, kept = 0, position = 0;
    float finalFrame[2] = {};
};

/** Reads the frames first..last (last -1: to the end; a range past the end is cut to the frames
    the data holds) into `fresh`, of at most two channels. A compressed stream is decoded as far as
    the range needs, growing the wave as frames arrive; its length is what it holds, whatever its
    header claims (a difference is logged). Leaves no wave, without failing, when there are no
    frames to read. */
juce::Result
readFramesAsHeld (SampleSource& source, juce::int64 first, juce::int64 last, FreshWave& fresh, juce::int64* bytesLeft)
{
    first = std::max<juce::int64> (first, 0);
    auto* compressed = source.compressed.get();

    if (compressed == nullptr)
    {
        const auto length = source.frames;
        const auto end = last >= 0 ? std::min (last, length - 1) : length - 1;
        const auto start = std::min (first, length - 1);

        if (length <= 0 || end < start)
            return juce::Result::ok();

        if (! takeArchiveFrames (source, end - start + 1))
            return juce::Result::fail ("Not enough memory for sample data");

        if (auto allocated = allocateWave (fresh.zone, std::min (source.channels, 2), end - start + 1, bytesLeft);
            allocated.failed())
            return allocated;

        readFramesIntoWave (*source.reader, fresh.zone, start);
        return juce::Result::ok();
    }

    GrowingWave wave (
        fresh, source.channels, first, last, bytesLeft != nullptr ? *bytesLeft : Programs::sampleMemoryBudget());
    wave.expect (source.frames, source.stream->getTotalLength());
    bool agrees = true;

    auto admit = [&source, &wave] (int frames)
    {
        if (takeArchiveFrames (source, frames))
            return true;

        wave.failure = juce::Result::fail ("Not enough memory for sample data");
        return false;
    };

    if (compressed->flac != nullptr)
    {
        // Samples of any depth come out at full scale 1.0, as 16 and 24-bit WAV data does.
        const double scale = std::ldexp (1.0, 1 - juce::jlimit (1, 32, compressed->bits));
        agrees = compressed->flac->decode ([&wave, &admit, scale] (const FLAC__int32* const* channels, int frames)
                                           { return admit (frames) && wave.add (channels, frames, scale); });
    }
    else
    {
        agrees = compressed->ogg->decode ([&wave, &admit] (const float* const* channels, int frames)
                                          { return admit (frames) && wave.add (channels, frames, 1.0); });

        // The check may end the data at a link that the opening did not read the same way.
        if (compressed->ogg->refused())
            return juce::Result::fail (source.unreadable);
    }

    if (! agrees)
        return juce::Result::fail ("Sample data has frames that disagree with its header");

    if (auto finished = wave.finish (bytesLeft); finished.failed())
        return finished;

    if (wave.reachedEnd() && source.frames > 0 && wave.decodedFrames() != source.frames)
        logLine ("Plugin: Sample data holds " + juce::String (wave.decodedFrames()) + " frames, its header claims "
                 + juce::String (source.frames) + "...");

    return juce::Result::ok();
}

/** Reads the frames as readFramesAsHeld does; a sample that is not a finite number (or one too
    large for a voice to play) becomes 0, and how many did is logged. */
juce::Result
readSampleFrames (SampleSource& source, juce::int64 first, juce::int64 last, FreshWave& fresh, juce::int64* bytesLeft)
{
    if (auto read = readFramesAsHeld (source, first, last, fresh, bytesLeft); read.failed())
        return read;

    KesmoFiniteSamples::logReplaced (KesmoFiniteSamples::replaceUnusable (fresh.zone));

    return juce::Result::ok();
}

//==================================================================================================
// Documents

/** What a document may hold for the elements it describes. Every program, zone and link element
    brings an allowance of text and of elements with it, so that a document of empty or padded
    elements (a small compressed entry can unpack to hundreds of megabytes) is refused early, while
    any real bank or program stays far below: a zone's element is some 10 KB with about 50 elements,
    and a program's element without its zones about 5 KB. */
struct DocumentAllowance
{
    juce::int64 programs = 0, zones = 0, links = 0;

    juce::int64 bytes() const
    {
        return (juce::int64) (1 << 20) + programs * 256 * 1024 + zones * 64 * 1024 + links * 1024;
    }
    juce::int64 elements() const { return 1024 + programs * 256 + zones * 64 + links * 2; }
};

/** Counts the program, zone and link tags in text read in pieces; a tag may straddle two pieces
    ("<zones" counts as a zone too, which only loosens the bound). */
class TagCounter
{
public:
    void add (const char* data, size_t size)
    {
        const auto carried = tail.size();
        tail.append (data, size);

        for (auto at = tail.find ('<'); at != std::string::npos; at = tail.find ('<', at + 1))
        {
            // Counted once: by the piece in which the tag's name ends.
            auto ends = [&] (const char* tag)
            {
                const auto length = std::strlen (tag);
                return tail.compare (at, length, tag) == 0 && at + length > carried;
            };

            if (ends ("<zone"))
                ++allowance.zones;
            else if (ends ("<link"))
                ++allowance.links;
            else if (ends ("<program"))
                ++allowance.programs;
        }

        tail.erase (0, tail.size() > 8 ? tail.size() - 8 : 0);
    }

    DocumentAllowance allowance;

private:
    std::string tail;
};

/** Reads the whole of a document. Refuses one longer than the limit, or longer than the elements
    it has shown so far can need (checked as it unpacks, so that memory stays bounded). */
juce::Result readDocumentBytes (juce::InputStream& in, juce::MemoryBlock& bytes, const juce::String& what)
{
    const auto tooLarge = juce::Result::fail (what + " is too large");

    if (in.getTotalLength() > Programs::maxDocumentBytes)
        return tooLarge;

    juce::MemoryOutputStream out (bytes, false);
    std::vector<char> buffer (65536);
    TagCounter counter;

    for (;;)
    {
        const int num = in.read (buffer.data(), (int) buffer.size());

        if (num <= 0)
            break;

        counter.add (buffer.data(), (size_t) num);
        const auto size = (juce::int64) out.getDataSize() + num;

        if (size > Programs::maxDocumentBytes)
            return tooLarge;

        if (size > counter.allowance.bytes())
            return juce::Result::fail (what + " is larger than its programs and zones can need");

        out.write (buffer.data(), (size_t) num);
    }

    out.flush();
    return juce::Result::ok();
}

const char* findText (const char* from, const char* end, const char* pattern)
{
    const auto length = std::strlen (pattern);

    for (auto* p = from; p + length <= end; ++p)
        if (std::memcmp (p, pattern, length) == 0)
            return p;

    return nullptr;
}

/** Reads a document as JUCE's XML reader will and refuses what that reader must not be given:
    ill-formed UTF-8 or a zero byte (its decoder trusts every lead byte and steps past the end of
    the text), nesting deeper than the rules allow (the reader and the tree conversion recurse once
    per level), a document type of our own documents (JUCE expands its entities recursively and
    without bound, and reads the files it names), an entity reference other than the five named
    ones and numeric ones that name a character, a processing instruction inside an element of our
    own documents (followed by text, it sends the reader into an endless loop), and, for program and
    bank documents, more zones, links or elements than one load takes. Only what documents are made
    of is accepted, so that the reading here and the reader's never part: elements, attributes in
    single or double quotes, text, comments, CDATA sections and declarations before the root.

    The text it gives the reader is exactly what was checked: the root element, without the
    processing instructions of a foreign document (which no reader here keeps). */
class DocumentScanner
{
public:
    DocumentScanner (const char* data, size_t size, const Programs::DocumentRules& documentRules)
        : p (data), end (data + size), rules (documentRules)
    {
    }

    juce::Result check (juce::String& text)
    {
        text = {};

        if (! KesmoUtils::isValidUtf8 (p, (size_t) (end - p)))
            return fail (unparsable, "malformed UTF-8");

        // An empty document may come with no bytes at all (a null pointer), which memchr must not see.
        if (p != end && std::memchr (p, 0, (size_t) (end - p)) != nullptr)
            return fail (unparsable, "a zero byte");

        if (startsWith ("\xef\xbb\xbf"))
            p += 3;

        // A document of nothing but its prolog is refused in the reader's own words.
        if (! skipProlog())
            return fail (unparsable,
                         reason.isNotEmpty() ? reason
                                             : juce::String (p < end ? "no root element" : "not enough input"));

        rootStart = p;

        do
        {
            if (! readTag())
                return fail (failure, reason);
        } while (failure.isEmpty() && depth > 0 && readContent());

        if (failure.isNotEmpty())
            return fail (failure, reason);

        if (depth > 0)
            return fail (unparsable, "the root element does not end");

        text = keptText();
        return juce::Result::ok();
    }

    /** The reason of the last failure, in words for a log line. */
    juce::String reason;

private:
    /** The reader's name characters. Our own documents have ASCII names only, and any other byte
        in their markup is refused; a foreign document may name its elements in other letters too
        (the reader fails on any of them it does not take as one). */
    bool isNameChar (char c) const
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.' || (rules.foreign && (unsigned char) c >= 0x80);
    }

    static bool isSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }

    juce::Result fail (const juce::String& why, const juce::String& detail)
    {
        reason = detail;
        return juce::Result::fail (why == unparsable ? "Cannot parse " + rules.name.toLowerCase()
                                                     : rules.name + " " + why);
    }

    bool startsWith (const char* pattern) const
    {
        const auto length = std::strlen (pattern);
        return (size_t) (end - p) >= length && std::memcmp (p, pattern, length) == 0;
    }

    bool skipPast (const char* terminator)
    {
        auto* found = findText (p, end, terminator);

        if (found == nullptr)
            return false;

        p = found + std::strlen (terminator);
        return true;
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    /** Leaves a part of the input out of the text the reader gets. */
    void drop (const char* from, const char* to) { dropped.push_back ({ from, to }); }

    /** The root element, without what was left out of it. What comes before the root (a byte
        order mark, a declaration, comments, a foreign document type) and whatever follows it is of
        no use to the reader: it is not given to it. */
    juce::String keptText() const
    {
        const auto inside = std::find_if (
            dropped.begin(), dropped.end(), [this] (const auto& range) { return range.first >= rootStart; });

        if (inside == dropped.end())
            return juce::String::fromUTF8 (rootStart, (int) (p - rootStart));

        std::string kept;
        const char* from = rootStart;

        for (auto range = inside; range != dropped.end(); ++range)
        {
            kept.append (from, (size_t) (range->first - from));
            from = range->second;
        }

        kept.append (from, (size_t) (p - from));
        return juce::String::fromUTF8 (kept.data(), (int) kept.size());
    }

    /** A processing instruction at p ("<?"): left out of the text. */
    bool skipInstruction()
    {
        const auto* from = p;
        p += 2;

        if (! skipPast ("?>"))
            return setFailure (unparsable, "a processing instruction that does not end");

        drop (from, p);
        return true;
    }

    /** A document type declaration at p: only a foreign document may have one, without an internal
        subset (no entity is defined), and it is left out of the text. */
    bool skipDocumentType()
    {
        if (! rules.foreign)
            return setFailure (unparsable, "a document type declaration");

        const auto* from = p;
        char quote = 0;

        for (p += 9; p < end; ++p)
        {
            if (quote != 0)
            {
                quote = *p == quote ? 0 : quote;
            }
            else if (*p == '"' || *p == '\'')
            {
                quote = *p;
            }
            else if (*p == '[' || *p == '<')
            {
                return setFailure (unparsable, "a document type that defines entities");
            }
            else if (*p == '>')
            {
                ++p;
                drop (from, p);
                return true;
            }
        }

        return setFailure (unparsable, "a document type declaration that does not end");
    }

    bool skipProlog()
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
            {
                p += 4;

                if (! skipPast ("-->"))
                    return setFailure (unparsable, "a comment that does not end");
            }
            else if (startsWith ("<?"))
            {
                if (! skipInstruction())
                    return false;
            }
            else if (startsWith ("<!DOCTYPE"))
            {
                if (! skipDocumentType())
                    return false;
            }
            else
            {
                return p < end && *p == '<';
            }
        }
    }

    /** An entity in an attribute value or text, as the reader decodes it: the five names (in any
        case) or a decimal or hexadecimal number of a character, each ended by a semicolon. */
    bool skipEntity()
    {
        ++p; // '&'

        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = std::strlen (named);

            size_t i = 0;

            while (i < length && p + i < end && std::tolower ((unsigned char) p[i]) == named[i])
                ++i;

            if (i == length)
            {
                p += length;
                return true;
            }
        }

        if (p >= end || *p != '#')
            return setFailure (unparsable, "unsupported entity reference");

        ++p;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        p += hex ? 1 : 0;
        int digits = 0;
        juce::int64 code = 0;

        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) *p)
                                  : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

            if (digit < 0 || digits >= (hex ? 8 : 12))
                return setFailure (unparsable, "unsupported entity reference");

            code = code * (hex ? 16 : 10) + digit;
        }

        if (p >= end || digits == 0 || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return setFailure (unparsable, "unsupported entity reference");

        ++p;
        return true;
    }

    /** A start tag at p ('<' and a name): its attributes, then either its end or one level deeper. */
    bool readTag()
    {
        ++p;
        const auto* nameStart = p;

        while (p < end && isNameChar (*p))
            ++p;

        if (p == nameStart)
            return setFailure (unparsable, "a tag without a name");

        countElement (nameStart, p);

        for (;;)
        {
            skipSpace();

            if (p >= end)
                return setFailure (unparsable, "a tag that does not end");

            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;

                if (++depth > rules.maxDepth)
                    return setFailure ("nests elements too deeply", "elements nested too deeply");

                return true;
            }

            if (! isNameChar (*p))
                return setFailure (unparsable, "a malformed attribute");

            while (p < end && isNameChar (*p))
                ++p;

            skipSpace();

            if (p >= end || *p != '=')
                return setFailure (unparsable, "a malformed attribute");

            ++p;
            skipSpace();

            if (p >= end || (*p != '"' && *p != '\''))
                return setFailure (unparsable, "a malformed attribute");

            const char quote = *p++;

            while (p < end && *p != quote)
            {
                if (*p == '&')
                {
                    if (! skipEntity())
                        return false;
                }
                else if (*p == '<')
                {
                    // Not well-formed, and where the reader stops a tag before its end (at a
                    // name character of its own rules), markup hidden here would be read as
                    // content: an instruction there makes JUCE's reader loop for ever.
                    return setFailure (unparsable, "a '<' inside an attribute value");
                }
                else
                {
                    ++p;
                }
            }

            if (p >= end)
                return setFailure (unparsable, "an attribute value that does not end");

            ++p;
        }
    }

    /** Reads content up to the next start tag (true, p at its '<') or until the root element has
        ended or the text is refused (false). */
    bool readContent()
    {
        bool textBefore = false;

        while (p < end)
        {
            if (*p == '&')
            {
                if (! skipEntity())
                    return false;

                textBefore = true;
                continue;
            }

            if (*p != '<')
            {
                textBefore = textBefore || ! isSpace (*p);
                ++p;
                continue;
            }

            if (startsWith ("</"))
            {
                if (! skipPast (">"))
                    return setFailure (unparsable, "an end tag that does not end");

                if (--depth == 0)
                    return false;

                textBefore = false;
            }
            else if (startsWith ("<!--"))
            {
                p += 4;

                if (! skipPast ("-->"))
                    return setFailure (unparsable, "a comment that does not end");
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;

                if (! skipPast ("]]>"))
                    return setFailure (unparsable, "a CDATA section that does not end");

                textBefore = true;
            }
            else if (startsWith ("<?") && rules.foreign)
            {
                if (! skipInstruction())
                    return false;
            }
            else if (p + 1 < end && isNameChar (p[1]))
            {
                // JUCE writes an element on one line through a null line ending, which it
                // reads when the element follows text and holds elements.
                if (textBefore && rules.propertiesForm)
                    return setFailure (unparsable, "text before an element inside an element");

                return true;
            }
            else
            {
                // A processing instruction in our own documents, a declaration or a stray '<'
                // inside an element.
                return setFailure (unparsable,
                                   startsWith ("<?") ? "a processing instruction inside an element"
                                                     : "unexpected markup inside an element");
            }
        }

        return false;
    }

    void countElement (const char* from, const char* to)
    {
        ++elements;

        if (! rules.programElements)
            return;

        const auto length = (size_t) (to - from);

        if (length == 4 && std::memcmp (from, "zone", 4) == 0)
            ++allowance.zones;
        else if (length > 4 && std::memcmp (from, "link", 4) == 0)
            ++allowance.links;
        else if (length == 7 && std::memcmp (from, "program", 7) == 0)
            ++allowance.programs;

        if (allowance.zones > Programs::maxZonesPerLoad)
            setFailure ("holds too many zones", "too many zones");
        else if (allowance.links > Programs::maxLinksPerLoad)
            setFailure ("holds too many macro links", "too many macro links");
        else if (elements > allowance.elements())
            setFailure ("holds more elements than its programs and zones can need", "too many elements");
    }

    bool setFailure (const juce::String& why, const juce::String& detail)
    {
        if (failure.isEmpty())
        {
            failure = why;
            reason = detail;
        }

        return false;
    }

    static constexpr const char* unparsable = "cannot be parsed";

    const char* p;
    const char* rootStart = nullptr;
    const char* const end;
    const Programs::DocumentRules& rules;
    std::vector<std::pair<const char*, const char*>> dropped;
    int depth = 0;
    juce::int64 elements = 0;
    DocumentAllowance allowance;
    juce::String failure;
};

/** Reads, checks and parses a document of the program's own; `what` names it in the failures
    ("Program xml"). */
juce::Result readDocument (juce::InputStream& in, const juce::String& what, juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;

    if (auto read = readDocumentBytes (in, bytes, what); read.failed())
        return read;

    Programs::DocumentRules rules;
    rules.name = what;
    rules.programElements = true;

    juce::Result parsed = juce::Result::ok();
    auto xml = Programs::parseDocument (bytes.getData(), bytes.getSize(), rules, parsed);
    bytes.reset();

    if (xml == nullptr)
        return parsed;

    tree = juce::ValueTree::fromXml (*xml);
    return juce::Result::ok();
}

/** Entry names of an archive to their first index, for look-ups by exact name. */
std::unordered_map<juce::String, int> indexEntries (const juce::ZipFile& zip)
{
    std::unordered_map<juce::String, int> names;

    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (auto* entry = zip.getEntry (i))
            names.emplace (entry->filename, i);

    return names;
}

/** The entry's data, checked against the archive before anyone decodes it: an entry whose data
    (after its local header, whose name and extra lengths are read from the archive) would end past
    the archive gives a stream that reads nothing. */
std::unique_ptr<juce::InputStream> openEntry (juce::ZipFile& zip, int index, juce::int64* archiveFramesLeft = nullptr)
{
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (index));

    if (entry == nullptr)
        return {};

    bool damaged = false;

    // A stored entry reads its bytes straight from the archive: its last byte tells whether all of
    // it is there. (A deflated entry ends where its archive ends.)
    if (dynamic_cast<juce::GZIPDecompressorInputStream*> (entry.get()) == nullptr)
    {
        const auto length = entry->getTotalLength();
        char last = 0;

        damaged = length > 0 && ! (entry->setPosition (length - 1) && entry->read (&last, 1) == 1);
        entry->setPosition (0);
    }

    return std::make_unique<EntryInputStream> (std::move (entry), damaged, archiveFramesLeft);
}

Kesmo::ZoneStreamSource archiveZoneStreams (juce::ZipFile& zip,
                                            const std::unordered_map<juce::String, int>& names,
                                            int programIndex,
                                            juce::int64* archiveFramesLeft)
{
    return [&zip, &names, programIndex, archiveFramesLeft] (int zoneIndex) -> std::unique_ptr<juce::InputStream>
    {
        const auto name = Programs::getZoneFilename (programIndex, zoneIndex, "flac");
        const auto found = names.find (name);

        if (found == names.end())
            return {};

        logLine ("Plugin: Trying to read wave " + name + "...");
        return openEntry (zip, found->second, archiveFramesLeft);
    };
}

//==================================================================================================
// Archives

/** Encodes the zone and adds it as a stored entry. */
bool addSampleEntry (juce::ZipFile::Builder& builder, const KESMO_ZONE& zone, const juce::String& name)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);

        if (! Programs::exportToFlac (zone, out))
            return false;
    }

    builder.addEntry (new juce::MemoryInputStream (std::move (block)), 0, name, juce::Time::getCurrentTime());
    return true;
}

/** Writes the archive and checks that the stream took every byte and that the archive stays within
    what a zip file without zip64 can describe. */
juce::Result writeArchive (const juce::ZipFile::Builder& builder,
                           int numEntries,
                           juce::OutputStream& stream,
                           const juce::String& writeFailure,
                           const juce::String& tooLarge)
{
    if (numEntries > Programs::maxArchiveEntries)
        return juce::Result::fail (tooLarge);

    bool failed = false;
    ForwardingOutputStream out (stream, failed);
    const auto start = stream.getPosition();

    if (! builder.writeToStream (out, nullptr))
        failed = true;

    out.flush();

    if (failed)
        return juce::Result::fail (writeFailure);

    if (stream.getPosition() - start > Programs::maxArchiveBytes)
        return juce::Result::fail (tooLarge);

    return juce::Result::ok();
}

/** The failure of an archive writer that stopped: the stop of its background job when that is why,
    else the writer's own message. */
juce::Result archiveFailure (const char* message)
{
    return juce::Result::fail (Kesmo::isBackgroundJobStopping() ? Kesmo::jobInterruptedMessage : message);
}

/** A program's element and entries for an archive; false when a zone's sample could not be
    encoded or the background job it runs in was asked to stop. Without samples, zones whose sample file could not be written are embedded, so that
    the archive keeps every sample. */
bool addProgramToArchive (Kesmo& processor,
                          KESMO_PROGRAM& program,
                          int programIndex,
                          bool withSamples,
                          juce::ZipFile::Builder& builder,
                          juce::ThreadWithProgressWindow* progress,
                          juce::ValueTree& element,
                          int& numEntries)
{
    const int count = program.pzones != nullptr ? std::max (program.num_zones, 0) : 0;

    if (withSamples)
    {
        program.version = Programs::fileVersion;
        element = Programs::serialize ("program", program);
        juce::ValueTree zones ("zones");

        for (int k = 0; k < count; ++k)
        {
            if (Kesmo::isBackgroundJobStopping())
                return false;

            if (progress != nullptr)
                progress->setProgress ((double) k / (double) count);

            const auto& zone = program.pzones[k];

            if (Programs::hasSampleData (zone))
            {
                if (! addSampleEntry (builder, zone, Programs::getZoneFilename (programIndex, k, "flac")))
                    return false;

                ++numEntries;
            }

            zones.appendChild (Programs::serialize ("zone", zone), nullptr);
        }

        element.appendChild (zones, nullptr);
        return true;
    }

    auto outcome = juce::Result::ok();
    element = processor.serializeProgramWithExternalSamples (&program, programIndex, {}, progress, &outcome);

    for (int k = 0; k < count; ++k)
    {
        if (Kesmo::isBackgroundJobStopping())
            return false;

        const auto& zone = program.pzones[k];

        if (zone.path[0] == 0 && Programs::hasSampleData (zone))
        {
            logLine ("Plugin: Keeping sample of zone " + juce::String (k) + " inside the file...");

            if (! addSampleEntry (builder, zone, Programs::getZoneFilename (programIndex, k, "flac")))
                return false;

            ++numEntries;
        }
    }

    return true;
}

juce::Result writeProgramArchive (Kesmo& processor,
                                  KESMO_PROGRAM& program,
                                  int programIndex,
                                  juce::OutputStream& stream,
                                  bool withSamples,
                                  juce::ThreadWithProgressWindow* progress)
{
    try
    {
        juce::ZipFile::Builder builder;
        juce::ValueTree element;
        int numEntries = 1;

        if (! addProgramToArchive (
                processor, program, programIndex, withSamples, builder, progress, element, numEntries))
            return archiveFailure ("Cannot write program data");

        processor.storeProgramXml (element, builder);
        return writeArchive (
            builder, numEntries, stream, "Cannot write program data", "Program is too large to be saved");
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("Cannot write program data");
    }
}

/** The sample memory a load may take: the budget less what the bank holds already, which stays
    resident until the load has succeeded. Zone records count as well as their waves. */
juce::int64 loadBudget (Kesmo& processor)
{
    juce::int64 resident = 0;

    for (int p = 0; p < processor.getNumPrograms(); ++p)
    {
        const auto* program = processor.getProgramObject (p);
        const int count = program != nullptr && program->pzones != nullptr ? std::max (program->num_zones, 0) : 0;
        resident += (juce::int64) count * (juce::int64) sizeof (KESMO_ZONE);

        for (int z = 0; z < count; ++z)
            if (Programs::hasSampleData (program->pzones[z]))
                resident += waveBytes (program->pzones[z].num_channels, program->pzones[z].num_samples);
    }

    return Programs::sampleMemoryBudget() - resident;
}

/** Reads a program archive into the (fresh) record. */
juce::Result readProgramArchive (Kesmo& processor,
                                 juce::InputStream& stream,
                                 KESMO_PROGRAM& program,
                                 juce::ThreadWithProgressWindow* progress)
{
    juce::ZipFile zip (stream);
    logLine ("Plugin: Compressed program has " + juce::String (zip.getNumEntries()) + " files...");

    const auto names = indexEntries (zip);
    const auto xml = names.find ("program.xml");

    if (xml == names.end())
        return juce::Result::fail ("No valid program.xml file found in program");

    auto budget = loadBudget (processor);
    auto framesLeft = archiveFrameAllowance (stream);
    return processor.deserializeProgram (
        &program, openEntry (zip, xml->second), archiveZoneStreams (zip, names, 0, &framesLeft), progress, &budget);
}

//==================================================================================================
// Sample import

/** The file-name rule: note names and numbers in a name such as Piano_C5_C4_D6_1_127. Changes only
    the values it finds. */
void applyFileNameRule (const KesmoUtils::MidiNoteParser& parser,
                        const juce::String& name,
                        int& rootKey,
                        int& lowNote,
                        int& highNote,
                        int& lowVelocity,
                        int& highVelocity)
{
    juce::StringArray tokens;
    juce::String current;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '_' || c == '-' || c == ' ')
        {
            tokens.add (current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }

    tokens.add (current);

    const int count = tokens.size();
    auto noteAt = [&] (int i) { return i < count ? parser.parseNote (tokens[i]) : -1; };
    auto velocityAt = [&] (int i, int& value)
    {
        int v = 0;

        if (i >= count || ! readDecimal (tokens[i], v) || v < 0 || v > 127)
            return false;

        value = v;
        return true;
    };

    int i = 0;

    while (i < count && noteAt (i) < 0)
        ++i;

    if (i >= count)
        return;

    rootKey = noteAt (i);
    int k = i + 1;

    if (const int low = noteAt (i + 1); low >= 0)
    {
        lowNote = low;

        if (const int high = noteAt (i + 2); high >= 0)
            highNote = high;

        k = i + 2;
    }

    if (velocityAt (k + 1, lowVelocity))
    {
        int v = 0;

        if (k + 2 < count && readDecimal (tokens[k + 2], v) && v >= 0 && v <= 127)
            highVelocity = v;
    }
}

void applyMetadata (const KesmoUtils::MidiNoteParser& parser,
                    KESMO_ZONE& zone,
                    const juce::StringPairArray& metadataValues,
                    const juce::String& fileName)
{
    const int frames = zone.num_samples;
    const MetadataIndex metadata (metadataValues);

    int root = metadata.getInt ("MidiUnityNote", -1);
    int lowVelocity = metadata.getInt ("LowVelocity", -1);
    int highVelocity = metadata.getInt ("HighVelocity", -1);
    int lowNote = metadata.getInt ("LowNote", -1);
    int highNote = metadata.getInt ("HighNote", -1);
    const int detune = metadata.getInt ("Detune", 0);
    const int gain = metadata.getInt ("Gain", 0);

    zone.midi_fine_tune = juce::jlimit (-50, 50, detune);
    zone.set_mp_gain (juce::jlimit (-96, 96, gain));

    zone.loop_mode = 0;
    zone.loop_start = 0;
    zone.loop_end = frames == 1 ? 1 : frames - 1;

    const int loopStart = metadata.getInt ("Loop0Start", -1);
    const int loopEnd = metadata.getInt ("Loop0End", -1);

    if (metadata.getInt ("NumSampleLoops", 0) > 0 && loopStart != -1 && loopEnd != -1)
    {
        const int a = std::min (loopStart, loopEnd), b = std::max (loopStart, loopEnd);
        zone.loop_mode = 1;
        zone.loop_start = a < 0 ? 0 : std::min (a, frames - 1);
        zone.loop_end = b <= 0 ? 1 : std::min (b, frames);
    }

    zone.loop_start = zone.loop_start < 0 ? 0 : std::min (zone.loop_start, frames - 1);
    zone.loop_end = zone.loop_end <= 0 ? 1 : std::min (zone.loop_end, frames);

    if (zone.loop_end < zone.loop_start)
        std::swap (zone.loop_start, zone.loop_end);

    const int numCues = metadata.getInt ("NumCuePoints", 0);

    if (numCues > 0)
    {
        zone.num_cues = std::min (numCues, (int) KESMO_ZONE::maxCues);

        for (int i = 0; i < zone.num_cues; ++i)
            zone.cue_pos[i] = metadata.getInt ("Cue" + juce::String (i) + "Offset", 0);
    }

    for (auto& cue : zone.cue_pos)
        cue = cue < 0 ? 0 : std::min (cue, frames);

    if (root == -1 && fileName.isNotEmpty())
        applyFileNameRule (parser, fileName, root, lowNote, highNote, lowVelocity, highVelocity);

    zone.midi_root_key = root == -1 ? 48 : juce::jlimit (0, 119, root);

    if (lowNote == -1 && highNote == -1)
    {
        zone.lo_input_range.midi_key = 0;
        zone.hi_input_range.midi_key = 119;
    }
    else
    {
        const int a = juce::jlimit (0, 119, lowNote == -1 ? 0 : lowNote);
        const int b = juce::jlimit (0, 119, highNote == -1 ? 119 : highNote);
        zone.lo_input_range.midi_key = std::min (a, b);
        zone.hi_input_range.midi_key = std::max (a, b);
    }

    if (lowVelocity == -1 && highVelocity == -1)
    {
        zone.lo_input_range.midi_vel = 0;
        zone.hi_input_range.midi_vel = 127;
    }
    else
    {
        const int a = juce::jlimit (0, 127, lowVelocity == -1 ? 0 : lowVelocity);
        const int b = juce::jlimit (0, 127, highVelocity == -1 ? 127 : highVelocity);
        zone.lo_input_range.midi_vel = std::min (a, b);
        zone.hi_input_range.midi_vel = std::max (a, b);
    }
}

juce::Result loadSampleFromStream (Kesmo& processor,
                                   KESMO_ZONE* zone,
                                   std::unique_ptr<juce::InputStream> stream,
                                   bool applyMetadataToZone,
                                   int startSample,
                                   int endSample,
                                   const juce::String& fileName,
                                   juce::int64* bytesLeft)
{
    if (zone == nullptr)
        return juce::Result::fail ("Cannot read sample stream");

    SampleSource source;

    if (auto opened = openSampleSource (processor.getAudioFormatManager(),
                                        std::move (stream),
                                        source,
                                        "Cannot read sample stream",
                                        SampleUse::import);
        opened.failed())
        return opened;

    if (source.channels <= 0)
        return juce::Result::fail ("No channels in sample file");

    FreshWave fresh;

    if (auto read = readSampleFrames (source, startSample, endSample, fresh, bytesLeft); read.failed())
        return read;

    if (fresh.zone.num_samples <= 0)
        return juce::Result::fail ("No sample data in sample file");

    takeWave (*zone, fresh.zone);
    zone->sample_rate = (int32_t) limitedSampleRate (source.sampleRate);

    if (applyMetadataToZone)
        applyMetadata (processor.noteParser, *zone, source.metadata(), fileName);

    return juce::Result::ok();
}

juce::Result loadSampleFromFile (Kesmo& processor,
                                 KESMO_ZONE* zone,
                                 const juce::File& file,
                                 bool applyMetadataToZone,
                                 int startSample,
                                 int endSample,
                                 juce::int64* bytesLeft)
{
    if (processor.getAudioFormatManager().findFormatForFileExtension (file.getFileExtension()) == nullptr
        || ! Programs::isRegularFile (file))
        return juce::Result::fail ("Cannot read sample file");

    auto stream = file.createInputStream();

    if (stream == nullptr)
        return juce::Result::fail ("Cannot read sample file");

    return loadSampleFromStream (processor,
                                 zone,
                                 std::move (stream),
                                 applyMetadataToZone,
                                 startSample,
                                 endSample,
                                 file.getFileNameWithoutExtension(),
                                 bytesLeft);
}

//==================================================================================================
/** Writes the zone's wave as a FLAC file in the folder (the data directory's samples folder of the
    program when folderName is empty) and points the zone at it. */
juce::Result
writeExternalSample (Kesmo& processor, const KESMO_PROGRAM& program, KESMO_ZONE& zone, const juce::String& folderName)
{
    const auto failure = juce::Result::fail ("Cannot write sample file");
    juce::File folder;

    if (folderName.isEmpty())
    {
        const auto programName =
            juce::String::fromUTF8 (program.name, (int) strnlen (program.name, sizeof (program.name)));
        folder = processor.getApplicationDataDirectory().getChildFile ("Samples").getChildFile (
            KesmoUtils::createLegalFileName (programName));

        if (! folder.createDirectory())
            return failure;
    }
    else
    {
        if (! juce::File::isAbsolutePath (folderName))
            return failure;

        folder = juce::File (folderName);
    }

    if (! folder.isDirectory())
        return failure;

    // The zone's name is text from a document: as one legal component, never a path of its own.
    const auto zoneName = juce::String::fromUTF8 (zone.name, (int) strnlen (zone.name, sizeof (zone.name)));
    auto base = KesmoUtils::createLegalFileName (zoneName);

    if (base.containsChar ('.'))
        base = base.upToLastOccurrenceOf (".", false, false);

    if (base.isEmpty() || base == "." || base == "..")
        base = "Untitled";

    // Zones of the same name, and files already there, each keep their own file.
    auto target = folder.getChildFile (base + ".flac");

    if (target.exists())
        target = folder.getNonexistentChildFile (base, ".flac", true);

    // A path that the zone's field cannot hold whole would point at another file.
    if (target.getParentDirectory() != folder || target.getFullPathName().getNumBytesAsUTF8() >= sizeof (zone.path))
        return failure;

    const auto written = Programs::writeFileSafely (
        target, [&zone] (juce::OutputStream& out) { return Programs::exportToFlac (zone, out); });

    if (written.failed())
    {
        logLine ("Plugin: " + written.getErrorMessage() + "...");
        return failure;
    }

    zone.set_path (target.getFullPathName().toRawUTF8());
    return juce::Result::ok();
}
} // namespace

//==================================================================================================
// Programs:: file helpers

juce::int64 Programs::growingWaveAllocations() noexcept
{
    return ::growingWaveAllocations.load (std::memory_order_relaxed);
}

juce::int64 Programs::flacFramesDecodedOnThisThread() noexcept
{
    return ::flacFramesDecoded;
}

bool Programs::readerKnowsLength (const juce::AudioFormatReader& reader)
{
    const auto* flac = dynamic_cast<const ForwardFlacReader*> (&reader);
    return flac == nullptr || flac->knowsLength();
}

juce::int64 Programs::sampleMemoryBudget()
{
    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();
    const auto total = megabytes > 0 ? megabytes * 1024 * 1024 : (juce::int64) 4 << 30;
    return total / 4 * 3;
}

juce::String Programs::getProgramFilename (int programIndex)
{
    return "program_" + juce::String (programIndex).paddedLeft ('0', 3);
}

juce::String Programs::getZoneFilename (int programIndex, int zoneIndex, const juce::String& extension)
{
    return getProgramFilename (programIndex) + "/zone_" + juce::String (zoneIndex).paddedLeft ('0', 3) + "."
           + extension;
}

bool Programs::hasSampleData (const KESMO_ZONE& zone) noexcept
{
    return zone.ppwavedata != nullptr && zone.num_channels > 0 && zone.num_samples > 0;
}

bool Programs::exportToFlac (const KESMO_ZONE& zone, juce::OutputStream& stream)
{
    if (! hasSampleData (zone))
        return false;

    const int channels = std::min<int> (zone.num_channels, 2);
    bool failed = false;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    // The entry's rate is never read back (the zone's element carries it), so a rate that FLAC
    // cannot describe is written as 44100 rather than losing the samples.
    for (const double rate : { (double) zone.sample_rate, 44100.0 })
    {
        if (rate < 1.0 || rate > 655350.0)
            continue;

        auto forward = std::make_unique<ForwardingOutputStream> (stream, failed);
        writer.reset (flac.createWriterFor (forward.get(), rate, (unsigned int) channels, 16, {}, 5));

        if (writer != nullptr)
        {
            forward.release(); // the writer owns it now
            break;
        }
    }

    if (writer == nullptr)
        return false;

    std::vector<int> scratch ((size_t) framesPerPass * 2);
    const int* ints[3] = { scratch.data(), scratch.data() + framesPerPass, nullptr };

    for (int done = 0; done < zone.num_samples && ! failed;)
    {
        const int num = std::min (framesPerPass, zone.num_samples - done);

        for (int c = 0; c < channels; ++c)
        {
            const float* src = zone.ppwavedata[c] + guardSamples + done;
            int* dst = scratch.data() + c * framesPerPass;

            for (int i = 0; i < num; ++i)
                dst[i] = toLeftJustified16 (src[i]);
        }

        if (! writer->write (ints, num))
            failed = true;

        done += num;
    }

    writer.reset(); // finishes the stream and rewrites its header
    stream.flush();

    if (auto* file = dynamic_cast<juce::FileOutputStream*> (&stream))
        if (file->getStatus().failed())
            failed = true;

    return ! failed;
}

bool Programs::exportToFlac (const KESMO_ZONE* zone, std::unique_ptr<juce::OutputStream> stream)
{
    if (zone == nullptr || stream == nullptr)
        return false;

    return exportToFlac (*zone, *stream);
}

void Programs::upgradeProgram (juce::ValueTree& program, int)
{
    program.setProperty ("version", fileVersion, nullptr);
}

void Programs::moveProgram (KESMO_PROGRAM& destination, KESMO_PROGRAM& source)
{
    static_assert (std::is_standard_layout<KESMO_PROGRAM>::value, "a program moves as its bytes");

    if (&destination == &source)
        return;

    destination.clear();
    std::memcpy (static_cast<void*> (&destination), static_cast<const void*> (&source), sizeof (KESMO_PROGRAM));
    source.init();
}

bool Programs::isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::Result Programs::writeFileSafely (const juce::File& target,
                                        const std::function<bool (juce::OutputStream&)>& writer)
{
    const auto failure = juce::Result::fail ("Cannot write file " + target.getFullPathName());

    if (target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return failure;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool ok = false;

    {
        CheckedFileOutputStream out (temporary.getFile());

        try
        {
            ok = writer (out);
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }

        // Synced before it replaces the target, so that the target is never a file whose bytes are
        // still on their way to the disk.
        ok = out.close() && ok;
    }

    // The temporary file goes with `temporary` when it did not replace the target.
    if (! ok || ! temporary.overwriteTargetFileWithTemporary())
        return failure;

    return juce::Result::ok();
}

juce::Result Programs::saveToFile (juce::ZipFile::Builder& builder, const juce::File& file)
{
    return writeFileSafely (
        file, [&builder] (juce::OutputStream& out) { return writeArchive (builder, 0, out, "-", "-").wasOk(); });
}

//==================================================================================================
// Kesmo: bank access, program selection and state chunks

KESMO_PROGRAM* Kesmo::getProgramObject (int index)
{
    return index >= 0 && index < numPrograms ? &programs[index] : nullptr;
}

KESMO_PROGRAM* Kesmo::getCurrentProgramObject()
{
    return getProgramObject (currentProgram);
}

void Kesmo::replaceProgramSlot (int programIndex, KESMO_PROGRAM& loaded)
{
    // Only the current program sounds: a load into another slot leaves the playing notes alone.
    // Voices find their zones through the slot, so one still in its fast release after the move would
    // play the new zone from its old position: they fade first, and what still sounds stops at once
    // under the pause, before the move.
    const bool current = programIndex == currentProgram;

    if (current)
        fadeOutAllVoices();

    const KesmoScopedSuspendProcessing pause (this);

    if (current)
        stopAllVoicesNow();

    Programs::moveProgram (programs[programIndex], loaded);
}

int Kesmo::getNumPrograms()
{
    return numPrograms;
}

int Kesmo::getCurrentProgram()
{
    return currentProgram;
}

void Kesmo::setCurrentProgram (int index)
try
{
    if (index == currentProgram || getProgramObject (index) == nullptr)
        return;

    logLine ("Plugin: Setting current program to (" + juce::String (index) + ") " + getProgramName (index) + "...");
    midiAllSoundsOff();

    {
        const KesmoScopedSuspendProcessing pause (this);
        currentProgram = index;
        currentZone = 0;
    }

    listeners.post (&Listener::pluginProgramOrZoneSelectionChanged, index, 0, false);
    updateHostDisplay();
}
catch (...)
{
    hostCallFailed ("Setting the current program");
}

const juce::String Kesmo::getProgramName (int index)
try
{
    if (auto* program = getProgramObject (index))
        return juce::String::fromUTF8 (program->name, (int) strnlen (program->name, sizeof (program->name)));

    return {};
}
catch (...)
{
    hostCallFailed ("Naming a program");
    return {};
}

void Kesmo::changeProgramName (int index, const juce::String& newName)
try
{
    if (auto* program = getProgramObject (index))
        program->set_name (newName.toRawUTF8());
}
catch (...)
{
    hostCallFailed ("Renaming a program");
}

void Kesmo::getStateInformation (juce::MemoryBlock& destData)
try
{
    const auto result = saveBankToStream (
        std::make_unique<juce::MemoryOutputStream> (destData, false), true, saveSamplesWithChunks(), nullptr);

    if (result.failed())
        logLine ("Plugin: Error saving bank state: " + result.getErrorMessage() + "...");
}
catch (...)
{
    // A part of a chunk is no chunk.
    destData.reset();
    hostCallFailed ("Saving the bank state");
}

void Kesmo::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
try
{
    auto* program = getCurrentProgramObject();
    destData.reset();

    if (program == nullptr)
        return;

    // Written at once whatever the editor: a host may ask for the chunk from any thread, where no
    // progress window can run.
    juce::MemoryOutputStream out (destData, false);
    const auto result = writeProgramArchive (*this, *program, 0, out, saveSamplesWithChunks(), nullptr);

    if (result.failed())
        logLine ("Plugin: Error saving program state: " + result.getErrorMessage() + "...");
}
catch (...)
{
    destData.reset();
    hostCallFailed ("Saving the program state");
}

void Kesmo::setStateInformation (const void* data, int sizeInBytes)
try
{
    logLine ("Plugin: Loading bank...");

    const bool hasData = data != nullptr && sizeInBytes > 0;
    const juce::ScopedValueSetter<bool> keepMissing (keepZonesWithMissingSamples, true);
    const auto result = loadBankFromStream (
        std::make_unique<juce::MemoryInputStream> (hasData ? data : "", hasData ? (size_t) sizeInBytes : 0, false),
        true,
        nullptr);

    // The bank is then as it was before: said in the log, since the host is told nothing.
    if (result.failed())
        logLine ("Plugin: Error loading bank state: " + result.getErrorMessage() + "...");

    listeners.post (&Listener::pluginProgramOrZoneSelectionChanged, currentProgram, currentZone, false);
}
catch (...)
{
    hostCallFailed ("Loading the bank state");
}

void Kesmo::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
try
{
    const int index = getCurrentProgram();
    logLine ("Plugin: Loading program " + juce::String (index) + "...");

    if (getProgramObject (index) != nullptr)
    {
        const bool hasData = data != nullptr && sizeInBytes > 0;
        juce::MemoryInputStream in (hasData ? data : "", hasData ? (size_t) sizeInBytes : 0, false);
        KESMO_PROGRAM loaded;
        auto result = juce::Result::ok();
        const juce::ScopedValueSetter<bool> keepMissing (keepZonesWithMissingSamples, true);

        try
        {
            result = readProgramArchive (*this, in, loaded, nullptr);
        }
        catch (const std::bad_alloc&)
        {
            result = juce::Result::fail ("Not enough memory for sample data");
        }

        if (result.wasOk())
            replaceProgramSlot (index, loaded);
        else
        {
            logLine ("Plugin: Error loading program state: " + result.getErrorMessage() + "...");
        }
    }

    currentZone = 0;
    listeners.post (&Listener::pluginProgramOrZoneSelectionChanged, currentProgram, 0, false);
}
catch (...)
{
    hostCallFailed ("Loading the program state");
}

//==================================================================================================
// Kesmo: writing

juce::ValueTree Kesmo::serializeProgramWithSamples (KESMO_PROGRAM* program,
                                                    int programIndex,
                                                    juce::ZipFile::Builder& builder,
                                                    juce::ThreadWithProgressWindow* progress)
{
    juce::ValueTree element;
    int numEntries = 0;

    if (program != nullptr)
        addProgramToArchive (*this, *program, programIndex, true, builder, progress, element, numEntries);

    return element;
}

juce::ValueTree Kesmo::serializeProgramWithExternalSamples (KESMO_PROGRAM* program,
                                                            int,
                                                            const juce::String& folder,
                                                            juce::ThreadWithProgressWindow* progress,
                                                            juce::Result* outcome)
{
    if (program == nullptr)
        return {};

    program->version = Programs::fileVersion;
    auto element = Programs::serialize ("program", *program);
    juce::ValueTree zones ("zones");
    const int count = program->pzones != nullptr ? std::max (program->num_zones, 0) : 0;

    for (int k = 0; k < count; ++k)
    {
        if (progress != nullptr)
            progress->setProgress ((double) k / (double) count);

        auto& zone = program->pzones[k];

        // A zone without frames has nothing to write; it is stored as a zone without a sample.
        if (zone.path[0] == 0 && Programs::hasSampleData (zone))
        {
            const auto written = writeExternalSample (*this, *program, zone, folder);

            if (written.failed() && outcome != nullptr && outcome->wasOk())
                *outcome = written;
        }

        zones.appendChild (Programs::serialize ("zone", zone), nullptr);
    }

    element.appendChild (zones, nullptr);
    return element;
}

void Kesmo::storeProgramXml (const juce::ValueTree& program, juce::ZipFile::Builder& builder)
{
    const auto text = program.toXmlString();
    juce::MemoryBlock block (text.toRawUTF8(), text.getNumBytesAsUTF8());
    builder.addEntry (new juce::MemoryInputStream (std::move (block)), 9, "program.xml", juce::Time::getCurrentTime());
}

juce::Result Kesmo::saveProgramToStream (KESMO_PROGRAM* program,
                                         int programIndex,
                                         std::unique_ptr<juce::OutputStream> stream,
                                         bool withSamples,
                                         juce::ThreadWithProgressWindow* progress)
{
    if (program == nullptr || stream == nullptr)
        return juce::Result::fail ("Cannot write program data");

    auto job = [this, program, programIndex, withSamples, out = std::move (stream)] (
                   juce::ThreadWithProgressWindow* window) mutable
    {
        auto result = writeProgramArchive (*this, *program, programIndex, *out, withSamples, window);
        out.reset();
        return result;
    };

    return progress != nullptr ? job (progress) : runInBackground ("Saving Program", std::move (job));
}

juce::Result Kesmo::saveBankToStream (std::unique_ptr<juce::OutputStream> stream,
                                      bool withStatus,
                                      bool withSamples,
                                      juce::ThreadWithProgressWindow* progress)
{
    if (stream == nullptr)
        return juce::Result::fail ("Cannot write bank data");

    try
    {
        const auto started = juce::Time::getCurrentTime();
        juce::ZipFile::Builder builder;
        juce::ValueTree bank ("bank");
        int numEntries = 1;

        if (withStatus)
        {
            juce::ValueTree status ("status");
            status.setProperty ("interpolation", getInterpolationMode(), nullptr);
            status.setProperty ("oversample", getOversamplingFactor(), nullptr);
            status.setProperty ("select_zone_by_midi", isSelectZoneByMidiEnabled(), nullptr);
            status.setProperty ("gui_theme", getGuiTheme(), nullptr);
            status.setProperty ("gui_scale", (double) getChosenGuiScaleFactor(), nullptr);
            status.setProperty ("editor_window_state", getSampleEditorWindowState(), nullptr);
            status.setProperty ("editor_opened", isSampleEditorOpened(), nullptr);
            status.setProperty ("editor_snap_zero", isSnapToZeroCrossingEnabled(), nullptr);
            status.setProperty ("current_program", currentProgram, nullptr);
            status.setProperty ("current_zone", currentZone, nullptr);
            bank.appendChild (status, nullptr);
        }

        juce::ValueTree list ("programs");

        for (int i = 0; i < numPrograms; ++i)
        {
            if (isBackgroundJobStopping())
                return juce::Result::fail (jobInterruptedMessage);

            if (progress != nullptr)
                progress->setProgress ((double) i / (double) numPrograms);

            juce::ValueTree element;

            if (! addProgramToArchive (*this, programs[i], i, withSamples, builder, nullptr, element, numEntries))
                return archiveFailure ("Cannot write bank data");

            list.appendChild (element, nullptr);
        }

        bank.appendChild (list, nullptr);

        {
            const auto text = bank.toXmlString();
            juce::MemoryBlock block (text.toRawUTF8(), text.getNumBytesAsUTF8());
            builder.addEntry (new juce::MemoryInputStream (std::move (block)), 9, "bank.xml", started);
        }

        auto result =
            writeArchive (builder, numEntries, *stream, "Cannot write bank data", "Bank is too large to be saved");
        stream.reset();
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("Cannot write bank data");
    }
}

juce::Result Kesmo::saveProgramToFolder (int programIndex, const juce::File& folder, juce::ThreadWithProgressWindow*)
{
    return runInBackground (
        "Saving Program",
        [this, programIndex, folder] (juce::ThreadWithProgressWindow* window)
        {
            auto* program = getProgramObject (programIndex);

            if (program == nullptr)
                return juce::Result::fail ("Cannot write program data");

            auto outcome = juce::Result::ok();
            const auto text =
                serializeProgramWithExternalSamples (program, programIndex, folder.getFullPathName(), window, &outcome)
                    .toXmlString();

            const auto written = Programs::writeFileSafely (
                folder.getChildFile ("program.xml"),
                [&text] (juce::OutputStream& out) { return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()); });

            return written.failed() ? written : outcome;
        });
}

//==================================================================================================
// Kesmo: reading

juce::Result Kesmo::deserializeProgram (KESMO_PROGRAM* program,
                                        std::unique_ptr<juce::InputStream> xmlStream,
                                        const ZoneStreamSource& zoneStream,
                                        juce::ThreadWithProgressWindow* progress,
                                        juce::int64* sampleBytesLeft)
{
    if (xmlStream == nullptr)
        return juce::Result::fail ("Cannot read program xml");

    juce::ValueTree tree;

    if (auto read = readDocument (*xmlStream, "Program xml", tree); read.failed())
        return read;

    xmlStream.reset();
    return deserializeProgram (program, tree, zoneStream, progress, sampleBytesLeft);
}

juce::Result Kesmo::deserializeProgram (KESMO_PROGRAM* program,
                                        juce::ValueTree tree,
                                        const ZoneStreamSource& zoneStream,
                                        juce::ThreadWithProgressWindow* progress,
                                        juce::int64* sampleBytesLeft)
{
    if (program == nullptr || ! tree.isValid() || ! tree.hasType ("program"))
        return juce::Result::fail ("Invalid program xml definitions");

    const int32_t version = readInt (tree, "version", 0);

    if (version > Programs::fileVersion)
        return juce::Result::fail ("Program has been created with a newer version of the plugin");

    if (version != Programs::fileVersion)
        Programs::upgradeProgram (tree, 0);

    const auto zones = tree.getChildWithName ("zones");

    if (! zones.isValid())
        return juce::Result::fail ("Invalid zones in program xml");

    if (readInt (tree, "num_zones", 0) > KESMO_PROGRAM::maxZones)
        return juce::Result::fail ("Too many zones in program xml");

    auto budget = loadBudget (*this);

    if (sampleBytesLeft == nullptr)
        sampleBytesLeft = &budget;

    program->clear();
    Programs::deserialize (tree, *program);
    logLine ("Plugin: Deserializing program structure...");

    const int count = program->pzones != nullptr ? program->num_zones : 0;

    for (int i = 0; i < count; ++i)
    {
        if (isBackgroundJobStopping())
            return juce::Result::fail (jobInterruptedMessage);

        if (progress != nullptr)
            progress->setProgress ((double) i / (double) count);

        auto& zone = program->pzones[i];
        Programs::deserialize (zones.getChild (i), zone);
        logLine ("Plugin: Deserializing zone structure " + juce::String (i) + "...");

        // Stored without frames: a zone without a sample, with nothing to read.
        const bool storedEmpty = zone.num_channels < 1 || zone.num_samples < 1;
        auto stream = zoneStream != nullptr ? zoneStream (i) : nullptr;

        if (stream != nullptr && storedEmpty && stream->getTotalLength() == 0)
            stream.reset();

        if (stream == nullptr)
        {
            const auto path = juce::String::fromUTF8 (zone.path, (int) strnlen (zone.path, sizeof (zone.path)));

            if (path.isEmpty())
            {
                // Only a zone element stored without frames makes an empty zone: a count of zones
                // beyond the elements present brings no zones of its own.
                if (! storedEmpty || i >= zones.getNumChildren())
                    return juce::Result::fail ("Invalid sample zone index");

                // Its loop and cue positions stay as stored: a zone without frames never plays.
                zone.delete_wave (false);
                continue;
            }

            // A path from a document names an absolute file; anything else would be read relative
            // to wherever the program happens to run.
            const auto loaded =
                juce::File::isAbsolutePath (path) && path.startsWithChar ('/')
                    ? ::loadSampleFromFile (*this, &zone, juce::File (path), false, -1, -1, sampleBytesLeft)
                    : juce::Result::fail ("Cannot read sample file");

            if (loaded.failed())
            {
                if (! keepZonesWithMissingSamples)
                    return loaded;

                logLine ("Plugin: Cannot read sample file " + path + ", zone " + juce::String (i)
                         + " kept without sample data...");
                zone.delete_wave (false);
                continue;
            }

            keepPositionsInsideWave (zone);
            continue;
        }

        SampleSource source;

        if (auto opened = openSampleSource (
                getAudioFormatManager(), std::move (stream), source, "Cannot read sample data", SampleUse::import);
            opened.failed())
            return opened;

        if (source.channels < 1)
            return juce::Result::fail ("No channels found in sample data");

        FreshWave fresh;

        if (auto read = readSampleFrames (source, 0, -1, fresh, sampleBytesLeft); read.failed())
            return read;

        if (fresh.zone.num_samples <= 0)
            return juce::Result::fail ("No samples found in sample data");

        takeWave (zone, fresh.zone);
        keepPositionsInsideWave (zone);

        logLine ("Plugin: Wave " + juce::String (i) + " loaded...");
    }

    return juce::Result::ok();
}

juce::Result Kesmo::loadProgramFromStream (int programIndex,
                                           std::unique_ptr<juce::InputStream> stream,
                                           juce::ThreadWithProgressWindow* progress)
{
    logLine ("Plugin: Unzipping compressed program...");

    if (getProgramObject (programIndex) == nullptr || stream == nullptr)
        return juce::Result::fail ("No valid program.xml file found in program");

    auto loaded = std::make_unique<KESMO_PROGRAM>();

    auto job = [this, in = std::move (stream), target = loaded.get()] (juce::ThreadWithProgressWindow* window) mutable
    {
        try
        {
            return readProgramArchive (*this, *in, *target, window);
        }
        catch (const std::bad_alloc&)
        {
            return juce::Result::fail ("Not enough memory for sample data");
        }
    };

    const auto result = progress != nullptr ? job (progress) : runInBackground ("Loading Program", std::move (job));

    if (result.wasOk())
        replaceProgramSlot (programIndex, *loaded);

    return result;
}

juce::Result Kesmo::loadProgramFromFolder (int programIndex, const juce::File& folder, juce::ThreadWithProgressWindow*)
{
    logLine ("Plugin: Unzipping folder program...");
    logLine ("Plugin: Folder program has " + juce::String (folder.getNumberOfChildFiles (juce::File::findFiles, "*"))
             + " files...");

    const auto xmlFile = folder.getChildFile ("program.xml");

    if (getProgramObject (programIndex) == nullptr || ! Programs::isRegularFile (xmlFile))
        return juce::Result::fail ("No valid program.xml file found in program");

    // Links are followed, but a link back up the tree is not walked round for ever.
    auto samples = folder.findChildFiles (juce::File::findFiles, true, "*.flac", juce::File::FollowSymlinks::noCycles);
    samples.removeIf ([] (const juce::File& f) { return ! Programs::isRegularFile (f); });

    auto loaded = std::make_unique<KESMO_PROGRAM>();

    auto job = [this, xmlFile, samples, target = loaded.get()] (juce::ThreadWithProgressWindow* window)
    {
        auto zoneStream = [&samples] (int zoneIndex) -> std::unique_ptr<juce::InputStream>
        {
            const auto name = Programs::getZoneFilename (0, zoneIndex, "flac");

            for (auto& file : samples)
            {
                if (file.getFullPathName().endsWithIgnoreCase (name))
                {
                    if (! file.existsAsFile())
                        return {};

                    logLine ("Plugin: Trying to read wave " + name + "...");
                    return file.createInputStream();
                }
            }

            return {};
        };

        try
        {
            auto budget = loadBudget (*this);
            return deserializeProgram (target, xmlFile.createInputStream(), zoneStream, window, &budget);
        }
        catch (const std::bad_alloc&)
        {
            return juce::Result::fail ("Not enough memory for sample data");
        }
    };

    const auto result = runInBackground ("Loading Program", std::move (job));

    if (result.wasOk())
        replaceProgramSlot (programIndex, *loaded);

    return result;
}

juce::Result Kesmo::loadBankFromStream (std::unique_ptr<juce::InputStream> stream,
                                        bool withStatus,
                                        juce::ThreadWithProgressWindow* progress)
{
    ReadBank read;

    if (auto result = readBankFromStream (std::move (stream), withStatus, progress, read); result.failed())
        return result;

    installReadBank (read, withStatus, progress != nullptr);
    return juce::Result::ok();
}

juce::Result Kesmo::readBankFromStream (std::unique_ptr<juce::InputStream> stream,
                                        bool withStatus,
                                        juce::ThreadWithProgressWindow* progress,
                                        ReadBank& read)
{
    logLine ("Plugin: Unzipping compressed bank...");
    read.programs.clear();
    read.status = {};

    if (stream == nullptr)
        return juce::Result::fail ("No valid bank.xml file found in bank");

    std::vector<std::unique_ptr<KESMO_PROGRAM>> loaded ((size_t) numPrograms);
    juce::ValueTree status;

    try
    {
        juce::ZipFile zip (*stream);
        const auto names = indexEntries (zip);
        const auto xmlEntry = names.find ("bank.xml");

        if (xmlEntry == names.end())
            return juce::Result::fail ("No valid bank.xml file found in bank");

        juce::ValueTree tree;
        {
            auto xmlStream = openEntry (zip, xmlEntry->second);

            if (xmlStream == nullptr)
                return juce::Result::fail ("Cannot read bank xml");

            if (auto readXml = readDocument (*xmlStream, "Bank xml", tree); readXml.failed())
                return readXml;
        }

        if (! tree.isValid() || ! tree.hasType ("bank"))
            return juce::Result::fail ("Invalid bank xml definition");

        auto budget = loadBudget (*this);
        auto framesLeft = archiveFrameAllowance (*stream);
        juce::int64 zonesLoaded = 0, linksLoaded = 0;

        for (const auto& child : tree)
        {
            if (! child.isValid())
                return juce::Result::fail ("Invalid bank structure definition");

            if (child.hasType ("status") && withStatus)
            {
                status = child;
                continue;
            }

            if (! child.hasType ("programs"))
                continue;

            const int n = std::min (numPrograms, child.getNumChildren());

            for (int j = 0; j < n; ++j)
            {
                if (isBackgroundJobStopping())
                    return juce::Result::fail (jobInterruptedMessage);

                if (progress != nullptr)
                    progress->setProgress ((double) j / (double) n);

                auto temporary = std::make_unique<KESMO_PROGRAM>();
                const auto result = deserializeProgram (temporary.get(),
                                                        child.getChild (j),
                                                        archiveZoneStreams (zip, names, j, &framesLeft),
                                                        nullptr,
                                                        &budget);

                if (result.failed())
                    return result;

                zonesLoaded += temporary->pzones != nullptr ? std::max (temporary->num_zones, 0) : 0;

                for (const auto& macro : temporary->macros)
                    linksLoaded += macro.plinks != nullptr ? std::max (macro.num_links, 0) : 0;

                if (zonesLoaded > Programs::maxZonesPerLoad)
                    return juce::Result::fail ("Bank holds more than " + juce::String (Programs::maxZonesPerLoad)
                                               + " zones");

                if (linksLoaded > Programs::maxLinksPerLoad)
                    return juce::Result::fail ("Bank holds more than " + juce::String (Programs::maxLinksPerLoad)
                                               + " macro links");

                loaded[(size_t) j] = std::move (temporary);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("Not enough memory for sample data");
    }

    read.programs = std::move (loaded);
    read.status = status;
    return juce::Result::ok();
}

void Kesmo::installReadBank (ReadBank& read, bool withStatus, bool postSelection)
{
    const auto status = withStatus ? read.status : juce::ValueTree();
    int keptProgram = -1, keptZone = -1;

    if (status.isValid())
    {
        setInterpolationMode (readInt (status, "interpolation", 0));
        setOversamplingFactor (readInt (status, "oversample", 1));
        setSelectZoneByMidi (status.getProperty ("select_zone_by_midi", false));
        setGuiTheme (status.getProperty ("gui_theme", "default").toString());

        const double scale = status.getProperty ("gui_scale", 1.0);
        setGuiScaleFactor (std::isfinite (scale) ? (float) juce::jlimit (-1.0e6, 1.0e6, scale) : 1.0f);

        setSampleEditorWindowState (status.getProperty ("editor_window_state", juce::String()).toString());
        setSampleEditorOpened (status.getProperty ("editor_opened", false));
        setSnapToZeroCrossing (status.getProperty ("editor_snap_zero", false));
        keptProgram = readInt (status, "current_program", -1);
        keptZone = readInt (status, "current_zone", -1);
    }

    // As for one program (replaceProgramSlot): no voice may go on playing a slot's new zones from
    // where it was in the old ones.
    fadeOutAllVoices();
    {
        const KesmoScopedSuspendProcessing pause (this);
        stopAllVoicesNow();

        // The old programs go into the temporaries, to be released after the pause.
        KESMO_PROGRAM previous;

        for (size_t j = 0; j < read.programs.size() && j < (size_t) numPrograms; ++j)
        {
            if (read.programs[j] == nullptr)
                continue;

            Programs::moveProgram (previous, programs[j]);
            Programs::moveProgram (programs[j], *read.programs[j]);
            Programs::moveProgram (*read.programs[j], previous);
        }
    }

    read.programs.clear();

    // Without the status element (a bank file loaded by a command) the selection stays as it is: a
    // selection posted after the command could land after its undo step.
    if (! withStatus)
        return;

    auto select = [this, keptProgram, keptZone]
    {
        const int p = keptProgram >= 0 && keptProgram < numPrograms ? keptProgram : 0;
        const KesmoScopedSuspendProcessing pause (this);

        currentProgram = -1;
        setCurrentProgram (p);

        const int zoneCount = programs[p].pzones != nullptr ? programs[p].num_zones : 0;
        currentZone = -1;
        setCurrentZone (keptZone >= 0 && keptZone < zoneCount ? keptZone : 0);
    };

    if (postSelection)
    {
        // The message may run after this processor is gone: its listener list tells.
        juce::WeakReference<Dravo::AsyncListenerList<Listener>> alive (&listeners);
        juce::MessageManager::callAsync (
            [alive, select]
            {
                if (alive.get() != nullptr)
                    select();
            });
    }
    else
    {
        select();
    }
}

//==================================================================================================
// Kesmo: sample import

juce::Result Kesmo::loadSample (KESMO_ZONE* zone,
                                const juce::File& file,
                                bool applyMetadata,
                                int startSample,
                                int endSample,
                                juce::int64* sampleBytesLeft)
{
    return ::loadSampleFromFile (*this, zone, file, applyMetadata, startSample, endSample, sampleBytesLeft);
}

juce::Result Kesmo::loadSample (KESMO_ZONE* zone,
                                std::unique_ptr<juce::InputStream> stream,
                                bool applyMetadata,
                                int startSample,
                                int endSample,
                                const juce::String& fileName,
                                juce::int64* sampleBytesLeft)
{
    return loadSampleFromStream (
        *this, zone, std::move (stream), applyMetadata, startSample, endSample, fileName, sampleBytesLeft);
}

std::unique_ptr<juce::AudioFormatReader> Kesmo::openSampleFileForReading (const juce::File& file, juce::Result& refusal)
{
    refusal = juce::Result::ok();
    const juce::String unreadable ("Cannot read sample file");

    if (! Programs::isRegularFile (file))
        return {};

    SampleSource source;
    const auto opened =
        openSampleSource (getAudioFormatManager(), file.createInputStream(), source, unreadable, SampleUse::reader);

    if (opened.failed())
    {
        // No format took it: it is no sample file, which is not a refusal.
        if (source.reader == nullptr && ! source.setupRefused && opened.getErrorMessage() == unreadable)
            return {};

        refusal = opened;
        return {};
    }

    if (source.reader->numChannels < 1)
    {
        refusal = juce::Result::fail ("No channels in sample file");
        return {};
    }

    // JUCE's Ogg Vorbis reader lets libvorbis seek on reads from a new position, which divides by
    // zero on some damaged audio packets: the reader handed out only decodes forward.
    if (source.reader->getFormatName() == oggFormatName)
    {
        auto forward = createForwardOggReader (file.createInputStream());

        if (forward == nullptr || forward->numChannels != source.reader->numChannels)
        {
            refusal = juce::Result::fail (unreadable);
            return {};
        }

        forward->metadataValues = source.reader->metadataValues;
        source.reader = std::move (forward);
    }

    // What a reader of it may take from the reader's own figures: no more frames than the data can
    // hold (a header may claim billions), and the rate the zone would have.
    source.reader->lengthInSamples = source.frames;
    source.reader->sampleRate = limitedSampleRate (source.reader->sampleRate);
    return std::move (source.reader);
}

juce::Result Kesmo::loadSampleRaw (KESMO_ZONE* zone, const juce::File& file, bool stereo)
{
    const auto cannotRead = juce::Result::fail ("Cannot read from file !");

    if (zone == nullptr || ! Programs::isRegularFile (file))
        return cannotRead;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return cannotRead;

    const int channels = stereo ? 2 : 1;
    const juce::int64 frames = in.getTotalLength() / (2 * channels);

    FreshWave fresh;
    const auto allocated = allocateWave (fresh.zone, channels, frames, nullptr);

    if (allocated.failed())
        return allocated;

    std::vector<juce::uint8> bytes ((size_t) framesPerPass * 2 * (size_t) channels);

    for (juce::int64 done = 0; done < frames;)
    {
        const int num = (int) std::min<juce::int64> (framesPerPass, frames - done);
        const int got = in.read (bytes.data(), num * 2 * channels);
        const int whole = std::max (got, 0) / (2 * channels);

        for (int i = 0; i < num; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                float value = 0.0f;

                if (i < whole)
                {
                    const auto* b = bytes.data() + (i * channels + c) * 2;
                    value = (float) (juce::int16) (b[0] | (b[1] << 8)) * (1.0f / 32768.0f);
                }

                fresh.zone.ppwavedata[c][guardSamples + done + i] = value;
            }
        }

        done += num;
    }

    takeWave (*zone, fresh.zone);

    Programs::normaliseLoopAndCues (*zone);
    return juce::Result::ok();
}

void Programs::normaliseLoopAndCues (KESMO_ZONE& zone)
{
    const int32_t n = zone.num_samples;
    zone.loop_start = zone.loop_start < 0 ? 0 : std::max (0, std::min (zone.loop_start, n - 1));
    zone.loop_end = zone.loop_end <= 0 ? 1 : std::min (zone.loop_end, n);

    if (zone.loop_end < zone.loop_start)
        std::swap (zone.loop_start, zone.loop_end);

    for (auto& cue : zone.cue_pos)
        cue = cue < 0 ? 0 : std::min (cue, n);
}

//==================================================================================================
// Kesmo: WAV, SFZ and MIDI export

namespace
{
// Loop modes as stored.
enum ExportLoopMode
{
    oneShotLoop = 0,
    forwardLoop,
    bidirectionalLoop,
    backwardLoop,
    sustainedLoop,
    crossfadeLoop,
    staticLoop
};

/** The loop start written to exported files: for a Crossfade loop it moves later by
    ((1 - fade) x 0.4 + 0.1) of the loop, with the loop points and the fade limited as the rendered
    crossfade limits them, so that WAV, SFZ and the rendered fade agree. */
int exportLoopStart (const KESMO_ZONE& zone)
{
    const int frames = std::max (zone.num_samples, 0);
    const int start = juce::jlimit (0, std::max (frames - 1, 0), zone.loop_start);

    if (zone.loop_mode != crossfadeLoop)
        return start;

    const int end = juce::jlimit (start, std::max (frames, start), zone.loop_end);
    const double fade = zone.get_loop_crossfade();
    return start + (int) (((1.0 - fade) * 0.4 + 0.1) * (double) (end - start));
}

/** The last frame index of the zone (0 without frames): loop ends and cues may be stored one past
    it, but files take frame indices. */
int lastFrame (const KESMO_ZONE& zone)
{
    return std::max (zone.num_samples - 1, 0);
}

int withinFrames (const KESMO_ZONE& zone, int position)
{
    return juce::jlimit (0, lastFrame (zone), position);
}

juce::StringPairArray sampleMetadata (const KESMO_ZONE& zone)
{
    juce::StringPairArray m;
    m.set ("MidiUnityNote", juce::String (zone.midi_root_key));
    m.set ("LowNote", juce::String (zone.lo_input_range.midi_key));
    m.set ("HighNote", juce::String (zone.hi_input_range.midi_key));
    m.set ("LowVelocity", juce::String (zone.lo_input_range.midi_vel));
    m.set ("HighVelocity", juce::String (zone.hi_input_range.midi_vel));
    m.set ("Detune", juce::String (zone.midi_fine_tune));
    m.set ("Gain", juce::String (zone.mp_gain));

    if (zone.loop_mode != oneShotLoop)
    {
        m.set ("NumSampleLoops", "1");
        m.set ("Loop0Start", juce::String (exportLoopStart (zone)));
        m.set ("Loop0End", juce::String (withinFrames (zone, std::max (zone.loop_end, exportLoopStart (zone)))));
    }

    const int numCues = juce::jlimit (0, (int) KESMO_ZONE::maxCues, zone.num_cues);

    if (numCues >= 1)
    {
        m.set ("NumCuePoints", juce::String (numCues));

        for (int i = 0; i < numCues; ++i)
        {
            m.set ("Cue" + juce::String (i) + "Identifier", juce::String (i));
            m.set ("Cue" + juce::String (i) + "Offset", juce::String (withinFrames (zone, zone.cue_pos[i])));
        }
    }

    return m;
}

/** A text for one line of the SFZ file: line breaks and other control characters become spaces. */
juce::String singleLine (const juce::String& text)
{
    juce::String result;

    for (auto c : text)
        result += (c < 0x20 || c == 0x7f) ? juce::juce_wchar (' ') : c;

    return result;
}

juce::String rangeLine (const char* lo, int loValue, const char* hi, int hiValue, int minimum, int maximum)
{
    return juce::String (lo) + "=" + juce::String (juce::jlimit (minimum, maximum, loValue)) + " " + hi + "="
           + juce::String (juce::jlimit (minimum, maximum, hiValue));
}

/** The region of one zone, each opcode limited to the range SFZ gives it. */
juce::String sfzRegion (const KESMO_ZONE& zone, const juce::String& sampleFileName)
{
    const auto& lo = zone.lo_input_range;
    const auto& hi = zone.hi_input_range;
    juce::StringArray lines;

    lines.add (juce::String::repeatedString ("/", 77));
    lines.add ("// Region Name: "
               + juce::File::createFileWithoutCheckingPath (sampleFileName).getFileNameWithoutExtension());
    lines.add ({});
    lines.add ("<region>");
    lines.add ("sample=" + sampleFileName);

    if (lo.midi_key > 0 || hi.midi_key < 127)
        lines.add (rangeLine ("lokey", lo.midi_key, "hikey", hi.midi_key, 0, 127));

    if (lo.midi_vel > 0 || hi.midi_vel < 127)
        lines.add (rangeLine ("lovel", lo.midi_vel, "hivel", hi.midi_vel, 1, 127));

    for (int c = 0; c < KESMO_MIDISTATE::numControllers; ++c)
        if (lo.midi_cc[c] > 0 || hi.midi_cc[c] < 127)
            lines.add (rangeLine (("locc" + juce::String (c)).toRawUTF8(),
                                  lo.midi_cc[c],
                                  ("hicc" + juce::String (c)).toRawUTF8(),
                                  hi.midi_cc[c],
                                  0,
                                  127));

    if (lo.midi_bend > -8192 || hi.midi_bend < 8192)
        lines.add (rangeLine ("lobend", lo.midi_bend, "hibend", hi.midi_bend, -8192, 8192));

    if (lo.midi_chanaft > 0 || hi.midi_chanaft < 127)
        lines.add (rangeLine ("lochanaft", lo.midi_chanaft, "hichanaft", hi.midi_chanaft, 0, 127));

    if (lo.midi_polyaft > 0 || hi.midi_polyaft < 127)
        lines.add (rangeLine ("lopolyaft", lo.midi_polyaft, "hipolyaft", hi.midi_polyaft, 0, 127));

    if (zone.midi_trigger == 1)
        lines.add ("trigger=release");

    if (zone.res_group > 0)
        lines.add ("group=" + juce::String (zone.res_group));

    if (zone.res_offby > 0)
        lines.add ("off_by=" + juce::String (zone.res_offby));

    lines.add ({});

    if (zone.num_cues > 0 && zone.cue_pos[0] != 0)
        lines.add ("offset=" + juce::String (withinFrames (zone, zone.cue_pos[0])));

    // SFZ has no loop direction: every loop that repeats plays as a continuous loop.
    switch (zone.loop_mode)
    {
        case forwardLoop:
        case bidirectionalLoop:
        case backwardLoop:
        case crossfadeLoop:
            lines.add ("loop_mode=loop_continuous");
            break;
        case sustainedLoop:
            lines.add ("loop_mode=loop_sustain");
            break;
        case staticLoop:
            break;
        default:
            if (zone.loop_mode <= 0)
                lines.add ("loop_mode=no_loop");
            break;
    }

    if (zone.loop_mode > 0)
    {
        const int start = exportLoopStart (zone);
        lines.add ("loop_start=" + juce::String (start)
                   + " loop_end=" + juce::String (withinFrames (zone, std::max (zone.loop_end, start))));
    }

    if (zone.midi_fine_tune != 0)
        lines.add ("tune=" + juce::String (juce::jlimit (-100, 100, zone.midi_fine_tune)));

    if (zone.midi_root_key != 60)
        lines.add ("pitch_keycenter=" + juce::String (juce::jlimit (0, 127, zone.midi_root_key)));

    if (zone.midi_keycents != 100)
        lines.add ("pitch_keytrack=" + juce::String (juce::jlimit (-1200, 1200, zone.midi_keycents)));

    if (zone.midi_coarse_tune != 0)
        lines.add ("transpose=" + juce::String (juce::jlimit (-127, 127, zone.midi_coarse_tune)));

    if (zone.mp_gain != 0)
        lines.add ("volume=" + juce::String::formatted ("%.1f", (double) (float) juce::jlimit (-144, 6, zone.mp_gain)));

    if (zone.mp_pan != 0)
        lines.add ("pan=" + juce::String::formatted ("%.1f", (double) (float) juce::jlimit (-100, 100, zone.mp_pan)));

    lines.add ({});
    lines.add ({});
    return lines.joinIntoString ("\r\n") + "\r\n";
}
} // namespace

template <typename Format, int BitsPerSample>
juce::Result Kesmo::saveSample (KESMO_ZONE* zone, const juce::File& file, bool withMetadata, bool renderCrossfade)
{
    // A zone without audio or rate makes no file at all.
    if (zone == nullptr || zone->ppwavedata == nullptr || zone->num_samples < 1 || zone->num_channels < 1
        || zone->sample_rate <= 0)
        return juce::Result::fail ("Error reading sample file");

    auto result = juce::Result::ok();
    const auto written = Programs::writeFileSafely (
        file,
        [&] (juce::OutputStream& out)
        {
            const auto data = zone->get_sampledata (renderCrossfade);
            bool streamFailed = false;
            Format format;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new ForwardingOutputStream (out, streamFailed),
                                        (double) zone->sample_rate,
                                        (unsigned int) zone->num_channels,
                                        BitsPerSample,
                                        withMetadata ? sampleMetadata (*zone) : juce::StringPairArray(),
                                        0));

            if (writer == nullptr)
            {
                result = juce::Result::fail ("Error reading sample file");
                return false;
            }

            const bool ok = writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples()) && writer->flush();
            writer.reset(); // writes the final header sizes
            return ok && ! streamFailed;
        });

    if (result.failed())
        return result;

    return written.wasOk() ? written : juce::Result::fail ("Error opening output file");
}

template juce::Result Kesmo::saveSample<juce::WavAudioFormat, 16> (KESMO_ZONE*, const juce::File&, bool, bool);
template juce::Result Kesmo::saveSample<juce::WavAudioFormat, 24> (KESMO_ZONE*, const juce::File&, bool, bool);

template <typename Format, int BitsPerSample>
juce::Result Kesmo::exportProgramToSfz (int programIndex, const juce::File& sfzFile)
{
    return runInBackground (
        "Exporting Program",
        [this, programIndex, sfzFile] (juce::ThreadWithProgressWindow* window)
        {
            const auto path = sfzFile.getFullPathName();
            KesmoDebug::logString ("Kesmo 2> Plugin: Exporting SFZ file " + path + "...");

            auto* program = getProgramObject (programIndex);

            if (program == nullptr)
                return juce::Result::fail ("Program does not exists");

            const auto folder = sfzFile.getParentDirectory();

            if (! folder.isDirectory() || sfzFile.isDirectory())
            {
                KesmoDebug::logString ("Kesmo 2> Plugin: Cannot save SFZ file " + path + "...");
                return juce::Result::fail ("Cannot open file " + path);
            }

            const int numZones = program->pzones != nullptr ? std::max (program->num_zones, 0) : 0;
            const auto extension = Format().getFileExtensions()[0];
            juce::String regions;
            int written = 0, failures = 0;

            for (int i = 0; i < numZones; ++i)
            {
                if (window != nullptr)
                    window->setProgress ((double) i / (double) numZones);

                auto& zone = program->pzones[i];
                // "=" would end the name early in the SFZ text.
                const auto base =
                    KesmoUtils::cleanupSampleFilename (juce::String::fromUTF8 (zone.name)).replaceCharacter ('=', '_')
                    + "_" + KesmoUtils::formatNote (zone.midi_root_key, false) + "_"
                    + KesmoUtils::formatNote (zone.lo_input_range.midi_key, false) + "_"
                    + KesmoUtils::formatNote (zone.hi_input_range.midi_key, false) + "_"
                    + juce::String (zone.lo_input_range.midi_vel) + "_" + juce::String (zone.hi_input_range.midi_vel);
                const auto wavFile = searchNonExistentFileInPath (folder, singleLine (base), extension);

                if (saveSample<Format, BitsPerSample> (&zone, wavFile, true, true).failed())
                {
                    KesmoDebug::logString ("Kesmo 2> Plugin: Cannot export file " + wavFile.getFullPathName()
                                           + " of SFZ file " + path + "...");
                    ++failures;
                    continue; // no region names a file that is not there
                }

                regions += sfzRegion (zone, wavFile.getFileName());
                ++written;
            }

            const auto rule = juce::String::repeatedString ("/", 77);
            const auto dashes = "/// " + juce::String::repeatedString ("-", 73);
            juce::StringArray header;
            header.add (rule);
            header.add ("/// SFZ definition file");
            header.add (dashes);
            header.add ("/// Application: Kesmo 2 2.7.0");
            header.add ("/// Vendor: Orvane");
            header.add (dashes);
            header.add ("/// Program Name: " + singleLine (juce::String::fromUTF8 (program->name)));
            header.add ("/// Num. Regions: " + juce::String (written));
            header.add ({});
            header.add ({});
            const auto text = header.joinIntoString ("\r\n") + "\r\n" + regions;

            const auto saved = Programs::writeFileSafely (
                sfzFile, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });

            if (saved.failed())
            {
                KesmoDebug::logString ("Kesmo 2> Plugin: Cannot save SFZ file " + path + "...");
                return juce::Result::fail ("Cannot open file " + path);
            }

            if (failures > 0)
            {
                KesmoDebug::logString ("Kesmo 2> Plugin: Error saving some of the SFZ file " + path + " samples...");
                return juce::Result::fail ("Errors exporting some of the samples in " + path);
            }

            KesmoDebug::logString ("Kesmo 2> Plugin: Successfully exported SFZ file " + path + "...");
            return juce::Result::ok();
        });
}

template juce::Result Kesmo::exportProgramToSfz<juce::WavAudioFormat, 16> (int, const juce::File&);
template juce::Result Kesmo::exportProgramToSfz<juce::WavAudioFormat, 24> (int, const juce::File&);

juce::Result Kesmo::exportMidiFileSlices (KESMO_ZONE* zone, const juce::File& file, int numTicks, double bpm)
{
    juce::ignoreUnused (numTicks); // every bar length gives the same times: p x 960 / samples per beat

    if (zone == nullptr || zone->num_samples < 1 || zone->num_cues < 1)
        return juce::Result::fail ("Not enough cues to generate a midi file");

    // A tempo event holds at most 2^24 - 1 microseconds per quarter note (about 3.6 bpm).
    const double microsecondsPerQuarter = std::isfinite (bpm) && bpm > 0.0 ? std::trunc (60000.0 / bpm * 1000.0) : 0.0;
    const double samplesPerBeat = bpm > 0.0 ? std::nearbyint ((double) zone->sample_rate * 60.0 / bpm) : 0.0;

    if (microsecondsPerQuarter < 1.0 || microsecondsPerQuarter > 16777215.0)
        return juce::Result::fail ("Invalid tempo for a midi file");

    if (! (samplesPerBeat >= 1.0) || ! std::isfinite (samplesPerBeat))
        return juce::Result::fail ("Invalid sample rate for a midi file");

    constexpr double ticksPerQuarter = 960.0;
    auto ticks = [&] (double position) { return std::max (0.0, position) * ticksPerQuarter / samplesPerBeat; };

    static const int whiteSteps[] = { 0, 2, 4, 5, 7, 9, 11 };
    const bool white = zone->cue_white != 0;
    const int numCues = std::min (zone->num_cues, (int) KESMO_ZONE::maxCues);

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) microsecondsPerQuarter), 0.0);

    int previousKey = -1;
    double previousOn = 0.0;

    for (int i = 0; i < numCues; ++i)
    {
        const double position = zone->cue_pos[i];
        const int key = zone->midi_root_key + (white ? 12 * (i / 7) + whiteSteps[i % 7] : i);

        // The previous slice ends 100 samples before this one starts, never before its own start.
        if (previousKey >= 0)
        {
            track.addEvent (juce::MidiMessage::noteOff (1, previousKey, (juce::uint8) 0),
                            std::max (ticks (position - 100.0), previousOn));
            track.updateMatchedPairs();
        }

        // Keys above 127 would wrap onto low keys that play other slices: such slices get no note.
        previousKey = key <= 127 && key >= 0 ? key : -1;

        if (previousKey >= 0)
        {
            previousOn = ticks (position);
            track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), previousOn);
        }
    }

    if (previousKey >= 0)
    {
        track.addEvent (juce::MidiMessage::noteOff (1, previousKey, (juce::uint8) 0),
                        std::max (ticks (zone->num_samples), previousOn));
        track.updateMatchedPairs();
    }

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote ((int) ticksPerQuarter);
    midi.addTrack (track);

    const auto written =
        Programs::writeFileSafely (file, [&midi] (juce::OutputStream& out) { return midi.writeTo (out, 1); });
    return written.wasOk() ? written : juce::Result::fail ("Cannot open output midi file for writing");
}

juce::Result Programs::checkDocument (
    const void* data, size_t size, const DocumentRules& rules, juce::String& text, juce::String* reason)
{
    text = {};
    const auto* bytes = static_cast<const char*> (data);

    auto refuse = [&] (const juce::String& failure, const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;

        return juce::Result::fail (failure);
    };

    if ((juce::int64) size > rules.maxBytes)
        return refuse (rules.name + " is too large", "larger than " + juce::String (rules.maxBytes) + " bytes");

    // A UTF-16 document is read as JUCE reads it, and what that gives is checked.
    std::string decoded;

    if (size >= 2
        && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
            || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
    {
        const auto utf16 = juce::String::createStringFromData (bytes, (int) size);
        decoded.assign (utf16.toRawUTF8(), std::strlen (utf16.toRawUTF8()));
        bytes = decoded.data();
        size = decoded.size();
    }

    DocumentScanner scanner (bytes, size, rules);
    const auto checked = scanner.check (text);

    if (reason != nullptr)
        *reason = scanner.reason;

    return checked;
}

std::unique_ptr<juce::XmlElement> Programs::parseDocument (
    const void* data, size_t size, const DocumentRules& rules, juce::Result& result, juce::String* reason)
{
    juce::String text;
    result = checkDocument (data, size, rules, text, reason);

    if (result.failed())
        return {};

    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();

    if (xml == nullptr)
    {
        if (reason != nullptr)
            *reason = document.getLastParseError();

        result = juce::Result::fail ("Cannot parse " + rules.name.toLowerCase());
    }

    return xml;
}

std::unique_ptr<juce::XmlElement> Programs::parseDocumentFile (const juce::File& file,
                                                               const DocumentRules& rules,
                                                               juce::Result& result,
                                                               juce::String* reason)
{
    auto refuse = [&] (const juce::String& failure, const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;

        result = juce::Result::fail (failure);
        return nullptr;
    };

    if (! isRegularFile (file))
        return refuse ("Cannot read " + rules.name.toLowerCase(), "not a regular file");

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return refuse ("Cannot read " + rules.name.toLowerCase(), in.getStatus().getErrorMessage());

    // One byte past the limit tells a file that is too large, whatever its size said.
    juce::MemoryOutputStream bytes;
    bytes.writeFromInputStream (in, rules.maxBytes + 1);
    return parseDocument (bytes.getData(), bytes.getDataSize(), rules, result, reason);
}

bool Programs::readPropertiesDocument (const juce::XmlElement& document, juce::PropertySet& properties)
{
    if (! document.hasTagName ("PROPERTIES"))
        return false;

    const juce::ScopedLock sl (properties.getLock());

    for (auto* e : document.getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");

        if (name.isNotEmpty())
            properties.getAllProperties().set (
                name,
                e->getFirstChildElement() != nullptr
                    ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                    : e->getStringAttribute ("val"));
    }

    return true;
}
