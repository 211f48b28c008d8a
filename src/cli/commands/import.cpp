// import: records a completed job (its input, its stems and the derivation that ties them) or
// a listening comparison.
#include "core/imports/import.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "cli/progress_line.hpp"
#include "core/formats/record_text.hpp"

namespace oskvel {

// Imports one job or evaluation record through import() under a progress line, then prints one of
// four outcomes: a new job, a job already imported, a new evaluation, or an evaluation already
// imported. print_import picks the printer for each outcome with std::visit. For a job, it lists
// the input, each stem and the derivation, marking which were newly registered and which reused
// existing assets. stem_tally and stem_summary build the count that heads a job report.
std::string stem_tally(std::size_t registered, std::size_t reused) {
    std::string tally;
    // Zero counts are dropped: 3 registered and 0 reused give "3 registered", while 2 and 1 give
    // "2 registered, 1 reused".
    for (const auto& [count, word] : {std::pair{registered, "registered"}, std::pair{reused, "reused"}}) {
        if (count == 0) continue;
        if (!tally.empty()) tally += ", ";
        tally += std::to_string(count) + " " + word;
    }
    return tally;
}

std::string stem_summary(const std::vector<ImportedAsset>& stems) {
    std::size_t reused = 0;
    for (const ImportedAsset& s : stems) reused += s.reused ? 1 : 0;
    // Example: 3 stems with one reused give "3 stems: 2 registered, 1 reused"; zero stems give "0
    // stems" with no tally.
    const std::size_t n = stems.size();
    std::string summary = std::to_string(n) + (n == 1 ? " stem" : " stems");
    const std::string tally = stem_tally(n - reused, reused);
    if (!tally.empty()) summary += ": " + tally;
    return summary;
}

namespace {

void print_job_import(Output& output, const ImportReport& report) {
    const std::string derivation = escape_controls(report.derivation);
    output.out("Imported '" + derivation + "' (" + stem_summary(report.stems) + ")\n");
    const Asset& input = report.input.asset;
    // An input that matched an existing asset is marked as resolved; a new one as registered.
    output.out("  input:      " + escape_controls(input.id) + " (" + escape_controls(input.path) + ") [" +
               (report.input.reused ? "resolved to an existing asset" : "registered") + "]\n");
    for (const ImportedAsset& stem : report.stems) {
        output.out("  stem:       " + escape_controls(stem.asset.id) + " (" + escape_controls(stem.asset.path) + ") [" +
                   (stem.reused ? "reused" : "registered") + "]\n");
    }
    output.out("  derivation: " + derivation + "\n");
}

void print_evaluation_import(Output& output, const EvaluationReport& report) {
    output.out("Imported evaluation '" + escape_controls(report.id) + "'\n");
    std::string candidates;
    for (const std::string& c : report.candidates) {
        if (!candidates.empty()) candidates += ", ";
        // Candidates are escaped one by one and joined with ", ".
        escape_controls(candidates, c);
    }
    output.out("  candidates: " + candidates + "\n");
    // An evaluation with no preference prints "none".
    output.out("  preference: " + escape_controls(report.preference.value_or("none")) + "\n");
    if (report.confidence) output.out("  confidence: " + escape_controls(render_scalar(*report.confidence)) + "\n");
    output.out("  record:     " + escape_controls(report.record_path) + " (sha256 " + report.record_sha256 + ")\n");
}

}  // namespace

void print_import(Output& output, const ImportOutcome& outcome) {
    // The overloaded set needs a handler for every alternative of ImportOutcome, or std::visit
    // does not compile.
    std::visit(overloaded{
                   [&](const outcome::Imported& o) { print_job_import(output, o.report); },
                   [&](const outcome::AlreadyImported& o) {
                       output.out("Already imported as '" + escape_controls(o.derivation) +
                                  "'; job.json unchanged, nothing to do\n");
                   },
                   [&](const outcome::EvaluationImported& o) { print_evaluation_import(output, o.report); },
                   [&](const outcome::EvaluationAlreadyImported& o) {
                       output.out("Already imported as evaluation '" + escape_controls(o.evaluation) +
                                  "'; record unchanged, nothing to do\n");
                   },
               },
               outcome);
}

namespace {

void define(CLI::App& command) {
    command.add_option("job")
        ->description(
            "Path to the job's `job.json`: relative to the project root, or an absolute path that resolves "
            "inside it")
        ->type_name("JOB")
        ->required();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // The immediately invoked lambda ends the progress object's scope as soon as import returns.
    std::expected<ImportOutcome, ImportError> outcome = [&] {
        StderrProgress progress;
        return import(root, arguments.path("job"), progress.get());
    }();  // the progress line is gone before the report
    if (!outcome) return report_error(output, outcome.error());
    print_import(output, *outcome);
    return EXIT_OK;
}

}  // namespace

const Subcommand import_command{
    .name = "import",
    .about = "Import a completed oskvel job: register its input, stems, and the derivation that ties them together",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
