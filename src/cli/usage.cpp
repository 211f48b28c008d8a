#include "cli/usage.hpp"

#include <vector>

#include "base/text.hpp"
#include "cli/help_formatter.hpp"

namespace oskvel {

namespace {

// The command that a parse error concerns: the selected subcommand, if any.
const CLI::App& context_of(const CLI::App& app) {
    const auto selected = app.get_subcommands();
    return selected.empty() ? app : *selected.front();
}

std::string command_path(const CLI::App& context) {
    std::string path(PROGRAM_NAME);
    if (context.get_parent() != nullptr) path += " " + context.get_name();
    return path;
}

}  // namespace

ParseExit usage_error(const CLI::App& context, const std::string& message) {
    std::string usage = HelpFormatter().make_usage(&context, command_path(context));
    return ParseExit{EXIT_USAGE, {},
                     "error: " + escape_controls(lossy_utf8(message)) + "\n\n" + usage +
                         "\nFor more information, try '--help'.\n"};
}

ParseExit missing_argument(const CLI::App& context, const std::string& name) {
    return usage_error(context, "the following required argument was not provided: " + name);
}

ParseExit from_parse_error(const CLI::App& app, const CLI::ParseError& e) {
    const std::string kind = e.get_name();
    if (kind == "CallForHelp" || kind == "CallForAllHelp") return ParseExit{EXIT_OK, app.help(), {}};
    if (kind == "CallForVersion") return ParseExit{EXIT_OK, std::string(e.what()) + "\n", {}};
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // CLI11 2.1 lists the left-over arguments in reverse order; name the first one instead.
        // The top level's left-overs precede those of the subcommand on the command line.
        const std::vector<std::string> extras = app.remaining(true);
        if (!extras.empty()) return usage_error(context_of(app), "unexpected argument '" + extras.front() + "' found");
    }
    return usage_error(context_of(app), e.what());
}

}  // namespace oskvel
