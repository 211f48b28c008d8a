// Where the front end's lines go: standard output for reports, standard error for warnings and
// errors. Every line is written whole, in the order it is produced.
#pragma once

#include <expected>
#include <string_view>

#include "base/error.hpp"
#include "base/io_error.hpp"

namespace oskvel {

class Output {
public:
    virtual ~Output() = default;
    // Standard output, for callers that report a failed write themselves.
    [[nodiscard]] virtual std::expected<void, IoError> write_out(std::string_view bytes) = 0;
    virtual void err(std::string_view text) = 0;
    // An ordinary report line; what happens when it cannot be written is not reported.
    void out(std::string_view text) { (void)write_out(text); }
};

// Writes straight to file descriptors 1 and 2 without a user-space buffer, so each line
// reaches the file the moment it is complete and the two streams keep their relative order.
// A failing write of an ordinary line is ignored.
class FdOutput final : public Output {
public:
    [[nodiscard]] std::expected<void, IoError> write_out(std::string_view bytes) override;
    void err(std::string_view text) override;
};

// Writes "error: <text>" to standard error; returns the status of a reported failure.
int report_error(Output& output, const Error& error);

// Writes a whole document (the manifest, a trace, a graph, an export) to standard output.
// False, after "error: failed to write the <what> to stdout: <reason>", when it cannot be.
[[nodiscard]] bool write_document(Output& output, std::string_view document, std::string_view what);

}  // namespace oskvel
