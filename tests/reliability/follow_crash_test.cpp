// The commands that make the record follow the work, killed at random moments: update
// --supersede, import --rerun, relocate of a folder, role and remove of a folder. After every
// kill the manifest is the one before the command or one that holds the whole change, and a
// command killed before its save can be run again.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "core/manifest/save.hpp"
#include "core/manifest/succession.hpp"
#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr unsigned SEED = 20261217;
constexpr int FOLDERS = 40;  // each round uses up one folder, one job or one bulk asset
constexpr int JOBS = 12;
constexpr int BULK = 200;  // a manifest big enough that its save takes a while
constexpr int KILLS_WANTED = 60;
// The loop stops at whichever comes first; it bounds the test, it asserts nothing.
constexpr auto TIME_BUDGET = std::chrono::seconds(30);

// Returns 0 when stat fails. The test treats a changed inode as the sign that a save replaced the
// manifest, because an edit in place would keep the inode.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Returns a pointer into m.assets, valid only while that vector is unchanged, or null when no
// asset has the id.
const Asset* asset(const Manifest& m, std::string_view id) {
    auto it = std::ranges::find(m.assets, id, &Asset::id);
    return it == m.assets.end() ? nullptr : &*it;
}

// bulk/b<i>.wav as assets b<i>, and folders f<k> holding x.wav and y.wav as assets f<k>-x and
// f<k>-y, written into the manifest directly; then JOBS separation jobs imported.
void populate(const fs::path& root) {
    // Assets are appended to the loaded manifest and written in one atomic save rather than added
    // one by one through the tool. That gives 280 bulk and folder assets without 280 runs, and
    // makes later saves slow enough for kills to land inside them.
    auto m = reliability::load(root);
    ASSERT_TRUE(m.has_value()) << m.error();
    // Each asset records the hash and size of the bytes just written, so the final verify finds
    // the files matching.
    auto add = [&](const std::string& id, const std::string& rel, const std::string& bytes) {
        fs::create_directories((root / rel).parent_path());
        write_file(root / rel, bytes);
        m->assets.push_back(
            Asset{id, rel, sha256_hex(bytes), bytes.size(), "mix", now_rfc3339(), std::nullopt, std::nullopt});
    };
    for (int i = 0; i < BULK; ++i)
        add("b" + std::to_string(i), "bulk/b" + std::to_string(i) + ".wav", "bulk " + std::to_string(i));
    for (int k = 0; k < FOLDERS; ++k) {
        const std::string f = "f" + std::to_string(k);
        add(f + "-x", f + "/x.wav", f + " x");
        add(f + "-y", f + "/y.wav", f + " y");
    }
    // The canonical form is written so the tool loads it exactly as it would one of its own saves.
    ASSERT_TRUE(write_atomic(root / "oskvel.project.json", m->to_canonical_json()).has_value());
    // The mix goes through the tool because every job names it as input, and write_job hashes its
    // current bytes.
    ASSERT_EQ(testing::run_tool({"add", "mixes/final-mix.wav"}, root).status, 0);
    // Each job is imported once with a "first" preset, so a later rerun with a "second" preset has
    // a derivation to supersede.
    for (int k = 0; k < JOBS; ++k) {
        const std::string dir = "jobs/j" + std::to_string(k);
        reliability::write_job(root, dir, "mixes/final-mix.wav", {"a", "b"}, "first " + std::to_string(k));
        auto imported = testing::run_tool({"import", dir + "/job.json"}, root);
        ASSERT_EQ(imported.status, 0) << imported.err;
    }
}

class FollowCrashes : public ::testing::Test {};

