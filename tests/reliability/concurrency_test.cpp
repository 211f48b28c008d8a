// Many processes on one project at once: adds, imports (distinct and the same record twice),
// verifies and shows. Nothing is lost or doubled, every read sees a whole manifest, a stamp
// never lands on a record that changed under it, and the waiting notice appears exactly in
// the processes that found the lock taken.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"
#include "json/reader.hpp"
#include "reliability/reliability_support.hpp"
#include "support/example_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::LOCK_NOTICE;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

constexpr int ROUNDS = 3;
// Rounds of verify and show run beside a batch: each takes some tens of milliseconds, and a
// batch ends within seconds, so a batch still running after this many has hung.
constexpr int MAX_LOOP_ROUNDS = 2000;

// One command started in the background, traced by the shim.
struct Started {
    std::string tag;
    std::vector<std::string> args;
    std::optional<testing::Process> process;
    int status = -1;
    std::string out;
    std::string err;
    std::string trace;
};

// Whether the process found the lock taken on its first attempt, by the shim's trace.
bool waited(const std::string& trace) { return trace.find("flock nb EAGAIN\n") != std::string::npos; }

// The notice is printed exactly when the process had to wait, and at most once; nothing
// else goes to standard error when `clean`.
void expect_notice_matches_wait(const Started& p) {
    SCOPED_TRACE(p.tag);
    const bool noticed = p.err.starts_with(LOCK_NOTICE);
    EXPECT_EQ(noticed, waited(p.trace)) << p.trace;
    EXPECT_EQ(p.err, noticed ? LOCK_NOTICE : "");
    EXPECT_TRUE(p.trace.ends_with("exit open 0\n")) << p.trace;
}

// A whole manifest: it parses, decodes, and is exactly the canonical text of what it holds.
::testing::AssertionResult is_whole_manifest(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return ::testing::AssertionFailure() << "does not parse: " << value.error().text();
    auto manifest = decode_manifest(*value);
    if (!manifest) return ::testing::AssertionFailure() << "does not decode: " << manifest.error();
    if (manifest->to_canonical_json() != text) return ::testing::AssertionFailure() << "not canonical";
    return ::testing::AssertionSuccess();
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_ / "demo";
        testing::copy_demo(root_);
        fs::create_directories(tmp_ / "logs");
        ASSERT_EQ(testing::run_steps(root_, {{"init", "--name", "busy"},
                                             {"add", "mixes/final-mix.wav"},
                                             {"add", "mixes/alt-mix.wav", "--id", "alt-mix"}}),
                  "");
    }

    Started launch(const std::string& tag, std::vector<std::string> args) {
        Started p;
        p.tag = tag;
        p.args = std::move(args);
        fs::remove(log(tag));
        p.process.emplace(testing::Launch{.args = p.args, .cwd = root_, .env = reliability::shim_env("", log(tag))});
        return p;
    }
    void collect(Started& p) {
        p.out = p.process->out();
        p.err = p.process->err();
        p.trace = fs::exists(log(p.tag)) ? read_file(log(p.tag)) : "";
    }
    Started run_traced(const std::string& tag, std::vector<std::string> args) {
        Started p = launch(tag, std::move(args));
        p.status = p.process->wait();
        collect(p);
        return p;
    }

    fs::path log(const std::string& tag) const { return tmp_ / "logs" / (tag + ".trace"); }

    TempDir tmp_;
    fs::path root_;
};

