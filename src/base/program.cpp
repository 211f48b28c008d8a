/*
 * Spawns a program with posix_spawnp, with its standard input opened from /dev/null and its stdout
 * and stderr each sent through a close-on-exec pipe. It then reads both pipes with poll until each
 * reaches end of file, and reaps the child. The parent must drop its write ends right after the
 * spawn, or the reads never see end of file.
 */
#include "base/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fd.hpp"
#include "base/try.hpp"

extern char** environ;

namespace oskvel {

namespace {

// Both ends close on exec; the child gets its end through a dup2 of the spawn's file actions.
std::expected<std::array<Fd, 2>, IoError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno());
    return std::array<Fd, 2>{Fd(fds[0]), Fd(fds[1])};
}

// Reads both pipes to their ends at once, so that a child that fills one while we wait on the
// other never blocks.
std::expected<void, IoError> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    std::array<char, 65536> buffer;
    // Runs until both Fds are empty; a stream is closed by reset at end of file or on a read
    // error.
    while (out_fd || err_fd) {
        std::array<pollfd, 2> polled{};
        nfds_t n = 0;
        std::array<std::pair<Fd*, std::string*>, 2> which{};
        // Each round rebuilds the poll set from the streams still open, and `which` maps each poll
        // slot back to its Fd and string, since slot numbers shift once one stream has closed.
        for (auto [fd, text] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
            if (!*fd) continue;
            polled[n] = pollfd{.fd = fd->get(), .events = POLLIN, .revents = 0};
            which[n++] = {fd, text};
        }
        if (::poll(polled.data(), n, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno());
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (polled[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i].fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            // Zero is end of file, which is also what a read returns after POLLHUP; a read error
            // is handled the same way, closing that stream and keeping what was already read.
            if (got <= 0) {
                which[i].first->reset();
                continue;
            }
            which[i].second->append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return {};
}

}  // namespace

std::expected<ProgramResult, IoError> run_program(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& cwd) {
    TRY_ASSIGN(auto out_pipe, make_pipe());
    TRY_ASSIGN(auto err_pipe, make_pipe());

    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(IoError{e});
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } guard{&actions};
    int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, out_pipe[1].get(), 1);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err_pipe[1].get(), 2);
    // The child changes to `cwd` before its exec, so this process's own directory is not affected.
    if (e == 0) e = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (e != 0) return std::unexpected(IoError{e});

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (e != 0) return std::unexpected(IoError{e});
    out_pipe[1].reset();
    err_pipe[1].reset();

    ProgramResult result;
    auto drained = drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int wstatus = 0;
    // The child is waited for even when draining failed, so it is reaped before that error is
    // returned.
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno());
    }
    if (!drained) return std::unexpected(drained.error());
    // Example: a child ended by SIGKILL (9) gives status 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

}  // namespace oskvel
