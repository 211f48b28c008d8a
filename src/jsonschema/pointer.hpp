// JSON pointers (RFC 6901): following one into a document, and escaping one reference token.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace oskvel::jsonschema {

// The value that `pointer` ("/a/0/b~1c"; "" is `v` itself) leads to from `v`; null when it
// leads nowhere. An array index is decimal without leading zeros.
[[nodiscard]] const json::Value* follow_pointer(const json::Value* v, std::string_view pointer);

// `key` as one reference token: '~' as "~0", '/' as "~1".
[[nodiscard]] std::string pointer_token(std::string_view key);

}  // namespace oskvel::jsonschema
