// What the front end knows of one subcommand. Each lives in its own file under
// src/cli/commands/ and is listed in the table of src/cli/commands/commands.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string_view>

#include "cli/arguments.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"

namespace oskvel {

struct Subcommand {
    std::string_view name;
    // The one line under the subcommand's name on the top-level help page.
    std::string_view about;
    // Whether it hashes files: OpenSSL's SHA-256 is asked for before such a command starts, so
    // that a digest never fails half-way through it for a reason that lies in the installation.
    bool hashes;
    // Adds the subcommand's own options and positionals to `command`, which has the global
    // --project and the help flag already. Values come back in the `Arguments` by the names
    // given here.
    void (*define)(CLI::App& command);
    // Runs the core operation on the canonical project root and writes its report or error
    // through `output`; returns the exit status.
    int (*run)(Output& output, const std::filesystem::path& root, const Arguments& arguments);
};

}  // namespace oskvel
