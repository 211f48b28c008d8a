// trace and graph over a small fixture project (tests/core/lineage/project): golden outputs for
// every format, the chains of hand-edited manifests (cycles, references to no asset), the
// re-hash of trace --verify, and Graphviz reading every DOT output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/lineage/graph.hpp"
#include "core/lineage/trace.hpp"
#include "core/manifest/load.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The fixture lives in the source tree, so tests that change files work on a copy (copy_fixture).
fs::path fixture() { return testing::source_dir() / "tests/core/lineage/project"; }

// value() assumes the fixture loads; each call rereads it, so every test gets a fresh Manifest.
Manifest fixture_manifest() { return load_records(fixture()).value(); }

// Compares with tests/core/lineage/golden/NAME; OSKVEL_UPDATE_GOLDEN=1 rewrites the file
// instead, for a change of output that is meant (review the diff).
void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path path = testing::source_dir() / "tests/core/lineage/golden" / name;
    // Only the exact value "1" rewrites; any other value, or none, compares.
    if (const char* update = std::getenv("OSKVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        write_file(path, actual);
        return;
    }
    EXPECT_EQ(actual, read_file(path)) << "golden file " << name;
}

// A copy of the fixture that a test may change.
void copy_fixture(const fs::path& to) { fs::copy(fixture(), to, fs::copy_options::recursive); }

// Builds a minimal record for hand-made manifests. The path defaults to the id plus ".wav", so "a"
// is stored at "a.wav". The hash is a fixed 64-character string, since these tests never read
// files.
Asset asset(std::string id, std::string path = "") {
    Asset a;
    a.id = std::move(id);
    a.path = path.empty() ? a.id + ".wav" : std::move(path);
    a.sha256 = std::string(64, 'a');
    a.role = "stem";
    a.added_at = "2024-01-01T00:00:00Z";
    return a;
}

// Derivation counterpart of asset(): inputs and outputs are asset ids, with a fixed tool and time,
// which the text outputs below expect as "(tool)".
Derivation derivation(std::string id, std::vector<std::string> inputs, std::vector<std::string> outputs) {
    Derivation d;
    d.id = std::move(id);
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    d.tool = "tool";
    d.created_at = "2024-01-01T00:00:00Z";
    return d;
}

TEST(LineageGolden, TracesOfTheFixture) {
    const struct {
        const char* asset;
        bool json;
        const char* golden;
    } cases[] = {
        {"master", false, "trace-master.txt"},        // inputs made by one derivation: shown once
        {"vocals", false, "trace-vocals.txt"},        // both ways, and an evaluation-free asset
        {"masters/alt.wav", false, "trace-alt.txt"},  // by path; an input that names no asset
        {"master", true, "trace-master.json"},       {"alt", true, "trace-alt.json"},
    };
    // Each case loads the manifest again and traces by id or by stored path. The JSON and text
    // renderings are compared against separate golden files.
    for (const auto& c : cases) {
        auto t = trace_asset(fixture_manifest(), c.asset);
        ASSERT_TRUE(t) << c.asset;
        expect_golden(c.golden, c.json ? trace_json(*t) : trace_text(*t));
    }
}

TEST(LineageGolden, GraphOfTheFixtureInEveryFormat) {
    // std::nullopt asks for the whole project rather than the part around one asset.
    auto g = build_graph(fixture_manifest(), std::nullopt);
    ASSERT_TRUE(g);
    expect_golden("graph.dot", graph_dot(*g));
    expect_golden("graph.mmd", graph_mermaid(*g));
    expect_golden("graph.json", graph_json(*g));
}

// Paths are matched after "./", doubled and trailing slashes are dropped, but "..", which would
// need the filesystem, is not resolved. The error quotes the name with control characters escaped,
// so "\n" appears as backslash-n.
TEST(Trace, NamesAnAssetByIdOrStoredPathAndRefusesOthers) {
    const struct {
        const char* name;
        const char* expected;  // the traced asset's id, or the error
    } cases[] = {
        {"drums", "drums"},
        {"runs/take1/drums.wav", "drums"},
        {"./runs//take1/drums.wav/", "drums"},
        {"runs/take1/../take1/drums.wav", "no asset 'runs/take1/../take1/drums.wav' in this project"},
        {"ghost", "no asset 'ghost' in this project"},
        {"bad\nname", "no asset 'bad\\nname' in this project"},
    };
    for (const auto& c : cases) {
        auto t = trace_asset(fixture_manifest(), c.name);
        // On success the traced asset is found by its index into the trace's own copy of the
        // manifest.
        EXPECT_EQ(t ? t->manifest.assets[t->asset].id : t.error().text(), c.expected) << c.name;
    }
}

