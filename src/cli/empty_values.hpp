// A pre-pass over the arguments before CLI11 reads them, so that `--opt=` means the empty
// value and a flag given a value after "=" is refused.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <string>
#include <vector>

#include "cli/usage.hpp"

namespace oskvel {

// CLI11 2.1 splits `--opt=` into the name and an empty value and then reads it exactly like
// `--opt`: an option takes the next argument as its value, and a flag is simply set. Written
// after "=", the empty text is the value, so it is passed on as the separate empty argument
// that the parser does take as the value; a flag given any value after "=" is refused in the
// parser's words for `--json=false`. An argument counts as an option as the parser reads it:
// not after `--` and not as the value of an option given without "=". `app` is the whole
// definition; the arguments are in command-line order.
[[nodiscard]] std::expected<std::vector<std::string>, ParseExit> spell_out_empty_values(
    const CLI::App& app, const std::vector<std::string>& args);

}  // namespace oskvel
