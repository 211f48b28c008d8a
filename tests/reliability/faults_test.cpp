// Every changing command against failures of the save and the lock, made with the
// fault-injection shim: the message and status, the manifest's bytes, what becomes of the
// temporary file, and that the project is unlocked and working afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/manifest/load.hpp"
#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::LOCK_NOTICE;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;

// A changing command, and how to bring a copy of the example project to the state it needs.
struct Command {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> setup;  // commands run first, each must succeed
    std::string success_prefix;                   // how its report on standard output begins
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"init", {"init", "--name", "Demo EP"}, {}, "Initialized oskvel project 'Demo EP' ("},
        {"add", {"add", "mixes/final-mix.wav"}, {{"init"}}, "Added asset 'final-mix' (mixes/final-mix.wav, 4044 bytes"},
        {"import of a job",
         {"import", "runs/take1/job.json"},
         {{"init"}, {"add", "mixes/final-mix.wav"}},
         "Imported 'take1' (3 stems: 3 registered)\n"},
        {"import of a comparison",
         {"import", "listening/final-vs-alt.json"},
         {{"init"}, {"add", "mixes/final-mix.wav"}, {"add", "mixes/alt-mix.wav", "--id", "alt-mix"}},
         "Imported evaluation 'final-mix-vs-alt-mix'\n"},
        {"verify",
         {"verify"},
         {{"init"}, {"add", "mixes/final-mix.wav"}, {"add", "mixes/alt-mix.wav", "--id", "alt-mix"}},
         "verified  mixes/final-mix.wav\nverified  mixes/alt-mix.wav\n"},
    };
    return all;
}

// Where a save or the lock can fail, and what the design leaves behind in each case.
struct Point {
    std::string call;  // the shim's name of the call
    bool zero_write;   // the write accepts no byte instead of failing with an error
    bool temporary_left;
};

const std::vector<Point>& points() {
    static const std::vector<Point> all = {
        {"open-tmp", false, false}, {"write", false, true},      {"write", true, true},   {"fsync", false, true},
        {"rename", false, false},   {"open-lock", false, false}, {"flock", false, false},
    };
    return all;
}

struct OsError {
    std::string name;
    int number;
    std::string text;
};

const std::vector<OsError>& os_errors() {
    static const std::vector<OsError> all = {
        {"ENOSPC", 28, "No space left on device"},
        {"EIO", 5, "Input/output error"},
        {"EACCES", 13, "Permission denied"},
        {"EDQUOT", 122, "Disk quota exceeded"},
    };
    return all;
}

class Faults : public ::testing::Test {
protected:
    // A fresh copy of the example project, brought to the state that `command` needs.
    fs::path prepare(const TempDir& dir, const Command& command) {
        const fs::path root = dir / "demo";
        testing::copy_demo(root);
        EXPECT_EQ(testing::run_steps(root, command.setup), "") << command.name << " setup";
        return root;
    }

    // The manifest's bytes, or nothing when there is no manifest.
    static std::optional<std::string> manifest_bytes(const fs::path& root) {
        const fs::path path = root / "oskvel.project.json";
        if (!fs::exists(path)) return std::nullopt;
        return read_file(path);
    }
};

