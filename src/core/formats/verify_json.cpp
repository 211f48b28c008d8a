#include "core/formats/verify_json.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json/writer.hpp"

namespace oskvel {

void append_verify_entry_json(std::string& out, std::string_view kind, const VerifyEntry& entry) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    w.string(kind);
    w.key("id");
    w.string(entry.id);
    w.path("path", entry.path);
    w.key("status");
    w.string(status_name(entry.status));
    w.key("sha256");
    w.string(entry.sha256);
    if (entry.size) {
        w.key("size");
        w.number(*entry.size);
    }
    if (entry.found_size) {
        w.key("found_size");
        w.number(*entry.found_size);
    }
    if (entry.found_sha256) {
        w.key("found_sha256");
        w.string(*entry.found_sha256);
    }
    if (entry.status == Status::Unreadable) {
        w.key("error");
        w.string(entry.error);
    }
    w.end_object();
    out += '\n';
}

void append_verify_summary_json(std::string& out, std::span<const VerifyEntry> assets,
                                std::span<const VerifyEntry> records, std::size_t stamped,
                                const std::optional<std::string>& stamped_at) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    w.string("summary");
    for (const Status status :
         {Status::Verified, Status::Modified, Status::Missing, Status::Unreadable, Status::Skipped}) {
        w.key(status_name(status));
        auto count = [status](std::span<const VerifyEntry> entries) {
            return static_cast<std::uint64_t>(std::ranges::count(entries, status, &VerifyEntry::status));
        };
        w.number(count(assets) + count(records));
    }
    w.key("stamped");
    w.number(static_cast<std::uint64_t>(stamped));
    w.key("stamped_at");
    w.string_or_null(stamped_at);
    w.end_object();
    out += '\n';
}

}  // namespace oskvel