TEST_F(Concurrency, MixedCommandsLoseNothingAndDoubleNothing) {
    std::set<std::string> added_paths, job_paths, record_paths;
    int waits = 0, processes = 0, shows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string r = "r" + std::to_string(round);
        // Fresh material for this round: four files with the same stem (so that ids are minted
        // from one base at once), three jobs sharing an input that nobody registered yet, one
        // job and one comparison record that two processes each import.
        std::vector<Started> batch;
        for (int i = 0; i < 4; ++i) {
            const std::string path = r + "/d" + std::to_string(i) + "/take.wav";
            fs::create_directories((root_ / path).parent_path());
            write_file(root_ / path, "take " + path);
            added_paths.insert(path);
            batch.push_back(launch(r + "-add" + std::to_string(i), {"add", path}));
        }
        fs::create_directories(root_ / "sources");
        write_file(root_ / "sources" / (r + ".wav"), "source of " + r);
        for (int i = 0; i < 3; ++i) {
            const std::string dir = "jobs/" + r + "-j" + std::to_string(i);
            reliability::write_job(root_, dir, "sources/" + r + ".wav", {"vocals", "drums"}, dir);
            job_paths.insert(dir + "/job.json");
            batch.push_back(launch(r + "-job" + std::to_string(i), {"import", dir + "/job.json"}));
        }
        const std::string same_job = "jobs/" + r + "-same";
        reliability::write_job(root_, same_job, "mixes/final-mix.wav", {"bass"}, same_job);
        job_paths.insert(same_job + "/job.json");
        std::string record = read_file(root_ / "listening/final-vs-alt.json");
        record.replace(record.find("Choosing the master"), 19, "Round " + r + " choosing");
        const std::string record_path = "listening/" + r + ".json";
        write_file(root_ / record_path, record);
        record_paths.insert(record_path);
        for (int i = 0; i < 2; ++i) {
            batch.push_back(launch(r + "-samejob" + std::to_string(i), {"import", same_job + "/job.json"}));
            batch.push_back(launch(r + "-samerecord" + std::to_string(i), {"import", record_path}));
            batch.push_back(launch(r + "-verify" + std::to_string(i), {"verify"}));
        }
        batch.push_back(launch(r + "-show", {"show", "--json"}));
        ASSERT_GE(batch.size(), 8u);
        ASSERT_LE(batch.size(), 16u);

        // While they run, verify and show from here, one after the other: a few rounds at
        // least, and at most enough for the batch to end many times over.
        std::vector<Started> loop;
        for (int k = 0; k < MAX_LOOP_ROUNDS; ++k) {
            const bool all_done = std::ranges::all_of(batch, [](Started& p) {
                if (p.status < 0) {
                    if (auto s = p.process->poll()) p.status = *s;
                }
                return p.status >= 0;
            });
            if (all_done && k >= 2) break;
            loop.push_back(run_traced(r + "-loop-verify" + std::to_string(k), {"verify"}));
            loop.push_back(run_traced(r + "-loop-show" + std::to_string(k), {"show", "--json"}));
        }
        for (auto& p : batch) collect(p);

        auto tagged = [&](const std::string& kind) {
            std::vector<const Started*> found;
            for (const auto& p : batch) {
                if (p.tag.starts_with(r + "-" + kind)) found.push_back(&p);
            }
            return found;
        };
        for (const auto* group : {&batch, &loop}) {
            for (const auto& p : *group) {
                SCOPED_TRACE(p.tag);
                EXPECT_EQ(p.status, 0) << p.err;
                expect_notice_matches_wait(p);
                waits += waited(p.trace) ? 1 : 0;
                ++processes;
                if (p.args.front() == "show") {
                    EXPECT_TRUE(is_whole_manifest(p.out));
                    EXPECT_EQ(p.trace, "exit open 0\n");  // show never touches the lock
                    ++shows;
                }
            }
        }

        const auto m = reliability::load(root_);
        ASSERT_TRUE(m.has_value()) << m.error();

        // Of two imports of one job record, one imported it and the other was told so.
        const auto derivation = std::ranges::find_if(
            m->derivations, [&](const Derivation& d) { return d.job && d.job->path == same_job + "/job.json"; });
        ASSERT_NE(derivation, m->derivations.end());
        const auto same_jobs = tagged("samejob");
        ASSERT_EQ(same_jobs.size(), 2u);
        const std::string already_job = "Already imported as '" + derivation->id +
                                        "'; job.json unchanged, nothing to do\n";
        EXPECT_EQ(std::ranges::count_if(same_jobs, [&](auto* p) { return p->out == already_job; }), 1);
        EXPECT_EQ(std::ranges::count_if(same_jobs, [&](auto* p) { return p->out.starts_with("Imported '"); }), 1);

        const auto evaluation = std::ranges::find_if(m->evaluations,
                                                     [&](const Evaluation& e) { return e.record.path == record_path; });
        ASSERT_NE(evaluation, m->evaluations.end());
        const auto same_records = tagged("samerecord");
        ASSERT_EQ(same_records.size(), 2u);
        const std::string already_record = "Already imported as evaluation '" + evaluation->id +
                                           "'; record unchanged, nothing to do\n";
        EXPECT_EQ(std::ranges::count_if(same_records, [&](auto* p) { return p->out == already_record; }), 1);
        EXPECT_EQ(
            std::ranges::count_if(same_records, [&](auto* p) { return p->out.starts_with("Imported evaluation '"); }),
            1);

        // Nobody waited when nobody else was running.
        const Started alone = run_traced(r + "-alone", {"verify"});
        EXPECT_EQ(alone.status, 0);
        EXPECT_EQ(alone.err, "");
        EXPECT_EQ(alone.trace, "flock nb ok\nexit open 0\n");
    }

    // Everything that was done is there exactly once, under distinct ids.
    const auto m = reliability::load(root_);
    ASSERT_TRUE(m.has_value()) << m.error();
    std::multiset<std::string> asset_paths, asset_ids, derivation_ids, derivation_jobs, evaluation_ids,
        evaluation_records;
    for (const auto& a : m->assets) {
        asset_paths.insert(a.path);
        asset_ids.insert(a.id);
    }
    for (const auto& d : m->derivations) {
        derivation_ids.insert(d.id);
        derivation_jobs.insert(d.job ? d.job->path : "");
    }
    for (const auto& e : m->evaluations) {
        evaluation_ids.insert(e.id);
        evaluation_records.insert(e.record.path);
    }
    // Two mixes, the added files, per round one shared input, 3 jobs x 2 stems and one bass.
    EXPECT_EQ(m->assets.size(), 2 + added_paths.size() + ROUNDS * (1 + 3 * 2 + 1));
    EXPECT_EQ(std::set(asset_paths.begin(), asset_paths.end()).size(), asset_paths.size());
    EXPECT_EQ(std::set(asset_ids.begin(), asset_ids.end()).size(), asset_ids.size());
    for (const auto& p : added_paths) EXPECT_EQ(asset_paths.count(p), 1u) << p;
    for (int round = 0; round < ROUNDS; ++round) {
        EXPECT_EQ(asset_paths.count("sources/r" + std::to_string(round) + ".wav"), 1u);
    }
    EXPECT_EQ(std::multiset(job_paths.begin(), job_paths.end()), derivation_jobs);
    EXPECT_EQ(std::set(derivation_ids.begin(), derivation_ids.end()).size(), derivation_ids.size());
    EXPECT_EQ(std::multiset(record_paths.begin(), record_paths.end()), evaluation_records);
    EXPECT_EQ(std::set(evaluation_ids.begin(), evaluation_ids.end()).size(), evaluation_ids.size());

    // A stamp only ever sits on an asset whose recorded digest is that of its file.
    int stamped = 0;
    for (const auto& a : m->assets) {
        if (!a.last_verified) continue;
        ++stamped;
        const auto digest = sha256_file(root_ / a.path);
        ASSERT_TRUE(digest.has_value()) << a.path;
        EXPECT_EQ(digest->sha256, a.sha256) << a.path;
    }
    EXPECT_GT(stamped, 0);
    EXPECT_TRUE(reliability::temporaries(root_).empty());
    std::printf("[ concurrency ] %d processes in %d rounds, %d waited for the lock, %d shows read whole manifests\n",
                processes, ROUNDS, waits, shows);
}

