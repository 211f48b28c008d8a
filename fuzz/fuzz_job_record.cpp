// Job record decoding on arbitrary bytes: parse, then decode whatever parsed.
#include <cstddef>
#include <cstdint>

#include "core/imports/job_record.hpp"
#include "fuzz_support.hpp"
#include "json/reader.hpp"

using namespace oskvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    auto job = decode_job_record(*value);
    if (!job) {
        fuzz::require(!job.error().empty(), "empty decode error");
        fuzz::require(!value->is_object() || value->as_object().size() > 0 || job.error().starts_with("missing field"),
                      "an empty object must fail on a missing field");
        return 0;
    }
    // Every member is present once decoding succeeds, so the object has at least seven.
    fuzz::require(value->is_object() && value->as_object().size() >= 7, "decoded a record with members missing");
    return 0;
}
