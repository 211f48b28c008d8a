// verify's options through the built binary: the JSON Lines report read back, going on past
// unreadable files, checking without stamping (also on a read-only mount), the selection by
// path, role and age, and the time budget under reads slowed by the fault shim.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "json/reader.hpp"
#include "reliability/reliability_support.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;

// The lines of a JSON Lines text, each parsed; a line that is no JSON object fails the test.
std::vector<json::Object> json_lines(const std::string& text) {
    std::vector<json::Object> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        if (end == std::string::npos) break;
        auto parsed = json::parse(std::string_view(text).substr(at, end - at));
        EXPECT_TRUE(parsed && parsed->is_object()) << text.substr(at, end - at);
        if (parsed && parsed->is_object()) lines.push_back(parsed->as_object());
        at = end + 1;
    }
    return lines;
}

std::string text_of(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : "<" + std::string(key) + " absent>";
}

std::uint64_t count_of(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    EXPECT_TRUE(v != nullptr && v->is_u64()) << key;
    return v != nullptr && v->is_u64() ? v->as_u64() : 0;
}

class VerifyOptions : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override { ASSERT_EQ(tool({"init", "--name", "p"}).status, 0); }
    RunResult tool(const std::vector<std::string>& args, const testing::Env& env = {},
                   const testing::ChildSetup& setup = {}) const {
        return testing::run_tool(args, root(), env, setup);
    }

    // Writes each file and registers it as an asset of `role`, with `last_verified` when given.
    void register_files(const std::vector<std::pair<std::string, std::string>>& files, const std::string& role = "mix",
                        const std::optional<std::string>& last_verified = std::nullopt) const {
        Manifest m = manifest();
        for (const auto& [path, bytes] : files) {
            fs::create_directories((root() / path).parent_path());
            write_file(root() / path, bytes);
            m.assets.push_back({"a" + std::to_string(m.assets.size()), path, sha256_hex(bytes), bytes.size(), role,
                                "2024-01-01T00:00:00Z", last_verified, std::nullopt});
        }
        ASSERT_TRUE(save(m));
    }
    void register_record(const std::string& id, const std::string& path, const std::string& bytes) const {
        Manifest m = manifest();
        fs::create_directories((root() / path).parent_path());
        write_file(root() / path, bytes);
        m.evaluations.push_back(
            {id, {}, std::nullopt, std::nullopt, "2024-01-01T00:00:00Z", {path, sha256_hex(bytes), {}}, {}});
        ASSERT_TRUE(save(m));
    }
};

