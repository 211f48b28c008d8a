#include "core/manifest/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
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
    const std::string below = dir == root ? std::string() : dir.lexically_relative(root).generic_string();
    auto done = walk_files(ResolvedPath{dir, below, true}, shown, [&](FoundFile&& f) {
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
        // Another project inside this one: its manifest, its lock, its files.
        fs::create_directories(root_ / "a/inner/deeper");
        write_file(root_ / "a/inner/oskvel.project.json", "{}");
        write_file(root_ / "a/inner/.oskvel.project.lock", "");
        write_file(root_ / "a/inner/deeper/x.wav", "x");
        write_file(root_ / "a/inner/x.wav", "x");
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
    const std::vector<std::string> in_a = {"sub/y.wav f", "z.wav f"};
    EXPECT_EQ(walked(root_, root_, "."), (std::vector<std::string>{
                                             "B.wav f",
                                             "a/sub/y.wav f",
                                             "a/z.wav f",
                                             "b.wav f",
                                             "c.wav l",
                                             "dangling d",
                                             "e.wav l",
                                             "fifo o",
                                             "\xc3\xa4.wav f",
                                         }));
    EXPECT_EQ(walked(root_, root_ / "a", "a"), in_a);
    // A folder named through a link is walked where the link leads.
    EXPECT_EQ(walked(root_, fs::canonical(root_ / "d"), "d"), in_a);
    // Another project named as the folder to walk is refused, not walked.
    EXPECT_EQ(walked(root_, root_ / "a/inner", "a/inner"),
              (std::vector<std::string>{"error: a/inner holds another project (its own oskvel.project.json); its "
                                        "files are not this project's to register"}));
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
    EXPECT_EQ(seen, (std::vector<std::string>{"B.wav f", "error: cannot read a/sub: Permission denied (os error 13)"}));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A tree far deeper than the folders the walk holds open, with a file beside each folder that
// comes after it: every level is left and taken up again, the order stays that of the names,
// and the descriptors open at any time stay few, whatever the depth.
TEST(WalkDeep, KeepsTheOrderWithFewFoldersOpen) {
    TempDir tmp;
    const fs::path root = tmp.path();
    constexpr int DEPTH = 60;
    std::vector<std::string> want;
    fs::path level = root;
    std::string way;
    for (int i = 0; i < DEPTH; ++i) {
        write_file(level / "a.wav", "a");
        write_file(level / "z.wav", "z");
        level /= "d";
        fs::create_directory(level);
        want.push_back(way + "a.wav f");
        way += "d/";
    }
    // a.wav comes before d at each level, z.wav after all that lies below d.
    for (int i = DEPTH - 1; i >= 0; --i) want.push_back(want[static_cast<std::size_t>(i)].substr(0, 2 * i) + "z.wav f");
    const std::size_t before = open_descriptors();
    std::size_t most = 0;
    std::vector<std::string> seen;
    auto done = walk_files(ResolvedPath{root, "", true}, ".", [&](FoundFile&& f) {
        most = std::max(most, open_descriptors());
        seen.push_back(f.relative.native() + (S_ISREG(f.status.st_mode) ? " f" : " ?"));
    });
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(seen, want);
    // The listing of /proc/self/fd holds one descriptor of its own while it counts.
    EXPECT_LE(most, before + 20) << "descriptors open during the walk";
}

}  // namespace
}  // namespace oskvel