// a and b are each made from the other, and self makes a from a; tracing must stop rather than
// loop.
TEST(Trace, CyclesFromHandEditsEndAtTheRepeatedDerivation) {
    Manifest m;
    m.assets = {asset("a"), asset("b")};
    m.derivations = {derivation("ab", {"a"}, {"b"}), derivation("ba", {"b"}, {"a"}), derivation("self", {"a"}, {"a"})};
    auto t = trace_asset(m, "a");
    ASSERT_TRUE(t);
    // Encodes each step as depth, 'd' or 'a' with its index in the manifest, and 'r' when the
    // record was already shown. "4d1r" is derivation ba (index 1), met again at depth 4.
    auto shape = [](const std::vector<ChainStep>& chain) {
        std::string s;
        for (const ChainStep& step : chain) {
            s += std::to_string(step.depth) + (step.derivation ? "d" : "a") + std::to_string(step.index) +
                 (step.repeated ? "r" : "") + " ";
        }
        return s;
    };
    // Made by ba (from b, made by ab from a, made by ba and self again) and by self.
    EXPECT_EQ(shape(t->upstream), "0d1 1a1 2d0 3a0 4d1r 4d2 5a0 6d1r 6d2r 0d2r ");
    // Counts distinct derivations, ab, ba and self, not steps: the chain has six derivation steps.
    EXPECT_EQ(Trace::derivation_count(t->upstream), 3u);
    // Downstream mirrors upstream: a feeds ab (d0), which makes b, which feeds ba, and so on.
    EXPECT_EQ(shape(t->downstream), "0d0 1a1 2d1 3a0 4d0r 4d2 5a0 6d0r 6d2r 0d2r ");
    const std::string text = trace_text(*t);
    EXPECT_NE(text.find("Upstream (3):\n  made by ba  (tool)\n"), std::string::npos) << text;
    // A repeated derivation is printed by name with a back reference instead of its fields again.
    EXPECT_NE(text.find("made by self  (shown above)\n"), std::string::npos) << text;
}

// Depth grows by one per derivation and one per input. d100 is depth 0, a99 depth 1, d90 depth 20
// and a0 depth 199.
TEST(Trace, ALongChainIsIndentedToALimitAndNumberedPastIt) {
    // a0 -> d1 -> a1 -> ... -> d100 -> a100: traced from a100, 200 levels deep.
    Manifest m;
    for (int i = 0; i <= 100; ++i) m.assets.push_back(asset("a" + std::to_string(i)));
    for (int i = 1; i <= 100; ++i) {
        m.derivations.push_back(
            derivation("d" + std::to_string(i), {"a" + std::to_string(i - 1)}, {"a" + std::to_string(i)}));
    }
    auto t = trace_asset(m, "a100");
    ASSERT_TRUE(t);
    const std::string text = trace_text(*t);
    // Indent is 2 spaces plus 2 per level, so depth 20 sits at 42. From depth 21 on the indent
    // stays at 42, and a "[depth N]" prefix carries the level.
    const std::string deepest(42, ' ');
    for (const std::string& line : std::vector<std::string>{
             "  made by d100  (tool)\n", "    input:   a99  a99.wav  (stem)\n", deepest + "made by d90  (tool)\n",
             deepest + "  created: 2024-01-01T00:00:00Z\n", deepest + "[depth 21] input:   a89  a89.wav  (stem)\n",
             deepest + "[depth 198] made by d1  (tool)\n", deepest + "[depth 199] input:   a0  a0.wav  (stem)\n"}) {
        EXPECT_NE(text.find("\n" + line), std::string::npos) << line;
    }
    // No line is indented deeper than a derivation's fields at the limit.
    std::istringstream lines(text);
    std::size_t widest = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) widest = std::max(widest, line.find_first_not_of(' '));
    }
    // 44 is the 42-space limit plus the two extra spaces of a derivation's fields, such as
    // "created:".
    EXPECT_EQ(widest, deepest.size() + 2);
}

