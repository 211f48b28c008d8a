#include "base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The metadata only sizes the first buffer: a file is read to its end, however long, and a
// file whose size says 0 (as those of /proc do) is read all the same.
TEST(ReadWholeFile, ReadsToTheEndWhateverTheSizeSays) {
    TempDir dir;
    std::string large(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
    const std::pair<std::string, std::string> files[] = {{"empty", ""}, {"small", "abc"}, {"large", large}};
    for (const auto& [name, bytes] : files) {
        write_file(dir / name, bytes);
        auto got = read_whole_file(dir / name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, bytes) << name;
    }

    auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);

    // From an open descriptor: from its offset on.
    auto file = open_regular(dir / "small");
    ASSERT_TRUE(file);
    ASSERT_EQ(::lseek(file->fd.get(), 1, SEEK_SET), 1);
    EXPECT_EQ(read_whole_file(file->fd).value(), "bc");
}

TEST(ReadWholeFile, FailsAsTheOpenDoes) {
    TempDir dir;
    fs::create_directory(dir / "dir");
    testing::make_fifo(dir / "fifo");
    const std::pair<std::string, std::string> cases[] = {
        {"missing", "No such file or directory (os error 2)"},
        {"dir", "Is a directory (os error 21)"},
        {"fifo", "not a regular file"},
    };
    for (const auto& [name, error] : cases) {
        auto got = read_whole_file(dir / name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().text(), error) << name;
    }
}

TEST(ReplaceFile, NeverWritesThroughWhatLiesAtTheTemporaryName) {
    TempDir dir;
    write_file(dir / "target", "old");
    write_file(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "tmp-link");
    write_file(dir / "tmp-file", "stale");
    for (const char* temporary : {"tmp-link", "tmp-file"}) {
        auto r = replace_file(dir / "target", dir / temporary, "new");
        ASSERT_FALSE(r) << temporary;
        EXPECT_EQ(r.error().code, EEXIST) << temporary;
    }
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");

    ASSERT_TRUE(replace_file(dir / "target", dir / "tmp-new", "new"));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_FALSE(fs::exists(dir / "tmp-new"));
}

// A failed rename removes the temporary file it wrote; the target stays as it was.
TEST(ReplaceFile, RemovesTheTemporaryAfterAFailedRename) {
    TempDir dir;
    fs::create_directories(dir / "target/inside");
    auto r = replace_file(dir / "target", dir / "tmp", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    EXPECT_FALSE(fs::exists(dir / "tmp"));
    EXPECT_TRUE(fs::exists(dir / "target/inside"));
}

TEST(FdClose, ReportsTheErrorAndLeavesTheFdEmpty) {
    Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_TRUE(fd.close());
    EXPECT_FALSE(fd);
    EXPECT_TRUE(fd.close());  // nothing left to close

    // A descriptor number that is no longer open: the system says so.
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::close(raw), 0);
    Fd stale(raw);
    auto closed = stale.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, EBADF);
    EXPECT_FALSE(stale);
}

TEST(Canonicalize, ResolvesLinksAndRefusesWhatNamesNoFile) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_symlink(dir / "a", dir / "link");
    EXPECT_EQ(canonicalize(dir / "link/b/../b/.").value(), fs::canonical(dir / "a/b"));
    EXPECT_EQ(canonicalize(dir / "missing").error().code, ENOENT);
    // The text up to the NUL names a directory; the whole text names none.
    EXPECT_EQ(canonicalize(std::string((dir / "a").native() + std::string("\0/b", 3))).error().code, ENOENT);
}

TEST(ParentDirectory, IsDotForABareName) {
    EXPECT_EQ(parent_directory("oskvel.project.json"), ".");
    EXPECT_EQ(parent_directory("p/oskvel.project.json"), "p");
    EXPECT_EQ(parent_directory("/oskvel.project.json"), "/");
}

}  // namespace
}  // namespace oskvel
