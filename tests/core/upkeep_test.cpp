#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>

#include <filesystem>

#include "base/sha256.hpp"
#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/relocate.hpp"
#include "core/commands/remove.hpp"
#include "core/commands/status.hpp"
#include "core/commands/update.hpp"
#include "core/commands/verify.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A small project with lineage: the mix was separated into two stems (derivation take1), one
// stem was compared with an alternative mix (evaluation a-vs-b), and a hand edit left an
// evaluation that prefers an asset it does not list as a candidate. Two assets are named by
// nothing.
class Upkeep : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override {
        ASSERT_TRUE(init(root(), "demo"));
        const std::pair<std::string, std::string> files[] = {
            {"mix.wav", "mix"},   {"stems/vocals.wav", "vocals"}, {"stems/drums.wav", "drums"}, {"alt.wav", "alt"},
            {"solo.wav", "solo"}, {"free.wav", "free"},           {"spare.wav", "spare"},
        };
        fs::create_directories(root() / "stems");
        for (const auto& [path, bytes] : files) {
            write_file(root() / path, bytes);
            ASSERT_TRUE(add(root(), path, std::nullopt, "mix"));
        }
        Manifest m = manifest();
        m.assets[0].last_verified = "2025-01-01T00:00:00Z";
        m.assets[5].last_verified = "2025-01-01T00:00:00Z";
        Derivation take1;
        take1.id = "take1";
        take1.inputs = {"mix"};
        take1.outputs = {"vocals", "drums"};
        take1.tool = "sep";
        take1.created_at = "2025-01-01T00:00:00Z";
        m.derivations.push_back(take1);
        Evaluation ab;
        ab.id = "a-vs-b";
        ab.candidates = {"vocals", "alt"};
        ab.preference = "alt";
        ab.created_at = "2025-01-01T00:00:00Z";
        ab.record = {"ab.json", sha256_hex("ab"), std::nullopt};
        m.evaluations.push_back(ab);
        Evaluation hand = ab;
        hand.id = "hand";
        hand.candidates = {"alt"};
        hand.preference = "solo";
        m.evaluations.push_back(hand);
        ASSERT_TRUE(save(m));
        before_ = manifest_text();
    }

    const std::string& before() const { return before_; }

    std::string before_;
};

// Every refusal is one line and leaves the manifest as it was.
TEST_F(Upkeep, RelocateRefusals) {
    fs::create_directories(root() / "moved");
    write_file(root() / "moved/mix.wav", "mix");
    write_file(root() / "other.wav", "max");  // the size of mix, other bytes
    write_file(root() / "longer.wav", "mixes");
    fs::create_directories(root() / "dir");
    write_file(root().parent_path() / (root().filename().string() + "-out.wav"), "mix");
    fs::create_symlink(root().parent_path() / (root().filename().string() + "-out.wav"), root() / "out.wav");
    struct Case {
        std::string asset;
        std::string to;
        std::string error;
    };
    const Case cases[] = {
        {"nothing", "moved/mix.wav", "no asset 'nothing' in this project"},
        {"mix", "/abs/mix.wav", "/abs/mix.wav is an absolute path; pass a path relative to the project root"},
        {"mix", "gone.wav", "no such file: gone.wav"},
        {"mix", "out.wav",
         "out.wav resolves outside the project root; an asset can only be relocated inside the project"},
        {"mix", "dir", "cannot read dir: Is a directory (os error 21)"},
        {"mix", "oskvel.project.json", "oskvel.project.json is the project's own file; it cannot be registered"},
        {"mix", "free.wav", "free.wav is already registered as asset 'free'"},
        {"mix", "./mix.wav", "mix.wav is already registered as asset 'mix'"},
        {"mix", "other.wav",
         "other.wav does not hold the recorded bytes of asset 'mix'; add it as a new asset instead"},
        {"mix", "longer.wav",
         "longer.wav does not hold the recorded bytes of asset 'mix'; add it as a new asset instead"},
    };
    for (const Case& c : cases) {
        auto r = relocate(root(), c.asset, c.to);
        ASSERT_FALSE(r) << c.to;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(manifest_text(), before());
    }
}

// Only the path changes: the id, the digest, the stamp and every reference stay.
TEST_F(Upkeep, RelocateChangesOnlyThePath) {
    fs::create_directories(root() / "archive");
    fs::rename(root() / "mix.wav", root() / "archive/final mix.wav");
    const Manifest old = manifest();
    auto r = relocate(root(), "./mix.wav", "archive//final mix.wav");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "mix");
    EXPECT_EQ(r->old_path, "mix.wav");
    EXPECT_EQ(r->new_path, "archive/final mix.wav");
    Manifest now = manifest();
    EXPECT_EQ(now.assets[0].path, "archive/final mix.wav");
    now.assets[0].path = "mix.wav";
    EXPECT_EQ(now, old);
    // Named by its new path from now on.
    EXPECT_EQ(relocate(root(), "mix.wav", "archive/final mix.wav").error().text(),
              "no asset 'mix.wav' in this project");
}

