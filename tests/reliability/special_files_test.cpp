// Every kind of file that is not a regular one, standing at every place where the tool reads a
// file, fed to every command that reads there: each run ends at once with the error of that
// step and changes nothing. Every run is bounded; one that does not end is killed and fails.
// The same again with openat2 forbidden, as some container system call filters do.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;

constexpr auto TIME_LIMIT = std::chrono::seconds(10);

// Makes openat2 fail with `error` in this process and whatever it executes. False where no
// filter can be installed.
bool forbid_openat2(int error) {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether the filter takes effect here: a child installs it and tries openat2.
bool filter_works() {
    return testing::run_in_child([] {
               if (!forbid_openat2(ENOSYS)) return 2;
               open_how how{};
               how.flags = O_RDONLY | O_CLOEXEC;
               const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
               return fd < 0 && errno == ENOSYS ? 0 : 1;
           }) == 0;
}

struct Outcome {
    int status = -1;
    std::string out, err;
    bool hung = false;
};

// Runs the binary in `root`, with openat2 failing with `forbidden` unless it is 0, and kills it
// should it still run after TIME_LIMIT.
Outcome run_bounded(const std::vector<std::string>& args, const fs::path& root, int forbidden) {
    testing::ChildSetup forbid;
    if (forbidden != 0) {
        forbid = [forbidden] { return forbid_openat2(forbidden) ? std::string() : "cannot install the filter"; };
    }
    testing::Process process({.args = args, .cwd = root, .setup = forbid});
    Outcome outcome;
    if (!process.wait_for(TIME_LIMIT)) {
        process.kill(SIGKILL);
        outcome.hung = true;
    }
    outcome.status = process.wait();
    outcome.out = process.out();
    outcome.err = process.err();
    return outcome;
}

// What stands at the place instead of its regular file.
struct Kind {
    std::string name;
    std::function<bool(const fs::path&)> make;  // false when it cannot be made here
    std::string reason;                         // why it cannot be read
    bool leads_outside = false;                 // a link out of the root
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"FIFO", [](const fs::path& p) { return testing::make_fifo(p), true; }, "not a regular file"},
        {"socket", [](const fs::path& p) { return testing::make_socket(p), true; }, "not a regular file"},
        {"directory", [](const fs::path& p) { return fs::create_directory(p); }, "Is a directory (os error 21)"},
        {"character device", [](const fs::path& p) { return testing::make_zero_device(p); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { return fs::create_symlink("/dev/zero", p), true; },
         "not a regular file", true},
    };
    return all;
}

// A place in the example project where the tool reads a file.
struct Place {
    std::string name;
    std::string rel;                                 // the file, relative to the root
    std::vector<std::vector<std::string>> setup;     // run first, on the regular file
    std::vector<std::vector<std::string>> commands;  // the commands that read there
    std::function<std::string(const std::string& root, const std::string& reason)> unreadable;
    // The error for a link out of the root, or nothing where the file is not confined.
    std::function<std::string(const std::string& root)> outside;
};

const std::string EM = "\u2014";

const std::vector<Place>& places() {
    static const std::vector<Place> all = {
        {"path given to add",
         "mixes/final-mix.wav",
         {{"init"}},
         {{"add", "mixes/final-mix.wav"}},
         [](const std::string&, const std::string& reason) { return "cannot read mixes/final-mix.wav: " + reason; },
         [](const std::string&) {
             return std::string(
                 "mixes/final-mix.wav resolves outside the project root; only files inside the project can be added");
         }},
        {"job record",
         "runs/take1/job.json",
         {{"init"}},
         {{"import", "runs/take1/job.json"}},
         [](const std::string&, const std::string& reason) { return "cannot read runs/take1/job.json: " + reason; },
         [](const std::string&) {
             return "runs/take1/job.json resolves outside the project root; job records must live inside the project " +
                    EM + " move the job folder into the project root and import it from there";
         }},
        {"stem",
         "runs/take1/drums.wav",
         {{"init"}},
         {{"import", "runs/take1/job.json"}},
         [](const std::string& root, const std::string& reason) {
             return "cannot read stem " + root + "/runs/take1/drums.wav: " + reason;
         },
         [](const std::string& root) {
             return "stem " + root + "/runs/take1/drums.wav resolves outside the project root; move the stem inside " +
                    "the project root " + EM + " a symlink pointing out of the tree does not count " + EM +
                    " and re-import";
         }},
        {"job input",
         "mixes/final-mix.wav",
         {{"init"}},
         {{"import", "runs/take1/job.json"}},
         [](const std::string&, const std::string& reason) {
             return "cannot read input mixes/final-mix.wav: " + reason;
         },
         [](const std::string&) {
             return std::string(
                 "input mixes/final-mix.wav resolves outside the project root; `oskvel-project add` it "
                 "first");
         }},
        {"registered asset",
         "mixes/final-mix.wav",
         {{"init"}, {"add", "mixes/final-mix.wav"}},
         {{"verify"}},
         [](const std::string& root, const std::string& reason) {
             return "cannot read " + root + "/mixes/final-mix.wav: " + reason;
         },
         [](const std::string& root) {
             return "cannot read " + root + "/mixes/final-mix.wav: resolves outside the project root";
         }},
        {"comparison record",
         "listening/final-vs-alt.json",
         {{"init"},
          {"add", "mixes/final-mix.wav"},
          {"add", "mixes/alt-mix.wav", "--id", "alt-mix"},
          {"import", "listening/final-vs-alt.json"}},
         {{"verify"}},
         [](const std::string& root, const std::string& reason) {
             return "cannot read " + root + "/listening/final-vs-alt.json: " + reason;
         },
         [](const std::string& root) {
             return "cannot read " + root + "/listening/final-vs-alt.json: resolves outside the project root";
         }},
        {"manifest",
         "oskvel.project.json",
         {{"init"}},
         {{"show"}, {"show", "--json"}, {"verify"}, {"add", "mixes/final-mix.wav"}, {"import", "runs/take1/job.json"}},
         [](const std::string& root, const std::string& reason) {
             return "cannot read " + root + "/oskvel.project.json: " + reason;
         },
         nullptr},
    };
    return all;
}

