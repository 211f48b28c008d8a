// Superseded records as the core sees them: lookups by path name the current asset, folders
// gather assets, supersede() keeps the old asset as history, and removal keeps a successor
// while its predecessor names it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/relocate.hpp"
#include "core/commands/remove.hpp"
#include "core/commands/role.hpp"
#include "core/commands/status.hpp"
#include "core/commands/update.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/succession.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

Asset asset(std::string id, std::string path) {
    Asset a;
    a.id = std::move(id);
    a.path = std::move(path);
    return a;
}

// mark_superseded appends its member after the user's own "daw" entry, so ext grows from one
// member to two and "daw" stays first; supersession() reads the by and at values back from that
// member.
TEST(Succession, MarksKeepTheUsersExtAndAreReadBack) {
    std::optional<ExtMap> ext = ExtMap{};
    ext->push_back("daw", json::Value(std::string("session 4")));
    mark_superseded(ext, "drums-2", "2026-02-01T09:30:00Z");
    ASSERT_EQ(ext->size(), 2u);
    EXPECT_EQ(ext->begin()->first, "daw");
    const auto s = supersession(ext);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->by, "drums-2");
    EXPECT_EQ(s->at, "2026-02-01T09:30:00Z");
    // With no ext at all there is no member to find, so the asset does not read as superseded.
    EXPECT_FALSE(supersession(std::nullopt));
    // A hand edit of another form still counts as superseded.
    std::optional<ExtMap> odd;
    // The member here holds a plain true rather than the by/at form that mark_superseded writes.
    set_own_ext(odd, SUPERSEDED_MEMBER, json::Value(true));
    EXPECT_TRUE(supersession(odd));
}

TEST(Succession, PathsNameTheCurrentAssetAndFoldersGatherAssets) {
    Manifest m;
    m.assets = {asset("drums", "runs/a/drums.wav"), asset("bass", "runs/a/bass.wav"),
                asset("drums-2", "runs/a/drums.wav"), asset("kick", "refs/kick.wav")};
    // drums and drums-2 share one path, and only drums carries the mark, which makes drums the
    // history and drums-2 the current asset.
    mark_superseded(m.assets[0].ext, "drums-2", "2026-02-01T09:30:00Z");
    // A path resolves to index 2, the unmarked asset, even though index 0 holds the same path and
    // comes first.
    EXPECT_EQ(find_asset(m, "runs/a/drums.wav").value(), 2u);
    EXPECT_EQ(find_asset(m, "drums").value(), 0u);  // an id still names history
    // The leading "./" is dropped before matching, so this still finds only index 2.
    EXPECT_EQ(find_assets(m, {"./runs/a/drums.wav"}).value(), std::vector<std::size_t>{2});

    const struct {
        std::vector<std::string> names;
        std::vector<std::size_t> found;
    } cases[] = {
        {{"runs/a"}, {0, 1, 2}},
        {{"runs/a/", "refs"}, {0, 1, 2, 3}},
        {{"kick", "refs"}, {3}},  // a folder gathers an asset named before it once
        {{"."}, {0, 1, 2, 3}},
    };
    // A folder gathers every asset beneath it, the superseded drums at index 0 included, and "."
    // gathers the whole manifest.
    for (const auto& c : cases) {
        auto found = find_assets_or_folders(m, c.names);
        ASSERT_TRUE(found) << c.names.front() << ": " << found.error().text();
        EXPECT_EQ(*found, c.found) << c.names.front();
    }
    // "run" is only a prefix of the folder "runs", so it names neither an asset nor a folder.
    EXPECT_EQ(find_assets_or_folders(m, {"run"}).error().text(), "no asset 'run' in this project");
    // Naming kick once by id and once by path is an error, while the folder case above gathers
    // kick again without one.
    EXPECT_EQ(find_assets_or_folders(m, {"kick", "refs/kick.wav"}).error().text(), "asset 'kick' is given twice");

    const Successions successions(m);
    // Successions links each successor to the asset whose mark names it; drums names nothing, so
    // it has no predecessors.
    EXPECT_EQ(successions.asset_predecessors("drums-2"), std::vector<std::string>{"drums"});
    EXPECT_TRUE(successions.asset_predecessors("drums").empty());
}

