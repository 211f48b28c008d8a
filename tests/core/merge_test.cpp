/*
 * Tests three-way merging of manifests. merge_manifests takes an optional common ancestor, our
 * side and their side, and returns the merged manifest and the conflicts it found. For each record
 * in conflict, the merged manifest keeps our version and stores the conflicts in its ext;
 * settle_conflicts later swaps in either side's version of the named records, and check_manifest
 * must then report nothing. Small builders give every asset, derivation and manifest fixed ids and
 * stamps. Fixed cases cover each kind of conflict, while Editor makes random sound edits on two
 * sides to check that every merge and both settlements stay sound and that no added asset is lost.
 */
#include "core/team/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/team/check.hpp"
#include "core/team/conflicts.hpp"
#include "core/team/fields.hpp"
#include "core/team/resolve.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace oskvel {
namespace {

// Builds a 64-character digest-shaped string of zeros ending in n's decimal digits: digest(12) is
// 62 zeros followed by "12". Distinct non-negative n give distinct strings, so assets built with
// the same bytes share one digest.
std::string digest(int n) {
    std::string d(64, '0');
    const std::string tail = std::to_string(n);
    d.replace(64 - tail.size(), tail.size(), tail);
    return d;
}

// size and digest both come from bytes, so two assets built with the same bytes argument hold the
// same content.
Asset asset(std::string id, std::string path, int bytes = 1) {
    Asset a;
    a.id = std::move(id);
    a.path = std::move(path);
    a.sha256 = digest(bytes);
    a.size = static_cast<std::uint64_t>(bytes);
    a.role = "mix";
    a.added_at = "2026-01-01T00:00:00Z";
    return a;
}

Derivation derivation(std::string id, std::vector<std::string> inputs, std::vector<std::string> outputs) {
    Derivation d;
    d.id = std::move(id);
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    d.tool = "oskvel";
    d.created_at = "2026-01-01T00:00:00Z";
    return d;
}

// The project is fixed, so sides built apart agree on it unless a test changes it; evaluations
// stay empty.
Manifest manifest(std::vector<Asset> assets, std::vector<Derivation> derivations = {}) {
    Manifest m;
    m.schema = std::string(PROJECT_SCHEMA);
    m.project = Project{"01JF3YZK7M2N4P6Q8R0S2T4V6W", "demo", "2026-01-01T00:00:00Z", std::nullopt};
    m.assets = std::move(assets);
    m.derivations = std::move(derivations);
    return m;
}

// Takes the parsed value as an object without checking; every caller passes a literal JSON object.
ExtMap ext(std::string_view json_text) { return json::parse(json_text)->as_object(); }

// Writes the supersession under the "oskvel" ext key, creating ext if absent and replacing any
// "oskvel" entry already there.
void supersede(Asset& a, const std::string& by) {
    if (!a.ext) a.ext.emplace();
    a.ext->insert_or_assign("oskvel", ext(R"({"superseded":{"by":")" + by + R"(","at":"2026-02-01T00:00:00Z"}})"));
}

// Returns a pointer into m.assets, or nullptr; the pointer is only good until that vector changes.
Asset* find(Manifest& m, std::string_view id) {
    auto it = std::find_if(m.assets.begin(), m.assets.end(), [&](const Asset& a) { return a.id == id; });
    return it == m.assets.end() ? nullptr : &*it;
}

std::vector<std::string> ids(const Manifest& m) {
    std::vector<std::string> out;
    for (const Asset& a : m.assets) out.push_back(a.id);
    return out;
}

// A failed merge fails the test yet still returns an empty outcome, so the caller's later checks
// can run.
MergeOutcome merged(std::optional<Manifest> base, Manifest ours, Manifest theirs) {
    auto out = merge_manifests(std::move(base), std::move(ours), std::move(theirs));
    EXPECT_TRUE(out.has_value()) << out.error().text();
    return out ? std::move(*out) : MergeOutcome{};
}

// With conflicts_too false, problems of kind "conflict" are left out, so a manifest with waiting
// conflicts can still be checked for every other problem.
std::vector<std::string> problem_lines(const Manifest& m, bool conflicts_too = true) {
    std::vector<std::string> out;
    for (const Problem& p : check_manifest(m)) {
        if (conflicts_too || p.kind != "conflict") out.push_back(p.line());
    }
    return out;
}

// A merge with conflicts is sound whichever way all of them are settled: the manifest it leaves
// (our side) and their side hold no problem but the conflicts waiting.
void expect_sound_settlements(const Manifest& m) {
    EXPECT_EQ(problem_lines(m, false), std::vector<std::string>{});
    // With nothing waiting, the settlement loop below would have nothing to do.
    if (pending_conflicts(m)->empty()) return;
    for (MergeSide side : {MergeSide::Ours, MergeSide::Theirs}) {
        Manifest settled = m;
        // An empty list of names settles every waiting conflict. These manifests carry no ext of
        // their own, so once the conflicts are gone ext must be absent.
        auto s = settle_conflicts(settled, {}, side);
        ASSERT_TRUE(s.has_value()) << s.error().text();
        EXPECT_EQ(problem_lines(settled), std::vector<std::string>{}) << (side == MergeSide::Ours ? "ours" : "theirs");
        EXPECT_FALSE(settled.ext.has_value());
    }
}

TEST(Merge, TakesWhatEachSideDidAlone) {
    const Manifest base = manifest({asset("a", "a.wav"), asset("b", "b.wav"), asset("c", "c.wav")});
    Manifest ours = base;
    // Index 1 is 'b', so ours removes 'b' while theirs only stamps it; with no real change on
    // theirs, the removal stands.
    ours.assets.erase(ours.assets.begin() + 1);  // b removed
    ours.assets.push_back(asset("d", "d.wav", 4));
    find(ours, "a")->path = "moved/a.wav";
    Manifest theirs = base;
    theirs.assets.push_back(asset("e", "e.wav", 5));
    find(theirs, "c")->role = "reference";
    find(theirs, "b")->last_verified = "2026-03-01T00:00:00Z";  // a stamp is no change
    find(theirs, "a")->ext = ext(R"({"vendor":{"take":2}})");

    MergeOutcome out = merged(base, ours, theirs);
    EXPECT_TRUE(out.conflicts.empty());
    // The result keeps the ancestor's order without the removed 'b', then our addition 'd', then
    // their addition 'e'.
    EXPECT_EQ(ids(out.merged), (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(find(out.merged, "a")->path, "moved/a.wav");
    EXPECT_EQ(find(out.merged, "a")->ext, ext(R"({"vendor":{"take":2}})"));
    EXPECT_EQ(find(out.merged, "c")->role, "reference");
    // No conflicts means nothing is stored in the manifest's ext.
    EXPECT_FALSE(out.merged.ext.has_value());
    EXPECT_EQ(problem_lines(out.merged), std::vector<std::string>{});
}

// A side that put its records in another order (removed one and added it again) keeps nothing
// out of place: the ancestor's order stands.
TEST(Merge, TheAncestorsOrderStandsWhateverOrderASideHas) {
    const Manifest base = manifest({asset("a", "a.wav"), asset("b", "b.wav", 2), asset("c", "c.wav", 3)});
    Manifest ours = manifest({asset("c", "c.wav", 3), asset("a", "a.wav"), asset("b", "b.wav", 2)});
    // Index 2 of ours is 'b', so this role change must reach 'b' in the merge even though ours
    // lists it last.
    ours.assets[2].role = "stem";
    Manifest theirs = base;
    theirs.assets.push_back(asset("d", "d.wav", 4));
    MergeOutcome out = merged(base, ours, theirs);
    EXPECT_EQ(ids(out.merged), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(find(out.merged, "b")->role, "stem");
}

// A stamp says that certain bytes were found: the later one counts, from a side that recorded
// the contents the merge ends up with.
TEST(Merge, KeepsTheLatestStampOfTheMergedBytes) {
    struct Case {
        const char* name;
        void (*ours)(Asset&);
        void (*theirs)(Asset&);
        std::optional<std::string> stamp;
    };
    // In "updated and verified the old bytes", ours changes the content and drops its stamp while
    // theirs stamps the old bytes; the merge takes our content, so their stamp does not describe
    // it and no stamp is kept. In the last case both relocate the same way, and ours' stamp is the
    // later one.
    const Case cases[] = {
        {"both verified", [](Asset& a) { a.last_verified = "2026-02-01T00:00:00Z"; },
         [](Asset& a) { a.last_verified = "2026-03-01T00:00:00Z"; }, "2026-03-01T00:00:00Z"},
        {"relocated and verified",
         [](Asset& a) {
             a.path = "new.wav";
             a.last_verified = "2026-01-15T00:00:00Z";
         },
         [](Asset& a) { a.last_verified = "2026-03-01T00:00:00Z"; }, "2026-03-01T00:00:00Z"},
        {"updated and verified the old bytes",
         [](Asset& a) {
             a.sha256 = digest(9);
             a.size = 9;
             a.last_verified.reset();
         },
         [](Asset& a) { a.last_verified = "2026-03-01T00:00:00Z"; }, std::nullopt},
        {"both relocated alike, verified apart",
         [](Asset& a) {
             a.path = "x.wav";
             a.last_verified = "2026-04-01T00:00:00Z";
         },
         [](Asset& a) {
             a.path = "x.wav";
             a.last_verified = "2026-03-01T00:00:00Z";
         },
         "2026-04-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        Manifest base = manifest({asset("a", "a.wav")});
        // The ancestor carries a stamp, so each case changes it from a known value.
        base.assets[0].last_verified = "2026-01-10T00:00:00Z";
        Manifest ours = base;
        Manifest theirs = base;
        c.ours(ours.assets[0]);
        c.theirs(theirs.assets[0]);
        MergeOutcome out = merged(base, ours, theirs);
        ASSERT_TRUE(out.conflicts.empty()) << c.name;
        EXPECT_EQ(out.merged.assets[0].last_verified, c.stamp) << c.name;
    }
}

TEST(Merge, EachConflictKeepsOurSideAndRecordsTheirs) {
    struct Case {
        const char* name;
        Manifest base;
        void (*ours)(Manifest&);
        void (*theirs)(Manifest&);
        std::vector<std::string> reasons;
        std::vector<std::string> records;  // kind:id of the conflict's records
    };
    // Two assets with different bytes, so 'a' and 'b' differ in content as well as in id and path.
    const Manifest two = manifest({asset("a", "a.wav"), asset("b", "b.wav", 2)});
    const Case cases[] = {
        {"one field, two values",
         two,
         [](Manifest& m) { m.assets[0].path = "x.wav"; },
         [](Manifest& m) { m.assets[0].path = "y.wav"; },
         {"asset 'a' changed on both sides: path (ours 'x.wav', theirs 'y.wav')"},
         {"asset:a"}},
        {"removed and changed",
         two,
         [](Manifest& m) { m.assets.erase(m.assets.begin()); },
         [](Manifest& m) { m.assets[0].role = "stem"; },
         {"asset 'a' removed on ours but changed on theirs: role"},
         {"asset:a"}},
        {"one new id, two records",
         two,
         [](Manifest& m) { m.assets.push_back(asset("n", "n1.wav", 3)); },
         [](Manifest& m) { m.assets.push_back(asset("n", "n2.wav", 3)); },
         {"asset 'n' added on both sides, differently: path (ours 'n1.wav', theirs 'n2.wav')"},
         {"asset:n"}},
        {"named after the other side removed it",
         two,
         [](Manifest& m) { m.assets.erase(m.assets.begin()); },
         [](Manifest& m) { m.derivations.push_back(derivation("take1", {"a"}, {"b"})); },
         {"derivation 'take1' (theirs) names asset 'a', which ours removed"},
         {"asset:a", "derivation:take1"}},
        {"two ids, one path",
         two,
         [](Manifest& m) { m.assets.push_back(asset("o", "new.wav", 5)); },
         [](Manifest& m) { m.assets.push_back(asset("t", "new.wav", 6)); },
         {"asset 'o' (ours) and asset 't' (theirs) would both be at new.wav"},
         {"asset:o", "asset:t"}},
        {"superseded by a removed record",
         two,
         [](Manifest& m) { supersede(m.assets[0], "b"); },
         [](Manifest& m) { m.assets.erase(m.assets.begin() + 1); },
         {"asset 'a' is superseded by asset 'b', which theirs removed"},
         {"asset:a", "asset:b"}},
        {"supersession both ways",
         two,
         [](Manifest& m) { supersede(m.assets[0], "b"); },
         [](Manifest& m) { supersede(m.assets[1], "a"); },
         {"the supersession of assets would go round: a -> b -> a"},
         {"asset:a", "asset:b"}},
    };
    for (const Case& c : cases) {
        Manifest ours = c.base;
        Manifest theirs = c.base;
        c.ours(ours);
        c.theirs(theirs);
        MergeOutcome out = merged(c.base, ours, theirs);
        ASSERT_EQ(out.conflicts.size(), 1u) << c.name;
        EXPECT_EQ(out.conflicts[0].reasons, c.reasons) << c.name;
        std::vector<std::string> records;
        // Records are written as kind:id to compare with each case's table.
        for (const ConflictRecord& r : out.conflicts[0].records) records.push_back(r.kind + ":" + r.id);
        EXPECT_EQ(records, c.records) << c.name;
        // Settled with ours, the records are ours exactly; with theirs, theirs.
        for (MergeSide side : {MergeSide::Ours, MergeSide::Theirs}) {
            Manifest settled = out.merged;
            ASSERT_TRUE(settle_conflicts(settled, {}, side).has_value()) << c.name;
            const Manifest& want = side == MergeSide::Ours ? ours : theirs;
            for (const ConflictRecord& r : out.conflicts[0].records) {
                // Only asset records are checked here; derivation records are covered by the
                // soundness check below.
                if (r.kind != "asset") continue;
                const Asset* got = find(settled, r.id);
                // const_cast only because find takes a non-const manifest; want is not changed.
                const Asset* expected = find(const_cast<Manifest&>(want), r.id);
                // A record removed on the chosen side must be absent after settling, and a record
                // present there must be present.
                ASSERT_EQ(got == nullptr, expected == nullptr) << c.name << " " << r.id;
                if (got != nullptr) {
                    EXPECT_EQ(*got, *expected) << c.name << " " << r.id;
                }
            }
        }
        expect_sound_settlements(out.merged);
    }
}

// What merged cleanly around a conflict stays merged, whichever side settles it.
TEST(Merge, ASettlementKeepsTheOtherSidesCleanChanges) {
    const Manifest base = manifest({asset("a", "a.wav")});
    Manifest ours = base;
    ours.assets[0].path = "x.wav";
    ours.assets[0].ext = ext(R"({"vendor":{"v":1}})");
    Manifest theirs = base;
    theirs.assets[0].path = "y.wav";
    theirs.assets[0].role = "stem";
    MergeOutcome out = merged(base, ours, theirs);
    ASSERT_EQ(out.conflicts.size(), 1u);
    // The merge keeps our path for the conflicting field but takes their role and our ext, since
    // only one side changed each of those.
    EXPECT_EQ(out.merged.assets[0].path, "x.wav");
    EXPECT_EQ(out.merged.assets[0].role, "stem");
    Manifest settled = out.merged;
    ASSERT_TRUE(settle_conflicts(settled, {"asset:a"}, MergeSide::Theirs).has_value());
    // Settling with theirs replaces only the path, the field in conflict; the role and ext that
    // merged cleanly stay as they were.
    EXPECT_EQ(settled.assets[0].path, "y.wav");
    EXPECT_EQ(settled.assets[0].role, "stem");
    EXPECT_EQ(settled.assets[0].ext, ext(R"({"vendor":{"v":1}})"));
    // No trace of the stored conflicts is left in the serialized manifest.
    EXPECT_EQ(settled.to_canonical_json().find("conflicts"), std::string::npos);
}

TEST(Merge, ExtMergesByKeyAndOurObjectByMember) {
    Manifest base = manifest({asset("a", "a.wav")});
    base.assets[0].ext = ext(R"({"vendor":{"v":1},"zeta":{"z":1}})");
    Manifest ours = base;
    ours.assets[0].ext = ext(R"({"vendor":{"v":1},"oskvel":{"audio":{"rate":48000}},"zeta":{"z":1}})");
    Manifest theirs = base;
    // Theirs lists its keys in another order and adds 'alpha'; the merged order below ignores that
    // order.
    theirs.assets[0].ext = ext(R"({"vendor":{"v":2},"zeta":{"z":1},"oskvel":{"note":{"n":1}},"alpha":{}})");
    MergeOutcome out = merged(base, ours, theirs);
    ASSERT_TRUE(out.conflicts.empty());
    // The ancestor's keys in its order, then those ours added, then theirs.
    EXPECT_EQ(json::to_compact(json::Value(*out.merged.assets[0].ext)),
              R"({"vendor":{"v":2},"zeta":{"z":1},"oskvel":{"audio":{"rate":48000},"note":{"n":1}},"alpha":{}})");

    // One member changed on both sides is a conflict of that member alone.
    Manifest ours2 = ours;
    // Both sides now change 'vendor' from the ancestor's v1, ours to v3 and theirs to v2, while
    // the other keys still merge.
    ours2.assets[0].ext = ext(R"({"vendor":{"v":3},"zeta":{"z":1}})");
    out = merged(base, ours2, theirs);
    ASSERT_EQ(out.conflicts.size(), 1u);
    EXPECT_EQ(
        out.conflicts[0].reasons,
        std::vector<std::string>{R"(asset 'a' changed on both sides: ext.vendor (ours '{"v":3}', theirs '{"v":2}'))"});
}

// Without an ancestor, identical sides merge to themselves. Sides whose project ids differ give
// one conflict on the project, yet their assets are still merged, 'a' then 'b', and the record
// named "project" can be settled.
TEST(Merge, WithoutAncestor) {
    const Manifest m = manifest({asset("a", "a.wav")});
    MergeOutcome same = merged(std::nullopt, m, m);
    EXPECT_TRUE(same.conflicts.empty());
    EXPECT_EQ(same.merged, m);

    Manifest other = m;
    other.project.id = "01JF3YZK7M2N4P6Q8R0S2T4V6X";
    other.assets.push_back(asset("b", "b.wav", 2));
    MergeOutcome apart = merged(std::nullopt, m, other);
    ASSERT_EQ(apart.conflicts.size(), 1u);
    EXPECT_EQ(apart.conflicts[0].reasons,
              std::vector<std::string>{"the project was made on both sides, differently: id (ours "
                                       "'01JF3YZK7M2N4P6Q8R0S2T4V6W', theirs '01JF3YZK7M2N4P6Q8R0S2T4V6X')"});
    EXPECT_EQ(ids(apart.merged), (std::vector<std::string>{"a", "b"}));
    Manifest settled = apart.merged;
    ASSERT_TRUE(settle_conflicts(settled, {"project"}, MergeSide::Theirs).has_value());
    EXPECT_EQ(settled.project, other.project);
    EXPECT_FALSE(settled.ext.has_value());
}

TEST(Merge, ConflictsWaitingOnEitherSideStayUntilSettled) {
    const Manifest base = manifest({asset("a", "a.wav")});
    Manifest ours = base;
    ours.assets[0].path = "x.wav";
    Manifest theirs = base;
    theirs.assets[0].path = "y.wav";
    const Manifest conflicted = merged(base, ours, theirs).merged;  // one waiting conflict

    // Their side goes on without the conflict; ours keeps it and adds an asset.
    Manifest later = conflicted;
    later.assets.push_back(asset("n", "n.wav", 7));
    MergeOutcome out = merged(base, later, theirs);
    // later still stores the first conflict, and merging it with theirs finds the same path clash
    // again, so two entries wait.
    EXPECT_EQ(pending_conflicts(out.merged)->size(), 2u);  // the old one and the same again
    // Settled on one side since the ancestor: gone.
    Manifest settled = later;
    ASSERT_TRUE(settle_conflicts(settled, {}, MergeSide::Ours).has_value());
    // Using later as both ancestor and their side means only our settlement changed anything, so
    // the removal of the conflicts is taken.
    out = merged(later, settled, later);
    EXPECT_TRUE(pending_conflicts(out.merged)->empty());
}

TEST(Merge, RefusesARepeatedId) {
    const Manifest base = manifest({asset("a", "a.wav")});
    Manifest theirs = base;
    theirs.assets.push_back(asset("a", "b.wav"));
    // The check is on each side before merging; ours here is the ancestor itself, and only theirs
    // is at fault.
    auto out = merge_manifests(base, base, theirs);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(),
              "theirs holds two assets with the id 'a'; records are merged by id, so the manifest must be put right "
              "first (`oskvel-project check` lists what is wrong)");
}

// Settling one conflict on its own must not break a record that another conflict holds: such
// records are one conflict, and a settlement that would still break one is refused.
TEST(Merge, ASettlementThatWouldLeaveADanglingNameIsRefused) {
    // Derivation 'd' names 'a' as its input; the conflict built below holds 'a' alone, so settling
    // it apart from 'd' is what is tested.
    Manifest m = manifest({asset("b", "b.wav", 2)}, {derivation("d", {"a"}, {"b"})});
    Conflict c;
    c.reasons = {"asset 'a' removed on theirs but changed on ours: role"};
    c.records = {ConflictRecord{"asset", "a", std::nullopt, std::nullopt}};
    // 'a' is put first so that 'd''s input is satisfied before settling.
    m.assets.insert(m.assets.begin(), asset("a", "a.wav"));
    store_conflicts(m.ext, json::Array{conflict_value(c)});
    const Manifest before = m;
    // The record is named by its id alone, where other tests use kind:id.
    auto s = settle_conflicts(m, {"a"}, MergeSide::Theirs);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(),
              "settling with theirs would leave derivation 'd': input 'a' names no asset; settle the conflicts of the "
              "records it names together, in one command");
    // m is restored so that the second call starts from the same state whatever the failed call
    // may have changed.
    m = before;
    EXPECT_EQ(settle_conflicts(m, {"nothing"}, MergeSide::Ours).error().text(),
              "no merge conflict holds a record 'nothing'");
}

// ---- random histories -------------------------------------------------------------------

// Edits such as the commands make, each keeping the manifest sound, drawn from small pools of
// ids and paths so that two sides often meet on the same record or path.
class Editor {
public:
    // A fixed seed makes each run reproduce the same edits, so a failing seed can be replayed.
    explicit Editor(unsigned seed) : rng_(seed) {}

    // Each batch of steps must leave no problem at all, conflicts included, so every manifest
    // handed to the merge is sound.
    void edit(Manifest& m, int steps) {
        for (int i = 0; i < steps; ++i) step(m);
        ASSERT_EQ(problem_lines(m), std::vector<std::string>{});
    }

private:
    // Uniform over 0 to n-1; callers pass n of at least 1, since the asset branch runs only on a
    // non-empty manifest and derivations are checked for emptiness first.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // True if a derivation input or output names id, or an asset is superseded by it; such an
    // asset is kept, since removing it would leave a dangling name.
    bool named(const Manifest& m, const std::string& id) {
        for (const Derivation& d : m.derivations) {
            for (const auto* list : {&d.inputs, &d.outputs}) {
                if (std::find(list->begin(), list->end(), id) != list->end()) return true;
            }
        }
        for (const Asset& a : m.assets) {
            if (superseded_by(a.ext) == id) return true;
        }
        return false;
    }

    // Draws one of eight paths and gives up, returning nullopt, if an asset that is not superseded
    // already has it; superseded assets may share a path. The calling step is then skipped rather
    // than retried.
    std::optional<std::string> free_path(const Manifest& m) {
        const std::string p = "p" + std::to_string(pick(8)) + ".wav";
        for (const Asset& a : m.assets) {
            if (a.path == p && !superseded_by(a.ext)) return std::nullopt;
        }
        return p;
    }

    void step(Manifest& m) {
        // 0 (or any draw on an empty manifest) adds an asset; 1 to 8 edit a randomly chosen asset
        // a.
        const std::size_t what = pick(9);
        if (m.assets.empty() || what == 0) {
            // One of six ids; the step is skipped if the id is already used or no free path was
            // drawn.
            const std::string id = "n" + std::to_string(pick(6));
            auto path = free_path(m);
            if (!path || std::any_of(m.assets.begin(), m.assets.end(), [&](const Asset& a) { return a.id == id; })) {
                return;
            }
            m.assets.push_back(asset(id, *path, static_cast<int>(pick(4)) + 1));
            return;
        }
        Asset& a = m.assets[pick(m.assets.size())];
        switch (what) {
            case 1:
                // The index is recovered from a's address, since a is a reference into the same
                // vector.
                if (!named(m, a.id)) m.assets.erase(m.assets.begin() + (&a - m.assets.data()));
                break;
            case 2:
                // Superseded assets never move, which keeps free_path's rule about shared paths
                // sound.
                if (auto p = free_path(m); p && !superseded_by(a.ext)) a.path = *p;
                break;
            case 3: a.last_verified = "2026-0" + std::to_string(pick(9) + 1) + "-01T00:00:00Z"; break;
            case 4:
                // New content with one of fifty digests that no freshly added asset uses; the
                // stamp is cleared because it described the old bytes.
                a.sha256 = digest(static_cast<int>(pick(50)) + 10);
                a.last_verified.reset();
                break;
            case 5: a.role = pick(2) == 0 ? "stem" : "reference"; break;
            case 6: {
                // One of three ids; a repeated id is skipped. The input is a and the output any
                // asset, possibly a itself.
                const std::string id = "d" + std::to_string(pick(3));
                if (std::any_of(m.derivations.begin(), m.derivations.end(), [&](auto& d) { return d.id == id; })) {
                    break;
                }
                const Asset& out = m.assets[pick(m.assets.size())];
                m.derivations.push_back(derivation(id, {a.id}, {out.id}));
                break;
            }
            case 7:
                // Removing a derivation may free its assets for removal in a later step.
                if (!m.derivations.empty()) m.derivations.erase(m.derivations.begin() + pick(m.derivations.size()));
                break;
            case 8: {
                Asset& newer = m.assets[pick(m.assets.size())];
                // Only two distinct assets that are both not yet superseded: no asset gets two
                // supersessions, and since newer has none, the new link cannot close a cycle on
                // one side.
                if (&newer != &a && !superseded_by(a.ext) && !superseded_by(newer.ext)) {
                    const std::string by = newer.id;
                    supersede(a, by);
                }
                break;
            }
            default: break;
        }
    }

    std::mt19937 rng_;
};

// Two sides edit one ancestor at random; whatever they did, the merge is sound, so are both
// settlements of its conflicts, and nothing that either side added is lost.
TEST(Merge, RandomHistoriesMergeSoundly) {
    // Each seed gives a fresh history: six steps build the ancestor, then five more on each side.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        Editor editor(seed);
        Manifest base = manifest({});
        editor.edit(base, 6);
        Manifest ours = base;
        Manifest theirs = base;
        editor.edit(ours, 5);
        // The same editor keeps drawing, so ours and theirs get different edits from one seed.
        editor.edit(theirs, 5);
        MergeOutcome out = merged(base, ours, theirs);
        // Failures reported after this point name the seed.
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_sound_settlements(out.merged);
        // Ids still present: every asset in the merged manifest plus every record that a conflict
        // holds.
        std::set<std::string> held;
        for (const Asset& a : out.merged.assets) held.insert(a.id);
        for (const Conflict& c : out.conflicts) {
            for (const ConflictRecord& r : c.records) held.insert(r.id);
        }
        for (const Manifest* side : {&ours, &theirs}) {
            for (const Asset& a : side->assets) {
                // An asset counts as added if the ancestor has no asset with its id.
                const bool added = std::none_of(base.assets.begin(), base.assets.end(),
                                                [&](const Asset& b) { return b.id == a.id; });
                if (added) {
                    EXPECT_TRUE(held.contains(a.id)) << a.id;
                }
            }
        }
        // Stops at the first failing seed so that one fault is not reported hundreds of times.
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace oskvel
