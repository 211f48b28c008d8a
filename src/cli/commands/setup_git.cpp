// setup-git: makes git merge the manifest by record and show its changes field by field.
#include <filesystem>

#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "core/team/git.hpp"

namespace oskvel {

namespace {

void define(CLI::App&) {}

int run(Output& output, const std::filesystem::path& root, const Arguments&) {
    // git runs the driver by this program's own path, whatever PATH holds where it runs.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return report_error(output, make_error("cannot find this program's own path: {}", error.message()));
    auto setup = setup_git(root, program);
    if (!setup) return report_error(output, setup.error());
    if (setup->changes.empty()) output.out("git is already set up for this project; nothing to do\n");
    for (const std::string& change : setup->changes) output.out(change + "\n");
    return EXIT_OK;
}

}  // namespace

const Subcommand setup_git_command{
    .name = "setup-git",
    .about = "Set up git to merge the manifest by record and to show its changes field by field",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
