// Audio files for the tests, made at test time by the tools a user has (sox, flac, metaflac) or
// put together byte by byte where no tool writes them, and the layer's answers for a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/loudness.hpp"
#include "audio/open_audio.hpp"

namespace oskvel::testing {

// The first of `tools` that is not on PATH, or nothing when all are.
[[nodiscard]] std::string missing_tool(std::initializer_list<std::string_view> tools);

#define SKIP_UNLESS_TOOLS(...)                                                                        \
    if (const std::string missing = ::oskvel::testing::missing_tool({__VA_ARGS__}); !missing.empty()) \
    GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)"

// Runs argv[0] from PATH; its standard output. Throws with its standard error when it fails.
std::string run_ok(const std::vector<std::string>& argv);

// The layer's answers for the file at `path`; they throw when the file cannot be read.
[[nodiscard]] AudioAnalysis analyse_file(const std::filesystem::path& path, const ChunkHashed& on_chunk = {});
[[nodiscard]] Recognition recognise_file(const std::filesystem::path& path);
[[nodiscard]] LoudnessOutcome loudness_of(const std::filesystem::path& path);

// A RIFF chunk: its name, size and payload, padded to an even length.
[[nodiscard]] std::string riff_chunk(std::string_view id, std::string_view payload);
// Where the payload of a WAV's `data` chunk begins, and its size.
struct DataChunk {
    std::size_t offset = 0;
    std::size_t size = 0;
};
[[nodiscard]] DataChunk find_data_chunk(const std::string& wav);
// Puts `chunk` into the WAV at `path` before its `data` chunk, or at its end, and mends the RIFF
// size.
void insert_before_data(const std::filesystem::path& path, std::string_view chunk);
void append_chunk(const std::filesystem::path& path, std::string_view chunk);

// A WAVE_FORMAT_EXTENSIBLE file whose interleaved `samples` hold `valid` bits each, stored
// left-justified in slots of `container` bits, as a 20-bit recorder writes them.
void write_extensible_wav(const std::filesystem::path& path, const std::vector<std::int32_t>& samples,
                          unsigned channels, unsigned rate, unsigned valid, unsigned container);

// A stereo MP3 of a sine, `seconds` long, written by libsndfile's MPEG writer (LAME).
std::filesystem::path write_mp3(const std::filesystem::path& path, unsigned rate, double seconds);

// The SHA-256 of what sox gives as raw little-endian samples of the file (signed integers of
// `bits` bits, or floats when `floating`): the canonical bytes as another program sees them.
[[nodiscard]] std::string sox_raw_sha256(const std::filesystem::path& path, unsigned bits, bool floating = false);

}  // namespace oskvel::testing
