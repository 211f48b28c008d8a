// trace, graph and export through the built binary: what each prints where, its exit status,
// that none of them takes the lock or writes the manifest, and that the outputs on standard
// output are those the checking tools accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

// Each test starts from a fresh copy of the fixture project under tests/core/lineage, made in
// SetUp, and drives the built binary through tool(), which names that copy with --project and runs
// the binary from outside(). Results are judged on the exact standard output, standard error and
// exit status. Some outputs are compared byte for byte with files under golden/, and others are
// handed to sha256sum, dot or bash to check that those programs accept them.
fs::path lineage_dir() { return testing::source_dir() / "tests/core/lineage"; }

// Each test gets its own scratch tree: SetUp fills root(), and outside() is the directory the
// binary and some checking programs run in.
class Lineage : public ::testing::Test, protected testing::ScratchProject {
protected:
    Lineage() : ScratchProject("project") {}
    // A recursive copy per test means one test's edits to the project, such as the modified
    // drums.wav, never reach another test.
    void SetUp() override { fs::copy(lineage_dir() / "project", root(), fs::copy_options::recursive); }
    testing::RunResult tool(std::vector<std::string> args) const {
        // For example, {"graph"} becomes {"--project", root, "graph"}, so the project is found by
        // option rather than through the working directory.
        args.insert(args.begin(), {"--project", root().string()});
        return run_tool(args, outside());
    }
};

