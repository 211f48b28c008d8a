// init: makes the directory a project by writing a fresh manifest into it.
#include "core/commands/init.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"

namespace oskvel {

void print_init(Output& output, const std::string& name, const std::filesystem::path& manifest) {
    output.out("Initialized oskvel project '" + escape_controls(name) + "' (" + display_path(manifest) + ")\n");
}

namespace {

void define(CLI::App& command) {
    command.add_option("--name")
        ->description("Project name (defaults to the directory name)")
        ->type_name("NAME")
        ->check(utf8_text());
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    std::string name;
    if (std::optional<std::string> given = arguments.value("--name")) {
        name = std::move(*given);
    } else {
        // The root is canonical, so its final component is a real name unless the root is "/".
        const std::string last = root.filename().native();
        if (last.empty() || !is_valid_utf8(last)) {
            output.err(compose("error: cannot derive a project name from {}; pass --name\n", display_path(root)));
            return EXIT_FAILURE_REPORTED;
        }
        name = last;
    }
    auto manifest = init(root, name);
    if (!manifest) return report_error(output, manifest.error());
    print_init(output, name, *manifest);
    return EXIT_OK;
}

}  // namespace

const Subcommand init_command{
    .name = "init",
    .about = "Initialize the project directory as an oskvel project",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
