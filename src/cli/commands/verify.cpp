// verify: re-hashes the registered files and records, all or a selection, and reports what
// still matches, as lines to read or as JSON Lines.
#include "core/commands/verify.hpp"
#include "base/duration.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "cli/progress_line.hpp"
#include "core/formats/verify_json.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace {

// The JSON Lines go out in pieces of about this size rather than one write per line.
constexpr std::size_t JSON_FLUSH_BYTES = 64 * 1024;

// The warning of one entry that did not verify, or nothing.
std::optional<std::string> status_warning(const VerifyEntry& entry) {
    // Verified and Skipped leave the switch with no text, so a skipped entry prints nothing. A
    // verified entry prints something only through entry_warning's audio fault.
    switch (entry.status) {
        case Status::Modified:
            // Only an asset with an essence digest (audio on) is told apart by its audio.
            if (entry.audio_identical) {
                return "warning: " + escape_controls(entry.path) +
                       (*entry.audio_identical ? " modified (metadata only changed, audio identical)\n"
                                               : " modified (audio changed)\n");
            }
            return "warning: " + escape_controls(entry.path) + " modified (contents changed)\n";
        case Status::Missing: return "warning: " + escape_controls(entry.path) + " missing (file not found)\n";
        case Status::Unreadable:
            // Both the path and the read error's text go through escape_controls before they are
            // joined into the line.
            return compose("warning: {} unreadable ({})\n", escape_controls(entry.path), escape_controls(entry.error));
        case Status::Verified:
        case Status::Skipped: break;
    }
    return std::nullopt;
}

// The warnings of one entry: its status when it did not verify, then a fault of its audio.
std::optional<std::string> entry_warning(const VerifyEntry& entry) {
    std::optional<std::string> warning = status_warning(entry);
    // An audio fault is appended after any status warning. value_or("") lets an entry with no
    // status warning, such as a verified file, still get the "audio damaged" line on its own.
    if (entry.audio_fault) {
        warning = warning.value_or("") + compose("warning: {} audio damaged ({})\n", escape_controls(entry.path),
                                                 escape_controls(*entry.audio_fault));
    }
    return warning;
}

// The lines after the entries, all on standard error: the warning that the times were not
// recorded, then, when anything failed, the verdict, which stays the last line.
bool print_verdict(Output& output, const VerifyReport& report, const VerifyPrinting& how) {
    // A failure to save the verification times only adds a warning; it never changes the result.
    if (report.stamps_not_saved) {
        output.err(compose("warning: verification times not recorded: {}\n",
                           manifest_write_error(*report.stamps_not_saved).text()));
    }
    // all_verified alone decides the result. When it holds, no verdict line is written at all.
    if (report.all_verified()) return true;
    std::string verdict = compose("error: verification failed: {} modified, {} missing", report.count(Status::Modified),
                                  report.count(Status::Missing));
    // The unreadable count appears only with --keep-going. For example, 2 modified, 0 missing and
    // 1 unreadable gives "error: verification failed: 2 modified, 0 missing, 1 unreadable".
    if (how.keep_going) verdict += compose(", {} unreadable", report.count(Status::Unreadable));
    output.err(verdict + "\n");
    return false;
}

}  // namespace

bool print_verify(Output& output, const VerifyReport& report, const VerifyPrinting& how) {
    // Assets are handled before records, each in report order. For each entry, its stdout line and
    // its stderr warning are written together, so the two streams stay in step.
    for (const auto* entries : {&report.assets, &report.records}) {
        for (const VerifyEntry& entry : *entries) {
            if (entry.status == Status::Verified) output.out("verified  " + escape_controls(entry.path) + "\n");
            if (auto warning = entry_warning(entry)) output.err(*warning);
        }
    }
    // The total includes skipped entries. For example, 3 skipped with a budget of 1h gives
    // "skipped 3 of 10 entries: time budget of …".
    const std::size_t total = report.assets.size() + report.records.size();
    // The skipped line needs both a non-zero skipped count and a --max-duration value. Without the
    // budget, skipped entries get no line of their own.
    if (const std::size_t skipped = report.count(Status::Skipped); skipped > 0 && how.max_duration) {
        output.out(compose("skipped {} of {} entries: time budget of {} spent\n", skipped, total,
                           format_duration(*how.max_duration)));
    }
    // An empty run is explained by --older-than first, else by --shard. With neither option, no
    // line explains why nothing was checked.
    if (total == 0 && how.older_than) {
        output.out(compose("nothing to verify: every selected asset was verified within {}\n",
                           format_duration(*how.older_than)));
    } else if (total == 0 && how.shard) {
        output.out(compose("nothing to verify: no selected asset or record falls in shard {}/{}\n", how.shard->index,
                           how.shard->count));
    }
    // The verdict is printed after everything else so it stays the last line.
    return print_verdict(output, report, how);
}

