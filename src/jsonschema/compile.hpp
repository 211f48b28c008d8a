// Compiling a schema document: every keyword's value checked and turned into its compiled form
// (compiled.hpp), every $ref resolved, and $ref cycles that never descend into the instance
// refused.
#pragma once

#include <expected>
#include <string>

#include "json/value.hpp"
#include "jsonschema/compiled.hpp"

namespace oskvel::jsonschema {

// The compiled document, or a one-line description of what is malformed in it.
[[nodiscard]] std::expected<Compiled, std::string> compile_schema(const json::Value& root);

}  // namespace oskvel::jsonschema
