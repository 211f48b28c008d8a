#include "core/imports/job_record.hpp"

#include <array>
#include <string_view>

#include "core/manifest/decode_support.hpp"

namespace oskvel {

std::expected<JobRecord, std::string> decode_job_record(const json::Value& value) {
    static constexpr std::array<std::string_view, 7> members{"input_path",     "input_sha256", "preset",
                                                             "stems",          "engine_version", "outcome",
                                                             "finished_at_unix"};
    if (!value.is_object()) return std::unexpected(decode::invalid_type(value, "struct JobRecord"));

    JobRecord job;
    std::array<bool, 7> seen{};
    for (const auto& [key, v] : value.as_object()) {
        std::size_t i = 0;
        while (i < members.size() && members[i] != key) ++i;
        if (i == members.size()) continue;  // members we do not know are ignored
        seen[i] = true;
        std::string error;
        auto take_string = [&](std::string& out) {
            if (auto s = decode::string(v)) {
                out = std::move(*s);
            } else {
                error = s.error();
            }
        };
        switch (i) {
            case 0: take_string(job.input_path); break;
            case 1: take_string(job.input_sha256); break;
            case 2: job.preset = v; break;
            case 3:
                if (auto l = decode::string_list(v)) {
                    job.stems = std::move(*l);
                } else {
                    error = l.error();
                }
                break;
            case 4: take_string(job.engine_version); break;
            case 5: take_string(job.outcome); break;
            default:
                if (auto n = decode::u64(v)) {
                    job.finished_at_unix = *n;
                } else {
                    error = n.error();
                }
                break;
        }
        if (!error.empty()) return std::unexpected(error);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!seen[i]) return std::unexpected(decode::missing_field(members[i]));
    }
    return job;
}

}  // namespace oskvel
