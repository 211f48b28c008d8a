/*
 * Supplies the reliability tests with their processes and fixtures. It builds environments that
 * preload the fault-injection shim, probes the project lock, and runs the tool under a
 * pseudo-terminal with a deadline. It also switches children to an unprivileged user, gives the
 * test private mounts, lists leftover temporary manifests, and writes separation job files. A
 * ChildSetup runs in the child before the program starts and returns an empty string on success or
 * a message on failure. become chains into a further setup, so limits can be applied after the
 * user switch.
 */
#include "reliability/reliability_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"

namespace oskvel::reliability {

namespace {

// Reads errno directly, so it must be called right after the failing call, before anything else
// can change errno.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// An empty fault still preloads the shim, so the run is traced without any injected failure. A
// slow_read_ms of 0 leaves slow reads off.
Env shim_env(const std::string& fault, const fs::path& log, int slow_read_ms) {
    Env env{{"LD_PRELOAD", OSKVEL_INJECT_LIB}, {"OSKVEL_FAULT_LOG", log.string()}};
    if (!fault.empty()) env.emplace_back("OSKVEL_FAULT", fault);
    if (slow_read_ms != 0) env.emplace_back("OSKVEL_SLOW_READ_MS", std::to_string(slow_read_ms));
#if defined(__SANITIZE_ADDRESS__)
    // The shim is preloaded ahead of the sanitizer's runtime, which would refuse to start.
    env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
    return env;
}

// Without O_CREAT, a missing lock file counts as not free. Any current holder makes the
// non-blocking exclusive try fail, and closing fd drops the probe's own lock.
bool lock_is_free(const fs::path& root) {
    const int fd = ::open((root / ".oskvel.project.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

testing::RunResult run_in_terminal(const std::vector<std::string>& args, const fs::path& cwd, const Env& env,
                                   std::chrono::seconds limit) {
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    // Raw mode passes the output through byte for byte, without the terminal turning "\n" into
    // "\r\n".
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error(failed("openpty"));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The slave becomes the child's terminal. The parent closes its own copy so that reads on
    // master end once the child's side is closed.
    testing::Process process({.args = args, .cwd = cwd, .env = env, .terminal = slave});
    ::close(slave);

    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        using std::chrono::duration_cast, std::chrono::milliseconds;
        const auto left = duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed once. After that, each poll waits up to a second
        // to drain what is left.
        if (left.count() <= 0 && !killed) {
            process.kill(SIGKILL);
            killed = true;
        }
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, killed ? 1000 : static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Before the kill, a timeout just recomputes the time left. After it, one silent second
        // ends the loop.
        if (ready <= 0) {
            if (killed) break;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: every end of the terminal's other side is closed
        shown.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    // finish reaps the child. out then holds the terminal transcript, where standard output and
    // standard error are mixed.
    testing::RunResult r = process.finish();
    r.out = std::move(shown);
    return r;
}

// Soft and hard limits are both set to value, so the child cannot raise its limit back.
ChildSetup limit(int resource, rlim_t value) {
    return [resource, value] {
        const rlimit lim{value, value};
        return ::setrlimit(resource, &lim) == 0 ? std::string() : failed("setrlimit");
    };
}

namespace {

// Whether `user` may run `program`: every directory above it lets the user through.
bool can_run(const User& user, const fs::path& program) {
    // The probe runs in a child, so the test process keeps root. Code 2 means the switch itself
    // failed, which counts as not runnable.
    return testing::run_in_child([&] {
               if (!become(user)().empty()) return 2;
               return ::access(program.c_str(), X_OK) == 0 ? 0 : 1;
           }) == 0;
}

// A copy of the built binary in a scratch directory that every user may enter, made on first
// use and removed with the process; empty when it cannot be made.
const fs::path& reachable_copy() {
    static const testing::TempDir dir;
    // Built on the first call only. The mode 755 lets others enter the directory, the copy is made
    // only if that succeeded, and any error yields an empty path.
    static const fs::path copy = [] {
        std::error_code ec;
        const fs::path to = dir / testing::tool_binary().filename().string();
        fs::permissions(dir.path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        ec);
        if (!ec) fs::copy_file(testing::tool_binary(), to, ec);
        return ec ? fs::path() : to;
    }();
    return copy;
}

}  // namespace

std::optional<User> unprivileged_user(std::string& why) {
    if (::geteuid() != 0) {
        why = "the test does not run as root, so it cannot switch to another user";
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == 0) {
        why = "there is no unprivileged user 'nobody'";
        return std::nullopt;
    }
    // The built binary is tried first, and the scratch copy only when some directory above the
    // binary is closed to the user.
    User user{pw->pw_uid, pw->pw_gid, testing::tool_binary()};
    if (can_run(user, user.program)) return user;
    user.program = reachable_copy();
    if (user.program.empty() || !can_run(user, user.program)) {
        why = "the user nobody can reach neither the built program nor a copy of it under " +
              fs::temp_directory_path().string() + " (a directory above is closed to others; set TMPDIR)";
        return std::nullopt;
    }
    return user;
}

testing::RunResult run_as(const User& user, const std::vector<std::string>& args, const fs::path& cwd, const Env& env,
                          ChildSetup then) {
    return testing::run(
        {.args = args, .cwd = cwd, .env = env, .setup = become(user, std::move(then)), .program = user.program});
}

ChildSetup become(User user, ChildSetup then) {
    return [user, then = std::move(then)] {
        // Supplementary groups and gid are dropped while still root. Once the uid changes, the
        // process could no longer change them.
        if (::setgroups(0, nullptr) != 0) return failed("setgroups");
        if (::setresgid(user.gid, user.gid, user.gid) != 0) return failed("setresgid");
        if (::setresuid(user.uid, user.uid, user.uid) != 0) return failed("setresuid");
        return then ? then() : std::string();
    };
}

std::string private_mounts() {
    // The test gets its own mount namespace, then marks / recursively private so its mounts do not
    // reach the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("cannot have a mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return {};
}

// MNT_DETACH unmounts even while the mount is busy. Its result is ignored.
Mounted::~Mounted() { ::umount2(at.c_str(), MNT_DETACH); }

std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // Matches the save's temporary names; sorting gives a stable order for comparisons.
        if (name.starts_with(".oskvel.project.json.") && name.ends_with(".tmp")) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::expected<Manifest, std::string> load(const fs::path& root) {
    auto loaded = load_manifest(root);
    // The load error is turned into its text, so tests can print it in assertions.
    if (!loaded) return std::unexpected(error_text(loaded.error()));
    return std::move(loaded->manifest);
}

void write_job(const fs::path& root, const std::string& dir, const std::string& input,
               const std::vector<std::string>& stems, const std::string& seed) {
    fs::create_directories(root / dir);
    // The input's current bytes are hashed, so the job matches the file as registered.
    const std::string input_sha = sha256_hex(testing::read_file(root / input));
    std::string names;
    for (const auto& stem : stems) {
        // Stem bytes are seed/stem, so a different seed gives the same stem names different
        // hashes.
        testing::write_file(root / dir / (stem + ".wav"), seed + "/" + stem);
        names += (names.empty() ? "\"" : ", \"") + stem + "\"";
    }
    testing::write_file(root / dir / "job.json", "{\"input_path\": \"" + input + "\", \"input_sha256\": \"" +
                                                     input_sha + "\", \"preset\": \"" + seed + "\", \"stems\": [" +
                                                     names +
                                                     "], \"engine_version\": \"2.4.1\", \"outcome\": \"success\", "
                                                     "\"finished_at_unix\": 1767225600}\n");
}

}  // namespace oskvel::reliability
