// FLAC decoded by libFLAC itself, which reads every bit depth from 4 to 32 (libsndfile refuses
// 12- and 20-bit streams).
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <optional>

#include "audio/facts.hpp"
#include "audio/file_input.hpp"
#include "audio/pcm_source.hpp"

namespace oskvel {

class FlacSource final : public PcmSource {
public:
    // Reads the stream's metadata from `input` (which must outlive the source), a native FLAC
    // stream or, with `ogg`, FLAC in an Ogg container: a fault when libFLAC finds no valid stream
    // there.
    [[nodiscard]] static std::expected<std::unique_ptr<FlacSource>, AudioFault> open(FileInput& input, bool ogg);
    ~FlacSource() override;

    [[nodiscard]] const AudioFacts& facts() const;
    // The MD5 of the canonical bytes that STREAMINFO records; none when it is all zeros, which
    // means that the encoder recorded none.
    [[nodiscard]] const std::optional<std::array<unsigned char, 16>>& recorded_md5() const;

    [[nodiscard]] std::expected<PcmBlock, AudioFault> next() override;

    struct State;

private:
    explicit FlacSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace oskvel
