#include "core/manifest/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/manifest/save.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// What a walk yielded, one text per entry: the relative path and a letter for its kind as
// lstat saw it (f file, l link to something, d a dangling link, o anything else).
std::vector<std::string> walked(const fs::path& root, const fs::path& dir, const fs::path& shown) {
    std::vector<std::string> seen;
    auto done = walk_files(root, dir, shown, [&](FoundFile&& f) {
        char kind = 'o';
        if (S_ISREG(f.status.st_mode)) kind = 'f';
        if (S_ISLNK(f.status.st_mode)) kind = f.target ? 'l' : 'd';
        seen.push_back(f.relative.native() + " " + kind);
    });
    if (!done) seen.push_back("error: " + done.error().text());
    return seen;
}

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(tmp_.path()) / "proj";
        outside_ = fs::canonical(tmp_.path()) / "outside";
        fs::create_directories(root_ / "a/sub");
        fs::create_directories(root_ / ".hidden");
        fs::create_directories(outside_);
        write_file(outside_ / "o.wav", "o");
        // The tool's own files: the manifest, the lock, a save's leftover.
        write_file(root_ / "oskvel.project.json", "{}");
        write_file(root_ / ".oskvel.project.lock", "");
        write_file(root_ / (temporary_file_name()), "{");
        write_file(root_ / "b.wav", "b");
        write_file(root_ / "B.wav", "B");                // upper case sorts first, by bytes
        write_file(root_ / "\xc3\xa4.wav", "a-umlaut");  // non-ASCII sorts last
        write_file(root_ / "a/z.wav", "z");
        write_file(root_ / "a/sub/y.wav", "y");
        write_file(root_ / "a/oskvel.project.json", "{}");  // only the root's is the tool's
        write_file(root_ / ".dot.wav", "hidden");
        write_file(root_ / ".hidden/x.wav", "hidden");
        fs::create_symlink("a/z.wav", root_ / "c.wav");           // a link to a file inside
        fs::create_symlink("a", root_ / "d");                     // a link to a directory
        fs::create_symlink(outside_, root_ / "d-out");            // one to a directory outside
        fs::create_symlink(outside_ / "o.wav", root_ / "e.wav");  // a link out of the root
        fs::create_symlink("nowhere", root_ / "dangling");
        testing::make_fifo(root_ / "fifo");
    }

    TempDir tmp_;
    fs::path root_;
    fs::path outside_;
};

TEST_F(Walk, YieldsFilesInByteOrderDepthFirstAndSkipsWhatItMust) {
    EXPECT_EQ(walked(root_, root_, "."), (std::vector<std::string>{
                                             "B.wav f",
                                             "a/oskvel.project.json f",
                                             "a/sub/y.wav f",
                                             "a/z.wav f",
                                             "b.wav f",
                                             "c.wav l",
                                             "dangling d",
                                             "e.wav l",
                                             "fifo o",
                                             "\xc3\xa4.wav f",
                                         }));
    // Below the root, a file of the manifest's name is an ordinary file.
    EXPECT_EQ(walked(root_, root_ / "a", "a"),
              (std::vector<std::string>{"oskvel.project.json f", "sub/y.wav f", "z.wav f"}));
    // A folder named through a link is walked where the link leads, and only the root's
    // manifest is the tool's own, whatever way the folder was named.
    EXPECT_EQ(walked(root_, fs::canonical(root_ / "d"), "d"),
              (std::vector<std::string>{"oskvel.project.json f", "sub/y.wav f", "z.wav f"}));
}

TEST_F(Walk, NamesTheDirectoryItCannotRead) {
    EXPECT_EQ(walked(root_, root_ / "gone", "gone"),
              (std::vector<std::string>{"error: cannot read gone: No such file or directory (os error 2)"}));
    EXPECT_EQ(walked(root_, root_ / "b.wav", "b.wav"),
              (std::vector<std::string>{"error: cannot read b.wav: Not a directory (os error 20)"}));
    if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
    fs::permissions(root_ / "a/sub", fs::perms::none);
    const auto seen = walked(root_, root_, ".");
    fs::permissions(root_ / "a/sub", fs::perms::owner_all);
    // What came before the directory was yielded; the walk ends there.
    EXPECT_EQ(seen, (std::vector<std::string>{"B.wav f", "a/oskvel.project.json f",
                                              "error: cannot read a/sub: Permission denied (os error 13)"}));
}

}  // namespace
}  // namespace oskvel
