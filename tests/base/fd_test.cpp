#include "base/fd.hpp"

#include <fcntl.h>
#include <linux/openat2.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// openat2 may be missing (an old kernel) or forbidden (a system call filter).
bool openat2_missing(const std::expected<OpenFile, IoError>& attempt) {
    return !attempt && attempt.error().code == ENOSYS;
}

// What an open of each kind of file gives: a regular file comes back ready for blocking reads,
// everything else is refused at once. A FIFO without a writer would block a plain open.
TEST(OpenRegular, KeepsRegularFilesAndRefusesEveryOtherKind) {
    TempDir dir;
    write_file(dir / "file", "four");
    fs::create_directory(dir / "dir");
    testing::make_fifo(dir / "fifo");
    testing::make_socket(dir / "socket");
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink("file", dir / "link");

    struct Case {
        std::string path;
        std::string result;  // "ok" or the error's text
    };
    const std::vector<Case> cases = {
        {"file", "ok"},
        {"link", "ok"},
        {"missing", "No such file or directory (os error 2)"},
        {"file/x", "Not a directory (os error 20)"},
        {"dir", "Is a directory (os error 21)"},
        {"fifo", "not a regular file"},
        {"socket", "not a regular file"},
        {"null", "not a regular file"},
        // The text up to the NUL names an existing file; the whole text names none.
        {std::string("file\0.bak", 9), "No such file or directory (os error 2)"},
    };
    const std::vector<std::pair<std::string, std::function<std::expected<OpenFile, IoError>(const fs::path&)>>> ways = {
        {"open", [](const fs::path& p) { return open_regular(p); }},
        {"openat2", [](const fs::path& p) { return open_regular_at(AT_FDCWD, p, 0); }},
    };
    for (const auto& [way, open] : ways) {
        if (way == "openat2" && openat2_missing(open(dir / "file"))) {
            std::printf("[ skipped  ] openat2 is not available here\n");
            continue;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(way + " " + c.path);
            auto file = open(dir.path() / c.path);
            ASSERT_EQ(file ? "ok" : file.error().text(), c.result);
            if (!file) continue;
            EXPECT_EQ(file->status.st_size, 4);
            EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
            char bytes[8];
            EXPECT_EQ(::read(file->fd.get(), bytes, sizeof bytes), 4);
        }
    }
}

// The resolve flags decide which ways a path may take; the open itself is the same.
TEST(OpenRegularAt, ResolveFlagsBoundTheWay) {
    TempDir dir;
    fs::create_directories(dir / "root/sub");
    write_file(dir / "root/a", "a");
    write_file(dir / "out", "o");
    fs::create_symlink("../a", dir / "root/sub/rel-in");
    fs::create_symlink(dir / "root/a", dir / "root/abs-in");
    fs::create_symlink("../out", dir / "root/rel-out");
    const Fd root(::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    if (openat2_missing(open_regular_at(root.get(), "a", 0))) {
        GTEST_SKIP() << "openat2 is not available here";
    }

    const std::uint64_t beneath = RESOLVE_BENEATH;
    const std::uint64_t no_links = RESOLVE_NO_SYMLINKS;
    const struct {
        std::string path;
        std::uint64_t resolve;
        int result;  // 0 for success, else the errno
    } cases[] = {
        {"a", beneath, 0},
        {"sub/../a", beneath, 0},
        {"sub/rel-in", beneath, 0},
        {"../out", beneath, EXDEV},
        {"rel-out", beneath, EXDEV},
        {"abs-in", beneath, EXDEV},  // an absolute link is refused even when it leads inside
        {"abs-in", 0, 0},
        {"sub/rel-in", no_links, ELOOP},
        {"sub/../a", no_links, 0},
        {"missing", beneath, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.resolve));
        auto file = open_regular_at(root.get(), c.path, c.resolve);
        EXPECT_EQ(file ? 0 : file.error().code, c.result);
    }
}

TEST(DescriptorPath, IsWhereTheOpenedFileLies) {
    TempDir dir;
    write_file(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    auto file = open_regular(dir / "link");
    ASSERT_TRUE(file);
    EXPECT_EQ(descriptor_path(file->fd.get()).value(), dir / "target");
    fs::rename(dir / "target", dir / "moved");
    EXPECT_EQ(descriptor_path(file->fd.get()).value(), dir / "moved");
}

}  // namespace
}  // namespace oskvel
