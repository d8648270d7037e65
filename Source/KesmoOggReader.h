#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens Ogg Vorbis data with a reader that only ever decodes forward from the start of the data:
    a read before the frames already decoded opens the data again and decodes on from its start, a
    read further on decodes and drops the frames in between. libvorbis's own seek (as JUCE's
    reader uses it on every read from a new position) divides by zero on some damaged audio
    packets that a forward decode of the same data gets past; forward decoding ends at the first
    hole or error, and the frames after it read as silence.

    The stream is read from its position at the call, which counts as the start of the data. Gives
    nullptr when the data is no Ogg Vorbis that libvorbisfile opens. The reader reports the
    channels and rate of the first logical stream, 16 bits, and the length that stream's last page
    claims; the metadata is the caller's to copy. */
std::unique_ptr<juce::AudioFormatReader> createForwardOggReader (std::unique_ptr<juce::InputStream> stream);
