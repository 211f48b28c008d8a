/*
 * Assigns records to numbered shares by id. parse_shard turns "K/N" text into a Shard, and
 * shard_of hashes an id into a share from 1 to count.
 */
#include "core/team/shard.hpp"

#include <charconv>
#include <string>

#include "base/sha256.hpp"

namespace oskvel {

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
    // Digits only, so signs, spaces and empty parts are refused before from_chars sees them.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past 64 bits makes from_chars report out of range, which is refused here.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Shard> parse_shard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto index = whole_number(text.substr(0, slash));
    const auto count = whole_number(text.substr(slash + 1));
    // This rejects "0/3" and "4/3". Since K is at least 1, N is too, so a parsed shard never
    // divides by zero in shard_of.
    if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
    return Shard{*index, *count};
}

std::uint64_t shard_of(std::string_view id, std::uint64_t count) {
    const std::string digest = sha256_hex(id);
    std::uint64_t head = 0;
    // Sixteen hex digits are the digest's first 8 bytes, read big-endian.
    std::from_chars(digest.data(), digest.data() + 16, head, 16);
    // With count 4, a head of 10 gives 10 % 4 + 1 = 3.
    return head % count + 1;
}

}  // namespace oskvel
