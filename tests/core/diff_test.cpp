/*
 * Tests how two manifests are compared and how one manifest is printed field by field.
 * diff_manifests pairs records of the same kind by id, repeated ids by their place among that id,
 * and yields one entry per added or removed record or per changed field; lines() turns the entries
 * into short strings so a whole result compares as one vector. Entries run project first, then
 * each record kind in the old manifest's order with records new to it after, then the manifest's
 * own ext. field_lines prints each present field of each record on its own line, naming the record
 * each time.
 */
#include "core/team/diff.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace oskvel {
namespace {

// Positional Asset fields: id and path as given, a digest of 64 'a' characters, size 4, role mix,
// a fixed added time and both optional fields empty.
Asset asset(std::string id, std::string path) {
    return Asset{std::move(id), std::move(path),        std::string(64, 'a'), 4,
                 "mix",         "2026-01-01T00:00:00Z", std::nullopt,         std::nullopt};
}

Manifest manifest(std::vector<Asset> assets) {
    Manifest m;
    m.schema = std::string(PROJECT_SCHEMA);
    m.project = Project{"01JF3YZK7M2N4P6Q8R0S2T4V6W", "demo", "2026-01-01T00:00:00Z", std::nullopt};
    m.assets = std::move(assets);
    return m;
}

// One line per entry: what changed, where, and the values, as compact JSON.
std::vector<std::string> lines(const std::vector<DiffEntry>& entries) {
    std::vector<std::string> out;
    for (const DiffEntry& e : entries) {
        // + added, - removed, ~ changed. A changed line gives the field and the old and new values
        // as compact JSON, none for an absent side; other lines give the path, which a derivation
        // lacks, so +derivation:take1 ends in a space.
        std::string line = e.change == Change::Added ? "+" : e.change == Change::Removed ? "-" : "~";
        line += e.record + ":" + e.id;
        if (e.change == Change::Changed) {
            line += " " + e.field + " " + (e.old_value ? json::to_compact(*e.old_value) : "none") + " " +
                    (e.new_value ? json::to_compact(*e.new_value) : "none");
        } else {
            line += " " + e.path;
        }
        out.push_back(line);
    }
    return out;
}

TEST(Diff, RecordsByIdAndFieldsOneByOne) {
    Manifest old = manifest({asset("a", "a.wav"), asset("b", "b.wav"), asset("c", "c.wav")});
    Manifest now = old;
    now.project.name = "Demo EP";
    // Erasing index 1 removes b; with d later inserted at the front the new order is d, a, c, yet
    // the expected entries follow a, b, c with d after, so order in the new list does not decide
    // the output.
    now.assets.erase(now.assets.begin() + 1);
    now.assets[0].path = "moved/a.wav";
    now.assets[0].last_verified = "2026-02-01T00:00:00Z";
    // The ext change of c is split per extension key, and inside oskvel one level further, giving
    // ext.vendor and ext.oskvel.superseded.
    now.assets[1].ext = json::parse(R"({"vendor":{"k":1},"oskvel":{"superseded":{"by":"d","at":"x"}}})")->as_object();
    now.assets.insert(now.assets.begin(), asset("d", "d.wav"));
    Derivation d;
    d.id = "take1";
    d.inputs = {"a"};
    now.derivations.push_back(d);
    now.ext = json::parse(R"({"other":{}})")->as_object();

    EXPECT_EQ(lines(diff_manifests(old, now)), (std::vector<std::string>{
                                                   R"(~project: name "demo" "Demo EP")",
                                                   R"(~asset:a path "a.wav" "moved/a.wav")",
                                                   R"(~asset:a last_verified none "2026-02-01T00:00:00Z")",
                                                   "-asset:b b.wav",
                                                   R"(~asset:c ext.vendor none {"k":1})",
                                                   R"(~asset:c ext.oskvel.superseded none {"by":"d","at":"x"})",
                                                   "+asset:d d.wav",
                                                   "+derivation:take1 ",
                                                   R"(~manifest: ext.other none {})",
                                               }));
    EXPECT_TRUE(diff_manifests(now, now).empty());
}

// A repeated id (a hand edit) is matched by its place among the records of that id.
TEST(Diff, RepeatedIdsPairInOrder) {
    Manifest old = manifest({asset("a", "1.wav"), asset("a", "2.wav")});
    Manifest now = manifest({asset("a", "1.wav"), asset("a", "3.wav"), asset("a", "4.wav")});
    EXPECT_EQ(lines(diff_manifests(old, now)),
              (std::vector<std::string>{R"(~asset:a path "2.wav" "3.wav")", "+asset:a 4.wav"}));
}

// The newline in the path prints as backslash n so each field stays on one line; optional fields
// left empty produce no line, and nested values print as compact JSON.
TEST(Diff, FieldLinesNameTheirRecordOnEachLine) {
    Manifest m = manifest({asset("a", "a\nb.wav")});
    m.assets[0].ext = json::parse(R"({"oskvel":{"audio":{"rate":48000}}})")->as_object();
    Evaluation e;
    e.id = "e1";
    e.candidates = {"a"};
    e.created_at = "t";
    e.record = EvalRecord{"cmp.json", std::string(64, 'b'), std::nullopt};
    m.evaluations.push_back(e);
    const std::string d64(64, 'a');
    EXPECT_EQ(field_lines(m),
              "project id: 01JF3YZK7M2N4P6Q8R0S2T4V6W\n"
              "project name: demo\n"
              "project created_at: 2026-01-01T00:00:00Z\n"
              "asset 'a' path: a\\nb.wav\n"
              "asset 'a' sha256: " +
                  d64 +
                  "\n"
                  "asset 'a' size: 4\n"
                  "asset 'a' role: mix\n"
                  "asset 'a' added_at: 2026-01-01T00:00:00Z\n"
                  "asset 'a' ext.oskvel.audio: {\"rate\":48000}\n"
                  "evaluation 'e1' candidates: [\"a\"]\n"
                  "evaluation 'e1' created_at: t\n"
                  "evaluation 'e1' record: {\"path\":\"cmp.json\",\"sha256\":\"" +
                  std::string(64, 'b') + "\"}\n");
}

}  // namespace
}  // namespace oskvel
