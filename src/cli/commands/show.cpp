// show: the project's overview, or its manifest verbatim.
#include "core/commands/show.hpp"
#include "cli/commands/commands.hpp"

namespace oskvel {

namespace {

void define(CLI::App& command) {
    command.add_flag("--json")
        ->description("Emit the manifest verbatim as JSON instead of the human overview")
        ->disable_flag_override();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto shown = show(root);
    if (!shown) return report_error(output, shown.error());
    if (!arguments.has("--json")) {
        output.out(shown->text);
        return EXIT_OK;
    }
    // The manifest's bytes exactly as read; nothing is buffered, so the write is the flush.
    return write_document(output, shown->json, "manifest") ? EXIT_OK : EXIT_FAILURE_REPORTED;
}

}  // namespace

const Subcommand show_command{
    .name = "show",
    .about = "Print a readable overview of the project, its assets, and derivations",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
