#include "KesmoOggReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{
/** The bits of a number (libvorbis's ilog). */
int bitsFor (long value)
{
    int bits = 0;

    for (auto v = (juce::uint32) value; v != 0; v >>= 1)
        ++bits;

    return bits;
}

/** The values per dimension of a lattice codebook: the greatest v with v^dimensions <= entries. */
long latticeValues (long entries, long dimensions)
{
    if (entries < 1)
        return 0;

    auto fits = [entries, dimensions] (long v)
    {
        long power = 1;

        for (long d = 0; d < dimensions; ++d)
        {
            if (power > entries / v)
                return false;

            power *= v;
        }

        return true;
    };

    long low = 1, high = entries;

    while (low < high)
    {
        const long middle = low + (high - low + 1) / 2;

        if (fits (middle))
            low = middle;
        else
            high = middle - 1;
    }

    return low;
}

/** Reads the codebooks of a Vorbis setup header (from after its type and name) as libvorbis reads
    them, and adds their entries to `entries`. False at the first codebook that takes the header
    over the limits, or that libvorbis could not read. */
bool codebooksWithinLimits (oggpack_buffer& in, long& entries)
{
    using Check = KesmoOggSetupCheck;
    const long books = oggpack_read (&in, 8) + 1;
    long values = 0;

    if (books <= 0)
        return false;

    for (long b = 0; b < books; ++b)
    {
        if (oggpack_read (&in, 24) != 0x564342)
            return false;

        const long dimensions = oggpack_read (&in, 16);
        const long count = oggpack_read (&in, 24);

        if (count < 0 || bitsFor (dimensions) + bitsFor (count) > 24)
            return false;

        // libvorbis allocates the code lengths as soon as it has the count.
        entries += count;

        if (count > Check::maxCodebookEntries || entries > Check::maxSetupEntries)
            return false;

        const auto left = [&in] { return in.storage - oggpack_bytes (&in); };

        switch (oggpack_read (&in, 1))
        {
            case 0:
            {
                const long sparse = oggpack_read (&in, 1);

                if ((count * (sparse != 0 ? 1 : 5) + 7) >> 3 > left())
                    return false;

                for (long i = 0; i < count; ++i)
                    if ((sparse == 0 || oggpack_read (&in, 1) != 0) && oggpack_read (&in, 5) == -1)
                        return false;

                break;
            }

            case 1:
            {
                // Ordered: a count of words for each length from the first.
                long length = oggpack_read (&in, 5) + 1;

                if (length == 0)
                    return false;

                for (long i = 0; i < count; ++length)
                {
                    const long words = oggpack_read (&in, bitsFor (count - i));

                    if (words == -1 || length > 32 || words > count - i
                        || (words > 0 && ((words - 1) >> (length - 1)) > 1))
                        return false;

                    i += words;
                }

                break;
            }

            default:
                return false;
        }

        const long map = oggpack_read (&in, 4);

        if (map == 1 || map == 2)
        {
            oggpack_read (&in, 32);
            oggpack_read (&in, 32);
            const long bits = oggpack_read (&in, 4) + 1;

            if (oggpack_read (&in, 1) == -1)
                return false;

            values += count * dimensions;

            if (values > Check::maxSetupValues)
                return false;

            const long stored =
                map == 1 ? (dimensions == 0 ? 0 : latticeValues (count, dimensions)) : count * dimensions;

            if ((stored * bits + 7) >> 3 > left())
                return false;

            if (stored > 0)
            {
                oggpack_adv (&in, (int) ((stored - 1) * bits));

                if (oggpack_read (&in, (int) bits) == -1)
                    return false;
            }
        }
        else if (map != 0)
        {
            return false;
        }
    }

    return true;
}

/** A Vorbis setup header: packet type 5 and the codec's name. */
bool isSetupHeader (const ogg_packet& packet)
{
    return packet.bytes >= 7 && packet.packet[0] == 5 && std::memcmp (packet.packet + 1, "vorbis", 6) == 0;
}
} // namespace

//==================================================================================================
/** The pages found in the bytes read since the last setPosition, and the streams among them whose
    headers are still to come. */
struct KesmoOggSetupCheck::Pages
{
    /** A Vorbis stream whose first page was seen, until its three headers have passed. */
    struct Waiting
    {
        explicit Waiting (int serial) { ogg_stream_init (&stream, serial); }
        ~Waiting() { ogg_stream_clear (&stream); }

        ogg_stream_state stream;
        int packets = 0;

        JUCE_DECLARE_NON_COPYABLE (Waiting)
    };

    /** More Vorbis streams whose headers are still to come than any file has at once (a chain has
        one, a stream multiplexed with video a few): the data is refused. */
    static constexpr size_t maxWaiting = 8;

    explicit Pages (juce::int64 dataLength) : length (dataLength) { ogg_sync_init (&sync); }
    ~Pages() { ogg_sync_clear (&sync); }

    /** Starts again at the position, as libvorbisfile's sync starts again after a seek. */
    void restart (juce::int64 position)
    {
        ogg_sync_reset (&sync);
        waiting.clear();
        offset = position;
    }

