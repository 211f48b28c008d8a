// URI references (RFC 3986), as far as $id and $ref within one document need them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace oskvel::jsonschema {

// The target URI of `reference` read against `base` (RFC 3986, section 5.2), dot segments
// removed; the fragment is the reference's.
[[nodiscard]] std::string resolve_uri(std::string_view base, std::string_view reference);

// A URI split at its first '#': what precedes it and the fragment (empty when there is none).
[[nodiscard]] std::pair<std::string, std::string> split_fragment(const std::string& uri);

// Replaces each "%XX" (two hex digits) with its byte; any other '%' stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view s);

}  // namespace oskvel::jsonschema