class SpecialFiles : public ::testing::Test {
protected:
    // Each kind at each place, each command that reads there, with openat2 failing with
    // `forbidden` (0: not at all).
    static void every_kind_at_every_place(int forbidden) {
        for (const Place& place : places()) {
            for (const Kind& kind : kinds()) {
                SCOPED_TRACE(kind.name + " as " + place.name);
                TempDir dir;
                const fs::path root = dir / "demo";
                testing::copy_demo(root);
                ASSERT_EQ(testing::run_steps(root, place.setup), "");
                fs::remove(root / place.rel);
                if (!kind.make(root / place.rel)) {
                    std::printf("[ skipped  ] a %s cannot be made here\n", kind.name.c_str());
                    continue;
                }
                const auto manifest = [&] {
                    return place.rel == "oskvel.project.json" ? std::string() : read_file(root / "oskvel.project.json");
                };
                const std::string before = manifest();
                const std::string root_text = root.string();
                const bool outside = kind.leads_outside && place.outside;
                const std::string want =
                    "error: " + (outside ? place.outside(root_text) : place.unreadable(root_text, kind.reason)) + "\n";
                for (const auto& command : place.commands) {
                    SCOPED_TRACE(command.front());
                    const Outcome r = run_bounded(command, root, forbidden);
                    ASSERT_FALSE(r.hung) << "still running after " << TIME_LIMIT.count() << " s";
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(r.err, want);
                    EXPECT_EQ(manifest(), before);
                    EXPECT_TRUE(reliability::temporaries(root).empty());
                }
            }
        }
    }
};

TEST_F(SpecialFiles, EveryKindAtEveryPlaceIsRefusedAtOnce) { every_kind_at_every_place(0); }

TEST_F(SpecialFiles, EveryKindAtEveryPlaceIsRefusedAtOnceWithoutOpenat2) {
    if (!filter_works()) GTEST_SKIP() << "no system call filter can be installed here";
    every_kind_at_every_place(ENOSYS);
}

// With openat2 missing or forbidden, every command does what it does with it, on the same files.
TEST_F(SpecialFiles, WithoutOpenat2TheExampleSessionIsTheSame) {
    if (!filter_works()) GTEST_SKIP() << "no system call filter can be installed here";
    const std::vector<std::vector<std::string>> session = {
        {"init", "--name", "Demo EP"},
        {"add", "mixes/final-mix.wav"},
        {"add", "mixes/alt-mix.wav", "--id", "alt-mix"},
        {"import", "runs/take1/job.json"},
        {"import", "listening/final-vs-alt.json"},
        {"verify"},
    };
    for (const int forbidden : {ENOSYS, EPERM}) {
        SCOPED_TRACE(forbidden);
        TempDir dir;
        const fs::path with = dir / "with", without = dir / "without";
        testing::copy_demo(with);
        testing::copy_demo(without);
        // A stem is edited behind the tool's back before the check, so that verify finds a change.
        for (const auto& command : session) {
            SCOPED_TRACE(command.front());
            if (command.front() == "verify") {
                for (const fs::path& root : {with, without}) {
                    testing::write_file(root / "runs/take1/drums.wav", "edited");
                }
            }
            const Outcome expected = run_bounded(command, with, 0);
            const Outcome r = run_bounded(command, without, forbidden);
            ASSERT_FALSE(expected.hung || r.hung);
            EXPECT_EQ(r.status, expected.status);
            // Only init names the root in its report.
            const std::string init_report = "Initialized oskvel project 'Demo EP' (" +
                                            (without / "oskvel.project.json").string() + ")\n";
            EXPECT_EQ(r.out, command.front() == "init" && expected.status == 0 ? init_report : expected.out);
            EXPECT_EQ(r.err, expected.err);
        }
    }
}

}  // namespace
}  // namespace oskvel
