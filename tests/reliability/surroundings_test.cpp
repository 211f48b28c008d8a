// Commands in surroundings they do not control: a read-only file system, a user without write
// permission, limits on memory and on threads, the machine's OpenSSL configuration. Whatever
// the surroundings, a command succeeds or ends with its one error line, and never with a signal.
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::ChildSetup;
using testing::Env;
using testing::read_file;
using testing::run_tool;
using testing::RunResult;
using testing::TempDir;

constexpr rlim_t MiB = 1024 * 1024;
// Larger than the size from which a file is read ahead in a second thread.
constexpr std::uintmax_t BIG_FILE = READ_AHEAD_THRESHOLD + 1;

const std::string NOT_RECORDED = "warning: verification times not recorded: failed to write manifest: ";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

class Surroundings : public ::testing::Test {
protected:
    // The example project in `root`, initialised, with both mixes registered and, unless
    // `bare`, the comparison of the two imported.
    static void project(const fs::path& root, bool bare = false) {
        testing::copy_demo(root);
        std::vector<std::vector<std::string>> steps = {{"init", "--name", "demo"},
                                                       {"add", "mixes/final-mix.wav"},
                                                       {"add", "mixes/alt-mix.wav", "--id", "alt-mix"}};
        if (!bare) steps.push_back({"import", "listening/final-vs-alt.json"});
        ASSERT_EQ(testing::run_steps(root, steps), "");
    }

    // Makes a file of `size` zero bytes without writing them.
    static void sparse(const fs::path& path, std::uintmax_t size) {
        testing::write_file(path, "");
        fs::resize_file(path, size);
    }
};

// ---- a project that cannot be written ---------------------------------------------------

// What verify reports on a project it may read but not write, in three states: everything
// verifies, something does not, nothing does (then no stamp is due and nothing is tried).
struct Unwritable {
    std::string name;
    std::function<void(const fs::path&)> change;  // applied to a fresh project before it is made unwritable
    int status;
    std::string out;
    std::string err;  // `{}` stands for the error's text
};

std::vector<Unwritable> unwritable_cases() {
    const std::string verified = "verified  mixes/final-mix.wav\nverified  mixes/alt-mix.wav\n";
    const std::string record = "verified  listening/final-vs-alt.json\n";
    return {
        {"all verified", [](const fs::path&) {}, 0, verified + record, NOT_RECORDED + "{}\n"},
        {"one modified", [](const fs::path& root) { testing::write_file(root / "mixes/alt-mix.wav", "shorter"); }, 1,
         "verified  mixes/final-mix.wav\n" + record,
         "warning: mixes/alt-mix.wav modified (contents changed)\n" + NOT_RECORDED +
             "{}\nerror: verification failed: 1 modified, 0 missing\n"},
        {"none verified",
         [](const fs::path& root) {
             fs::remove(root / "mixes/final-mix.wav");
             testing::write_file(root / "mixes/alt-mix.wav", "shorter");
         },
         1, record,
         "warning: mixes/final-mix.wav missing (file not found)\nwarning: mixes/alt-mix.wav modified (contents "
         "changed)\nerror: verification failed: 1 modified, 1 missing\n"},
    };
}

std::string with_error(std::string text, const std::string& error) {
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, error);
    return text;
}

// Runs verify on each prepared project and checks the lines, the status and that nothing on
// disk changed.
void verify_unwritable(const std::vector<std::pair<fs::path, Unwritable>>& projects, const std::string& error,
                       const reliability::User* user = nullptr) {
    for (const auto& [root, c] : projects) {
        SCOPED_TRACE(c.name);
        const std::string before = read_file(root / "oskvel.project.json");
        const RunResult r = user != nullptr ? reliability::run_as(*user, {"verify"}, root) : run_tool({"verify"}, root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, with_error(c.err, error));
        EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
        EXPECT_TRUE(reliability::temporaries(root).empty());
    }
}

