// Changing commands killed at random moments: after every kill the manifest is the state
// before the command or the state after it, never anything in between, and the project goes
// on working without waiting for a lock; the next save removes what a killed save left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "core/manifest/save.hpp"
#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

constexpr unsigned SEED = 20260117;
constexpr int KILLS_WANTED = 250;
constexpr int BULK_ASSETS = 300;  // a manifest big enough that its save takes a while
// The loop stops at whichever comes first; it bounds the test, it asserts nothing.
constexpr auto TIME_BUDGET = std::chrono::seconds(40);

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Watches the root for the creation of a temporary manifest file.
class SaveWatch {
public:
    explicit SaveWatch(const fs::path& root) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, root.c_str(), IN_CREATE);
    }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;
    ~SaveWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }

    // Forgets earlier events.
    void drain() {
        alignas(inotify_event) char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
    }

    // Waits until a temporary file appears (true) or `process` ends (false).
    bool wait_for_save(testing::Process& process) {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    const std::string name = ev->len > 0 ? ev->name : "";
                    if (name.starts_with(".oskvel.project.json.") && name.ends_with(".tmp")) return true;
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            if (process.poll()) return false;
        }
    }

private:
    int fd_;
};

Asset without_stamp(Asset a) {
    a.last_verified.reset();
    return a;
}

enum class Op { Add, Import, Verify };

struct Step {
    Op op;
    std::vector<std::string> args;
    std::string path;  // the added file, or the imported job record
};