TEST_F(Upkeep, UpdateRefusals) {
    write_file(root() / "free.wav", "freer");
    fs::remove(root() / "spare.wav");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"mix"}, "asset 'mix' is an input of derivation 'take1'; add the new file as a new asset instead"},
        {{"stems/drums.wav"},
         "asset 'drums' is an output of derivation 'take1'; add the new file as a new asset instead"},
        // An output and a candidate: the derivation is named.
        {{"vocals"}, "asset 'vocals' is an output of derivation 'take1'; add the new file as a new asset instead"},
        {{"alt"}, "asset 'alt' is a candidate of evaluation 'a-vs-b'; add the new file as a new asset instead"},
        {{"solo"}, "asset 'solo' is the preference of evaluation 'hand'; add the new file as a new asset instead"},
        {{"free", "nothing"}, "no asset 'nothing' in this project"},
        {{"free", "free.wav"}, "asset 'free' is given twice"},
        {{"free", "spare"}, "no such file: spare.wav (asset 'spare')"},
        // A refusal anywhere in the list stops the whole change.
        {{"free", "alt"}, "asset 'alt' is a candidate of evaluation 'a-vs-b'; add the new file as a new asset instead"},
    };
    for (const auto& [names, want] : cases) {
        auto r = update(root(), names);
        ASSERT_FALSE(r) << want;
        EXPECT_EQ(r.error().text(), want);
        EXPECT_EQ(manifest_text(), before());
    }
}

// update's hashing is told to the progress display: one run, and every file and byte in it.
TEST_F(Upkeep, UpdateTellsItsHashingToTheProgress) {
    struct Counter final : Progress {
        std::atomic<std::uint64_t> runs{0}, ended{0}, total_files{0}, files{0}, bytes{0};
        void begin(std::uint64_t f, std::uint64_t) override {
            ++runs;
            total_files = f;
        }
        void advance(std::uint64_t f, std::uint64_t b) override {
            files += f;
            bytes += b;
        }
        void end() override { ++ended; }
    } counter;
    write_file(root() / "free.wav", "freer");
    auto r = update(root(), {"spare", "free.wav"}, counter);
    ASSERT_TRUE(r) << r.error().text();
    std::uint64_t want = 0;
    for (const Asset& a : manifest().assets) {
        if (a.id == "spare" || a.id == "free") want += a.size;
    }
    EXPECT_EQ(counter.runs, 1u);
    EXPECT_EQ(counter.ended, 1u);
    EXPECT_EQ(counter.total_files, 2u);
    EXPECT_EQ(counter.files, 2u);
    EXPECT_EQ(counter.bytes, want);
}