TEST_F(Lineage, ReadOnlyCommandsPrintTheirDocumentAndTouchNothing) {
    // The manifest's bytes are kept so the end of the test can show that none of the eight runs
    // rewrote it.
    const std::string manifest = read_file(root() / "oskvel.project.json");
    const struct {
        std::vector<std::string> args;
        const char* golden;  // the document on standard output
    } cases[] = {
        {{"trace", "master"}, "trace-master.txt"},
        {{"trace", "./masters/alt.wav"}, "trace-alt.txt"},
        {{"trace", "--json", "master"}, "trace-master.json"},
        {{"graph"}, "graph.dot"},
        {{"graph", "--format", "mermaid"}, "graph.mmd"},
        {{"graph", "--format=json"}, "graph.json"},
    };
    // Every case must exit 0, keep standard error empty and print exactly the golden file's bytes.
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, 0) << c.golden << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.golden;
        EXPECT_EQ(r.out, read_file(lineage_dir() / "golden" / c.golden)) << c.golden;
    }
    // Only the status of verify and export is checked here; they run so the closing checks cover
    // them too.
    auto verified = tool({"trace", "--verify", "vocals"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    auto exported = tool({"export", "--format", "prov-json", "--output", "-"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(read_file(root() / "oskvel.project.json"), manifest);
    EXPECT_FALSE(fs::exists(root() / ".oskvel.project.lock"));
}

TEST_F(Lineage, FailuresAreOneLineWithTheirStatus) {
    // One changed stem and one deleted record give exactly the "1 modified, 1 missing" counts
    // expected below.
    write_file(root() / "runs/take1/drums.wav", "edited");
    fs::remove(root() / "listening/master-vs-alt.json");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"trace", "nothing"}, 1, "error: no asset 'nothing' in this project\n"},
        {{"graph", "nothing"}, 1, "error: no asset 'nothing' in this project\n"},
        {{"trace", "--verify", "master"}, 1, "error: verification failed: 1 modified, 1 missing\n"},
        {{"export", "--format", "sha256sum", "--output", "-"},
         1,
         "error: export refused: 1 modified, 1 missing; run verify for the details\n"},
        {{"export", "--format", "bagit", "--output", "-"},
         1,
         "error: a bag is a directory: give it a path with --output, not -\n"},
    };
    // Runtime failures exit 1, and all of standard error is the single line given for the case.
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front();
        EXPECT_EQ(r.err, c.err) << c.args.front();
    }
    // The trace is printed in full before the verdict.
    auto traced = tool({"trace", "--verify", "master"});
    // Even when verification fails, the trace reaches standard output, with the changed input
    // marked [modified].
    EXPECT_NE(traced.out.find("Evaluations (1):\n"), std::string::npos) << traced.out;
    EXPECT_NE(traced.out.find("    input:   drums  runs/take1/drums.wav  (stem)  [modified]\n"), std::string::npos)
        << traced.out;

    // Formats outside the list, and export without its options, are command-line errors.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"graph", "--format", "svg"},
                                                 {"export", "--format", "zip", "--output", "x"},
                                                 {"export", "--output", "x"},
                                                 {"export", "--format", "bagit"}}) {
        // Unknown formats and missing required options exit 2, and nothing is written to standard
        // output.
        auto r = tool(args);
        EXPECT_EQ(r.status, 2) << args.front() << " " << args[1];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Lineage, ExportReportsWhatItWroteAndTheToolsAcceptIt) {
    // The relative path SHA256SUMS ends up in the project root, because sha256sum -c below runs
    // there.
    auto list = tool({"export", "--format", "sha256sum", "--output", "SHA256SUMS"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "Exported 6 assets and 2 records as sha256sum to SHA256SUMS\n");
    auto checked = run_program({"sha256sum", "--strict", "-c", "SHA256SUMS"}, root());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

    auto bag = tool({"export", "--format", "bagit", "--output", (outside() / "bag").string()});
    ASSERT_EQ(bag.status, 0) << bag.err;
    EXPECT_EQ(bag.out, "Exported 6 assets and 2 records as bagit to " + (outside() / "bag").string() + "\n");
    // The agent line must be the file's last line and carry a three-part numeric version.
    EXPECT_TRUE(std::regex_search(read_file(outside() / "bag/bag-info.txt"),
                                  std::regex("\nBag-Software-Agent: oskvel-project \\d+\\.\\d+\\.\\d+\n$")));
    // The check runs inside the bag so that the relative paths in manifest-sha256.txt resolve
    // against its payload.
    auto inside = run_program({"sha256sum", "--strict", "-c", "manifest-sha256.txt"}, outside() / "bag");
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;

    // The DOT on standard output is what Graphviz reads.
    write_file(outside() / "graph.dot", tool({"graph", "vocals"}).out);
    // dot must exit 0 on the DOT that graph printed and emit an svg element.
    auto svg = run_program({"dot", "-Tsvg", (outside() / "graph.dot").string()});
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
}

TEST_F(Lineage, ExportToStandardOutputByItsNameAndIntoDevicesWithoutReplacingThem) {
    // Output to - is the reference that the /dev/stdout runs must reproduce exactly.
    const std::string list = tool({"export", "--format", "sha256sum", "--output", "-"}).out;
    ASSERT_FALSE(list.empty());
    // /dev/stdout leads to a file here (the test reads standard output from one) and to a pipe
    // below: either way the document goes to standard output, alone, as with -.
    auto to_file = tool({"export", "--format", "sha256sum", "--output", "/dev/stdout"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, list);
    // bash receives the binary as $0 and the project as $1, and the pipe into cat turns
    // /dev/stdout into a pipe rather than a file.
    auto piped = run_program({"bash", "-c",
                              "\"$0\" --project \"$1\" export --format sha256sum --output /dev/stdout | cat",
                              testing::tool_binary().string(), root().string()});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, list);
    auto nulled = tool({"export", "--format", "prov-json", "--output", "/dev/null"});
    EXPECT_EQ(nulled.status, 0) << nulled.err;
    // The prov-json message gives only an asset count, unlike the sha256sum and bagit messages.
    EXPECT_EQ(nulled.out, "Exported 6 assets as prov-json to /dev/null\n");
    // Both device paths keep their original types, so exporting into them did not replace them
    // with regular files.
    EXPECT_EQ(fs::symlink_status("/dev/null").type(), fs::file_type::character);
    EXPECT_EQ(fs::symlink_status("/dev/stdout").type(), fs::file_type::symlink);

    // --hard-links with sha256sum is refused with status 1, and no list file is left in the
    // project.
    auto linked = tool({"export", "--hard-links", "--format", "sha256sum", "--output", "list"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "error: --hard-links is for --format bagit only\n");
    EXPECT_FALSE(fs::exists(root() / "list"));
}

}  // namespace
}  // namespace oskvel
