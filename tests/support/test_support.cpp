#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace oskvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "oskvel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that tests can compare against paths the tool resolves itself.
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + p.string());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void make_fifo(const fs::path& p) {
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo " + p.string());
}

void make_socket(const fs::path& p) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (p.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + p.string());
    p.native().copy(address.sun_path, p.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::system_error(error, std::generic_category(), "socket " + p.string());
}

bool make_zero_device(const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0; }

fs::path testdata_dir() {
    fs::path dir = OSKVEL_TESTDATA_DIR;
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : fs::path{};
}

std::string read_back(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd) {
    // stdout and stderr go to temporary files so that neither pipe can fill up and block.
    char out_name[] = "/tmp/oskvel-out-XXXXXX";
    char err_name[] = "/tmp/oskvel-err-XXXXXX";
    int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);

    pid_t pid = ::fork();
    if (pid == 0) exec_tool(args, cwd, out_fd, err_fd);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.status = exit_status(wstatus);
    r.out = read_back(out_fd);
    r.err = read_back(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return r;
}

int start_tool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& out, const fs::path& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        exec_tool(args, cwd, out_fd, err_fd);
    }
    return pid;
}

int wait_tool(int pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return exit_status(wstatus);
}

void exec_tool(const std::vector<std::string>& args, const fs::path& cwd, int out_fd, int err_fd) {
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::string bin = OSKVEL_BINARY;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{bin.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
}

namespace {

// An unnamed temporary file: output goes there rather than into a pipe that could fill up.
int scratch_fd() {
    char name[] = "/tmp/oskvel-run-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkostemp");
    ::unlink(name);
    return fd;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
    if (argv.empty()) throw std::invalid_argument("run_program: no program");
    const int out_fd = scratch_fd();
    const int err_fd = scratch_fd();
    const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int wstatus = 0;
    while (pid > 0 && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    if (pid > 0) r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_back(out_fd);
    r.err = read_back(err_fd);
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    return r;
}

int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

}  // namespace oskvel::testing