// A tmpfs remounted read-only: the lock file cannot even be opened for writing. The mount is
// made in a mount namespace of this test's own, so nobody else sees it.
TEST_F(Surroundings, VerifyOnAReadOnlyFileSystemReportsAndWarns) {
    if (const std::string why = reliability::private_mounts(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path mnt = dir / "ro";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=32m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    const reliability::Mounted mounted{mnt};

    std::vector<std::pair<fs::path, Unwritable>> projects;
    for (const Unwritable& c : unwritable_cases()) {
        const fs::path root = mnt / std::to_string(projects.size());
        project(root);
        c.change(root);
        projects.emplace_back(root, c);
    }
    ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    verify_unwritable(projects, "Read-only file system (os error 30)");
}

// As a user who may read the project but not write it: first the lock file cannot be opened,
// then, with the lock file open to all, the save's temporary file cannot be created.
TEST_F(Surroundings, VerifyAsAUserWhoCannotWriteReportsAndWarns) {
    std::string why;
    const auto user = reliability::unprivileged_user(why);
    if (!user) GTEST_SKIP() << why;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const bool open_lock : {false, true}) {
        SCOPED_TRACE(open_lock ? "lock file writable by all" : "lock file the owner's");
        std::vector<std::pair<fs::path, Unwritable>> projects;
        for (const Unwritable& c : unwritable_cases()) {
            const fs::path root = dir / (std::to_string(open_lock) + "-" + std::to_string(projects.size()));
            project(root);
            c.change(root);
            if (open_lock) {
                using fs::perms;
                fs::permissions(root / ".oskvel.project.lock", perms::owner_read | perms::owner_write |
                                                                   perms::group_read | perms::group_write |
                                                                   perms::others_read | perms::others_write);
            }
            projects.emplace_back(root, c);
        }
        verify_unwritable(projects, "Permission denied (os error 13)", &*user);
    }
}

// The same through the fault-injection shim, at each place where the lock or the save can
// fail, with each error that means "cannot be written": the report stands. Any other error
// there stays the command's failure.
TEST_F(Surroundings, OnlyErrorsThatForbidWritingAreWarnings) {
    struct Case {
        std::string fault;
        std::string text;
        bool warning;
    };
    const std::vector<Case> cases = {
        {"open-lock:1:EROFS", "Read-only file system (os error 30)", true},
        {"flock:1:EPERM", "Operation not permitted (os error 1)", true},
        {"open-tmp:1:EACCES", "Permission denied (os error 13)", true},
        {"rename:1:EPERM", "Operation not permitted (os error 1)", true},
        {"open-lock:1:ENOSPC", "No space left on device (os error 28)", false},
        {"open-tmp:1:EIO", "Input/output error (os error 5)", false},
    };
    const Unwritable all = unwritable_cases().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        const fs::path root = dir / "demo";
        project(root);
        const std::string before = read_file(root / "oskvel.project.json");
        const RunResult r = run_tool({"verify"}, root, reliability::shim_env(c.fault, dir / "trace"));
        EXPECT_NE(read_file(dir / "trace").find("fault " + c.fault.substr(0, c.fault.find(':'))), std::string::npos);
        if (c.warning) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, all.out);
            EXPECT_EQ(r.err, with_error(all.err, c.text));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: failed to write manifest: " + c.text + "\n");
        }
        EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
        EXPECT_TRUE(reliability::temporaries(root).empty());
    }
}

// ---- OpenSSL ----------------------------------------------------------------------------

// A configuration that leaves OpenSSL's global context without any digest does not reach the
// tool's hashing; when SHA-256 cannot be had at all, that is one internal error line.
TEST_F(Surroundings, HashingDoesNotDependOnOpenSslConfiguration) {
    TempDir dir;
    for (const std::string provider : {"null", "base"}) {
        SCOPED_TRACE(provider);
        const fs::path root = dir / provider;
        project(root, true);
        const std::string digest = sha256_hex(read_file(root / "listening/final-vs-alt.json"));
        const fs::path conf = dir / (provider + ".cnf");
        testing::write_file(conf, "openssl_conf = init\n[init]\nproviders = providers\n[providers]\n" + provider +
                                      " = only\n[only]\nactivate = 1\n");
        const Env env{{"OPENSSL_CONF", conf.string()}};
        RunResult r = run_tool({"verify"}, root, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "verified  mixes/final-mix.wav\nverified  mixes/alt-mix.wav\n");
        EXPECT_EQ(r.err, "");
        r = run_tool({"import", "listening/final-vs-alt.json"}, root, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(sha256 " + digest + ")\n"), std::string::npos) << r.out;
        fs::copy_file(root / "listening/final-vs-alt.json", root / "listening/again.json");
        r = run_tool({"import", "listening/again.json"}, root, env);
        EXPECT_EQ(r.out, "Already imported as evaluation 'final-mix-vs-alt-mix'; record unchanged, nothing to do\n");
    }

    const fs::path root = dir / "null";
    const std::string before = read_file(root / "oskvel.project.json");
    for (const auto& args : std::vector<std::vector<std::string>>{{"add", "runs/take1/job.json"}, {"verify"}}) {
        SCOPED_TRACE(args.front());
        const RunResult r = run_tool(args, root, reliability::shim_env("md-fetch:1:null", dir / "trace"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: internal error: cannot get SHA-256 from OpenSSL\n");
        EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
    }
    // show hashes nothing and does not ask.
    const RunResult shown = run_tool({"show", "--json"}, root, reliability::shim_env("md-fetch:1:null", dir / "trace"));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, before);
}

// ---- limits on memory and threads -------------------------------------------------------

// A changing or reading command, and what a copy of the prepared project needs first.
struct Command {
    std::string name;
    std::vector<std::string> args;
    bool without_manifest = false;  // init
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"init", {"init", "--name", "demo"}, true},
        {"add", {"add", "big2.wav"}},
        {"import of a job", {"import", "runs/take1/job.json"}},
        {"import of a comparison", {"import", "listening/final-vs-alt.json"}},
        {"verify", {"verify"}},
        {"show", {"show"}},
        {"show --json", {"show", "--json"}},
    };
    return all;
}