TEST_F(FollowCrashes, KilledCommandsLeaveTheOldManifestOrTheWholeChange) {
    TempDir dir;
    const fs::path root = dir / "demo";
    testing::copy_demo(root);
    // init must come before populate, which loads the manifest that init writes.
    ASSERT_EQ(testing::run_tool({"init", "--name", "crash"}, root).status, 0);
    ASSERT_NO_FATAL_FAILURE(populate(root));
    // The target of relocate's rename exists before any round needs it.
    fs::create_directories(root / "moved");

    std::mt19937 rng(SEED);
    // Delays from 0 to 40 ms spread the kills over startup, the work, the save and after the exit.
    std::uniform_int_distribution<int> delay_us(0, 40'000);
    std::uniform_int_distribution<int> pick(0, 4);
    int bulk = 0, folder = 0, job = 0, kills = 0, after_save = 0, redone = 0;
    const auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;

    while (kills < KILLS_WANTED && folder < FOLDERS && std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> args;
        std::function<bool(const Manifest&)> changed;  // whether a manifest holds the whole change
        // Pick 4 is the rerun. Once all JOBS jobs are used, pick % 4 maps 4 to 0, so that round
        // becomes a supersede instead.
        const int what = job < JOBS ? pick(rng) : pick(rng) % 4;
        // Only cases 1 to 3 advance folder, so supersede and rerun rounds leave this folder
        // untouched.
        const std::string f = "f" + std::to_string(folder);
        switch (what) {
            case 0: {
                const std::string id = "b" + std::to_string(bulk++);
                // New bytes give the file a hash different from the recorded one, so update has a
                // new version to record.
                const std::string bytes = "made again " + id;
                write_file(root / "bulk" / (id + ".wav"), bytes);
                args = {"update", "--supersede", id};
                // The change is whole only when the old asset is marked superseded, and the asset
                // named as its successor has the same path, the new hash, and is not itself
                // superseded.
                changed = [id, sha = sha256_hex(bytes)](const Manifest& m) {
                    const Asset* old = asset(m, id);
                    const auto s = old ? supersession(old->ext) : std::nullopt;
                    const Asset* next = s ? asset(m, s->by) : nullptr;
                    return next && next->path == old->path && next->sha256 == sha && !is_superseded(*next);
                };
                break;
            }
            case 1:
                // The files move on disk before the command. A round killed before its save is
                // redone against the already moved folder.
                fs::rename(root / f, root / "moved" / f);
                args = {"relocate", f, "moved/" + f};
                changed = [f](const Manifest& m) {
                    return asset(m, f + "-x")->path == "moved/" + f + "/x.wav" &&
                           asset(m, f + "-y")->path == "moved/" + f + "/y.wav";
                };
                ++folder;
                break;
            case 2:
                args = {"role", "reference", f};
                changed = [f](const Manifest& m) {
                    return asset(m, f + "-x")->role == "reference" && asset(m, f + "-y")->role == "reference";
                };
                ++folder;
                break;
            case 3:
                args = {"remove", f};
                changed = [f](const Manifest& m) { return !asset(m, f + "-x") && !asset(m, f + "-y"); };
                ++folder;
                break;
            default: {
                const std::string j = "j" + std::to_string(job++);
                // The job's stems are rewritten with a "second" seed, so their bytes differ from
                // the first import of the same job.
                reliability::write_job(root, "jobs/" + j, "mixes/final-mix.wav", {"a", "b"}, "second " + j);
                args = {"import", "--rerun", "jobs/" + j + "/job.json"};
                changed = [j](const Manifest& m) {
                    // The whole change is a derivation with id j that is superseded by a current
                    // derivation with both outputs.
                    auto it = std::ranges::find(m.derivations, j, &Derivation::id);
                    if (it == m.derivations.end()) return false;
                    const auto s = supersession(it->ext);
                    return s && std::ranges::any_of(m.derivations, [&](const Derivation& d) {
                               return d.id == s->by && d.outputs.size() == 2 && !is_superseded(d);
                           });
                };
                break;
            }
        }
        SCOPED_TRACE(args.front() + " " + args.back());

        const std::string before = testing::read_file(root / "oskvel.project.json");
        const ino_t inode_before = inode_of(root / "oskvel.project.json");
        // The process starts without waiting, and its output goes to files so that standard error
        // can be shown on failure.
        testing::Process process({.args = args, .cwd = root, .out = dir / "out", .err = dir / "err"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        // If the command has already exited, the kill has no effect and status reports its normal
        // end.
        process.kill(SIGKILL);
        const int status = process.wait();
        // A kill by SIGKILL shows as 128 + 9 = 137.
        const bool killed = status == 128 + SIGKILL;

        // Whatever the moment of the kill, the manifest must still load. A torn manifest would
        // fail here.
        const auto after = reliability::load(root);
        ASSERT_TRUE(after.has_value()) << after.error();
        const bool saved = inode_of(root / "oskvel.project.json") != inode_before;
        if (saved) {
            EXPECT_TRUE(changed(*after)) << "a save that does not hold the whole change";
        } else {
            EXPECT_EQ(testing::read_file(root / "oskvel.project.json"), before);
        }
        // A lock held through a descriptor is released when the killed process's descriptors
        // close.
        EXPECT_TRUE(reliability::lock_is_free(root));
        // The command finished before the kill arrived, so it must have succeeded and saved.
        if (!killed) {
            EXPECT_EQ(status, 0) << testing::read_file(dir / "err");
            EXPECT_TRUE(saved);
            continue;
        }
        ++kills;
        // Killed after the rename, the change is already complete, so the round is not repeated.
        if (saved) {
            ++after_save;
            continue;
        }
        // Killed before its save, the same command must now succeed from what was left: no lock,
        // temporary file or moved folder may block it.
        const auto again = testing::run_tool(args, root);
        ++redone;
        ASSERT_EQ(again.status, 0) << again.err;
        const auto redone_manifest = reliability::load(root);
        ASSERT_TRUE(redone_manifest.has_value()) << redone_manifest.error();
        EXPECT_TRUE(changed(*redone_manifest));
    }
    // After all moves, removals and supersessions, the recorded hashes must still match the files.
    const auto verify = testing::run_tool({"verify"}, root);
    EXPECT_EQ(verify.status, 0) << verify.err;
    std::printf("[ crashes  ] %d kills of supersede, rerun, relocate, role and remove: %d after the save; %d redone\n",
                kills, after_save, redone);
    // With no kill at all, the loop proved nothing about crashes.
    EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace oskvel
