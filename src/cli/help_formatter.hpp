// The help page's layout: CLI11's own, with positionals shown by their value name and the
// subcommand shown as required in the usage line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace oskvel {

// Positionals are shown by their value name, as <PATH>, in the usage line and the help page.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    // The parser is told that the subcommand is optional so that its absence can be reported
    // in our own words; the usage line still shows it as required.
    std::string make_usage(const CLI::App* app, std::string name) const override;
};

}  // namespace oskvel