// The prepared project: the example with both mixes and a big file registered, and another
// big file beside them. The big files are made again, sparse, in every copy.
class Limits : public Surroundings {
protected:
    void SetUp() override {
        base_ = dir_ / "base";
        project(base_, true);
        sparse(base_ / "big.wav", BIG_FILE);
        ASSERT_EQ(run_tool({"add", "big.wav"}, base_).status, 0);
        fs::remove(base_ / "big.wav");
    }

    // A fresh copy of the prepared project at the same place every time, so that every run
    // prints the same paths.
    fs::path fresh(const Command& command) {
        const fs::path root = dir_ / "case";
        fs::remove_all(root);
        fs::copy(base_, root, fs::copy_options::recursive);
        sparse(root / "big.wav", BIG_FILE);
        sparse(root / "big2.wav", BIG_FILE);
        if (command.without_manifest) fs::remove(root / "oskvel.project.json");
        return root;
    }

    static std::optional<std::string> manifest(const fs::path& root) {
        if (!fs::exists(root / "oskvel.project.json")) return std::nullopt;
        return read_file(root / "oskvel.project.json");
    }

    TempDir dir_;
    fs::path base_;
};

// The smallest address-space limit under which the binary starts at all, to 256 KiB.
rlim_t smallest_address_space() {
    rlim_t low = 1 * MiB, high = 512 * MiB;  // does not start; starts
    while (high - low > MiB / 4) {
        const rlim_t mid = low + (high - low) / 2;
        const RunResult r = run_tool({"--version"}, fs::temp_directory_path(), {}, reliability::limit(RLIMIT_AS, mid));
        (r.status == 0 ? high : low) = mid;
    }
    return high;
}

// Each command under address-space limits from the least the binary starts with upwards:
// allocations and thread starts fail at every point of the way. Each run succeeds as it does
// without a limit, or ends with one error line and leaves the manifest as it was.
TEST_F(Limits, EveryCommandUnderAnAddressSpaceLimit) {
    if (SANITIZED) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
    const rlim_t least = smallest_address_space();
    std::vector<rlim_t> limits;
    // From the least upwards in quarters of a MiB, doubling: past the stacks of the threads
    // (8 MiB each) and the arenas that glibc gives threads (64 MiB).
    for (const rlim_t quarters : {0ul, 1ul, 2ul, 4ul, 8ul, 16ul, 32ul, 64ul, 128ul, 256ul}) {
        limits.push_back(least + quarters * MiB / 4);
    }
    int errors = 0, successes = 0;
    for (const Command& command : commands()) {
        const fs::path root = fresh(command);
        const RunResult unlimited = run_tool(command.args, root);
        ASSERT_EQ(unlimited.status, 0) << command.name << ": " << unlimited.err;
        for (const rlim_t limit : limits) {
            SCOPED_TRACE(command.name + " within " + std::to_string(limit / 1024) + " KiB");
            const fs::path again = fresh(command);
            const auto before = manifest(again);
            const RunResult r = run_tool(command.args, again, {}, reliability::limit(RLIMIT_AS, limit));
            if (r.status == 127) continue;  // the dynamic loader's failure, before the program runs
            ASSERT_LE(r.status, 1) << r.err;
            if (r.status == 0) {
                ++successes;
                EXPECT_EQ(r.out, unlimited.out);
                EXPECT_EQ(r.err, "");
            } else {
                ++errors;
                EXPECT_TRUE(r.err.starts_with("error: ") && r.err.find('\n') == r.err.size() - 1) << r.err;
                EXPECT_EQ(manifest(again), before);
            }
            if (before || r.status == 0) {
                const auto loaded = reliability::load(again);
                EXPECT_TRUE(loaded.has_value()) << loaded.error();
            }
        }
    }
    std::printf("[ limits   ] %d runs succeeded, %d ended with an error line\n", successes, errors);
    EXPECT_GT(errors, 0);
    EXPECT_GT(successes, 0);
}

