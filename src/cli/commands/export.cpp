// export: hands the project over as a checksum list, a PROV-JSON document or a BagIt bag.
#include <sys/stat.h>
#include <unistd.h>

#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/format_option.hpp"
#include "cli/program.hpp"
#include "core/exports/export.hpp"

namespace oskvel {

namespace {

// Exports the project in a chosen format to a path under the root or to standard output.
// --hard-links is accepted only for formats that write a directory, and its error names those
// formats. When the target is standard output, the document is written whole and no report line
// follows. Otherwise a line counts the exported assets and records and names the destination. The
// export's software agent is the program's name and version.
void define(CLI::App& command) {
    add_format_option(command, export_formats(), "What to write")->required();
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
    // The typed path is resolved against the root, the same way the exported file is.
    const std::filesystem::path path = root / typed;
    struct stat link {};
    struct stat target {};
    struct stat out {};
    // True only when the path is itself a symbolic link whose target has the same device and inode
    // as this process's standard output; any failing call yields false, and the path is treated as
    // a file.
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const ExportFormat& format = chosen_format(export_formats(), arguments);
    const bool hard_links = arguments.has("--hard-links");
    if (hard_links && !format.directory) {
        std::string directories;
        for (const ExportFormat& f : export_formats()) {
            // Example: with directory formats A and B, the message reads "--hard-links is for
            // --format A or B only".
            if (f.directory) directories += std::string(directories.empty() ? "" : " or ") + std::string(f.name);
        }
        return report_error(output, make_error("--hard-links is for --format {} only", directories));
    }
    const std::string typed = arguments.value("--output").value_or("-");
    // Only "-" or, for formats that are not directories, a link to standard output becomes
    // nullopt; a directory format always gets a real path.
    const std::optional<std::filesystem::path> path = typed == "-" ||
                                                              (!format.directory && names_standard_output(root, typed))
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
    // The records clause is left out at zero: "Exported 1 asset as F to P" versus "Exported 4
    // assets and 2 records as F to P".
    if (exported->records > 0) {
        line += compose(" and {} {}", exported->records, exported->records == 1 ? "record" : "records");
    }
    output.out(compose("{} as {} to {}\n", line, format.name, display_path(*path)));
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
