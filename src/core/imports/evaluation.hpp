// The branch of `import` for comparison records: validated against the built-in schema and
// recorded as an evaluation of registered assets.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/imports/import.hpp"

namespace oskvel {

[[nodiscard]] std::expected<ImportOutcome, ImportError> import_evaluation(
    const std::filesystem::path& root, const std::filesystem::path& manifest_file,
    const std::filesystem::path& typed_path, const std::string& record_path, const std::string& record_sha256,
    json::Value record);

}  // namespace oskvel
