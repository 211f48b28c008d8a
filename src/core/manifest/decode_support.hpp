// Building blocks for strict record decoding, shared by the manifest records and the
// imported record formats: the texts that describe what was found and what was wanted.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace oskvel::decode {

// "unit value", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
[[nodiscard]] std::string describe(const json::Value& v);

// "invalid type: <found>, expected <want>"
[[nodiscard]] std::string invalid_type(const json::Value& found, std::string_view want);
// "missing field `<name>`"
[[nodiscard]] std::string missing_field(std::string_view name);
// "unknown field `<key>`, expected one of `a`, `b`"
[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);

using Result = std::expected<void, std::string>;

[[nodiscard]] std::expected<std::string, std::string> string(const json::Value& v);
[[nodiscard]] std::expected<std::uint64_t, std::string> u64(const json::Value& v);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list(const json::Value& v);

}  // namespace oskvel::decode
