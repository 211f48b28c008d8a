// The commands' report lines, for their unit tests. Each function is defined in the file of
// its command and writes whole lines through an `Output`, in the order they are produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.hpp"
#include "core/commands/add.hpp"
#include "core/commands/status.hpp"
#include "core/commands/verify.hpp"
#include "core/imports/import.hpp"

namespace oskvel {

// init.cpp
void print_init(Output& output, const std::string& name, const std::filesystem::path& manifest);

// add.cpp
void print_added(Output& output, const Asset& asset);

// import.cpp
// "2 registered, 1 reused": each non-zero count with its word; empty when both are 0.
[[nodiscard]] std::string stem_tally(std::size_t registered, std::size_t reused);
// "3 stems: 2 registered, 1 reused", "1 stem: 1 registered", "0 stems".
[[nodiscard]] std::string stem_summary(const std::vector<ImportedAsset>& stems);
void print_import(Output& output, const ImportOutcome& outcome);

// verify.cpp
// What the report says beyond the entries, from the options of the run it reports.
struct VerifyPrinting {
    bool keep_going = false;                     // the closing line counts unreadable files too
    std::optional<std::int64_t> max_duration{};  // named in the line on skipped entries
    std::optional<std::int64_t> older_than{};    // named when no entry was due
    std::optional<Shard> shard{};                // named when the share held no entry
};
// One line per entry (verified on standard output, warnings on standard error; a skipped
// entry has none), the count of skipped entries, the warning that the verification times were
// not recorded when they could not be saved, and, when anything failed, the closing error
// line. True when no entry that was checked failed.
bool print_verify(Output& output, const VerifyReport& report, const VerifyPrinting& how = {});

// status.cpp
// A text as one word of a shell command line: as it is when it holds only characters that no
// shell treats specially, else in single quotes, and in bash's $'...' with escapes for the
// bytes when it holds a character that report lines show escaped or bytes that are not UTF-8:
// the word is printable, and bash reads it back as exactly the text.
[[nodiscard]] std::string shell_word(std::string_view text);
// The findings, one line each with a code in the first column (a move followed by the command
// that records it, `command` being how the user runs this program on this project), or one
// JSON object per line; references to no asset and folders that could not be listed as
// warnings, or as objects in the JSON.
void print_status(Output& output, const StatusReport& report, bool json, std::string_view command);

}  // namespace oskvel
