/*
 * Starts the tool, or another program, as a child process with standard input from /dev/null and
 * its output streams sent to files, then waits for it and reads back what it wrote. Process owns
 * the child's pid and its stream descriptors. release kills a child that has not been reaped and
 * closes the descriptors; both the destructor and move assignment use it. Exit statuses become one
 * number: the exit code, or 128 plus the signal number. run, run_tool and run_program build a
 * Launch and finish it at once, and run_in_child runs a function in a forked copy of the test
 * itself.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace oskvel::testing {

namespace fs = std::filesystem;

namespace {

// errno is read when the exception is built, so this must be called right after the failing call,
// before anything else can change errno.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A file for one stream, open for reading and writing so that the test can read back what
// the child wrote.
int stream_file(const fs::path& named) {
    if (!named.empty()) {
        const int fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) fail("cannot create " + named.string());
        return fd;
    }
    // With no name given, mkostemp makes a unique file, and unlinking it at once leaves only the
    // descriptor, so nothing stays behind in the temporary directory.
    std::string tmpl = (fs::temp_directory_path() / "oskvel-run-XXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create a file in " + fs::temp_directory_path().string());
    ::unlink(tmpl.c_str());
    return fd;
}

std::string contents(int fd) {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
        // pread from offset zero reads from the start whatever the shared file offset is, since
        // the child's writes moved that offset. The loop stops at end of file or at any error but
        // EINTR.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

// For example, a child killed by SIGKILL (9) gives 137.
int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

void write_line(int fd, const std::string& line) {
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
}

}  // namespace

Process::Process(const Launch& launch) {
    std::string program = launch.program.empty() ? std::string(OSKVEL_BINARY) : launch.program;
    std::vector<std::string> copies = launch.args;
    std::vector<char*> argv{program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // With a terminal, both streams go to it and no files are made, so out() and err() return
    // empty. With merged, standard error shares the output file, so err() is empty and out() holds
    // both streams interleaved.
    const bool on_terminal = launch.terminal >= 0;
    out_fd_ = on_terminal ? -1 : stream_file(launch.out);
    err_fd_ = launch.merged || on_terminal ? -1 : stream_file(launch.err);
    const int out_to = on_terminal ? launch.terminal : out_fd_;
    const int err_to = on_terminal ? launch.terminal : launch.merged ? out_fd_ : err_fd_;
    const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) fail("cannot open /dev/null");

    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // Before exec, dup2 or exec failures exit with 127 and setup or chdir failures with 126.
        // Setup messages go to the already redirected standard error, so a test reads them in
        // err().
        if (::dup2(in_fd, 0) < 0 || ::dup2(out_to, 1) < 0 || ::dup2(err_to, 2) < 0) {
            ::_exit(127);
        }
        for (const auto& [name, value] : launch.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (launch.setup) {
            if (const std::string why = launch.setup(); !why.empty()) {
                write_line(2, "child setup: " + why + "\n");
                ::_exit(126);
            }
        }
        if (::chdir(launch.cwd.c_str()) != 0) {
            write_line(2, "child setup: cannot enter " + launch.cwd.string() + "\n");
            ::_exit(126);
        }
        // The default binary runs by its path through execv, while a named program is looked up on
        // PATH by execvp.
        if (launch.program.empty()) {
            ::execv(argv[0], argv.data());
        } else {
            ::execvp(argv[0], argv.data());
        }
        ::_exit(127);
    }
    ::close(in_fd);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    // A child whose status is not yet known is killed and reaped so no zombie remains; -1 in every
    // field then marks the object as released or moved from.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    pid_ = out_fd_ = err_fd_ = -1;
}

std::optional<int> Process::poll() {
    if (status_) return status_;
    int wstatus = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r < 0) fail("waitpid");
    // waitpid returns 0 while the child still runs, and status_ then stays empty.
    if (r == pid_) status_ = exit_status(wstatus);
    return status_;
}

int Process::wait() {
    if (status_) return *status_;
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    status_ = exit_status(wstatus);
    return *status_;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<int> status;
    // Polls every 2 ms until the status is known or the limit passes, and returns empty if the
    // child is still running.
    while (!(status = poll()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

void Process::kill(int signal) {
    if (!status_) ::kill(pid_, signal);
}

std::string Process::out() const { return out_fd_ >= 0 ? contents(out_fd_) : std::string(); }

std::string Process::err() const { return err_fd_ >= 0 ? contents(err_fd_) : std::string(); }

RunResult Process::finish() {
    const int status = wait();
    return {status, out(), err()};
}

RunResult run(const Launch& launch) { return Process(launch).finish(); }

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd, const Env& env, const ChildSetup& setup) {
    return run({.args = args, .cwd = cwd, .env = env, .setup = setup});
}

RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
    // argv[0] names the program and the rest are its arguments; at(0) throws on an empty argv.
    return run({.args = {argv.begin() + 1, argv.end()}, .cwd = cwd, .program = argv.at(0)});
}

int run_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    // _exit skips the atexit handlers and stdio flushing the child inherited from the test, so
    // nothing buffered before the fork is written twice.
    if (pid == 0) ::_exit(body());
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    return exit_status(wstatus);
}

}  // namespace oskvel::testing