namespace {

// Returns the verdict as a bool when every write to stdout succeeded, or the IoError of a failed
// write. Warnings go to stderr entry by entry while the JSON is held in a buffer.
std::expected<bool, IoError> print_verify_json(Output& output, const VerifyReport& report, const VerifyPrinting& how) {
    std::string lines;
    // Each entry is tagged "asset" or "record" by the list it came from.
    for (const auto& [kind, entries] : {std::pair{"asset", &report.assets}, std::pair{"record", &report.records}}) {
        for (const VerifyEntry& entry : *entries) {
            append_verify_entry_json(lines, kind, entry);
            if (auto warning = entry_warning(entry)) output.err(*warning);
            // The buffer is written whole once it reaches 64 KiB, then cleared. It therefore holds
            // at most that much plus the entries added since the last write.
            if (lines.size() >= JSON_FLUSH_BYTES) {
                TRY(output.write_out(lines));
                lines.clear();
            }
        }
    }
    // The summary object comes last, after every entry line, and carries the stamping outcome.
    append_verify_summary_json(lines, report.assets, report.records, report.stamped, report.stamped_at);
    TRY(output.write_out(lines));
    // The verdict goes to stderr only after all the JSON has reached stdout.
    return print_verdict(output, report, how);
}

// A duration as the options take it; the units are spelled out in base/duration.hpp.
const CLI::Validator& duration() {
    // The validator is static, so it is built once and shared by --older-than and --max-duration.
    // In a CLI11 validator, an empty return accepts the value and any other text is the error
    // shown.
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            if (parse_duration(value)) return {};
            return "'" + value +
                   "' is not a duration: a positive whole number and one unit of s, m, h, d or w "
                   "(such as 90s, 12h, 30d, 2w)";
        },
        "", "DURATION");
    return validator;
}

// A share of the assets as K/N; the rule that assigns them is in core/team/shard.hpp.
const CLI::Validator& shard() {
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            if (parse_shard(value)) return {};
            return "'" + value + "' is not a shard: K/N, two whole numbers with K from 1 to N (such as 2/4)";
        },
        "", "K/N");
    return validator;
}

void define(CLI::App& command) {
    // The paths are optional; with none, selection.paths stays empty.
    command.add_option("path")
        ->description("Check only the files at or below these paths, relative to the project root")
        ->type_name("PATH")
        ->expected(0, -1)
        ->allow_extra_args();
    command.add_flag("--json")
        ->description("Emit one JSON object per file and a summary (JSON Lines) instead of the report")
        ->disable_flag_override();
    command.add_flag("--keep-going")
        ->description("Report a file that cannot be read as unreadable and go on")
        ->disable_flag_override();
    command.add_flag("--no-stamp")
        ->description("Record no verification times: take no lock and write nothing")
        ->disable_flag_override();
    command.add_option("--role")
        ->description("Check only the assets of this role, and no evaluation records")
        ->type_name("ROLE")
        ->check(utf8_text());
    command.add_option("--older-than")
        ->description("Check only the assets not verified within DURATION (such as 12h, 30d, 2w)")
        ->type_name("DURATION")
        ->check(duration());
    command.add_option("--max-duration")
        ->description("Start no further file once DURATION has passed; the rest is reported as skipped")
        ->type_name("DURATION")
        ->check(duration());
    command.add_option("--shard")
        ->description("Check only share K of N of the assets and records, chosen by a hash of their ids")
        ->type_name("K/N")
        ->check(shard());
}

// Returns nullopt when the option was absent. When it is present, the validator has already
// accepted the text, so parsing it again here succeeds.
std::optional<std::int64_t> duration_of(const Arguments& arguments, std::string_view name) {
    const auto text = arguments.value(name);
    return text ? parse_duration(*text) : std::nullopt;
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    VerifyOptions options;
    for (const std::string& path : arguments.all("path")) options.selection.paths.emplace_back(path);
    options.selection.role = arguments.value("--role");
    options.selection.older_than = duration_of(arguments, "--older-than");
    // The --shard text was checked by the same parse_shard in its validator.
    if (const auto text = arguments.value("--shard")) options.selection.shard = parse_shard(*text);
    options.keep_going = arguments.has("--keep-going");
    options.stamp = !arguments.has("--no-stamp");
    options.max_duration = duration_of(arguments, "--max-duration");
    // The printing options copy the limits of this run so the report can name them when it
    // explains skipped or empty results.
    const VerifyPrinting how{options.keep_going, options.max_duration, options.selection.older_than,
                             options.selection.shard};

    std::expected<VerifyReport, VerifyError> report = [&] {
        StderrProgress progress;
        return verify(root, options, progress.get());
    }();  // the progress line is gone before the report
    if (!report) return report_error(output, report.error());
    // The text report cannot fail to write by this path. It returns only the verdict, turned into
    // the exit status.
    if (!arguments.has("--json")) return print_verify(output, *report, how) ? EXIT_OK : EXIT_FAILURE_REPORTED;
    auto printed = print_verify_json(output, *report, how);
    // A failed write to stdout is its own error, told apart from a failed verification. The error
    // line goes to stderr.
    if (!printed) {
        output.err(compose("error: failed to write the report to stdout: {}\n", printed.error().text()));
        return EXIT_FAILURE_REPORTED;
    }
    return *printed ? EXIT_OK : EXIT_FAILURE_REPORTED;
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
