/*
 * Tests the manifest records in both directions. decode_manifest is checked for the exact error
 * text it gives for bad fields at each level of nesting. Further checks cover how null optionals
 * and empty ext maps survive a decode and canonical re-encoding, the exact layout that
 * to_canonical_json writes, and that hand-edited text comes back in canonical form, stable across
 * a second round trip. A second group tests the helpers that keep the tool's own state under an
 * "oskvel" key inside a record's ext map, next to the user's keys.
 */
#include <gtest/gtest.h>

#include "core/manifest/load.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace oskvel {
namespace {

// Copied into a std::string so it can be joined with string literals.
const std::string SCHEMA = std::string(PROJECT_SCHEMA);

// Builds an otherwise valid manifest around the given assets array; extra is inserted after
// "evaluations", so it must begin with a comma to keep the JSON valid.
std::string manifest_with(std::string_view assets, std::string_view extra = "") {
    return R"({"schema":")" + SCHEMA + R"(","project":{"id":"01J9Z8Q6V4T3K2M1N0P9R8S7T6","name":"demo",)" +
           R"("created_at":"2025-03-01T12:00:00Z"},"assets":)" + std::string(assets) +
           R"(,"derivations":[],"evaluations":[])" + std::string(extra) + "}";
}

// Returns "<ok>" when decoding succeeds and the decoder's message otherwise; text that does not
// parse also counts as a test failure.
std::string decode_error(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    if (!v) return "<parse error>";
    auto m = decode_manifest(*v);
    return m ? std::string("<ok>") : m.error();
}

// Leaves out size so each case can supply its own; with no size at all the asset fails with
// missing field `size`.
const std::string ASSET_FIELDS = R"("id":"a1","path":"a.wav","sha256":"00","role":"mix","added_at":"t")";

// The message names the JSON type found, so 1e3 counts as floating point and is shown as `1000.0`,
// and null is called a unit value.
TEST(ManifestDecode, ErrorTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {manifest_with(R"([{)" + ASSET_FIELDS + R"(,"size":1,"note":1}])"),
         "unknown field `note`, expected one of `id`, `path`, `sha256`, `size`, `role`, `added_at`, "
         "`last_verified`, `ext`"},
        {manifest_with(R"([{)" + ASSET_FIELDS + R"(,"size":-1}])"), "invalid value: integer `-1`, expected u64"},
        {manifest_with(R"([{)" + ASSET_FIELDS + R"(,"size":1.5}])"),
         "invalid type: floating point `1.5`, expected u64"},
        {manifest_with(R"([{)" + ASSET_FIELDS + R"(,"size":1e3}])"),
         "invalid type: floating point `1000.0`, expected u64"},
        {manifest_with(R"([{)" + ASSET_FIELDS + R"(,"size":"1"}])"), "invalid type: string \"1\", expected u64"},
        {manifest_with(R"([{"id":5}])"), "invalid type: integer `5`, expected a string"},
        {manifest_with(R"([{"id":true}])"), "invalid type: boolean `true`, expected a string"},
        {manifest_with(R"([{"id":null}])"), "invalid type: unit value, expected a string"},
        {manifest_with(R"([{)" + ASSET_FIELDS + "}]"), "missing field `size`"},
        {manifest_with(R"([["a1"]])"), "invalid type: sequence, expected struct Asset"},
        {manifest_with(R"({})"), "invalid type: map, expected a sequence"},
        {manifest_with("[]", R"(,"ext":[])"), "invalid type: sequence, expected a map"},
        {R"({"schema":")" + SCHEMA + R"(","project":{"id":"x","name":"n","created_at":"t","tags":1}})",
         "unknown field `tags`, expected one of `id`, `name`, `created_at`, `ext`"},
        {R"({"schema":")" + SCHEMA +
             R"(","project":{"id":"x","name":"n","created_at":"t"},"assets":[],)"
             R"("derivations":[]})",
         "missing field `evaluations`"},
        {manifest_with("[]", R"(,"version":1)"),
         "unknown field `version`, expected one of `schema`, `project`, `assets`, `derivations`, `evaluations`, "
         "`ext`"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode_error(text), want) << text;
}

