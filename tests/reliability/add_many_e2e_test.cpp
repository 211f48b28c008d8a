// Registering many files from the command line: the report lines, the progress line on a
// terminal (and nothing of it elsewhere), and a kill in the middle.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view ERASE = "\r\x1b[K";

class AddManyCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_ / "p";
        fs::create_directories(root_);
        ASSERT_EQ(testing::run_tool({"init", "--name", "p"}, root_).status, 0);
    }

    TempDir tmp_;
    fs::path root_;
};

TEST_F(AddManyCli, OneLinePerNewAssetAndASummaryForManyPaths) {
    fs::create_directories(root_ / "stems");
    for (const char* name : {"a", "b", "c"}) write_file(root_ / "stems" / (std::string(name) + ".wav"), name);
    write_file(root_ / "x.wav", "xx");
    write_file(root_ / "y.wav", "yyy");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // In order, on one project.
    const Case cases[] = {
        // One path, no --recursive: the single add, byte for byte.
        {{"add", "stems/a.wav"}, 0, "Added asset 'a' (stems/a.wav, 1 bytes, role mix)\n", ""},
        {{"add", "stems"}, 1, "", "error: cannot read stems: Is a directory (os error 21)\n"},
        {{"add", "x.wav", "stems"}, 1, "", "error: cannot read stems: Is a directory (os error 21)\n"},
        {{"add", "--id", "v", "x.wav", "y.wav"}, 1, "", "error: --id names one asset, but 2 files were given\n"},
        {{"add", "--recursive", "stems"},
         0,
         "Added asset 'b' (stems/b.wav, 1 bytes, role mix)\n"
         "Added asset 'c' (stems/c.wav, 1 bytes, role mix)\n"
         "Added 2 assets (1 already registered)\n",
         ""},
        {{"add", "--recursive", "stems"}, 0, "Added 0 assets (3 already registered)\n", ""},
        {{"add", "x.wav", "y.wav", "./x.wav", "--role", "stem"},
         0,
         "Added asset 'x' (x.wav, 2 bytes, role stem)\n"
         "Added asset 'y' (y.wav, 3 bytes, role stem)\n"
         "Added 2 assets (0 already registered)\n",
         ""},
        {{"add", "--recursive", "stems", "x.wav"}, 1, "", "error: x.wav is already registered as asset 'x'\n"},
    };
    for (const auto& c : cases) {
        const auto r = testing::run_tool(c.args, root_);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A chain of `depth` folders named `name` made in `dir` through descriptors, since no path
// may name its bottom, with a file at the bottom. Taken apart when it goes: its lower half is
// moved up beside it, so that every path left is short enough to remove.
class Chain {
public:
    Chain(const fs::path& dir, const std::string& name, int depth) : name_(name) {
        top_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int at = ::dup(top_);
        for (int i = 0; i < depth && at >= 0; ++i) {
            if (::mkdirat(at, name.c_str(), 0755) != 0) break;
            const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (i == depth / 2) middle_ = ::dup(at);
            ::close(at);
            at = next;
        }
        const int bottom = ::openat(at, "bottom.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        made_ = bottom >= 0 && ::write(bottom, "bottom", 6) == 6;
        ::close(bottom);
        ::close(at);
    }
    ~Chain() {
        if (middle_ >= 0) ::renameat(middle_, name_.c_str(), top_, "lower-half");
        ::close(middle_);
        ::close(top_);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    [[nodiscard]] bool made() const { return made_; }

private:
    std::string name_;
    int top_ = -1;
    int middle_ = -1;
    bool made_ = false;
};

// Deep trees: a chain of 1,500 folders is walked on a small stack (256 KiB, where a walk that
// recursed once per level would overflow it), and a chain whose paths outgrow what the system
// can open ends with one line naming the folder, never with a signal.
TEST_F(AddManyCli, DeepChainsAreWalkedOrRefusedInOneLine) {
    const auto small_stack = reliability::limit(RLIMIT_STACK, 256 * 1024);
    fs::create_directory(root_ / "deep");
    {
        const Chain chain(root_ / "deep", "d", 1500);
        ASSERT_TRUE(chain.made());
        const auto r = testing::run_tool({"add", "--recursive", "--role", "stem", "deep"}, root_, {}, small_stack);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.ends_with("/bottom.wav, 6 bytes, role stem)\nAdded 1 asset (0 already registered)\n"))
            << r.out.substr(0, 200);
    }

    // Twenty folders of 250 bytes each: their paths pass PATH_MAX half-way down.
    const std::string name(250, 'n');
    fs::create_directory(root_ / "long");
    const Chain chain(root_ / "long", name, 20);
    ASSERT_TRUE(chain.made());
    const std::string before = read_file(root_ / "oskvel.project.json");
    const auto r = testing::run_tool({"add", "--recursive", "long"}, root_, {}, small_stack);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: cannot read long/" + name + "/")) << r.err.substr(0, 100);
    EXPECT_TRUE(r.err.ends_with("/" + name + ": File name too long (os error 36)\n"))
        << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 100));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(read_file(root_ / "oskvel.project.json"), before);
}

// A file or a folder that may not be read, in the middle of a walk: the command names it and
// writes nothing. Run as an unprivileged user when the test runs as root, whom no permission stops.
TEST_F(AddManyCli, AnUnreadableFileOrFolderInTheMiddleWritesNothing) {
    std::optional<reliability::User> user;
    if (::geteuid() == 0) {
        std::string why;
        user = reliability::unprivileged_user(why);
        if (!user) GTEST_SKIP() << why;
    }
    using fs::perms;
    fs::permissions(tmp_.path(), perms::owner_all | perms::others_exec | perms::group_exec);
    fs::permissions(root_, perms::all);
    for (const char* name : {"a.wav", "b.wav", "c.wav", "sub/d.wav", "z.wav"}) {
        fs::create_directories((root_ / "stems" / name).parent_path());
        write_file(root_ / "stems" / name, name);
    }
    const std::string before = read_file(root_ / "oskvel.project.json");
    const struct {
        fs::path locked;
        std::string err;
    } cases[] = {
        {root_ / "stems/b.wav", "error: cannot read stems/b.wav: Permission denied (os error 13)\n"},
        {root_ / "stems/sub", "error: cannot read stems/sub: Permission denied (os error 13)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked.filename().string());
        fs::permissions(c.locked, perms::none);
        const std::vector<std::string> args = {"add", "--recursive", "stems"};
        const auto r = user ? reliability::run_as(*user, args, root_) : testing::run_tool(args, root_);
        fs::permissions(c.locked, perms::owner_all | perms::others_read | perms::others_exec);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(root_ / "oskvel.project.json"), before);
    }
}

// The commands that hash many files, each slowed down by the fault shim's slow reads so that it
// runs well over a second. On a terminal the progress line appears and is erased before the
// report; with pipes nothing of it appears, and the report is the same.
TEST_F(AddManyCli, ProgressLineOnATerminalOnly) {
    // Enough files that every core is kept reading for about one and a half seconds: each file
    // takes two slowed reads.
    const std::size_t files = 6 * std::max(2u, std::thread::hardware_concurrency());
    auto slow = [&](const char* log) { return reliability::shim_env("", tmp_ / log, 120); };
    auto make = [&](const fs::path& root) {
        fs::create_directories(root / "files");
        std::vector<std::string> stems;
        for (std::size_t i = 0; i < files; ++i) {
            write_file(root / "files" / ("f" + std::to_string(1000 + i) + ".wav"), std::string(5000, 'a' + i % 26));
            stems.push_back("s" + std::to_string(i));
        }
        // A job whose input is registered by then and whose stems are new: the stems are hashed.
        reliability::write_job(root, "jobs/take", "files/f1000.wav", stems, "take");
    };
    const fs::path other = tmp_ / "q";
    fs::create_directories(other);
    ASSERT_EQ(testing::run_tool({"init", "--name", "p"}, other).status, 0);
    make(root_);
    make(other);

    const std::vector<std::vector<std::string>> commands = {
        {"add", "--recursive", "files"},
        {"verify"},
        {"import", "jobs/take/job.json"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const auto shown = reliability::run_in_terminal(args, root_, slow("log1"));
        const auto piped = testing::run_tool(args, other, slow("log2"));
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        ASSERT_EQ(shown.status, 0) << shown.out;
        const std::string& text = shown.out;
        // Drawn at least once with the run's totals, then erased; the report follows whole.
        const auto first_line = text.find(" of " + std::to_string(files) + " files, ");
        const auto erased = text.rfind(ERASE);
        ASSERT_NE(first_line, std::string::npos) << text;
        ASSERT_NE(erased, std::string::npos) << text;
        EXPECT_LT(first_line, erased);
        EXPECT_EQ(text.substr(0, 3), ERASE.substr(0, 3));  // nothing precedes the line
        EXPECT_EQ(text.substr(erased + ERASE.size()), piped.out);
        EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    }
}

// A bulk add killed at any moment leaves the manifest as it was or with every new asset, never
// part of them, and the project works on without waiting for a lock.
TEST_F(AddManyCli, AKillInTheMiddleLeavesTheOldManifestOrTheNew) {
    // Two slowed reads per file on every core: about 0.4 s of hashing per 20 files a core.
    const std::size_t FILES = 20 * std::max(2u, std::thread::hardware_concurrency());
    fs::create_directories(root_ / "files");
    write_file(root_ / "old.wav", "old");
    ASSERT_EQ(testing::run_tool({"add", "old.wav"}, root_).status, 0);
    for (std::size_t i = 0; i < FILES; ++i) {
        write_file(root_ / "files" / ("f" + std::to_string(i) + ".wav"), std::to_string(i));
    }
    const std::string old_manifest = read_file(root_ / "oskvel.project.json");

    std::mt19937 rng(16);
    std::uniform_int_distribution<int> delay_ms(0, 600);
    // Slowed reads keep the run in its hashing for a good while, so most kills land there; the
    // rest land in the load and the save.
    const auto env = reliability::shim_env("", tmp_ / "log", 20);
    int killed = 0;
    for (int round = 0; round < 8; ++round) {
        testing::Process add({.args = {"add", "--recursive", "files"},
                              .cwd = root_,
                              .env = env,
                              .out = tmp_ / "out",
                              .err = tmp_ / "err"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        add.kill(SIGKILL);
        const int status = add.wait();
        const auto after = reliability::load(root_);
        ASSERT_TRUE(after.has_value()) << after.error();
        if (status == 128 + SIGKILL) {
            ++killed;
            const bool old = read_file(root_ / "oskvel.project.json") == old_manifest;
            ASSERT_TRUE(old || after->assets.size() == 1 + FILES) << after->assets.size();
            if (!old) break;  // the save had gone through: nothing is left to add
        } else {
            ASSERT_EQ(status, 0) << read_file(tmp_ / "err");
            break;
        }
        // Nobody holds the lock after the kill.
        EXPECT_TRUE(reliability::lock_is_free(root_));
    }
    EXPECT_GT(killed, 0);
    const auto r = testing::run_tool({"add", "--recursive", "files"}, root_);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto final_manifest = reliability::load(root_);
    ASSERT_TRUE(final_manifest.has_value());
    EXPECT_EQ(final_manifest->assets.size(), 1u + FILES);
    EXPECT_TRUE(reliability::temporaries(root_).empty());
}

}  // namespace
}  // namespace oskvel