// Is `after` exactly what `step` makes of `before`?
::testing::AssertionResult is_next_state(const Manifest& before, const Manifest& after, const Step& step) {
    if (after.project != before.project || after.schema != before.schema || after.ext != before.ext ||
        after.evaluations != before.evaluations) {
        return ::testing::AssertionFailure() << "project, schema or evaluations changed";
    }
    switch (step.op) {
        case Op::Add: {
            if (after.assets.size() != before.assets.size() + 1 || after.derivations != before.derivations) {
                return ::testing::AssertionFailure() << "not one more asset";
            }
            if (!std::equal(before.assets.begin(), before.assets.end(), after.assets.begin())) {
                return ::testing::AssertionFailure() << "earlier assets changed";
            }
            if (after.assets.back().path != step.path) return ::testing::AssertionFailure() << "wrong asset added";
            return ::testing::AssertionSuccess();
        }
        case Op::Import: {
            if (after.assets.size() != before.assets.size() + 1 ||
                after.derivations.size() != before.derivations.size() + 1) {
                return ::testing::AssertionFailure() << "not one more stem and one more derivation";
            }
            if (!std::equal(before.assets.begin(), before.assets.end(), after.assets.begin()) ||
                !std::equal(before.derivations.begin(), before.derivations.end(), after.derivations.begin())) {
                return ::testing::AssertionFailure() << "earlier records changed";
            }
            const Derivation& d = after.derivations.back();
            if (!d.job || d.job->path != step.path || d.outputs != std::vector{after.assets.back().id}) {
                return ::testing::AssertionFailure() << "wrong derivation";
            }
            return ::testing::AssertionSuccess();
        }
        case Op::Verify: {
            if (after.assets.size() != before.assets.size() || after.derivations != before.derivations) {
                return ::testing::AssertionFailure() << "records added or removed";
            }
            // Every file is intact, so every asset carries the one stamp of this run.
            const auto& stamp = after.assets.front().last_verified;
            for (std::size_t i = 0; i < after.assets.size(); ++i) {
                if (without_stamp(after.assets[i]) != without_stamp(before.assets[i]) ||
                    after.assets[i].last_verified != stamp || !stamp) {
                    return ::testing::AssertionFailure() << "asset " << i << " differs beyond one common stamp";
                }
            }
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "unknown step";
}

class Crashes : public ::testing::Test {};

// Kills `process` after `delay`, counted from its start or, with `from_save`, from the moment its
// save creates the temporary file; gives its exit status, also when it ended before.
int kill_after(SaveWatch& watch, testing::Process& process, bool from_save, std::chrono::microseconds delay) {
    if (!from_save || watch.wait_for_save(process)) {
        std::this_thread::sleep_for(delay);
        process.kill(SIGKILL);
    }
    return process.wait();
}

// Registers BULK_ASSETS small files (bulk/b<i>.wav, ids b<i>) by writing the manifest directly:
// a large manifest makes every load and save slow enough for kills to land inside them.
void add_bulk_assets(const fs::path& root) {
    auto m = reliability::load(root);
    ASSERT_TRUE(m.has_value()) << m.error();
    fs::create_directories(root / "bulk");
    for (int i = 0; i < BULK_ASSETS; ++i) {
        const std::string rel = "bulk/b" + std::to_string(i) + ".wav";
        const std::string bytes = "bulk " + std::to_string(i);
        write_file(root / rel, bytes);
        m->assets.push_back(Asset{"b" + std::to_string(i), rel, sha256_hex(bytes), bytes.size(), "mix", now_rfc3339(),
                                  std::nullopt, std::nullopt});
    }
    ASSERT_TRUE(write_atomic(root / "oskvel.project.json", m->to_canonical_json()).has_value());
}

// What a killed save leaves in the root, planted beside the manifest together with things of
// the same or a similar name that are not such leftovers. Every command that saves removes the
// leftovers first and nothing else; one that does not save touches none of it.
TEST_F(Crashes, ASaveRemovesTheLeftoversOfSavesThatDiedAndNothingElse) {
    const std::string ulid = "01JF3Z0Q8V6W5X4Y3Z2A1B0C9D";
    const std::string tmp = ".oskvel.project.json." + ulid + ".tmp";
    const std::vector<std::string> leftovers = {tmp, ".oskvel.project.json.7ZZZZZZZZZZZZZZZZZZZZZZZZZ.tmp"};
    const std::vector<std::string> near_misses = {
        ".oskvel.project.json.01jf3z0q8v6w5x4y3z2a1b0c9d.tmp",   // lower case
        ".oskvel.project.json.01JF3Z0Q8V6W5X4Y3Z2A1B0C9.tmp",    // 25 characters
        ".oskvel.project.json.01JF3Z0Q8V6W5X4Y3Z2A1B0C9DD.tmp",  // 27
        ".oskvel.project.json.01JF3Z0Q8V6W5X4Y3Z2A1B0CUD.tmp",   // U is not in the alphabet
        ".oskvel.project.json.81JF3Z0Q8V6W5X4Y3Z2A1B0C9D.tmp",   // more than 128 bits
        "oskvel.project.json." + ulid + ".tmp",                  // no leading dot
        ".oskvel.project.json." + ulid + ".tmp~",
        ".oskvel.project.json." + ulid,
        ".oskvel.project.lock." + ulid + ".tmp",
    };
    const std::string link = ".oskvel.project.json.01ARYZ6S410000000000000000.tmp";  // to a file outside
    const std::string folder = ".oskvel.project.json.01ARYZ6S410000000000000001.tmp";
    const std::string fifo = ".oskvel.project.json.01ARYZ6S410000000000000002.tmp";

    struct Case {
        std::vector<std::string> args;
        std::vector<std::vector<std::string>> setup;
        bool saves;
        int status;
    };
    const std::vector<Case> cases = {
        {{"init", "--name", "p"}, {}, true, 0},
        {{"add", "mixes/final-mix.wav"}, {{"init"}}, true, 0},
        {{"import", "runs/take1/job.json"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, true, 0},
        {{"import", "listening/final-vs-alt.json"},
         {{"init"}, {"add", "mixes/final-mix.wav"}, {"add", "mixes/alt-mix.wav", "--id", "alt-mix"}},
         true,
         0},
        {{"verify"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, true, 0},
        {{"relocate", "final-mix", "mixes/../mixes/final-mix.wav"},
         {{"init"}, {"add", "mixes/final-mix.wav"}},
         false,
         1},
        {{"update", "final-mix"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, false, 0},  // unchanged
        {{"remove", "final-mix"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, true, 0},
        {{"remove", "--derivation", "take1", "vocals"},
         {{"init"}, {"add", "mixes/final-mix.wav"}, {"import", "runs/take1/job.json"}},
         true,
         0},
        // A look: no lock, no save.
        {{"status"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, false, 0},
        // Under the lock, but nothing to save: already imported, already registered.
        {{"import", "runs/take1/job.json"},
         {{"init"}, {"add", "mixes/final-mix.wav"}, {"import", "runs/take1/job.json"}},
         false,
         0},
        {{"add", "mixes/final-mix.wav"}, {{"init"}, {"add", "mixes/final-mix.wav"}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "") + (c.saves ? "" : ", no save"));
        TempDir dir;
        const fs::path root = dir / "demo";
        testing::copy_demo(root);
        ASSERT_EQ(testing::run_steps(root, c.setup), "");

        for (const auto& name : leftovers) write_file(root / name, "{\n  \"schema\": \"half a manifest");
        for (const auto& name : near_misses) write_file(root / name, name);
        write_file(dir / "outside.json", "outside");
        fs::create_symlink(dir / "outside.json", root / link);
        fs::create_directory(root / folder);
        write_file(root / folder / "inside", "inside");
        ASSERT_EQ(::mkfifo((root / fifo).c_str(), 0644), 0);
        fs::create_directory(root / "sub");
        write_file(root / "sub" / tmp, "not in the root");

        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(root)) before.insert(e.path().filename().string());
        const auto r = run_tool(c.args, root);
        EXPECT_EQ(r.status, c.status) << r.err;

        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(root)) after.insert(e.path().filename().string());
        std::set<std::string> expected = before;
        if (c.saves) {
            for (const auto& name : leftovers) expected.erase(name);
            expected.insert({"oskvel.project.json", ".oskvel.project.lock"});
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(testing::read_file(dir / "outside.json"), "outside");
        EXPECT_EQ(fs::read_symlink(root / link), dir / "outside.json");
        EXPECT_EQ(testing::read_file(root / folder / "inside"), "inside");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root / fifo)));
        EXPECT_TRUE(fs::exists(root / "sub" / tmp));
    }
}

TEST_F(Crashes, KilledCommandsLeaveTheOldOrTheNewManifest) {
    TempDir dir;
    const fs::path root = dir / "demo";
    testing::copy_demo(root);
    ASSERT_EQ(run_tool({"init", "--name", "crash"}, root).status, 0);
    ASSERT_EQ(run_tool({"add", "mixes/final-mix.wav"}, root).status, 0);

    ASSERT_NO_FATAL_FAILURE(add_bulk_assets(root));

    SaveWatch watch(root);
    ASSERT_TRUE(watch.ok());
    std::mt19937 rng(SEED);
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    std::uniform_int_distribution<int> pick(0, 9);
    std::bernoulli_distribution from_save(0.5);
    int added = 0, imported = 0;
    int kills = 0, before_save = 0, during_save = 0, after_rename = 0, completed = 0, reruns = 0, cleared = 0;
    const auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;

    while (kills < KILLS_WANTED && std::chrono::steady_clock::now() < deadline) {
        // Mostly adds and imports, now and then a verify that stamps every asset.
        Step step;
        const int choice = pick(rng);
        if (choice < 5) {
            step.op = Op::Add;
            step.path = "fresh/f" + std::to_string(added++) + ".wav";
            fs::create_directories(root / "fresh");
            write_file(root / step.path, "fresh " + step.path);
            step.args = {"add", step.path};
        } else if (choice < 9) {
            step.op = Op::Import;
            const std::string job_dir = "jobs/j" + std::to_string(imported++);
            reliability::write_job(root, job_dir, "mixes/final-mix.wav", {"stem"}, job_dir);
            step.path = job_dir + "/job.json";
            step.args = {"import", step.path};
        } else {
            step.op = Op::Verify;
            step.args = {"verify"};
        }
        SCOPED_TRACE(step.args.back());

        const auto before = reliability::load(root);
        ASSERT_TRUE(before.has_value()) << before.error();
        const ino_t inode_before = inode_of(root / "oskvel.project.json");
        const auto temporaries_before = reliability::temporaries(root);

        // The delay counts either from the start, or from the moment the save creates its
        // temporary file, so that kills land in the startup and checks as well as inside the save.
        const bool timed_from_save = from_save(rng);
        const auto delay = std::chrono::microseconds(delay_us(rng));
        watch.drain();
        testing::Process process({.args = step.args, .cwd = root});
        const int status = kill_after(watch, process, timed_from_save, delay);
        const bool killed = status == 128 + SIGKILL;

        // Whatever the moment of death, the manifest is complete and loads.
        const auto after = reliability::load(root);
        ASSERT_TRUE(after.has_value()) << after.error();
        const bool renamed = inode_of(root / "oskvel.project.json") != inode_before;
        if (renamed) {
            ASSERT_TRUE(is_next_state(*before, *after, step));
        } else {
            ASSERT_TRUE(*after == *before) << "the manifest changed without being replaced: " << after->assets.size()
                                           << " assets, " << before->assets.size() << " before";
        }
        EXPECT_TRUE(reliability::lock_is_free(root));
        // A kill inside the save may leave its own temporary file; nothing else does. A save
        // that got as far as its rename first removed whatever earlier kills had left.
        const auto temporaries_after = reliability::temporaries(root);
        std::vector<std::string> new_temporaries;
        std::ranges::set_difference(temporaries_after, temporaries_before, std::back_inserter(new_temporaries));
        const bool left_temporary = !new_temporaries.empty();
        EXPECT_LE(new_temporaries.size(), (killed && !renamed) ? 1u : 0u);
        if (renamed) {
            EXPECT_TRUE(temporaries_after.empty()) << temporaries_after.size() << " left";
            cleared += static_cast<int>(temporaries_before.size());
        }

        if (!killed) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(renamed);
            ++completed;
            continue;
        }
        ++kills;
        (renamed ? after_rename : left_temporary ? during_save : before_save) += 1;
        if (!renamed && step.op != Op::Verify) {
            // The change did not happen: doing it again works at once, and its save takes away
            // what the kill left.
            const std::size_t stale = reliability::temporaries(root).size();
            const auto again = run_tool(step.args, root);
            ++reruns;
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.err, "");
            EXPECT_TRUE(reliability::temporaries(root).empty());
            cleared += static_cast<int>(stale);
            const auto redone = reliability::load(root);
            ASSERT_TRUE(redone.has_value()) << redone.error();
            EXPECT_TRUE(is_next_state(*before, *redone, step));
        }
    }

    // The project is whole at the end: everything verifies, and the save of the stamps takes
    // away what the last kills left; show prints the file as it is.
    const std::size_t left_at_end = reliability::temporaries(root).size();
    const auto verify = run_tool({"verify"}, root);
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
    EXPECT_TRUE(reliability::temporaries(root).empty());
    cleared += static_cast<int>(left_at_end);
    const auto show = run_tool({"show", "--json"}, root);
    EXPECT_EQ(show.out, testing::read_file(root / "oskvel.project.json"));

    std::printf(
        "[ crashes  ] %d kills: %d before the save began, %d inside it before the rename (temporary "
        "file left), %d after the rename; %d runs finished before their kill; %d commands redone; %d "
        "leftover temporary files removed by later saves\n",
        kills, before_save, during_save, after_rename, completed, reruns, cleared);
    RecordProperty("kills", kills);
    RecordProperty("kills_before_rename", before_save + during_save);
    RecordProperty("kills_after_rename", after_rename);
    EXPECT_GT(kills, 0);
}

// relocate, update and remove killed at random moments: the manifest is the one before or the
// one after, and a command that did not get as far as its rename can be run again.
TEST_F(Crashes, KilledCorrectingCommandsLeaveTheOldOrTheNewManifest) {
    constexpr int CORRECTION_KILLS = 60;
    constexpr auto CORRECTION_BUDGET = std::chrono::seconds(20);
    TempDir dir;
    const fs::path root = dir / "demo";
    testing::copy_demo(root);
    ASSERT_EQ(testing::run_tool({"init", "--name", "crash"}, root).status, 0);
    ASSERT_NO_FATAL_FAILURE(add_bulk_assets(root));
    fs::create_directories(root / "moved");

    SaveWatch watch(root);
    ASSERT_TRUE(watch.ok());
    std::mt19937 rng(SEED + 18);
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    std::uniform_int_distribution<int> pick(0, 2);
    std::bernoulli_distribution from_save(0.5);
    int next = 0, kills = 0, after_rename = 0, redone = 0;
    const auto deadline = std::chrono::steady_clock::now() + CORRECTION_BUDGET;

    while (kills < CORRECTION_KILLS && next < BULK_ASSETS && std::chrono::steady_clock::now() < deadline) {
        const auto before = reliability::load(root);
        ASSERT_TRUE(before.has_value()) << before.error();
        // Each round changes one asset that no round has touched, and knows the result.
        const std::string id = "b" + std::to_string(next++);
        const auto at = std::ranges::find(before->assets, id, &Asset::id);
        ASSERT_NE(at, before->assets.end());
        Manifest expected = *before;
        Asset& target = expected.assets[static_cast<std::size_t>(at - before->assets.begin())];
        std::vector<std::string> args;
        switch (pick(rng)) {
            case 0:
                fs::rename(root / target.path, root / "moved" / (id + ".wav"));
                args = {"relocate", id, "moved/" + id + ".wav"};
                target.path = "moved/" + id + ".wav";
                break;
            case 1: {
                const std::string bytes = "changed " + id;
                write_file(root / target.path, bytes);
                args = {"update", target.path};
                target.sha256 = sha256_hex(bytes);
                target.size = bytes.size();
                break;
            }
            default:
                args = {"remove", id};
                expected.assets.erase(expected.assets.begin() + (at - before->assets.begin()));
                break;
        }
        SCOPED_TRACE(args.front() + " " + id);

        const ino_t inode_before = inode_of(root / "oskvel.project.json");
        const bool timed_from_save = from_save(rng);
        const auto delay = std::chrono::microseconds(delay_us(rng));
        watch.drain();
        testing::Process process({.args = args, .cwd = root, .out = dir / "out", .err = dir / "err"});
        const int status = kill_after(watch, process, timed_from_save, delay);
        const bool killed = status == 128 + SIGKILL;

        const auto after = reliability::load(root);
        ASSERT_TRUE(after.has_value()) << after.error();
        const bool renamed = inode_of(root / "oskvel.project.json") != inode_before;
        EXPECT_TRUE(*after == (renamed ? expected : *before)) << (renamed ? "not the change asked for" : "changed");
        EXPECT_TRUE(reliability::lock_is_free(root));
        if (!killed) {
            EXPECT_EQ(status, 0) << testing::read_file(dir / "err");
            EXPECT_TRUE(renamed);
            continue;
        }
        ++kills;
        if (renamed) {
            ++after_rename;
            continue;
        }
        const auto again = testing::run_tool(args, root);
        ++redone;
        ASSERT_EQ(again.status, 0) << again.err;
        const auto redone_manifest = reliability::load(root);
        ASSERT_TRUE(redone_manifest.has_value()) << redone_manifest.error();
        EXPECT_TRUE(*redone_manifest == expected);
    }
    const auto verify = testing::run_tool({"verify"}, root);
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_TRUE(reliability::temporaries(root).empty());
    std::printf("[ crashes  ] %d kills of relocate, update and remove: %d after the rename; %d commands redone\n",
                kills, after_rename, redone);
    EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace oskvel
