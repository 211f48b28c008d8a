// Registering many files in one go: what the walk brings in, the refusals (all or nothing, the
// error of the first failing file in order), re-runs, ids, and the progress told on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/verify.hpp"
#include "core/manifest/load.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Lines = std::vector<std::string>;

// Creates any missing parent folders first, so one call can place a nested file such as
// "stems/deep/b.wav"; the default content "x" is a single byte.
void file(const fs::path& root, const std::string& rel, std::string_view bytes = "x") {
    fs::create_directories((root / rel).parent_path());
    write_file(root / rel, bytes);
}

// The target is stored as given, so a relative target such as "deep" resolves against the link's
// own folder, not against the root.
void link(const fs::path& root, const std::string& rel, const fs::path& target) {
    fs::create_directories((root / rel).parent_path());
    fs::create_symlink(target, root / rel);
}

// "id path" per new asset, then "+N" for the files already registered; or the error's text.
Lines run(const fs::path& root, std::vector<fs::path> paths, bool recursive = true,
          std::optional<std::string> id = {}) {
    // Every file is registered with the role "stem". On success the lines are the added assets in
    // the order returned, then "+N". On failure there is exactly one line, the error text. A
    // result whose last line does not start with '+' is therefore a refusal.
    auto r = add_many(root, AddRequest{std::move(paths), recursive, std::move(id), "stem"});
    if (!r) return {error_text(r.error())};
    Lines lines;
    for (const auto& a : r->added) lines.push_back(a.id + " " + a.path);
    // The count line is always pushed on success, so an empty folder yields just {"+0"} and the
    // vector is never empty.
    lines.push_back("+" + std::to_string(r->already_registered));
    return lines;
}

// Before each test the scratch root is initialised as project "demo". The wrappers bind root(), so
// tests pass paths relative to it.
class AddMany : public ::testing::Test, protected testing::ScratchProject {
protected:
    // ASSERT stops the test here if init fails, so no case runs against a root that has no
    // manifest.
    void SetUp() override { ASSERT_TRUE(init(root(), "demo")); }
    Lines run(std::vector<fs::path> paths, bool recursive = true, std::optional<std::string> id = {}) {
        return oskvel::run(root(), std::move(paths), recursive, std::move(id));
    }
    void file(const std::string& rel, std::string_view bytes = "x") { oskvel::file(root(), rel, bytes); }
    void link(const std::string& rel, const fs::path& target) { oskvel::link(root(), rel, target); }
};

