// A decoder seen from outside: the samples of a file, block by block, whatever the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "audio/facts.hpp"

namespace oskvel {

// Samples interleaved frame by frame. Integers hold the value of a sample of the stream's bit
// depth, sign-extended (not left-justified to 32 bits); floats are as the file stores them.
using PcmSamples = std::variant<std::span<const std::int32_t>, std::span<const float>, std::span<const double>>;

struct PcmBlock {
    PcmSamples samples;
    std::size_t frames = 0;
};

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // The next block, valid until the next call; a block of no frames at the end. A fault in the
    // audio (a corrupt frame, fewer frames than the header declares) ends the decoding.
    [[nodiscard]] virtual std::expected<PcmBlock, AudioFault> next() = 0;
};

}  // namespace oskvel
