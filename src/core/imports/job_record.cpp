/*
 * Decodes a parsed JSON value into a JobRecord by running a compile-time member table through the
 * shared record decoder.
 */
#include "core/imports/job_record.hpp"

#include "core/manifest/record_decoder.hpp"

namespace oskvel {

namespace {

using decode::into;
using decode::REQUIRED;

// All seven members are required and any member not in the table is ignored, so extra fields in a
// job record never fail the decode.
constexpr auto JOB_RECORD = decode::record<JobRecord>(
    "struct JobRecord", decode::Unknown::Ignore,
    {
        {"input_path", REQUIRED, into<&JobRecord::input_path>},
        {"input_sha256", REQUIRED, into<&JobRecord::input_sha256>},
        {"preset", REQUIRED, into<&JobRecord::preset>},
        {"stems", REQUIRED, into<&JobRecord::stems>},
        {"engine_version", REQUIRED, into<&JobRecord::engine_version>},
        {"outcome", REQUIRED, into<&JobRecord::outcome>},
        {"finished_at_unix", REQUIRED, into<&JobRecord::finished_at_unix>},
    });

}  // namespace

std::expected<JobRecord, std::string> decode_job_record(const json::Value& value) {
    return decode::decode_record<JOB_RECORD>(value);
}

}  // namespace oskvel
