// The branch of `import` for comparison records: validated against the built-in schema and
// recorded as an evaluation of registered assets.
#pragma once

#include <expected>

#include "core/imports/import.hpp"
#include "core/imports/import_context.hpp"
#include "json/value.hpp"

namespace oskvel {

[[nodiscard]] std::expected<ImportOutcome, ImportError> import_evaluation(const ImportContext& context,
                                                                          json::Value record);

}  // namespace oskvel
