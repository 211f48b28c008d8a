// Helpers of the reliability tests (faults, crashes, concurrency): running the binary with
// extra environment, the fault-injection shim, the example project as a fixture.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/manifest/records.hpp"
#include "support/test_support.hpp"

namespace oskvel::reliability {

namespace fs = std::filesystem;

inline const std::string LOCK_NOTICE = "waiting for project lock\u2026\n";

using Env = std::vector<std::pair<std::string, std::string>>;

// Why the binary or the shim cannot be used, or empty when both are there.
[[nodiscard]] std::string missing_binary();
[[nodiscard]] std::string missing_shim();

// The environment that preloads the shim with the given OSKVEL_FAULT (none when empty) and
// trace file.
[[nodiscard]] Env shim_env(const std::string& fault, const fs::path& log);

// What the child does to itself between the fork and the exec: lower a limit, give up root.
// It returns why it failed, or an empty text; on failure the child says so on its standard
// error and exits with status 126 instead of running the binary.
using ChildSetup = std::function<std::string()>;

// Runs the binary in `cwd` with `env` added to the inherited environment; waits for it.
[[nodiscard]] testing::RunResult run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
                                     const ChildSetup& setup = {});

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

// Starts the binary without waiting; its streams go to the given files.
[[nodiscard]] pid_t start(const std::vector<std::string>& args, const fs::path& cwd, const Env& env,
                          const fs::path& out, const fs::path& err);
// The exit status (128 + signal when killed) once the process has ended, or nothing yet.
[[nodiscard]] std::optional<int> poll(pid_t pid);
int finish(pid_t pid);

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
