#include "cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "base/text.hpp"
#include "base/try.hpp"

namespace oskvel {

namespace {

constexpr std::string_view ABOUT =
    "Record and verify the provenance of derived audio via a portable project manifest.";

constexpr std::string_view PROJECT_HELP =
    "Project root directory (defaults to the current directory). Names the root itself: the manifest must "
    "be exactly `<dir>/oskvel.project.json`; no parent directory is searched. `global` so it is accepted "
    "before or after the subcommand";

constexpr std::string_view DEFAULT_PROJECT = ".";
constexpr std::string_view DEFAULT_ROLE = "mix";

// Positionals are shown by their value name, as <PATH>, in the usage line and the help page.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
        if (is_positional) return "<" + opt->get_type_name() + ">";
        return CLI::Formatter::make_option_name(opt, is_positional);
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_positional()) return {};
        return CLI::Formatter::make_option_opts(opt);
    }
    // The parser is told that the subcommand is optional so that its absence can be reported
    // in our own words; the usage line still shows it as required.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        constexpr std::string_view OPTIONAL_SUBCOMMAND = " [SUBCOMMAND]";
        if (auto at = usage.find(OPTIONAL_SUBCOMMAND); at != std::string::npos) {
            usage.replace(at, OPTIONAL_SUBCOMMAND.size(), " <COMMAND>");
        }
        return usage;
    }
};

// Text values must be valid UTF-8; paths are taken as raw bytes and get no such check.
const CLI::Validator& utf8_text() {
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            return is_valid_utf8(value) ? std::string{} : std::string{"invalid UTF-8 was detected"};
        },
        "", "UTF-8");
    return validator;
}

// The global option is defined on the top level and once more on every subcommand, so that it
// is accepted on both sides of the subcommand name. CLI11's fallthrough() would do the same for
// --project but would also let `init --version` reach the top-level version flag.
void add_project_option(CLI::App& app) {
    app.add_option("--project")
        ->description(std::string(PROJECT_HELP))
        ->type_name("PROJECT")
        ->default_str(std::string(DEFAULT_PROJECT));
}

CLI::App* add_command(CLI::App& app, const char* name, const char* about) {
    CLI::App* sub = app.add_subcommand(name, about);
    add_project_option(*sub);
    return sub;
}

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

// A command-line error: the message, the usage line of the command it concerns, and a pointer
// to the help. Messages may quote arguments, which need not be valid UTF-8 and may hold control
// characters.
ParseExit usage_error(const CLI::App& context, const std::string& message) {
    std::string usage = HelpFormatter().make_usage(&context, command_path(context));
    return ParseExit{EXIT_USAGE, {},
                     "error: " + escape_controls(lossy_utf8(message)) + "\n\n" + usage +
                         "\nFor more information, try '--help'.\n"};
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

// CLI11 2.1 splits `--opt=` into the name and an empty value and then reads it exactly like
// `--opt`: an option takes the next argument as its value, and a flag is simply set. Written
// after "=", the empty text is the value, so it is passed on as the separate empty argument
// that the parser does take as the value; a flag given any value after "=" is refused in the
// parser's words for `--json=false`. An argument counts as an option as the parser reads it:
// not after `--` and not as the value of an option given without "=".
std::expected<std::vector<std::string>, ParseExit> spell_out_empty_values(const CLI::App& app,
                                                                          const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    const CLI::App* context = &app;
    bool value_next = false;
    bool positional_only = false;
    for (const std::string& arg : args) {
        out.push_back(arg);
        if (positional_only) continue;
        if (value_next) {
            value_next = false;
            continue;
        }
        if (arg == "--") {
            positional_only = true;
            continue;
        }
        std::string name;
        std::string value;
        if (!CLI::detail::split_long(arg, name, value)) {
            // The first subcommand name selects the options that apply from here on.
            if (context == &app) {
                for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
                    if (sub->check_name(arg)) context = sub;
                }
            }
            continue;
        }
        const CLI::Option* opt = context->get_option_no_throw("--" + name);
        if (opt == nullptr) continue;
        const bool has_equals = arg.size() > name.size() + 2;
        if (opt->get_items_expected_max() == 0) {
            if (has_equals) {
                return std::unexpected(usage_error(*context, CLI::ArgumentMismatch::FlagOverride(name).what()));
            }
        } else if (!has_equals) {
            value_next = true;
        } else if (value.empty()) {
            out.back().pop_back();
            out.emplace_back();
        }
    }
    return out;
}

std::optional<std::string> value_of(const CLI::App& app, const std::string& id) {
    const CLI::Option* opt = app.get_option(id);
    if (opt->count() == 0) return std::nullopt;
    return opt->as<std::string>();
}

