// Recognising a file as audio and opening it with the decoder made for it: libFLAC for FLAC,
// libmpg123 for MPEG audio, libsndfile for everything else. Only the header is read.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "audio/facts.hpp"
#include "audio/file_input.hpp"
#include "audio/pcm_source.hpp"
#include "audio/wave_layout.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

// An audio file ready to decode from its first sample.
struct OpenedAudio {
    AudioFacts facts;
    std::unique_ptr<PcmSource> source;
    std::optional<WaveLayout> layout;                       // files of the WAV family
    std::optional<std::array<unsigned char, 16>> flac_md5;  // what a FLAC STREAMINFO records
};

using OpenOutcome = std::variant<NotAudio, AudioFault, OpenedAudio>;

// After any ID3v2 tags, a file is FLAC when it begins with "fLaC" and MPEG audio when it begins
// with an MPEG frame header; an Ogg stream of FLAC is FLAC too; everything else is offered to
// libsndfile. A read error leaves
// NotAudio here and is told by input.error().
[[nodiscard]] OpenOutcome open_audio(FileInput& input);

using Recognition = std::variant<NotAudio, AudioFault, AudioFacts>;

// What the file at `fd`, a regular file, holds as audio, from its header alone.
[[nodiscard]] std::expected<Recognition, IoError> recognise_audio(const Fd& fd);

}  // namespace oskvel
