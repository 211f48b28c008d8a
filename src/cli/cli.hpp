// The command line: its definition for CLI11, and the parse into a `Cli` value. Parsing never
// prints or exits; help, the version and command-line errors come back as a `ParseExit` that
// says what to print where and with which status to end.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oskvel {

inline constexpr std::string_view PROGRAM_NAME = "oskvel-project";
inline constexpr std::string_view PROGRAM_VERSION = "0.1.0";

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_REPORTED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Init {
    std::optional<std::string> name;
    friend bool operator==(const Init&, const Init&) = default;
};
struct Add {
    std::filesystem::path path;
    std::optional<std::string> id;
    std::string role;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Import {
    std::filesystem::path job;
    friend bool operator==(const Import&, const Import&) = default;
};
struct Verify {
    friend bool operator==(const Verify&, const Verify&) = default;
};
struct Show {
    bool json = false;
    friend bool operator==(const Show&, const Show&) = default;
};

using Command = std::variant<Init, Add, Import, Verify, Show>;

// The parser's decision to end the process instead of running a command: `out` goes to
// standard output and `err` to standard error, then the process exits with `status`.
struct ParseExit {
    int status = EXIT_USAGE;
    std::string out;
    std::string err;
};

struct Cli {
    std::filesystem::path project;  // raw bytes as typed; "." when absent
    Command command;

    friend bool operator==(const Cli&, const Cli&) = default;

    // A fresh command-line definition on each call.
    [[nodiscard]] static std::unique_ptr<CLI::App> definition();

    // Parses the arguments that follow the program name (raw bytes). No arguments at all
    // give the help page on standard error with status 2.
    [[nodiscard]] static std::expected<Cli, ParseExit> parse(const std::vector<std::string>& args);
};

}  // namespace oskvel