    /** Takes the next bytes read; false when a setup header completed in them was refused. */
    bool take (const void* data, int bytes)
    {
        auto* buffer = ogg_sync_buffer (&sync, bytes);

        if (buffer == nullptr)
            return refuse();

        std::memcpy (buffer, data, (size_t) bytes);
        ogg_sync_wrote (&sync, bytes);
        ogg_page page;

        for (long size; ! refused && (size = ogg_sync_pageseek (&sync, &page)) != 0;)
        {
            // A negative size is bytes skipped in search of a page.
            offset += std::abs (size);

            if (size > 0)
                takePage (page);
        }

        return ! refused;
    }

    bool refuse()
    {
        refused = true;
        return false;
    }

    void takePage (ogg_page& page)
    {
        const int serial = ogg_page_serialno (&page);

        // Every stream of the page's serial number takes it, as libvorbisfile's stream takes any
        // page of its number (a first page too) while it waits for its headers.
        for (size_t i = 0; i < waiting.size() && ! refused;)
        {
            auto& w = *waiting[i];

            if (w.stream.serialno == serial && ogg_stream_pagein (&w.stream, &page) == 0 && ! readHeaders (w))
                waiting.erase (waiting.begin() + (std::ptrdiff_t) i);
            else
                ++i;
        }

        // A first page starts a stream (again, where libvorbisfile may start it again): its headers
        // are read from here when its first packet names Vorbis.
        if (refused || ogg_page_bos (&page) == 0)
            return;

        auto fresh = std::make_unique<Waiting> (serial);
        ogg_packet packet;

        if (ogg_stream_pagein (&fresh->stream, &page) != 0 || ogg_stream_packetout (&fresh->stream, &packet) != 1
            || vorbis_synthesis_idheader (&packet) == 0)
            return;

        fresh->packets = 1;

        if (! readHeaders (*fresh))
            return;

        waiting.push_back (std::move (fresh));

        if (waiting.size() > maxWaiting)
            refuse();
    }

    /** Reads the headers the stream has whole, checking a setup header among them. False once the
        stream needs no more pages: its three headers have passed, a hole came first (libvorbisfile
        then gives up on it), or a setup header was refused. */
    bool readHeaders (Waiting& w)
    {
        while (w.packets < 3)
        {
            ogg_packet packet;
            const int got = ogg_stream_packetout (&w.stream, &packet);

            if (got == 0)
                return true;

            if (got < 0)
                return false;

            ++w.packets;

            if (isSetupHeader (packet) && ! setupWithinLimits (packet))
                return refuse();
        }

        return false;
    }

    /** Checks the setup header whose last page ends at `offset`. */
    bool setupWithinLimits (const ogg_packet& packet)
    {
        oggpack_buffer in;
        oggpack_readinit (&in, packet.packet, (int) packet.bytes);
        oggpack_adv (&in, 7 * 8);
        long entries = 0;

        if (! codebooksWithinLimits (in, entries))
            return false;

        // Each setup header counts once, however often it is read (by where it ends).
        auto& counted = entriesAt[offset];

        if (entries > counted)
        {
            allEntries += entries - counted;
            counted = entries;
        }

        return allEntries <= std::max<juce::int64> (maxSetupEntries, maxEntriesPerByte * std::max (length, offset));
    }

    ogg_sync_state sync;
    std::vector<std::unique_ptr<Waiting>> waiting;
    std::map<juce::int64, long> entriesAt;
    const juce::int64 length;
    juce::int64 offset = 0, allEntries = 0;
    bool refused = false;
};

KesmoOggSetupCheck::KesmoOggSetupCheck (std::unique_ptr<juce::InputStream> s)
    : source (s.release(), true), pages (std::make_unique<Pages> (source->getTotalLength()))
{
    pages->restart (source->getPosition());
}

KesmoOggSetupCheck::KesmoOggSetupCheck (juce::InputStream& s)
    : source (&s, false), pages (std::make_unique<Pages> (source->getTotalLength()))
{
    pages->restart (source->getPosition());
}

KesmoOggSetupCheck::~KesmoOggSetupCheck() = default;

bool KesmoOggSetupCheck::refused() const noexcept
{
    return pages->refused;
}

std::unique_ptr<juce::InputStream> KesmoOggSetupCheck::releaseSource()
{
    if (! source.willDeleteObject())
        return {};

    return std::unique_ptr<juce::InputStream> (source.release());
}

juce::int64 KesmoOggSetupCheck::getTotalLength()
{
    return source != nullptr ? source->getTotalLength() : 0;
}

bool KesmoOggSetupCheck::isExhausted()
{
    return pages->refused || source == nullptr || source->isExhausted();
}

int KesmoOggSetupCheck::read (void* destination, int maxBytes)
{
    // Refused data reads as a failed read: libvorbisfile takes nothing with errno set as one and
    // stops, where at a plain end it would search backwards for a page for ever.
    if (pages->refused || source == nullptr)
    {
        errno = EIO;
        return 0;
    }

    const int num = source->read (destination, maxBytes);

    // The bytes that complete a refused setup header never reach the reader.
    if (num > 0 && ! pages->take (destination, num))
    {
        errno = EIO;
        return 0;
    }

    return num;
}

