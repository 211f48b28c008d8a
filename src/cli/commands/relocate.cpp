// relocate: records the new path of an asset whose file was moved.
#include "core/commands/relocate.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"

namespace oskvel {

namespace {

void print_relocated(Output& output, const Relocated& relocated) {
    std::string what = "asset '";
    if (relocated.kind == Relocated::Kind::JobRecord) what = "job record of derivation '";
    if (relocated.kind == Relocated::Kind::ComparisonRecord) what = "comparison record of evaluation '";
    output.out("Relocated " + what + escape_controls(relocated.id) + "': " + escape_controls(relocated.old_path) +
               " -> " + escape_controls(relocated.new_path) + "\n");
}

void define(CLI::App& command) {
    command.add_option("asset")
        ->description(
            "The asset to relocate (its id or its recorded path), the recorded path of a job or comparison record, "
            "or a folder")
        ->type_name("ASSET")
        ->required()
        ->check(utf8_text());
    command.add_option("new-path")
        ->description("Where its file (or the folder) lives now, relative to the project root")
        ->type_name("NEWPATH")
        ->required();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto relocated = relocate_all(root, arguments.value("asset").value_or(""), arguments.path("new-path"));
    if (!relocated) return report_error(output, relocated.error());
    for (const Relocated& r : *relocated) print_relocated(output, r);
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
