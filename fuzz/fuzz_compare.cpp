// Comparison records on arbitrary bytes: parse, validate against the built-in schema, and
// read the typed view of every record that passes. The schema guarantees what the view reads,
// so decoding a valid record must not fail; the quick yes/no check must agree with the full one.
#include <cstddef>
#include <cstdint>

#include "core/imports/compare_schema.hpp"
#include "fuzz_support.hpp"
#include "json/reader.hpp"

using namespace oskvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    const jsonschema::Validator& validator = compare_validator();
    auto verdict = validator.validate(*value);
    fuzz::require(verdict.has_value() == validator.is_valid(*value), "validate and is_valid disagree");
    if (!verdict) {
        fuzz::require(!verdict.error().empty(), "empty violation text");
        return 0;
    }
    auto record = decode_compare_record(*value);
    if (!record) {
        std::fprintf(stderr, "valid record does not decode: %s\n", record.error().c_str());
        fuzz::fail("a valid comparison record does not decode");
    }
    fuzz::require(record->candidates.size() >= 2, "a valid record has fewer than two candidates");
    return 0;
}