juce::int64 KesmoOggSetupCheck::getPosition()
{
    return source != nullptr ? source->getPosition() : 0;
}

bool KesmoOggSetupCheck::setPosition (juce::int64 newPosition)
{
    if (source == nullptr)
        return false;

    if (pages->refused)
        return source->setPosition (newPosition);

    const auto before = source->getPosition();

    if (source->setPosition (newPosition))
    {
        pages->restart (source->getPosition());
        return true;
    }

    // A seek that fails leaves libvorbisfile's sync as it was; one that moved nonetheless would
    // join bytes the check did not see join.
    if (source->getPosition() != before)
        pages->refuse();

    return false;
}

//==================================================================================================
namespace
{
class ForwardOggReader final : public juce::AudioFormatReader
{
public:
    explicit ForwardOggReader (std::unique_ptr<juce::InputStream> stream)
        : juce::AudioFormatReader (new KesmoOggSetupCheck (std::move (stream)), "Ogg-Vorbis file")
    {
        usesFloatingPointData = true;
        bitsPerSample = 16;
        dataStart = input->getPosition();

        if (! open())
            return;

        if (const auto* info = ov_info (&file, -1); info != nullptr && info->channels > 0)
        {
            numChannels = (unsigned int) info->channels;
            sampleRate = (double) info->rate;
            lengthInSamples = std::max<juce::int64> (ov_pcm_total (&file, -1), 0);
        }
    }

    ~ForwardOggReader() override { close(); }

    bool isOpen() const noexcept
    {
        return opened && numChannels > 0 && ! static_cast<const KesmoOggSetupCheck*> (input)->refused();
    }

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        if (startSampleInFile < position)
            restart();

        while (numSamples > 0 && ! ended)
        {
            if (available == 0 && ! fetch())
                break;

            if (position < startSampleInFile)
            {
                consume ((int) std::min<juce::int64> (available, startSampleInFile - position));
                continue;
            }

            const int num = std::min (available, numSamples);

            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                {
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;

                    if (c < (int) numChannels)
                        std::memcpy (dest, pcm[c] + used, (size_t) num * sizeof (float));
                    else
                        std::fill (dest, dest + num, 0.0f);
                }

            consume (num);
            startOffsetInDestBuffer += num;
            startSampleInFile += num;
            numSamples -= num;
        }

        // Past the end of what decodes, silence.
        if (numSamples > 0)
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                {
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                    std::fill (dest, dest + numSamples, 0.0f);
                }

        return true;
    }

private:
    bool open()
    {
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        opened = ov_open_callbacks (this, &file, nullptr, 0, callbacks) == 0;
        position = 0;
        available = used = 0;
        ended = ! opened;
        return opened;
    }

    void close()
    {
        if (opened)
            ov_clear (&file);

        opened = false;
    }

    void restart()
    {
        close();
        input->setPosition (dataStart);
        open();
    }

    /** Decodes the next packet's frames; false at the end, at a hole or an error, or where a
        logical stream has other channels than the first (the end for this reader too). */
    bool fetch()
    {
        int link = 0;
        float** frames = nullptr;
        const auto got = ov_read_float (&file, &frames, 4096, &link);
        const auto* info = got > 0 ? ov_info (&file, link) : nullptr;

        if (info == nullptr || info->channels != (int) numChannels)
        {
            ended = true;
            return false;
        }

        pcm = frames;
        available = (int) got;
        used = 0;
        return true;
    }

    void consume (int frames)
    {
        available -= frames;
        used += frames;
        position += frames;
    }

    // The data is read relative to where it started, as if the stream began there.
    static size_t readBytes (void* destination, size_t size, size_t count, void* source)
    {
        auto& in = *static_cast<ForwardOggReader*> (source)->input;
        const auto wanted = (int) std::min<size_t> (size * count, 1 << 20);
        return size == 0 ? 0 : (size_t) std::max (in.read (destination, wanted), 0) / size;
    }

    static int seekBytes (void* source, ogg_int64_t offset, int whence)
    {
        auto& reader = *static_cast<ForwardOggReader*> (source);
        auto& in = *reader.input;

        if (whence == SEEK_CUR)
            offset += in.getPosition() - reader.dataStart;
        else if (whence == SEEK_END)
            offset += in.getTotalLength() - reader.dataStart;

        return offset >= 0 && in.setPosition (reader.dataStart + offset) ? 0 : -1;
    }

    static long tellBytes (void* source)
    {
        auto& reader = *static_cast<ForwardOggReader*> (source);
        return (long) (reader.input->getPosition() - reader.dataStart);
    }

    OggVorbis_File file {};
    bool opened = false, ended = true;
    juce::int64 dataStart = 0, position = 0;
    float** pcm = nullptr;
    int available = 0, used = 0;

    JUCE_DECLARE_NON_COPYABLE (ForwardOggReader)
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createForwardOggReader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return {};

    auto reader = std::make_unique<ForwardOggReader> (std::move (stream));

    if (! reader->isOpen())
        return {};

    return reader;
}
