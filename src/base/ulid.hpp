// ULIDs: 48 bits of milliseconds since the epoch and 80 random bits, as 26 Crockford base32
// characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oskvel {

// Encodes a timestamp and 10 random bytes.
[[nodiscard]] std::string encode_ulid(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);

// A fresh ULID from the wall clock and the system's random source (getrandom).
[[nodiscard]] std::string new_ulid();

// Whether `text` is a ULID as encode_ulid writes it: 26 characters of the Crockford alphabet
// in upper case, the first from 0 to 7.
[[nodiscard]] bool is_ulid(std::string_view text);

}  // namespace oskvel