// Each command at each failure point, with the four error numbers spread over the table so
// that every point meets every number and every number meets every command.
TEST_F(Faults, EveryCommandAtEveryFailurePoint) {
    int cases = 0;
    for (std::size_t c = 0; c < commands().size(); ++c) {
        const Command& command = commands()[c];
        for (std::size_t p = 0; p < points().size(); ++p) {
            const Point& point = points()[p];
            const OsError& os = os_errors()[(c + p) % os_errors().size()];
            const std::string what = point.zero_write ? "zero" : os.name;
            const std::string fault = point.call + ":1:" + what;
            SCOPED_TRACE(command.name + " with " + fault);

            TempDir dir;
            const fs::path root = prepare(dir, command);
            const auto before = manifest_bytes(root);
            ASSERT_EQ(before.has_value(), command.name != "init");
            const fs::path log = dir / "trace";

            const auto r = run_tool(command.args, root, reliability::shim_env(fault, log));
            const std::string text = point.zero_write ? "failed to write whole buffer"
                                                      : os.text + " (os error " + std::to_string(os.number) + ")";
            if (command.name == "verify" && !point.zero_write && os.name == "EACCES") {
                // A project that may not be written is still verified; only the stamps are lost.
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, command.success_prefix);
                EXPECT_EQ(r.err, "warning: verification times not recorded: failed to write manifest: " + text + "\n");
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "error: failed to write manifest: " + text + "\n");
            }

            // The fault really struck, once, and no descriptor of the lock or the temporary
            // file outlived the command.
            const std::string trace = read_file(log);
            EXPECT_NE(trace.find("fault " + point.call + " 1 " + what + "\n"), std::string::npos) << trace;
            EXPECT_TRUE(trace.ends_with("exit open 0\n")) << trace;

            EXPECT_EQ(manifest_bytes(root), before);
            const auto left = reliability::temporaries(root);
            ASSERT_EQ(left.size(), point.temporary_left ? 1u : 0u);
            if (point.temporary_left) {
                // A failed write stops at the first byte; a failed flush comes after the whole text.
                const std::string partial = read_file(root / left.front());
                if (point.call == "write") {
                    EXPECT_EQ(partial, "");
                } else {
                    EXPECT_TRUE(partial.starts_with("{\n") && partial.ends_with("}\n")) << partial;
                    EXPECT_NE(std::optional<std::string>(partial), before);
                }
            }

            // The lock is free and the project works: the same command now succeeds at once,
            // and its save takes the stale temporary file away.
            const auto again = run_tool(command.args, root);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.err, "");
            EXPECT_TRUE(again.out.starts_with(command.success_prefix)) << again.out;
            const auto after = manifest_bytes(root);
            ASSERT_TRUE(after.has_value());
            EXPECT_NE(after, before);
            EXPECT_TRUE(reliability::temporaries(root).empty());
            EXPECT_EQ(fs::file_size(root / ".oskvel.project.lock"), 0u);
            ++cases;
        }
    }
    EXPECT_EQ(cases, 35);
}

// Faults that the save or the lock must ride out, or report after a wait: an interrupted
// write is retried, a short write is continued, a held lock is waited for (and its wait can
// itself fail).
TEST_F(Faults, InterruptedAndShortWritesAndTheWaitForTheLock) {
    struct Case {
        std::string fault;
        std::string err;  // exact standard error; empty: the command succeeds
        bool temporary_left;
    };
    const std::vector<Case> cases = {
        {"write:1:EINTR", "", false},
        {"write:1:short", "", false},
        {"write:1:short,write:2:short,write:3:EINTR", "", false},
        {"flock:1:EWOULDBLOCK", LOCK_NOTICE, false},
        {"flock:1:EWOULDBLOCK,flock:2:EINTR",
         LOCK_NOTICE + "error: failed to write manifest: Interrupted system call (os error 4)\n", false},
        {"write:1:short,write:2:ENOSPC", "error: failed to write manifest: No space left on device (os error 28)\n",
         true},
    };
    for (const Command& command : commands()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.name + " with " + c.fault);
            TempDir dir;
            const fs::path root = prepare(dir, command);
            const auto before = manifest_bytes(root);
            const fs::path log = dir / "trace";
            const auto r = run_tool(command.args, root, reliability::shim_env(c.fault, log));
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(reliability::temporaries(root).size(), c.temporary_left ? 1u : 0u);
            const std::string trace = read_file(log);
            EXPECT_TRUE(trace.ends_with("exit open 0\n")) << trace;
            if (c.err.ends_with(LOCK_NOTICE)) {
                // Waited, then saved: the notice came from the refused first attempt.
                EXPECT_NE(trace.find("flock nb EAGAIN\nflock wait ok\n"), std::string::npos) << trace;
            }
            if (c.err.empty() || c.err == LOCK_NOTICE) {
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.out.starts_with(command.success_prefix)) << r.out;
                // The whole text arrived: it loads, and is exactly the canonical form of what it holds.
                const auto loaded = load_manifest(root);
                ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
                EXPECT_EQ(loaded->bytes, loaded->manifest.to_canonical_json());
                EXPECT_NE(std::optional<std::string>(loaded->bytes), before);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(manifest_bytes(root), before);
                const auto again = run_tool(command.args, root);
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(again.err, "");
            }
        }
    }
}

}  // namespace
}  // namespace oskvel
