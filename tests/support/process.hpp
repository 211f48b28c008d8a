// Running programs from the tests: the built oskvel-project or any program on PATH, waited for
// or left to run in the background, with its output captured and its surroundings (working
// directory, environment, limits, user) set in the child. Every way a test starts a process
// goes through `Process`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oskvel::testing {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// What the child does to itself between the fork and the exec: lower a limit, give up root,
// install a system-call filter. It returns why it failed, or an empty text; on failure the child
// says so on its standard error and exits with status 126 instead of running the program.
using ChildSetup = std::function<std::string()>;

// How to start a process. Its standard input is /dev/null. (Every member has an initializer so
// that GCC takes a designated initializer that leaves some out without a warning.)
struct Launch {
    std::vector<std::string> args{};  // after the program's name, raw bytes
    std::filesystem::path cwd = std::filesystem::current_path();
    Env env{};  // added to the inherited environment
    ChildSetup setup{};
    std::string program{};  // looked up in PATH; the built oskvel-project when empty
    // Where standard output and standard error go: a file created or truncated, or an unnamed
    // temporary file when empty (a file rather than a pipe, so that the child never blocks on
    // a full one). With `merged`, standard error goes where standard output goes, interleaved
    // as a terminal would show them.
    std::filesystem::path out{};
    std::filesystem::path err{};
    bool merged = false;
    // A terminal's descriptor (the slave side of a pseudo-terminal) to take the place of both
    // streams, when not negative: then nothing is captured here, the test reads the other side.
    int terminal = -1;
};

// A started process. One still running when the object goes is killed and reaped, so a test
// that stops early leaves nothing behind.
class Process {
public:
    explicit Process(const Launch& launch);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The exit status (128 + signal when killed) once the process has ended, or nothing yet.
    // Never blocks.
    [[nodiscard]] std::optional<int> poll();
    int wait();
    // Waits `limit` at the most: the status, or nothing when the process still runs.
    [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds limit);
    void kill(int signal);

    // What the process has written to each stream so far.
    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;

    // Waits, then gives the status and both streams.
    RunResult finish();

private:
    void release();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::optional<int> status_;
};

// Starts the process and waits for it.
[[nodiscard]] RunResult run(const Launch& launch);

// Runs the built oskvel-project binary with the given arguments (raw bytes) in `cwd`, with `env`
// added to the inherited environment and `setup` done in the child first; waits for it.
[[nodiscard]] RunResult run_tool(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd = std::filesystem::current_path(),
                                 const Env& env = {}, const ChildSetup& setup = {});

// Runs argv[0], looked up in PATH, with the rest of `argv` as its arguments, in `cwd`: the
// tools that check what we write (dot, sha256sum, python3).
[[nodiscard]] RunResult run_program(const std::vector<std::string>& argv,
                                    const std::filesystem::path& cwd = std::filesystem::current_path());

// Runs `body` in a forked child, which exits with what it returns; gives that exit status (or
// 128 + signal). For probing what a child setup does before a test relies on it.
[[nodiscard]] int run_in_child(const std::function<int()>& body);

// The line a command prints on standard error when it has to wait for the project lock.
inline const std::string LOCK_NOTICE = "waiting for project lock\u2026\n";

}  // namespace oskvel::testing
