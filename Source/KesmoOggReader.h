#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** An input stream that hands on the data of another and checks, as the bytes pass, the setup
    header of every Ogg Vorbis stream in them (each logical stream of a chain, each time it is read)
    before a reader has the bytes that complete it. libvorbis takes the size of a codebook from its
    header, where a few bytes of ordered code lengths can claim millions of entries: it keeps a byte
    per entry of the codebooks of every chained stream while the data is open, and its decoder
    reserves 12 bytes of stack per entry of a codebook when it starts, and expands every value of a
    codebook's lattice to a float.

    A setup header is refused when a codebook has more entries than any encoder writes, or all its
    codebooks together more entries or values, or when the setup headers of all the streams have
    more entries than the data's size allows (16 a byte), or when libvorbis could not read its
    codebooks either. From there on the data ends: reads give nothing, and refused() is true.

    The pages are found in the bytes as libvorbisfile finds them (libogg's sync, started again at
    every setPosition, where its seeks start it again), so that every setup header a reader can
    take from the data is checked, whatever it reads and in which order. */
class KesmoOggSetupCheck final : public juce::InputStream
{
public:
    /** Reads from the source, which it owns. */
    explicit KesmoOggSetupCheck (std::unique_ptr<juce::InputStream> source);
    /** Reads from the source, which the caller keeps alive. */
    explicit KesmoOggSetupCheck (juce::InputStream& source);
    ~KesmoOggSetupCheck() override;

    /** True once a setup header was refused. */
    bool refused() const noexcept;

    /** Gives back the source it owns (null when it does not); the check reads nothing after. */
    std::unique_ptr<juce::InputStream> releaseSource();

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int maxBytes) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    /** The most entries a codebook may have (libvorbis's encoder writes up to 6,561): the decoder's
        set-up then reserves at most 384 KB of stack. */
    static constexpr long maxCodebookEntries = 32768;
    /** The most entries the codebooks of one setup header may have together (the encoder writes up
        to 19,413). */
    static constexpr long maxSetupEntries = 131072;
    /** The most values (entries times dimensions of the codebooks with value tables) one setup
        header may have (the encoder writes up to 85,928): the decoder expands them to 4 MB. */
    static constexpr long maxSetupValues = 1048576;
    /** The entries the setup headers of all the streams may have together, per byte of the data
        (but at least one setup header's worth): the encoder writes under 4 per byte of a setup
        header alone. */
    static constexpr long maxEntriesPerByte = 16;

private:
    struct Pages;

    juce::OptionalScopedPointer<juce::InputStream> source;
    std::unique_ptr<Pages> pages;

    JUCE_DECLARE_NON_COPYABLE (KesmoOggSetupCheck)
};

/** Opens Ogg Vorbis data with a reader that only ever decodes forward from the start of the data:
    a read before the frames already decoded opens the data again and decodes on from its start, a
    read further on decodes and drops the frames in between. libvorbis's own seek (as JUCE's
    reader uses it on every read from a new position) divides by zero on some damaged audio
    packets that a forward decode of the same data gets past; forward decoding ends at the first
    hole or error, and the frames after it read as silence. The data is read through
    KesmoOggSetupCheck: a refused setup header ends it like a hole.

    The stream is read from its position at the call, which counts as the start of the data. Gives
    nullptr when the data is no Ogg Vorbis that libvorbisfile opens, or its setup check refused
    it. The reader reports the channels and rate of the first logical stream, 16 bits, and the
    length that stream's last page claims; the metadata is the caller's to copy. */
std::unique_ptr<juce::AudioFormatReader> createForwardOggReader (std::unique_ptr<juce::InputStream> stream);
