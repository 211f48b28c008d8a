// export: hands the project over as a checksum list, a PROV-JSON document or a BagIt bag.
#include <array>

#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "core/exports/export.hpp"

namespace oskvel {

namespace {

constexpr std::array<ExportFormat, 3> FORMATS{ExportFormat::Sha256sum, ExportFormat::ProvJson, ExportFormat::Bagit};

void define(CLI::App& command) {
    std::vector<std::string> names;
    for (ExportFormat f : FORMATS) names.emplace_back(export_format_name(f));
    command.add_option("--format")
        ->description("What to write: sha256sum (a checksum list), prov-json (W3C PROV) or bagit (a BagIt bag)")
        ->type_name("FORMAT")
        ->required()
        ->check(CLI::IsMember(names));
    command.add_option("--output")
        ->description("Where to write it, relative to the project root; - for standard output (not for bagit)")
        ->type_name("PATH")
        ->required();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const std::string name = arguments.value("--format").value_or("");
    ExportFormat format = ExportFormat::Sha256sum;
    for (ExportFormat f : FORMATS) {
        if (export_format_name(f) == name) format = f;
    }
    const std::string typed = arguments.value("--output").value_or("-");
    const std::optional<std::filesystem::path> path = typed == "-" ? std::nullopt
                                                                   : std::optional<std::filesystem::path>(typed);
    auto exported = export_project(root, format, path);
    if (!exported) return report_error(output, exported.error());
    if (!path) {
        return write_document(output, exported->document, "export") ? EXIT_OK : EXIT_FAILURE_REPORTED;
    }
    output.out(compose("Exported {} {} as {} to {}\n", exported->assets, exported->assets == 1 ? "asset" : "assets",
                       export_format_name(format), display_path(*path)));
    return EXIT_OK;
}

}  // namespace

const Subcommand export_command{
    .name = "export",
    .about = "Re-verify every file, then hand the project over in a form that other tools check",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
