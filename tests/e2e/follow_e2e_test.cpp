// The record follows the work, through the built binary on a copy of the example project: a
// stem rendered again, a separation run again in place, a job folder moved, roles changed, a
// folder removed. After each, verify passes, trace tells the history, and the graph and PROV
// outputs carry the succession as the checking tools read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/manifest/succession.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::run_tool;
using testing::write_file;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next command runs. Appending changes both the size and the hash.
void append(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::app | std::ios::binary) << bytes;
}

// Each test works on a fresh copy of the example project at `root()`. The tool is always run from
// `outside()`, a directory that is not the project.
class Follow : public ::testing::Test, protected testing::ScratchProject {
protected:
    Follow() : ScratchProject("project") {}

    void SetUp() override {
        // The starting record: the project "Demo", both mixes, the take1 separation (input
        // final-mix, stems vocals, drums and bass) and the listening comparison. A failed ASSERT
        // here stops the test before its body runs.
        fs::copy(testing::source_dir() / "examples/demo", root(), fs::copy_options::recursive);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"init", "--name", "Demo"},
                 {"add", "mixes/final-mix.wav", "mixes/alt-mix.wav"},
                 {"import", "runs/take1/job.json"},
                 {"import", "listening/final-vs-alt.json"},
             }) {
            auto r = tool(args);
            ASSERT_EQ(r.status, 0) << args.front() << ": " << r.err;
        }
    }

    testing::RunResult tool(std::vector<std::string> args) const {
        // Prepending `--project root` makes every command resolve the project from the option,
        // never from the working directory. Taking `args` by value leaves the caller's vector
        // untouched.
        args.insert(args.begin(), {"--project", root().string()});
        return run_tool(args, outside());
    }

    // verify passes and status finds nothing.
    void expect_clean() const {
        auto verified = tool({"verify"});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        auto status = tool({"status"});
        EXPECT_EQ(status.status, 0) << status.err;
        // Empty `status` output means nothing is reported as changed, missing, moved or
        // unregistered.
        EXPECT_EQ(status.out, "");
    }

    // Every output that shows the succession shows `newer` as a revision of `older`.
    void expect_revision(std::string_view kind, const std::string& newer, const std::string& older) const {
        auto json = tool({"graph", "--format", "json"});
        ASSERT_EQ(json.status, 0) << json.err;
        // The exact three-line edge of the JSON graph. For example, kind `asset` with `drums-2`
        // and `drums` must give from `asset:drums-2`, to `asset:drums`, kind `revision_of`.
        const std::string edge = "      \"from\": \"" + std::string(kind) + ":" + newer + "\",\n      \"to\": \"" +
                                 std::string(kind) + ":" + older + "\",\n      \"kind\": \"revision_of\"\n";
        EXPECT_TRUE(contains(json.out, edge)) << json.out;

        auto dot = tool({"graph"});
        ASSERT_EQ(dot.status, 0) << dot.err;
        const std::string arrow = "\"" + std::string(kind) + ":" + newer + "\" -> \"" + std::string(kind) + ":" +
                                  older + "\" [style=dashed, label=\"revision of\"];";
        EXPECT_TRUE(contains(dot.out, arrow)) << dot.out;
        write_file(outside() / "graph.dot", dot.out);
        // Graphviz `dot` must render the written graph to SVG with status 0, which checks that the
        // DOT text is accepted.
        auto drawn = run_program(
            {"dot", "-Tsvg", "-o", (outside() / "graph.svg").string(), (outside() / "graph.dot").string()});
        EXPECT_EQ(drawn.status, 0) << drawn.err;

        auto mermaid = tool({"graph", "--format", "mermaid"});
        EXPECT_TRUE(contains(mermaid.out, "-.->|revision of|")) << mermaid.out;
    }

    // The PROV-JSON export as python3-prov reads it.
    std::string prov_summary() const {
        // The document goes to a file outside the project. The Python reader's stdout is returned
        // for the callers to search.
        auto exported = tool({"export", "--format", "prov-json", "--output", (outside() / "doc.json").string()});
        EXPECT_EQ(exported.status, 0) << exported.err;
        auto read = run_program({"/usr/bin/python3",
                                 (testing::source_dir() / "tests/core/lineage/read_prov.py").string(),
                                 (outside() / "doc.json").string()});
        EXPECT_EQ(read.status, 0) << read.err;
        return read.out;
    }
};

