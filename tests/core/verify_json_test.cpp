/*
 * Tests the JSON-lines output of verify. It writes one line per asset entry, then one per record
 * entry, then a summary line, and parses each line back. It checks each line's key order, its
 * values, and which optional members appear for each status. It also pins the exact text of an
 * empty summary.
 */
#include "core/formats/verify_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "core/commands/verify.hpp"
#include "json/reader.hpp"

namespace oskvel {
namespace {

// The keys of a parsed object, in their order.
std::string keys_of(const json::Object& o) {
    std::string keys;
    // Joins the keys with single spaces and no leading space, so keys "a" and "b" give "a b". The
    // order is whatever json::Object iteration yields.
    for (const auto& [key, value] : o) keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

// Every line is a complete JSON text that reads back to what the report holds, whatever the
// names hold; an entry carries only the members that its status gives.
TEST(VerifyJson, EachLineReadsBackToItsEntry) {
    const std::string stored = sha256_hex("stored");
    const std::string found = sha256_hex("found");
    VerifyReport report;
    // The paths hold quotes, backslashes, a newline, an escape byte and UTF-8, so escaping must
    // round-trip. 18446744073709551615 is the largest u64, so the size must read back without
    // rounding.
    report.assets = {
        {"a", "takes/a.wav", Status::Verified, stored, 5},
        {"quote\"d", "back\\slash \"q\".wav", Status::Modified, stored, 5, 5, found},
        {"short", "line\nbreak\x1b.wav", Status::Modified, stored, 5, 2},
        {"gone", "caf\xc3\xa9/\xe2\x99\xaa.wav", Status::Missing, stored, 18446744073709551615u},
        {"locked", "locked.wav", Status::Unreadable, stored, 0, {}, {}, "Permission denied (os error 13)"},
        {"late", "late.wav", Status::Skipped, stored, 7},
    };
    report.records = {
        {"e", "evals/e.json", Status::Modified, stored, {}, 9, found},
        {"f", "evals/f.json", Status::Verified, stored},
    };
    report.stamped = 1;
    report.stamped_at = "2024-05-01T12:00:00Z";

    std::string out;
    for (const VerifyEntry& e : report.assets) append_verify_entry_json(out, "asset", e);
    for (const VerifyEntry& e : report.records) append_verify_entry_json(out, "record", e);
    append_verify_summary_json(out, report.assets, report.records, report.stamped, report.stamped_at);

    std::vector<json::Object> lines;
    // Splits the output on newlines. If the text lacks a final newline, the test fails instead of
    // parsing a partial line.
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line ends with a newline";
        auto parsed = json::parse(std::string_view(out).substr(at, end - at));
        ASSERT_TRUE(parsed) << parsed.error().text();
        ASSERT_TRUE(parsed->is_object());
        lines.push_back(parsed->as_object());
        at = end + 1;
    }
    // Six assets, two records and one summary give nine lines.
    ASSERT_EQ(lines.size(), 9u);

    const std::string plain = "kind id path status sha256 size";
    const std::string want_keys[] = {
        plain,
        plain + " found_size found_sha256",
        plain + " found_size",
        plain,
        plain + " error",
        plain,
        "kind id path status sha256 found_size found_sha256",
        "kind id path status sha256",
        "kind verified modified missing unreadable skipped stamped stamped_at",
    };
    // Pointers are gathered in the order the lines were written, so lines[i] pairs with
    // entries[i]. Only the first eight lines are paired this way; the summary is checked after the
    // loop.
    std::vector<const VerifyEntry*> entries;
    for (const auto& e : report.assets) entries.push_back(&e);
    for (const auto& e : report.records) entries.push_back(&e);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json::Object& line = lines[i];
        const VerifyEntry& e = *entries[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(keys_of(line), want_keys[i]);
        EXPECT_EQ(line.find("kind")->as_string(), i < report.assets.size() ? "asset" : "record");
        EXPECT_EQ(line.find("id")->as_string(), e.id);
        EXPECT_EQ(line.find("path")->as_string(), e.path);
        EXPECT_EQ(line.find("status")->as_string(), status_name(e.status));
        EXPECT_EQ(line.find("sha256")->as_string(), stored);
        // Optional members are compared only when the entry holds them; the key list checked above
        // already proves they are absent otherwise.
        if (e.size) {
            EXPECT_EQ(line.find("size")->as_u64(), *e.size);
        }
        if (e.found_size) {
            EXPECT_EQ(line.find("found_size")->as_u64(), *e.found_size);
        }
        if (e.found_sha256) {
            EXPECT_EQ(line.find("found_sha256")->as_string(), found);
        }
        if (const json::Value* error = line.find("error")) {
            EXPECT_EQ(error->as_string(), e.error);
        }
    }
    // The summary counts assets and records together. Verified is a and f, 2. Modified is quote"d,
    // short and e, 3. Missing, unreadable and skipped are 1 each.
    const std::vector<std::pair<std::string, std::uint64_t>> counts = {
        {"verified", 2}, {"modified", 3}, {"missing", 1}, {"unreadable", 1}, {"skipped", 1}, {"stamped", 1}};
    for (const auto& [key, n] : counts) EXPECT_EQ(lines.back().find(key)->as_u64(), n) << key;
    EXPECT_EQ(lines.back().find("stamped_at")->as_string(), "2024-05-01T12:00:00Z");

    // With no entries and no stamp, every count is 0 and stamped_at is written as null. The
    // expected string fixes the exact bytes and key order.
    std::string nothing;
    append_verify_summary_json(nothing, {}, {}, 0, std::nullopt);
    EXPECT_EQ(nothing,
              "{\"kind\":\"summary\",\"verified\":0,\"modified\":0,\"missing\":0,\"unreadable\":0,\"skipped\":0,"
              "\"stamped\":0,\"stamped_at\":null}\n");
}

}  // namespace
}  // namespace oskvel
