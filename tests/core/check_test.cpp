/*
 * Runs check_manifest against a known-good manifest and against single edits of it. Each case
 * compares the exact problem lines, in order, so both wording and ordering are fixed. Other tests
 * check how conflict-marker line ranges are found and worded. check_project is shown to turn a
 * manifest that fails to load into one problem, with the same text load_records gives.
 */
#include "core/team/check.hpp"

#include <gtest/gtest.h>

#include "core/manifest/conflict_markers.hpp"
#include "core/manifest/load.hpp"
#include "core/team/conflicts.hpp"
#include "json/reader.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

// 64 lowercase hex digits, which passes the sha256 format check; it is shared by every asset, job
// and record here.
const std::string DIGEST(64, 'a');

// Builds a valid asset with size 4 and role "mix"; the last two fields are left empty.
Asset asset(std::string id, std::string path) {
    return Asset{std::move(id), std::move(path), DIGEST, 4, "mix", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt};
}

// A sound manifest: a mix separated into a stem, and the two compared.
Manifest sound() {
    Manifest m;
    m.schema = std::string(PROJECT_SCHEMA);
    m.project = Project{"01JF3YZK7M2N4P6Q8R0S2T4V6W", "demo", "2026-01-01T00:00:00Z", std::nullopt};
    m.assets = {asset("mix", "mix.wav"), asset("stem", "stems/stem.wav")};
    Derivation d;
    d.id = "take1";
    d.inputs = {"mix"};
    d.outputs = {"stem"};
    d.tool = "oskvel";
    d.created_at = "2026-01-01T00:00:00Z";
    d.job = Job{"stems/job.json", DIGEST, std::nullopt};
    m.derivations = {d};
    Evaluation e;
    e.id = "e1";
    e.candidates = {"mix", "stem"};
    e.preference = "mix";
    e.confidence = json::Value(3);
    // The sound manifest has no problems, so this free text passes: an evaluation's created_at is
    // not held to the UTC form.
    e.created_at = "as the comparison wrote it";
    e.record = EvalRecord{"cmp.json", DIGEST, std::nullopt};
    m.evaluations = {e};
    return m;
}

// Replaces the asset's whole ext with {"oskvel": member}; member_json must parse to JSON that
// yields an object.
void own(Asset& a, std::string_view member_json) {
    a.ext = json::parse(R"({"oskvel":)" + std::string(member_json) + "}")->as_object();
}

TEST(Check, ASoundManifestHasNoProblem) { EXPECT_TRUE(check_manifest(sound()).empty()); }

TEST(Check, FindsEachKindOfProblem) {
    using Edit = void (*)(Manifest&);
    // Each case edits a fresh sound() manifest. In the second case one bad asset id also breaks
    // the derivation output and the evaluation candidate that referred to "stem".
    const std::pair<Edit, std::vector<std::string>> cases[] = {
        {[](Manifest& m) { m.project.id = "not-a-ulid"; }, {"project: id 'not-a-ulid' is not a ULID"}},
        {[](Manifest& m) { m.assets[1].id = "Stem"; },
         {"asset 'Stem': id 'Stem' is not a slug (lowercase letters, digits, '.', '_', '-'; must start with a letter "
          "or digit)",
          "derivation 'take1': output 'stem' names no asset", "evaluation 'e1': candidate 'stem' names no asset"}},
        {[](Manifest& m) { m.assets.push_back(asset("mix", "other.wav")); },
         {"asset 'mix': id given to an earlier asset too"}},
        {[](Manifest& m) { m.assets[1].path = "mix.wav"; },
         {"asset 'stem': path 'mix.wav' is that of asset 'mix' too"}},
        {[](Manifest& m) {
             // Two assets may share a path when the earlier one is marked superseded by the other,
             // so this case expects no problem.
             m.assets[1].path = "mix.wav";
             own(m.assets[0], R"({"superseded":{"by":"stem","at":"2026-02-01T00:00:00Z"}})");
         },
         {}},
        {[](Manifest& m) { m.assets[0].sha256 = "ABC"; }, {"asset 'mix': sha256 'ABC' is not 64 lowercase hex digits"}},
        {[](Manifest& m) {
             // February 30 is refused, so the time check covers the calendar date, not just the
             // shape.
             m.assets[0].added_at = "2026-02-30T00:00:00Z";
             m.assets[1].last_verified = "yesterday";
         },
         {"asset 'mix': added_at '2026-02-30T00:00:00Z' is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ",
          "asset 'stem': last_verified 'yesterday' is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ"}},
        {[](Manifest& m) {
             // Each path fault is reported on its own record: absolute, holding a '..' part,
             // naming the manifest itself, and empty.
             m.assets[0].path = "/abs.wav";
             m.assets[1].path = "a/../b.wav";
             m.derivations[0].job->path = "oskvel.project.json";
             m.evaluations[0].record.path = "";
         },
         {"asset 'mix': path '/abs.wav' is absolute", "asset 'stem': path 'a/../b.wav' has an empty, '.' or '..' part",
          "derivation 'take1': job.path 'oskvel.project.json' names the project's own file",
          "evaluation 'e1': record.path '' is empty"}},
        {[](Manifest& m) { m.assets[0].role = "Lead Vocal"; },
         {"asset 'mix': role 'Lead Vocal' is not a slug (lowercase letters, digits, '.', '_', '-'; must start with a "
          "letter or digit)"}},
        {[](Manifest& m) {
             // Within one derivation, the format faults are listed before the dangling output
             // reference.
             m.derivations[0].outputs.push_back("ghost");
             m.derivations[0].created_at = "2026-01-01 00:00:00";
             m.derivations[0].job->sha256 = "";
         },
         {"derivation 'take1': created_at '2026-01-01 00:00:00' is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ",
          "derivation 'take1': job.sha256 '' is not 64 lowercase hex digits",
          "derivation 'take1': output 'ghost' names no asset"}},
        {[](Manifest& m) {
             m.evaluations[0].candidates = {"mix"};
             m.evaluations[0].preference = "stem";
             m.evaluations[0].confidence = json::Value(7);
         },
         {"evaluation 'e1': preference 'stem' is not one of its candidates",
          "evaluation 'e1': confidence 7 is not a whole number from 1 to 5"}},
        {[](Manifest& m) { m.derivations.push_back(m.derivations[0]); },
         {"derivation 'take1': id given to an earlier derivation too"}},
        {[](Manifest& m) { own(m.assets[0], R"({"superseded":{"by":"ghost","at":"2026-02-01T00:00:00Z"}})"); },
         {"asset 'mix': superseded.by 'ghost' names no asset"}},
        {[](Manifest& m) {
             // mix and stem supersede each other; the cycle is reported under mix, after mix's bad
             // time.
             own(m.assets[0], R"({"superseded":{"by":"stem","at":"soon"}})");
             own(m.assets[1], R"({"superseded":{"by":"mix","at":"2026-02-01T00:00:00Z"}})");
         },
         {"asset 'mix': superseded.at 'soon' is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ",
          "asset 'mix': supersession goes round: mix -> stem -> mix"}},
        {[](Manifest& m) {
             // A wrongly shaped member is reported, whether it is the superseded value or the
             // oskvel entry itself.
             own(m.assets[0], R"({"superseded":"stem"})");
             m.assets[1].ext = json::parse(R"({"oskvel":[]})")->as_object();
         },
         {"asset 'mix': ext.oskvel.superseded is not an object with the texts 'by' and 'at'",
          "asset 'stem': ext.oskvel is not an object"}},
        {[](Manifest& m) {
             // A stored merge conflict is reported under the asset it names, with the resolve
             // commands for settling it.
             Conflict c{{"asset 'mix' changed on both sides: role (ours 'mix', theirs 'stem')"},
                        {ConflictRecord{"asset", "mix", std::nullopt, std::nullopt}}};
             store_conflicts(m.ext, json::Array{conflict_value(c)});
         },
         {"asset 'mix': unsettled merge conflict: asset 'mix' changed on both sides: role (ours 'mix', theirs "
          "'stem'); settle it with `oskvel-project resolve --ours mix` or `--theirs mix`"}},
        {[](Manifest& m) { m.ext = json::parse(R"({"oskvel":{"conflicts":{}}})")->as_object(); },
         {"ext.oskvel.conflicts is not a list"}},
    };
    for (const auto& [edit, want] : cases) {
        Manifest m = sound();
        edit(m);
        std::vector<std::string> lines;
        for (const Problem& p : check_manifest(m)) lines.push_back(p.line());
        EXPECT_EQ(lines, want);
    }
}

