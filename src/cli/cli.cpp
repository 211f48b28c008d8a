/*
 * Builds the CLI11 definition from the subcommand list and turns a command line into a Cli or a
 * ParseExit. parse makes a fresh definition, spells out empty values, reverses the arguments, and
 * catches CLI11's parse errors. extract then takes the selected subcommand: help is answered on
 * the spot, and any other is matched by name to its Subcommand so its values can be read out.
 */
#include "cli/cli.hpp"

#include <optional>

#include "base/text.hpp"
#include "base/try.hpp"
#include "cli/commands/commands.hpp"
#include "cli/empty_values.hpp"
#include "cli/help_formatter.hpp"
#include "cli/project_option.hpp"

namespace oskvel {

namespace {

constexpr std::string_view ABOUT =
    "Record and verify the provenance of derived audio via a portable project manifest.";

// `help` alone prints the top-level page; `help NAME` that of the subcommand NAME.
ParseExit help_command(const CLI::App& app, const CLI::App& help) {
    const std::optional<std::string> name = given_value(help, "command");
    if (!name) {
        // With no name given, the top-level page is returned with status OK.
        return ParseExit{EXIT_OK, app.get_formatter()->make_help(&app, std::string(PROGRAM_NAME),
                                                                 CLI::AppFormatMode::Normal),
                         {}};
    }
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        // The filter accepts every subcommand, so any defined name can be looked up, not just the
        // one that was parsed.
        if (sub->get_name() == *name) return ParseExit{EXIT_OK, sub->help(std::string(PROGRAM_NAME)), {}};
    }
    // The name is raw bytes, so it is made valid UTF-8 before it goes into the message.
    return usage_error(help, "the subcommand '" + lossy_utf8(*name) + "' wasn't recognized");
}

// Reads the values out of a successful parse.
std::expected<Cli, ParseExit> extract(const CLI::App& app) {
    const auto selected = app.get_subcommands();
    if (selected.empty()) return std::unexpected(usage_error(app, "a subcommand is required but one was not provided"));
    const CLI::App& sub = *selected.front();
    const std::string& name = sub.get_name();
    // help has no Subcommand entry, so its page is returned here as the exit.
    if (name == "help") return std::unexpected(help_command(app, sub));

    for (const Subcommand* command : subcommands()) {
        if (command->name != name) continue;
        TRY_ASSIGN(Arguments arguments, read_arguments(sub));
        return Cli{project_of(app, sub), command, std::move(arguments)};
    }
    return std::unexpected(usage_error(app, "the subcommand '" + name + "' wasn't recognized"));
}

}  // namespace

std::unique_ptr<CLI::App> Cli::definition() {
    auto app = std::make_unique<CLI::App>(std::string(ABOUT), std::string(PROGRAM_NAME));
    app->formatter(std::make_shared<HelpFormatter>());
    // Set before the subcommands are added, which copy the help flag from their parent.
    app->set_help_flag("-h,--help", "Print help");
    app->set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION),
                          "Print version")
        ->disable_flag_override();
    // At most one subcommand; a missing one is reported while reading the values out.
    app->require_subcommand(0, 1);
    // Both the top level and each subcommand get --project, so the option is accepted before or
    // after the subcommand name.
    add_project_option(*app);

    for (const Subcommand* command : subcommands()) {
        CLI::App* sub = app->add_subcommand(std::string(command->name), std::string(command->about));
        add_project_option(*sub);
        command->define(*sub);
    }

    CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("command")->description("The subcommand whose help to print")->type_name("COMMAND");

    return app;
}

std::expected<Cli, ParseExit> Cli::parse(const std::vector<std::string>& args) {
    std::unique_ptr<CLI::App> app = definition();
    // An empty command line is a usage exit that carries the top-level help.
    if (args.empty()) return std::unexpected(ParseExit{EXIT_USAGE, {}, app->help()});

    // Arguments are rewritten before CLI11 sees them, and a failure here is already a ParseExit.
    TRY_ASSIGN(const std::vector<std::string> spelled, spell_out_empty_values(*app, args));
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(spelled.rbegin(), spelled.rend());
    // CLI11 reports help, the version and errors by throwing, so each becomes a ParseExit instead
    // of printing or exiting.
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        return std::unexpected(from_parse_error(*app, e));
    }
    return extract(*app);
}

}  // namespace oskvel
