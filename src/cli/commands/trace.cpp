// trace: where one asset came from, where it went, and the evaluations it took part in.
#include "core/lineage/trace.hpp"
#include "base/format.hpp"
#include "cli/commands/commands.hpp"

namespace oskvel {

namespace {

void define(CLI::App& command) {
    // Unlike the other commands' asset options, this one has no UTF-8 check.
    command.add_option("asset")
        ->description("The asset to trace: its id, or its stored path relative to the project root")
        ->type_name("ASSET")
        ->required();
    command.add_flag("--json")
        ->description("Emit the trace as one JSON document instead of the indented report")
        ->disable_flag_override();
    // With --verify, trace re-hashes each file on the trace and fills traced->checks. Without it,
    // checks stays empty and the failure test below is skipped.
    command.add_flag("--verify")
        ->description("Also re-hash every file on the trace and mark it verified, modified or missing")
        ->disable_flag_override();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const bool verify = arguments.has("--verify");
    auto traced = trace(root, arguments.value("asset").value_or(""), verify);
    if (!traced) return report_error(output, traced.error());
    // The whole document is built in one string before anything is written. A failed write is
    // reported by write_document and ends the command before the verification verdict.
    const std::string document = arguments.has("--json") ? trace_json(*traced) : trace_text(*traced);
    if (!write_document(output, document, "trace")) return EXIT_FAILURE_REPORTED;
    // The error line comes only after the full trace has been written, so a failing --verify run
    // still prints its trace. The exit status is what signals that files were modified or missing.
    if (traced->checks && !traced->checks->all_verified()) {
        output.err(compose("error: verification failed: {} modified, {} missing\n", traced->checks->modified,
                           traced->checks->missing));
        return EXIT_FAILURE_REPORTED;
    }
    return EXIT_OK;
}

}  // namespace

const Subcommand trace_command{
    .name = "trace",
    .about = "Show where an asset came from, what was made of it, and the evaluations it took part in",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
