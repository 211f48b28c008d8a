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
// trace file.
[[nodiscard]] Env shim_env(const std::string& fault, const fs::path& log);

// Runs the binary with standard output and standard error on one pseudo-terminal (raw, so no
// line end is translated) and waits for it. `out` holds everything written to the terminal, in
// order; `err` stays empty. A run that outlasts `limit` is killed (status 128 + SIGKILL).
[[nodiscard]] testing::RunResult run_in_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                                                 const Env& env = {},
                                                 std::chrono::seconds limit = std::chrono::seconds(60));

// A resource limit (setrlimit), soft and hard.
[[nodiscard]] ChildSetup limit(int resource, rlim_t value);

// The user "nobody" as whom a test running as root can run the binary unprivileged: its user and
// group ids, or nothing (with the reason in `why`) when the test does not run as root or there
// is no such user.
struct User {
    uid_t uid;
    gid_t gid;
};
[[nodiscard]] std::optional<User> unprivileged_user(std::string& why);

// Becomes `user` (no supplementary groups), then runs `then` when given.
[[nodiscard]] ChildSetup become(User user, ChildSetup then = {});

// Copies the bundled example project (mixes, a separation job, a comparison record) to `dest`.
void copy_demo(const fs::path& dest);

// Names of the temporary manifest files left in the root, sorted.
[[nodiscard]] std::vector<std::string> temporaries(const fs::path& root);

// The manifest of `root`, or the load error's text.
[[nodiscard]] std::expected<Manifest, std::string> load(const fs::path& root);

// Writes a separation job folder `dir` (relative to root) with one stem file per name, whose
// bytes are `seed` and the name; the input is the file at `input` (relative to root).
void write_job(const fs::path& root, const std::string& dir, const std::string& input,
               const std::vector<std::string>& stems, const std::string& seed);

}  // namespace oskvel::reliability
