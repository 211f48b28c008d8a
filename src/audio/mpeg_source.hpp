// MPEG audio (MP3, MP2, MP1) decoded by libmpg123 itself. libsndfile reads it through libmpg123
// too, but without the handle's quiet flag, so that a damaged stream has libmpg123 write its
// complaints on standard error; here it stays silent and its errors come back as faults.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <variant>

#include "audio/facts.hpp"
#include "audio/file_input.hpp"
#include "audio/pcm_source.hpp"

namespace oskvel {

// Whether an MPEG audio frame header begins at `at`: eleven sync bits, then no reserved version,
// layer, bitrate or sample rate.
[[nodiscard]] bool mpeg_frame_at(FileInput& input, std::uint64_t at);

class MpegSource final : public PcmSource {
public:
    // Reads the stream's first frames from `input` (which must outlive the source): NotAudio
    // when libmpg123 finds no MPEG audio there.
    [[nodiscard]] static std::expected<std::unique_ptr<MpegSource>, std::variant<NotAudio, AudioFault>> open(
        FileInput& input);
    ~MpegSource() override;

    // The frames are those a Xing or LAME header records, or libmpg123's estimate from the size.
    [[nodiscard]] const AudioFacts& facts() const;

    // Floats, as libmpg123 decodes them.
    [[nodiscard]] std::expected<PcmBlock, AudioFault> next() override;

    struct State;

private:
    explicit MpegSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace oskvel
