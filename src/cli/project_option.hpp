// The global --project option: its definition, its value as typed, and the project root it
// names.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace oskvel {

inline constexpr std::string_view PROJECT_OPTION = "--project";

// The option is defined on the top level and once more on every subcommand, so that it is
// accepted on both sides of the subcommand name. CLI11's fallthrough() would do the same for
// --project but would also let `init --version` reach the top-level version flag.
void add_project_option(CLI::App& app);

// The project directory as typed (raw bytes) on the command line of `app` whose subcommand
// `command` was selected: a value given after the subcommand name comes later on the command
// line, so it wins over one given before; "." when neither was given.
[[nodiscard]] std::filesystem::path project_of(const CLI::App& app, const CLI::App& command);

// The canonical project root that `project` names; no parent directory is searched.
[[nodiscard]] std::expected<std::filesystem::path, Error> resolve_root(const std::filesystem::path& project);

}  // namespace oskvel
