// `init`: a fresh manifest in a folder that has none.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace oskvel {

using InitError = Error;

// Writes a fresh manifest; returns its path (root joined with the manifest file name).
[[nodiscard]] std::expected<std::filesystem::path, InitError> init(const std::filesystem::path& root,
                                                                   const std::string& name);

}  // namespace oskvel
