// The verification report as JSON Lines: one compact object per line, each with "kind" first.
// Entries are {"kind":"asset"|"record","id","path","status","sha256","size"} (a record file has
// no stored size, so "size" is left out of its line), plus "found_size" and, when the file was
// hashed, "found_sha256" for a modified file, and "error" for an unreadable one. The last line
// is {"kind":"summary"} with a count per status, "stamped" and "stamped_at" (null when nothing
// was stamped).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/manifest/stored_files.hpp"

namespace oskvel {

// Appends one entry's line, newline included; `kind` is "asset" or "record".
void append_verify_entry_json(std::string& out, std::string_view kind, const VerifyEntry& entry);

// Appends the summary line, newline included: how many entries of both lists have each
// status, and how many assets were stamped, at what time (none: null).
void append_verify_summary_json(std::string& out, std::span<const VerifyEntry> assets,
                                std::span<const VerifyEntry> records, std::size_t stamped,
                                const std::optional<std::string>& stamped_at);

}  // namespace oskvel
