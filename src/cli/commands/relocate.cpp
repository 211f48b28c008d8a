// relocate: records the new path of an asset whose file was moved.
#include "core/commands/relocate.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"

namespace oskvel {

namespace {

// Writes one line with the id, the old path and the new path, each escaped. For example:
// "Relocated asset 'a1': old.wav -> new.wav".
void print_relocated(Output& output, const Relocated& relocated) {
    output.out("Relocated asset '" + escape_controls(relocated.id) + "': " + escape_controls(relocated.old_path) +
               " -> " + escape_controls(relocated.new_path) + "\n");
}

void define(CLI::App& command) {
    // Only the asset name is checked as UTF-8 text by the parser. The new path has no such check
    // and is read with arguments.path.
    command.add_option("asset")
        ->description("The asset to relocate: its id or its recorded path")
        ->type_name("ASSET")
        ->required()
        ->check(utf8_text());
    command.add_option("new-path")
        ->description("Where its file lives now, relative to the project root")
        ->type_name("NEWPATH")
        ->required();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // Both positionals are required, so the parser has already rejected a call without an asset.
    // The value_or("") fallback is never the empty text in practice.
    auto relocated = relocate(root, arguments.value("asset").value_or(""), arguments.path("new-path"));
    if (!relocated) return report_error(output, relocated.error());
    print_relocated(output, *relocated);
    return EXIT_OK;
}

}  // namespace

const Subcommand relocate_command{
    .name = "relocate",
    .about = "Record that an asset's file now lives at another path",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
