// Helpers shared by the tests: scoped temporary directories, file I/O, special files, where the
// sources and the test data are; support/process.hpp runs the binary.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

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

// The built oskvel-project binary.
[[nodiscard]] std::filesystem::path tool_binary();

// The top directory of the source tree (or a copy of its test data: see test_support.cpp).
[[nodiscard]] std::filesystem::path source_dir();

// Copies the bundled example project (mixes, a separation job, a comparison record) to `dest`.
void copy_demo(const std::filesystem::path& dest);

// Runs the binary in `root` with each of `steps` in turn: empty when every one succeeded,
// otherwise the first that failed, its status and its standard error.
[[nodiscard]] std::string run_steps(const std::filesystem::path& root,
                                    const std::vector<std::vector<std::string>>& steps);

}  // namespace oskvel::testing
