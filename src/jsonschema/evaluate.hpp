// Checking an instance against a compiled schema, keyword by keyword in the compiled order,
// until the first violation.
#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "jsonschema/compiled.hpp"

namespace oskvel::jsonschema {

// Nothing when the instance passes; otherwise the violation's text, which is left empty when
// `quiet` (nothing is built then).
[[nodiscard]] std::optional<std::string> evaluate(const Compiled& schema, const json::Value& instance, bool quiet);

}  // namespace oskvel::jsonschema
