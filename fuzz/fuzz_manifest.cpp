// Manifest loading from the bytes of a file: parse, schema identifier, strict decoding and
// extension keys. A manifest that loads must be written canonically into text that loads to
// the same records, is itself canonical and is the JSON writer's pretty layout of its own
// parse. Records decoded while parsing must match those decoded from the whole parsed value,
// errors included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/manifest/load.hpp"
#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

using namespace oskvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    if (auto whole = json::parse(bytes)) {
        auto decoded = decode_manifest(*whole);
        StreamedLists lists;
        auto streamed_value = json::parse(bytes, lists);
        fuzz::require(streamed_value.has_value(), "streamed parse fails where the whole parse succeeds");
        auto streamed = decode_manifest(std::move(*streamed_value), std::move(lists));
        fuzz::require(decoded.has_value() == streamed.has_value(), "streamed decoding disagrees on success");
        if (decoded) {
            fuzz::require(*decoded == *streamed, "streamed decoding gives other records");
        } else {
            fuzz::require(decoded.error() == streamed.error(), "streamed decoding gives another error");
        }
    }

    auto loaded = load_manifest_from_bytes(bytes);
    if (!loaded) {
        fuzz::require(!error_text(loaded.error()).empty(), "empty load error text");
        return 0;
    }
    fuzz::require(loaded->bytes == bytes, "loading did not keep the bytes as read");

    const std::string canonical = loaded->manifest.to_canonical_json();
    auto again = load_manifest_from_bytes(canonical);
    if (!again) {
        std::fprintf(stderr, "canonical text does not load: %s\n", error_text(again.error()).c_str());
        fuzz::fail("canonical text does not load");
    }
    fuzz::require(again->manifest == loaded->manifest, "canonical text loads to other records");
    fuzz::require(again->manifest.to_canonical_json() == canonical, "canonical text is not a fixed point");
    // The encoder writes from the records, the tree writer from a parsed value: one layout.
    auto parsed = json::parse(canonical);
    fuzz::require(parsed.has_value(), "canonical text does not parse");
    fuzz::require(json::to_pretty(*parsed) + "\n" == canonical, "canonical text differs from the pretty layout");
    return 0;
}
