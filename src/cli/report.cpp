/*
 * Turns the core operations' reports into user-facing lines: stem counts, one-line confirmations
 * for init and add, detailed import blocks chosen by outcome kind, and a verify listing that
 * counts failures into a closing verdict. Text that comes from the project passes through
 * escape_controls before it is printed. Ordinary lines go out through Output::out, and warnings
 * and errors through Output::err.
 */
#include "cli/report.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/file.hpp"
#include "base/format.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

// A failed write to standard output is returned to the caller, while a failed write to standard
// error is discarded.
std::expected<void, IoError> FdOutput::write_out(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }
void FdOutput::err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

// Walks the counts in a fixed order, registered before reused, and skips any zero. The separator
// is added only after something is written, so (0, 2) gives "2 reused".
std::string stem_tally(std::size_t registered, std::size_t reused) {
    std::string tally;
    for (const auto& [count, word] : {std::pair{registered, "registered"}, std::pair{reused, "reused"}}) {
        if (count == 0) continue;
        if (!tally.empty()) tally += ", ";
        tally += std::to_string(count) + " " + word;
    }
    return tally;
}

std::string stem_summary(const std::vector<ImportedAsset>& stems) {
    std::size_t reused = 0;
    // Every stem that is not reused counts as registered, so the two parts always add up to the
    // stem count. For example, 2 stems with none reused give "2 stems: 2 registered".
    for (const ImportedAsset& s : stems) reused += s.reused ? 1 : 0;
    const std::size_t n = stems.size();
    std::string summary = std::to_string(n) + (n == 1 ? " stem" : " stems");
    const std::string tally = stem_tally(n - reused, reused);
    // With no stems both counts are 0 and the tally is empty, so no colon follows.
    if (!tally.empty()) summary += ": " + tally;
    return summary;
}

void print_init(Output& output, const std::string& name, const std::filesystem::path& manifest) {
    output.out("Initialized oskvel project '" + escape_controls(name) + "' (" + display_path(manifest) + ")\n");
}

void print_added(Output& output, const Asset& asset) {
    output.out("Added asset '" + escape_controls(asset.id) + "' (" + escape_controls(asset.path) + ", " +
               std::to_string(asset.size) + " bytes, role " + escape_controls(asset.role) + ")\n");
}

namespace {

void print_job_import(Output& output, const ImportReport& report) {
    // Escaped once and used in both the heading and the last line.
    const std::string derivation = escape_controls(report.derivation);
    output.out("Imported '" + derivation + "' (" + stem_summary(report.stems) + ")\n");
    const Asset& input = report.input.asset;
    output.out("  input:      " + escape_controls(input.id) + " (" + escape_controls(input.path) + ") [" +
               (report.input.reused ? "resolved to an existing asset" : "registered") + "]\n");
    for (const ImportedAsset& stem : report.stems) {
        output.out("  stem:       " + escape_controls(stem.asset.id) + " (" + escape_controls(stem.asset.path) +
                   ") [" + (stem.reused ? "reused" : "registered") + "]\n");
    }
    output.out("  derivation: " + derivation + "\n");
}

void print_evaluation_import(Output& output, const EvaluationReport& report) {
    output.out("Imported evaluation '" + escape_controls(report.id) + "'\n");
    std::string candidates;
    for (const std::string& c : report.candidates) {
        if (!candidates.empty()) candidates += ", ";
        // The separator is added only after a candidate has been written, giving "a, b, c".
        escape_controls(candidates, c);
    }
    output.out("  candidates: " + candidates + "\n");
    output.out("  preference: " + escape_controls(report.preference.value_or("none")) + "\n");
    // Only printed when a confidence is present. The digest is printed without escaping.
    if (report.confidence) output.out("  confidence: " + escape_controls(render_scalar(*report.confidence)) + "\n");
    output.out("  record:     " + escape_controls(report.record_path) + " (sha256 " + report.record_sha256 + ")\n");
}

}  // namespace

void print_import(Output& output, const ImportOutcome& outcome) {
    // Has one lambda for each outcome kind. An ImportOutcome alternative with no matching lambda
    // here fails to compile.
    std::visit(overloaded{
                   [&](const outcome::Imported& o) { print_job_import(output, o.report); },
                   [&](const outcome::AlreadyImported& o) {
                       // Outcomes that were already imported print a single line and no detail
                       // lines.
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

bool print_verify(Output& output, const VerifyReport& report) {
    std::size_t modified = 0;
    std::size_t missing = 0;
    // Assets come first and then records, so the lines follow that order. The modified and missing
    // counts run across both lists.
    for (const auto* entries : {&report.assets, &report.records}) {
        for (const VerifyEntry& entry : *entries) {
            switch (entry.status) {
                case Status::Verified:
                    output.out("verified  " + escape_controls(entry.path) + "\n");
                    break;
                case Status::Modified:
                    ++modified;
                    // Problems go to standard error, so standard output holds only the verified
                    // paths.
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
    // The verdict comes from the report's all_verified, not from the local counts. When it is
    // true, no closing line is written.
    if (report.all_verified()) return true;
    // Example: one modified asset and two missing records give "error: verification failed: 1
    // modified, 2 missing".
    output.err("error: verification failed: " + std::to_string(modified) + " modified, " + std::to_string(missing) +
               " missing\n");
    return false;
}

}  // namespace oskvel
