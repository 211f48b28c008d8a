// add, verify and show through the built binary: concurrency, the lock, awkward paths.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::LOCK_NOTICE;
using testing::Process;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

class ProjectE2e : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override { ASSERT_EQ(run_tool({"--project", root().string(), "init", "--name", "p"}).status, 0); }
    testing::RunResult tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--project", root().string()});
        return run_tool(args);
    }
};

TEST_F(ProjectE2e, ConcurrentAddsLoseNothingAndMintDistinctIds) {
    // Every file has the stem "take", so all processes mint from the same base at once.
    constexpr int N = 12;
    for (int i = 0; i < N; ++i) {
        fs::create_directories(root() / ("d" + std::to_string(i)));
        write_file(root() / ("d" + std::to_string(i)) / "take.wav", std::string(1000 + i, 'x'));
    }
    std::vector<Process> adds;
    for (int i = 0; i < N; ++i)
        adds.emplace_back(testing::Launch{.args = {"add", "d" + std::to_string(i) + "/take.wav"}, .cwd = root()});
    for (Process& add : adds) EXPECT_EQ(add.wait(), 0);
    const auto m = manifest();
    ASSERT_EQ(m.assets.size(), static_cast<std::size_t>(N));
    std::set<std::string> ids, paths;
    for (const auto& a : m.assets) {
        ids.insert(a.id);
        paths.insert(a.path);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(N));
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(N));
    EXPECT_TRUE(ids.contains("take"));
    EXPECT_TRUE(ids.contains("take-" + std::to_string(N)));
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(root())) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

TEST_F(ProjectE2e, SameFileAddedTwiceAtOnceRegistersOnce) {
    write_file(root() / "a.wav", "a");
    Process p1({.args = {"add", "a.wav"}, .cwd = root()});
    Process p2({.args = {"add", "./a.wav"}, .cwd = root()});
    const int s1 = p1.wait(), s2 = p2.wait();
    EXPECT_EQ(s1 + s2, 1);  // one success, one failure
    const std::string err = (s1 ? p1 : p2).err();
    // The loser may have waited for the winner's lock first.
    EXPECT_TRUE(err.ends_with("error: a.wav is already registered as asset 'a'\n")) << err;
    EXPECT_EQ(manifest().assets.size(), 1u);
}

TEST_F(ProjectE2e, WaitsForTheLockAndSaysSoOnlyWhenItWaited) {
    write_file(root() / "a.wav", "a");
    const fs::path lock_path = root() / ".oskvel.project.lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Process add({.args = {"add", "a.wav"}, .cwd = root()});
    // The command hashes, then blocks on the lock: wait until it has announced it.
    for (int i = 0; i < 500 && add.err().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(add.err(), LOCK_NOTICE);
    EXPECT_TRUE(manifest().assets.empty());  // nothing saved while we hold the lock
    ::close(fd);
    EXPECT_EQ(add.wait(), 0);
    EXPECT_EQ(add.out(), "Added asset 'a' (a.wav, 1 bytes, role mix)\n");

    write_file(root() / "b.wav", "b");
    const auto quiet = tool({"add", "b.wav"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(fs::file_size(lock_path), 0u);
}

TEST_F(ProjectE2e, AwkwardFileNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"with space.wav", "Added asset 'with-space' (with space.wav, 1 bytes, role mix)\n"},
        {"quote\"d.wav", "Added asset 'quote-d' (quote\"d.wav, 1 bytes, role mix)\n"},
        {"new\nline.wav", "Added asset 'new-line' (new\\nline.wav, 1 bytes, role mix)\n"},
        {"-dash.wav", "Added asset 'dash' (-dash.wav, 1 bytes, role mix)\n"},
    };
    for (const auto& [name, want] : cases) {
        write_file(root() / name, "x");
        // A leading dash needs "--" to end the options, as with any Unix tool.
        const auto r = name.starts_with("-") ? tool({"add", "--", name}) : tool({"add", name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
    // A name that is not UTF-8 would be stored with U+FFFD, which names no file on disk: it is
    // refused.
    const std::string bad = std::string("caf\xe9") + ".wav";  // Latin-1, not UTF-8
    write_file(root() / bad, "x");
    const auto refused = tool({"add", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "error: caf\xef\xbf\xbd.wav: the file name is not valid UTF-8; rename it before adding it\n");

    // A manifest that holds such a path all the same stays valid JSON with every name escaped;
    // verify reports the path missing.
    Manifest m = manifest();
    m.assets.insert(m.assets.begin(),
                    {"caf", "caf\xef\xbf\xbd.wav", sha256_hex("x"), 1, "mix", "t", std::nullopt, std::nullopt});
    ASSERT_TRUE(save(m));
    const auto v = tool({"verify"});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("verified  new\\nline.wav\n"), std::string::npos);
    EXPECT_EQ(v.err,
              "warning: caf\xef\xbf\xbd.wav missing (file not found)\n"
              "error: verification failed: 0 modified, 1 missing\n");
}

TEST_F(ProjectE2e, SymbolicLinksIntoAndOutOfTheRoot) {
    TempDir outside;
    write_file(outside / "secret.wav", "s");
    fs::create_symlink(outside / "secret.wav", root() / "link-out.wav");
    fs::create_directories(root() / "real");
    write_file(root() / "real/in.wav", "i");
    fs::create_directory_symlink(root() / "real", root() / "alias");
    fs::create_symlink(root() / "loop1", root() / "loop2");
    fs::create_symlink(root() / "loop2", root() / "loop1");

    auto r = tool({"add", "link-out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: link-out.wav resolves outside the project root; only files inside the project can be added\n");
    r = tool({"add", "alias/in.wav"});
    EXPECT_EQ(r.out, "Added asset 'in' (real/in.wav, 1 bytes, role mix)\n");
    r = tool({"add", "loop1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot read loop1: Too many levels of symbolic links (os error 40)\n");

    // The project root itself reached through a link resolves to its target.
    fs::create_directory_symlink(root(), outside / "via-link");
    write_file(root() / "b.wav", "b");
    const auto via = run_tool({"add", "b.wav", "--project", (outside / "via-link").string()});
    EXPECT_EQ(via.status, 0) << via.err;
    EXPECT_EQ(manifest().assets.back().path, "b.wav");
}

TEST_F(ProjectE2e, HandEditedManifestIsWrittenBackCanonically) {
    write_file(root() / "a.wav", "a");
    const auto m = manifest();
    const std::string edited =
        "{\r\n  \"evaluations\":[], \"derivations\":[], \"assets\":[],\r\n"
        "  \"project\":{\"created_at\":\"" +
        m.project.created_at + "\",\"name\":\"caf\\u00e9 \\/ x\",\"id\":\"" + m.project.id + "\"},\r\n  \"schema\":\"" +
        std::string(PROJECT_SCHEMA) + "\"}\r\n";
    write_file(root() / "oskvel.project.json", edited);
    ASSERT_EQ(tool({"add", "a.wav"}).status, 0);
    const std::string text = read_file(root() / "oskvel.project.json");
    EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"https://oskvel.dev/"));
    EXPECT_NE(text.find("\"name\": \"caf\xc3\xa9 / x\",\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(tool({"show", "--json"}).out, text);
}

}  // namespace
}  // namespace oskvel
