// What a file holds as audio: its container and codec, and the shape of its samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oskvel {

enum class SampleKind { integer, floating };

// How each sample is stored once decoded: a signed integer of `bits` bits (4 to 32), or an IEEE
// float of 32 or 64 bits.
struct SampleFormat {
    SampleKind kind = SampleKind::integer;
    unsigned bits = 0;

    friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

struct AudioFacts {
    // Lower-case names: containers "wav" (also WAVE_FORMAT_EXTENSIBLE), "rf64", "w64", "aiff"
    // (also AIFF-C), "caf", "flac", "ogg" (Vorbis, Opus or FLAC), "mpeg", and the others
    // libsndfile reads; codecs
    // "pcm", "float", "flac", "alac", "vorbis", "opus", "mp3", "mp2", "mp1", "ulaw", "alaw",
    // "ima-adpcm", ...
    std::string container;
    std::string codec;
    // The codec keeps every sample exactly and is decoded bit for bit here: PCM, float, FLAC
    // and ALAC. Only such audio has an essence digest. Everything else (MP3, Vorbis, Opus, the
    // ADPCM and companding codecs, the rare DWVW and DPCM) counts as lossy: what it decodes to
    // depends on the decoder.
    bool lossless = false;
    std::uint32_t sample_rate = 0;  // frames per second, at least 1
    std::uint32_t channels = 0;     // at least 1
    // Lossless audio only. The bit depth is the one the samples truly have: a WAV that declares
    // 20 valid bits in 24-bit slots holds 20-bit samples.
    std::optional<SampleFormat> sample_format;
    // Frames (one sample per channel); unknown when the header does not say and the audio was
    // not decoded (a FLAC stream written without its length).
    std::optional<std::uint64_t> frames;

    // Seconds, when the frames are known.
    [[nodiscard]] std::optional<double> duration_seconds() const;

    friend bool operator==(const AudioFacts&, const AudioFacts&) = default;
};

// The files that no decoder recognises: anything that is not audio.
struct NotAudio {
    friend bool operator==(const NotAudio&, const NotAudio&) = default;
};

// Audio that a decoder recognised but cannot decode as it stands (a header it refuses, a corrupt
// frame, a digest the file records that the audio does not match), in one line of words.
struct AudioFault {
    std::string text;
    friend bool operator==(const AudioFault&, const AudioFault&) = default;
};

}  // namespace oskvel
