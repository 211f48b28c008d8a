/*
 * Tests how typed names are turned into project paths and matched to assets, and how the
 * References index reports which derivations and evaluations name each asset.
 * normalize_project_path removes only dot parts and extra slashes; find_asset tries ids before
 * normalized stored paths; find_assets applies the same lookup to a list and refuses to reach one
 * asset twice. References is built once from a manifest and then answers per-asset uses and the
 * list of names that match no asset. The manifests here are built by hand, with assets carrying
 * only an id and a path.
 */
#include "core/manifest/lookup.hpp"

#include <gtest/gtest.h>

#include "core/lineage/references.hpp"

namespace oskvel {
namespace {

// Sets only id and path; the other asset fields keep their defaults, which these tests do not
// need.
Asset asset(std::string id, std::string path) {
    Asset a;
    a.id = std::move(id);
    a.path = std::move(path);
    return a;
}

// '..' is kept as typed, so 'takes/../a.wav' is not shortened to 'a.wav'; a leading slash is
// dropped like any extra slash, and names that only start with a dot are left alone.
TEST(NormalizeProjectPath, DropsDotPartsAndExtraSlashesOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"takes/a.wav", "takes/a.wav"},
        {"./takes//a.wav/", "takes/a.wav"},
        {"takes/./a.wav", "takes/a.wav"},
        {"/takes/a.wav", "takes/a.wav"},
        {"takes/../a.wav", "takes/../a.wav"},
        {".", ""},
        {"", ""},
        {".hidden/.a", ".hidden/.a"},
    };
    for (const auto& [typed, want] : cases) EXPECT_EQ(normalize_project_path(typed), want) << typed;
}

TEST(FindAsset, IdFirstThenStoredPath) {
    Manifest m;
    // The second asset's id is the first one's path: an id match wins.
    m.assets = {asset("mix", "mix.wav"), asset("mix.wav", "other.wav"), asset("v", "stems/v.wav")};
    const std::pair<std::string_view, std::size_t> found[] = {
        {"mix", 0}, {"mix.wav", 1}, {"other.wav", 1}, {"./stems//v.wav", 2}, {"v", 2},
    };
    for (const auto& [name, want] : found) {
        auto i = find_asset(m, name);
        ASSERT_TRUE(i.has_value()) << name;
        EXPECT_EQ(*i, want) << name;
    }
    // None of these match: 'stems' is only a directory prefix, '..' is not resolved, '.' and ''
    // both normalize to empty, and matching is case-sensitive, so 'MIX' is not 'mix'.
    for (std::string_view name : {"stems", "stems/../mix.wav", ".", "", "MIX"}) {
        auto i = find_asset(m, name);
        ASSERT_FALSE(i.has_value()) << name;
        EXPECT_EQ(i.error().text(), "no asset '" + std::string(name) + "' in this project");
    }
    // The name is quoted with its newline escaped, so the message stays on one line.
    EXPECT_EQ(find_asset(m, "a\nb").error().text(), "no asset 'a\\nb' in this project");
}

// Many names at once find what find_asset finds one by one, and one asset twice is an error
// whichever two names it is given by.
TEST(FindAssets, AsFindAssetAndEachAssetOnce) {
    Manifest m;
    // 'blank' has an empty stored path, which the refused case '.' below relies on.
    m.assets = {asset("mix", "mix.wav"), asset("mix.wav", "other.wav"), asset("v", "stems/v.wav"), asset("blank", "")};
    const std::vector<std::string> names = {"mix", "mix.wav", "./stems//v.wav", "blank"};
    auto all = find_assets(m, names);
    ASSERT_TRUE(all.has_value()) << all.error().text();
    EXPECT_EQ(*all, (std::vector<std::size_t>{0, 1, 2, 3}));
    // Each name on its own must give the single index that find_asset gives.
    for (const std::string& name : names) {
        EXPECT_EQ(find_assets(m, {name}).value(), (std::vector{*find_asset(m, name)})) << name;
    }

    // The duplicate error names the asset by its id, not by the name it was given: 'stems/v.wav'
    // reports 'v'.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"v", "v"}, "asset 'v' is given twice"},
        {{"v", "stems/v.wav"}, "asset 'v' is given twice"},
        {{"other.wav", "mix.wav"}, "asset 'mix.wav' is given twice"},  // the id wins over the path
        {{"mix", "nothing"}, "no asset 'nothing' in this project"},
        {{"."}, "no asset '.' in this project"},  // the empty stored path is never matched
        {{"stems/../mix.wav"}, "no asset 'stems/../mix.wav' in this project"},
    };
    for (const auto& [given, want] : refused) {
        auto r = find_assets(m, given);
        ASSERT_FALSE(r.has_value()) << want;
        EXPECT_EQ(r.error().text(), want);
    }
    // An empty list is a success with no indices, not an error.
    EXPECT_EQ(find_assets(m, {}).value(), std::vector<std::size_t>{});
}

