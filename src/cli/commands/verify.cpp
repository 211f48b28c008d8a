// verify: re-hashes every registered file and record and reports what still matches.
#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "core/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

bool print_verify(Output& output, const VerifyReport& report) {
    std::size_t modified = 0;
    std::size_t missing = 0;
    for (const auto* entries : {&report.assets, &report.records}) {
        for (const VerifyEntry& entry : *entries) {
            switch (entry.status) {
                case Status::Verified:
                    output.out("verified  " + escape_controls(entry.path) + "\n");
                    break;
                case Status::Modified:
                    ++modified;
                    output.err("warning: " + escape_controls(entry.path) + " modified (contents changed)\n");
                    break;
                case Status::Missing:
                    ++missing;
                    output.err("warning: " + escape_controls(entry.path) + " missing (file not found)\n");
                    break;
            }
        }
    }
    // After the entries, whose statuses it does not change; before the verdict, which stays
    // the last line.
    if (report.stamps_not_saved) {
        output.err(compose("warning: verification times not recorded: {}\n",
                           manifest_write_error(*report.stamps_not_saved).text()));
    }
    if (report.all_verified()) return true;
    output.err("error: verification failed: " + std::to_string(modified) + " modified, " + std::to_string(missing) +
               " missing\n");
    return false;
}

namespace {

void define(CLI::App&) {}

int run(Output& output, const std::filesystem::path& root, const Arguments&) {
    auto report = verify(root);
    if (!report) return report_error(output, report.error());
    return print_verify(output, *report) ? EXIT_OK : EXIT_FAILURE_REPORTED;
}

}  // namespace

const Subcommand verify_command{
    .name = "verify",
    .about = "Check that each registered file still matches its recorded identity",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