// verify checks without the lock and stamps under it: a change made between the two must
// survive, and an asset whose recorded digest changed meanwhile must not be stamped.
TEST_F(Concurrency, VerifyStampsOnlyWhatItCheckedAndKeepsConcurrentChanges) {
    const fs::path lock_path = root_ / ".oskvel.project.lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    Started verify = launch("verify", {"verify"});
    // It has checked both mixes and now waits for the lock: its trace says so.
    for (int i = 0; i < 1000 && !(fs::exists(log("verify")) && waited(read_file(log("verify")))); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waited(read_file(log("verify"))));

    // Meanwhile, under the lock, the manifest changes: alt-mix is re-recorded with another
    // digest (as a hand edit by a lock-respecting tool would), and a new file is added by a
    // second process that queues for the lock too.
    auto m = reliability::load(root_);
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_EQ(m->assets.size(), 2u);
    m->assets[1].sha256 = std::string(64, 'a');
    write_file(root_ / "oskvel.project.json", m->to_canonical_json());
    write_file(root_ / "late.wav", "late");
    Started add = launch("add", {"add", "late.wav"});
    for (int i = 0; i < 1000 && !(fs::exists(log("add")) && waited(read_file(log("add")))); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waited(read_file(log("add"))));
    ::close(fd);

    verify.status = verify.process->wait();
    add.status = add.process->wait();
    collect(verify);
    collect(add);
    // Both files matched when verify looked at them.
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, "verified  mixes/final-mix.wav\nverified  mixes/alt-mix.wav\n");
    EXPECT_EQ(verify.err, LOCK_NOTICE);
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(add.err, LOCK_NOTICE);

    const auto after = reliability::load(root_);
    ASSERT_TRUE(after.has_value()) << after.error();
    ASSERT_EQ(after->assets.size(), 3u);
    EXPECT_TRUE(after->assets[0].last_verified.has_value());
    EXPECT_EQ(after->assets[1].sha256, std::string(64, 'a'));
    EXPECT_FALSE(after->assets[1].last_verified.has_value());
    EXPECT_EQ(after->assets[2].path, "late.wav");
    EXPECT_FALSE(after->assets[2].last_verified.has_value());
}