TEST_F(Follow, AStemRenderedAgainIsANewAssetThatSupersedesTheOld) {
    append(root() / "runs/take1/drums.wav", "re-rendered");
    append(root() / "runs/take1/bass.wav", "re-rendered");
    // Both stems now differ from their recorded bytes, so verify fails.
    EXPECT_EQ(tool({"verify"}).status, 1);

    auto refused = tool({"update", "drums"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "error: asset 'drums' is an output of derivation 'take1'; record the new file with update --supersede\n");

    // Names may be ids (drums, vocals) or paths (bass.wav). vocals still holds its recorded bytes,
    // so it is reported unchanged. The new assets are appended in argument order, drums-2 second
    // to last and bass-2 last.
    auto superseded = tool({"update", "--supersede", "drums", "runs/take1/bass.wav", "vocals"});
    ASSERT_EQ(superseded.status, 0) << superseded.err;
    const Manifest m = manifest();
    const Asset& drums2 = m.assets.at(m.assets.size() - 2);
    const Asset& bass2 = m.assets.back();
    EXPECT_EQ(superseded.out, "Superseded asset 'drums' by 'drums-2' (runs/take1/drums.wav, " +
                                  std::to_string(drums2.size) + " bytes, sha256 " + drums2.sha256 +
                                  ")\nSuperseded asset 'bass' by 'bass-2' (runs/take1/bass.wav, " +
                                  std::to_string(bass2.size) + " bytes, sha256 " + bass2.sha256 +
                                  ")\nAsset 'vocals' unchanged (runs/take1/vocals.wav); nothing to do\n");
    EXPECT_EQ(drums2.role, "stem");
    const auto old = supersession(m.assets.at(3).ext);
    ASSERT_TRUE(old);
    EXPECT_EQ(m.assets.at(3).id, "drums");
    EXPECT_EQ(old->by, "drums-2");
    // The derivation still names the old stems. Superseding records a successor without rewriting
    // the run.
    EXPECT_EQ(m.derivations.front().outputs, (std::vector<std::string>{"vocals", "drums", "bass"}));

    expect_clean();
    auto exported = tool({"export", "--format", "sha256sum", "--output", "checksums.txt"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // `sha256sum -c` run in the root accepts every line of the exported checksums, so they match
    // the new files.
    auto checked = run_program({"sha256sum", "-c", "checksums.txt"}, root());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_FALSE(contains(checked.out, "FAILED"));

    auto history = tool({"trace", "--verify", "drums"});
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_TRUE(contains(history.out, "\n  superseded by drums-2 at ")) << history.out;
    auto current = tool({"trace", "--json", "drums-2"});
    EXPECT_TRUE(contains(current.out, "\"supersedes\": [\n      \"drums\"\n    ]")) << current.out;
    auto shown = tool({"show"});
    EXPECT_TRUE(contains(shown.out, "    supersedes drums\n")) << shown.out;

    expect_revision("asset", "drums-2", "drums");
    // The part of the graph connected to the new version holds the old one and its run.
    auto part = tool({"graph", "--format", "json", "drums-2"});
    EXPECT_TRUE(contains(part.out, "\"id\": \"asset:drums\"")) << part.out;
    EXPECT_TRUE(contains(part.out, "\"id\": \"derivation:take1\"")) << part.out;
    const std::string prov = prov_summary();
    EXPECT_TRUE(contains(prov, "  derivation asset:drums-2 asset:drums prov:type=prov:Revision\n")) << prov;
    EXPECT_TRUE(contains(prov, "oskvel:superseded_by=asset:bass-2")) << prov;

    // An asset can be superseded once. A second attempt names the existing successor and fails.
    auto again = tool({"update", "--supersede", "drums"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "error: asset 'drums' is superseded by 'drums-2' already\n");
}

TEST_F(Follow, ASeparationRunAgainInPlaceSupersedesTheEarlierRun) {
    append(root() / "runs/take1/vocals.wav", "second run");
    std::string job = read_file(root() / "runs/take1/job.json");
    // Ten characters of the record are replaced, so job.json no longer matches the text imported
    // before, while vocals.wav has also changed.
    job.replace(job.find("1767225600"), 10, "1767312000");
    write_file(root() / "runs/take1/job.json", job);
    // This snapshot shows below that the rerun leaves the evaluations as they were.
    const std::vector<Evaluation> evaluations = manifest().evaluations;

    auto plain = tool({"import", "runs/take1/job.json"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(contains(plain.err, "resolve the conflict before importing")) << plain.err;

    // `--rerun` imports the record as take1-2. Only the changed vocals is registered anew, as
    // vocals-2 superseding vocals. drums and bass match their recorded bytes and are reused.
    auto rerun = tool({"import", "--rerun", "runs/take1/job.json"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.out,
              "Imported 'take1-2' (3 stems: 1 registered, 2 reused)\n"
              "  input:      final-mix (mixes/final-mix.wav) [resolved to an existing asset]\n"
              "  stem:       vocals-2 (runs/take1/vocals.wav) [registered, supersedes vocals]\n"
              "  stem:       drums (runs/take1/drums.wav) [reused]\n"
              "  stem:       bass (runs/take1/bass.wav) [reused]\n"
              "  derivation: take1-2 [supersedes take1]\n");
    const Manifest m = manifest();
    ASSERT_EQ(m.derivations.size(), 2u);
    EXPECT_EQ(supersession(m.derivations[0].ext).value().by, "take1-2");
    EXPECT_EQ(m.derivations[1].outputs, (std::vector<std::string>{"vocals-2", "drums", "bass"}));
    EXPECT_EQ(m.evaluations, evaluations);

    expect_clean();
    auto traced = tool({"trace", "--verify", "vocals"});
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_TRUE(contains(traced.out, "  superseded by vocals-2 at ")) << traced.out;
    EXPECT_TRUE(contains(traced.out, "    superseded by take1-2 at ")) << traced.out;
    auto downstream = tool({"trace", "final-mix"});
    EXPECT_TRUE(contains(downstream.out, "output:  vocals  runs/take1/vocals.wav  (stem)  [superseded by vocals-2]\n"))
        << downstream.out;
    expect_revision("derivation", "take1-2", "take1");
    expect_revision("asset", "vocals-2", "vocals");
    const std::string prov = prov_summary();
    EXPECT_TRUE(contains(prov, "  derivation asset:vocals-2 asset:vocals prov:type=prov:Revision\n")) << prov;
    EXPECT_TRUE(contains(prov, "oskvel:superseded_by=derivation:take1-2")) << prov;

    // A second `--rerun` of the same record finds take1-2 and changes nothing.
    auto same = tool({"import", "--rerun", "runs/take1/job.json"});
    EXPECT_EQ(same.out, "Already imported as 'take1-2'; job.json unchanged, nothing to do\n");
}

TEST_F(Follow, AMovedJobFolderIsRelocatedWithItsRecord) {
    fs::create_directories(root() / "stems");
    fs::rename(root() / "runs/take1", root() / "stems/a");
    auto status = tool({"status"});
    // status reports the moved record as `R` and suggests the relocate command, with the absolute
    // root that `tool` passed.
    EXPECT_TRUE(contains(status.out,
                         "R  runs/take1/job.json -> stems/a/job.json\n"
                         "   oskvel-project --project " +
                             root().string() + " relocate runs/take1/job.json stems/a/job.json\n"))
        << status.out;
    // The moved stems are matched to their old paths, so none is listed as unregistered (`?`).
    EXPECT_FALSE(contains(status.out, "?  ")) << status.out;

    // A moved file that no longer holds its bytes refuses the whole folder.
    const std::string before = manifest_text();
    // One extra byte in a single stem makes the whole relocate fail, and the manifest stays byte
    // for byte the same.
    append(root() / "stems/a/bass.wav", "x");
    auto refused = tool({"relocate", "runs/take1", "stems/a"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "error: stems/a/bass.wav does not hold the recorded bytes of asset 'bass'; nothing was relocated\n");
    EXPECT_EQ(manifest_text(), before);
    // Cutting the one appended byte restores the recorded contents, so the next relocate can
    // succeed.
    fs::resize_file(root() / "stems/a/bass.wav", fs::file_size(root() / "stems/a/bass.wav") - 1);

    // A trailing slash on the old folder is accepted. Assets are reported in manifest order, and
    // the job record comes last.
    auto moved = tool({"relocate", "runs/take1/", "stems/a"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out,
              "Relocated asset 'vocals': runs/take1/vocals.wav -> stems/a/vocals.wav\n"
              "Relocated asset 'drums': runs/take1/drums.wav -> stems/a/drums.wav\n"
              "Relocated asset 'bass': runs/take1/bass.wav -> stems/a/bass.wav\n"
              "Relocated job record of derivation 'take1': runs/take1/job.json -> stems/a/job.json\n");
    expect_clean();
    auto traced = tool({"trace", "--verify", "vocals"});
    EXPECT_EQ(traced.status, 0) << traced.out << traced.err;

    // One record on its own, by its path.
    fs::rename(root() / "listening/final-vs-alt.json", root() / "final-vs-alt.json");
    auto record = tool({"relocate", "listening/final-vs-alt.json", "final-vs-alt.json"});
    ASSERT_EQ(record.status, 0) << record.err;
    EXPECT_EQ(record.out,
              "Relocated comparison record of evaluation 'final-mix-vs-alt-mix': listening/final-vs-alt.json -> "
              "final-vs-alt.json\n");
    expect_clean();
}

TEST_F(Follow, RolesChangeAndAFolderIsRemovedByItsPath) {
    fs::create_directories(root() / "refs");
    write_file(root() / "refs/kick.wav", "kick");
    write_file(root() / "refs/snare.wav", "snare");
    // Both files in `refs` are registered with the default role `mix`.
    ASSERT_EQ(tool({"add", "--recursive", "refs"}).status, 0);

    // Folders and asset ids can be mixed. Each matched asset gets one line with its old and new
    // role.
    auto changed = tool({"role", "reference", "refs", "final-mix"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out,
              "Changed role of asset 'kick' (refs/kick.wav): mix -> reference\n"
              "Changed role of asset 'snare' (refs/snare.wav): mix -> reference\n"
              "Changed role of asset 'final-mix' (mixes/final-mix.wav): mix -> reference\n");
    auto again = tool({"role", "reference", "refs/kick.wav"});
    EXPECT_EQ(again.out, "Asset 'kick' has role reference already (refs/kick.wav); nothing to do\n");
    // `--role` limits verify to assets of that role, which now includes the refs files.
    auto verified = tool({"verify", "--role", "reference"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(contains(verified.out, "verified  refs/snare.wav\n")) << verified.out;

    const std::string before = manifest_text();
    // `runs` holds the derivation's stems, so the whole removal is refused, including the refs
    // assets given with it.
    auto named = tool({"remove", "refs", "runs"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "error: asset 'vocals' is still named by derivation 'take1'; remove it first\n");
    EXPECT_EQ(tool({"role", "stem", "nowhere"}).err, "error: no asset 'nowhere' in this project\n");
    // Neither refused command changed the manifest.
    EXPECT_EQ(manifest_text(), before);

    auto removed = tool({"remove", "refs/"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed asset 'kick' (refs/kick.wav)\nRemoved asset 'snare' (refs/snare.wav)\n");
    // remove drops only the record. The files stay on disk, and status then lists them as
    // unregistered.
    EXPECT_TRUE(fs::exists(root() / "refs/kick.wav"));
    auto status = tool({"status"});
    EXPECT_EQ(status.out, "?  refs/kick.wav\n?  refs/snare.wav\n");
    EXPECT_EQ(tool({"verify"}).status, 0);
}

}  // namespace
}  // namespace oskvel
