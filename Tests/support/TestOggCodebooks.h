#pragma once

// Ogg Vorbis streams whose setup header carries codebooks no encoder writes, as the unit tests and
// the fuzz harness's seeds use them: a stream JUCE's writer writes (as the program writes one), its
// setup header rewritten with extra codebooks after its own (the audio packets never use them), and
// the packets paged again with libogg, so that every page and checksum is valid.

#include <juce_audio_formats/juce_audio_formats.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace TestOggCodebooks
{
/** Codebooks added to a setup header: how many, and the entries and dimensions of each. A book has
    a complete code written as ordered lengths (two counts: a few bytes whatever its entries); with
    more than one dimension it also has a lattice value table of one value a dimension. */
struct Extra
{
    int books = 0;
    int entries = 0;
    int dimensions = 1;
};

/** One packet of a logical stream, with what paging it again needs. */
struct Packet
{
    std::vector<unsigned char> bytes;
    ogg_int64_t granule = 0;
    bool first = false, last = false;
};

inline int bitsFor (long value)
{
    int bits = 0;

    for (; value > 0; value >>= 1)
        ++bits;

    return bits;
}

/** The greatest v with v^dimensions <= entries: the values a lattice table holds per dimension. */
inline long latticeValues (long entries, long dimensions)
{
    if (dimensions == 1)
        return entries;

    long v = 1;

    for (;; ++v)
    {
        long power = 1;

        for (long d = 0; d < dimensions && power <= entries; ++d)
            power *= v + 1;

        if (power > entries)
            return v;
    }
}

/** The packets of the first logical stream in the data, in order; empty when it holds none. */
inline std::vector<Packet> packetsOf (const juce::MemoryBlock& data)
{
    std::vector<Packet> packets;
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init (&sync);
    bool started = false;
    auto* buffer = ogg_sync_buffer (&sync, (long) data.getSize());
    std::memcpy (buffer, data.getData(), data.getSize());
    ogg_sync_wrote (&sync, (long) data.getSize());
    ogg_page page;

    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        if (! started)
        {
            ogg_stream_init (&stream, ogg_page_serialno (&page));
            started = true;
        }

        if (ogg_stream_pagein (&stream, &page) != 0)
            continue;

        ogg_packet packet;

        while (ogg_stream_packetout (&stream, &packet) == 1)
            packets.push_back ({ std::vector<unsigned char> (packet.packet, packet.packet + packet.bytes),
                                 packet.granulepos,
                                 packet.b_o_s != 0,
                                 packet.e_o_s != 0 });
    }

    if (started)
        ogg_stream_clear (&stream);

    ogg_sync_clear (&sync);
    return packets;
}

/** The codebooks of the first logical stream's setup header (0 when it has none). */
inline int codebooksOf (const juce::MemoryBlock& ogg)
{
    const auto packets = packetsOf (ogg);
    return packets.size() >= 3 && packets[2].bytes.size() > 7 ? packets[2].bytes[7] + 1 : 0;
}

/** Passes over one codebook of a setup header. */
inline void skipCodebook (oggpack_buffer& in)
{
    oggpack_read (&in, 24);
    const long dimensions = oggpack_read (&in, 16);
    const long entries = oggpack_read (&in, 24);

    if (oggpack_read (&in, 1) == 0)
    {
        const bool sparse = oggpack_read (&in, 1) == 1;

        for (long i = 0; i < entries; ++i)
            if (! sparse || oggpack_read (&in, 1) == 1)
                oggpack_read (&in, 5);
    }
    else
    {
        // One count of words a length, the lengths rising from the first: at most 32.
        for (long i = 0, length = oggpack_read (&in, 5) + 1; i < entries && length <= 32; ++length)
        {
            const long count = oggpack_read (&in, bitsFor (entries - i));

            if (count < 0)
                break;

            i += count;
        }
    }

    const long map = oggpack_read (&in, 4);

    if (map == 1 || map == 2)
    {
        oggpack_read (&in, 32);
        oggpack_read (&in, 32);
        const int bits = (int) oggpack_read (&in, 4) + 1;
        oggpack_read (&in, 1);
        const long values =
            map == 1 ? (dimensions > 0 && entries > 0 ? latticeValues (entries, dimensions) : 0) : entries * dimensions;
        oggpack_adv (&in, (int) (values * bits));
    }
}

