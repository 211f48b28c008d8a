// The example records of examples/records/: the README shows them as they are, and they import
// into the example project as the README says, becoming the derivation and the evaluation that
// their members describe. (tests/doc/manpage_test.cpp holds the manual page to the same files.)
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/manifest/load.hpp"
#include "json/reader.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::source_dir;
using testing::TempDir;

// Paths are in the source tree, not in a copy, so the test reads the files exactly as they are
// checked in.
fs::path example(const char* name) { return source_dir() / "examples" / "records" / name; }

// A parse failure is recorded as a non-fatal failure, and a default Value is returned so the test
// goes on.
json::Value parsed(const fs::path& file) {
    auto value = json::parse(read_file(file));
    EXPECT_TRUE(value.has_value()) << file;
    return value ? std::move(*value) : json::Value();
}

// A missing key throws. Google Test reports the uncaught exception as a failure of the running
// test.
const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* found = object.as_object().find(key);
    if (found == nullptr) throw std::runtime_error("no member " + std::string(key));
    return *found;
}

TEST(ExampleRecords, TheReadmeShowsThemVerbatim) {
    const std::string readme = read_file(source_dir() / "README.md");
    for (const char* name : {"job.json", "comparison.json"}) {
        const std::string record = read_file(example(name));
        ASSERT_FALSE(record.empty()) << name;
        // The README must hold the backquoted path, a colon, a blank line, a `json` fence and the
        // file's exact bytes. The closing fence follows the record directly, so the record must
        // end in a newline.
        const std::string shown = "`examples/records/" + std::string(name) + "`:\n\n```json\n" + record + "```\n";
        EXPECT_NE(readme.find(shown), std::string::npos) << "the README does not show " << name;
    }
}

TEST(ExampleRecords, ImportIntoTheExampleProject) {
    TempDir dir;
    const fs::path root = dir / "demo";
    testing::copy_demo(root);
    // The job record beside the stems that it names, the comparison record anywhere.
    fs::copy_file(example("job.json"), root / "runs" / "take1" / "job.json", fs::copy_options::overwrite_existing);
    fs::copy_file(example("comparison.json"), root / "listening" / "example.json");

    const std::vector<std::vector<std::string>> steps = {
        {"init"},
        {"add", "mixes/final-mix.wav"},
        {"add", "mixes/alt-mix.wav"},
        {"import", "runs/take1/job.json"},
        {"import", "listening/example.json"},
        {"verify"},
    };
    // The steps run in order, each on the manifest the earlier ones wrote. init comes first, and
    // both mixes are added before the records are imported.
    for (const auto& step : steps) {
        const testing::RunResult r = run_tool(step, root);
        ASSERT_EQ(r.status, 0) << step.front() << " " << step.back() << ": " << r.err;
        EXPECT_EQ(r.err, "") << step.front();
    }

    const auto loaded = load_manifest(root);
    ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
    const Manifest& manifest = loaded->manifest;

    const json::Value job = parsed(example("job.json"));
    ASSERT_EQ(manifest.derivations.size(), 1U);
    const Derivation& derivation = manifest.derivations[0];
    EXPECT_EQ(derivation.id, "take1");
    EXPECT_EQ(derivation.inputs, std::vector<std::string>{"final-mix"});
    std::vector<std::string> stems;
    // The stems in the record, in record order, are what the derivation must list as its outputs.
    for (const json::Value& stem : member(job, "stems").as_array()) stems.push_back(stem.as_string());
    EXPECT_EQ(derivation.outputs, stems);
    EXPECT_EQ(derivation.tool_version, member(job, "engine_version").as_string());
    ASSERT_TRUE(derivation.params.has_value());
    // The derivation's `params` must hold the record's `preset` as the same JSON value.
    EXPECT_EQ(*derivation.params->find("preset"), member(job, "preset"));

    const json::Value comparison = parsed(example("comparison.json"));
    ASSERT_EQ(manifest.evaluations.size(), 1U);
    const Evaluation& evaluation = manifest.evaluations[0];
    std::vector<std::string> assets;
    std::string preferred;
    const json::Value& result = member(comparison, "result");
    // The candidate whose label equals `result.preference` gives the expected preferred asset. If
    // no label matches, `preferred` stays empty.
    for (const json::Value& candidate : member(comparison, "candidates").as_array()) {
        assets.push_back(member(candidate, "asset").as_string());
        if (member(candidate, "label") == member(result, "preference")) preferred = assets.back();
    }
    EXPECT_EQ(evaluation.candidates, assets);
    EXPECT_EQ(evaluation.preference, preferred);
    EXPECT_EQ(evaluation.confidence, member(result, "confidence"));
    EXPECT_EQ(evaluation.created_at, member(comparison, "completed_at").as_string());
    // The record path is stored relative to the project root.
    EXPECT_EQ(evaluation.record.path, "listening/example.json");
}

}  // namespace
}  // namespace oskvel