using ChangesBesideAdds = testing::ExampleProject;

// Changes made at once with adds: under the lock each one is applied to the manifest as the
// others left it, so nothing is lost.
TEST_F(ChangesBesideAdds, ConcurrentWithAddsLosesNothing) {
    constexpr int ADDS = 8;
    fs::create_directories(root() / "new");
    for (int i = 0; i < ADDS; ++i) write_file(root() / ("new/n" + std::to_string(i) + ".wav"), std::to_string(i));
    fs::rename(root() / "mixes/alt-mix.wav", root() / "alt.wav");
    write_file(root() / "extra.wav", "extra");
    ASSERT_EQ(tool({"add", "extra.wav"}).status, 0);
    write_file(root() / "spare.wav", "spare");
    ASSERT_EQ(tool({"add", "spare.wav"}).status, 0);
    write_file(root() / "extra.wav", "extra, longer");

    std::vector<std::vector<std::string>> commands = {
        {"relocate", "alt-mix", "alt.wav"}, {"update", "extra"}, {"remove", "spare"}};
    for (int i = 0; i < ADDS; ++i) commands.push_back({"add", "new/n" + std::to_string(i) + ".wav"});
    std::vector<testing::Process> running;
    for (const auto& args : commands) running.emplace_back(testing::Launch{.args = args, .cwd = root()});
    for (std::size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(running[i].wait(), 0) << commands[i].front() << ": " << running[i].err();
    }

    const Manifest m = manifest();
    std::set<std::string> paths;
    for (const Asset& a : m.assets) paths.insert(a.path);
    for (int i = 0; i < ADDS; ++i) EXPECT_TRUE(paths.contains("new/n" + std::to_string(i) + ".wav")) << i;
    EXPECT_TRUE(paths.contains("alt.wav"));
    EXPECT_FALSE(paths.contains("mixes/alt-mix.wav"));
    EXPECT_FALSE(paths.contains("spare.wav"));
    EXPECT_EQ(m.assets.size(), 5u + 1u + ADDS);
    for (const Asset& a : m.assets) {
        if (a.id == "extra") {
            EXPECT_EQ(a.sha256, sha256_hex("extra, longer"));
        }
    }
    EXPECT_EQ(tool({"status"}).out, "?  spare.wav\n");  // removed from the manifest, not from the disk
}

}  // namespace
}  // namespace oskvel
