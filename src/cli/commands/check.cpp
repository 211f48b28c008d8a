// check: the integrity check of the manifest, which it alone is read for.
#include "core/team/check.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Runs check_project on the root and prints each problem either as a readable line or as a JSON
// object. In JSON mode, a summary object always ends the output. In text mode, a closing line
// appears only when there are no problems. Any problem adds an error line on standard error and
// exits with EXIT_FAILURE_REPORTED.
void define(CLI::App& command) {
    command.add_flag("--json")
        ->description("Print one JSON object per problem and a summary (JSON Lines)")
        ->disable_flag_override();
}

void problem_object(std::string& out, const Problem& p) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    w.string("problem");
    w.key("record");
    w.string(p.record);
    // id and field are left out of the object when empty, so readers must treat both keys as
    // optional.
    if (!p.id.empty()) {
        w.key("id");
        w.string(p.id);
    }
    if (!p.field.empty()) {
        w.key("field");
        w.string(p.field);
    }
    w.key("problem");
    w.string(p.kind);
    w.key("message");
    w.string(p.message);
    w.end_object();
    out += '\n';
}

void summary_object(std::string& out, const CheckReport& report) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    w.string("summary");
    w.key("problems");
    // Each count is cast to std::uint64_t for the writer's number call.
    w.number(static_cast<std::uint64_t>(report.problems.size()));
    w.key("assets");
    w.number(static_cast<std::uint64_t>(report.assets));
    w.key("derivations");
    w.number(static_cast<std::uint64_t>(report.derivations));
    w.key("evaluations");
    w.number(static_cast<std::uint64_t>(report.evaluations));
    w.end_object();
    out += '\n';
}

std::string counted(std::size_t n, std::string_view thing) {
    // Example: counted(1, "asset") gives "1 asset", while counted(0, "asset") gives "0 assets".
    return std::to_string(n) + ' ' + std::string(thing) + (n == 1 ? "" : "s");
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto report = check_project(root);
    if (!report) return report_error(output, report.error());
    std::string out;
    for (const Problem& p : report->problems) {
        if (arguments.has("--json")) {
            problem_object(out, p);
        } else {
            // Control characters in the problem line are escaped before reaching the terminal.
            out += escape_controls(p.line()) + '\n';
        }
    }
    if (arguments.has("--json")) {
        summary_object(out, *report);
    } else if (report->problems.empty()) {
        out += "no problems found in " + counted(report->assets, "asset") + ", " +
               counted(report->derivations, "derivation") + " and " + counted(report->evaluations, "evaluation") + "\n";
    }
    // The whole report is written in one call, before the error line on standard error.
    output.out(out);
    if (report->problems.empty()) return EXIT_OK;
    output.err("error: check found " + counted(report->problems.size(), "problem") + "\n");
    return EXIT_FAILURE_REPORTED;
}

}  // namespace

const Subcommand check_command{
    .name = "check",
    .about = "Check the manifest's integrity: ids, forms, references, paths, merge conflicts",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
