// Helpers for the tests that hold the manual page and the bash completion to the program: where
// the source tree is, running other programs, and reading the help pages that the parser prints.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace oskvel::testing {

// The top directory of the source tree.
[[nodiscard]] std::filesystem::path source_dir();

// Whether `name` is an executable file in one of the directories of PATH.
[[nodiscard]] bool on_path(std::string_view name);

// One row of a help page: the name column ("--role ROLE=mix", "<PATH>", "init") and the text.
struct HelpEntry {
    std::string name;
    std::string text;
};

// A help page as the parser prints it: the about text above the usage line, then the rows of
// its Positionals, Options and Subcommands sections.
struct HelpPage {
    std::string about;
    std::vector<HelpEntry> positionals;
    std::vector<HelpEntry> options;
    std::vector<HelpEntry> subcommands;
};

[[nodiscard]] HelpPage parse_help(std::string_view text);

// The long forms in an option's name column: "-h,--help" gives --help.
[[nodiscard]] std::vector<std::string> long_flags(const HelpEntry& option);

}  // namespace oskvel::testing
