// Commands racing files that are swapped, again and again, for symbolic links to files outside
// the project: the bytes hashed are always those of the file that was confined, so nothing
// from outside is ever recorded, reported as verified, or quoted in a message.
#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "core/commands/add.hpp"
#include "core/commands/init.hpp"
#include "core/commands/status.hpp"
#include "core/commands/verify.hpp"
#include "core/imports/import.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int ROUNDS = 300;                             // commands run per race
constexpr auto TIME_BUDGET = std::chrono::seconds(20);  // per race, whatever the machine
constexpr std::size_t MAX_SWAPS = 20'000'000;           // the swapper's own bound

// Exchanges each pair of entries (renameat2 with RENAME_EXCHANGE, so both names always exist)
// in a thread of its own, round after round, until it is destroyed.
class Swapper {
public:
    explicit Swapper(std::vector<std::pair<fs::path, fs::path>> pairs)
        : pairs_(std::move(pairs)), thread_([this](std::stop_token stop) {
              for (std::size_t n = 0; n < MAX_SWAPS && !stop.stop_requested(); ++n) {
                  const auto& [a, b] = pairs_[n % pairs_.size()];
                  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
              }
          }) {}
    [[nodiscard]] std::size_t swaps() const { return swaps_; }

private:
    const std::vector<std::pair<fs::path, fs::path>> pairs_;
    std::atomic<std::size_t> swaps_{0};
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

// A project in dir/proj beside a directory dir/outside, and the swap of `rel` (a regular file,
// or a directory) for a link to the entry of the same name outside.
class SwapRace : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(outside_);
        ASSERT_TRUE(init(root_, "race"));
        write_file(dir_ / "x", "x");
        fs::create_symlink("x", dir_ / "y");
        if (::renameat2(AT_FDCWD, (dir_ / "x").c_str(), AT_FDCWD, (dir_ / "y").c_str(), RENAME_EXCHANGE) != 0) {
            GTEST_SKIP() << "this file system cannot exchange two names";
        }
    }

    // `rel` inside with `inside_bytes`, and its twin outside with `outside_bytes`.
    void write_both(const std::string& rel, const std::string& inside_bytes, const std::string& outside_bytes) const {
        fs::create_directories((root_ / rel).parent_path());
        fs::create_directories((outside_ / rel).parent_path());
        write_file(root_ / rel, inside_bytes);
        write_file(outside_ / rel, outside_bytes);
    }

    // The entry `rel` and, beside it, a link to its twin outside: the pair to swap.
    std::pair<fs::path, fs::path> link_beside(const std::string& rel) const {
        const fs::path entry = root_ / rel;
        const fs::path link = entry.parent_path() / (".swap-" + entry.filename().string());
        fs::create_symlink(outside_ / rel, link);
        return {entry, link};
    }

    // Runs `command` while the pairs are swapped, until ROUNDS runs or the time budget are spent,
    // each run on the manifest as it was before the first; `command` checks its outcome and names
    // it for the tally printed at the end.
    template <class Command>
    void race(const std::vector<std::pair<fs::path, fs::path>>& pairs, Command&& command) {
        const std::string fresh = read_file(root_ / "oskvel.project.json");
        std::map<std::string, int> tally;
        const auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;
        {
            Swapper swapper(pairs);
            for (int round = 0; round < ROUNDS && std::chrono::steady_clock::now() < deadline; ++round) {
                ++tally[command()];
                write_file(root_ / "oskvel.project.json", fresh);
            }
            EXPECT_GT(swapper.swaps(), 0u);
        }
        std::string line;
        for (const auto& [outcome, count] : tally) line += " " + std::to_string(count) + " x " + outcome + ";";
        std::printf("[ outcomes ]%s\n", line.c_str());
    }

    TempDir dir_;
    fs::path root_ = dir_ / "proj";
    fs::path outside_ = dir_ / "outside";
};

TEST_F(SwapRace, AddRecordsOnlyTheConfinedFile) {
    // The file itself, or a directory on its way, swapped for a link out of the root.
    write_both("a.wav", "inside a", "OUTSIDE a");
    write_both("d/b.wav", "inside b", "OUTSIDE b");
    const struct {
        std::string typed;
        std::pair<fs::path, fs::path> swapped;
        std::string inside;
    } cases[] = {
        {"a.wav", link_beside("a.wav"), "inside a"},
        {"d/b.wav", link_beside("d"), "inside b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        race({c.swapped}, [&] {
            auto r = add(root_, c.typed, std::nullopt, "mix");
            if (!r) {
                const std::string text = error_text(r.error());
                EXPECT_EQ(text.find("OUTSIDE"), std::string::npos) << text;
                return text;
            }
            EXPECT_EQ(r->sha256, sha256_hex(c.inside));
            EXPECT_EQ(r->path, c.typed);
            return std::string("added");
        });
    }
}

