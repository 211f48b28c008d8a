// status, relocate, update and remove through the built binary: a project whose files were
// moved and changed brought back in step, the report and error lines, concurrent use with add.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"
#include "reliability/reliability_support.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

// The example project, registered and imported: final-mix, alt-mix, and the stems vocals, drums
// and bass of the derivation take1; the evaluation final-mix-vs-alt-mix compares the mixes.
class UpkeepE2e : public ::testing::Test, protected testing::ScratchProject {
protected:
    UpkeepE2e() : ScratchProject("demo") {}
    void SetUp() override {
        testing::copy_demo(root());
        ASSERT_EQ(testing::run_steps(root(), {{"init", "--name", "demo"},
                                              {"add", "mixes/final-mix.wav"},
                                              {"add", "mixes/alt-mix.wav", "--id", "alt-mix"},
                                              {"import", "runs/take1/job.json"},
                                              {"import", "listening/final-vs-alt.json"}}),
                  "");
    }
    // Runs in the root itself, as a user at work in the project does.
    testing::RunResult tool(const std::vector<std::string>& args) const { return run_tool(args, root()); }
};

// The words of a command line as the shell reads them: single quotes keep what they hold.
std::vector<std::string> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Files moved, one changed in size, one gone and one new: status tells each, its commands
// record the moves, and verify is clean once the changed and the gone files are back.
TEST_F(UpkeepE2e, StatusShowsTheMovesAndItsCommandsRecordThem) {
    auto quiet = tool({"status"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");  // the records imported are known, not unregistered
    EXPECT_EQ(quiet.err, "");

    const std::string drums = read_file(root() / "runs/take1/drums.wav");
    const std::string bass = read_file(root() / "runs/take1/bass.wav");
    fs::rename(root() / "mixes", root() / "archive");
    fs::create_directories(root() / "stems");
    fs::rename(root() / "runs/take1/vocals.wav", root() / "stems/lead vocals.wav");
    write_file(root() / "runs/take1/drums.wav", drums + "x");
    fs::remove(root() / "runs/take1/bass.wav");
    write_file(root() / "notes.txt", "notes");
    const std::string before = manifest_text();

    const auto looked = tool({"status"});
    EXPECT_EQ(looked.status, 0);
    EXPECT_EQ(looked.err, "");
    EXPECT_EQ(looked.out,
              "R  mixes/final-mix.wav -> archive/final-mix.wav\n"
              "   oskvel-project relocate final-mix archive/final-mix.wav\n"
              "R  mixes/alt-mix.wav -> archive/alt-mix.wav\n"
              "   oskvel-project relocate alt-mix archive/alt-mix.wav\n"
              "R  runs/take1/vocals.wav -> stems/lead vocals.wav\n"
              "   oskvel-project relocate vocals 'stems/lead vocals.wav'\n"
              "M  runs/take1/drums.wav\n"
              "!  runs/take1/bass.wav\n"
              "?  notes.txt\n");
    const auto json = tool({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out,
              R"({"kind":"moved","id":"final-mix","path":"mixes/final-mix.wav","new_path":"archive/final-mix.wav"})"
              "\n"
              R"({"kind":"moved","id":"alt-mix","path":"mixes/alt-mix.wav","new_path":"archive/alt-mix.wav"})"
              "\n"
              R"({"kind":"moved","id":"vocals","path":"runs/take1/vocals.wav","new_path":"stems/lead vocals.wav"})"
              "\n"
              R"({"kind":"modified","id":"drums","path":"runs/take1/drums.wav","size_found":)" +
                  std::to_string(drums.size() + 1) +
                  "}\n"
                  R"({"kind":"missing","id":"bass","path":"runs/take1/bass.wav"})"
                  "\n"
                  R"({"kind":"unregistered","path":"notes.txt"})"
                  "\n");
    EXPECT_EQ(manifest_text(), before);  // a look writes nothing

    std::size_t relocated = 0;
    std::size_t at = 0;
    while ((at = looked.out.find("\n   oskvel-project ", at)) != std::string::npos) {
        const std::size_t start = at + 4;
        at = looked.out.find('\n', start);
        std::vector<std::string> words = shell_words(looked.out.substr(start, at - start));
        words.erase(words.begin());
        const auto r = tool(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Relocated asset '" + words[1] + "': ")) << r.out;
        ++relocated;
    }
    EXPECT_EQ(relocated, 3u);
    EXPECT_EQ(tool({"status"}).out, "M  runs/take1/drums.wav\n!  runs/take1/bass.wav\n?  notes.txt\n");

    write_file(root() / "runs/take1/drums.wav", drums);
    write_file(root() / "runs/take1/bass.wav", bass);
    const auto verified = tool({"verify"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    EXPECT_NE(verified.out.find("verified  stems/lead vocals.wav\n"), std::string::npos) << verified.out;
    // The lineage is whole: the derivation and the evaluation name the same ids as before.
    const Manifest m = manifest();
    EXPECT_EQ(m.derivations.front().outputs, (std::vector<std::string>{"vocals", "drums", "bass"}));
    EXPECT_EQ(m.evaluations.front().candidates, (std::vector<std::string>{"final-mix", "alt-mix"}));
}

// Run from elsewhere, the command that records a move names the project.
TEST_F(UpkeepE2e, TheSuggestedCommandNamesTheProjectWhenRunFromElsewhere) {
    fs::rename(root() / "mixes/alt-mix.wav", root() / "alt.wav");
    const auto r = run_tool({"--project", root().string(), "status"}, outside());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R  mixes/alt-mix.wav -> alt.wav\n   oskvel-project --project " + fs::canonical(root()).string() +
                         " relocate alt-mix alt.wav\n");
}

// Whatever a name holds, the command that status suggests runs in bash as shown and records
// the move; names that are not UTF-8 keep their bytes in the JSON report, so no two files read
// back alike.
TEST_F(UpkeepE2e, EveryNameComesBackExactly) {
    const std::string quoted = "moved \"x\"\n\\.wav";
    const std::string hidden =
        "alt\xC2\x9B\xE2\x80\xAE"
        "mix 'q'.wav";
    fs::rename(root() / "mixes/final-mix.wav", root() / quoted);
    fs::rename(root() / "mixes/alt-mix.wav", root() / hidden);
    write_file(root() / "take\xFF.wav", "1");
    write_file(root() / "take\xFE.wav", "2");

    const auto looked = tool({"status"});
    EXPECT_EQ(looked.status, 0);
    EXPECT_EQ(looked.out,
              "R  mixes/final-mix.wav -> moved \"x\"\\n\\\\.wav\n"
              "   oskvel-project relocate final-mix $'moved \"x\"\\n\\\\.wav'\n"
              "R  mixes/alt-mix.wav -> alt\\u009b\\u202emix 'q'.wav\n"
              "   oskvel-project relocate alt-mix $'alt\\xc2\\x9b\\xe2\\x80\\xaemix \\'q\\'.wav'\n"
              "?  take\xEF\xBF\xBD.wav\n"
              "?  take\xEF\xBF\xBD.wav\n");
    EXPECT_EQ(tool({"status", "--json"}).out,
              R"({"kind":"moved","id":"final-mix","path":"mixes/final-mix.wav","new_path":"moved \"x\"\n\\.wav"})"
              "\n"
              R"({"kind":"moved","id":"alt-mix","path":"mixes/alt-mix.wav","new_path":")" +
                  hidden + "\"}\n" +
                  R"({"kind":"unregistered","path":"take)"
                  "\xEF\xBF\xBD"
                  R"(.wav","path_bytes":"take%FE.wav"})"
                  "\n"
                  R"({"kind":"unregistered","path":"take)"
                  "\xEF\xBF\xBD"
                  R"(.wav","path_bytes":"take%FF.wav"})"
                  "\n");

    // Each suggested line, pasted into bash as it stands.
    const std::string path = testing::tool_binary().parent_path().string() + ":" + std::getenv("PATH");
    for (std::size_t at = 0; (at = looked.out.find("\n   oskvel-project ", at)) != std::string::npos;) {
        const std::size_t start = at + 4;
        at = looked.out.find('\n', start);
        const std::string line = looked.out.substr(start, at - start);
        const auto r = testing::run({.args = {"-c", line}, .cwd = root(), .env = {{"PATH", path}}, .program = "bash"});
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    }
    const Manifest m = manifest();
    EXPECT_EQ(m.assets[0].path, quoted);
    EXPECT_EQ(m.assets[1].path, hidden);
}