/** Writes a codebook of the extra kind. */
inline void writeCodebook (oggpack_buffer& out, const Extra& extra)
{
    oggpack_write (&out, 0x564342, 24);
    oggpack_write (&out, (unsigned long) extra.dimensions, 16);
    oggpack_write (&out, (unsigned long) extra.entries, 24);
    oggpack_write (&out, 1, 1);

    if (extra.entries < 2)
    {
        // No entries, or one word of one bit.
        oggpack_write (&out, 0, 5);

        if (extra.entries == 1)
            oggpack_write (&out, 1, 1);
    }
    else
    {
        // A complete code: `shorter` words of `length` bits and the rest one bit longer.
        const int length = bitsFor (extra.entries) - 1;
        const long shorter = (2L << length) - extra.entries;
        oggpack_write (&out, (unsigned long) (length - 1), 5);
        oggpack_write (&out, (unsigned long) shorter, bitsFor (extra.entries));

        if (shorter < extra.entries)
            oggpack_write (&out, (unsigned long) (extra.entries - shorter), bitsFor (extra.entries - shorter));
    }

    if (extra.dimensions > 1)
    {
        oggpack_write (&out, 1, 4);
        oggpack_write (&out, 0, 32);
        oggpack_write (&out, 0, 32);
        oggpack_write (&out, 0, 4);
        oggpack_write (&out, 0, 1);

        for (long v = latticeValues (extra.entries, extra.dimensions); v > 0; --v)
            oggpack_write (&out, 0, 1);
    }
    else
    {
        oggpack_write (&out, 0, 4);
    }
}

/** Copies the bits from..to of the data. */
inline void copyBits (const std::vector<unsigned char>& data, long from, long to, oggpack_buffer& out)
{
    oggpack_buffer in;
    oggpack_readinit (&in, const_cast<unsigned char*> (data.data()), (int) data.size());
    oggpack_adv (&in, (int) from);

    for (long at = from; at < to;)
    {
        const int bits = (int) std::min<long> (24, to - at);
        oggpack_write (&out, (unsigned long) oggpack_read (&in, bits), bits);
        at += bits;
    }
}

/** The setup header with the extra codebooks after its own (at most 256 in all). */
inline std::vector<unsigned char> withExtraCodebooks (const std::vector<unsigned char>& setup, const Extra& extra)
{
    oggpack_buffer in;
    oggpack_readinit (&in, const_cast<unsigned char*> (setup.data()), (int) setup.size());
    oggpack_adv (&in, 7 * 8);
    const int books = (int) oggpack_read (&in, 8) + 1;
    const long first = oggpack_bits (&in);

    for (int b = 0; b < books; ++b)
        skipCodebook (in);

    const long end = oggpack_bits (&in);

    oggpack_buffer out;
    oggpack_writeinit (&out);
    copyBits (setup, 0, 7 * 8, out);
    oggpack_write (&out, (unsigned long) (books + extra.books - 1), 8);
    copyBits (setup, first, end, out);

    for (int b = 0; b < extra.books; ++b)
        writeCodebook (out, extra);

    copyBits (setup, end, (long) setup.size() * 8, out);
    std::vector<unsigned char> result (oggpack_get_buffer (&out), oggpack_get_buffer (&out) + oggpack_bytes (&out));
    oggpack_writeclear (&out);
    return result;
}

/** Pages the packets as one logical stream: the identification header on a page of its own, the
    comment and setup headers on the next, then the audio. */
inline void writePages (const std::vector<Packet>& packets, int serial, juce::MemoryOutputStream& out)
{
    ogg_stream_state stream;
    ogg_stream_init (&stream, serial);
    ogg_page page;
    ogg_int64_t number = 0;

    auto write = [&out, &page]
    {
        out.write (page.header, (size_t) page.header_len);
        out.write (page.body, (size_t) page.body_len);
    };

    for (const auto& p : packets)
    {
        ogg_packet packet { const_cast<unsigned char*> (p.bytes.data()),
                            (long) p.bytes.size(),
                            p.first ? 1 : 0,
                            p.last ? 1 : 0,
                            p.granule,
                            number++ };
        ogg_stream_packetin (&stream, &packet);

        if (number == 1 || number == 3)
            while (ogg_stream_flush (&stream, &page) != 0)
                write();
        else
            while (ogg_stream_pageout (&stream, &page) != 0)
                write();
    }

    while (ogg_stream_flush (&stream, &page) != 0)
        write();

    ogg_stream_clear (&stream);
}

/** The Ogg Vorbis stream with the extra codebooks in its setup header, chained `links` times
    (each link a logical stream of its own, numbered on from `firstLink`, which a chain's links
    made apart need to differ). Empty when the data holds no Vorbis headers. */
inline juce::MemoryBlock rewritten (const juce::MemoryBlock& ogg, const Extra& extra, int links = 1, int firstLink = 0)
{
    auto packets = packetsOf (ogg);

    if (packets.size() < 3 || packets[2].bytes.size() < 8 || packets[2].bytes[0] != 5)
        return {};

    packets[2].bytes = withExtraCodebooks (packets[2].bytes, extra);
    juce::MemoryBlock result;
    juce::MemoryOutputStream out (result, false);

    for (int link = 0; link < links; ++link)
        writePages (packets, 0x4b657300 + firstLink + link, out);

    out.flush();
    return result;
}
} // namespace TestOggCodebooks
