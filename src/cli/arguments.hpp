// The values of a parsed subcommand, read out of CLI11 by the names its definition gives them,
// so that the parser needs to know nothing of any one command.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/usage.hpp"

namespace oskvel {

class Arguments {
public:
    // By name as defined: "path" for a positional, "--id" for an option. An option's values
    // are raw bytes as typed; a flag that was given has no values.
    using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

    Arguments() = default;
    explicit Arguments(Values values) : values_(std::move(values)) {}

    // Whether the argument was given, or has a default.
    [[nodiscard]] bool has(std::string_view name) const { return values_.contains(name); }
    // Every value, in command-line order; empty for a flag and for an argument not given.
    [[nodiscard]] const std::vector<std::string>& all(std::string_view name) const;
    // The value of a single-valued option or positional; none when it was not given and has
    // no default.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    // The value of a required positional, taken as a path.
    [[nodiscard]] std::filesystem::path path(std::string_view name) const;

    [[nodiscard]] const Values& values() const { return values_; }
    friend bool operator==(const Arguments&, const Arguments&) = default;

private:
    Values values_;
};

// Reads the values of the selected subcommand `command` after a successful parse. An option
// that was not given takes the default its help shows, so the two cannot drift apart. The
// global --project and the help flag are not among them. A required argument without a
// value is a usage error.
[[nodiscard]] std::expected<Arguments, ParseExit> read_arguments(const CLI::App& command);

// The value of the option or positional `name` of `app`, when it was given.
[[nodiscard]] std::optional<std::string> given_value(const CLI::App& app, const std::string& name);

// Text values must be valid UTF-8; paths are taken as raw bytes and get no such check.
[[nodiscard]] const CLI::Validator& utf8_text();

}  // namespace oskvel
