/*
 * Writes verification results as JSON Lines into a caller's string. There is one compact object
 * per file entry, then one summary object that counts the statuses over the asset and record lists
 * together. Each function opens its own compact Writer on `out`, closes the object and adds the
 * newline, so calls can simply be made in sequence.
 */
#include "core/formats/verify_json.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json/writer.hpp"

namespace oskvel {

// `kind` is written as given, ahead of the entry's own fields.
void append_verify_entry_json(std::string& out, std::string_view kind, const VerifyEntry& entry) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.string("kind", kind);
    w.string("id", entry.id);
    w.path("path", entry.path);
    w.string("status", status_name(entry.status));
    w.string("sha256", entry.sha256);
    // The sizes are optional, so a record file, which has no stored size, gets no "size" member.
    if (entry.size) w.number("size", *entry.size);
    if (entry.found_size) w.number("found_size", *entry.found_size);
    w.string_if("found_sha256", entry.found_sha256);
    // The error text is emitted only for an Unreadable entry.
    if (entry.status == Status::Unreadable) w.string("error", entry.error);
    w.end_object();
    out += '\n';
}

// The five statuses are looped over in a fixed order, so every count appears, zeros included. With
// assets [Verified, Missing] and records [Verified], the Verified key gets 2, Missing gets 1 and
// the rest get 0.
void append_verify_summary_json(std::string& out, std::span<const VerifyEntry> assets,
                                std::span<const VerifyEntry> records, std::size_t stamped,
                                const std::optional<std::string>& stamped_at) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.string("kind", "summary");
    for (const Status status :
         {Status::Verified, Status::Modified, Status::Missing, Status::Unreadable, Status::Skipped}) {
        auto count = [status](std::span<const VerifyEntry> entries) {
            return static_cast<std::uint64_t>(std::ranges::count(entries, status, &VerifyEntry::status));
        };
        w.number(status_name(status), count(assets) + count(records));
    }
    w.number("stamped", static_cast<std::uint64_t>(stamped));
    // A stamped_at with no value is written as JSON null rather than left out.
    w.string_or_null("stamped_at", stamped_at);
    w.end_object();
    out += '\n';
}

}  // namespace oskvel