TEST(Trace, VerifyMarksEachFileOnTheChainAndWritesNothing) {
    TempDir tmp;
    const fs::path root = tmp / "p";
    copy_fixture(root);
    // Same size as the stored file, so only re-hashing can tell it changed.
    write_file(root / "masters/master.wav", "THE MASTER\n");  // same size, other bytes
    fs::remove(root / "runs/take1/job.json");
    fs::remove(root / "runs/take1/vocals.wav");
    const std::string before = read_file(root / "oskvel.project.json");

    // The third argument turns on verification; with it, checks holds one optional status per
    // asset, job and record in manifest order.
    auto t = trace(root, "master", true);
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_TRUE(t->checks);
    // nullopt marks records not on master's chain; alt and notes are never hashed.
    const ChainChecks& c = *t->checks;
    using S = std::optional<Status>;
    // take1, vocals, drums, master, alt, notes
    EXPECT_EQ(c.assets, (std::vector<S>{Status::Verified, Status::Missing, Status::Verified, Status::Modified,
                                        std::nullopt, std::nullopt}));
    EXPECT_EQ(c.jobs, (std::vector<S>{Status::Missing, std::nullopt, std::nullopt}));
    EXPECT_EQ(c.records, (std::vector<S>{Status::Verified}));
    // 3 verified (take1, drums, the record), 1 modified (master) and 2 missing (vocals, the job
    // file), matching the status vectors above.
    EXPECT_EQ(c.verified, 3u);
    EXPECT_EQ(c.modified, 1u);
    EXPECT_EQ(c.missing, 2u);
    EXPECT_FALSE(c.all_verified());

    const std::string text = trace_text(*t);
    for (const char* line :
         {"  path:          masters/master.wav  [modified]\n",
          "    input:   vocals  runs/take1/vocals.wav  (stem)  [missing]\n",
          "job:     runs/take1/job.json (sha256 "
          "5077e79c0335c145eb0e8d54984d9e60a8d014b302576c0af4cd7bf5eea8d4a1)  [missing]\n",
          "(sha256 a845e7042959763d647d6511d11c078de0f0f33e9ca9d323fb263a2298b8d4af)  [verified]\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(trace_json(*t).find("\"status\": \"modified\""), std::string::npos);

    // No stamp, no lock file.
    EXPECT_EQ(read_file(root / "oskvel.project.json"), before);
    EXPECT_FALSE(fs::exists(root / ".oskvel.project.lock"));

    // A file that cannot be read ends the check, as it ends verify.
    fs::remove(root / "runs/take1/drums.wav");
    // A directory in place of a file makes reading fail, and the whole trace returns an error
    // rather than a per-file status. The expected text carries the Linux errno 21 message.
    fs::create_directory(root / "runs/take1/drums.wav");
    auto unreadable = trace(root, "master", true);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "cannot read " + (root / "runs/take1/drums.wav").string() + ": Is a directory (os error 21)");

    // The untouched fixture: everything on vocals' chain, both up and down, verifies.
    auto clean = trace(fixture(), "vocals", true);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->checks->all_verified());
    EXPECT_EQ(clean->checks->verified, 5u);  // vocals, take1, master, alt and the job record of sep-take1
}

// Keys come out in graph node order, so tests can compare both membership and order.
std::vector<std::string> node_keys(const Graph& g) {
    std::vector<std::string> keys;
    for (const GraphNode& n : g.nodes) keys.push_back(g.key(n));
    return keys;
}

