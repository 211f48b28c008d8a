// merge: git's merge driver for the manifest, three versions merged by record.
#include "core/team/merge.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"

namespace oskvel {

namespace {

void define(CLI::App& command) {
    command.add_option("base")
        ->description("The common ancestor's manifest (git's %O); an empty file when it had none")
        ->type_name("BASE")
        ->required();
    command.add_option("ours")
        ->description("Our manifest (git's %A), replaced by the result")
        ->type_name("OURS")
        ->required();
    command.add_option("theirs")->description("Their manifest (git's %B)")->type_name("THEIRS")->required();
}

// merge_files gets the root and the three paths. An error result means the merge itself failed. A
// value is the list of conflicts left, and an empty list means every record merged.
int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto conflicts = merge_files(root, arguments.path("base"), arguments.path("ours"), arguments.path("theirs"));
    if (!conflicts) return report_error(output, conflicts.error());
    if (conflicts->empty()) return EXIT_OK;
    // Each conflict may give several reasons, and each reason is its own warning line with control
    // characters escaped. The count line comes after all of them: for example, two conflicts give
    // "error: 2 merge conflicts left, …".
    for (const Conflict& c : *conflicts) {
        for (const std::string& reason : c.reasons) output.err("warning: " + escape_controls(reason) + "\n");
    }
    const std::size_t n = conflicts->size();
    output.err("error: " + std::to_string(n) + (n == 1 ? " merge conflict" : " merge conflicts") +
               " left, our side kept meanwhile; settle with `oskvel-project resolve --ours|--theirs [ID...]`\n");
    // A merge driver that exits non-zero tells git the file is still conflicted. This happens here
    // even though the manifest has been written with our side.
    return EXIT_FAILURE_REPORTED;
}

}  // namespace

const Subcommand merge_command{
    .name = "merge",
    .about = "Merge three versions of the manifest by record id, as git's merge driver",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
