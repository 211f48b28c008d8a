#include "core/manifest/paths.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/manifest/save.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(CanonicalInside, ResolvesAndConfines) {
    TempDir tmp;
    const fs::path root = tmp / "proj";
    fs::create_directories(root / "takes");
    fs::create_directories(tmp / "project2");
    write_file(root / "mix.wav", "x");
    write_file(tmp / "project2/a.wav", "y");
    write_file(tmp / "elsewhere.wav", "z");
    fs::create_symlink(tmp / "elsewhere.wav", root / "out.wav");
    fs::create_symlink(root / "mix.wav", tmp / "link-in.wav");

    auto ok = [&](const fs::path& p) {
        auto r = canonical_inside(root, root, p);
        return r ? r->project_path : std::string("<error>");
    };
    EXPECT_EQ(ok("mix.wav"), "mix.wav");
    EXPECT_EQ(ok("./takes/../mix.wav"), "mix.wav");
    EXPECT_EQ(ok(root / "mix.wav"), "mix.wav");
    EXPECT_EQ(ok("."), "");
    EXPECT_EQ(ok(tmp / "link-in.wav"), "mix.wav");  // a link from outside into the root

    using Kind = ResolveError::Kind;
    auto kind = [&](const fs::path& p) -> std::optional<Kind> {
        auto r = canonical_inside(root, root, p);
        if (r) return std::nullopt;
        return r.error().kind;
    };
    EXPECT_EQ(kind("./nope/../mix.wav"), Kind::NotFound);
    EXPECT_EQ(kind("missing.wav"), Kind::NotFound);
    EXPECT_EQ(kind("../elsewhere.wav"), Kind::Outside);
    EXPECT_EQ(kind("out.wav"), Kind::Outside);            // a link inside pointing out
    EXPECT_EQ(kind("../project2/a.wav"), Kind::Outside);  // shares the root's text as a prefix only
    EXPECT_EQ(kind("mix.wav/x"), Kind::Io);               // a file used as a directory
    EXPECT_EQ(canonical_inside(root, root, "mix.wav/x").error().io.code, ENOTDIR);
    // A NUL ends the text that the system would see; the whole text names no file.
    EXPECT_EQ(kind(std::string("mix.wav\0.orig", 13)), Kind::NotFound);
}

// Only the components below the root must be valid UTF-8 for the project path to name the file.
TEST(CanonicalInside, SaysWhetherTheProjectPathIsExact) {
    TempDir tmp;
    const fs::path root = tmp / "caf\xe9";  // Latin-1, not UTF-8
    fs::create_directories(root / "d\xe9j\xe0");
    write_file(root / "mix.wav", "x");
    write_file(root / "d\xe9j\xe0/mix.wav", "x");
    write_file(root / "b\xe9.wav", "x");
    fs::create_symlink("b\xe9.wav", root / "link.wav");
    const std::pair<std::string, bool> cases[] = {
        {"mix.wav", true}, {"d\xe9j\xe0/mix.wav", false}, {"b\xe9.wav", false}, {"link.wav", false}};
    for (const auto& [path, exact] : cases) {
        auto r = canonical_inside(root, root, path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->exact, exact) << path;
    }
}

// The descriptor is the file confined: once a component of its way has become a link, the open
// fails, whether the link leads out of the root or stays inside.
TEST(OpenConfined, FailsWhenTheWayChangedSinceConfinement) {
    TempDir tmp;
    const fs::path root = tmp / "proj";
    fs::create_directories(root / "d");
    fs::create_directories(tmp / "out");
    write_file(root / "d/a.wav", "inside");
    write_file(root / "b.wav", "inside b");
    write_file(tmp / "out/a.wav", "outside");
    auto a = canonical_inside(root, root, "d/a.wav");
    auto b = canonical_inside(root, root, "b.wav");
    ASSERT_TRUE(a && b);
    auto file = open_confined(*a);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status.st_size, 6);

    fs::rename(root / "d", root / "d.old");
    fs::create_directory_symlink(tmp / "out", root / "d");
    fs::rename(root / "b.wav", root / "b.old");
    fs::create_symlink("d.old/a.wav", root / "b.wav");
    for (const auto& where : {*a, *b}) {
        auto changed = open_confined(where);
        ASSERT_FALSE(changed) << where.canonical;
        EXPECT_EQ(changed.error().code, ELOOP) << where.canonical;
    }
}

// What a typed path selects: relative ones are read from the root; an absolute one must lie
// lexically in the root; ".." is never accepted, even where it would come back in.
TEST(ProjectPath, TypedPathsAreReadFromTheRoot) {
    const fs::path root = "/srv/archive";
    const struct {
        fs::path typed;
        std::string want;  // the project path, or the error's text
    } cases[] = {
        {"takes/a.wav", "takes/a.wav"},
        {"./takes//", "takes"},
        {".", ""},
        {"/srv/archive/takes/", "takes"},
        {"/srv/archive", ""},
        {"//srv/./archive/a.wav", "a.wav"},
        {"/srv/archive2/a.wav", "/srv/archive2/a.wav is outside the project root"},
        {"/srv", "/srv is outside the project root"},
        {"../a.wav", "../a.wav goes up with '..'; pass a path relative to the project root"},
        {"takes/../a.wav", "takes/../a.wav goes up with '..'; pass a path relative to the project root"},
        {"/srv/archive/../archive/a.wav",
         "/srv/archive/../archive/a.wav goes up with '..'; pass a path relative to the project root"},
        {"new\nline/..", "new\\nline/.. goes up with '..'; pass a path relative to the project root"},
        {"tab\t/..", "tab\\t/.. goes up with '..'; pass a path relative to the project root"},
    };
    for (const auto& c : cases) {
        auto got = typed_project_path(root, c.typed);
        EXPECT_EQ(got ? *got : error_text(got.error()), c.want) << c.typed;
    }
    EXPECT_EQ(typed_project_path("/", "/any/where").value(), "any/where");
}

TEST(ProjectFile, TheManifestTheLockAndSaveTemporaries) {
    const std::pair<std::string_view, bool> cases[] = {
        {"oskvel.project.json", true},
        {".oskvel.project.lock", true},
        {".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp", true},
        {"sub/oskvel.project.json", false},  // only the files in the root are the tool's
        {"oskvel.project.json.bak", false},
        {".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T.tmp", false},    // 25 characters
        {".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7TU.tmp", false},   // U is not base 32
        {".oskvel.project.json.01j9z8q6v4t3k2m1n0p9r8s7t6.tmp", false},   // nor lowercase
        {"", false},
    };
    for (auto [path, own] : cases) EXPECT_EQ(is_project_file(path), own) << path;
    EXPECT_TRUE(is_project_file(temporary_file_name()));
}

}  // namespace
}  // namespace oskvel
