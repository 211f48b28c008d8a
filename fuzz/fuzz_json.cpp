// The JSON reader on arbitrary bytes. A document it accepts must survive both writers: read
// back, each layout gives the same value, and writing that value again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

using namespace oskvel;

namespace {

void round_trip(const json::Value& value, std::string (*write)(const json::Value&), const char* layout) {
    const std::string text = write(value);
    auto again = json::parse(text);
    if (!again) {
        std::fprintf(stderr, "%s output not readable: %s\n", layout, again.error().text().c_str());
        fuzz::fail("writer output does not parse");
    }
    fuzz::require(*again == value, "round trip changed the value");
    fuzz::require(fuzz::identical(*again, value), "round trip changed a double's bits");
    fuzz::require(write(*again) == text, "writing the re-read value gave other text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) {
        const json::ParseError& e = value.error();
        fuzz::require(!e.description.empty() && e.line >= 1, "parse error without description or line");
        (void)e.text();
        return 0;
    }
    round_trip(*value, json::to_pretty, "pretty");
    round_trip(*value, json::to_compact, "compact");
    return 0;
}
