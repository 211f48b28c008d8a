// The state this tool keeps beyond the manifest's documented members: one object under the key
// "oskvel" in a record's `ext` map, one member per feature (`superseded`, `audio`, ...). A
// reader of the documented format sees an ordinary extension; the user's own keys keep their
// values and their order.
#pragma once

#include <optional>
#include <string_view>

#include "core/manifest/records.hpp"
#include "json/value.hpp"

namespace oskvel {

inline constexpr std::string_view OWN_EXT_KEY = "oskvel";

// The member `member` of the record's own object; null when the record has none.
[[nodiscard]] const json::Value* own_ext(const std::optional<ExtMap>& ext, std::string_view member);

// Sets the member, making the `ext` map and the own object when missing (appended after the
// user's keys).
void set_own_ext(std::optional<ExtMap>& ext, std::string_view member, json::Value value);

// Removes the member; the own object goes when it is left empty, and the `ext` map when that
// leaves it empty too, so that undoing a feature gives back the record as it was.
void erase_own_ext(std::optional<ExtMap>& ext, std::string_view member);

}  // namespace oskvel
