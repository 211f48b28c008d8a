/*
 * Implements the shared test helpers with POSIX calls: a temporary directory made by mkdtemp and
 * removed after owner permissions are restored, whole-file reads and writes in binary mode, FIFOs,
 * bound UNIX sockets and a device node, and paths fixed by build-time macros. run_steps chains
 * run_tool calls in one root and stops at the first non-zero status.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template lives in a mutable
    // string.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that tests can compare against paths the tool resolves itself.
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Only real directories are opened up, so the targets of symlinks are left alone; errors
        // end the walk through ec rather than by throwing, since this runs in a destructor.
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
    // sun_path needs room for the terminating NUL, which the zeroed address supplies, so a path
    // exactly as long as sun_path is refused.
    if (p.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + p.string());
    p.native().copy(address.sun_path, p.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::system_error(error, std::generic_category(), "socket " + p.string());
}

bool make_zero_device(const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0; }

fs::path testdata_dir() {
    fs::path dir = OSKVEL_TESTDATA_DIR;
    std::error_code ec;
    // An error while checking the directory counts as absent.
    return fs::is_directory(dir, ec) ? dir : fs::path{};
}

fs::path tool_binary() { return OSKVEL_BINARY; }

// Given by the build rather than taken from __FILE__, which a compiler cache may rewrite
// relative to the build directory.
// OSKVEL_TEST_SOURCE_DIR names a copy of the tree's test data where the tree itself cannot be
// reached (tests/run_unprivileged.sh).
fs::path source_dir() {
    const char* copy = std::getenv("OSKVEL_TEST_SOURCE_DIR");
    // An empty variable counts as unset.
    return copy != nullptr && *copy != '\0' ? fs::path(copy) : fs::path(OSKVEL_SOURCE_DIR);
}

void copy_demo(const std::filesystem::path& dest) {
    std::filesystem::copy(source_dir() / "examples" / "demo", dest,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

std::string run_steps(const std::filesystem::path& root, const std::vector<std::vector<std::string>>& steps) {
    for (const auto& step : steps) {
        const RunResult r = run_tool(step, root);
        if (r.status == 0) continue;
        std::string shown;
        // Arguments are joined by single spaces, so the step {"status", "-v"} shows as "status
        // -v".
        for (const auto& arg : step) shown += (shown.empty() ? "" : " ") + arg;
        // A step failing with status 2 gives "status -v: status 2: " followed by its standard
        // error.
        return shown + ": status " + std::to_string(r.status) + ": " + r.err;
    }
    return {};
}

}  // namespace oskvel::testing
