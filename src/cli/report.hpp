// Turning the core operations' reports into the lines the user reads. Every function writes
// whole lines through an `Output`, in the order they are produced.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/commands/commands.hpp"
#include "core/imports/import.hpp"

namespace oskvel {

// Standard output for reports, standard error for warnings and errors.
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

// "2 registered, 1 reused": each non-zero count with its word; empty when both are 0.
[[nodiscard]] std::string stem_tally(std::size_t registered, std::size_t reused);

// "3 stems: 2 registered, 1 reused", "1 stem: 1 registered", "0 stems".
[[nodiscard]] std::string stem_summary(const std::vector<ImportedAsset>& stems);

void print_init(Output& output, const std::string& name, const std::filesystem::path& manifest);
void print_added(Output& output, const Asset& asset);
void print_import(Output& output, const ImportOutcome& outcome);

// One line per entry (verified on standard output, warnings on standard error), the warning
// that the verification times were not recorded when they could not be saved, and, when
// anything failed, the closing error line. True when every entry verified.
bool print_verify(Output& output, const VerifyReport& report);

}  // namespace oskvel