TEST_F(Upkeep, UpdateRecordsNewBytesAndDropsTheStamp) {
    write_file(root() / "free.wav", "freer");
    auto r = update(root(), {"spare", "free.wav"});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].asset.id, "spare");
    EXPECT_FALSE((*r)[0].changed);
    EXPECT_EQ((*r)[1].asset.id, "free");
    EXPECT_TRUE((*r)[1].changed);
    EXPECT_EQ((*r)[1].asset.sha256, sha256_hex("freer"));
    EXPECT_EQ((*r)[1].asset.size, 5u);

    const Manifest now = manifest();
    EXPECT_EQ(now.assets[5], (*r)[1].asset);
    EXPECT_EQ(now.assets[5].last_verified, std::nullopt);  // it vouched for the old bytes
    Manifest old = load_manifest_from_bytes(before()).value().manifest;
    old.assets[5] = now.assets[5];
    EXPECT_EQ(now, old);
    const auto verified = verify(root());
    ASSERT_TRUE(verified);
    for (const VerifyEntry& e : verified->assets) EXPECT_EQ(e.status, Status::Verified) << e.id;

    // Nothing changed: nothing is written, not even the same bytes again.
    const std::string saved = manifest_text();
    struct stat st_before {};
    ASSERT_EQ(::stat((root() / "oskvel.project.json").c_str(), &st_before), 0);
    auto again = update(root(), {"free", "spare"});
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)[0].changed);
    EXPECT_FALSE((*again)[1].changed);
    struct stat st_after {};
    ASSERT_EQ(::stat((root() / "oskvel.project.json").c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

TEST_F(Upkeep, RemoveRefusals) {
    struct Case {
        RemoveRequest request;
        std::string error;
    };
    const Case cases[] = {
        {{{"mix"}, {}, {}}, "asset 'mix' is still named by derivation 'take1'; remove it first"},
        {{{"stems/drums.wav"}, {}, {}}, "asset 'drums' is still named by derivation 'take1'; remove it first"},
        {{{"vocals"}, {}, {}},
         "asset 'vocals' is still named by derivation 'take1' and evaluation 'a-vs-b'; remove those first"},
        {{{"alt"}, {}, {}},
         "asset 'alt' is still named by evaluation 'a-vs-b' and evaluation 'hand'; remove those first"},
        {{{"solo"}, {}, {}}, "asset 'solo' is still named by evaluation 'hand'; remove it first"},
        // Removing one of the records that name it is not enough.
        {{{"alt"}, {}, {"hand"}}, "asset 'alt' is still named by evaluation 'a-vs-b'; remove it first"},
        {{{"free", "nothing"}, {}, {}}, "no asset 'nothing' in this project"},
        {{{"free", "./free.wav"}, {}, {}}, "asset 'free' is given twice"},
        {{{}, {"take2"}, {}}, "no derivation 'take2' in this project"},
        {{{}, {"take1", "take1"}, {}}, "derivation 'take1' is given twice"},
        {{{}, {}, {"a-vs-c"}}, "no evaluation 'a-vs-c' in this project"},
        {{{}, {}, {"hand", "hand"}}, "evaluation 'hand' is given twice"},
        // Records are looked up by id only.
        {{{}, {}, {"ab.json"}}, "no evaluation 'ab.json' in this project"},
    };
    for (const Case& c : cases) {
        auto r = remove_records(root(), c.request);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(manifest_text(), before());
    }
}

// A wrong import goes with the assets it brought in one change; files stay on disk.
TEST_F(Upkeep, RemoveRecordsAndTheAssetsOnlyTheyNamed) {
    auto r = remove_records(root(), {{"drums", "spare.wav", "solo"}, {"take1"}, {"hand"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->derivations, std::vector<std::string>{"take1"});
    EXPECT_EQ(r->evaluations, std::vector<std::string>{"hand"});
    ASSERT_EQ(r->assets.size(), 3u);
    EXPECT_EQ(r->assets[0].id, "drums");  // in manifest order
    EXPECT_EQ(r->assets[1].id, "solo");
    EXPECT_EQ(r->assets[2].path, "spare.wav");

    const Manifest now = manifest();
    std::vector<std::string> ids;
    for (const Asset& a : now.assets) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"mix", "vocals", "alt", "free"}));
    EXPECT_TRUE(now.derivations.empty());
    ASSERT_EQ(now.evaluations.size(), 1u);
    EXPECT_EQ(now.evaluations[0].id, "a-vs-b");
    EXPECT_EQ(now.assets[0].last_verified, "2025-01-01T00:00:00Z");
    for (const char* file : {"stems/drums.wav", "spare.wav", "solo.wav"}) EXPECT_TRUE(fs::exists(root() / file));

    // The mix is named by nothing now.
    ASSERT_TRUE(remove_records(root(), {{"mix"}, {}, {}}));
    EXPECT_EQ(manifest().assets.front().id, "vocals");
}

std::string shown(const StatusEntry& e) {
    switch (e.finding) {
        case Finding::Unregistered: return "? " + e.path;
        case Finding::Missing: return "! " + e.id + " " + e.path;
        case Finding::Modified:
            return "M " + e.id + " " + e.path + (e.size_found ? " " + std::to_string(*e.size_found) : "");
        case Finding::Moved: return "R " + e.id + " " + e.path + " -> " + e.new_path;
        case Finding::Ambiguous: {
            std::string text = "R? " + e.id + " " + e.path + " ->";
            for (const std::string& candidate : e.candidates) text += " " + candidate;
            return text + " (" + std::to_string(e.assets_alike) + " missing)";
        }
        case Finding::Outside: return "O " + e.id + " " + e.path;
    }
    return "?";
}

// Status reads metadata: it finds what is missing, resized or new, and hashes only the new
// files of a missing asset's size to tell a move; same-size changes are verify's to find.
TEST_F(Upkeep, StatusFindsMovesMissingResizedAndNewFiles) {
    fs::create_directories(root() / "archive");
    fs::rename(root() / "mix.wav", root() / "archive/mix.wav");
    fs::rename(root() / "stems/vocals.wav", root() / "v2.wav");
    write_file(root() / "b-decoy.wav", "vocalz");  // the size of vocals, other bytes
    fs::remove(root() / "stems/drums.wav");
    write_file(root() / "caf\xe9.wav", "drums");  // drums' bytes, but a name the manifest cannot hold
    write_file(root() / "alt.wav", "xyz");        // same size, other bytes: not seen
    fs::remove(root() / "solo.wav");
    fs::create_directories(root() / "copies");
    write_file(root() / "copies/a.wav", "solo");
    write_file(root() / "copies/b.wav", "solo");
    write_file(root() / "free.wav", "freeee");
    fs::remove(root() / "spare.wav");
    fs::create_directories(root() / "spare.wav");
    write_file(root() / "new take.wav", "new");
    fs::create_directories(root() / ".hidden");
    write_file(root() / ".hidden/x.wav", "x");
    write_file(root() / ".dot.wav", "mix");
    fs::create_symlink("copies/a.wav", root() / "link.wav");
    // Another project kept inside this one: nothing of it is this project's, not even a file
    // with a missing asset's bytes.
    fs::create_directories(root() / "sub/deeper");
    write_file(root() / "sub/oskvel.project.json", "not ours");
    write_file(root() / "sub/deeper/drums.wav", "drums");
    write_file(root() / "sub/notes.txt", "notes");
    write_file(root() / ".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp", "{");
    write_file(root() / "ab.json", "ab");  // the comparison record: known, not an asset

    auto r = project_status(root());
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> got;
    for (const StatusEntry& e : r->entries) got.push_back(shown(e));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "R mix mix.wav -> archive/mix.wav",
                       "R vocals stems/vocals.wav -> v2.wav",
                       "! drums stems/drums.wav",
                       "R? solo solo.wav -> copies/a.wav copies/b.wav (1 missing)",
                       "M free free.wav 6",
                       "M spare spare.wav",
                       "? b-decoy.wav",
                       "? caf\xe9.wav",  // as the bytes on disk
                       "? new take.wav",
                   }));
    EXPECT_TRUE(r->dangling.empty());
    EXPECT_TRUE(r->unlisted.empty());
    EXPECT_EQ(manifest_text(), before());
}