// Each case builds its tree in its own freshly initialised project, so no case sees another's
// files or registrations. The expected lines list added files in byte order of their paths, e.g.
// "sub/y.wav" before "x.wav".
TEST(AddManyWalk, CasesRegisterAllOrNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> tree;
        std::vector<fs::path> paths;
        bool recursive;
        Lines want;
    };
    // A second temporary folder, so the symlink target for the out-of-root case really lies
    // outside the project.
    TempDir elsewhere;
    const fs::path outside = elsewhere / "outside.wav";
    write_file(outside, "o");
    const std::vector<Case> cases = {
        {"nested folders, dot-entries, links to a directory and to a file already named",
         [](const fs::path& r) {
             file(r, "stems/a.wav");
             file(r, "stems/deep/b.wav");
             // Dot-files and dot-folders met during the walk are skipped, so neither ".c.wav" nor
             // ".git/d.wav" appears in the expected lines.
             file(r, "stems/.c.wav");
             file(r, "stems/.git/d.wav");
             // A link to a directory is not descended, otherwise "deep/b.wav" would be found a
             // second time through "link-dir".
             link(r, "stems/link-dir", "deep");
             // This link points at a.wav, which the walk already found, so it adds no second
             // asset.
             link(r, "stems/z.wav", "a.wav");
         },
         {"stems"},
         true,
         {"a stems/a.wav", "b stems/deep/b.wav", "+0"}},
        {"a folder named through a link: its files are stored where they lie",
         [](const fs::path& r) {
             file(r, "stems/a.wav");
             file(r, "stems/deep/b.wav");
             // Naming "in" still stores "stems/a.wav" and "stems/deep/b.wav", the paths the files
             // resolve to.
             link(r, "in", "stems");
         },
         {"in"},
         true,
         {"a stems/a.wav", "b stems/deep/b.wav", "+0"}},
        {"an explicitly named dot-file is added",
         [](const fs::path& r) {
             // Named on the command line, a dot-file is taken; its id "c" drops the leading dot
             // along with the extension.
             file(r, ".c.wav");
             file(r, "stems/a.wav");
         },
         {".c.wav", "stems"},
         true,
         {"c .c.wav", "a stems/a.wav", "+0"}},
        {"the root itself, without the tool's own files",
         [](const fs::path& r) {
             file(r, "x.wav");
             file(r, "sub/y.wav");
             // A file of this form in the root is not registered, so walking "." yields only the
             // two audio files.
             file(r, ".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp");
         },
         {"."},
         true,
         {"y sub/y.wav", "x x.wav", "+0"}},
        {"a link out of the root",
         [&](const fs::path& r) {
             file(r, "stems/a.wav");
             // The refusal covers the whole run: stems/a.wav is fine but is not registered either.
             link(r, "stems/out.wav", outside);
         },
         {"stems"},
         true,
         {"stems/out.wav resolves outside the project root; only files inside the project can be added"}},
        {"an unreadable file in the middle",
         [](const fs::path& r) {
             file(r, "stems/a.wav");
             // A FIFO is not a regular file; a.wav, which comes before it in order, is still left
             // unregistered.
             testing::make_fifo(r / "stems/b.fifo");
             file(r, "stems/c.wav");
         },
         {"stems"},
         true,
         {"cannot read stems/b.fifo: not a regular file"}},
        {"a link to the manifest",
         [](const fs::path& r) { link(r, "stems/m.json", "../oskvel.project.json"); },
         {"stems"},
         true,
         {"stems/m.json is the project's own file; it cannot be registered"}},
        {"a name that is not UTF-8",
         [](const fs::path& r) { file(r, "stems/caf\xe9.wav"); },
         {"stems"},
         true,
         {"stems/caf\xef\xbf\xbd.wav: the file name is not valid UTF-8; rename it before adding it"}},
        {"a dangling link",
         [](const fs::path& r) { link(r, "stems/gone.wav", "nowhere.wav"); },
         {"stems"},
         true,
         {"no such file: stems/gone.wav"}},
        {"a directory without --recursive",
         [](const fs::path& r) {
             // Without recursion a named directory is read as a file and fails with the system's
             // error, and the valid x.wav is not added.
             file(r, "x.wav");
             file(r, "stems/a.wav");
         },
         {"x.wav", "stems"},
         false,
         {"cannot read stems: Is a directory (os error 21)"}},
        {"the first failing path in order: a missing file before an unreadable one",
         [](const fs::path& r) { testing::make_fifo(r / "f.fifo"); },
         {"missing.wav", "f.fifo"},
         false,
         {"no such file: missing.wav"}},
        {"the first failing path in order: an unreadable file before a missing one",
         [](const fs::path& r) { testing::make_fifo(r / "f.fifo"); },
         {"f.fifo", "missing.wav"},
         false,
         {"cannot read f.fifo: not a regular file"}},
        {"an absolute path among others",
         [](const fs::path& r) { file(r, "x.wav"); },
         {"x.wav", "/abs.wav"},
         false,
         {"/abs.wav is an absolute path; pass a path relative to the project root"}},
        {"an empty folder", [](const fs::path& r) { fs::create_directories(r / "empty"); }, {"empty"}, true, {"+0"}},
    };
    // SCOPED_TRACE attaches the case's description to any failure inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir project;
        ASSERT_TRUE(init(project.path(), "demo"));
        c.tree(project.path());
        // The manifest text is captured before the run so that a refused run can be shown to leave
        // it byte-for-byte unchanged.
        const std::string before = read_file(project / "oskvel.project.json");
        const Lines got = run(project.path(), c.paths, c.recursive);
        EXPECT_EQ(got, c.want);
        // The last line begins with '+' only on success; every other outcome must leave the
        // manifest as it was.
        if (got.back()[0] != '+') {
            EXPECT_EQ(read_file(project / "oskvel.project.json"), before);  // all or nothing
        }
    }
}

// Among the named paths, the first that fails decides the error. An already registered x.wav named
// first gives its own refusal; named after missing.wav, the missing file's error wins.
TEST_F(AddMany, ARegisteredFileBeforeAFailingOneGivesItsOwnError) {
    file("x.wav");
    ASSERT_TRUE(add(root(), "x.wav", std::nullopt, "mix"));
    EXPECT_EQ(run({"x.wav", "missing.wav"}, false), Lines{"x.wav is already registered as asset 'x'"});
    EXPECT_EQ(run({"missing.wav", "x.wav"}, false), Lines{"no such file: missing.wav"});
}