TEST_F(SwapRace, JobImportRecordsOnlyTheConfinedFiles) {
    // The record, a stem and the input are all swapped, each for a link to a twin outside.
    write_both("runs/t/vocals.wav", "inside vocals", "OUTSIDE vocals");
    write_both("mix.wav", "inside mix", "OUTSIDE mix");
    const auto job = [](const std::string& input_sha, const std::string& preset) {
        return "{\"input_path\": \"mix.wav\", \"input_sha256\": \"" + input_sha + "\", \"preset\": \"" + preset +
               "\", \"stems\": [\"vocals\"], \"engine_version\": \"1\", \"outcome\": \"success\", "
               "\"finished_at_unix\": 1}";
    };
    const std::string inside_job = job(sha256_hex("inside mix"), "inside");
    write_both("runs/t/job.json", inside_job, job(sha256_hex("inside mix"), "OUTSIDE"));
    // Whatever is read outside must not surface, not even as a digest in a message.
    const std::vector<std::string> secrets = {"OUTSIDE", sha256_hex("OUTSIDE vocals"), sha256_hex("OUTSIDE mix"),
                                              sha256_hex(read_file(outside_ / "runs/t/job.json"))};

    race({link_beside("runs/t/job.json"), link_beside("runs/t/vocals.wav"), link_beside("mix.wav")}, [&] {
        auto r = import(root_, "runs/t/job.json");
        if (!r) {
            const std::string text = error_text(r.error());
            for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
            return text.substr(0, text.find(':'));
        }
        const auto* imported = std::get_if<outcome::Imported>(&*r);
        if (imported == nullptr) {
            ADD_FAILURE() << "the import was not made afresh";
            return std::string("other");
        }
        const std::string manifest = read_file(root_ / "oskvel.project.json");
        for (const auto& secret : secrets) EXPECT_EQ(manifest.find(secret), std::string::npos);
        EXPECT_NE(manifest.find(sha256_hex(inside_job)), std::string::npos);
        EXPECT_EQ(imported->report.input.asset.sha256, sha256_hex("inside mix"));
        EXPECT_EQ(imported->report.stems.at(0).asset.sha256, sha256_hex("inside vocals"));
        return std::string("imported");
    });
}

TEST_F(SwapRace, VerifyNeverVouchesForAFileOutside) {
    // The asset is recorded with the outside file's digest and size: were the file outside
    // hashed, it would verify.
    write_both("a.wav", "inside!", "OUTSIDE");
    Manifest m = load_manifest(root_).value().manifest;
    m.assets.push_back(
        {"a", "a.wav", sha256_hex("OUTSIDE"), 7, "mix", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt});
    ASSERT_TRUE(write_atomic(root_ / "oskvel.project.json", m.to_canonical_json()));

    race({link_beside("a.wav")}, [&] {
        auto r = verify(root_);
        if (!r) {
            const std::string text = error_text(r.error());
            return text.substr(text.rfind(": ") + 2);
        }
        EXPECT_EQ(r->assets.at(0).status, Status::Modified);
        return std::string(r->assets.at(0).status == Status::Modified ? "modified" : "verified");
    });
}

// A folder on the way swapped for a link to a folder outside while status walks the tree:
// every folder is opened below the one before it, so nothing outside is ever listed.
TEST_F(SwapRace, StatusNeverListsAFolderOutside) {
    write_both("d/sub/in.wav", "inside", "OUTSIDE");
    for (int i = 0; i < 50; ++i) write_file(outside_ / "d/sub" / ("OUT-" + std::to_string(i) + ".wav"), "x");
    race({link_beside("d")}, [&] {
        auto r = project_status(root_);
        if (!r) return error_text(r.error());
        for (const StatusEntry& e : r->entries) EXPECT_EQ(e.path.find("OUT"), std::string::npos) << e.path;
        if (!r->unlisted.empty()) return std::string("unlisted");
        return std::string(r->entries.empty() ? "d not seen" : "listed");
    });
}

// A registered file swapped for a link to a file outside of another size: status looks at the
// stored path as verify does, so it never reports the size of the file outside.
TEST_F(SwapRace, StatusNeverLooksAtAStoredFileOutside) {
    write_both("a.wav", "inside!", "OUTSIDE, and longer");
    Manifest m = load_manifest(root_).value().manifest;
    m.assets.push_back(
        {"a", "a.wav", sha256_hex("inside!"), 7, "mix", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt});
    ASSERT_TRUE(write_atomic(root_ / "oskvel.project.json", m.to_canonical_json()));
    race({link_beside("a.wav")}, [&] {
        auto r = project_status(root_);
        if (!r) return error_text(r.error());
        for (const StatusEntry& e : r->entries) {
            EXPECT_NE(e.size_found, std::optional<std::uint64_t>(19)) << e.path;
            if (e.finding == Finding::Outside) return std::string("outside");
        }
        return std::string(r->entries.empty() ? "in place" : "other");
    });
}

// The folder typed to add --recursive swapped for a link to a folder outside between its
// confinement and its opening: the walk lists only the folder that was confined.
TEST_F(SwapRace, AddRecursiveWalksOnlyTheConfinedFolder) {
    write_both("d/in.wav", "inside", "OUTSIDE");
    for (int i = 0; i < 20; ++i) write_file(outside_ / "d" / ("OUT-" + std::to_string(i) + ".wav"), "x");
    race({link_beside("d")}, [&] {
        auto r = add_many(root_, {.paths = {"d"}, .recursive = true, .id = {}, .role = "mix"});
        if (!r) {
            const std::string text = error_text(r.error());
            EXPECT_EQ(text.find("OUT"), std::string::npos) << text;
            return text.substr(text.rfind(": ") + 2);
        }
        for (const Asset& a : r->added) EXPECT_EQ(a.path.find("OUT"), std::string::npos) << a.path;
        return std::string("added ") + std::to_string(r->added.size());
    });
}

}  // namespace
}  // namespace oskvel