// Identical bytes cannot tell which file was which asset: two silent stems moved, status says
// so and lists where the bytes are, rather than pairing them at random.
TEST_F(UpkeepE2e, StatusCallsAMoveAmongLikeFilesAmbiguous) {
    for (const char* stem : {"drums", "bass"})
        write_file(root() / "runs/take1" / (std::string(stem) + ".wav"), "silence");
    Manifest m = manifest();
    for (Asset& a : m.assets) {
        if (a.id == "drums" || a.id == "bass") {
            a.sha256 = sha256_hex("silence");
            a.size = 7;
        }
    }
    ASSERT_TRUE(save(m));
    fs::create_directories(root() / "silent");
    fs::rename(root() / "runs/take1/drums.wav", root() / "silent/one.wav");
    fs::rename(root() / "runs/take1/bass.wav", root() / "silent/two.wav");

    const auto text = tool({"status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    const std::string candidates = "\n   silent/one.wav\n   silent/two.wav\n";
    EXPECT_EQ(text.out,
              "R? runs/take1/drums.wav: ambiguous, 2 missing assets and 2 files hold these bytes" + candidates +
                  "R? runs/take1/bass.wav: ambiguous, 2 missing assets and 2 files hold these bytes" + candidates);
    const std::string json_candidates = R"("candidates":["silent/one.wav","silent/two.wav"],"assets_alike":2})";
    EXPECT_EQ(tool({"status", "--json"}).out,
              R"({"kind":"ambiguous","id":"drums","path":"runs/take1/drums.wav",)" + json_candidates + "\n" +
                  R"({"kind":"ambiguous","id":"bass","path":"runs/take1/bass.wav",)" + json_candidates + "\n");
}

// Another project kept in a folder of this one is its own record: status lists nothing of it,
// add --recursive neither registers its files nor its manifest, and its manifest or lock named
// on the command line is refused.
TEST_F(UpkeepE2e, ANestedProjectIsLeftAlone) {
    fs::create_directories(root() / "samples/inner/kit");
    ASSERT_EQ(run_tool({"init", "--name", "inner"}, root() / "samples/inner").status, 0);
    write_file(root() / "samples/inner/.oskvel.project.lock", "");
    write_file(root() / "samples/inner/kit/kick.wav", "kick");
    write_file(root() / "samples/snare.wav", "snare");

    EXPECT_EQ(tool({"status"}).out, "?  samples/snare.wav\n");
    const auto added = tool({"add", "--recursive", "samples"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out,
              "Added asset 'snare' (samples/snare.wav, 5 bytes, role mix)\nAdded 1 asset (0 already registered)\n");
    const std::string before = manifest_text();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"add", "samples/inner/oskvel.project.json"},
         "error: samples/inner/oskvel.project.json is another project's own file; it cannot be registered\n"},
        {{"add", "samples/inner/.oskvel.project.lock"},
         "error: samples/inner/.oskvel.project.lock is another project's own file; it cannot be registered\n"},
        {{"add", "--recursive", "samples/inner"},
         "error: samples/inner holds another project (its own oskvel.project.json); its files are not this "
         "project's to register\n"},
    };
    for (const auto& c : refused) {
        const auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(manifest_text(), before);
}

// References to no asset, left by a hand edit, are warnings, or objects of their own in JSON.
TEST_F(UpkeepE2e, StatusWarnsOfReferencesToNoAsset) {
    Manifest m = manifest();
    m.derivations.front().inputs = {"gone"};
    m.evaluations.front().preference = "ghost\x1b";
    ASSERT_TRUE(save(m));
    const auto text = tool({"status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err,
              "warning: derivation 'take1' names asset 'gone', which is not registered\n"
              "warning: evaluation 'final-mix-vs-alt-mix' names asset 'ghost\\x1b', which is not registered\n");
    const auto json = tool({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out,
              "{\"kind\":\"dangling\",\"derivation\":\"take1\",\"asset\":\"gone\"}\n"
              "{\"kind\":\"dangling\",\"evaluation\":\"final-mix-vs-alt-mix\",\"asset\":\"ghost\\u001b\"}\n");
}

// The report of each change, and the one-line refusals, through the front end.
TEST_F(UpkeepE2e, ReportsAndRefusals) {
    write_file(root() / "notes.txt", "notes");
    ASSERT_EQ(tool({"add", "notes.txt", "--id", "notes"}).status, 0);
    fs::rename(root() / "notes.txt", root() / "notes2.txt");
    const std::string digest = sha256_hex("new notes");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"relocate", "notes", "./notes2.txt"}, 0, "Relocated asset 'notes': notes.txt -> notes2.txt\n", ""},
        {{"update", "notes2.txt"}, 0, "Asset 'notes' unchanged (notes2.txt); nothing to do\n", ""},
        {{"update", "mixes/final-mix.wav"},
         1,
         "",
         "error: asset 'final-mix' is an input of derivation 'take1'; add the new file as a new asset instead\n"},
        {{"remove", "vocals", "notes"},
         1,
         "",
         "error: asset 'vocals' is still named by derivation 'take1'; remove it first\n"},
        {{"remove", "--derivation", "take1", "--derivation", "take1"},
         1,
         "",
         "error: derivation 'take1' is given twice\n"},
        {{"relocate", "nothing", "notes2.txt"}, 1, "", "error: no asset 'nothing' in this project\n"},
        {{"remove"},
         2,
         "",
         "error: nothing to remove: name assets, a --derivation or an --evaluation\n\n"
         "Usage: oskvel-project remove [OPTIONS] [<ASSET>...]\n\nFor more information, try '--help'.\n"},
        {{"remove", "--evaluation", "final-mix-vs-alt-mix", "--derivation", "take1", "bass", "notes"},
         0,
         "Removed derivation 'take1'\nRemoved evaluation 'final-mix-vs-alt-mix'\n"
         "Removed asset 'bass' (runs/take1/bass.wav)\nRemoved asset 'notes' (notes2.txt)\n",
         ""},
    };
    for (const Case& c : cases) {
        const auto r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    write_file(root() / "mixes/alt-mix.wav", "new notes");
    const auto updated = tool({"update", "alt-mix"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, "Updated asset 'alt-mix' (mixes/alt-mix.wav, 9 bytes, sha256 " + digest + ")\n");
    EXPECT_TRUE(fs::exists(root() / "runs/take1/bass.wav"));  // removing never touches a file
}

// Changes made at once with adds: under the lock each one is applied to the manifest as the
// others left it, so nothing is lost.
TEST_F(UpkeepE2e, ConcurrentWithAddsLosesNothing) {
    constexpr int ADDS = 8;
    fs::create_directories(root() / "new");
    for (int i = 0; i < ADDS; ++i) write_file(root() / ("new/n" + std::to_string(i) + ".wav"), std::to_string(i));
    fs::rename(root() / "mixes/alt-mix.wav", root() / "alt.wav");
    write_file(root() / "extra.wav", "extra");
    ASSERT_EQ(tool({"add", "extra.wav"}).status, 0);
    write_file(root() / "spare.wav", "spare");
    ASSERT_EQ(tool({"add", "spare.wav"}).status, 0);
    write_file(root() / "extra.wav", "extra, longer");

    std::vector<std::vector<std::string>> commands = {
        {"relocate", "alt-mix", "alt.wav"}, {"update", "extra"}, {"remove", "spare"}};
    for (int i = 0; i < ADDS; ++i) commands.push_back({"add", "new/n" + std::to_string(i) + ".wav"});
    std::vector<testing::Process> running;
    for (const auto& args : commands) running.emplace_back(testing::Launch{.args = args, .cwd = root()});
    for (std::size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(running[i].wait(), 0) << commands[i].front() << ": " << running[i].err();
    }

    const Manifest m = manifest();
    std::set<std::string> paths;
    for (const Asset& a : m.assets) paths.insert(a.path);
    for (int i = 0; i < ADDS; ++i) EXPECT_TRUE(paths.contains("new/n" + std::to_string(i) + ".wav")) << i;
    EXPECT_TRUE(paths.contains("alt.wav"));
    EXPECT_FALSE(paths.contains("mixes/alt-mix.wav"));
    EXPECT_FALSE(paths.contains("spare.wav"));
    EXPECT_EQ(m.assets.size(), 5u + 1u + ADDS);
    for (const Asset& a : m.assets) {
        if (a.id == "extra") {
            EXPECT_EQ(a.sha256, sha256_hex("extra, longer"));
        }
    }
    EXPECT_EQ(tool({"status"}).out, "?  spare.wav\n");  // removed from the manifest, not from the disk
}

}  // namespace
}  // namespace oskvel
