#include "core/formats/verify_json.hpp"

#include <cstdint>
#include <utility>

#include "json/writer.hpp"

namespace oskvel {

std::string_view status_name(Status status) {
    switch (status) {
        case Status::Verified: return "verified";
        case Status::Modified: return "modified";
        case Status::Missing: return "missing";
        case Status::Unreadable: return "unreadable";
        case Status::Skipped: return "skipped";
    }
    return "unknown";
}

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

void append_verify_summary_json(std::string& out, const VerifyReport& report) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    w.string("summary");
    for (const Status status :
         {Status::Verified, Status::Modified, Status::Missing, Status::Unreadable, Status::Skipped}) {
        w.key(status_name(status));
        w.number(static_cast<std::uint64_t>(report.count(status)));
    }
    w.key("stamped");
    w.number(static_cast<std::uint64_t>(report.stamped));
    w.key("stamped_at");
    w.string_or_null(report.stamped_at);
    w.end_object();
    out += '\n';
}

}  // namespace oskvel