// Every status in the JSON Lines report, names that need escaping in JSON and on a terminal,
// and the summary against what the manifest now holds. Warnings stay on standard error.
TEST_F(VerifyOptions, JsonLinesReadBackToEveryStatus) {
    const std::string odd = "we\"ird\\ \x1b name\n.wav";
    register_files({{"ok.wav", "ok"},
                    {odd, "odd"},
                    {"same.wav", "same"},
                    {"short.wav", "long"},
                    {"gone.wav", "g"},
                    {"dir.wav", "d"}});
    register_record("e", "evals/e.json", "{}");
    write_file(root() / "same.wav", "SAME");
    write_file(root() / "short.wav", "s");
    fs::remove(root() / "gone.wav");
    fs::remove(root() / "dir.wav");
    fs::create_directory(root() / "dir.wav");

    // Without --keep-going the run ends at the directory: nothing on standard output.
    const RunResult stopped = tool({"verify", "--json"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, "error: cannot read " + (root() / "dir.wav").string() + ": Is a directory (os error 21)\n");

    const RunResult r = tool({"verify", "--json", "--keep-going"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "warning: same.wav modified (contents changed)\n"
              "warning: short.wav modified (contents changed)\n"
              "warning: gone.wav missing (file not found)\n"
              "warning: dir.wav unreadable (Is a directory (os error 21))\n"
              "error: verification failed: 2 modified, 1 missing, 1 unreadable\n");
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    const struct {
        std::string kind, path, status;
        std::string extra;  // the members beyond the stored ones, as "key=value" words
    } want[] = {
        {"asset", "ok.wav", "verified", ""},
        {"asset", odd, "verified", ""},
        {"asset", "same.wav", "modified", "found_size=4 found_sha256=" + sha256_hex("SAME")},
        {"asset", "short.wav", "modified", "found_size=1"},
        {"asset", "gone.wav", "missing", ""},
        {"asset", "dir.wav", "unreadable", "error=Is a directory (os error 21)"},
        {"record", "evals/e.json", "verified", ""},
    };
    const Manifest m = manifest();
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const json::Object& line = lines[i];
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(text_of(line, "kind"), want[i].kind);
        EXPECT_EQ(text_of(line, "path"), want[i].path);
        EXPECT_EQ(text_of(line, "status"), want[i].status);
        const bool record = want[i].kind == "record";
        EXPECT_EQ(text_of(line, "id"), record ? m.evaluations[0].id : m.assets[i].id);
        EXPECT_EQ(text_of(line, "sha256"), record ? m.evaluations[0].record.sha256 : m.assets[i].sha256);
        if (record) {
            EXPECT_EQ(line.find("size"), nullptr);
        } else {
            EXPECT_EQ(count_of(line, "size"), m.assets[i].size);
        }
        std::string extra;
        for (const auto& [key, value] : line) {
            if (key == "kind" || key == "id" || key == "path" || key == "status" || key == "sha256" || key == "size") {
                continue;
            }
            extra += (extra.empty() ? "" : " ") + key + "=" +
                     (value.is_string() ? value.as_string() : std::to_string(value.as_u64()));
        }
        EXPECT_EQ(extra, want[i].extra);
    }
    const json::Object& summary = lines.back();
    EXPECT_EQ(text_of(summary, "kind"), "summary");
    const std::pair<const char*, std::uint64_t> counts[] = {{"verified", 3},   {"modified", 2}, {"missing", 1},
                                                            {"unreadable", 1}, {"skipped", 0},  {"stamped", 2}};
    for (const auto& [key, n] : counts) EXPECT_EQ(count_of(summary, key), n) << key;
    ASSERT_TRUE(m.assets[0].last_verified);
    EXPECT_EQ(text_of(summary, "stamped_at"), *m.assets[0].last_verified);
    EXPECT_EQ(m.assets[1].last_verified, m.assets[0].last_verified);

    // Nothing stamped: the timestamp is null.
    const RunResult unstamped = tool({"verify", "--json", "--keep-going", "--no-stamp"});
    const auto again = json_lines(unstamped.out);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(count_of(again.back(), "stamped"), 0u);
    ASSERT_NE(again.back().find("stamped_at"), nullptr);
    EXPECT_TRUE(again.back().find("stamped_at")->is_null());
}

// With --keep-going every file that cannot be read is a warning of its own and the run goes
// on; the closing line counts them. A file that vanished is simply missing.
TEST_F(VerifyOptions, KeepGoingReportsUnreadableFilesAndGoesOn) {
    const fs::path outside = root().parent_path() / (root().filename().string() + "-outside.wav");
    write_file(outside, "secret");
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove(p); }
    } remove_outside{outside};
    register_files({{"a.wav", "a"},
                    {"dir\x1b.wav", "d"},
                    {"fifo.wav", "f"},
                    {"out.wav", "secret"},
                    {"vanished.wav", "v"},
                    {"z.wav", "z"}});
    fs::remove(root() / "dir\x1b.wav");
    fs::create_directory(root() / "dir\x1b.wav");
    fs::remove(root() / "fifo.wav");
    testing::make_fifo(root() / "fifo.wav");
    fs::remove(root() / "out.wav");
    fs::create_symlink(outside, root() / "out.wav");
    fs::remove(root() / "vanished.wav");

    const RunResult r = tool({"verify", "--keep-going"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "verified  a.wav\nverified  z.wav\n");
    EXPECT_EQ(r.err,
              "warning: dir\\x1b.wav unreadable (Is a directory (os error 21))\n"
              "warning: fifo.wav unreadable (not a regular file)\n"
              "warning: out.wav unreadable (resolves outside the project root)\n"
              "warning: vanished.wav missing (file not found)\n"
              "error: verification failed: 0 modified, 1 missing, 3 unreadable\n");
    const Manifest m = manifest();
    EXPECT_TRUE(m.assets[0].last_verified);
    EXPECT_TRUE(m.assets[5].last_verified);

    // Without it, the first of them ends the run as before.
    const RunResult stopped = tool({"verify"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err,
              "error: cannot read " + (root() / "dir\\x1b.wav").string() + ": Is a directory (os error 21)\n");
}

// A file that its owner alone may read, checked by another user: unreadable, and the run goes on.
TEST_F(VerifyOptions, KeepGoingPastAFileWithoutPermission) {
    std::string why;
    const auto user = reliability::unprivileged_user(why);
    if (!user) GTEST_SKIP() << why;
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    register_files({{"locked.wav", "l"}, {"open.wav", "o"}});
    fs::permissions(root() / "oskvel.project.json", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(root() / "locked.wav", fs::perms::owner_read);
    fs::permissions(root() / "open.wav", fs::perms::owner_read | fs::perms::others_read);

    const RunResult r = reliability::run_as(*user, {"verify", "--keep-going", "--no-stamp"}, root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "verified  open.wav\n");
    EXPECT_EQ(r.err,
              "warning: locked.wav unreadable (Permission denied (os error 13))\n"
              "error: verification failed: 0 modified, 0 missing, 1 unreadable\n");
}

// Options that change nothing about a run leave its output as it was, byte for byte.
TEST_F(VerifyOptions, TheDefaultReportIsUnchanged) {
    register_files({{"a.wav", "a"}, {"b.wav", "b"}, {"c.wav", "c"}});
    register_record("e", "evals/e.json", "{}");
    write_file(root() / "b.wav", "B");
    fs::remove(root() / "c.wav");
    const RunResult plain = tool({"verify"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "verified  a.wav\nverified  evals/e.json\n");
    EXPECT_EQ(plain.err,
              "warning: b.wav modified (contents changed)\nwarning: c.wav missing (file not found)\n"
              "error: verification failed: 1 modified, 1 missing\n");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"verify", "--no-stamp"},
                                               {"verify", "."},
                                               {"verify", "--max-duration", "2w"},
                                               {"verify", "c.wav", "evals", "b.wav", "a.wav"}}) {
        const RunResult r = tool(args);
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
    }
}