// A manifest or a job record far larger than the memory allowed is a read error of that file.
TEST_F(Limits, FilesTooLargeForMemoryAreReadErrors) {
    if (SANITIZED) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
    const ChildSetup limit = reliability::limit(RLIMIT_AS, smallest_address_space() + 64 * MiB);
    const std::string enomem = ": Cannot allocate memory (os error 12)\n";
    for (const Command& command : commands()) {
        if (command.without_manifest) continue;
        SCOPED_TRACE(command.name + " of a huge manifest");
        const fs::path root = fresh(command);
        sparse(root / "oskvel.project.json", 1024 * MiB);
        const RunResult r = run_tool(command.args, root, {}, limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: cannot read " + (root / "oskvel.project.json").string() + enomem);
        EXPECT_EQ(fs::file_size(root / "oskvel.project.json"), 1024 * MiB);
        EXPECT_TRUE(reliability::temporaries(root).empty());
    }
    const fs::path root = fresh(commands()[1]);
    fs::create_directories(root / "runs/huge");
    sparse(root / "runs/huge/job.json", 1024 * MiB);
    const std::string before = read_file(root / "oskvel.project.json");
    const RunResult r = run_tool({"import", "runs/huge/job.json"}, root, {}, limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot read runs/huge/job.json" + enomem);
    EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
}

// With no thread to be had beyond the main one (a process limit of one, for a user other than
// root, whom the limit does not bind), every command gives the very result it gives without
// the limit: big files are hashed without reading ahead, and verify checks on one thread.
TEST_F(Limits, CommandsWithoutThreadsGiveTheSameResults) {
    std::string why;
    const auto user = reliability::unprivileged_user(why);
    if (!user) GTEST_SKIP() << why;
    const ChildSetup one_process = reliability::limit(RLIMIT_NPROC, 1);
    const ChildSetup setup = reliability::become(*user, one_process);
    // The premise: under that setup no thread starts.
    const int probe = testing::run_in_child([&setup] {
        if (!setup().empty()) return 2;
        pthread_t thread;
        return ::pthread_create(
                   &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0
                   ? 1
                   : 0;
    });
    if (probe != 0) GTEST_SKIP() << "a process limit does not stop threads here";
    // The sanitizer's leak check needs a thread of its own at exit.
    const Env env = SANITIZED ? Env{{"ASAN_OPTIONS", "detect_leaks=0"}} : Env{};

    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        const fs::path root = fresh(command);
        const RunResult unlimited = run_tool(command.args, root, env);
        ASSERT_EQ(unlimited.status, 0) << unlimited.err;
        const auto want = reliability::load(root);
        ASSERT_TRUE(want.has_value()) << want.error();

        const fs::path again = fresh(command);
        for (const auto& entry : fs::recursive_directory_iterator(again)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), user->uid, user->gid), 0);
        }
        ASSERT_EQ(::lchown(again.c_str(), user->uid, user->gid), 0);
        const RunResult r = reliability::run_as(*user, command.args, again, env, one_process);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, unlimited.out);
        EXPECT_EQ(r.err, "");
        // The same records: digests, sizes and ids; only the times of the run differ.
        const auto got = reliability::load(again);
        ASSERT_TRUE(got.has_value()) << got.error();
        ASSERT_EQ(got->assets.size(), want->assets.size());
        for (std::size_t i = 0; i < got->assets.size(); ++i) {
            EXPECT_EQ(got->assets[i].id, want->assets[i].id);
            EXPECT_EQ(got->assets[i].sha256, want->assets[i].sha256);
            EXPECT_EQ(got->assets[i].size, want->assets[i].size);
            EXPECT_EQ(got->assets[i].last_verified.has_value(), want->assets[i].last_verified.has_value());
        }
        EXPECT_EQ(got->derivations.size(), want->derivations.size());
        EXPECT_EQ(got->evaluations.size(), want->evaluations.size());
    }
}

}  // namespace
}  // namespace oskvel
