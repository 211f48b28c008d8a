// `show`: the manifest as it is, or an overview of it for a person.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/manifest/load.hpp"

namespace oskvel {

struct ShowOutput {
    std::string json;  // the manifest file's bytes as read
    std::string text;  // the overview, each line ending with a newline
};

[[nodiscard]] std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root);

}  // namespace oskvel
