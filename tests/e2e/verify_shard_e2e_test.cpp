// verify --shard through the built binary: the shares of N machines cover the assets and the
// comparison records once each, keep them as the manifest changes, and narrow the other
// selections; a bad K/N is a command-line error.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "core/team/shard.hpp"
#include "json/reader.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::write_file;

class VerifyShard : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override { ASSERT_EQ(tool({"init", "--name", "p"}).status, 0); }
    RunResult tool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--project", root().string()});
        return testing::run_tool(args);
    }

    // Appends assets named `prefix`0, `prefix`1, ... with their files, of the role given.
    void append_assets(const std::string& prefix, int count, const std::string& role = "stem") const {
        Manifest m = manifest();
        for (int i = 0; i < count; ++i) {
            const std::string id = prefix + std::to_string(i);
            const std::string path = role + "/" + id + ".wav";
            fs::create_directories(root() / role);
            write_file(root() / path, id);
            m.assets.push_back(
                {id, path, sha256_hex(id), id.size(), role, "2024-01-01T00:00:00Z", std::nullopt, std::nullopt});
        }
        ASSERT_TRUE(save(m));
    }
    void append_record(const std::string& id) const {
        Manifest m = manifest();
        fs::create_directories(root() / "evals");
        write_file(root() / "evals" / (id + ".json"), id);
        m.evaluations.push_back({id,
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 "2024-01-01T00:00:00Z",
                                 {"evals/" + id + ".json", sha256_hex(id), {}},
                                 {}});
        ASSERT_TRUE(save(m));
    }

    // "asset:ID" or "record:ID" of each entry that `verify --json` with `args` verified.
    std::vector<std::string> verified(std::vector<std::string> args) const {
        args.insert(args.begin(), {"verify", "--no-stamp", "--json"});
        const RunResult r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> entries;
        for (std::size_t at = 0; at < r.out.size();) {
            const std::size_t end = r.out.find('\n', at);
            auto line = json::parse(std::string_view(r.out).substr(at, end - at));
            EXPECT_TRUE(line && line->is_object()) << r.out;
            if (!line || !line->is_object()) break;
            const json::Object& o = line->as_object();
            if (o.find("kind")->as_string() != "summary") {
                EXPECT_EQ(o.find("status")->as_string(), "verified");
                entries.push_back(o.find("kind")->as_string() + ":" + o.find("id")->as_string());
            }
            at = end + 1;
        }
        return entries;
    }
};

// Which share each entry fell in, over the N runs; an entry in two shares fails the test.
std::map<std::string, std::uint64_t> shares_of(const std::function<std::vector<std::string>(std::string)>& run,
                                               std::uint64_t n) {
    std::map<std::string, std::uint64_t> share;
    for (std::uint64_t k = 1; k <= n; ++k) {
        for (const std::string& entry : run(std::to_string(k) + "/" + std::to_string(n))) {
            EXPECT_TRUE(share.emplace(entry, k).second) << entry << " in shares " << share[entry] << " and " << k;
        }
    }
    return share;
}

TEST_F(VerifyShard, SharesCoverEverythingOnceAndKeepTheirEntriesAsTheManifestChanges) {
    append_assets("take", 30);
    append_record("cmp-a");
    append_record("cmp-b");
    append_record("cmp-c");
    auto run = [&](const std::string& shard) { return verified({"--shard", shard}); };
    const std::vector<std::string> all = verified({});
    ASSERT_EQ(all.size(), 33u);

    for (const std::uint64_t n : {1u, 3u, 4u}) {
        SCOPED_TRACE(n);
        const auto before = shares_of(run, n);
        EXPECT_EQ(before.size(), all.size());
        for (const std::string& entry : all) {
            ASSERT_TRUE(before.contains(entry)) << entry;
            EXPECT_EQ(before.at(entry), shard_of(entry.substr(entry.find(':') + 1), n)) << entry;
        }
    }

    // The manifest grows by appends, and loses its first asset: no entry moves to another share.
    const auto before = shares_of(run, 4);
    append_assets("later", 20);
    append_record("cmp-d");
    Manifest m = manifest();
    m.assets.erase(m.assets.begin());
    ASSERT_TRUE(save(m));
    const auto after = shares_of(run, 4);
    EXPECT_EQ(after.size(), 53u);
    for (const auto& [entry, k] : before) {
        if (entry == "asset:take0") {
            EXPECT_FALSE(after.contains(entry));
            continue;
        }
        ASSERT_TRUE(after.contains(entry)) << entry;
        EXPECT_EQ(after.at(entry), k) << entry;
    }
}

TEST_F(VerifyShard, NarrowsTheOtherSelectionsAndAnEmptyShareIsNoError) {
    append_assets("stem", 8, "stem");
    append_assets("mix", 8, "mix");
    append_record("cmp");
    // What a selection keeps, narrowed to a share by the documented rule.
    auto expected = [](const std::vector<std::string>& entries, std::uint64_t k, std::uint64_t n) {
        std::vector<std::string> kept;
        for (const std::string& e : entries) {
            if (shard_of(e.substr(e.find(':') + 1), n) == k) kept.push_back(e);
        }
        return kept;
    };
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{"--role", "mix"}, {"stem"}, {"mix/mix3.wav", "evals"}, {"--older-than", "1d"}}) {
        SCOPED_TRACE(selection.front());
        const std::vector<std::string> whole = verified(selection);
        ASSERT_FALSE(whole.empty());
        for (std::uint64_t k = 1; k <= 2; ++k) {
            std::vector<std::string> args = selection;
            args.insert(args.end(), {"--shard", std::to_string(k) + "/2"});
            EXPECT_EQ(verified(args), expected(whole, k, 2)) << k;
        }
    }

    // A path that names something keeps doing so when its files are all in another share: the
    // share is empty, and that is no error. A path that names nothing is the error it was.
    const std::uint64_t other = 3 - shard_of("mix3", 2);
    const RunResult empty = tool({"verify", "mix/mix3.wav", "--shard", std::to_string(other) + "/2"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out,
              "nothing to verify: no selected asset or record falls in shard " + std::to_string(other) + "/2\n");
    EXPECT_EQ(empty.err, "");
    const RunResult nothing = tool({"verify", "mix/none.wav", "--shard", "1/2"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "error: no asset or record matches the selection\n");
}

TEST_F(VerifyShard, ABadShareIsACommandLineError) {
    for (const char* bad : {"0/2", "3/2", "2", "1/0", "a/b", "-1/2", "1/2/3", ""}) {
        const RunResult r = tool({"verify", "--shard", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "");
        // The error line, then the usage as after every command-line error.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "error: --shard: '" + std::string(bad) +
                      "' is not a shard: K/N, two whole numbers with K from 1 to N (such as 2/4)\n")
            << bad;
    }
}

}  // namespace
}  // namespace oskvel
