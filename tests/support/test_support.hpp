// Helpers shared by the tests: scoped temporary directories, file I/O, running the binary.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oskvel::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& p);

// Special files at `p`: a FIFO, a UNIX socket (bound, then closed: the file stays), and a
// character device like /dev/zero, which only a privileged process may make (false otherwise).
void make_fifo(const std::filesystem::path& p);
void make_socket(const std::filesystem::path& p);
[[nodiscard]] bool make_zero_device(const std::filesystem::path& p);

// Where the shared test data lives, or an empty path when it is absent.
[[nodiscard]] std::filesystem::path testdata_dir();

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Everything written to a captured-output file, read from its start.
[[nodiscard]] std::string read_back(int fd);

// Runs the built oskvel-project binary with the given arguments (raw bytes) in `cwd`.
[[nodiscard]] RunResult run_tool(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd = std::filesystem::current_path());

// Runs argv[0], looked up in PATH, with the rest of `argv` as its arguments, in `cwd`, with
// standard input from /dev/null: the tools that check what we write (dot, sha256sum, groff).
[[nodiscard]] RunResult run_program(const std::vector<std::string>& argv,
                                    const std::filesystem::path& cwd = std::filesystem::current_path());

// In a forked child: stdin from /dev/null, the descriptors as stdout and stderr, `cwd` as the
// working directory, then the built binary with `args`. Never returns.
[[noreturn]] void exec_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd, int out_fd,
                            int err_fd);
// A wait status as an exit status, or 128 + signal.
[[nodiscard]] int exit_status(int wstatus);

// Starts the binary without waiting; stdout and stderr go to the given files.
[[nodiscard]] int start_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const std::filesystem::path& out, const std::filesystem::path& err);
// Waits for a process started by start_tool; returns its exit status (or 128 + signal).
int wait_tool(int pid);

}  // namespace oskvel::testing
