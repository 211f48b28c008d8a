// add: registers one file as an asset.
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "core/commands/commands.hpp"
#include "cli/commands/reports.hpp"

namespace oskvel {

void print_added(Output& output, const Asset& asset) {
    output.out("Added asset '" + escape_controls(asset.id) + "' (" + escape_controls(asset.path) + ", " +
               std::to_string(asset.size) + " bytes, role " + escape_controls(asset.role) + ")\n");
}

namespace {

void define(CLI::App& command) {
    command.add_option("path")
        ->description("File to register, relative to the project root")
        ->type_name("PATH")
        ->required();
    command.add_option("--id")
        ->description("Asset id (auto-minted from the filename stem by default)")
        ->type_name("ID")
        ->check(utf8_text());
    command.add_option("--role")
        ->description("What the asset is for; open vocabulary (e.g. mix, stem, reference)")
        ->type_name("ROLE")
        ->default_str("mix")
        ->check(utf8_text());
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto asset = add(root, arguments.path("path"), arguments.value("--id"), arguments.value("--role").value_or(""));
    if (!asset) return report_error(output, asset.error());
    print_added(output, *asset);
    return EXIT_OK;
}

}  // namespace

const Subcommand add_command{
    .name = "add",
    .about = "Register a file as an asset, recording its sha256, size, and path",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
