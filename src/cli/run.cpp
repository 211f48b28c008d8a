#include "cli/run.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>

#include "base/file.hpp"
#include "base/format.hpp"
#include "base/overloaded.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"

namespace oskvel {

namespace {

int report_error(Output& output, const Error& error) {
    output.err("error: " + error.text() + "\n");
    return EXIT_FAILURE_REPORTED;
}

int run_init(Output& output, const std::filesystem::path& root, const Init& cmd) {
    std::string name;
    if (cmd.name) {
        name = *cmd.name;
    } else {
        // The root is canonical, so its final component is a real name unless the root is "/".
        const std::string last = root.filename().native();
        if (last.empty() || !is_valid_utf8(last)) {
            output.err(compose("error: cannot derive a project name from {}; pass --name\n", display_path(root)));
            return EXIT_FAILURE_REPORTED;
        }
        name = last;
    }
    auto manifest = init(root, name);
    if (!manifest) return report_error(output, manifest.error());
    print_init(output, name, *manifest);
    return EXIT_OK;
}

int run_add(Output& output, const std::filesystem::path& root, const Add& cmd) {
    auto asset = add(root, cmd.path, cmd.id, cmd.role);
    if (!asset) return report_error(output, asset.error());
    print_added(output, *asset);
    return EXIT_OK;
}

int run_import(Output& output, const std::filesystem::path& root, const Import& cmd) {
    auto outcome = import(root, cmd.job);
    if (!outcome) return report_error(output, outcome.error());
    print_import(output, *outcome);
    return EXIT_OK;
}

int run_verify(Output& output, const std::filesystem::path& root) {
    auto report = verify(root);
    if (!report) return report_error(output, report.error());
    return print_verify(output, *report) ? EXIT_OK : EXIT_FAILURE_REPORTED;
}

int run_show(Output& output, const std::filesystem::path& root, const Show& cmd) {
    auto shown = show(root);
    if (!shown) return report_error(output, shown.error());
    if (!cmd.json) {
        output.out(shown->text);
        return EXIT_OK;
    }
    // The manifest's bytes exactly as read; nothing is buffered, so the write is the flush.
    if (auto written = output.write_out(shown->json); !written) {
        output.err(compose("error: failed to write the manifest to stdout: {}\n", written.error().text()));
        return EXIT_FAILURE_REPORTED;
    }
    return EXIT_OK;
}

}  // namespace

int run(const Cli& cli, Output& output) {
    auto root = canonicalize(cli.project);
    if (!root) {
        output.err(compose("error: cannot access project directory {}: {}\n", display_path(cli.project),
                           root.error().text()));
        return EXIT_FAILURE_REPORTED;
    }
    // OpenSSL is asked once, before a command that hashes starts: a digest must never fail
    // half-way through a command for a reason that lies in the installation. init and show
    // hash nothing and do not pay for OpenSSL's start.
    const bool hashes = !std::holds_alternative<Init>(cli.command) && !std::holds_alternative<Show>(cli.command);
    if (hashes && !sha256_available()) {
        output.err("error: internal error: cannot get SHA-256 from OpenSSL\n");
        return EXIT_FAILURE_REPORTED;
    }
    return std::visit(overloaded{
                          [&](const Init& c) { return run_init(output, *root, c); },
                          [&](const Add& c) { return run_add(output, *root, c); },
                          [&](const Import& c) { return run_import(output, *root, c); },
                          [&](const Verify&) { return run_verify(output, *root); },
                          [&](const Show& c) { return run_show(output, *root, c); },
                      },
                      cli.command);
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
