// export: the re-verification that guards it, each format read back by the tool a recipient
// would use (sha256sum -c, python3-prov, sha256sum inside a bag), and the writing of the output:
// atomic, never through a planted link, nothing left behind by a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "core/commands/add.hpp"
#include "core/commands/verify.hpp"
#include "core/exports/export.hpp"
#include "core/formats/format_table.hpp"
#include "core/manifest/load.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// The Debian interpreter, which python3-prov installs into (a python3 earlier in PATH may not
// have it).
constexpr const char* PYTHON = "/usr/bin/python3";

// Fixture directory in the source tree holding the project copied for each test, the PROV reader
// script and its golden output.
fs::path lineage_dir() { return testing::source_dir() / "tests/core/lineage"; }

// The export format of that name; a name the table lacks fails the test.
const ExportFormat& named(std::string_view name) {
    // A name missing from the table fails the test, but the first format is still returned so the
    // caller gets a valid reference and carries on.
    const ExportFormat* format = find_format(export_formats(), name);
    EXPECT_NE(format, nullptr) << name;
    return format ? *format : export_formats().front();
}

// A fresh copy of the fixture project in a temporary directory.
class Exported : public ::testing::Test, protected testing::ScratchProject {
protected:
    // root() is a directory named project inside outside(), which otherwise starts empty, as the
    // checks of names_in(outside()) rely on.
    Exported() : ScratchProject("project") {}
    // Each test gets its own full copy of the fixture project, so changes made by one never reach
    // another.
    void SetUp() override { fs::copy(lineage_dir() / "project", root(), fs::copy_options::recursive); }