ParseExit missing_argument(const CLI::App& context, const char* id) {
    return usage_error(context, std::string("the following required argument was not provided: ") + id);
}

// `help` alone prints the top-level page; `help NAME` that of the subcommand NAME.
ParseExit help_command(const CLI::App& app, const CLI::App& help) {
    const std::optional<std::string> name = value_of(help, "command");
    if (!name) {
        return ParseExit{EXIT_OK, app.get_formatter()->make_help(&app, std::string(PROGRAM_NAME),
                                                                 CLI::AppFormatMode::Normal),
                         {}};
    }
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == *name) return ParseExit{EXIT_OK, sub->help(std::string(PROGRAM_NAME)), {}};
    }
    return usage_error(help, "the subcommand '" + lossy_utf8(*name) + "' wasn't recognized");
}

// Reads the values out of a successful parse, by argument id.
std::expected<Cli, ParseExit> extract(const CLI::App& app) {
    const auto selected = app.get_subcommands();
    if (selected.empty()) return std::unexpected(usage_error(app, "a subcommand is required but one was not provided"));
    const CLI::App& sub = *selected.front();
    const std::string& name = sub.get_name();
    if (name == "help") return std::unexpected(help_command(app, sub));

    // A value given after the subcommand name comes later on the command line, so it wins.
    std::optional<std::string> project = value_of(sub, "--project");
    if (!project) project = value_of(app, "--project");
    Cli cli{std::filesystem::path(project.value_or(std::string(DEFAULT_PROJECT))), Verify{}};

    if (name == "init") {
        cli.command = Init{value_of(sub, "--name")};
    } else if (name == "add") {
        std::optional<std::string> path = value_of(sub, "path");
        if (!path) return std::unexpected(missing_argument(sub, "path"));
        cli.command = Add{std::filesystem::path(*path), value_of(sub, "--id"),
                          value_of(sub, "--role").value_or(std::string(DEFAULT_ROLE))};
    } else if (name == "import") {
        std::optional<std::string> job = value_of(sub, "job");
        if (!job) return std::unexpected(missing_argument(sub, "job"));
        cli.command = Import{std::filesystem::path(*job)};
    } else if (name == "verify") {
        cli.command = Verify{};
    } else if (name == "show") {
        cli.command = Show{sub.get_option("--json")->count() > 0};
    } else {
        return std::unexpected(usage_error(app, "the subcommand '" + name + "' wasn't recognized"));
    }
    return cli;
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
    add_project_option(*app);

    CLI::App* init = add_command(*app, "init", "Initialize the project directory as an oskvel project");
    init->add_option("--name")
        ->description("Project name (defaults to the directory name)")
        ->type_name("NAME")
        ->check(utf8_text());

    CLI::App* add = add_command(*app, "add", "Register a file as an asset, recording its sha256, size, and path");
    add->add_option("path")
        ->description("File to register, relative to the project root")
        ->type_name("PATH")
        ->required();
    add->add_option("--id")
        ->description("Asset id (auto-minted from the filename stem by default)")
        ->type_name("ID")
        ->check(utf8_text());
    add->add_option("--role")
        ->description("What the asset is for; open vocabulary (e.g. mix, stem, reference)")
        ->type_name("ROLE")
        ->default_str(std::string(DEFAULT_ROLE))
        ->check(utf8_text());

    CLI::App* import = add_command(*app, "import",
                                   "Import a completed oskvel job: register its input, stems, and the derivation "
                                   "that ties them together");
    import->add_option("job")
        ->description(
            "Path to the job's `job.json`: relative to the project root, or an absolute path that resolves "
            "inside it")
        ->type_name("JOB")
        ->required();

    add_command(*app, "verify", "Check that each registered file still matches its recorded identity");

    CLI::App* show = add_command(*app, "show", "Print a readable overview of the project, its assets, and derivations");
    show->add_flag("--json")
        ->description("Emit the manifest verbatim as JSON instead of the human overview")
        ->disable_flag_override();

    CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("command")->description("The subcommand whose help to print")->type_name("COMMAND");

    return app;
}

std::expected<Cli, ParseExit> Cli::parse(const std::vector<std::string>& args) {
    std::unique_ptr<CLI::App> app = definition();
    if (args.empty()) return std::unexpected(ParseExit{EXIT_USAGE, {}, app->help()});

    TRY_ASSIGN(const std::vector<std::string> spelled, spell_out_empty_values(*app, args));
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(spelled.rbegin(), spelled.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        return std::unexpected(from_parse_error(*app, e));
    }
    return extract(*app);
}

}  // namespace oskvel