class Superseding : public ::testing::Test, protected testing::ScratchProject {
protected:
    // Each fixture starts with two registered assets, mix and drums, and a derivation take1 from
    // mix to drums, so drums is a recorded output.
    void SetUp() override {
        ASSERT_TRUE(init(root(), "demo"));
        fs::create_directories(root() / "stems");
        for (const char* name : {"mix", "stems/drums"}) {
            write_file(root() / (std::string(name) + ".wav"), name);
            ASSERT_TRUE(add(root(), std::string(name) + ".wav", std::nullopt, "mix"));
        }
        Manifest m = manifest();
        Derivation take1;
        take1.id = "take1";
        take1.inputs = {"mix"};
        take1.outputs = {"drums"};
        take1.tool = "sep";
        take1.created_at = "2025-01-01T00:00:00Z";
        m.derivations.push_back(take1);
        ASSERT_TRUE(save(m));
    }
};

TEST_F(Superseding, ANamedAssetBecomesHistoryAndItsSuccessorIsCurrent) {
    const std::string unchanged = manifest_text();
    // The bytes on disk still match the record, so supersede reports no change and leaves the
    // manifest file untouched.
    auto nothing = supersede(root(), {"drums"});
    ASSERT_TRUE(nothing) << nothing.error().text();
    EXPECT_FALSE(nothing->front().changed);
    EXPECT_EQ(manifest_text(), unchanged);  // nothing changed, nothing written

    write_file(root() / "stems/drums.wav", "drums made again");
    // update refuses here because drums is an output of take1; supersede is the route that keeps
    // the old record.
    EXPECT_FALSE(update(root(), {"drums"}));
    auto done = supersede(root(), {"stems/drums.wav"});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->front().superseded, "drums");
    EXPECT_EQ(done->front().asset.id, "drums-2");

    const Manifest m = manifest();
    ASSERT_EQ(m.assets.size(), 3u);
    // The old record stays at index 1 with its mark, and the successor is appended at index 2 with
    // the same path.
    EXPECT_EQ(supersession(m.assets[1].ext).value().by, "drums-2");
    EXPECT_EQ(m.assets[2].path, "stems/drums.wav");
    // take1 still names drums, so the lineage points at the bytes it actually produced.
    EXPECT_EQ(m.derivations.front().outputs, std::vector<std::string>{"drums"});
    auto status = project_status(root());
    ASSERT_TRUE(status) << status.error().text();
    // With the current asset matching the file on disk, status finds nothing to report.
    EXPECT_TRUE(status->entries.empty());

    // The successor stays while the asset it superseded names it; both may go together.
    EXPECT_EQ(remove_records(root(), {{"drums-2"}, {}, {}}).error().text(),
              "asset 'drums-2' is still named by asset 'drums', which it superseded; remove that too");
    // Removing drums as well drops the name that held drums-2, and take1 has to go too because it
    // names drums.
    EXPECT_TRUE(remove_records(root(), {{"drums-2", "drums"}, {"take1"}, {}}));
}

TEST_F(Superseding, RoleAndRelocateTakeFolders) {
    // The folder name stems selects the asset stored under it, stems/drums.wav at index 1.
    auto roles = set_role(root(), "stem", {"stems"});
    ASSERT_TRUE(roles) << roles.error().text();
    EXPECT_EQ(manifest().assets[1].role, "stem");
    EXPECT_EQ(set_role(root(), "Stem", {"stems"}).error().text(),
              "role 'Stem' is not a valid slug (lowercase letters, digits, '.', '_', '-'; must start with a letter "
              "or digit)");

    // The folder is moved on disk first, and relocate_all then rewrites each stored path beneath
    // it, here one asset.
    fs::rename(root() / "stems", root() / "moved");
    auto moved = relocate_all(root(), "stems", "moved");
    ASSERT_TRUE(moved) << moved.error().text();
    ASSERT_EQ(moved->size(), 1u);
    EXPECT_EQ(manifest().assets[1].path, "moved/drums.wav");
    EXPECT_EQ(relocate_all(root(), "nowhere", "moved").error().text(), "no asset 'nowhere' in this project");
}

}  // namespace
}  // namespace oskvel
