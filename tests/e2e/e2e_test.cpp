// The built binary: statuses, streams and the exact lines it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

class Binary : public ::testing::Test {};

// Both streams into one file, as a terminal or `2>&1` would interleave them.
std::pair<int, std::string> run_merged(const std::vector<std::string>& args, const TempDir& dir) {
    const testing::RunResult r = testing::run({.args = args, .cwd = dir.path(), .merged = true});
    return {r.status, r.out};
}

// Each case fixes the exit status and which of the two streams is empty. Status 2 with only stderr
// written is a parse rejection: no arguments, `--version` after a subcommand, `--project` with no
// subcommand, `-p` used for the project, `add` without a path, an extra operand after `show
// --json`, and a `--name` byte that is not valid UTF-8. Status 0 with only stdout written is help
// or version text.
TEST_F(Binary, ParserOutcomesAndStreams) {
    const struct {
        std::vector<std::string> args;
        int status;
        bool out_empty;
        bool err_empty;
    } cases[] = {
        {{}, 2, true, false},
        {{"--help"}, 0, false, true},
        {{"help", "add"}, 0, false, true},
        {{"verify", "-h"}, 0, false, true},
        {{"--version"}, 0, false, true},
        {{"init", "--version"}, 2, true, false},
        {{"--project", "/p"}, 2, true, false},
        {{"-p", "/p", "verify"}, 2, true, false},
        {{"add"}, 2, true, false},
        {{"show", "--json", "x"}, 2, true, false},
        {{"init", "--name", "\xFF"}, 2, true, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto r = run_tool(c.args, dir.path());
        std::string label;
        // The case's arguments are joined, each followed by a space, so a failed expectation names
        // its case. The empty first case gives an empty label.
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_EQ(r.out.empty(), c.out_empty) << label << r.out;
        EXPECT_EQ(r.err.empty(), c.err_empty) << label << r.err;
    }
    // `-V` is also accepted for the version, and its whole line is fixed here.
    EXPECT_EQ(run_tool({"-V"}, dir.path()).out, "oskvel-project 0.1.0\n");
    // Nothing was run: the parser stops before any command touches the directory.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Each case is a runtime failure: status 1, nothing on stdout, and one stderr line naming the path
// and the OS error text with its number. `--project` is accepted before or after the subcommand. A
// path byte that is not valid UTF-8 is printed as the UTF-8 replacement character.
TEST_F(Binary, UnreachableProjectDirectory) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--project", "/nonexistent-oskvel-dir", "verify"},
         "error: cannot access project directory /nonexistent-oskvel-dir: No such file or directory (os error 2)\n"},
        {{"show", "--project", "gone/\xFF"},
         "error: cannot access project directory gone/\xEF\xBF\xBD: No such file or directory (os error 2)\n"},
        {{"--project", "file.txt/sub", "init"},
         "error: cannot access project directory file.txt/sub: Not a directory (os error 20)\n"},
    };
    // A regular file as a middle path component makes the third case report "Not a directory" (20)
    // rather than "No such file or directory" (2).
    write_file(dir / "file.txt", "x");
    for (const auto& c : cases) {
        auto r = run_tool(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Binary, InitNamesTheProject) {
    TempDir dir;
    fs::create_directories(dir / "audio/drums");
    fs::create_directories(dir / "other");
    // `link` points at `audio/drums`, so the name and manifest path must come from the target, not
    // from the link's own name.
    fs::create_directory_symlink(dir / "audio/drums", dir / "link");

    // Through a symbolic link the name comes from the target; the project is resolved from
    // the working directory when given relatively.
    auto r = run_tool({"init", "--project", "link"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The printed path is the target's manifest path, built from `audio/drums` and not from
    // `link`.
    EXPECT_EQ(r.out,
              "Initialized oskvel project 'drums' (" + (dir / "audio/drums/oskvel.project.json").string() + ")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / "audio/drums/oskvel.project.json"));

    // A multi-byte UTF-8 name passed with `--name` comes back unchanged between the quotes.
    r = run_tool({"--project", "other", "init", "--name", "Live Set \xC3\x9C"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Initialized oskvel project 'Live Set \xC3\x9C' (" + (dir / "other/oskvel.project.json").string() +
                         ")\n");

    // A second init reports the core's error in one line, nothing on stdout.
    r = run_tool({"init"}, dir / "other");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    // The first newline being the last byte means stderr is exactly one line that ends in a
    // newline.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// `/` has no final component to take a name from. A directory whose name is not valid UTF-8 cannot
// supply one either. Both fail with status 1 and point to `--name`.
TEST_F(Binary, InitCannotDeriveANameFromTheRootOrInvalidUtf8) {
    TempDir dir;
    auto r = run_tool({"--project", "/", "init"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot derive a project name from /; pass --name\n");

    fs::create_directory(dir / "caf\xE9");
    r = run_tool({"init", "--project", "caf\xE9"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The invalid byte is shown as the replacement character after the valid part `caf` of the
    // path.
    EXPECT_EQ(r.err,
              "error: cannot derive a project name from " + (dir / "caf").string() + "\xEF\xBF\xBD; pass --name\n");
    // The failed init leaves no manifest behind.
    EXPECT_FALSE(fs::exists(dir / "caf\xE9/oskvel.project.json"));
}

// A fresh project with one registered file.
void make_project(const TempDir& dir) {
    // Because these are ASSERTs inside a void helper, a failure returns only from this helper, and
    // the calling test then continues.
    ASSERT_EQ(run_tool({"init", "--name", "p"}, dir.path()).status, 0);
    write_file(dir / "a.wav", "abc");
    auto r = run_tool({"add", "a.wav", "--id", "a"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // "abc" is 3 bytes. Without `--role`, the asset gets role `mix`.
    EXPECT_EQ(r.out, "Added asset 'a' (a.wav, 3 bytes, role mix)\n");
}

TEST_F(Binary, ProjectBeforeOrAfterTheSubcommandIsTheSameRoot) {
    TempDir dir;
    make_project(dir);
    TempDir elsewhere;
    const std::string root = dir.path().string();
    // Running from an unrelated directory means the project can only come from `--project`. The
    // second run also uses the `--project=` form after the subcommand.
    auto before = run_tool({"--project", root, "show", "--json"}, elsewhere.path());
    auto after = run_tool({"show", "--json", "--project=" + root}, elsewhere.path());
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, after.out);
    // `show --json` output equals the manifest file, so both placements read the same root.
    EXPECT_EQ(before.out, read_file(dir / "oskvel.project.json"));
}

TEST_F(Binary, AddWithRoleAndError) {
    TempDir dir;
    make_project(dir);
    write_file(dir / "b.wav", "hello");
    // Options can come before the path. "hello" is 5 bytes, and `--role stem` replaces the default
    // `mix`.
    auto r = run_tool({"add", "--role", "stem", "--id", "bee", "b.wav"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Added asset 'bee' (b.wav, 5 bytes, role stem)\n");

    r = run_tool({"add", "missing.wav"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

TEST_F(Binary, VerifyReportsEachEntryAndFailsOnAMissingFile) {
    TempDir dir;
    ASSERT_EQ(run_tool({"init", "--name", "p"}, dir.path()).status, 0);
    // With no assets, verify prints nothing and succeeds.
    auto empty = run_tool({"verify"}, dir.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");

    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        // Each file holds its own name as content, so every entry is 5 bytes and gets a default
        // id.
        write_file(dir / name, name);
        ASSERT_EQ(run_tool({"add", name}, dir.path()).status, 0);
    }
    auto ok = run_tool({"verify"}, dir.path());
    EXPECT_EQ(ok.status, 0);
    // One "verified" line per asset, with two spaces after the word, in the order the assets were
    // added.
    EXPECT_EQ(ok.out, "verified  a.wav\nverified  b.wav\nverified  c.wav\n");
    EXPECT_EQ(ok.err, "");

    // b.wav is deleted and c.wav rewritten: one missing and one modified entry, which the summary
    // line counts.
    fs::remove(dir / "b.wav");
    write_file(dir / "c.wav", "changed");
    // With both streams in one file the lines appear in entry order.
    auto [status, merged] = run_merged({"verify"}, dir);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(merged,
              "verified  a.wav\n"
              "warning: b.wav missing (file not found)\n"
              "warning: c.wav modified (contents changed)\n"
              "error: verification failed: 1 modified, 1 missing\n");
}

TEST_F(Binary, AnEmptyValueAfterEqualsIsTheEmptyText) {
    TempDir dir;
    // `--name=` sets an empty name rather than leaving the value missing. The manifest then holds
    // `"name": ""`.
    auto r = run_tool({"init", "--name="}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Initialized oskvel project '' (" + (dir / "oskvel.project.json").string() + ")\n");
    EXPECT_NE(read_file(dir / "oskvel.project.json").find("\"name\": \"\",\n"), std::string::npos);

    write_file(dir / "u.wav", "u");
    write_file(dir / "keep", "k");
    write_file(dir / "k.wav", "k");
    // This snapshot is compared at the end to show that no case below wrote the manifest.
    const std::string manifest = read_file(dir / "oskvel.project.json");
    const struct {
        std::vector<std::string> args;
        int status;
        // For status-2 cases only the text up to and including the first newline is compared. If
        // there were no newline, `find` returns npos, npos + 1 wraps to 0, and the compared text
        // would be empty.
        std::string err;  // the whole of standard error, or its first line for a parse error
    } cases[] = {
        {{"add", "--role=", "u.wav"},
         1,
         "error: role '' is not a valid slug (lowercase letters, digits, '.', '_', '-'; must start with a letter or "
         "digit)\n"},
        {{"--project=", "show"},
         1,
         "error: cannot access project directory : No such file or directory (os error 2)\n"},
        // Two paths: were "keep" taken as the id, k.wav alone would be added.
        {{"add", "--id=", "keep", "k.wav"}, 1, "error: --id names one asset, but 2 files were given\n"},
        {{"show", "--json="}, 2, "error: json was given a disallowed flag override\n"},
        {{"show", "--json=true"}, 2, "error: json was given a disallowed flag override\n"},
    };
    for (const auto& c : cases) {
        r = run_tool(c.args, dir.path());
        // Every case has at least two arguments, so `at(1)` does not throw.
        EXPECT_EQ(r.status, c.status) << c.args.front() << " " << c.args.at(1) << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(c.status == 2 ? r.err.substr(0, r.err.find('\n') + 1) : r.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "oskvel.project.json"), manifest);
}

// File names and names given on the command line can hold any byte but NUL and '/': none of
// them may end a printed line early or reach the terminal as a control character.
TEST_F(Binary, ControlCharactersInNamesAreShownEscaped) {
    TempDir dir;
    // The ESC byte in the name is printed as `\x1b`. The printable `[2J` that follows stays as it
    // is.
    auto r = run_tool({"init", "--name", "Live\x1b[2J"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Initialized oskvel project 'Live\\x1b[2J' (" + (dir / "oskvel.project.json").string() + ")\n");

    const struct {
        std::string file;
        std::string id;
        std::string shown;
    } files[] = {
        {"x\nfake.wav missing (file not found)", "forged", "x\\nfake.wav missing (file not found)"},
        {"tab\t.wav", "tab", "tab\\t.wav"},
        {"back\\slash.wav", "plain", "back\\slash.wav"},
        {"back\\slash\x1b.wav", "esc", "back\\\\slash\\x1b.wav"},
    };
    for (const auto& f : files) {
        write_file(dir / f.file, "x");
        r = run_tool({"add", f.file, "--id", f.id}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Every file holds "x", hence "1 bytes" on each line.
        EXPECT_EQ(r.out, "Added asset '" + f.id + "' (" + f.shown + ", 1 bytes, role mix)\n");
    }

    // A job whose stem names hold a newline and an escape.
    write_file(dir / "mix.wav", "the mix");
    fs::create_directories(dir / "runs/take1");
    write_file(dir / "runs/take1/v\nx.wav", "v");
    write_file(dir / "runs/take1/d\x1b.wav", "d");
    write_file(dir / "runs/take1/job.json",
               R"({"input_path": "mix.wav", "input_sha256": ")" + sha256_hex("the mix") +
                   R"(", "preset": "p\u001b", "stems": ["v\nx", "d\u001b"], "engine_version": "4.0\r",)"
                   R"( "outcome": "success", "finished_at_unix": 1700000000})");
    r = run_tool({"import", "runs/take1/job.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" (runs/take1/v\\nx.wav) [registered]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (runs/take1/d\\x1b.wav) [registered]\n"), std::string::npos) << r.out;
    // Five lines: the heading, the input, two stems and the derivation. A raw newline in a name
    // would add more.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;

    // A record text quoted in an error message.
    fs::create_directories(dir / "runs/take2");
    // The input named in the record does not exist, so the import fails, and the error quotes the
    // name with its newline escaped.
    write_file(dir / "runs/take2/job.json", R"({"input_path": "gone\n.wav", "input_sha256": ")" + std::string(64, '0') +
                                                R"(", "preset": null, "stems": [], "engine_version": "4.0",)"
                                                R"( "outcome": "success", "finished_at_unix": 1700000000})");
    r = run_tool({"import", "runs/take2/job.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: input file not found: gone\\n.wav\n");
    r = run_tool({"add", "no\x1bsuch.wav"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: no such file: no\\x1bsuch.wav\n");

    // `show` escapes the project name, the asset paths, the engine version and the preset alike.
    auto show = run_tool({"show"}, dir.path());
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(show.out.starts_with("Project: Live\\x1b[2J\n")) << show.out;
    EXPECT_NE(show.out.find("  forged  x\\nfake.wav missing (file not found)  (mix, 1 bytes)\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("  esc  back\\\\slash\\x1b.wav  (mix, 1 bytes)\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("  plain  back\\slash.wav  (mix, 1 bytes)\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(" v4.0\\r)\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("    preset:  p\\x1b\n"), std::string::npos) << show.out;
    // Newlines cannot be checked this way because every line ends in one, so only ESC, tab and CR
    // are required to be absent.
    EXPECT_EQ(show.out.find_first_of("\x1b\t\r"), std::string::npos) << show.out;
    // show --json stays the manifest byte for byte, with the names as JSON escapes.
    EXPECT_EQ(run_tool({"show", "--json"}, dir.path()).out, read_file(dir / "oskvel.project.json"));

    // The forged name, gone, must not print a line that reads as another file's result.
    fs::remove(dir / files[0].file);
    auto [status, merged] = run_merged({"verify"}, dir);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(
        merged.starts_with("warning: x\\nfake.wav missing (file not found) missing (file not found)\n"
                           "verified  tab\\t.wav\n"
                           "verified  back\\slash.wav\n"
                           "verified  back\\\\slash\\x1b.wav\n"))
        << merged;
    EXPECT_TRUE(merged.ends_with("error: verification failed: 0 modified, 1 missing\n")) << merged;
    // Eight lines: one per asset, which is the four added above plus the import's input and two
    // stems, and the summary line.
    EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), 8) << merged;
    // No line may begin with the forged `fake.wav` text.
    EXPECT_EQ(merged.find("\nfake.wav"), std::string::npos) << merged;
}

TEST_F(Binary, ShowJsonIsTheManifestByteForByte) {
    TempDir dir;
    make_project(dir);
    // No newline is added, whatever the file ends with.
    const std::string manifest = read_file(dir / "oskvel.project.json");
    auto r = run_tool({"show", "--json"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, manifest);
    EXPECT_EQ(r.err, "");

    auto text = run_tool({"show"}, dir.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_FALSE(text.out.empty());
    // Unlike the JSON form, the text form ends with a newline.
    EXPECT_TRUE(text.out.ends_with("\n"));
}

// A document that cannot be written to standard output is a failure, named for what it was.
TEST_F(Binary, DocumentsReportAFailedWrite) {
    TempDir dir;
    make_project(dir);
    // Every write to `/dev/full` fails with "No space left on device". The test is skipped where
    // the device is absent, after the project has already been made.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{"show", "--json"}, "manifest"},
        {{"trace", "a"}, "trace"},
        {{"graph"}, "graph"},
        {{"export", "--format", "sha256sum", "--output", "-"}, "export"},
    };
    for (const auto& c : cases) {
        // Only stdout goes to `/dev/full`, so stderr is still captured and the error line can be
        // compared exactly.
        testing::Process run({.args = c.args, .cwd = dir.path(), .out = "/dev/full"});
        EXPECT_EQ(run.wait(), 1) << c.what;
        EXPECT_EQ(run.err(),
                  "error: failed to write the " + c.what + " to stdout: No space left on device (os error 28)\n");
    }
}

// Without an `oskvel.project.json` in the directory, show fails with status 1 and writes only an
// "error:" line to stderr.
TEST_F(Binary, ShowWithoutAManifestFails) {
    TempDir dir;
    auto r = run_tool({"show"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

TEST_F(Binary, JobImportThenAlreadyImported) {
    TempDir dir;
    ASSERT_EQ(run_tool({"init", "--name", "p"}, dir.path()).status, 0);
    write_file(dir / "mix.wav", "the mix");
    // The mix is already registered as `mix`, so the record's input resolves to that asset instead
    // of registering a new one.
    ASSERT_EQ(run_tool({"add", "mix.wav", "--id", "mix"}, dir.path()).status, 0);
    fs::create_directories(dir / "runs/take1");
    for (const char* stem : {"vocals", "drums", "bass"}) {
        write_file(dir / "runs/take1" / (std::string(stem) + ".wav"), stem);
    }
    // drums is registered before the import, so the import reuses it: 3 stems, 2 registered
    // (vocals and bass) and 1 reused.
    ASSERT_EQ(run_tool({"add", "runs/take1/drums.wav", "--id", "drums", "--role", "stem"}, dir.path()).status, 0);
    write_file(dir / "runs/take1/job.json",
               R"({"input_path": "mix.wav", "input_sha256": ")" + sha256_hex("the mix") +
                   R"(", "preset": "htdemucs", "stems": ["vocals", "drums", "bass"], "engine_version": "4.0",)"
                   R"( "outcome": "success", "finished_at_unix": 1700000000})");

    auto r = run_tool({"import", "runs/take1/job.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The derivation's id is minted by the core; the lines around it are fixed.
    const std::string head = "Imported '";
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    // The id is the text between the heading's opening quote and the next quote.
    const std::string id = r.out.substr(head.size(), r.out.find('\'', head.size()) - head.size());
    ASSERT_FALSE(id.empty());
    const std::string input = "  input:      mix (mix.wav) [resolved to an existing asset]\n";
    const std::string tail = "  stem:       drums (runs/take1/drums.wav) [reused]\n";
    EXPECT_TRUE(r.out.starts_with(head + id + "' (3 stems: 2 registered, 1 reused)\n" + input)) << r.out;
    EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("  derivation: " + id + "\n")) << r.out;
    // Six lines: the heading, the input, three stems and the derivation.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;

    const std::string manifest = read_file(dir / "oskvel.project.json");
    // The second run starts in `runs` with an absolute `--project` and an absolute record path.
    // The output must still find the earlier import and leave the manifest byte for byte as it
    // was.
    auto again = run_tool({"import", "--project", dir.path().string(), dir.path() / "runs/take1/job.json"},
                          dir.path() / "runs");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Already imported as '" + id + "'; job.json unchanged, nothing to do\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(read_file(dir / "oskvel.project.json"), manifest);
}

}  // namespace
}  // namespace oskvel
