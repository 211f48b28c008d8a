// A project shared through git, with Debian's git: two clones working at once, merged by git
// through the driver that setup-git installs; conflicts, text merges, diffs and the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/manifest/load.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/team/fields.hpp"
#include "core/team/shard.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;

// git as the user's own, but reading no configuration outside the repositories of the test.
const testing::Env GIT_ENV = {
    {"GIT_CONFIG_NOSYSTEM", "1"},          {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "t"},
    {"GIT_AUTHOR_EMAIL", "t@example.org"}, {"GIT_COMMITTER_NAME", "t"},        {"GIT_COMMITTER_EMAIL", "t@example.org"},
    {"GIT_MERGE_AUTOEDIT", "no"},
};

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TeamE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver runs this copy: git starts it through a shell, by a path that must be quoted.
        fs::create_directories(bin_dir());
        fs::copy_file(testing::tool_binary(), program());
        const fs::path seed = tmp_ / "seed";
        testing::copy_demo(seed);
        write_file(seed / "old.wav", "an early take");
        write_file(seed / ".gitignore", ".oskvel.project.lock\n");
        ok(git(seed, {"init", "-q", "-b", "main"}));
        ok(tool(seed, {"init", "--name", "team"}));
        ok(tool(seed, {"add", "mixes/final-mix.wav", "mixes/alt-mix.wav", "old.wav"}));
        ok(git(seed, {"add", "-A"}));
        ok(git(seed, {"commit", "-q", "-m", "seed"}));
        ok(git(tmp_.path(), {"clone", "-q", "--bare", "seed", "origin.git"}));
        ok(git(tmp_.path(), {"clone", "-q", "origin.git", "one"}));
        ok(git(tmp_.path(), {"clone", "-q", "origin.git", "two"}));
    }

    fs::path bin_dir() const { return tmp_ / "bin dir 'q'"; }
    fs::path program() const { return bin_dir() / "oskvel-project"; }
    fs::path one() const { return tmp_ / "one"; }
    fs::path two() const { return tmp_ / "two"; }

    RunResult git(const fs::path& cwd, std::vector<std::string> args) const {
        return testing::run({.args = std::move(args), .cwd = cwd, .env = GIT_ENV, .program = "git"});
    }
    RunResult tool(const fs::path& cwd, std::vector<std::string> args) const {
        return testing::run({.args = std::move(args), .cwd = cwd, .env = GIT_ENV, .program = program().string()});
    }
    static void ok(const RunResult& r) { ASSERT_EQ(r.status, 0) << r.out << r.err; }

    void setup_both() {
        ok(tool(one(), {"setup-git"}));
        ok(git(one(), {"add", ".gitattributes"}));
        ok(git(one(), {"commit", "-q", "-m", "merge the manifest by record"}));
        ok(git(one(), {"push", "-q"}));
        ok(git(two(), {"pull", "-q"}));
        ok(tool(two(), {"setup-git"}));
    }

    void commit_and_push(const fs::path& clone) {
        ok(git(clone, {"add", "-A"}));
        ok(git(clone, {"commit", "-q", "-m", "work"}));
        ok(git(clone, {"push", "-q"}));
    }

    Manifest manifest(const fs::path& clone) const { return load_records(clone).value(); }

    TempDir tmp_;
};

