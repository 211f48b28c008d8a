// export: hands the project over as a checksum list, a PROV-JSON document or a BagIt bag.
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/program.hpp"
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
    command.add_flag("--hard-links")
        ->description(
            "bagit: link the payload to the project's files instead of copying it, so the bag changes with "
            "them")
        ->disable_flag_override();
}

// --output /dev/stdout, or another link to this process's standard output, is standard output
// itself: written there as with -, with no report line in the document's way.
bool names_standard_output(const std::filesystem::path& root, const std::filesystem::path& typed) {
    const std::filesystem::path path = root / typed;
    struct stat link {};
    struct stat target {};
    struct stat out {};
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const std::string name = arguments.value("--format").value_or("");
    ExportFormat format = ExportFormat::Sha256sum;
    for (ExportFormat f : FORMATS) {
        if (export_format_name(f) == name) format = f;
    }
    const bool hard_links = arguments.has("--hard-links");
    if (hard_links && format != ExportFormat::Bagit) {
        return report_error(output, make_error("--hard-links is for --format bagit only"));
    }
    const std::string typed = arguments.value("--output").value_or("-");
    const std::optional<std::filesystem::path> path = typed == "-" || (format != ExportFormat::Bagit &&
                                                                       names_standard_output(root, typed))
                                                          ? std::nullopt
                                                          : std::optional<std::filesystem::path>(typed);
    const ExportOptions options{.hard_links = hard_links,
                                .software_agent = compose("{} {}", PROGRAM_NAME, PROGRAM_VERSION)};
    auto exported = export_project(root, format, path, options);
    if (!exported) return report_error(output, exported.error());
    if (!path) {
        return write_document(output, exported->document, "export") ? EXIT_OK : EXIT_FAILURE_REPORTED;
    }
    std::string line = compose("Exported {} {}", exported->assets, exported->assets == 1 ? "asset" : "assets");
    if (exported->records > 0) {
        line += compose(" and {} {}", exported->records, exported->records == 1 ? "record" : "records");
    }
    output.out(compose("{} as {} to {}\n", line, export_format_name(format), display_path(*path)));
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
