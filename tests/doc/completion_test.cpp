// The bash completion, completions/oskvel-project.bash: its function is called the way bash
// calls it (COMP_WORDS, COMP_CWORD) in a scratch directory, and COMPREPLY is what it offers,
// with the / that bash adds to a directory when the function asked for filenames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/manifest/records.hpp"
#include "doc/doc_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::HelpEntry;
using testing::HelpPage;
using testing::long_flags;
using testing::parse_help;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

using Words = std::vector<std::string>;

std::string describe(const Words& words) {
    std::string s;
    for (const auto& w : words) s += "[" + w + "]";
    return s;
}

Words sorted(Words words) {
    std::sort(words.begin(), words.end());
    return words;
}

// The lines of a shell's output, one candidate each, sorted.
Words sorted_lines(const std::string& out) {
    Words lines;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t eol = out.find('\n', at);
        lines.push_back(out.substr(at, eol - at));
        at = eol == std::string::npos ? out.size() : eol + 1;
    }
    return sorted(lines);
}

// Sources the script, fills COMP_WORDS with $@ (the last word is the one being completed),
// calls the function with the arguments bash gives it and prints COMPREPLY one per line. compopt
// works only inside a completion in progress: here it notes the filenames option, under which
// bash puts a / after each reply that names a directory of the working directory.
constexpr const char* DRIVER = R"(
source "$1" || exit 3
shift
filenames=""
compopt() { local a; for a; do [[ $a == filenames ]] && filenames=1; done; return 0; }
COMP_WORDS=("$@")
COMP_CWORD=$(( $# - 1 ))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_oskvel_project "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 4
for reply in "${COMPREPLY[@]}"; do
    [[ -n $filenames && -d $reply ]] && reply+=/
    printf '%s\n' "$reply"
done
)";

// A manifest with two assets (mix.wav, runs/vocals.wav), a derivation and an evaluation.
std::string records_manifest() {
    Manifest m;
    m.schema = PROJECT_SCHEMA;
    m.project = {"01JF3YZK7M2N4P6Q8R0S2T4V6W", "p", "2026-01-01T00:00:00Z", std::nullopt};
    m.assets = {Asset{"mix", "mix.wav", std::string(64, '0'), 1, "mix", "2026-01-01T00:00:00Z", {}, {}},
                Asset{"vocals", "runs/vocals.wav", std::string(64, '0'), 1, "stem", "2026-01-01T00:00:00Z", {}, {}}};
    Derivation take1;
    take1.id = "take1";
    take1.inputs = {"mix"};
    take1.outputs = {"vocals"};
    m.derivations = {take1};
    Evaluation ab;
    ab.id = "a-vs-b";
    ab.candidates = {"mix", "vocals"};
    m.evaluations = {ab};
    return m.to_canonical_json();
}

// Runs the zsh completion function for `oskvel-project WORDS...` (the last word is the one being
// completed) as compinit would, with words and CURRENT set; compadd prints what it is given, each
// after its -P prefix, one per line.
constexpr const char* ZSH_DRIVER = R"(
compadd() {
  local prefix=""
  while [[ $1 == -* && $1 != -- ]]; do
    case $1 in
      -P) prefix=$2; shift ;;
      -[SJXdx]) shift ;;
    esac
    shift
  done
  [[ $1 == -- ]] && shift
  local w
  for w; do print -r -- "$prefix$w"; done
}
script=$1
shift
words=(oskvel-project "$@")
CURRENT=$#words
source $script
)";

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::on_path("bash")) GTEST_SKIP() << "bash is not installed";
        for (const char* dir : {"sub/deeper", "proj/runs", ".git", "sub/.cache"}) fs::create_directories(dir_ / dir);
        for (const char* file : {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/c.json", "sub/d.wav",
                                 "proj/runs/job.json", ".hidden.wav", ".settings.json", "sub/.e.wav"}) {
            write_file(dir_ / file, "x");
        }
        // The program's own files at the root of both projects, and a copy of one in a folder.
        for (const char* dir : {"", "proj/"}) {
            for (const char* own : {"oskvel.project.json", ".oskvel.project.lock",
                                    ".oskvel.project.json.01JF3YZK7M2N4P6Q8R0S2T4V6W.tmp"}) {
                write_file(dir_ / (std::string(dir) + own), "x");
            }
        }
        // Two projects inside the one at the root (proj/ and sub/deeper/), and a stray lock.
        write_file(dir_ / "sub/deeper/oskvel.project.json", "x");
        write_file(dir_ / "sub/.oskvel.project.lock", "");
    }

    // What the script offers for `oskvel-project WORDS...`, sorted.
    Words complete(const Words& words) const {
        Words args{"--norc", "--noprofile", "-c", DRIVER, "bash", script().string(), "oskvel-project"};
        args.insert(args.end(), words.begin(), words.end());
        const testing::RunResult r = testing::run({.args = args, .cwd = dir_.path(), .program = "bash"});
        EXPECT_EQ(r.status, 0) << describe(words) << ": " << r.err;
        EXPECT_EQ(r.err, "") << describe(words);
        return sorted_lines(r.out);
    }

    static fs::path script() { return testing::source_dir() / "completions" / "oskvel-project.bash"; }

    // What the zsh function offers for `oskvel-project WORDS...`, sorted.
    Words zsh(const Words& words) const {
        Words args{"-f", "-c", ZSH_DRIVER, "zsh", (testing::source_dir() / "completions" / "_oskvel-project").string()};
        args.insert(args.end(), words.begin(), words.end());
        const testing::RunResult r = testing::run({.args = args, .cwd = dir_.path(), .program = "zsh"});
        EXPECT_EQ(r.status, 0) << describe(words) << ": " << r.err;
        EXPECT_EQ(r.err, "") << describe(words);
        return sorted_lines(r.out);
    }

    // What fish offers for the typed `line` after "oskvel-project " (the candidates without
    // their descriptions), sorted; empty and a failure when fish is not installed.
    Words fish(const std::string& line) const {
        const fs::path fish_script = testing::source_dir() / "completions" / "oskvel-project.fish";
        const testing::RunResult r = testing::run(
            {.args = {"--no-config", "-c", "source $argv[1]; complete -C \"oskvel-project $argv[2]\"",
                      fish_script.string(), line},
             .cwd = dir_.path(),
             .program = "fish"});
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
        EXPECT_EQ(r.err, "") << line;
        Words replies = sorted_lines(r.out);
        for (std::string& entry : replies) entry.erase(std::min(entry.find('\t'), entry.size()));
        return sorted(replies);
    }

    TempDir dir_;
};

