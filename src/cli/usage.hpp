// Command-line errors, help and the version: the parser's decision to end the process instead
// of running a command. Nothing here prints; the runner writes what a `ParseExit` holds.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "cli/program.hpp"

namespace oskvel {

// `out` goes to standard output and `err` to standard error, then the process exits with
// `status`.
struct ParseExit {
    int status = EXIT_USAGE;
    std::string out;
    std::string err;
};

// A command-line error: the message, the usage line of the command it concerns (the top level
// or a subcommand), and a pointer to the help. Messages may quote arguments, which need not be
// valid UTF-8 and may hold control characters; they are shown escaped.
[[nodiscard]] ParseExit usage_error(const CLI::App& context, const std::string& message);

// A required positional (by its name, e.g. "path") that the parse left without a value.
[[nodiscard]] ParseExit missing_argument(const CLI::App& context, const std::string& name);

// What CLI11's parse error means for the user: help or the version on standard output with
// status 0, anything else a usage error about the selected subcommand, if any.
[[nodiscard]] ParseExit from_parse_error(const CLI::App& app, const CLI::ParseError& e);

}  // namespace oskvel
