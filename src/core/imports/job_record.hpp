// The job record that a stem-separation run leaves in its job folder (job.json).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace oskvel {

struct JobRecord {
    std::string input_path;
    std::string input_sha256;
    json::Value preset;  // any value, null included
    std::vector<std::string> stems;
    std::string engine_version;
    std::string outcome;
    std::uint64_t finished_at_unix = 0;
};

// Unknown members are ignored; a wrong type fails at the member (file order), a missing
// member after the walk (in declaration order).
[[nodiscard]] std::expected<JobRecord, std::string> decode_job_record(const json::Value& value);

}  // namespace oskvel