// --no-stamp takes no lock and writes nothing: on a read-only mount it reports without the
// warning that the times were not recorded.
TEST_F(VerifyOptions, NoStampOnAReadOnlyMount) {
    if (const std::string why = reliability::private_mounts(); !why.empty()) GTEST_SKIP() << why;
    register_files({{"a.wav", "a"}, {"b.wav", "b"}});
    fs::remove(root() / ".oskvel.project.lock");
    const std::string before = read_file(root() / "oskvel.project.json");
    if (::mount(root().c_str(), root().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount: " << std::strerror(errno);
    }
    const reliability::Mounted mounted{root()};
    ASSERT_EQ(::mount(nullptr, root().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    const RunResult r = tool({"verify", "--no-stamp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "verified  a.wav\nverified  b.wav\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(root() / "oskvel.project.json"), before);
    EXPECT_FALSE(fs::exists(root() / ".oskvel.project.lock"));
}

// Each selection against the lines it verifies; every file is intact. The ages are set from
// the clock now, well away from the bounds the options draw.
TEST_F(VerifyOptions, SelectionByPathRoleAndAge) {
    const std::int64_t now = now_seconds();
    register_files({{"takes/a.wav", "a"}, {"takes/sub/b.wav", "b"}}, "stem");
    register_files({{"takes2/c.wav", "c"}}, "stem", format_utc(now - 40 * 86400));
    register_files({{"mix.wav", "m"}}, "mix");
    register_record("e", "evals/e.json", "{}");
    // mix.wav was verified after its file was written; takes2/c.wav's stamp is old, and the
    // other two have none.
    struct stat mix {};
    ASSERT_EQ(::stat((root() / "mix.wav").c_str(), &mix), 0);
    Manifest m = manifest();
    m.assets.back().last_verified = format_utc(mix.st_ctim.tv_sec + 1);
    ASSERT_TRUE(save(m));

    const std::string no_match = "error: no asset or record matches the selection\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // the paths verified, in order
        std::string err;
    } cases[] = {
        {{"takes"}, 0, "takes/a.wav takes/sub/b.wav", ""},
        {{"./takes//sub/"}, 0, "takes/sub/b.wav", ""},
        {{"mix.wav", "evals"}, 0, "mix.wav evals/e.json", ""},
        {{(root() / "takes2").string()}, 0, "takes2/c.wav", ""},
        {{"--role", "stem"}, 0, "takes/a.wav takes/sub/b.wav takes2/c.wav", ""},
        {{"--role", "stem", "takes/sub"}, 0, "takes/sub/b.wav", ""},
        {{"--older-than", "30d"}, 0, "takes/a.wav takes/sub/b.wav takes2/c.wav evals/e.json", ""},
        {{"--older-than", "30d", "--role", "mix"},
         0,
         "nothing to verify: every selected asset was verified within 30d",
         ""},
        {{"take"}, 1, "", no_match},
        {{"--role", "vocals"}, 1, "", no_match},
        {{"../takes"}, 1, "", "error: ../takes goes up with '..'; pass a path relative to the project root\n"},
        {{"/elsewhere"}, 1, "", "error: /elsewhere is outside the project root\n"},
    };
    const std::string before = read_file(root() / "oskvel.project.json");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"verify", "--no-stamp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = tool(args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string verified;
        for (std::size_t at = 0; at < r.out.size();) {
            const std::size_t end = r.out.find('\n', at);
            std::string line = r.out.substr(at, end - at);
            if (line.starts_with("verified  ")) line.erase(0, 10);
            verified += (verified.empty() ? "" : " ") + line;
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        EXPECT_EQ(verified, c.out);
    }
    EXPECT_EQ(read_file(root() / "oskvel.project.json"), before);

    // A duration is a positive count and one unit; anything else is a command-line error.
    for (const char* bad : {"30", "0d", "1.5h", "2y", "-1d", "1h30m", ""}) {
        for (const char* option : {"--older-than", "--max-duration"}) {
            const RunResult r = tool({"verify", option, bad});
            EXPECT_EQ(r.status, 2) << option << " " << bad;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
            EXPECT_NE(r.err.find("a positive whole number and one unit"), std::string::npos) << r.err;
        }
    }
}

// A nightly rolling check keeps watch: a file that changed or went away after its last check
// is due at once, and stays due every night until it verifies, though its stamp is recent.
TEST_F(VerifyOptions, RollingCheckStaysOnWhatChangedSinceItsStamp) {
    register_files({{"a.wav", "aaaa"}, {"b.wav", "bbbb"}, {"c.wav", "cccc"}});
    ASSERT_EQ(tool({"verify"}).status, 0);
    write_file(root() / "a.wav", "AAAA");  // the same size
    fs::remove(root() / "b.wav");
    const Manifest stamped = manifest();
    for (int night = 0; night < 2; ++night) {
        SCOPED_TRACE(night);
        const RunResult r = tool({"verify", "--older-than", "30d"});
        EXPECT_EQ(r.status, 1);
        // c.wav may be due too, when its stamp fell in the second of its last change.
        EXPECT_TRUE(r.out == "" || r.out == "verified  c.wav\n") << r.out;
        EXPECT_EQ(r.err,
                  "warning: a.wav modified (contents changed)\n"
                  "warning: b.wav missing (file not found)\n"
                  "error: verification failed: 1 modified, 1 missing\n");
    }
    // The failed files keep the stamps they had; nothing else is written of them.
    const Manifest after = manifest();
    for (std::size_t i : {0u, 1u}) EXPECT_EQ(after.assets[i], stamped.assets[i]) << i;
}

// A time budget spent half-way: reads are slowed so that the files cannot all be checked in
// it, whatever the machine. What was checked is reported and stamped, the rest is skipped and
// keeps its stamp, and nothing having failed, the status is 0.
TEST_F(VerifyOptions, TimeBudgetSkipsWhatItDidNotReach) {
    // Each file costs two slowed reads of 100 ms, and at most one file per thread starts
    // after the budget of a second: this many files cannot all be started within it.
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = 8 * threads + 8;
    const std::string old = "2020-01-01T00:00:00Z";
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < count; ++i) files.emplace_back("f" + std::to_string(i) + ".wav", std::to_string(i));
    register_files(files, "mix", old);
    const testing::Env slow = reliability::shim_env("", root() / "shim.log", 100);

    const RunResult r = tool({"verify", "--json", "--max-duration", "1s"}, slow);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), count + 1);
    const Manifest m = manifest();
    std::uint64_t verified = 0;
    std::uint64_t skipped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string status = text_of(lines[i], "status");
        SCOPED_TRACE(text_of(lines[i], "path"));
        if (status == "verified") {
            ++verified;
            EXPECT_NE(m.assets[i].last_verified, old);
        } else {
            EXPECT_EQ(status, "skipped");
            ++skipped;
            EXPECT_EQ(m.assets[i].last_verified, old);
        }
    }
    EXPECT_GE(skipped, 1u);
    EXPECT_EQ(count_of(lines.back(), "verified"), verified);
    EXPECT_EQ(count_of(lines.back(), "skipped"), skipped);
    EXPECT_EQ(count_of(lines.back(), "stamped"), verified);

    const RunResult text = tool({"verify", "--max-duration", "1s", "--no-stamp"}, slow);
    EXPECT_EQ(text.status, 0) << text.err;
    const std::size_t last = text.out.rfind('\n', text.out.size() - 2);
    const std::string last_line = text.out.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_TRUE(std::regex_match(last_line, std::regex("skipped [1-9][0-9]* of " + std::to_string(count) +
                                                       " entries: time budget of 1s spent\n")))
        << text.out;
}

}  // namespace
}  // namespace oskvel
