/*
 * Adjusts CLI11's help text in three places. Positionals are named by their type name in angle
 * brackets and get no option text. The usage line's optional subcommand placeholder is shown as a
 * required <COMMAND>.
 */
#include "cli/help_formatter.hpp"

#include <string_view>
#include <utility>

namespace oskvel {

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
    if (is_positional) return "<" + opt->get_type_name() + ">";
    return CLI::Formatter::make_option_name(opt, is_positional);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
    if (opt->get_positional()) return {};
    return CLI::Formatter::make_option_opts(opt);
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    constexpr std::string_view OPTIONAL_SUBCOMMAND = " [SUBCOMMAND]";
    // Only the first occurrence is replaced; a usage line without the placeholder is returned
    // unchanged.
    if (auto at = usage.find(OPTIONAL_SUBCOMMAND); at != std::string::npos) {
        usage.replace(at, OPTIONAL_SUBCOMMAND.size(), " <COMMAND>");
    }
    return usage;
}

}  // namespace oskvel