TEST_F(TeamE2e, ConcurrentWorkMergesByRecordAndLosesNothing) {
    setup_both();
    // One separates the mix, moves the alternative mix, adds a take, drops the early take and
    // verifies.
    ok(tool(one(), {"import", "runs/take1/job.json"}));
    fs::create_directories(one() / "archive");
    ok(git(one(), {"mv", "mixes/alt-mix.wav", "archive/alt-mix.wav"}));
    ok(tool(one(), {"relocate", "alt-mix", "archive/alt-mix.wav"}));
    write_file(one() / "take2.wav", "a second take");
    ok(tool(one(), {"add", "take2.wav"}));
    ok(tool(one(), {"remove", "old"}));
    ok(git(one(), {"rm", "-q", "old.wav"}));
    ok(tool(one(), {"verify"}));
    commit_and_push(one());
    // Meanwhile two compares the mixes, adds a note, moves the final mix, drops the early take
    // too and verifies later.
    ok(tool(two(), {"import", "listening/final-vs-alt.json"}));
    write_file(two() / "notes.wav", "a note");
    ok(tool(two(), {"add", "notes.wav"}));
    ok(git(two(), {"mv", "mixes/final-mix.wav", "final.wav"}));
    ok(tool(two(), {"relocate", "final-mix", "final.wav"}));
    ok(tool(two(), {"remove", "old"}));
    ok(git(two(), {"rm", "-q", "old.wav"}));
    ok(tool(two(), {"verify"}));
    ok(git(two(), {"add", "-A"}));
    ok(git(two(), {"commit", "-q", "-m", "work"}));

    const RunResult pull = git(two(), {"pull", "-q", "--no-rebase"});
    ASSERT_EQ(pull.status, 0) << pull.out << pull.err;
    EXPECT_EQ(git(two(), {"status", "--porcelain"}).out, "");
    const Manifest m = manifest(two());
    std::vector<std::string> ids;
    for (const Asset& a : m.assets) ids.push_back(a.id);
    // The ancestor's records in order, then ours (two's), then theirs (one's).
    EXPECT_EQ(ids, (std::vector<std::string>{"final-mix", "alt-mix", "notes", "vocals", "drums", "bass", "take2"}));
    EXPECT_EQ(m.assets[0].path, "final.wav");
    EXPECT_EQ(m.assets[1].path, "archive/alt-mix.wav");
    ASSERT_EQ(m.derivations.size(), 1u);
    ASSERT_EQ(m.evaluations.size(), 1u);
    // Both sides verified: every asset carries a stamp, the later one where both stamped it.
    for (const Asset& a : m.assets) EXPECT_TRUE(a.last_verified.has_value()) << a.id;
    const RunResult check = tool(two(), {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "no problems found in 7 assets, 1 derivation and 1 evaluation\n");
    // The files of both sides are in the working tree, as the merged record says.
    EXPECT_EQ(tool(two(), {"verify", "--no-stamp"}).status, 0);
    // The manifest is in the canonical layout, as any command would have written it.
    const std::string text = read_file(two() / "oskvel.project.json");
    EXPECT_EQ(text, m.to_canonical_json());

    ok(git(two(), {"push", "-q"}));
    ok(git(one(), {"pull", "-q"}));
    EXPECT_EQ(read_file(one() / "oskvel.project.json"), text);
}

// An archive verified by two machines, each its share: both commit their stamps, git merges
// them through the driver, and every asset ends with the stamp of the machine that checked it.
TEST_F(TeamE2e, ShardsVerifiedOnTwoClonesComeTogetherThroughTheDriver) {
    setup_both();
    fs::create_directories(one() / "archive");
    std::vector<std::string> add = {"add"};
    for (int i = 0; i < 24; ++i) {
        const std::string path = "archive/take" + std::to_string(i) + ".wav";
        write_file(one() / path, "take " + std::to_string(i));
        add.push_back(path);
    }
    ok(tool(one(), add));
    commit_and_push(one());
    ok(git(two(), {"pull", "-q"}));

    std::map<std::string, std::string> stamps;  // by asset id, from the clone that verified it
    for (const auto& [clone, share] : {std::pair{one(), "1/2"}, std::pair{two(), "2/2"}}) {
        ok(tool(clone, {"verify", "--shard", share}));
        ok(git(clone, {"commit", "-q", "-a", "-m", std::string("verified share ") + share}));
        for (const Asset& a : manifest(clone).assets) {
            // Each clone stamped its own share and nothing else.
            EXPECT_EQ(a.last_verified.has_value(), shard_of(a.id, 2) == (clone == one() ? 1u : 2u)) << a.id;
            if (a.last_verified) stamps[a.id] = *a.last_verified;
        }
    }
    ok(git(one(), {"push", "-q"}));
    const RunResult pull = git(two(), {"pull", "-q", "--no-rebase"});
    ASSERT_EQ(pull.status, 0) << pull.out << pull.err;

    const Manifest merged = manifest(two());
    ASSERT_EQ(merged.assets.size(), 27u);
    EXPECT_EQ(stamps.size(), 27u);
    for (const Asset& a : merged.assets) EXPECT_EQ(a.last_verified, stamps[a.id]) << a.id;
    EXPECT_EQ(tool(two(), {"check"}).status, 0);
    EXPECT_EQ(tool(two(), {"verify", "--no-stamp"}).status, 0);
}

// Records superseded by hand on both sides (as a later version of this tool marks them): the
// marks merge member by member beside another tool's keys, and two different successors named
// for one record are a conflict settled with the tool.
TEST_F(TeamE2e, SupersededRecordsMergeAndCheck) {
    setup_both();
    auto supersede = [&](const fs::path& clone, const std::string& id, const std::string& by) {
        Manifest m = manifest(clone);
        for (Asset& a : m.assets) {
            if (a.id != id) continue;
            set_own_ext(a.ext, "superseded", *json::parse(R"({"by":")" + by + R"(","at":"2026-02-01T00:00:00Z"})"));
        }
        write_file(clone / "oskvel.project.json", m.to_canonical_json());
    };
    // One marks the early take superseded by the alternative mix.
    supersede(one(), "old", "alt-mix");
    commit_and_push(one());
    // Two adds a note that supersedes the final mix, and another tool's key on the early take.
    write_file(two() / "notes.wav", "a note");
    ok(tool(two(), {"add", "notes.wav"}));
    supersede(two(), "final-mix", "notes");
    {
        Manifest m = manifest(two());
        m.assets[2].ext.emplace();
        m.assets[2].ext->insert_or_assign("vendor", *json::parse(R"({"tape":"B-7"})"));
        write_file(two() / "oskvel.project.json", m.to_canonical_json());
    }
    ok(git(two(), {"add", "-A"}));
    ok(git(two(), {"commit", "-q", "-m", "superseded"}));
    const RunResult pull = git(two(), {"pull", "-q", "--no-rebase"});
    ASSERT_EQ(pull.status, 0) << pull.out << pull.err;

    const Manifest m = manifest(two());
    ASSERT_EQ(m.assets.size(), 4u);
    EXPECT_EQ(superseded_by(m.assets[0].ext), "notes");
    EXPECT_EQ(superseded_by(m.assets[1].ext), std::nullopt);
    EXPECT_EQ(superseded_by(m.assets[2].ext), "alt-mix");
    ASSERT_TRUE(m.assets[2].ext.has_value());
    EXPECT_EQ(json::to_compact(json::Value(*m.assets[2].ext)),
              R"({"vendor":{"tape":"B-7"},"oskvel":{"superseded":{"by":"alt-mix","at":"2026-02-01T00:00:00Z"}}})");
    const RunResult check = tool(two(), {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ok(git(two(), {"push", "-q"}));
    ok(git(one(), {"pull", "-q"}));

    // Both now name another successor for the alternative mix: a conflict, settled with ours.
    supersede(one(), "alt-mix", "final-mix");
    commit_and_push(one());
    supersede(two(), "alt-mix", "notes");
    ok(git(two(), {"commit", "-q", "-a", "-m", "superseded"}));
    const RunResult conflict = git(two(), {"pull", "-q", "--no-rebase"});
    EXPECT_NE(conflict.status, 0);
    EXPECT_EQ(count(conflict.out + conflict.err,
                    "warning: asset 'alt-mix' changed on both sides: "
                    "ext.oskvel.superseded (ours "),
              1u)
        << conflict.out << conflict.err;
    EXPECT_EQ(tool(two(), {"check"}).status, 1);
    ok(tool(two(), {"resolve", "--ours", "alt-mix"}));
    EXPECT_EQ(tool(two(), {"check"}).status, 0);
    EXPECT_EQ(superseded_by(manifest(two()).assets[1].ext), "notes");
}

TEST_F(TeamE2e, ATrueConflictIsReportedAndSettledWithTheTool) {
    setup_both();
    for (const auto& [clone, place] : {std::pair{one(), "one.wav"}, std::pair{two(), "two.wav"}}) {
        fs::copy_file(clone / "mixes" / "alt-mix.wav", clone / place);
        ok(tool(clone, {"relocate", "alt-mix", place}));
        ok(git(clone, {"add", "-A"}));
        ok(git(clone, {"commit", "-q", "-m", "moved"}));
    }
    ok(git(one(), {"push", "-q"}));
    const RunResult pull = git(two(), {"pull", "-q", "--no-rebase"});
    EXPECT_NE(pull.status, 0);
    EXPECT_EQ(count(pull.out + pull.err,
                    "warning: asset 'alt-mix' changed on both sides: path (ours 'two.wav', theirs 'one.wav')\n"
                    "error: 1 merge conflict left, our side kept meanwhile; settle with `oskvel-project resolve "
                    "--ours|--theirs [ID...]`\n"),
              1u)
        << pull.out << pull.err;

    // The manifest left behind loads everywhere, holds our side, and says what waits.
    EXPECT_EQ(manifest(two()).assets[1].path, "two.wav");
    const RunResult check = tool(two(), {"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out,
              "asset 'alt-mix': unsettled merge conflict: asset 'alt-mix' changed on both sides: path (ours "
              "'two.wav', theirs 'one.wav'); settle it with `oskvel-project resolve --ours alt-mix` or `--theirs "
              "alt-mix`\n");
    EXPECT_EQ(check.err, "error: check found 1 problem\n");

    const RunResult settled = tool(two(), {"resolve", "--theirs", "alt-mix"});
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.out, "Settled asset 'alt-mix' with theirs\n");
    EXPECT_EQ(tool(two(), {"check"}).status, 0);
    EXPECT_EQ(manifest(two()).assets[1].path, "one.wav");
    EXPECT_EQ(read_file(two() / "oskvel.project.json").find("conflicts"), std::string::npos);
    ok(git(two(), {"add", "oskvel.project.json"}));
    ok(git(two(), {"commit", "-q", "--no-edit"}));
    EXPECT_EQ(tool(two(), {"resolve", "--ours"}).err, "error: no merge conflict waits to be settled in this project\n");
}

TEST_F(TeamE2e, TextMergeMarkersAreFoundAndMergedAgainByRecord) {
    // No driver yet: git merges the manifest line by line.
    write_file(one() / "a.wav", "a");
    ok(tool(one(), {"add", "a.wav"}));
    commit_and_push(one());
    write_file(two() / "b.wav", "b");
    ok(tool(two(), {"add", "b.wav"}));
    ok(git(two(), {"add", "-A"}));
    ok(git(two(), {"commit", "-q", "-m", "b"}));
    EXPECT_NE(git(two(), {"pull", "-q", "--no-rebase"}).status, 0);

    const std::string text = read_file(two() / "oskvel.project.json");
    const std::size_t first = static_cast<std::size_t>(
                                  std::count(text.begin(), text.begin() + text.find("<<<<<<<"), '\n')) +
                              1;
    const std::size_t last = static_cast<std::size_t>(
                                 std::count(text.begin(), text.begin() + text.find(">>>>>>>"), '\n')) +
                             1;
    const std::string message = "the manifest holds the conflict markers of a text merge at lines " +
                                std::to_string(first) + "-" + std::to_string(last) +
                                "; set up the merge by record with `oskvel-project setup-git`, then merge it again "
                                "with `git checkout -m oskvel.project.json`\n";
    const RunResult check = tool(two(), {"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, message);
    EXPECT_EQ(tool(two(), {"show"}).err, "error: " + message);

    ok(tool(two(), {"setup-git"}));
    ok(git(two(), {"checkout", "-m", "oskvel.project.json"}));
    EXPECT_EQ(tool(two(), {"check"}).out, "no problems found in 5 assets, 0 derivations and 0 evaluations\n");
    ok(git(two(), {"add", "-A"}));
    ok(git(two(), {"commit", "-q", "--no-edit"}));
}

TEST_F(TeamE2e, SetupGitIsIdempotentAndLeavesAnotherDriverAlone) {
    const RunResult first = tool(one(), {"setup-git"});
    ok(first);
    // Quoted for the shell that git runs it through: the folder's name holds a space and quotes.
    const std::string quoted_path = "'" + tmp_.path().string() + "/bin dir '\\''q'\\''/oskvel-project'";
    EXPECT_EQ(first.out,
              "added to .gitattributes: oskvel.project.json merge=oskvel-project diff=oskvel-project\n"
              "set git config merge.oskvel-project.name to oskvel-project: the manifest merged by record\n"
              "set git config merge.oskvel-project.driver to " +
                  quoted_path + " merge %O %A %B\nset git config diff.oskvel-project.textconv to " + quoted_path +
                  " diff --textconv\n");
    const std::string attributes = read_file(one() / ".gitattributes");
    const RunResult again = tool(one(), {"setup-git"});
    EXPECT_EQ(again.out, "git is already set up for this project; nothing to do\n");
    EXPECT_EQ(read_file(one() / ".gitattributes"), attributes);

    // This program from another place (installed since, say) is replaced by this one.
    ok(git(one(), {"config", "merge.oskvel-project.driver", "'/old place/oskvel-project' merge %O %A %B"}));
    EXPECT_EQ(tool(one(), {"setup-git"}).out,
              "set git config merge.oskvel-project.driver to " + quoted_path + " merge %O %A %B\n");

    // Another program under the same name is never overwritten, and nothing else is written.
    ok(git(two(), {"config", "diff.oskvel-project.textconv", "cat"}));
    const RunResult refused = tool(two(), {"setup-git"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "error: git config diff.oskvel-project.textconv is already set to 'cat', which is not this program; "
              "remove it with `git config --unset diff.oskvel-project.textconv` to use the merge by record\n");
    EXPECT_FALSE(fs::exists(two() / ".gitattributes"));
    EXPECT_NE(git(two(), {"config", "--get", "merge.oskvel-project.driver"}).status, 0);

    fs::create_directories(tmp_ / "lone");
    ok(tool(tmp_ / "lone", {"init"}));
    const RunResult outside = tool(tmp_ / "lone", {"setup-git"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(
        outside.err.rfind("error: " + fs::canonical(tmp_ / "lone").string() + " is not inside a git working tree: ", 0),
        0u)
        << outside.err;
}

TEST_F(TeamE2e, DiffShowsRecordChangesInGitAndOnItsOwn) {
    setup_both();
    ok(git(one(), {"mv", "mixes/alt-mix.wav", "alt.wav"}));
    ok(tool(one(), {"relocate", "alt-mix", "alt.wav"}));
    ok(tool(one(), {"remove", "old"}));
    commit_and_push(one());

    const RunResult patch = git(one(), {"log", "-p", "-1", "--format=", "--", "oskvel.project.json"});
    ok(patch);
    EXPECT_EQ(count(patch.out, "\n-asset 'alt-mix' path: mixes/alt-mix.wav\n+asset 'alt-mix' path: alt.wav\n"), 1u)
        << patch.out;
    EXPECT_EQ(count(patch.out, "\n-asset 'old' path: old.wav\n"), 1u) << patch.out;

    const RunResult text = tool(one(), {"diff", "--git", "HEAD~1", "HEAD"});
    ok(text);
    EXPECT_EQ(text.out,
              "changed  asset 'alt-mix' path: mixes/alt-mix.wav -> alt.wav\n"
              "removed  asset 'old' (old.wav)\n");
    const RunResult json = tool(one(), {"diff", "--git", "--json", "HEAD~1"});
    ok(json);
    EXPECT_EQ(
        json.out.substr(0, json.out.find('\n') + 1),
        R"({"kind":"changed","record":"asset","id":"alt-mix","field":"path","old":"mixes/alt-mix.wav","new":"alt.wav"})"
        "\n");
    EXPECT_EQ(count(json.out, R"({"kind":"removed","record":"asset","id":"old","value":{"id":"old","path":"old.wav",)"),
              1u);

    // A revision is never taken for one of git's options.
    const RunResult option = tool(one(), {"diff", "--git", "--", "--output=stolen"});
    EXPECT_EQ(option.status, 1);
    EXPECT_EQ(option.err.rfind("error: cannot read the manifest at revision '--output=stolen': ", 0), 0u) << option.err;
    EXPECT_FALSE(fs::exists(one() / "stolen"));

    // Two files, the second one the manifest as it stands.
    write_file(one() / "before.json", read_file(one() / "oskvel.project.json"));
    ok(tool(one(), {"verify"}));
    const RunResult files = tool(one(), {"diff", "before.json"});
    ok(files);
    EXPECT_EQ(count(files.out, "changed  asset 'final-mix' last_verified: (none) -> "), 1u) << files.out;
}

}  // namespace
}  // namespace oskvel
