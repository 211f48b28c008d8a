// Where a file of the WAV family (RIFF WAVE, RF64 and BW64, Sony Wave64) keeps its samples, read
// from its chunk headers: what libsndfile does not tell, namely the offset of the `data` chunk,
// the valid bits of WAVE_FORMAT_EXTENSIBLE and a BWF `MD5 ` chunk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "audio/chunk_source.hpp"
#include "audio/file_input.hpp"

namespace oskvel {

struct WaveLayout {
    bool wave64 = false;
    std::uint16_t format_tag = 0;  // 1 PCM, 3 IEEE float; for WAVE_FORMAT_EXTENSIBLE, its subformat's
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t container_bits = 0;  // the bits each sample's slot takes: block_align / channels * 8
    std::uint16_t valid_bits = 0;      // the bits the samples hold (wValidBitsPerSample, else wBitsPerSample)
    // The `data` chunk's payload as far as the file holds it: a size field that claims more is
    // cut to the end of the file.
    ByteRange data;
    // The payload's size as the header declares it, which a file cut short no longer holds; 0
    // when the header declares none (0 or 0xFFFFFFFF, as a streamed file that was never
    // finished leaves it).
    std::uint64_t declared_data_size = 0;
    std::optional<std::array<unsigned char, 16>> md5;  // the payload of a BWF `MD5 ` chunk
};

// The layout, or nothing when the file is no WAV-family file or lacks its `fmt ` or `data` chunk.
// Only chunk headers and the small chunks it needs are read. At most MAX_WAVE_CHUNKS chunk
// headers are looked at: an `MD5 ` chunk further on is not seen.
[[nodiscard]] std::optional<WaveLayout> read_wave_layout(FileInput& input);

inline constexpr int MAX_WAVE_CHUNKS = 1024;

}  // namespace oskvel
