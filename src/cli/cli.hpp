// The command line: its definition for CLI11, and the parse into a `Cli` value. Parsing never
// prints or exits; help, the version and command-line errors come back as a `ParseExit` that
// says what to print where and with which status to end. The subcommands themselves are in
// src/cli/commands/.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/program.hpp"
#include "cli/subcommand.hpp"
#include "cli/usage.hpp"

namespace oskvel {

struct Cli {
    std::filesystem::path project;  // raw bytes as typed; "." when absent
    const Subcommand* command = nullptr;
    Arguments arguments;

    friend bool operator==(const Cli&, const Cli&) = default;

    // A fresh command-line definition on each call.
    [[nodiscard]] static std::unique_ptr<CLI::App> definition();

    // Parses the arguments that follow the program name (raw bytes). No arguments at all
    // give the help page on standard error with status 2.
    [[nodiscard]] static std::expected<Cli, ParseExit> parse(const std::vector<std::string>& args);
};

}  // namespace oskvel
