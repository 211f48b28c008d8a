/*
 * Defines the --project option with its help text and "." default. It reads the value the user
 * gave, from the subcommand first and then the top level, and canonicalizes it into the root.
 */
#include "cli/project_option.hpp"

#include <optional>
#include <utility>
#include <string>

#include "base/file.hpp"
#include "base/text.hpp"
#include "cli/arguments.hpp"

namespace oskvel {

namespace {

constexpr std::string_view PROJECT_HELP =
    "Project root directory (defaults to the current directory). Names the root itself: the manifest must "
    "be exactly `<dir>/oskvel.project.json`; no parent directory is searched. `global` so it is accepted "
    "before or after the subcommand";

constexpr std::string_view DEFAULT_PROJECT = ".";

}  // namespace

void add_project_option(CLI::App& app) {
    app.add_option(std::string(PROJECT_OPTION))
        ->description(std::string(PROJECT_HELP))
        ->type_name("PROJECT")
        ->default_str(std::string(DEFAULT_PROJECT));
}

std::filesystem::path project_of(const CLI::App& app, const CLI::App& command) {
    // Example: `--project a init --project b` yields b, while `--project a init` yields a.
    std::optional<std::string> project = given_value(command, std::string(PROJECT_OPTION));
    if (!project) project = given_value(app, std::string(PROJECT_OPTION));
    return std::filesystem::path(project.value_or(std::string(DEFAULT_PROJECT)));
}

std::expected<std::filesystem::path, Error> resolve_root(const std::filesystem::path& project) {
    auto root = canonicalize(project);
    // The error names the path as typed, not a canonical form, because none could be obtained.
    if (!root) return fail("cannot access project directory {}: {}", display_path(project), root.error().text());
    return *std::move(root);
}

}  // namespace oskvel
