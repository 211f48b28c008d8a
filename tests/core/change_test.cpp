#include "core/manifest/change.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/fd.hpp"
#include "base/sha256.hpp"
#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/relocate.hpp"
#include "core/commands/update.hpp"
#include "core/commands/verify.hpp"
#include "core/imports/import.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The error's text, or "<ok>".
template <class T>
std::string outcome(const std::expected<T, Error>& r) {
    return r ? "<ok>" : r.error().text();
}

// A project whose root is reached through a descriptor but whose full path is longer than the
// system resolves: its manifest can be found, and the root cannot be resolved. Each command
// that resolves the root says so in the same words.
TEST(ManifestChange, ARootThatCannotBeResolvedIsNamedAlikeByEveryCommand) {
    TempDir tmp;
    const std::string name(200, 'd');
    Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
        dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir);
    }
    const fs::path root = "/proc/self/fd/" + std::to_string(dir.get());
    ASSERT_TRUE(init(root, "deep"));
    write_file(root / "a.wav", "a");
    write_file(root / "job.json", "{}");
    Manifest m = load_records(root).value();
    m.assets.push_back({"a", "a.wav", sha256_hex("a"), 1, "mix", "2024-01-01T00:00:00Z", {}, {}});
    ASSERT_TRUE(write_atomic(root / "oskvel.project.json", m.to_canonical_json()));
    const std::string before = read_file(root / "oskvel.project.json");

    const std::string want = "cannot read " + root.string() + ": File name too long (os error 36)";
    const struct {
        const char* command;
        std::function<std::string()> run;
    } cases[] = {
        {"add", [&] { return outcome(add(root, "a.wav", {}, "mix")); }},
        {"relocate", [&] { return outcome(relocate(root, "a", "a.wav")); }},
        {"update", [&] { return outcome(update(root, {"a"})); }},
        {"import", [&] { return outcome(import(root, "job.json")); }},
        {"verify", [&] { return outcome(verify(root)); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), want) << c.command;
    }
    EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
}

// A lock or a save that fails is the one error of writing the manifest; only a project that
// cannot be written at all keeps the system's error for a caller that goes on without writing.
TEST(ManifestChange, OnlyAnUnwritableProjectIsToldApart) {
    TempDir tmp;
    ASSERT_TRUE(init(tmp.path(), "demo"));
    fs::remove(tmp / ".oskvel.project.lock");
    fs::create_symlink("elsewhere", tmp / ".oskvel.project.lock");
    auto linked = ManifestChange::begin(tmp.path());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), "failed to write manifest: Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(linked.error().unwritable());
    fs::remove(tmp / ".oskvel.project.lock");

    if (::geteuid() == 0) GTEST_SKIP() << "root may write a folder without write permission";
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto closed = ManifestChange::begin(tmp.path());
    fs::permissions(tmp.path(), fs::perms::owner_all);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "failed to write manifest: Permission denied (os error 13)");
    EXPECT_EQ(closed.error().unwritable(), IoError{EACCES});
}

}  // namespace
}  // namespace oskvel