    // Sorted so comparisons do not depend on the order the directory is listed in.
    std::vector<std::string> names_in(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

// Two files changed (alt.wav and the run's job record) and two removed (notes.txt and the
// comparison record) give the counts in the message, so job and comparison records are re-verified
// like assets. Every format is refused before writing: the output does not exist even as a link,
// and neither directory gains an entry.
TEST_F(Exported, RefusedUnlessEveryFileVerifiesAndNothingIsWritten) {
    write_file(root() / "masters/alt.wav", "changed");
    write_file(root() / "runs/take1/job.json", "{}");  // the job records are handed over too
    fs::remove(root() / "notes.txt");
    fs::remove(root() / "listening/master-vs-alt.json");
    const auto before = names_in(root());
    for (const ExportFormat& format : export_formats()) {
        const fs::path output = outside() / "out";
        auto r = export_project(root(), format, output);
        ASSERT_FALSE(r) << format.name;
        EXPECT_EQ(r.error().text(), "export refused: 2 modified, 2 missing; run verify for the details");
        EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
    }
    EXPECT_EQ(names_in(root()), before);
    EXPECT_EQ(names_in(outside()), std::vector<std::string>{"project"});
}

// Replacing notes.txt with a directory makes reading it fail; the export stops with that read
// error instead of counting the file as modified.
TEST_F(Exported, AFileThatCannotBeReadEndsTheExportAsItEndsVerify) {
    fs::remove(root() / "notes.txt");
    fs::create_directory(root() / "notes.txt");
    auto r = export_project(root(), named("prov-json"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot read " + (root() / "notes.txt").string() + ": Is a directory (os error 21)");
}

// Each odd name is added as a mix asset, giving 10 assets (six from the fixture plus these four)
// and 2 records; sha256sum --strict then prints one line for each of the 12 entries. In the list a
// backslash is doubled and a newline written as backslash n, an escaping that sha256sum -c reads
// back.
TEST_F(Exported, ChecksumListPassesSha256sumAndCatchesAChangedByte) {
    // Names that coreutils escapes, registered as any file is.
    for (const char* name : {"back\\slash.wav", "line\nfeed.wav", "carriage\rreturn.wav", "-"}) {
        write_file(root() / name, std::string("bytes of ") + name);
        ASSERT_TRUE(add(root(), name, std::nullopt, "mix")) << name;
    }
    auto r = export_project(root(), named("sha256sum"), fs::path("checksums.sha256"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->assets, 10u);
    EXPECT_EQ(r->records, 2u);
    const std::string list = read_file(root() / "checksums.sha256");
    EXPECT_NE(list.find("  back\\\\slash.wav\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  line\\nfeed.wav\n"), std::string::npos) << list;

    auto checked = run_program({"sha256sum", "--strict", "-c", "checksums.sha256"}, root());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(std::ranges::count(checked.out, '\n'), 12) << checked.out;

    // One byte changed, same length: sha256sum exits 1 and prints the name escaped, with a leading
    // backslash marking the escaped line.
    write_file(root() / "line\nfeed.wav", "bytes of linE\nfeed.wav");
    auto failed = run_program({"sha256sum", "-c", "checksums.sha256"}, root());
    EXPECT_EQ(failed.status, 1) << failed.out;
    EXPECT_NE(failed.out.find("\\line\\nfeed.wav: FAILED"), std::string::npos) << failed.out;
}

TEST_F(Exported, HandEditedPathsNameTheFileBelowTheRoot) {
    // "/notes.txt" must not send sha256sum to the file system's root, nor "//" to a second
    // entry: the list names the files that were re-verified.
    std::string manifest = read_file(root() / "oskvel.project.json");
    // Hand edits give notes.txt a leading slash and take1.wav a doubled and a trailing slash; the
    // list must still name both relative to the root, once each.
    for (const auto& [from, to] :
         {std::pair{"\"notes.txt\"", "\"/notes.txt\""}, std::pair{"\"mixes/take1.wav\"", "\"mixes//take1.wav/\""}}) {
        manifest.replace(manifest.find(from), std::string_view(from).size(), to);
    }
    write_file(root() / "oskvel.project.json", manifest);
    auto r = export_project(root(), named("sha256sum"), std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->document.find("  mixes/take1.wav\n"), std::string::npos) << r->document;
    EXPECT_NE(r->document.find("  notes.txt\n"), std::string::npos) << r->document;
    // The bag built from the same edited manifest must also pass its own manifest from inside.
    auto bag = export_project(root(), named("bagit"), outside() / "bag");
    ASSERT_TRUE(bag) << bag.error().text();
    auto checked = run_program({"sha256sum", "--strict", "-c", "manifest-sha256.txt"}, outside() / "bag");
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// With no output path the document is returned for standard output: assets first, then the job
// record and the comparison record. A bag has several files, so it is refused there.
TEST_F(Exported, ToStandardOutputForSingleFilesOnly) {
    auto list = export_project(root(), named("sha256sum"), std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->document,
              "ad70d90512da5fce69a4a9c87c50709f8e5bd7e8bbc6f06a9f2b472e76306a03  mixes/take1.wav\n"
              "ab98f1d2fddd851d41f3760bd7ae194e23a199f1cee39ba4b0c1ad95569bb695  runs/take1/vocals.wav\n"
              "4b5a152b70978fb0dab2e27bcff1c52e59e356ad4101c81aefa237021a7ba257  runs/take1/drums.wav\n"
              "e83782d5984f4b84cd1ff87d0dbd85a8e19e2f0d935362e591655a3122e03270  masters/master.wav\n"
              "39fe259788e19c807c0fc0d0798f055ee3160e93abd06639cbc842bd5adcf3bd  masters/alt.wav\n"
              "5ece918daca98be68dcc1fc4f3a1f71248213db3e4f0f65e9516b30c4364bf30  notes.txt\n"
              "5077e79c0335c145eb0e8d54984d9e60a8d014b302576c0af4cd7bf5eea8d4a1  runs/take1/job.json\n"
              "a845e7042959763d647d6511d11c078de0f0f33e9ca9d323fb263a2298b8d4af  listening/master-vs-alt.json\n");
    auto bag = export_project(root(), named("bagit"), std::nullopt);
    ASSERT_FALSE(bag);
    EXPECT_EQ(bag.error().text(), "a bag is a directory: give it a path with --output, not -");
}

// The PROV-JSON output is read back by a Python script using the prov package, and its summary
// compared with a golden text.
TEST_F(Exported, ProvJsonReadsBackWithTheProvPackage) {
    auto r = export_project(root(), named("prov-json"), outside() / "project.prov.json");
    ASSERT_TRUE(r) << r.error().text();
    auto read = run_program(
        {PYTHON, (lineage_dir() / "read_prov.py").string(), (outside() / "project.prov.json").string()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, read_file(lineage_dir() / "golden/prov-summary.txt"));
}

// Every file below `dir` with its bytes, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Links are recorded by target rather than followed, regular files by bytes and anything else
    // as (other), so a comparison catches a replaced link as well as changed contents.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const auto status = fs::symlink_status(e.path());
        files[e.path().lexically_relative(dir).string()] = fs::is_symlink(status)
                                                               ? "-> " + fs::read_symlink(e.path()).string()
                                                           : fs::is_regular_file(status) ? read_file(e.path())
                                                                                         : "(other)";
    }
    return files;
}

TEST_F(Exported, NeverReplacesAFileTheProjectRecordsHoweverItIsNamed) {
    // Links from outside into mixes and into the root, a symbolic alias and a hard link to alt.wav
    // give recorded files several names. Each refusal quotes the name as given but goes by the
    // file reached, not its spelling: hard.wav shares alt.wav's file and is refused as asset alt.
    // The lock file counts as the project's own. The snapshot then shows nothing changed.
    fs::create_directory_symlink(root() / "mixes", outside() / "into-mixes");
    fs::create_directory_symlink(root(), outside() / "into-root");
    fs::create_symlink("mixes/take1.wav", root() / "alias.wav");
    fs::create_hard_link(root() / "masters/alt.wav", root() / "hard.wav");
    const auto before = snapshot(root());
    const struct {
        fs::path output;
        std::string error;
    } cases[] = {
        {"mixes/take1.wav", "export refused: mixes/take1.wav is the file of asset take1"},
        {"./mixes//take1.wav", "export refused: ./mixes//take1.wav is the file of asset take1"},
        {"masters/../mixes/take1.wav", "export refused: masters/../mixes/take1.wav is the file of asset take1"},
        {root() / "mixes/take1.wav",
         "export refused: " + (root() / "mixes/take1.wav").string() + " is the file of asset take1"},
        {outside() / "into-mixes/take1.wav",
         "export refused: " + (outside() / "into-mixes/take1.wav").string() + " is the file of asset take1"},
        {"alias.wav", "export refused: alias.wav is the file of asset take1"},
        {"hard.wav", "export refused: hard.wav is the file of asset alt"},
        {"runs/take1/job.json", "export refused: runs/take1/job.json is the job record of derivation sep-take1"},
        {"listening/master-vs-alt.json",
         "export refused: listening/master-vs-alt.json is the comparison record of evaluation master-vs-alt"},
        {"oskvel.project.json", "export refused: oskvel.project.json is the project's own file"},
        {"./oskvel.project.json", "export refused: ./oskvel.project.json is the project's own file"},
        {".oskvel.project.lock", "export refused: .oskvel.project.lock is the project's own file"},
        {outside() / "into-root/oskvel.project.json",
         "export refused: " + (outside() / "into-root/oskvel.project.json").string() + " is the project's own file"},
    };
    // Both single-file formats must refuse every case alike.
    for (const ExportFormat* format : {&named("sha256sum"), &named("prov-json")}) {
        for (const auto& c : cases) {
            auto r = export_project(root(), *format, c.output);
            ASSERT_FALSE(r) << c.output;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
    EXPECT_EQ(snapshot(root()), before);
}

// A link at the output is refused whether its target exists or not; the link stays a link and the
// file it points to keeps its bytes.
TEST_F(Exported, ALinkAtTheOutputIsNeitherFollowedNorReplaced) {
    write_file(outside() / "victim", "keep me");
    fs::create_symlink(outside() / "victim", root() / "list.txt");
    fs::create_symlink(outside() / "nowhere", root() / "dangling.txt");
    for (const char* link : {"list.txt", "dangling.txt"}) {
        auto r = export_project(root(), named("sha256sum"), fs::path(link));
        ASSERT_FALSE(r) << link;
        EXPECT_EQ(r.error().text(),
                  std::string("export refused: ") + link + " is a symbolic link; give the path of the file itself");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root() / link)));
    }
    EXPECT_EQ(read_file(outside() / "victim"), "keep me");

    // A write that fails leaves no temporary file beside the output.
    fs::create_directory(root() / "taken");
    // A directory in the way makes the write fail; the root's names are unchanged, so no temporary
    // file was left beside it.
    const auto before = names_in(root());
    auto r = export_project(root(), named("sha256sum"), fs::path("taken"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot write taken: Is a directory (os error 21)");
    EXPECT_EQ(names_in(root()), before);
}

TEST_F(Exported, APipeOrADeviceIsWrittenAsAStreamAndKept) {
    // The expected text comes from an export to standard output. The reader is opened non-blocking
    // before each export, so the export's open finds a reader and does not wait; directly and
    // through the link, the FIFO receives the list and is neither replaced nor removed.
    const std::string list = export_project(root(), named("sha256sum"), std::nullopt).value().document;
    // A FIFO, and a link to one as /dev/stdout is a link to a pipe. The reader is open before
    // the export, so the export's open does not wait and the list waits in the pipe.
    testing::make_fifo(outside() / "fifo");
    fs::create_symlink(outside() / "fifo", outside() / "to-fifo");
    for (const char* name : {"fifo", "to-fifo"}) {
        const int reader = ::open((outside() / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        auto r = export_project(root(), named("sha256sum"), outside() / name);
        // One byte more than the list is asked for, so extra output would show; a failed read
        // gives n below zero, treated as nothing read.
        std::string got(list.size() + 1, '\0');
        const ssize_t n = ::read(reader, got.data(), got.size());
        ::close(reader);
        ASSERT_TRUE(r) << name << ": " << r.error().text();
        EXPECT_EQ(got.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), list) << name;
    }
    EXPECT_EQ(fs::symlink_status(outside() / "fifo").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(outside() / "to-fifo")));
}

TEST_F(Exported, ACharacterDeviceIsWrittenAndABlockDeviceRefused) {
    // Skipped without the privilege to make a device node. A character device is written to as a
    // stream and kept; a block device is refused and left as it is.
    if (!testing::make_zero_device(outside() / "zero")) GTEST_SKIP() << "making a device needs privilege";
    auto r = export_project(root(), named("prov-json"), outside() / "zero");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(fs::symlink_status(outside() / "zero").type(), fs::file_type::character);
    // A block device number that no driver serves: nothing could be written there anyway.
    ASSERT_EQ(::mknod((outside() / "disk").c_str(), S_IFBLK | 0600, ::makedev(240, 0)), 0);
    auto block = export_project(root(), named("sha256sum"), outside() / "disk");
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().text(),
              "export refused: " + (outside() / "disk").string() + " is a block device, not a file or a stream");
    EXPECT_EQ(fs::symlink_status(outside() / "disk").type(), fs::file_type::block);
}

TEST_F(Exported, OutputNamesUpToTheLongestAndABagDirectoryWithASlash) {
    // An output name of 255 characters is written as a regular file, a 250-character bag directory
    // also works, and a bag path with trailing slashes makes the directory bag.
    const std::string longest(255, 'x');
    ASSERT_TRUE(export_project(root(), named("sha256sum"), outside() / longest));
    EXPECT_TRUE(fs::is_regular_file(outside() / longest));
    const std::string bag(250, 'b');
    auto bagged = export_project(root(), named("bagit"), outside() / bag);
    ASSERT_TRUE(bagged) << bagged.error().text();
    EXPECT_TRUE(fs::is_regular_file(outside() / bag / "bagit.txt"));

    auto slashed = export_project(root(), named("bagit"), fs::path(outside().string() + "/bag//"));
    ASSERT_TRUE(slashed) << slashed.error().text();
    EXPECT_TRUE(fs::is_regular_file(outside() / "bag/bagit.txt"));
    // Sorted names: bag, then the 250 b's, project, then the 255 x's.
    EXPECT_EQ(names_in(outside()), (std::vector<std::string>{"bag", bag, "project", longest}));
}

TEST_F(Exported, BagPassesSha256sumInsideAndCatchesAChangedPayloadByte) {
    const fs::path bag = outside() / "hand-over";
    // software_agent fills Bag-Software-Agent. Payload-Oxum 131.8 is the byte total and file count
    // of the payload, eight files, matching the eight lines of manifest-sha256.txt; the date line
    // is matched by pattern since it is the day of the run. Both manifests must pass sha256sum
    // --strict from inside the bag.
    auto r = export_project(root(), named("bagit"), bag, {.software_agent = "oskvel-project 9.9.9"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(names_in(outside()), (std::vector<std::string>{"hand-over", "project"}));
    EXPECT_EQ(names_in(bag), (std::vector<std::string>{"bag-info.txt", "bagit.txt", "data", "manifest-sha256.txt",
                                                       "oskvel.project.json", "tagmanifest-sha256.txt"}));
    EXPECT_EQ(read_file(bag / "bagit.txt"), "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
    EXPECT_EQ(read_file(bag / "oskvel.project.json"), read_file(root() / "oskvel.project.json"));
    const std::string info = read_file(bag / "bag-info.txt");
    EXPECT_TRUE(std::regex_match(info, std::regex("Bagging-Date: \\d{4}-\\d\\d-\\d\\d\nPayload-Oxum: 131\\.8\n"
                                                  "External-Identifier: 01HV0000000000000000000000\n"
                                                  "Bag-Software-Agent: oskvel-project 9\\.9\\.9\n")))
        << info;

    for (const char* manifest : {"manifest-sha256.txt", "tagmanifest-sha256.txt"}) {
        auto checked = run_program({"sha256sum", "--strict", "-c", manifest}, bag);
        EXPECT_EQ(checked.status, 0) << manifest << "\n" << checked.out << checked.err;
    }
    EXPECT_EQ(std::ranges::count(read_file(bag / "manifest-sha256.txt"), '\n'), 8);

    // One byte of the payload changed: the bag's own manifest catches it.
    std::string bytes = read_file(bag / "data/runs/take1/drums.wav");
    bytes[0] ^= 1;
    // Removed first because the payload may share the project's file through a hard link, and
    // writing in place would then change the project too.
    fs::remove(bag / "data/runs/take1/drums.wav");  // the payload may be a hard link to the project's file
    write_file(bag / "data/runs/take1/drums.wav", bytes);
    auto failed = run_program({"sha256sum", "-c", "manifest-sha256.txt"}, bag);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("data/runs/take1/drums.wav: FAILED"), std::string::npos) << failed.out;
}

TEST_F(Exported, BagHoldsCopiesThatLaterChangesOfTheProjectLeaveAlone) {
    // By default the payload is copied: a different inode with a single link. A change written on
    // either side leaves the other side's bytes alone.
    const fs::path bag = outside() / "bag";
    ASSERT_TRUE(export_project(root(), named("bagit"), bag));
    struct stat project {};
    struct stat bagged {};
    ASSERT_EQ(::stat((root() / "mixes/take1.wav").c_str(), &project), 0);
    ASSERT_EQ(::stat((bag / "data/mixes/take1.wav").c_str(), &bagged), 0);
    EXPECT_NE(project.st_ino, bagged.st_ino);
    EXPECT_EQ(bagged.st_nlink, 1u);
    // Written in place on either side, the other side keeps its bytes.
    const std::string original = read_file(root() / "mixes/take1.wav");
    write_file(root() / "mixes/take1.wav", "edited after the hand-over");
    EXPECT_EQ(read_file(bag / "data/mixes/take1.wav"), original);
    write_file(bag / "data/runs/take1/drums.wav", "edited in the bag");
    EXPECT_NE(read_file(root() / "runs/take1/drums.wav"), "edited in the bag");
}

TEST_F(Exported, RecordsTravelWithTheAssetsAndVerifyWhereTheyLand) {
    // The recipient puts the bag's manifest at the root of its payload and verifies there.
    const fs::path bag = outside() / "bag";
    ASSERT_TRUE(export_project(root(), named("bagit"), bag));
    // With the bag's manifest put at the root of data, verify finds every recorded file there: six
    // assets and the comparison record, and the job record arrives byte for byte.
    fs::copy_file(bag / "oskvel.project.json", bag / "data/oskvel.project.json");
    auto report = verify(bag / "data");
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->all_verified());
    EXPECT_EQ(report->count(Status::Verified), 7u);  // six assets and the comparison record
    EXPECT_EQ(read_file(bag / "data/runs/take1/job.json"), read_file(root() / "runs/take1/job.json"));
}

TEST_F(Exported, HardLinksOnlyOnRequest) {
    const fs::path bag = outside() / "bag";
    // hard_links makes the payload share the project file's inode, and the bag still passes its
    // own manifest.
    ASSERT_TRUE(export_project(root(), named("bagit"), bag, {.hard_links = true}));
    struct stat project {};
    struct stat bagged {};
    ASSERT_EQ(::stat((root() / "mixes/take1.wav").c_str(), &project), 0);
    ASSERT_EQ(::stat((bag / "data/mixes/take1.wav").c_str(), &bagged), 0);
    EXPECT_EQ(project.st_ino, bagged.st_ino);
    auto checked = run_program({"sha256sum", "--strict", "-c", "manifest-sha256.txt"}, bag);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST_F(Exported, BagTakesNoFileThatNoLongerMatchesWhatWasVerified) {
    // The file changes after the check (as by a rename between the check and the copy): the
    // bag, which is handed what was checked, must not take the new bytes, copied or linked.
    auto loaded = load_manifest(root());
    ASSERT_TRUE(loaded);
    auto where = open_project_root(root());
    ASSERT_TRUE(where);
    write_file(root() / "notes.txt", "same size, new");
    const fs::path bag = outside() / "bag";
    for (const auto& [options, how] :
         {std::pair{ExportOptions{}, "copied"}, std::pair{ExportOptions{.hard_links = true}, "linked"}}) {
        auto r = write_bag(*where, *loaded, payload_files(loaded->manifest), bag, bag, options);
        ASSERT_FALSE(r) << how;
        EXPECT_EQ(r.error().text(),
                  std::string("export failed: notes.txt changed while it was ") + how + " into the bag");
        EXPECT_EQ(names_in(outside()), std::vector<std::string>{"project"});
    }
}

TEST_F(Exported, BagOnAnotherFileSystemHoldsVerifiedCopies) {
    // Hard links cannot cross file systems: the payload is copied there instead.
    const fs::path shm = "/dev/shm";
    struct stat here {};
    struct stat there {};
    // Runs only when /dev/shm is a different device from the project. The bag there holds copies
    // with one link each, still verifies, and is removed at the end.
    if (::stat(root().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // TempDir serves only to give a unique name; the bag itself is made under /dev/shm.
    TempDir unused;  // a unique name under /dev/shm
    const fs::path bag = shm / ("oskvel-bag-" + unused.path().filename().string());
    auto r = export_project(root(), named("bagit"), bag);
    ASSERT_TRUE(r) << r.error().text();
    struct stat payload {};
    ASSERT_EQ(::stat((bag / "data/mixes/take1.wav").c_str(), &payload), 0);
    EXPECT_EQ(payload.st_nlink, 1u);
    auto checked = run_program({"sha256sum", "--strict", "-c", "manifest-sha256.txt"}, bag);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    fs::remove_all(bag);
}

TEST_F(Exported, BagRefusedWhereItExistsOrInsideTheProject) {
    // A bag is refused over an existing directory or a dangling link, and inside the project
    // whether named relatively or through a link; a missing parent directory fails with the system
    // error. No case leaves anything in outside() or a bag in the project.
    fs::create_directory(outside() / "there");
    fs::create_symlink(outside() / "nowhere", outside() / "dangling");
    fs::create_symlink(root() / "masters", outside() / "into-project");
    const struct {
        fs::path output;
        std::string error;
    } cases[] = {
        {outside() / "there", "export refused: " + (outside() / "there").string() + " already exists"},
        {outside() / "dangling", "export refused: " + (outside() / "dangling").string() + " already exists"},
        {"bag", "export refused: bag lies inside the project"},
        {outside() / "into-project/bag",
         "export refused: " + (outside() / "into-project/bag").string() + " lies inside the project"},
        {outside() / "no/such/dir/bag",
         "cannot write " + (outside() / "no/such/dir/bag").string() + ": No such file or directory (os error 2)"},
    };
    const auto before = names_in(outside());
    for (const auto& c : cases) {
        auto r = export_project(root(), named("bagit"), c.output);
        ASSERT_FALSE(r) << c.output;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(names_in(outside()), before);
    EXPECT_FALSE(fs::exists(root() / "bag"));
}

TEST(ProvJson, AnyIdGivesAQualifiedNameThatTheProvPackageReads) {
    // Ids, names and tool data full of characters that qualified names cannot hold must still give
    // a document the prov package reads. The expected lines show percent-encoding: space as %20,
    // slash %2F, colon %3A, % as %25, # as %23, a quote as %22 and each UTF-8 byte as %XX; the
    // tool agent's name joins tool and version.
    Manifest m;
    m.project = {"id with spaces/and:colons", "Name \"quoted\"", "2024-01-01T00:00:00Z", std::nullopt};
    const char* ids[] = {"a:b", "c/d e", "100%", "\xc3\xbc\"q\"", "-"};
    for (const char* id : ids)
        m.assets.push_back({id, std::string("p/") + id, std::string(64, 'b'), 1, "mix", "2024-01-01T00:00:00Z",
                            std::nullopt, std::nullopt});
    Derivation d;
    d.id = "run #1";
    d.inputs = {ids[0], ids[1]};
    d.outputs = {ids[2], ids[3]};
    d.tool = "sep:tool";
    d.tool_version = "1/2";
    d.params = json::Object{};
    d.params->push_back("preset", json::Value(json::Array{json::Value(1), json::Value("x")}));
    d.created_at = "2024-01-01T00:00:00Z";
    m.derivations = {d, d};  // an id doubled by a hand edit
    Evaluation e;
    e.id = "eval?";
    e.candidates = {ids[3], ids[4]};
    e.preference = ids[4];
    e.confidence = json::Value(json::Object{});
    e.created_at = "2024-01-01T00:00:00Z";
    e.record = {"r.json", std::string(64, 'c'), std::nullopt};
    m.evaluations = {e};

    TempDir tmp;
    write_file(tmp / "doc.json", prov_json(m));
    auto read = run_program({PYTHON, (lineage_dir() / "read_prov.py").string(), (tmp / "doc.json").string()});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string& out = read.out;
    for (const char* expected : {"bundle project:id%20with%20spaces%2Fand%3Acolons\n",
                                 "  entity asset:a%3Ab: ", "  entity asset:%C3%BC%22q%22: ", "  entity asset:-: ",
                                 "  agent tool:sep%3Atool/v1%2F2: ", "  usage derivation:run%20%231 asset:c%2Fd%20e\n",
                                 "  derivation asset:100%25 asset:a%3Ab derivation:run%20%231\n",
                                 "oskvel:preset=[1,\"x\"]", "oskvel:confidence={}", "oskvel:preference=asset:-"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    // Both records of the doubled derivation are read.
    std::size_t activities = 0;
    // Counts every occurrence of the activity line, searching again from one past the last hit, so
    // the doubled derivation must give two activities.
    for (auto at = out.find("  activity derivation:run%20%231: "); at != std::string::npos;
         at = out.find("  activity derivation:run%20%231: ", at + 1)) {
        ++activities;
    }
    EXPECT_EQ(activities, 2u) << out;
}

}  // namespace
}  // namespace oskvel
