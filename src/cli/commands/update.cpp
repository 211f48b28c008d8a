// update: records the new digest and size of assets whose files were changed.
#include "core/commands/update.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "cli/progress_line.hpp"

namespace oskvel {

namespace {

// A changed asset is printed with its new size and sha256. An unchanged asset gets a "nothing to
// do" line, so each requested asset gets exactly one line.
void print_updated(Output& output, const std::vector<UpdatedAsset>& updated) {
    for (const UpdatedAsset& u : updated) {
        const std::string id = escape_controls(u.asset.id);
        const std::string path = escape_controls(u.asset.path);
        if (u.changed) {
            output.out("Updated asset '" + id + "' (" + path + ", " + std::to_string(u.asset.size) + " bytes, sha256 " +
                       escape_controls(u.asset.sha256) + ")\n");
        } else {
            output.out("Asset '" + id + "' unchanged (" + path + "); nothing to do\n");
        }
    }
}

void define(CLI::App& command) {
    // The assets are given as one or more ids or recorded paths. Each is checked as UTF-8 text
    // before update sees it.
    command.add_option("asset")
        ->description("Assets to update: ids or recorded paths")
        ->type_name("ASSET")
        ->expected(1, -1)
        ->allow_extra_args()
        ->required()
        ->check(utf8_text());
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // The lambda is invoked at once, so the StderrProgress object is destroyed as soon as update
    // returns. That happens before either the error or the report below is written.
    auto updated = [&] {
        StderrProgress progress;
        return update(root, arguments.all("asset"), progress.get());
    }();  // the progress line is gone before the report
    // On failure no per-asset line is printed, only the error.
    if (!updated) return report_error(output, updated.error());
    print_updated(output, *updated);
    return EXIT_OK;
}

}  // namespace

const Subcommand update_command{
    .name = "update",
    .about = "Record the new sha256 and size of assets whose files changed",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
