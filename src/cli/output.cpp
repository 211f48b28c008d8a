/*
 * Writes to file descriptors 1 and 2 with write_all, and turns failures into "error:" lines on
 * standard error for the callers.
 */
#include "cli/output.hpp"

#include <unistd.h>

#include "base/file.hpp"
#include "base/format.hpp"
#include "cli/program.hpp"

namespace oskvel {

std::expected<void, IoError> FdOutput::write_out(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }
void FdOutput::err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

int report_error(Output& output, const Error& error) {
    output.err("error: " + error.text() + "\n");
    return EXIT_FAILURE_REPORTED;
}

bool write_document(Output& output, std::string_view document, std::string_view what) {
    auto written = output.write_out(document);
    // The reason for the failed write is added to the line; the caller learns of the failure only
    // from the false result.
    if (!written) output.err(compose("error: failed to write the {} to stdout: {}\n", what, written.error().text()));
    return written.has_value();
}

}  // namespace oskvel