// Evaluation 'ab' names 'v' both as a candidate and as its preference, yet appears once;
// derivations are listed before evaluations, and the id 'p\n' is shown escaped.
TEST(References, DescribeUsesNamesEachRecordOnceDerivationsFirst) {
    Manifest m;
    m.assets = {asset("v", "v.wav")};
    Derivation d1;
    d1.id = "sep";
    d1.inputs = {"v"};
    d1.outputs = {"v"};
    m.derivations = {d1};
    Evaluation e;
    e.id = "ab";
    e.candidates = {"v"};
    e.preference = "v";
    Evaluation only_preferred;
    only_preferred.id = "p\n";
    only_preferred.preference = "v";
    m.evaluations = {e, only_preferred};
    const References refs(m);
    EXPECT_EQ(describe_uses(m, refs.uses("v")),
              (std::vector<std::string>{"derivation 'sep'", "evaluation 'ab'", "evaluation 'p\\n'"}));
    EXPECT_TRUE(describe_uses(m, refs.uses("nothing")).empty());
}

// Use lists hold record positions in the manifest: 'mix', named twice as an input of derivation 0,
// is listed once. Dangling names come derivations first, then evaluations, each in record order,
// and a preference that names no asset counts too.
TEST(References, EveryNamingOnceAndDanglingInOrder) {
    Manifest m;
    m.assets = {asset("mix", "mix.wav"), asset("v", "v.wav"), asset("d", "d.wav")};
    Derivation sep;
    sep.id = "sep";
    sep.inputs = {"mix", "mix"};
    sep.outputs = {"v", "gone", "d"};
    Derivation remix;
    remix.id = "remix";
    remix.inputs = {"v", "lost"};
    remix.outputs = {"mix"};
    m.derivations = {sep, remix};
    Evaluation ab;
    ab.id = "ab";
    ab.candidates = {"v", "d", "nobody"};
    ab.preference = "v";
    Evaluation open;
    open.id = "open";
    open.candidates = {"d"};
    open.preference = "ghost";
    m.evaluations = {ab, open};

    const References refs(m);
    EXPECT_EQ(refs.asset("d"), 2u);
    EXPECT_EQ(refs.asset("gone"), std::nullopt);

    const AssetUses& mix = refs.uses("mix");
    EXPECT_EQ(mix.input_of, (std::vector<std::size_t>{0}));  // named twice by one derivation
    EXPECT_EQ(mix.output_of, (std::vector<std::size_t>{1}));
    const AssetUses& v = refs.uses("v");
    EXPECT_EQ(v.output_of, (std::vector<std::size_t>{0}));
    EXPECT_EQ(v.input_of, (std::vector<std::size_t>{1}));
    EXPECT_EQ(v.candidate_of, (std::vector<std::size_t>{0}));
    EXPECT_EQ(v.preferred_by, (std::vector<std::size_t>{0}));
    EXPECT_EQ(refs.uses("d").candidate_of, (std::vector<std::size_t>{0, 1}));
    // A name that appears only as a dangling reference, and one that appears nowhere, both give
    // empty uses.
    EXPECT_TRUE(refs.uses("gone").empty());
    EXPECT_TRUE(refs.uses("unknown").empty());

    EXPECT_EQ(refs.dangling(), (std::vector<DanglingReference>{{Naming::Output, 0, "gone"},
                                                               {Naming::Input, 1, "lost"},
                                                               {Naming::Candidate, 0, "nobody"},
                                                               {Naming::Preference, 1, "ghost"}}));
}

}  // namespace
}  // namespace oskvel
