/*
 * Exercises the project commands end to end against real directories: init creating the manifest
 * and its lock file, write_atomic replacing a file, add registering assets with confinement and
 * slug checks, verify hashing registered files and stamping last_verified, and show rendering the
 * manifest as text. The Project fixture initialises a project named "demo" in a scratch directory
 * before each test. Tests then read the manifest back through manifest() and manifest_text() to
 * see exactly what a command wrote. Errors are compared as the full strings error_text gives, so
 * any change to a command's wording must be mirrored in these expectations.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/show.hpp"
#include "core/commands/verify.hpp"
#include "core/formats/record_text.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every TEST_F starts from a freshly initialised project. A fatal failure in SetUp skips the test
// body, so each body can assume a manifest already exists under root().
class Project : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override { ASSERT_TRUE(init(root(), "demo")); }

    // Folds both outcomes of add into one string so tables of cases need a single EXPECT_EQ:
    // success becomes "<ok id>" with the id add chose, failure becomes the error's text. The
    // defaults give no explicit id and the role "mix".
    std::string add_error(const fs::path& p, std::optional<std::string> id = {}, std::string role = "mix") {
        auto r = add(root(), p, id, role);
        return r ? "<ok " + r->id + ">" : error_text(r.error());
    }
};

TEST(Init, WritesTheCanonicalManifestAndRefusesASecondTime) {
    TempDir tmp;
    // The name holds double quotes and non-ASCII bytes. The regex below expects the quotes
    // backslash-escaped inside the JSON string and the other bytes written through unchanged.
    auto path = init(tmp.path(), "My \"Song\" \xc3\xa9");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, tmp / "oskvel.project.json");
    const std::string text = read_file(*path);
    // Fixes the whole layout: two-space indentation, the key order schema, project, assets,
    // derivations, evaluations, and a trailing newline. The id must be 26 characters from a class
    // that leaves out I, L, O and U, and created_at must be a whole-second UTC time ending in Z.
    const std::regex layout(
        "\\{\n  \"schema\": \"https://oskvel.dev/schemas/project/v0/oskvel.project.schema.json\",\n"
        "  \"project\": \\{\n    \"id\": \"[0-9A-HJKMNP-TV-Z]{26}\",\n    \"name\": \"My \\\\\"Song\\\\\" \xc3\xa9\",\n"
        "    \"created_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n  \\},\n"
        "  \"assets\": \\[\\],\n  \"derivations\": \\[\\],\n  \"evaluations\": \\[\\]\n\\}\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;

    // A second init must fail without touching the file, which the byte comparison after it
    // checks.
    auto again = init(tmp.path(), "other");
    ASSERT_FALSE(again);
    EXPECT_EQ(error_text(again.error()),
              (tmp / "oskvel.project.json").string() + " already exists; refusing to reinitialize");
    EXPECT_EQ(read_file(*path), text);
    // Only the lock file is left besides the manifest: no temporary file.
    std::vector<std::string> names;
    // Listing the directory proves that the write left no temporary file behind.
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{".oskvel.project.lock", "oskvel.project.json"}));
    // The lock file is created empty and only ever used for locking, never for content.
    EXPECT_EQ(fs::file_size(tmp / ".oskvel.project.lock"), 0u);
}

// The existence check follows links, so a directory at the manifest's name counts as existing and
// init refuses.
TEST(Init, ExistenceFollowsLinksAndDanglingLinksAreReplaced) {
    TempDir tmp;
    fs::create_directories(tmp / "a/oskvel.project.json");
    EXPECT_FALSE(init(tmp / "a", "x"));

    fs::create_directories(tmp / "b");
    // A dangling link does not count as existing, so init goes ahead and leaves a regular file
    // where the link was.
    fs::create_symlink(tmp / "nowhere", tmp / "b/oskvel.project.json");
    ASSERT_TRUE(init(tmp / "b", "x"));
    EXPECT_FALSE(fs::is_symlink(tmp / "b/oskvel.project.json"));

    // A root that does not exist is not created. The error carries the system message followed by
    // "(os error N)".
    auto missing = init(tmp / "missing", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "failed to write manifest: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// A lock file that is a symbolic link makes init fail, and the link's target is never created, so
// nothing is written through the link.
TEST(Init, RefusesALockFileThatIsASymbolicLink) {
    TempDir tmp;
    fs::create_directories(tmp / "p");
    fs::create_symlink(tmp / "outside.lock", tmp / "p/.oskvel.project.lock");
    auto r = init(tmp / "p", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "failed to write manifest: Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(tmp / "outside.lock"));
}

// The target is a link to a read-only file. After the write it must be a regular file holding the
// new bytes, the linked file must keep its old bytes, and the mode must come from the umask rather
// than being copied from the old file.
TEST(WriteAtomic, ReplacesWholeWithFreshPermissions) {
    TempDir tmp;
    const fs::path target = tmp / "oskvel.project.json";
    write_file(tmp / "real.json", "old");
    fs::permissions(tmp / "real.json", fs::perms::owner_read);
    fs::create_symlink(tmp / "real.json", target);
    // With umask 022 a file created with 0666 gets 0666 & ~022 = 0644, the mode checked below. The
    // old mask is put back right after the write.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_atomic(target, "new"));
    ::umask(old_mask);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(tmp / "real.json"), "old");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Exactly two entries remain, real.json and the target, so no temporary file is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST_F(Project, AddRegistersAndChecksInOrder) {
    fs::create_directories(root() / "a");
    write_file(root() / "b.wav", "bbbb");
    write_file(root() / "vocals.wav", "v");
    write_file(root() / "empty.wav", "");
    write_file(root() / "Lead Take.2.wav", "l");
    // This file lies beside the root, outside it, and out.wav is a link inside the root that leads
    // to it.
    write_file(root().parent_path() / (root().filename().string() + "-outside.wav"), "o");
    fs::create_symlink(root().parent_path() / (root().filename().string() + "-outside.wav"), root() / "out.wav");

    // "./a/../b.wav" is stored in its normal form "b.wav", and with no id given the id comes from
    // the file's stem.
    auto b = add(root(), "./a/../b.wav", std::nullopt, "mix");
    ASSERT_TRUE(b) << error_text(b.error());
    EXPECT_EQ(b->id, "b");
    EXPECT_EQ(b->path, "b.wav");
    EXPECT_EQ(b->size, 4u);
    EXPECT_EQ(b->sha256, sha256_hex("bbbb"));
    // The returned asset is exactly what was appended as the last manifest entry.
    EXPECT_EQ(manifest().assets.back(), *b);

    // The duplicate path is caught even though the new id "other" is valid and unused.
    EXPECT_EQ(add_error("b.wav", "other"), "b.wav is already registered as asset 'b'");
    // "/abs.wav" is also absolute, yet the role error is reported, so the role is checked before
    // the path.
    EXPECT_EQ(add_error("/abs.wav", std::nullopt, "Mix"),
              "role 'Mix' is not a valid slug (lowercase letters, digits, '.', '_', '-'; must start with a letter or "
              "digit)");
    EXPECT_EQ(add_error("/abs.wav"), "/abs.wav is an absolute path; pass a path relative to the project root");
    // A path that climbs out but names no file is reported as missing, not as outside the root.
    EXPECT_EQ(add_error("../nope.wav"), "no such file: ../nope.wav");
    EXPECT_EQ(add_error("out.wav"),
              "out.wav resolves outside the project root; only files inside the project can be added");
    // A directory passes confinement and fails only when it is read, with EISDIR.
    EXPECT_EQ(add_error("a"), "cannot read a: Is a directory (os error 21)");
    // Explicit ids follow the same slug rule as roles.
    EXPECT_EQ(add_error("vocals.wav", "Vocals"),
              "id 'Vocals' is not a valid slug (lowercase letters, digits, '.', '_', '-'; must start with a letter or "
              "digit)");
    EXPECT_EQ(add_error("vocals.wav", "b"), "asset id 'b' is already in use");
    // The derived id lowercases the stem and turns the space into '-'. The inner '.' is kept and
    // only the final ".wav" is dropped.
    EXPECT_EQ(add_error("Lead Take.2.wav"), "<ok lead-take.2>");
    // The empty file takes the explicit id "vocals", so vocals.wav cannot take its derived id and
    // gets "vocals-2".
    EXPECT_EQ(add_error("empty.wav", "vocals"), "<ok vocals>");
    EXPECT_EQ(add_error("vocals.wav"), "<ok vocals-2>");
    // Index 2 is empty.wav, after b and lead-take.2. An empty file is registered with size 0 and
    // the hash of no bytes.
    EXPECT_EQ(manifest().assets[2].size, 0u);
    EXPECT_EQ(manifest().assets[2].sha256, sha256_hex(""));

    // Outside a project the project check comes first, since both the role "Bad Role" and the
    // absolute path would fail otherwise.
    TempDir not_project;
    write_file(not_project / "x.wav", "x");
    auto r = add(not_project.path(), "/abs", std::nullopt, "Bad Role");
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r.error()).find("is not an oskvel project"), std::string::npos);
}

// Files that the manifest could not name again, and the tool's own files, are refused after
// confinement and before anything is read; so is a path that names no file.
TEST_F(Project, AddRefusesWhatCannotBeRegistered) {
    fs::create_directories(root() / "sub");
    write_file(root() / "sub/oskvel.project.json", "not ours");
    write_file(root() / "sub/.oskvel.project.lock", "");
    // A link in this project's root that leads to the nested project's manifest.
    fs::create_symlink("sub/oskvel.project.json", root() / "inner.json");
    // A file named like a temporary sibling of the manifest, left behind in the root.
    write_file(root() / ".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp", "a leftover");
    write_file(root() / ".oskvel.project.lock", "");
    // A name holding a byte that is not valid UTF-8 on its own.
    write_file(root() / "caf\xe9.wav", "latin-1");
    write_file(root() / "a.wav", "a");
    // m.json leads to this project's manifest and cafe.wav leads to the badly named file.
    fs::create_symlink("oskvel.project.json", root() / "m.json");
    fs::create_symlink("caf\xe9.wav", root() / "cafe.wav");
    const std::string own = " is the project's own file; it cannot be registered";
    // Refusals are judged on where the path leads, while messages quote the path as typed. The
    // invalid name's message spells the name differently from the typed bytes. The link cafe.wav
    // has a valid name but is refused for its target's name. The embedded NUL is printed as \x00,
    // and that path names no file.
    const std::pair<std::string, std::string> cases[] = {
        {"oskvel.project.json", "oskvel.project.json" + own},
        {"./sub/../oskvel.project.json", "./sub/../oskvel.project.json" + own},
        {"m.json", "m.json" + own},
        {".oskvel.project.lock", ".oskvel.project.lock" + own},
        {".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp",
         ".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp" + own},
        {"caf\xe9.wav", "caf\xef\xbf\xbd.wav: the file name is not valid UTF-8; rename it before adding it"},
        {"cafe.wav", "cafe.wav: the file name is not valid UTF-8; rename it before adding it"},
        {std::string("a.wav\0.bak", 10), "no such file: a.wav\\x00.bak"},
        // The same names in a folder below are another project's files.
        {"sub/oskvel.project.json", "sub/oskvel.project.json is another project's own file; it cannot be registered"},
        {"sub/.oskvel.project.lock", "sub/.oskvel.project.lock is another project's own file; it cannot be registered"},
        {"inner.json", "inner.json is another project's own file; it cannot be registered"},
    };
    // On failure the typed path is printed so the failing case can be found.
    for (const auto& [typed, want] : cases) EXPECT_EQ(add_error(typed), want) << typed;
    // None of the refused paths reached the manifest.
    EXPECT_EQ(manifest().assets.size(), 0u);
}

TEST_F(Project, VerifyReportsAndStampsOnlyWhatVerified) {
    fs::create_directories(root() / "a");
    write_file(root() / "a/x.wav", "xxxx");
    write_file(root() / "y.wav", "yyyy");
    write_file(root() / "z.wav", "zzzz");
    write_file(root() / "w.wav", "wwww");
    // The four ids come from the stems: x, y, z and w.
    for (auto p : {"a/x.wav", "y.wav", "z.wav", "w.wav"}) ASSERT_TRUE(add(root(), p, std::nullopt, "mix"));

    // Nothing to stamp when nothing verifies: the file is not rewritten.
    write_file(root() / "y.wav", "YYYY");  // same length, other bytes
    write_file(root() / "z.wav", "z");     // other length
    fs::remove(root() / "w.wav");
    auto m = manifest();
    // Saving a stored path with a doubled slash shows that verify still finds the file it names.
    m.assets[0].path = "a//x.wav";  // a doubled slash locates the same file
    ASSERT_TRUE(save(m));

    auto r = verify(root());
    ASSERT_TRUE(r) << error_text(r.error());
    ASSERT_EQ(r->assets.size(), 4u);
    EXPECT_EQ(r->assets[0].status, Status::Verified);
    EXPECT_EQ(r->assets[1].status, Status::Modified);
    EXPECT_EQ(r->assets[2].status, Status::Modified);
    EXPECT_EQ(r->assets[3].status, Status::Missing);
    // all_verified is false as soon as any entry is not Verified.
    EXPECT_FALSE(r->all_verified());
    const auto after = manifest();
    // Only the verified asset gets last_verified; modified and missing ones keep none.
    EXPECT_TRUE(after.assets[0].last_verified);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(after.assets[static_cast<std::size_t>(i)].last_verified);

    // With x gone too, no asset verifies. The manifest must stay byte-identical, so no rewrite
    // happens.
    fs::remove(root() / "a/x.wav");
    const std::string before = manifest_text();
    auto none = verify(root());
    ASSERT_TRUE(none);
    EXPECT_EQ(manifest_text(), before);  // no asset verified: no write
}

TEST_F(Project, VerifyGivesTheSameStampToEveryAssetOfARun) {
    write_file(root() / "a.wav", "a");
    write_file(root() / "b.wav", "b");
    ASSERT_TRUE(add(root(), "a.wav", std::nullopt, "mix"));
    ASSERT_TRUE(add(root(), "b.wav", std::nullopt, "mix"));
    auto r = verify(root());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->all_verified());
    const auto m = manifest();
    ASSERT_TRUE(m.assets[0].last_verified);
    // One run writes one time to every asset it stamps.
    EXPECT_EQ(m.assets[0].last_verified, m.assets[1].last_verified);
}

TEST_F(Project, VerifyStopsOnUnreadableFiles) {
    // Root can read files with mode 0, so the permission part is skipped under root.
    if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
    write_file(root() / "a.wav", "a");
    ASSERT_TRUE(add(root(), "a.wav", std::nullopt, "mix"));
    // With no permission bits the read fails with EACCES. Without keep_going, verify returns that
    // error with the absolute path instead of a report.
    fs::permissions(root() / "a.wav", fs::perms::none);
    auto r = verify(root());
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()),
              "cannot read " + (root() / "a.wav").string() + ": Permission denied (os error 13)");

    // Its metadata still tells a changed size without reading a byte.
    fs::permissions(root() / "a.wav", fs::perms::owner_write);
    write_file(root() / "a.wav", "ab");
    fs::permissions(root() / "a.wav", fs::perms::none);
    auto resized = verify(root());
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->assets.at(0).status, Status::Modified);
}

// Files are checked on several threads; the outcome must not depend on which finishes first.
// Directories stand in for unreadable files (their read fails with EISDIR even for root).
TEST_F(Project, VerifyReportsTheFirstUnreadableFileInManifestOrder) {
    // The 200 assets are placed in the manifest directly, skipping add, with f120, f121 and f190
    // made directories.
    Manifest m = manifest();
    struct stat dir_stat {};
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i);
        const bool unreadable = i == 120 || i == 121 || i == 190;
        if (unreadable) {
            fs::create_directory(root() / name);
            // Each directory's own st_size is recorded as its size, so the size check passes and
            // verify goes on to read it, failing with EISDIR.
            ASSERT_EQ(::stat((root() / name).c_str(), &dir_stat), 0);
        } else {
            write_file(root() / name, name);
        }
        const auto size = unreadable ? static_cast<std::uint64_t>(dir_stat.st_size) : name.size();
        // Fields follow the order asset_of uses: id, path, hash, size, role, added time, then two
        // empty optionals.
        m.assets.push_back({name, name, sha256_hex(name), size, "mix", "t", std::nullopt, std::nullopt});
    }
    ASSERT_TRUE(save(m));
    const std::string before = manifest_text();
    // Twenty rounds give the threads many chances to finish in another order. The error must
    // always name f120, the lowest failing index, never f121 or f190.
    for (int round = 0; round < 20; ++round) {
        auto r = verify(root());
        ASSERT_FALSE(r);
        ASSERT_EQ(error_text(r.error()),
                  "cannot read " + (root() / "f120").string() + ": Is a directory (os error 21)");
    }
    // A run that stops on an error writes no stamp at all.
    EXPECT_EQ(manifest_text(), before);  // nothing stamped after a failed check

    // Once removed, the three entries become Missing rather than errors, and the report keeps
    // manifest order.
    fs::remove(root() / "f120");
    fs::remove(root() / "f121");
    fs::remove(root() / "f190");
    auto r = verify(root());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->assets.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(r->assets[i].id, "f" + std::to_string(i));
        const bool gone = i == 120 || i == 121 || i == 190;
        EXPECT_EQ(r->assets[i].status, gone ? Status::Missing : Status::Verified) << i;
    }
}

// A stored path is confined as add confines a new one: a path that leads out of the root ends
// the run without the file outside being read, one that comes back in is checked as usual,
// and one that names no file is missing.
TEST_F(Project, VerifyConfinesEveryStoredPath) {
    // A sibling directory of the root, so paths can climb out of the root and still find a real
    // file.
    const fs::path outside = root().parent_path() / (root().filename().string() + "-outside");
    fs::create_directories(outside);
    write_file(outside / "secret.wav", "secret");
    write_file(root() / "a.wav", "aaaa");
    fs::create_directories(root() / "sub");
    fs::create_symlink(outside / "secret.wav", root() / "link-out.wav");
    fs::create_symlink(outside, root() / "dir-out");
    fs::create_symlink(root() / "a.wav", root() / "abs-in.wav");
    // Two links that lead back inside: one with an absolute target, one relative from a
    // subdirectory.
    fs::create_symlink("../a.wav", root() / "sub/rel-in.wav");
    // rel_outside climbs out into the sibling directory. back_in climbs out and comes back in
    // through the root's own name.
    const std::string rel_outside = "../" + outside.filename().string() + "/secret.wav";
    const std::string back_in = "../" + root().filename().string() + "/a.wav";
    const std::string outside_error = ": resolves outside the project root";

    const struct {
        std::string stored;
        std::string bytes;  // what the entry records
        std::string want;   // "verified", "missing", or the error's text
    } cases[] = {
        {rel_outside, "secret", "cannot read " + (root() / rel_outside).string() + outside_error},
        {"link-out.wav", "secret", "cannot read " + (root() / "link-out.wav").string() + outside_error},
        {"dir-out/secret.wav", "secret", "cannot read " + (root() / "dir-out/secret.wav").string() + outside_error},
        {"abs-in.wav", "aaaa", "verified"},
        {"sub/rel-in.wav", "aaaa", "verified"},
        {"sub/../a.wav", "aaaa", "verified"},
        {back_in, "aaaa", "verified"},
        {"../nowhere.wav", "aaaa", "missing"},
        {"link-out.wav/x", "aaaa",
         "cannot read " + (root() / "link-out.wav/x").string() + ": Not a directory (os error 20)"},
        {std::string("a.wav\0.bak", 10), "aaaa", "missing"},
    };
    const Manifest fresh = manifest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each stored path is tried once as an asset and once as an evaluation's record, so both
        // kinds of entry are confined the same way.
        for (const bool record : {false, true}) {
            Manifest m = fresh;
            if (record) {
                // Only the record part matters here: it holds the stored path and the hash of the
                // expected bytes.
                m.evaluations.push_back(
                    {"e", {}, std::nullopt, std::nullopt, "t", {c.stored, sha256_hex(c.bytes), {}}, {}});
            } else {
                m.assets.push_back(
                    {"x", c.stored, sha256_hex(c.bytes), c.bytes.size(), "mix", "t", std::nullopt, std::nullopt});
            }
            ASSERT_TRUE(save(m));
            auto r = verify(root());
            // When verify fails, the error text must equal want. When it succeeds, the status word
            // must equal want, so an error text in want fails that branch.
            if (!r) {
                EXPECT_EQ(error_text(r.error()), c.want) << "record " << record;
                continue;
            }
            const Status status = record ? r->records.at(0).status : r->assets.at(0).status;
            const std::string found = status == Status::Verified  ? "verified"
                                      : status == Status::Missing ? "missing"
                                                                  : "modified";
            EXPECT_EQ(found, c.want) << "record " << record;
        }
    }
}

// An asset record for `path` holding `bytes`, as add would write it.
Asset asset_of(const std::string& id, const std::string& path, std::string_view bytes, std::string role = "mix",
               std::optional<std::string> last_verified = std::nullopt) {
    // The added time is fixed; last_verified is empty unless given, and the last optional stays
    // empty.
    return {id,
            path,
            sha256_hex(bytes),
            bytes.size(),
            std::move(role),
            "2024-01-01T00:00:00Z",
            std::move(last_verified),
            std::nullopt};
}

Evaluation evaluation_of(const std::string& id, const std::string& path, std::string_view bytes) {
    // The evaluation's record names path and the hash of bytes, with no size, which the report
    // check for records relies on.
    return {id, {}, std::nullopt, std::nullopt, "2024-01-01T00:00:00Z", {path, sha256_hex(bytes), {}}, {}};
}

// With keep_going every entry says what was found, and a run without it stops at the first
// unreadable entry in report order, stamping nothing.
TEST_F(Project, VerifyEntriesSayWhatWasFound) {
    const fs::path outside = root().parent_path() / (root().filename().string() + "-outside.wav");
    write_file(outside, "secret");
    fs::create_symlink(outside, root() / "out.wav");
    // Directories where a file is expected, under both an asset and a record.
    fs::create_directories(root() / "dir.wav");
    fs::create_directories(root() / "evals/dir.json");
    // A FIFO exists as a name but is not a regular file.
    testing::make_fifo(root() / "fifo.wav");
    write_file(root() / "ok.wav", "ok");
    write_file(root() / "same.wav", "SAME");
    write_file(root() / "short.wav", "s");
    write_file(root() / "evals/ok.json", "{}");
    write_file(root() / "evals/changed.json", "{\"b\":2}");

    Manifest m = manifest();
    // Recorded against found: "same" differs from "SAME" only in its bytes, "long" has four bytes
    // against one found, and out.wav leads outside the root.
    m.assets = {asset_of("ok", "ok.wav", "ok"),         asset_of("same", "same.wav", "same"),
                asset_of("short", "short.wav", "long"), asset_of("gone", "gone.wav", "g"),
                asset_of("dir", "dir.wav", "d"),        asset_of("out", "out.wav", "secret"),
                asset_of("fifo", "fifo.wav", "f")};
    m.evaluations = {evaluation_of("e-ok", "evals/ok.json", "{}"),
                     evaluation_of("e-changed", "evals/changed.json", "{}"),
                     evaluation_of("e-gone", "evals/gone.json", "{}"), evaluation_of("e-dir", "evals/dir.json", "{}")};
    ASSERT_TRUE(save(m));
    const std::string before = manifest_text();

    // Without keep_going the run stops at dir.wav, the first unreadable entry in report order,
    // ahead of out and fifo, and writes nothing.
    auto stopped = verify(root());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(error_text(stopped.error()),
              "cannot read " + (root() / "dir.wav").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(manifest_text(), before);

    auto r = verify(root(), {.keep_going = true});
    ASSERT_TRUE(r) << error_text(r.error());
    // found_size is set only when the size differs. found_sha256 is set only when a same-size file
    // was hashed and its hash differs.
    const struct {
        std::string status;
        std::optional<std::uint64_t> found_size;
        std::optional<std::string> found_sha256;
        std::string error;
    } want[] = {
        {"verified", {}, {}, ""},
        {"modified", 4, sha256_hex("SAME"), ""},
        {"modified", 1, {}, ""},  // another length: not hashed
        {"missing", {}, {}, ""},
        {"unreadable", {}, {}, "Is a directory (os error 21)"},
        {"unreadable", {}, {}, "resolves outside the project root"},
        {"unreadable", {}, {}, "not a regular file"},
        {"verified", {}, {}, ""},
        {"modified", 7, sha256_hex("{\"b\":2}"), ""},
        {"missing", {}, {}, ""},
        {"unreadable", {}, {}, "Is a directory (os error 21)"},
    };
    // Assets come first, then records, which is the order of the want table.
    std::vector<VerifyEntry> entries = r->assets;
    entries.insert(entries.end(), r->records.begin(), r->records.end());
    ASSERT_EQ(entries.size(), std::size(want));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const VerifyEntry& e = entries[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(status_name(e.status), want[i].status);
        EXPECT_EQ(e.found_size, want[i].found_size);
        EXPECT_EQ(e.found_sha256, want[i].found_sha256);
        EXPECT_EQ(e.error, want[i].error);
        const bool record = i >= r->assets.size();
        // sha256 always echoes the recorded hash. size echoes the recorded size for assets and
        // stays empty for records.
        EXPECT_EQ(e.sha256, record ? m.evaluations[i - r->assets.size()].record.sha256 : m.assets[i].sha256);
        EXPECT_EQ(e.size, record ? std::nullopt : std::optional(m.assets[i].size));
    }
    EXPECT_FALSE(r->all_verified());
    // The four unreadable entries are dir.wav, out.wav, fifo.wav and evals/dir.json.
    EXPECT_EQ(r->count(Status::Unreadable), 4u);

    // The one verified asset is stamped, with the time the report gives.
    EXPECT_EQ(r->stamped, 1u);
    ASSERT_TRUE(r->stamped_at);
    const Manifest after = manifest();
    EXPECT_EQ(after.assets[0].last_verified, r->stamped_at);
    for (std::size_t i = 1; i < after.assets.size(); ++i) EXPECT_FALSE(after.assets[i].last_verified) << i;

    // The per-entry check gives the same as the run.
    const auto where = open_project_root(root());
    ASSERT_TRUE(where);
    EXPECT_EQ(check_file(*where, &m.assets[1]).found_sha256, sha256_hex("SAME"));
    // unreadable_error turns an unreadable entry into the same text a stopping run gives, with the
    // absolute path.
    const VerifyEntry dir = check_file(*where, &m.evaluations[3]);
    EXPECT_EQ(error_text(unreadable_error(*where, dir)),
              "cannot read " + (root() / "evals/dir.json").string() + ": Is a directory (os error 21)");
}

// Which entries each selection keeps. Every file is intact, so each kept entry verifies.
TEST_F(Project, VerifySelectsByPathRoleAndAge) {
    const std::int64_t now = now_seconds();
    // Formats a UTC stamp the given number of days before now; a negative count gives a stamp in
    // the future.
    const auto days_ago = [now](std::int64_t days) { return format_utc(now - days * 86400); };
    Manifest m = manifest();
    // Stamps: a and f have none at first (f's is set below), b is 40 days old, c 10 days old but
    // older than its file, d holds text that is not a time, and e is a day ahead, which is newer
    // than its file and so not due.
    m.assets = {
        asset_of("a", "takes//a.wav", "a", "stem"),
        asset_of("b", "takes/sub/b.wav", "b", "stem", days_ago(40)),
        asset_of("c", "takesx/c.wav", "c", "mix", days_ago(10)),
        asset_of("d", "./d.wav", "d", "mix", "yesterday"),   // no timestamp: proves nothing
        asset_of("e", "e\n.wav", "e", "mix", days_ago(-1)),  // a clock that was ahead
        asset_of("f", "f.wav", "f", "mix"),
    };
    // The record has no stamp, so any age filter keeps it.
    m.evaluations = {evaluation_of("r", "evals/r.json", "r")};
    for (const auto& [path, bytes] :
         std::initializer_list<std::pair<const char*, const char*>>{{"takes/a.wav", "a"},
                                                                    {"takes/sub/b.wav", "b"},
                                                                    {"takesx/c.wav", "c"},
                                                                    {"d.wav", "d"},
                                                                    {"e\n.wav", "e"},
                                                                    {"f.wav", "f"},
                                                                    {"evals/r.json", "r"}}) {
        fs::create_directories((root() / path).parent_path());
        write_file(root() / path, bytes);
    }
    // c's file was written after its stamp: it is due at any age. f's was stamped after it was
    // written, and is due only when its stamp is old.
    struct stat f_status {};
    ASSERT_EQ(::stat((root() / "f.wav").c_str(), &f_status), 0);
    // f is stamped one second after its last change, so it is recent and not older than its file,
    // and it is never due in these cases.
    m.assets.back().last_verified = format_utc(f_status.st_ctim.tv_sec + 1);
    ASSERT_TRUE(save(m));
    const std::string before = manifest_text();

    const std::string no_match = "no asset or record matches the selection";
    const struct {
        VerifySelection selection;
        std::string want;  // the ids kept, assets then records, or the error's text
    } cases[] = {
        {{}, "a b c d e f r"},
        {{.paths = {"takes"}}, "a b"},
        {{.paths = {"./takes//"}}, "a b"},
        {{.paths = {"takes/a.wav"}}, "a"},
        {{.paths = {"takes/sub/b.wav/"}}, "b"},
        {{.paths = {"d.wav", "evals"}}, "d r"},
        {{.paths = {"e\n.wav"}}, "e"},
        {{.paths = {"."}}, "a b c d e f r"},
        {{.paths = {root() / "takes"}}, "a b"},
        {{.paths = {"take"}}, no_match},
        {{.paths = {"takes/a"}}, no_match},
        {{.paths = {"../takes"}}, "../takes goes up with '..'; pass a path relative to the project root"},
        {{.paths = {"/elsewhere"}}, "/elsewhere is outside the project root"},
        {{.role = "stem"}, "a b"},
        {{.role = "mix"}, "c d e f"},
        {{.role = "vocals"}, no_match},
        {{.paths = {"evals"}, .role = "mix"}, no_match},
        {{.paths = {"takes/sub"}, .role = "stem"}, "b"},
        {{.older_than = 30 * 86400}, "a b c d r"},
        {{.older_than = 1}, "a b c d r"},
        {{.role = "mix", .older_than = 30 * 86400}, "c d"},
        {{.paths = {"f.wav"}, .older_than = 30 * 86400}, ""},  // nothing due is no error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // stamp = false keeps every run from writing, which the check after the loop relies on.
        auto r = verify(root(), {.selection = c.selection, .stamp = false});
        if (!r) {
            EXPECT_EQ(error_text(r.error()), c.want);
            continue;
        }
        std::string kept;
        for (const auto* list : {&r->assets, &r->records}) {
            for (const VerifyEntry& e : *list) {
                kept += (kept.empty() ? "" : " ") + e.id;
                EXPECT_EQ(e.status, Status::Verified) << e.id;
            }
        }
        EXPECT_EQ(kept, c.want);
    }
    EXPECT_EQ(manifest_text(), before);

    // Only what was checked is stamped; the others keep their stamps.
    auto stamped = verify(root(), {.selection = {.paths = {"takes/sub"}}});
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->stamped, 1u);
    const Manifest after = manifest();
    for (std::size_t i = 0; i < m.assets.size(); ++i) {
        EXPECT_EQ(after.assets[i].last_verified, i == 1 ? stamped->stamped_at : m.assets[i].last_verified) << i;
    }
}

// A recent stamp vouches only for the file it saw: one changed at or after its stamp, resized,
// removed, no longer a regular file or leading outside the root is due whatever its age; so
// it stays due night after night until it verifies again.
TEST_F(Project, VerifyOlderThanTakesChangedFilesAsDue) {
    TempDir elsewhere;
    write_file(elsewhere / "o.wav", "o");
    Manifest m = manifest();
    const std::pair<std::string, std::string> files[] = {
        {"same", "same"}, {"touched", "touched"}, {"earlier", "earlier"}, {"resized", "resized"},
        {"gone", "gone"}, {"folder", "folder"},   {"out", "o"},
    };
    fs::create_directories(root() / "sub");
    for (const auto& [id, bytes] : files) {
        // Some in a folder, one of them recorded in another spelling.
        const std::string path = id == "same" ? "sub//same.wav" : id == "touched" ? "sub/touched.wav" : id + ".wav";
        write_file(root() / path, bytes);
        struct stat st {};
        ASSERT_EQ(::stat((root() / path).c_str(), &st), 0);
        // Stamped the second after the file's last change; "touched" in the very second of it,
        // "earlier" an hour before it.
        std::int64_t stamp = st.st_ctim.tv_sec + 1;
        if (id == "touched") stamp = st.st_ctim.tv_sec;
        if (id == "earlier") stamp = st.st_ctim.tv_sec - 3600;
        m.assets.push_back(asset_of(id, path, bytes, "mix", format_utc(stamp)));
    }
    // Index 3 is "resized". A size that differs from the file makes it due however recent its
    // stamp.
    m.assets[3].size += 1;  // the file has another size than the one recorded
    fs::remove(root() / "gone.wav");
    // folder.wav becomes a directory and out.wav a link outside the root, each keeping its recent
    // stamp from the original file.
    fs::remove(root() / "folder.wav");
    fs::create_directory(root() / "folder.wav");
    fs::remove(root() / "out.wav");
    fs::create_symlink(elsewhere / "o.wav", root() / "out.wav");
    ASSERT_TRUE(save(m));

    const VerifyOptions nightly{.selection = {.older_than = 30 * 86400}, .keep_going = true};
    auto first = verify(root(), nightly);
    ASSERT_TRUE(first) << first.error().text();
    std::string due;
    for (const VerifyEntry& e : first->assets)
        due += (due.empty() ? "" : " ") + e.id + ":" + std::string(status_name(e.status));
    // "same" is the only entry not due. The two verified ones are stamped, giving the count of 2.
    EXPECT_EQ(due, "touched:verified earlier:verified resized:modified gone:missing folder:unreadable out:unreadable");
    EXPECT_EQ(first->stamped, 2u);
    // The next night the files that failed are due again (those stamped now may be too, when
    // the stamp fell in the second of their last change).
    auto second = verify(root(), nightly);
    ASSERT_TRUE(second) << second.error().text();
    std::string failed;
    // Only failures are collected, since the ones stamped on the first night may or may not be due
    // again.
    for (const VerifyEntry& e : second->assets) {
        if (e.status != Status::Verified) failed += (failed.empty() ? "" : " ") + e.id;
    }
    EXPECT_EQ(failed, "resized gone folder out");
}

// A spent budget starts no file: every entry is skipped, which is no failure, and nothing is
// stamped. Without stamping, nothing is written and no lock is taken.
TEST_F(Project, VerifyOutOfTimeOrWithoutStamps) {
    write_file(root() / "a.wav", "a");
    write_file(root() / "r.json", "r");
    Manifest m = manifest();
    m.assets = {asset_of("a", "a.wav", "a", "mix", "2020-01-01T00:00:00Z")};
    m.evaluations = {evaluation_of("r", "r.json", "r")};
    ASSERT_TRUE(save(m));
    // The lock file is removed so the check below can tell whether a run took the lock.
    fs::remove(root() / ".oskvel.project.lock");
    const std::string before = manifest_text();

    // A budget of zero starts no file. Skipped counts as no failure, so all_verified is true while
    // nothing is stamped or written.
    auto spent = verify(root(), {.max_duration = 0});
    ASSERT_TRUE(spent);
    ASSERT_EQ(spent->assets.size() + spent->records.size(), 2u);
    EXPECT_EQ(spent->count(Status::Skipped), 2u);
    EXPECT_TRUE(spent->all_verified());
    EXPECT_EQ(spent->stamped, 0u);
    EXPECT_FALSE(spent->stamped_at);
    EXPECT_EQ(manifest_text(), before);

    // A run without stamping verifies both entries, writes nothing, and creates no lock file.
    auto unstamped = verify(root(), {.stamp = false});
    ASSERT_TRUE(unstamped);
    EXPECT_EQ(unstamped->count(Status::Verified), 2u);
    EXPECT_EQ(unstamped->stamped, 0u);
    EXPECT_EQ(manifest_text(), before);
    EXPECT_FALSE(fs::exists(root() / ".oskvel.project.lock"));

    // With time left both verify, and only the asset is stamped, replacing its 2020 stamp, so the
    // manifest text changes.
    auto budget = verify(root(), {.max_duration = 3600});
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->count(Status::Verified), 2u);
    EXPECT_EQ(budget->stamped, 1u);
    EXPECT_NE(manifest_text(), before);
}

TEST_F(Project, ShowOverviewAndBytes) {
    auto empty = show(root());
    ASSERT_TRUE(empty);
    // json is the manifest's own text, byte for byte.
    EXPECT_EQ(empty->json, manifest_text());
    const auto m = manifest();
    // Empty sections read "none" after their count.
    EXPECT_EQ(empty->text, "Project: demo\n  id:      " + m.project.id + "\n  created: " + m.project.created_at +
                               "\n\nAssets (0): none\n\nDerivations (0): none\n\nEvaluations (0): none\n");

    Manifest full = m;
    // The hash "aa" and size 3 are made up, and show prints them as stored without looking at any
    // file.
    full.assets.push_back({"a", "a.wav", "aa", 3, "mix", "t1", std::nullopt, std::nullopt});
    Derivation d;
    d.id = "d";
    d.inputs = {"a"};
    d.tool = "oskvel";
    d.tool_version = "1.2";
    // params is an optional object. Of its members only "preset" gets a line: d2's "other" is
    // never printed.
    d.params.emplace();
    d.params->push_back("preset", json::Value("vocals"));
    d.created_at = "t2";
    d.job = Job{"j/job.json", "jj", std::nullopt};
    full.derivations.push_back(d);
    // d2 starts as a copy of d, so it keeps the inputs and created time. Without a version the
    // tool prints alone; empty outputs leave "outputs: " with its trailing space; with no job
    // there is no job line.
    d.id = "d2";
    d.tool_version.reset();
    d.params.emplace();
    d.params->push_back("other", json::Value(3));
    d.outputs = {};
    d.job.reset();
    full.derivations.push_back(d);
    Evaluation e;
    e.id = "e";
    e.candidates = {"a", "a"};
    // A number confidence prints as 4.0 and the string "4" prints bare, so the rendering keeps the
    // two apart. A missing preference prints "none".
    e.confidence = json::Value(4.0);
    e.created_at = "t3";
    e.record = {"cmp.json", "cc", std::nullopt};
    full.evaluations.push_back(e);
    e.id = "e2";
    e.preference = "a";
    e.confidence = json::Value("4");
    full.evaluations.push_back(e);
    ASSERT_TRUE(save(full));

    auto out = show(root());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "Project: demo\n  id:      " + m.project.id + "\n  created: " + m.project.created_at +
                             "\n\n"
                             "Assets (1):\n"
                             "  a  a.wav  (mix, 3 bytes)\n"
                             "    sha256: aa\n"
                             "    added:  t1\n"
                             "\n"
                             "Derivations (2):\n"
                             "  d  (oskvel v1.2)\n"
                             "    inputs:  a\n"
                             "    outputs: \n"
                             "    created: t2\n"
                             "    preset:  vocals\n"
                             "    job:     j/job.json (sha256 jj)\n"
                             "  d2  (oskvel)\n"
                             "    inputs:  a\n"
                             "    outputs: \n"
                             "    created: t2\n"
                             "\n"
                             "Evaluations (2):\n"
                             "  e\n"
                             "    candidates: a, a\n"
                             "    preference: none\n"
                             "    confidence: 4.0\n"
                             "    record:     cmp.json (sha256 cc)\n"
                             "  e2\n"
                             "    candidates: a, a\n"
                             "    preference: a\n"
                             "    confidence: 4\n"
                             "    record:     cmp.json (sha256 cc)\n");
}

TEST_F(Project, ShowOverviewEscapesControlCharactersInEveryField) {
    using namespace std::string_literals;
    Manifest m = manifest();
    // Every field gets control characters to show that all of them are escaped.
    m.project.name = "n\x1b[2J";
    m.project.id = "i\td";
    m.project.created_at = "c\r";
    // Escapes are \n, \t and \r by name and \xNN for other control bytes, including 0x7f.
    m.assets.push_back({"a\n", "p\\a\n.wav", "s\x01", 3, "r\x7f", "t\x1f", std::nullopt, std::nullopt});
    m.assets.push_back({"b\\x", "b\\x.wav", "bb", 1, "mix", "t", std::nullopt, std::nullopt});
    Derivation d;
    d.id = "d\t";
    d.inputs = {"a\n"};
    // The s suffix keeps the embedded NUL in the string, and it prints as \x00.
    d.outputs = {"o\0"s, "b\\x"};
    d.tool = "tool\x1b";
    // The version is printed after a 'v', so "v\n" shows as "vv\n".
    d.tool_version = "v\n";
    d.params.emplace();
    d.params->push_back("preset", json::Value("pre\nset"));
    d.created_at = "c\t";
    d.job = Job{"j\n/job.json", "jj\x1b", std::nullopt};
    m.derivations.push_back(d);
    Evaluation e;
    e.id = "e\n";
    e.candidates = {"a\n", "b\\x"};
    e.preference = "a\n";
    e.confidence = json::Value("4\n");
    e.created_at = "t";
    e.record = {"r\t.json", "cc\r", std::nullopt};
    m.evaluations.push_back(e);
    ASSERT_TRUE(save(m));

    auto out = show(root());
    ASSERT_TRUE(out) << error_text(out.error());
    // A backslash is doubled only within a value that also holds a control character.
    EXPECT_EQ(out->text,
              "Project: n\\x1b[2J\n"
              "  id:      i\\td\n"
              "  created: c\\r\n"
              "\n"
              "Assets (2):\n"
              "  a\\n  p\\\\a\\n.wav  (r\\x7f, 3 bytes)\n"
              "    sha256: s\\x01\n"
              "    added:  t\\x1f\n"
              "  b\\x  b\\x.wav  (mix, 1 bytes)\n"
              "    sha256: bb\n"
              "    added:  t\n"
              "\n"
              "Derivations (1):\n"
              "  d\\t  (tool\\x1b vv\\n)\n"
              "    inputs:  a\\n\n"
              "    outputs: o\\x00, b\\x\n"
              "    created: c\\t\n"
              "    preset:  pre\\nset\n"
              "    job:     j\\n/job.json (sha256 jj\\x1b)\n"
              "\n"
              "Evaluations (1):\n"
              "  e\\n\n"
              "    candidates: a\\n, b\\x\n"
              "    preference: a\\n\n"
              "    confidence: 4\\n\n"
              "    record:     r\\t.json (sha256 cc\\r)\n");
    // The manifest itself keeps every character as it is.
    EXPECT_EQ(out->json, manifest_text());
    EXPECT_EQ(load_manifest(root()).value().manifest.project.name, "n\x1b[2J");
}

// render_scalar returns strings bare, with no quotes or escaping, so the newline stays raw.
// Objects and arrays become compact JSON that keeps insertion order ("b" before "a"), and null and
// booleans become their JSON literals.
TEST(RenderScalar, StringsBareEverythingElseCompact) {
    json::Object o;
    o.push_back("b", json::Value("x\ny"));
    o.push_back("a", json::Value(json::Array{json::Value(1), json::Value(0.5)}));
    EXPECT_EQ(render_scalar(json::Value("line\nbreak")), "line\nbreak");
    EXPECT_EQ(render_scalar(json::Value(o)), "{\"b\":\"x\\ny\",\"a\":[1,0.5]}");
    EXPECT_EQ(render_scalar(json::Value()), "null");
    EXPECT_EQ(render_scalar(json::Value(true)), "true");
}

}  // namespace
}  // namespace oskvel
