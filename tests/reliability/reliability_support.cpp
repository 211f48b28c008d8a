#include "cli/reliability_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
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

const char* const EXAMPLES =
#ifdef OSKVEL_EXAMPLES_DIR
    OSKVEL_EXAMPLES_DIR;
#else
    "";
#endif

const char* const INJECT =
#ifdef OSKVEL_INJECT_LIB
    OSKVEL_INJECT_LIB;
#else
    "";
#endif

// In the child: stdin from /dev/null, the given descriptors as stdout and stderr, the extra
// environment and the setup, then the binary. Never returns.
[[noreturn]] void exec_tool(const std::vector<std::string>& args, const fs::path& cwd, const Env& env, int out_fd,
                            int err_fd, const ChildSetup& setup = {}) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (setup) {
        if (const std::string why = setup(); !why.empty()) {
            const std::string line = "child setup: " + why + "\n";
            [[maybe_unused]] const ssize_t n = ::write(err_fd, line.data(), line.size());
            ::_exit(126);
        }
    }
    testing::exec_tool(args, cwd, out_fd, err_fd);
}

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string missing_binary() {
    if (std::string(OSKVEL_BINARY).empty()) return "the oskvel-project binary is not built";
    if (std::string(EXAMPLES).empty() || !fs::is_directory(fs::path(EXAMPLES) / "demo")) {
        return "the example project is not available";
    }
    return {};
}

std::string missing_shim() {
    if (std::string(INJECT).empty() || !fs::exists(INJECT)) return "the fault-injection library is not built";
    return {};
}

Env shim_env(const std::string& fault, const fs::path& log) {
    Env env{{"LD_PRELOAD", INJECT}, {"OSKVEL_FAULT_LOG", log.string()}};
    if (!fault.empty()) env.emplace_back("OSKVEL_FAULT", fault);
#if defined(__SANITIZE_ADDRESS__)
    // The shim is preloaded ahead of the sanitizer's runtime, which would refuse to start.
    env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
    return env;
}

testing::RunResult run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env,
                       const ChildSetup& setup) {
    // Unnamed files rather than pipes: neither stream can fill up and block the child.
    const int out_fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int err_fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create output files in /tmp");
    const pid_t pid = ::fork();
    if (pid == 0) exec_tool(args, cwd, env, out_fd, err_fd, setup);
    testing::RunResult r;
    r.status = finish(pid);
    r.out = testing::read_back(out_fd);
    r.err = testing::read_back(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return r;
}

ChildSetup limit(int resource, rlim_t value) {
    return [resource, value] {
        const rlimit lim{value, value};
        return ::setrlimit(resource, &lim) == 0 ? std::string() : failed("setrlimit");
    };
}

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
    return User{pw->pw_uid, pw->pw_gid};
}

ChildSetup become(User user, ChildSetup then) {
    return [user, then = std::move(then)] {
        if (::setgroups(0, nullptr) != 0) return failed("setgroups");
        if (::setresgid(user.gid, user.gid, user.gid) != 0) return failed("setresgid");
        if (::setresuid(user.uid, user.uid, user.uid) != 0) return failed("setresuid");
        return then ? then() : std::string();
    };
}

pid_t start(const std::vector<std::string>& args, const fs::path& cwd, const Env& env, const fs::path& out,
            const fs::path& err) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create " + out.string());
    const pid_t pid = ::fork();
    if (pid == 0) exec_tool(args, cwd, env, out_fd, err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return pid;
}

std::optional<int> poll(pid_t pid) {
    int wstatus = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return std::nullopt;
    if (r < 0) throw std::runtime_error("waitpid failed");
    return testing::exit_status(wstatus);
}

int finish(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    return testing::exit_status(wstatus);
}

void copy_demo(const fs::path& dest) {
    fs::copy(fs::path(EXAMPLES) / "demo", dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".oskvel.project.json.") && name.ends_with(".tmp")) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::expected<Manifest, std::string> load(const fs::path& root) {
    auto loaded = load_manifest(root);
    if (!loaded) return std::unexpected(error_text(loaded.error()));
    return std::move(loaded->manifest);
}

void write_job(const fs::path& root, const std::string& dir, const std::string& input,
               const std::vector<std::string>& stems, const std::string& seed) {
    fs::create_directories(root / dir);
    const std::string input_sha = sha256_hex(testing::read_file(root / input));
    std::string names;
    for (const auto& stem : stems) {
        testing::write_file(root / dir / (stem + ".wav"), seed + "/" + stem);
        names += (names.empty() ? "\"" : ", \"") + stem + "\"";
    }
    testing::write_file(root / dir / "job.json",
                        "{\"input_path\": \"" + input + "\", \"input_sha256\": \"" + input_sha +
                            "\", \"preset\": \"" + seed + "\", \"stems\": [" + names +
                            "], \"engine_version\": \"2.4.1\", \"outcome\": \"success\", "
                            "\"finished_at_unix\": 1767225600}\n");
}

}  // namespace oskvel::reliability