TEST_F(Completion, RegistersItsFunctionForTheProgram) {
    const testing::RunResult r = testing::run(
        {.args = {"--norc", "--noprofile", "-c", "source \"$1\" && complete -p oskvel-project", "bash",
                  script().string()},
         .program = "bash"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _oskvel_project oskvel-project\n");
}

TEST_F(Completion, OffersTheSubcommandsAndOptionsThatTheProgramHas) {
    auto help_of = [](Words command) {
        command.emplace_back("--help");
        const testing::RunResult r = run_tool(command);
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        return parse_help(r.out);
    };
    auto flags_of = [](const HelpPage& page) {
        Words flags;
        for (const HelpEntry& option : page.options) {
            for (std::string& flag : long_flags(option)) flags.push_back(std::move(flag));
        }
        return sorted(flags);
    };

    const HelpPage top = help_of({});
    Words subcommands;
    for (const HelpEntry& sub : top.subcommands) subcommands.push_back(sub.name);
    ASSERT_FALSE(subcommands.empty());
    // zsh and fish are held to the same help pages, so a command or option added to the
    // program fails here until every shell's completion knows it.
    const bool zsh_here = testing::on_path("zsh");
    const bool fish_here = testing::on_path("fish");
    EXPECT_EQ(complete({""}), sorted(subcommands));
    EXPECT_EQ(complete({"--"}), flags_of(top));
    if (zsh_here) {
        EXPECT_EQ(zsh({""}), sorted(subcommands)) << "zsh";
    }
    if (fish_here) {
        EXPECT_EQ(fish(""), sorted(subcommands)) << "fish";
    }
    for (const std::string& sub : subcommands) {
        const Words flags = flags_of(help_of({sub}));
        EXPECT_EQ(complete({sub, "--"}), flags) << sub;
        if (zsh_here) {
            EXPECT_EQ(zsh({sub, "--"}), flags) << "zsh " << sub;
        }
        if (fish_here) {
            EXPECT_EQ(fish(sub + " --"), flags) << "fish " << sub;
        }
    }
}

TEST_F(Completion, CompletesWordsByTheirPlaceOnTheLine) {
    // Scratch tree: a.wav b.json "my mix.wav" notes.txt sub/{c.json,d.wav,deeper/} proj/runs/job.json;
    // proj/ and sub/deeper/ hold projects of their own, which paths inside a project leave out.
    struct Case {
        Words words;
        Words expected;
    };
    const std::vector<Case> cases = {
        // Subcommand names, also after the global option and its value.
        {{"i"}, {"import", "init"}},
        {{"--project", "sub", "v"}, {"verify"}},
        {{"--project", "=", "sub", "s"}, {"setup-git", "show", "status"}},
        {{"--project", "=", "sub", "r"}, {"relocate", "remove", "resolve", "role"}},
        // PATH of add: every file; directories to descend into.
        {{"add", ""}, {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/"}},
        {{"add", "sub/"}, {"sub/c.json", "sub/d.wav"}},
        {{"add", "--role", "mix", "m"}, {"my mix.wav"}},
        // add takes any number of paths, folders among them with -r.
        {{"add", "a.wav", ""}, {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/"}},
        {{"add", "--recursive", "s"}, {"sub/"}},
        {{"add", "a.wav", "-"}, {"--help", "--id", "--project", "--recursive", "--role"}},
        // JOB of import: JSON files only, and directories.
        {{"import", ""}, {"b.json", "sub/"}},
        {{"import", "sub/"}, {"sub/c.json"}},
        // Paths are relative to the project root when --project names one, wherever it stands.
        {{"--project", "sub", "add", ""}, {"c.json", "d.wav"}},
        {{"import", "--project", "proj", "runs/"}, {"runs/job.json"}},
        {{"import", "--project", "=", "proj", ""}, {"runs/"}},
        {{"import", "--project=proj", ""}, {"runs/"}},
        {{"add", "--project", "missing", ""}, {}},
        // --project itself: directories, relative to the working directory.
        {{"--project", ""}, {"proj/", "sub/"}},
        {{"--project", "="}, {"proj/", "sub/"}},
        {{"--project", "=", "p"}, {"proj/"}},
        {{"--project=s"}, {"--project=sub/"}},
        {{"verify", "--project", "s"}, {"sub/"}},
        // Values that are free text get nothing; roles get the usual ones.
        {{"init", "--name", ""}, {}},
        {{"add", "--id", ""}, {}},
        {{"add", "--role", ""}, {"mix", "reference", "stem"}},
        {{"add", "--role", "=", "s"}, {"stem"}},
        // Once the positional argument is there, or when there is none, the options.
        {{"import", "b.json", ""}, {"--help", "--project", "--rerun"}},
        // PATH... of verify: files and directories, any number of them; DURATION: examples.
        {{"verify", ""}, {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/"}},
        {{"verify", "--role", "stem", "a.wav", "sub/d"}, {"sub/d.wav"}},
        {{"verify", "--older-than", "3"}, {"30d"}},
        {{"verify", "--shard", "2"}, {"2/2", "2/3", "2/4"}},
        {{"verify", "--max-duration", "=", ""}, {"12h", "1d", "7d", "30d", "2w"}},
        {{"verify", "--project", "proj", "--max-duration", "2h", ""}, {"runs/"}},
        {{"verify", "a.wav", "--k"}, {"--keep-going"}},
        {{"show", "--j"}, {"--json"}},
        // ASSET of trace and graph: a stored path relative to the root (or an id, below).
        {{"trace", "--project", "sub", ""}, {"c.json", "d.wav"}},
        {{"graph", "a"}, {"a.wav"}},
        {{"trace", "a.wav", "--"}, {"--help", "--json", "--project", "--verify"}},
        // The formats of each command, and export's output relative to the root.
        {{"graph", "--format", ""}, {"dot", "json", "mermaid"}},
        {{"export", "--format", "=", "p"}, {"prov-json"}},
        {{"export", "--format", "bagit", "--project", "proj", "--output", ""}, {"runs/"}},
        {{"export", "--format", "bagit", ""}, {"--format", "--hard-links", "--help", "--output", "--project"}},
        // Dot-entries only when the typed name begins with a dot; the program's own files at the
        // root (manifest, lock, a save's temporary file) never, nor files of those names in a
        // folder, nor anything below another project's folder.
        {{"add", "."}, {".git/", ".hidden.wav", ".settings.json"}},
        {{"import", "."}, {".git/", ".settings.json"}},
        {{"add", ".o"}, {}},
        {{"add", "o"}, {}},
        {{"add", "./o"}, {}},
        {{"add", "././.oskvel"}, {}},
        {{"add", "sub/."}, {"sub/.cache/", "sub/.e.wav"}},
        {{"add", "sub/deeper/"}, {}},
        {{"add", "./sub//deeper/x"}, {}},
        {{"--project", "proj", "add", ""}, {"runs/"}},
        {{"--project", "proj", "verify", "."}, {}},
        {{"--project", "."}, {".git/"}},
        {{"--project", "=", ""}, {"proj/", "sub/"}},
        // help takes one subcommand name.
        {{"help", ""},
         {"add", "audio", "check", "diff", "export", "graph", "import", "init", "merge", "relocate", "remove",
          "resolve", "role", "setup-git", "show", "status", "trace", "update", "verify"}},
        {{"help", "add", ""}, {"--help"}},
        // audio: what to do first, then assets.
        {{"audio", ""},
         {"a.wav", "b.json", "check", "list", "measure", "my mix.wav", "notes.txt", "off", "on", "sub/"}},
        {{"audio", "measure", "a"}, {"a.wav"}},
        {{"audio", "--"}, {"--help", "--json", "--project"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.words), sorted(c.expected)) << describe(c.words);
    }
}

// An asset is named by its id or its recorded path, a derivation or an evaluation by its id:
// the ids come from the manifest of the project on the line, as the program writes it.
TEST_F(Completion, OffersTheIdsOfTheProjectsRecords) {
    write_file(dir_ / "proj/oskvel.project.json", records_manifest());

    struct Case {
        Words words;
        Words expected;
    };
    const std::vector<Case> cases = {
        {{"--project", "proj", "update", ""}, {"mix", "runs/", "vocals"}},
        {{"--project", "proj", "update", "mix", "v"}, {"vocals"}},
        {{"--project", "proj", "trace", ""}, {"mix", "runs/", "vocals"}},
        {{"--project", "proj", "graph", "v"}, {"vocals"}},
        {{"--project", "proj", "trace", "mix", ""}, {"--help", "--json", "--project", "--verify"}},
        {{"--project", "proj", "remove", "t"}, {}},  // a derivation is no asset
        {{"--project", "proj", "remove", "--derivation", ""}, {"take1"}},
        {{"--project", "proj", "remove", "--evaluation", "=", ""}, {"a-vs-b"}},
        {{"--project", "proj", "remove", "--derivation", "take1", "m"}, {"mix"}},
        {{"relocate", "--project", "proj", ""}, {"mix", "runs/", "vocals"}},
        // After the asset, the new path: files only.
        {{"--project", "proj", "relocate", "mix", "r"}, {"runs/"}},
        {{"--project", "proj", "relocate", "mix", "runs/job.json", ""}, {"--help", "--project"}},
        {{"status", "--"}, {"--help", "--json", "--project"}},
        // No records here: files only.
        {{"update", "s"}, {"sub/"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.words), sorted(c.expected)) << describe(c.words);
    }
}

// The fish completion, run by fish itself on a typed line in the same scratch tree.
TEST_F(Completion, FishOffersTheSameWordsAsBash) {
    if (!testing::on_path("fish")) GTEST_SKIP() << "fish is not installed";
    write_file(dir_ / "proj/oskvel.project.json", records_manifest());
    struct Case {
        std::string line;
        Words expected;
    };
    const std::vector<Case> cases = {
        {"", {"add",      "audio",  "check",   "diff", "export",    "graph", "help",   "import", "init",   "merge",
              "relocate", "remove", "resolve", "role", "setup-git", "show",  "status", "trace",  "update", "verify"}},
        {"audio ", {"a.wav", "b.json", "check", "list", "measure", "my mix.wav", "notes.txt", "off", "on", "sub/"}},
        {"--project sub i", {"import", "init"}},
        {"--", {"--help", "--project", "--version"}},
        {"add --", {"--help", "--id", "--project", "--recursive", "--role"}},
        {"verify a.wav --",
         {"--help", "--json", "--keep-going", "--max-duration", "--no-stamp", "--older-than", "--project", "--role",
          "--shard"}},
        {"export --", {"--format", "--hard-links", "--help", "--output", "--project"}},
        // Paths: files and directories with one slash, dot-entries only after a typed dot, the
        // program's own files never at the root.
        {"add ", {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/"}},
        {"add a.wav sub/", {"sub/c.json", "sub/d.wav"}},
        {"add .", {".git/", ".hidden.wav", ".settings.json"}},
        {"add sub/.", {"sub/.cache/", "sub/.e.wav"}},
        {"add sub/deeper/", {}},
        {"add o", {}},
        {"add ./o", {}},
        {"add ././.oskvel", {}},
        {"import ", {"b.json", "sub/"}},
        {"import b.json ", {}},
        {"add --project proj ", {"runs/"}},
        {"import --project=proj runs/", {"runs/job.json"}},
        {"--project ", {"proj/", "sub/"}},
        {"--project=p", {"--project=proj/"}},
        // Values of options.
        {"add --role ", {"mix", "reference", "stem"}},
        {"verify --older-than 3", {"30d"}},
        {"graph --format ", {"dot", "json", "mermaid"}},
        {"export --format p", {"prov-json"}},
        {"export --format bagit --project proj --output ", {"runs/"}},
        {"init --name ", {}},
        {"help ",
         {"add", "audio", "check", "diff", "export", "graph", "import", "init", "merge", "relocate", "remove",
          "resolve", "role", "setup-git", "show", "status", "trace", "update", "verify"}},
        // Ids from the manifest of the project on the line.
        {"--project proj update ", {"mix", "runs/", "vocals"}},
        {"--project proj trace ", {"mix", "runs/", "vocals"}},
        {"--project proj graph v", {"vocals"}},
        {"--project proj remove --derivation ", {"take1"}},
        {"--project proj remove --evaluation ", {"a-vs-b"}},
        {"--project proj relocate mix r", {"runs/"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fish(c.line), sorted(c.expected)) << "[" << c.line << "]";
    }
}

// The zsh completion function, called on a typed line in the same scratch tree.
TEST_F(Completion, ZshOffersTheSameWordsAsBash) {
    if (!testing::on_path("zsh")) GTEST_SKIP() << "zsh is not installed";
    write_file(dir_ / "proj/oskvel.project.json", records_manifest());
    struct Case {
        Words words;
        Words expected;
    };
    const std::vector<Case> cases = {
        {{""}, {"add",      "audio",  "check",   "diff", "export",    "graph", "help",   "import", "init",   "merge",
                "relocate", "remove", "resolve", "role", "setup-git", "show",  "status", "trace",  "update", "verify"}},
        {{"audio", ""},
         {"a.wav", "b.json", "check", "list", "measure", "my mix.wav", "notes.txt", "off", "on", "sub/"}},
        {{"--project", "sub", "i"}, {"import", "init"}},
        {{"--"}, {"--help", "--project", "--version"}},
        {{"add", "a.wav", "--"}, {"--help", "--id", "--project", "--recursive", "--role"}},
        {{"import", "b.json", ""}, {"--help", "--project", "--rerun"}},
        // Paths: files and directories with one slash, dot-entries only after a typed dot, the
        // program's own files never at the root.
        {{"add", ""}, {"a.wav", "b.json", "my mix.wav", "notes.txt", "sub/"}},
        {{"verify", "a.wav", "sub/"}, {"sub/c.json", "sub/d.wav"}},
        {{"add", "."}, {".git/", ".hidden.wav", ".settings.json"}},
        {{"add", "sub/."}, {"sub/.cache/", "sub/.e.wav"}},
        {{"add", "sub/deeper/"}, {}},
        {{"add", "o"}, {}},
        {{"add", "./o"}, {}},
        {{"add", "././.oskvel"}, {}},
        {{"import", ""}, {"b.json", "sub/"}},
        {{"add", "--project", "proj", ""}, {"runs/"}},
        {{"import", "--project=proj", "runs/"}, {"runs/job.json"}},
        {{"--project", ""}, {"proj/", "sub/"}},
        {{"--project=p"}, {"--project=proj/"}},
        // Values of options.
        {{"add", "--role", ""}, {"mix", "reference", "stem"}},
        {{"verify", "--older-than", "3"}, {"30d"}},
        {{"verify", "--shard", "2"}, {"2/2", "2/3", "2/4"}},
        {{"graph", "--format", ""}, {"dot", "json", "mermaid"}},
        {{"export", "--format=p"}, {"--format=prov-json"}},
        {{"export", "--format", "bagit", "--project", "proj", "--output", ""}, {"runs/"}},
        {{"init", "--name", ""}, {}},
        {{"help", ""},
         {"add", "audio", "check", "diff", "export", "graph", "import", "init", "merge", "relocate", "remove",
          "resolve", "role", "setup-git", "show", "status", "trace", "update", "verify"}},
        // Ids from the manifest of the project on the line.
        {{"--project", "proj", "update", ""}, {"mix", "runs/", "vocals"}},
        {{"--project", "proj", "trace", ""}, {"mix", "runs/", "vocals"}},
        {{"--project", "proj", "graph", "v"}, {"vocals"}},
        {{"--project", "proj", "remove", "--derivation", ""}, {"take1"}},
        {{"--project", "proj", "remove", "--evaluation", ""}, {"a-vs-b"}},
        {{"--project", "proj", "relocate", "mix", "r"}, {"runs/"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zsh(c.words), sorted(c.expected)) << describe(c.words);
    }
}

}  // namespace
}  // namespace oskvel
