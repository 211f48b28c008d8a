// Helpers of the reliability tests (faults, crashes, concurrency): the fault-injection shim, what
// a child does before it runs the binary (limits, another user), the example project as a fixture.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/manifest/records.hpp"
#include "support/test_support.hpp"

namespace oskvel::reliability {

namespace fs = std::filesystem;

using testing::ChildSetup;
using testing::Env;

// The environment that preloads the shim with the given OSKVEL_FAULT (none when empty) and
// trace file, every read of a regular file slowed by `slow_read_ms` when that is not 0.
[[nodiscard]] Env shim_env(const std::string& fault, const fs::path& log, int slow_read_ms = 0);

// True when nobody holds the project lock of `root`: a non-blocking attempt succeeds at once.
[[nodiscard]] bool lock_is_free(const fs::path& root);

// Runs the binary with standard output and standard error on one pseudo-terminal (raw, so no
// line end is translated) and waits for it. `out` holds everything written to the terminal, in
// order; `err` stays empty. A run that outlasts `limit` is killed (status 128 + SIGKILL).
[[nodiscard]] testing::RunResult run_in_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                                                 const Env& env = {},
                                                 std::chrono::seconds limit = std::chrono::seconds(60));

// A resource limit (setrlimit), soft and hard.
[[nodiscard]] ChildSetup limit(int resource, rlim_t value);

// The user "nobody" as whom a test running as root can run the binary unprivileged: its user and
// group ids and the binary that user can run, or nothing (with the reason in `why`) when the
// test does not run as root, there is no such user, or it can reach no copy of the binary. The
// built binary serves when nobody can reach it; otherwise (the clone lies in a directory closed
// to others, as root's home or a mktemp -d) it is a copy in a scratch directory open to all,
// made once and removed when the tests end.
struct User {
    uid_t uid;
    gid_t gid;
    fs::path program;
};
[[nodiscard]] std::optional<User> unprivileged_user(std::string& why);

// Becomes `user` (no supplementary groups), then runs `then` when given.
[[nodiscard]] ChildSetup become(User user, ChildSetup then = {});

// Runs the binary as `user` (its program, then `then` in the child) and waits for it, as
// testing::run_tool does.
[[nodiscard]] testing::RunResult run_as(const User& user, const std::vector<std::string>& args, const fs::path& cwd,
                                        const Env& env = {}, ChildSetup then = {});

// Gives this process a mount namespace of its own with every mount private, so that what a
// test mounts nobody else sees. Empty when done, otherwise why it cannot be (a reason to skip).
[[nodiscard]] std::string private_mounts();

// A mount made by a test, detached when the test ends.
struct Mounted {
    fs::path at;
    ~Mounted();
};

// Names of the temporary manifest files left in the root, sorted.
[[nodiscard]] std::vector<std::string> temporaries(const fs::path& root);

// The manifest of `root`, or the load error's text.
[[nodiscard]] std::expected<Manifest, std::string> load(const fs::path& root);

// Writes a separation job folder `dir` (relative to root) with one stem file per name, whose
// bytes are `seed` and the name; the input is the file at `input` (relative to root).
void write_job(const fs::path& root, const std::string& dir, const std::string& input,
               const std::vector<std::string>& stems, const std::string& seed);

}  // namespace oskvel::reliability