TEST(Graph, APartHoldsWhatIsConnectedToTheAsset) {
    using Keys = std::vector<std::string>;
    const struct {
        const char* asset;
        Keys keys;
    } cases[] = {
        {"notes.txt", {"asset:notes"}},
        {"take1",
         {"asset:take1", "asset:vocals", "asset:drums", "asset:master", "asset:alt", "asset:ghost",
          "derivation:sep-take1", "derivation:master-take1", "derivation:alt-take1", "evaluation:master-vs-alt"}},
    };
    for (const auto& c : cases) {
        auto g = build_graph(fixture_manifest(), std::string(c.asset));
        ASSERT_TRUE(g) << c.asset;
        EXPECT_EQ(node_keys(*g), c.keys) << c.asset;
    }
    auto unknown = build_graph(fixture_manifest(), std::string("nothing"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "no asset 'nothing' in this project");
}

// Names that DOT and Mermaid would read as syntax, each an id, a path and a role.
Manifest awkward_manifest() {
    Manifest m;
    const char* names[] = {"a\"b",   "back\\slash\\", "line\nbreak", "end",     "{x} [y] (z)", "\xc3\xbcn\xc3\xaf",
                           "#quot;", "<b>&amp;</b>",  "->",          "x|y`*_~", "-- comment",  "//",
                           "\\\"",   "subgraph"};
    for (const char* n : names) {
        Asset a = asset(n, std::string("dir/") + n);
        a.role = n;
        m.assets.push_back(a);
    }
    // The first derivation's third input, "missing \"id\"", names no asset and becomes one extra
    // node.
    m.derivations = {derivation("\"d\\", {names[0], names[1], "missing \"id\""}, {names[2], names[3]}),
                     derivation("node", {names[4]}, {names[5], names[6]})};
    m.derivations[0].params = json::Object{};
    m.derivations[0].params->push_back("preset", json::Value(std::string("\\l \"q\"")));
    Evaluation e;
    e.id = "edge";
    e.candidates = {names[7], names[8], names[9], names[10], names[11], names[12], names[13]};
    e.preference = names[12];
    e.confidence = json::Value(std::string("\"very\" \\ sure"));
    m.evaluations = {e};
    return m;
}

TEST(Graph, GraphvizReadsEveryNameAsOneNode) {
    auto g = build_graph(awkward_manifest(), std::nullopt);
    ASSERT_TRUE(g);
    // 14 assets, 1 for the unmatched input, 2 derivations and 1 evaluation make 18 nodes.
    ASSERT_EQ(g->nodes.size(), 14u + 1 + 2 + 1);  // the assets, the dangling id, the derivations, the evaluation
    TempDir tmp;
    write_file(tmp / "graph.dot", graph_dot(*g));
    // Needs Graphviz's dot on PATH; the test renders the DOT to SVG and counts what was drawn.
    auto svg = testing::run_program({"dot", "-Tsvg", (tmp / "graph.dot").string()});
    ASSERT_EQ(svg.status, 0) << svg.err;
    // Empty stderr also rules out warnings, which dot gives for input it had to guess at.
    EXPECT_EQ(svg.err, "");
    // A name that broke out of its quotes would add, merge or lose nodes and edges.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = svg.out.find(what); at != std::string::npos; at = svg.out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("class=\"node\""), g->nodes.size());
    EXPECT_EQ(count("class=\"edge\""), g->edges.size());
    // The node title keeps the quote, written by SVG as an entity.
    EXPECT_NE(svg.out.find("<title>asset:a&quot;b</title>"), std::string::npos);
}

TEST(Graph, MermaidKeepsEveryLabelInsideItsQuotes) {
    auto g = build_graph(awkward_manifest(), std::nullopt);
    ASSERT_TRUE(g);
    const std::string chart = graph_mermaid(*g);
    // Node ids are a letter from a, x, d, e plus a number. Labels sit in quotes inside [], () or
    // {{}} and may hold no quote, angle bracket or backtick, so names must reach the chart as
    // entity codes.
    const std::regex node(R"(  [axde][0-9]+(\["[^"<>`]*"\]|\("[^"<>`]*"\)|\{\{"[^"<>`]*"\}\}))");
    const std::regex edge(R"(  [axde][0-9]+ (-->|==>\|preferred\|) [axde][0-9]+)");
    const std::regex style(R"(  style x[0-9]+ stroke-dasharray: 5 5)");
    std::istringstream lines(chart);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "flowchart LR");
    std::size_t nodes = 0;
    std::size_t edges = 0;
    while (std::getline(lines, line)) {
        // <br/> is ours; the names' own angle brackets are entity codes.
        const std::string plain = std::regex_replace(line, std::regex("<br/>"), " ");
        if (std::regex_match(plain, node)) {
            ++nodes;
        } else if (std::regex_match(plain, edge)) {
            ++edges;
        } else {
            // Any line that is neither node nor edge must be the dashed style line for an x node,
            // so stray text fails here.
            EXPECT_TRUE(std::regex_match(plain, style)) << line;
        }
    }
    EXPECT_EQ(nodes, g->nodes.size());
    EXPECT_EQ(edges, g->edges.size());
}