// A re-run over the same folder registers only unseen files. The "+N" line counts the files found
// that were already in the manifest: 2 after b.wav appears, 3 once all are known.
TEST_F(AddMany, RerunOverAGrownFolderAddsOnlyTheNewFiles) {
    file("stems/a.wav", "a");
    file("stems/c.wav", "c");
    EXPECT_EQ(run({"stems"}), (Lines{"a stems/a.wav", "c stems/c.wav", "+0"}));
    file("stems/b.wav", "b");
    EXPECT_EQ(run({"stems"}), (Lines{"b stems/b.wav", "+2"}));
    const std::string after = manifest_text();
    EXPECT_EQ(run({"stems"}), (Lines{"+3"}));
    // A run that adds nothing does not rewrite the manifest at all.
    EXPECT_EQ(manifest_text(), after);  // nothing new: nothing written
    // Named on the command line, a registered file is refused as by a single add.
    EXPECT_EQ(run({"stems", "stems/b.wav"}), Lines{"stems/b.wav is already registered as asset 'b'"});
    EXPECT_EQ(manifest_text(), after);
}

// A re-run rehashes files that are already registered and refuses the whole run if one no longer
// matches. Because "B" and "b" have the same size, size alone cannot be what catches the change.
// The new c.wav is not added either.
TEST_F(AddMany, AChangedRegisteredFileIsRefusedWithBothDigests) {
    file("stems/a.wav", "a");
    file("stems/b.wav", "b");
    // Three lines means two added assets plus the "+0" line.
    ASSERT_EQ(run({"stems"}).size(), 3u);
    file("stems/b.wav", "B");  // same size, other bytes
    file("stems/c.wav", "c");
    const std::string before = manifest_text();
    EXPECT_EQ(run({"stems"}), Lines{"stems/b.wav is registered as asset 'b' with sha256 " + sha256_hex("b") +
                                    " but the file now hashes to " + sha256_hex("B") + "; nothing was added"});
    file("stems/b.wav", "longer");  // another size
    EXPECT_EQ(run({"stems"}), Lines{"stems/b.wav is registered as asset 'b' with sha256 " + sha256_hex("b") +
                                    " but the file now hashes to " + sha256_hex("longer") + "; nothing was added"});
    EXPECT_EQ(manifest_text(), before);
}

// An --id must end up naming exactly one file. The count is taken after directories are expanded,
// so a folder of two files fails and an empty folder reports 0.
TEST_F(AddMany, AnIdNamesExactlyOneFile) {
    file("a.wav");
    testing::make_fifo(root() / "f.fifo");
    file("stems/a.wav");
    file("stems/b.wav");
    file("one/only.wav");
    fs::create_directories(root() / "empty");
    const std::string before = manifest_text();
    // Counted before anything is read: the unreadable file is not reached.
    EXPECT_EQ(run({"a.wav", "f.fifo"}, false, "x"), Lines{"--id names one asset, but 2 files were given"});
    EXPECT_EQ(run({"stems"}, true, "x"), Lines{"--id names one asset, but 2 files were given"});
    EXPECT_EQ(run({"empty"}, true, "x"), Lines{"--id names one asset, but 0 files were given"});
    EXPECT_EQ(run({"one"}, true, "Bad"),
              Lines{"id 'Bad' is not a valid slug (lowercase letters, digits, '.', '_', '-'; must start with a "
                    "letter or digit)"});
    EXPECT_EQ(manifest_text(), before);
    EXPECT_EQ(run({"one"}, true, "solo"), (Lines{"solo one/only.wav", "+0"}));
    EXPECT_EQ(run({"a.wav"}, true, "solo"), Lines{"asset id 'solo' is already in use"});
    // Once one/only.wav is registered, naming it with another id adds nothing and raises no error;
    // it is only counted.
    EXPECT_EQ(run({"one"}, true, "other"), (Lines{"+1"}));
}

// Spellings of the same file through "./", "..", a symlink, or a file plus its containing folder
// all collapse to one registration. Two assets in total remain.
TEST_F(AddMany, AFileNamedTwiceCountsOnce) {
    file("a.wav");
    link("link.wav", "a.wav");
    file("stems/s.wav");
    EXPECT_EQ(run({"a.wav", "./a.wav", "stems/../a.wav", "link.wav"}, false), (Lines{"a a.wav", "+0"}));
    EXPECT_EQ(run({"stems/s.wav", "stems"}), (Lines{"s stems/s.wav", "+0"}));
    EXPECT_EQ(load_manifest(root()).value().manifest.assets.size(), 2u);
}

