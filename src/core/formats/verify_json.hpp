// The verification report as JSON Lines: one compact object per line, each with "kind" first.
// Entries are {"kind":"asset"|"record","id","path","status","sha256","size"} (a record file has
// no stored size, so "size" is left out of its line), plus "found_size" and, when the file was
// hashed, "found_sha256" for a modified file, and "error" for an unreadable one. The last line
// is {"kind":"summary"} with a count per status, "stamped" and "stamped_at" (null when nothing
// was stamped).
#pragma once

#include <string>
#include <string_view>

#include "core/commands/commands.hpp"

namespace oskvel {

// "verified", "modified", "missing", "unreadable", "skipped"
[[nodiscard]] std::string_view status_name(Status status);

// Appends one entry's line, newline included; `kind` is "asset" or "record".
void append_verify_entry_json(std::string& out, std::string_view kind, const VerifyEntry& entry);

// Appends the summary line, newline included.
void append_verify_summary_json(std::string& out, const VerifyReport& report);

}  // namespace oskvel