TEST(Graph, EveryRecordIsANodeOfItsOwnWhateverItsNameShows) {
    Manifest m;
    // Ids that print alike: a line feed and a backslash with an n, two bytes that are not
    // UTF-8, ids that a hand edit doubled, and an id that reads like a doubled one's key.
    m.assets = {asset("a\nb", "1.wav"), asset("a\\nb", "2.wav"), asset("\xff", "3.wav"),  asset("\xfe", "4.wav"),
                asset("dup", "5.wav"),  asset("dup", "6.wav"),   asset("#2:dup", "7.wav")};
    // Both derivations share the id "run", and e is added twice, so derivations and evaluations
    // are doubled as well as assets.
    m.derivations = {derivation("run", {"a\nb", "\xff"}, {"a\\nb"}), derivation("run", {"dup"}, {"\xfe"})};
    Evaluation e;
    e.id = "ev";
    e.candidates = {"dup", "#2:dup"};
    m.evaluations = {e, e};
    auto g = build_graph(m, std::nullopt);
    ASSERT_TRUE(g);
    // 7 assets, 2 derivations and 2 evaluations make 11, each with its own node.
    const std::size_t nodes = 7 + 2 + 2;
    ASSERT_EQ(g->nodes.size(), nodes);
    const std::vector<std::string> keys = node_keys(*g);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), nodes);
    // Keys escape a line feed as backslash-n and double a real backslash, so "a\nb" and "a\\nb"
    // stay distinct.
    EXPECT_EQ(keys[0], "asset:a\\nb");
    EXPECT_EQ(keys[1], "asset:a\\\\nb");
    // The second "dup" is keyed "asset#2:dup", which differs from the key "asset:#2:dup" of the
    // asset whose id is "#2:dup".
    EXPECT_EQ(keys[5], "asset#2:dup");

    TempDir tmp;
    write_file(tmp / "graph.dot", graph_dot(*g));
    auto svg = testing::run_program({"dot", "-Tsvg", (tmp / "graph.dot").string()});
    ASSERT_EQ(svg.status, 0) << svg.err;
    std::size_t drawn = 0;
    for (auto at = svg.out.find("class=\"node\""); at != std::string::npos;
         at = svg.out.find("class=\"node\"", at + 1)) {
        ++drawn;
    }
    EXPECT_EQ(drawn, nodes);

    write_file(tmp / "graph.json", graph_json(*g));
    // surrogateescape lets Python load the non-UTF-8 bytes in ids. The script prints the count of
    // distinct node ids and whether every edge end is one of them.
    auto ids = testing::run_program({"/usr/bin/python3", "-c",
                                     "import json, sys; d = json.load(open(sys.argv[1], errors='surrogateescape')); "
                                     "n = {x['id'] for x in d['nodes']}; "
                                     "print(len(n), all(e['from'] in n and e['to'] in n for e in d['edges']))",
                                     (tmp / "graph.json").string()});
    ASSERT_EQ(ids.status, 0) << ids.err;
    EXPECT_EQ(ids.out, std::to_string(nodes) + " True\n");

    const std::string chart = graph_mermaid(*g);
    // Captures the chart id of each node line; a collision would leave fewer than 11.
    const std::regex node_line(R"(  ([axde][0-9]+)[\[\(\{].*)");
    std::set<std::string> chart_ids;
    std::istringstream lines(chart);
    for (std::string line; std::getline(lines, line);) {
        if (std::smatch match; std::regex_match(line, match, node_line)) chart_ids.insert(match[1]);
    }
    EXPECT_EQ(chart_ids.size(), nodes) << chart;
}

TEST(Graph, GraphvizShowsEveryLabelAsItIs) {
    // Graphviz reads entities in a label: each of these must be drawn as written.
    Manifest m;
    // Ids, a path and a role that already look like HTML entities must not be decoded by Graphviz.
    m.assets = {asset("a&amp;b", "x&lt;y.wav"), asset("c&#38;d")};
    m.assets[1].role = "r&quot;";
    auto g = build_graph(m, std::nullopt);
    ASSERT_TRUE(g);
    TempDir tmp;
    write_file(tmp / "graph.dot", graph_dot(*g));
    auto svg = testing::run_program({"dot", "-Tsvg", (tmp / "graph.dot").string()});
    ASSERT_EQ(svg.status, 0) << svg.err;
    // SVG writes & as &amp; in its text.
    for (const char* text : {">a&amp;amp;b</text>", ">x&amp;lt;y.wav</text>", ">c&amp;#38;d</text>",
                             ">r&amp;quot; &#160;aaaaaaaaaaaa</text>"}) {
        EXPECT_NE(svg.out.find(text), std::string::npos) << text << "\n" << svg.out;
    }
}

}  // namespace
}  // namespace oskvel