// Errors inside nested records use the nested table's own key list, and a missing required member
// is reported from inside the array element.
TEST(ManifestDecode, NestedRecordsAndOptionalFields) {
    // The job object carries an extra key x, which its table refuses.
    const std::string derivation =
        R"({"id":"d","inputs":["a"],"outputs":[],"tool":"t","created_at":"c","job":{"path":"j","sha256":"s","x":1}})";
    EXPECT_EQ(decode_error(R"({"schema":")" + SCHEMA +
                           R"(","project":{"id":"x","name":"n","created_at":"t"},"assets":[],"derivations":[)" +
                           derivation + R"(],"evaluations":[]})"),
              "unknown field `x`, expected one of `path`, `sha256`, `ext`");

    // The record leaves out preference, which is required even though it is written as null when
    // unset.
    const std::string evaluation = R"({"id":"e","candidates":[],"created_at":"c","record":{"path":"p","sha256":"s"}})";
    EXPECT_EQ(decode_error(R"({"schema":")" + SCHEMA +
                           R"(","project":{"id":"x","name":"n","created_at":"t"},"assets":[],"derivations":[],)"
                           R"("evaluations":[)" +
                           evaluation + "]}"),
              "missing field `preference`");
}

// A null last_verified and a null top-level ext decode as absent and are left out of the output,
// while an empty ext object stays present and is written as {}.
TEST(ManifestDecode, NullOptionalsVanishAndEmptyExtStays) {
    const std::string text = manifest_with(
        R"([{)" + ASSET_FIELDS + R"(,"size":18446744073709551615,"last_verified":null,"ext":{}}])", R"(,"ext":null)");
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto m = decode_manifest(*v);
    ASSERT_TRUE(m) << m.error();
    // The largest u64 value survives decoding unchanged.
    EXPECT_EQ(m->assets[0].size, 18446744073709551615ULL);
    EXPECT_FALSE(m->assets[0].last_verified);
    ASSERT_TRUE(m->assets[0].ext);
    EXPECT_TRUE(m->assets[0].ext->empty());
    EXPECT_FALSE(m->ext);
    const std::string out = m->to_canonical_json();
    EXPECT_NE(out.find("\"ext\": {}"), std::string::npos);
    EXPECT_EQ(out.find("last_verified"), std::string::npos);
}

// The canonical form uses two-space indentation, writes the schema first and the project before
// the three arrays, leaves out an absent project ext, and ends with a newline.
TEST(ManifestEncode, CanonicalLayout) {
    Manifest m;
    m.schema = SCHEMA;
    m.project = {"01J9Z8Q6V4T3K2M1N0P9R8S7T6", "demo", "2025-03-01T12:00:00Z", std::nullopt};
    EXPECT_EQ(m.to_canonical_json(), "{\n  \"schema\": \"" + SCHEMA +
                                         "\",\n"
                                         "  \"project\": {\n"
                                         "    \"id\": \"01J9Z8Q6V4T3K2M1N0P9R8S7T6\",\n"
                                         "    \"name\": \"demo\",\n"
                                         "    \"created_at\": \"2025-03-01T12:00:00Z\"\n"
                                         "  },\n"
                                         "  \"assets\": [],\n"
                                         "  \"derivations\": [],\n"
                                         "  \"evaluations\": []\n"
                                         "}\n");

    // Only id, created_at and record are set; preference is still written, as null, and
    // confidence, never set, is left out.
    Evaluation e;
    e.id = "e";
    e.created_at = "c";
    e.record = {"r.json", "ab", std::nullopt};
    m.evaluations.push_back(e);
    // One input shows that a non-empty array is written with one element per line.
    Derivation d;
    d.id = "d";
    d.inputs = {"in"};
    d.tool = "oskvel";
    d.created_at = "c";
    m.derivations.push_back(d);
    const std::string out = m.to_canonical_json();
    EXPECT_NE(out.find("      \"preference\": null,\n"), std::string::npos);
    EXPECT_NE(out.find("      \"inputs\": [\n        \"in\"\n      ],\n"), std::string::npos);
    EXPECT_EQ(out.find("confidence"), std::string::npos);
}