// A range runs from an opening marker to a closing one, and an unclosed opener is a single line.
// After five ranges, the remaining ones are only counted: seven pairs give "and 2 more".
TEST(Check, ConflictMarkersAreNamedByTheirLines) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{\n<<<<<<< HEAD\n", "line 2"},
        {"{\n<<<<<<< ours\n  a\n=======\n  b\n>>>>>>> theirs\n}\n", "lines 2-6"},
        {"<<<<<<<\n|||||||\n=======\n>>>>>>>\nx\n<<<<<<< a\n>>>>>>> b", "lines 1-4 and 6-7"},
        {"<<<<<<< a\n>>>>>>> b\n<<<<<<< a\n>>>>>>> b\n<<<<<<< a\n>>>>>>> b\n<<<<<<< a\n>>>>>>> b\n"
         "<<<<<<< a\n>>>>>>> b\n<<<<<<< a\n>>>>>>> b\n<<<<<<< a\n>>>>>>> b\n",
         "lines 1-2, 3-4, 5-6, 7-8, 9-10 and 2 more"},
    };
    for (const auto& [text, where] : cases) {
        EXPECT_EQ(describe_conflict_markers(find_conflict_markers(text)), where) << text;
    }
    // Not markers: too short, not at the start, no space after.
    EXPECT_TRUE(find_conflict_markers("<<<<<<\n  <<<<<<< x\n=======x\n\"=======\"\n").empty());
}

// A manifest that fails to load yields a report with exactly one problem rather than an error.
TEST(Check, AManifestThatDoesNotLoadIsOneProblem) {
    testing::TempDir dir;
    const std::string message =
        "the manifest holds the conflict markers of a text merge at lines 3-7; set up the merge by record with "
        "`oskvel-project setup-git`, then merge it again with `git checkout -m oskvel.project.json`";
    testing::write_file(dir / "oskvel.project.json",
                        "{\n  \"assets\": [\n<<<<<<< HEAD\n  1\n=======\n  2\n>>>>>>> b\n]}\n");
    auto report = check_project(dir.path());
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->problems.size(), 1u);
    EXPECT_EQ(report->problems[0].kind, "markers");
    EXPECT_EQ(report->problems[0].line(), message);
    // Every command's load says the same.
    EXPECT_EQ(load_records(dir.path()).error().text(), message);

    // A missing schema string is likewise a single problem.
    testing::write_file(dir / "oskvel.project.json", "{\"schema\": 1}");
    report = check_project(dir.path());
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->problems.size(), 1u);
    EXPECT_EQ(report->problems[0].line(),
              "the manifest has no string 'schema' field; expected "
              "'https://oskvel.dev/schemas/project/v0/oskvel.project.schema.json'");
}

}  // namespace
}  // namespace oskvel
