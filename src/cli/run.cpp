#include "cli/run.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>

#include "base/io_error.hpp"
#include "base/sha256.hpp"
#include "cli/project_option.hpp"

namespace oskvel {

int run(const Cli& cli, Output& output) {
    auto root = resolve_root(cli.project);
    if (!root) return report_error(output, root.error());
    // init and show hash nothing and do not pay for OpenSSL's start.
    if (cli.command->hashes && !sha256_available()) {
        output.err("error: internal error: cannot get SHA-256 from OpenSSL\n");
        return EXIT_FAILURE_REPORTED;
    }
    return cli.command->run(output, *root, cli.arguments);
}

namespace {

// The last resort's lines are composed in one piece when memory allows, so that the line
// goes out in one write, and in pieces otherwise.
void report_out_of_memory(Output& output) noexcept {
    try {
        output.err("error: " + IoError{ENOMEM}.text() + "\n");
    } catch (...) {
        output.err("error: Cannot allocate memory (os error 12)\n");
    }
}

void report_internal_error(Output& output, const char* what) noexcept {
    try {
        output.err("error: internal error: " + std::string(what) + "\n");
    } catch (...) {
        output.err("error: internal error: ");
        output.err(what);
        output.err("\n");
    }
}

}  // namespace

int run(int argc, char** argv) {
    // A closed pipe on standard output must come back as EPIPE, so that `show --json` can
    // report it, rather than end the process silently.
    std::signal(SIGPIPE, SIG_IGN);

    FdOutput output;
    // The operations turn the failures they can name into their own errors (a file too large
    // for memory is a read error of that file). Whatever still escapes ends the process with
    // one error line, never with an abort.
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        auto cli = Cli::parse(args);
        if (!cli) {
            output.out(cli.error().out);
            output.err(cli.error().err);
            return cli.error().status;
        }
        return run(*cli, output);
    } catch (const std::bad_alloc&) {
        report_out_of_memory(output);
    } catch (const std::exception& e) {
        report_internal_error(output, e.what());
    }
    return EXIT_FAILURE_REPORTED;
}

}  // namespace oskvel