// After a decode, the canonical text no longer depends on the input's key order, line endings,
// escapes or number spelling.
TEST(ManifestEncode, HandEditedTextIsWrittenBackCanonically) {
    // Other key order, CRLF, escapes, numbers in several forms inside ext.
    const std::string text =
        "{\r\n\"assets\":[],\"evaluations\":[],\"derivations\":[],\r\n\"project\":{\"name\":\"caf\\u00e9\\/x\","
        "\"created_at\":\"t\",\"id\":\"i\"},\"schema\":\"" +
        SCHEMA +
        "\",\"ext\":{\"z\":{\"b\":1e15,\"a\":[1e16,0.00001,0.000001,2.50,18446744073709551616,3.0,-0.0]}}}\r\n";
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto m = decode_manifest(*v);
    ASSERT_TRUE(m) << m.error();
    const std::string out = m->to_canonical_json();
    EXPECT_NE(out.find("\"name\": \"caf\xc3\xa9/x\""), std::string::npos) << out;
    // A float with an integral value is written with a trailing ".0", while larger and smaller
    // magnitudes switch to exponent form: 1e16 becomes 1e+16, 0.000001 becomes 1e-6, and
    // 18446744073709551616, one past the u64 range, becomes the float 1.8446744073709552e+19.
    EXPECT_NE(out.find("\"b\": 1000000000000000.0,\n"), std::string::npos) << out;
    // Six spaces is the indentation of the items in ext.z.a.
    for (std::string_view n : {"1e+16", "0.00001", "1e-6", "2.5", "1.8446744073709552e+19", "3.0", "-0.0"}) {
        EXPECT_NE(out.find(std::string("      ") + std::string(n)), std::string::npos) << n << "\n" << out;
    }
    // The CRLF line endings of the input are gone.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_LT(out.find("\"schema\""), out.find("\"project\""));
    // Loading the canonical text and writing it again reproduces it byte for byte.
    auto again = decode_manifest(*json::parse(out));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->to_canonical_json(), out);
}

}  // namespace
}  // namespace oskvel

namespace oskvel {
namespace {

std::string ext_text(const std::optional<ExtMap>& ext) { return ext ? json::to_compact(*ext) : "<none>"; }

// Our state sits after the user's keys and goes without a trace when the last member goes.
TEST(OwnExt, SetKeepsTheUsersKeysAndEraseGivesTheRecordBack) {
    // The user's own "oskvel" key holds a string; set_own_ext replaces it with an object of its
    // own.
    std::optional<ExtMap> ext = json::parse(R"({"studio":{"room":"B"},"oskvel":"not ours yet"})")->as_object();
    set_own_ext(ext, "superseded", json::Object{});
    EXPECT_EQ(ext_text(ext), R"({"studio":{"room":"B"},"oskvel":{"superseded":{}}})");
    set_own_ext(ext, "audio", std::uint64_t{1});
    // Overwriting "superseded" keeps its place, and "audio", added later, comes after it.
    set_own_ext(ext, "superseded", "x");
    EXPECT_EQ(ext_text(ext), R"({"studio":{"room":"B"},"oskvel":{"superseded":"x","audio":1}})");
    ASSERT_NE(own_ext(ext, "audio"), nullptr);
    EXPECT_EQ(own_ext(ext, "missing"), nullptr);
    // Erasing the last member also removes the "oskvel" key, leaving only the user's keys.
    erase_own_ext(ext, "superseded");
    erase_own_ext(ext, "audio");
    EXPECT_EQ(ext_text(ext), R"({"studio":{"room":"B"}})");

    // With no ext map, set creates one, and erasing its only member makes the map absent again.
    std::optional<ExtMap> none;
    set_own_ext(none, "superseded", true);
    EXPECT_EQ(ext_text(none), R"({"oskvel":{"superseded":true}})");
    erase_own_ext(none, "superseded");
    EXPECT_EQ(ext_text(none), "<none>");
}

}  // namespace
}  // namespace oskvel
