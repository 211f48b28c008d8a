// add: registers one file as an asset, or many at once (folders walked with --recursive).
#include "core/commands/add.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "cli/progress_line.hpp"

namespace oskvel {

// Registers the given paths as assets through add_many, as one request, while a progress line runs
// on standard error, then prints what was added. A single typed path without --recursive is
// reported by print_added_assets alone. Any other call also ends with a count line from
// print_added_many. After each new asset come the report's same-audio pairings for it; one cursor
// reads them in the order of the added list.
void print_added(Output& output, const Asset& asset) {
    output.out("Added asset '" + escape_controls(asset.id) + "' (" + escape_controls(asset.path) + ", " +
               std::to_string(asset.size) + " bytes, role " + escape_controls(asset.role) + ")\n");
}

namespace {

// Each new asset, and after it the earlier asset whose audio it holds, if any.
void print_added_assets(Output& output, const AddManyReport& report) {
    // One cursor runs through same_audio for the whole loop, so its entries must be ordered by
    // their added index; each entry is printed after the asset at that index.
    auto same = report.same_audio.begin();
    for (std::size_t i = 0; i < report.added.size(); ++i) {
        print_added(output, report.added[i]);
        // Several earlier assets can share one new asset's audio, so every entry with index i is
        // printed before moving to the next asset.
        for (; same != report.same_audio.end() && same->added == i; ++same) {
            output.out("Asset '" + escape_controls(report.added[i].id) + "' has the same audio as asset '" +
                       escape_controls(same->asset_id) + "' (" + escape_controls(same->asset_path) + ")\n");
        }
    }
}

void print_added_many(Output& output, const AddManyReport& report) {
    print_added_assets(output, report);
    const std::size_t n = report.added.size();
    // Example: 3 added and 2 already registered prints "Added 3 assets (2 already registered)"; n
    // of 1 takes the singular "asset".
    output.out(
        compose("Added {} {} ({} already registered)\n", n, n == 1 ? "asset" : "assets", report.already_registered));
}

void define(CLI::App& command) {
    // With expected(1, max) and allow_extra_args, one or more paths are gathered under the single
    // name "path".
    command.add_option("path")
        ->description("File to register, relative to the project root")
        ->type_name("PATH")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->allow_extra_args()
        ->required();
    command.add_flag("--recursive")
        ->description("Register every file below each folder among the paths, skipping names that begin with '.'")
        ->disable_flag_override();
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
    const std::vector<std::string>& paths = arguments.all("path");
    const bool recursive = arguments.has("--recursive");
    const std::optional<std::string> id = arguments.value("--id");
    const std::string role = arguments.value("--role").value_or("");
    // One typed file is reported as its asset alone, without the count.
    const bool one = paths.size() == 1 && !recursive;
    // The request copies the typed paths; with --recursive, the folders among them are walked.
    AddRequest request{{paths.begin(), paths.end()}, recursive, id, role};
    // The immediately invoked lambda gives the progress object a scope that ends as soon as
    // add_many returns.
    std::expected<AddManyReport, AddError> report = [&] {
        StderrProgress progress;
        return add_many(root, request, progress.get());
    }();  // the progress line is gone before the report
    // A failed add prints nothing of the report; report_error chooses the exit code.
    if (!report) return report_error(output, report.error());
    if (one) {
        print_added_assets(output, *report);
    } else {
        print_added_many(output, *report);
    }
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