// Two missing assets with the same bytes and one file holding them: which one moved there is
// not for status to guess.
TEST_F(Upkeep, StatusCallsAMoveOfBytesThatAnotherAssetHasAmbiguous) {
    write_file(root() / "free.wav", "spare");
    ASSERT_TRUE(update(root(), {"free"}));
    fs::rename(root() / "free.wav", root() / "found.wav");
    fs::remove(root() / "spare.wav");
    auto r = project_status(root());
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> got;
    for (const StatusEntry& e : r->entries) got.push_back(shown(e));
    EXPECT_EQ(got, (std::vector<std::string>{"R? free free.wav -> found.wav (2 missing)",
                                             "R? spare spare.wav -> found.wav (2 missing)"}));
}

// A stored path is looked at as verify looks at it: beneath the root, so a link to a file
// outside is reported as leading outside and the file there is never looked at; a NUL names
// no file rather than cutting the path short.
TEST_F(Upkeep, StatusLooksAtStoredPathsAsVerifyDoes) {
    using namespace std::string_literals;
    TempDir elsewhere;
    write_file(elsewhere / "secret", "a secret of another size");
    fs::remove(root() / "alt.wav");
    fs::create_symlink(elsewhere / "secret", root() / "alt.wav");
    fs::remove(root() / "solo.wav");
    fs::create_symlink("../" + root().filename().string() + "/free.wav", root() / "solo.wav");
    Manifest m = manifest();
    m.assets[1].path = "mix.wav\0stems/vocals.wav"s;
    ASSERT_TRUE(save(m));
    auto r = project_status(root());
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> got;
    for (const StatusEntry& e : r->entries) got.push_back(shown(e));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "R vocals mix.wav\0stems/vocals.wav -> stems/vocals.wav"s,
                       "O alt alt.wav",
                   }));
}

TEST_F(Upkeep, StatusListsReferencesToNoAssetOncePerRecord) {
    Manifest m = manifest();
    m.derivations[0].inputs.push_back("ghost");
    m.derivations[0].outputs.push_back("ghost");
    m.derivations[0].outputs.push_back("shade");
    m.evaluations[1].preference = "phantom";
    m.evaluations[0].candidates.push_back("ghost");
    ASSERT_TRUE(save(m));
    auto r = project_status(root());
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> got;
    for (const DanglingName& d : r->dangling) {
        got.push_back(std::string(d.record_kind) + " " + d.record + " " + d.asset);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"derivation take1 ghost", "derivation take1 shade",
                                             "evaluation a-vs-b ghost", "evaluation hand phantom"}));
    EXPECT_TRUE(r->entries.empty());
}

TEST(UpkeepOutsideAProject, NothingIsCreated) {
    TempDir dir;
    write_file(dir / "a.wav", "a");
    const std::string want = dir.path().string() + " is not an oskvel project";
    for (const auto& text :
         {relocate(dir.path(), "a", "a.wav").error().text(), update(dir.path(), {"a"}).error().text(),
          remove_records(dir.path(), {{"a"}, {}, {}}).error().text()}) {
        EXPECT_EQ(text.substr(0, want.size()), want);
    }
    EXPECT_FALSE(fs::exists(dir / ".oskvel.project.lock"));
}

}  // namespace
}  // namespace oskvel
