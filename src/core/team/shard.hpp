// A share of the verification of an archive, for N machines that verify it together: the share
// of a record follows from its id alone, so that every record is in exactly one share and stays
// in it while the manifest grows, shrinks or is reordered. The rule, for another program to
// compute: the SHA-256 of the id's UTF-8 bytes, its first 8 bytes read as an unsigned big-endian
// number, modulo N, plus 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oskvel {

struct Shard {
    std::uint64_t index = 1;  // from 1 to count
    std::uint64_t count = 1;
};

// "K/N": two whole numbers in decimal digits alone, 1 <= K <= N; nothing when the text is not so.
[[nodiscard]] std::optional<Shard> parse_shard(std::string_view text);

// The share, from 1 to `count`, that a record of this id falls in.
[[nodiscard]] std::uint64_t shard_of(std::string_view id, std::uint64_t count);

[[nodiscard]] inline bool in_shard(std::string_view id, const Shard& shard) {
    return shard_of(id, shard.count) == shard.index;
}

}  // namespace oskvel