// Ids are minted in path order, with each new id taken into account for the next. "take" is held
// by x/take.wav, so y/take.wav gets "take-2". z/Take.wav lowercases to "take" and gets "take-3".
// z/take-2.wav finds "take-2" already taken and gets "take-2-2". z/take.wav gets "take-4".
TEST_F(AddMany, IdsAreMintedUniqueAcrossTheRun) {
    file("x/take.wav", "1");
    ASSERT_TRUE(add(root(), "x/take.wav", std::nullopt, "mix"));
    file("y/take.wav", "2");
    file("z/Take.wav", "3");
    file("z/take.wav", "4");
    file("z/take-2.wav", "5");  // its own slug is taken by then
    EXPECT_EQ(run({"y", "z"}),
              (Lines{"take-2 y/take.wav", "take-3 z/Take.wav", "take-2-2 z/take-2.wav", "take-4 z/take.wav", "+0"}));
    const auto assets = load_manifest(root()).value().manifest.assets;
    ASSERT_EQ(assets.size(), 5u);
    EXPECT_EQ(assets[1].role, "stem");
    // All assets from one run share a single added_at.
    EXPECT_EQ(assets[1].added_at, assets[4].added_at);
    EXPECT_EQ(assets[4].sha256, sha256_hex("4"));
    EXPECT_EQ(assets[4].size, 1u);
}

// Counts what a command tells its progress; checks that the calls come in runs.
class Recorder final : public Progress {
public:
    // Opening while a run is already open counts as misuse. Each begin starts a new Run holding
    // the announced totals with zero done.
    void begin(std::uint64_t files, std::uint64_t bytes) override {
        std::lock_guard guard(mutex_);
        if (open_) misuse_ = true;
        open_ = true;
        runs.push_back({files, bytes, 0, 0});
    }
    // Adds the reported deltas to the current run; a call outside begin/end counts as misuse.
    void advance(std::uint64_t files, std::uint64_t bytes) override {
        std::lock_guard guard(mutex_);
        if (!open_) misuse_ = true;
        if (!runs.empty()) {
            runs.back().files_done += files;
            runs.back().bytes_done += bytes;
        }
    }
    void end() override {
        std::lock_guard guard(mutex_);
        if (!open_) misuse_ = true;
        open_ = false;
    }
    // True only when every begin was ended and no call came out of order.
    [[nodiscard]] bool balanced() const { return !open_ && !misuse_; }

    // Pairs the announced totals with the sums actually advanced, so one equality checks both.
    struct Run {
        std::uint64_t files, bytes, files_done, bytes_done;
        friend bool operator==(const Run&, const Run&) = default;
    };
    std::vector<Run> runs;

private:
    // Every call takes this lock, so the counts stay exact even if progress is reported from more
    // than one thread.
    std::mutex mutex_;
    bool open_ = false;
    bool misuse_ = false;
};

TEST_F(AddMany, ProgressCountsEveryFileAndByte) {
    // The large file spans three whole hash buffers plus a 5-byte tail, so the advanced bytes must
    // add up across several reads, including a partial one.
    const std::string big(3 * HASH_BUFFER_SIZE + 5, 'b');
    file("stems/a.wav", "a");
    file("stems/b.wav", big);
    file("single.wav", "12345");
    fs::create_directories(root() / "bad");
    testing::make_fifo(root() / "bad/f.fifo");
    const std::uint64_t total = 1 + big.size();

    Recorder many;
    // Only the two files under stems are announced and fully advanced; single.wav lies outside the
    // named folder.
    ASSERT_TRUE(add_many(root(), AddRequest{{"stems"}, true, {}, "stem"}, many));
    EXPECT_EQ(many.runs, (std::vector<Recorder::Run>{{2, total, 2, total}}));
    EXPECT_TRUE(many.balanced());

    Recorder one;
    ASSERT_TRUE(add(root(), "single.wav", std::nullopt, "mix", one));
    EXPECT_EQ(one.runs, (std::vector<Recorder::Run>{{1, 5, 1, 5}}));
    EXPECT_TRUE(one.balanced());

    Recorder failed;
    // The FIFO makes the run fail, yet the recorder must still have been ended.
    EXPECT_FALSE(add_many(root(), AddRequest{{"bad"}, true, {}, "stem"}, failed));
    EXPECT_TRUE(failed.balanced());  // ended on the way out of the error too

    Recorder checked;
    ASSERT_TRUE(verify(root(), {}, checked));
    // Verify covers all three registered assets: the two stems plus single.wav's 5 bytes.
    EXPECT_EQ(checked.runs, (std::vector<Recorder::Run>{{3, total + 5, 3, total + 5}}));
    EXPECT_TRUE(checked.balanced());
}

}  // namespace
}  // namespace oskvel
