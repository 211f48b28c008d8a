// The command-line definition and parse, without running any command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/format_option.hpp"
#include "core/exports/export.hpp"
#include "core/lineage/graph.hpp"

namespace oskvel {
namespace {

using Args = std::vector<std::string>;

// Wraps each argument in brackets, so {"init", "--name="} prints as [init][--name=] and an empty
// argument still shows up as [] in a failure message.
std::string describe(const Args& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

// Renders a parsed result as the command name, then each argument name with its values in
// brackets, e.g. add{ path[a.wav] --role[mix] }; a flag that was given shows as its bare name, and
// an empty value shows as [].
std::string describe(const Cli& cli) {
    std::string s = std::string(cli.command->name) + "{";
    for (const auto& [name, values] : cli.arguments.values()) {
        s += " " + name;
        for (const auto& v : values) s += "[" + v + "]";
    }
    return s + " }";
}

TEST(CliParse, ValidCommandLines) {
    // Values compare by their bytes: the parser must hand them on exactly as typed. An option
    // that was not given carries the default its help shows; a flag that was given, no value.
    using V = Arguments::Values;
    // Each row lists the arguments as typed, the project path the parse must yield ("." when
    // --project is absent), the subcommand name, and the complete set of argument values with
    // defaults included.
    const struct {
        Args args;
        std::string project;
        std::string command;
        V values;
    } cases[] = {
        {{"add", "a.wav"}, ".", "add", V{{"path", {"a.wav"}}, {"--role", {"mix"}}}},
        {{"add", "--role", "stem", "--id=kick", "takes/kick.wav"},
         ".",
         "add",
         V{{"path", {"takes/kick.wav"}}, {"--id", {"kick"}}, {"--role", {"stem"}}}},
        {{"add", "x.wav", "--role=reference"}, ".", "add", V{{"path", {"x.wav"}}, {"--role", {"reference"}}}},
        {{"add", "--", "-odd.wav"}, ".", "add", V{{"path", {"-odd.wav"}}, {"--role", {"mix"}}}},
        // Many paths, in the order typed, options among them.
        {{"add", "a.wav", "b.wav"}, ".", "add", V{{"path", {"a.wav", "b.wav"}}, {"--role", {"mix"}}}},
        {{"add", "--recursive", "stems", "--role", "stem", "x.wav"},
         ".",
         "add",
         V{{"path", {"stems", "x.wav"}}, {"--recursive", {}}, {"--role", {"stem"}}}},
        {{"add", "stems", "--recursive"}, ".", "add", V{{"path", {"stems"}}, {"--recursive", {}}, {"--role", {"mix"}}}},
        {{"--project", "/p", "verify"}, "/p", "verify", V{}},
        {{"verify", "--project", "/p"}, "/p", "verify", V{}},
        {{"--project=/p", "verify"}, "/p", "verify", V{}},
        {{"verify", "--project=/p"}, "/p", "verify", V{}},
        // Given on both sides, the later one (after the subcommand) wins.
        {{"--project", "/a", "verify", "--project", "/b"}, "/b", "verify", V{}},
        {{"show"}, ".", "show", V{}},
        {{"show", "--json"}, ".", "show", V{{"--json", {}}}},
        {{"--project", "rel/dir", "show", "--json"}, "rel/dir", "show", V{{"--json", {}}}},
        {{"init"}, ".", "init", V{}},
        {{"init", "--name", "Drums \xC3\x9C"}, ".", "init", V{{"--name", {"Drums \xC3\x9C"}}}},
        {{"init", "--name=a=b"}, ".", "init", V{{"--name", {"a=b"}}}},
        {{"import", "runs/take1/job.json"}, ".", "import", V{{"job", {"runs/take1/job.json"}}}},
        {{"import", "--project", "/r", "/r/job.json"}, "/r", "import", V{{"job", {"/r/job.json"}}}},
        {{"trace", "vocals"}, ".", "trace", V{{"asset", {"vocals"}}}},
        {{"trace", "--verify", "--json", "runs/a.wav"},
         ".",
         "trace",
         V{{"asset", {"runs/a.wav"}}, {"--json", {}}, {"--verify", {}}}},
        {{"graph"}, ".", "graph", V{{"--format", {"dot"}}}},
        {{"graph", "--format=mermaid", "mix"}, ".", "graph", V{{"asset", {"mix"}}, {"--format", {"mermaid"}}}},
        {{"export", "--format", "bagit", "--output", "../bag", "--hard-links"},
         ".",
         "export",
         V{{"--format", {"bagit"}}, {"--output", {"../bag"}}, {"--hard-links", {}}}},
        // Paths are raw bytes, whatever their encoding.
        {{"--project", "/srv/\xFF", "add", "\xFE\xC0.wav"},
         "/srv/\xFF",
         "add",
         V{{"path", {"\xFE\xC0.wav"}}, {"--role", {"mix"}}}},
        {{"import", "a\xE9/job.json"}, ".", "import", V{{"job", {"a\xE9/job.json"}}}},
        // Nothing after "=" is the empty text; the next argument is not taken as the value.
        {{"init", "--name="}, ".", "init", V{{"--name", {""}}}},
        {{"init", "--name=", "--project", "/p"}, "/p", "init", V{{"--name", {""}}}},
        {{"add", "--id=", "k.wav"}, ".", "add", V{{"path", {"k.wav"}}, {"--id", {""}}, {"--role", {"mix"}}}},
        {{"add", "--id=", "keep", "k.wav"},
         ".",
         "add",
         V{{"path", {"keep", "k.wav"}}, {"--id", {""}}, {"--role", {"mix"}}}},
        {{"add", "--role=", "u.wav"}, ".", "add", V{{"path", {"u.wav"}}, {"--role", {""}}}},
        {{"add", "u.wav", "--role=", "--id="}, ".", "add", V{{"path", {"u.wav"}}, {"--id", {""}}, {"--role", {""}}}},
        {{"--project=", "show"}, "", "show", V{}},
        {{"show", "--json", "--project="}, "", "show", V{{"--json", {}}}},
        // As the value of an option, or after `--`, such an argument is taken as it is.
        {{"--project", "--name=", "verify"}, "--name=", "verify", V{}},
        {{"add", "--id", "--role=", "a.wav"},
         ".",
         "add",
         V{{"path", {"a.wav"}}, {"--id", {"--role="}}, {"--role", {"mix"}}}},
        {{"add", "--", "--role="}, ".", "add", V{{"path", {"--role="}}, {"--role", {"mix"}}}},
        {{"status", "--json"}, ".", "status", V{{"--json", {}}}},
        {{"relocate", "mix", "archive/mix.wav"},
         ".",
         "relocate",
         V{{"asset", {"mix"}}, {"new-path", {"archive/mix.wav"}}}},
        // Many assets, in order; --derivation and --evaluation may be repeated and take one
        // value each, so the assets around them stay assets.
        {{"update", "a", "b.wav", "a"}, ".", "update", V{{"asset", {"a", "b.wav", "a"}}}},
        {{"remove", "a", "--derivation", "d1", "b", "--evaluation=e", "--derivation", "d2"},
         ".",
         "remove",
         V{{"assets", {"a", "b"}}, {"--derivation", {"d1", "d2"}}, {"--evaluation", {"e"}}}},
        {{"remove", "--evaluation", "e"}, ".", "remove", V{{"--evaluation", {"e"}}}},
        // git hands the driver its own file names, as paths.
        {{"merge", ".merge_file_a", ".merge_file_b", ".merge_file_c"},
         ".",
         "merge",
         V{{"base", {".merge_file_a"}}, {"ours", {".merge_file_b"}}, {"theirs", {".merge_file_c"}}}},
        {{"resolve", "--theirs", "drums", "asset:mix"},
         ".",
         "resolve",
         V{{"record", {"drums", "asset:mix"}}, {"--theirs", {}}}},
        {{"resolve", "--ours"}, ".", "resolve", V{{"--ours", {}}}},
        {{"diff", "--git", "HEAD~1"}, ".", "diff", V{{"old", {"HEAD~1"}}, {"--git", {}}}},
        // After --, a revision that looks like an option is a revision.
        {{"diff", "--git", "--json", "--", "-x", "HEAD"},
         ".",
         "diff",
         V{{"old", {"-x"}}, {"new", {"HEAD"}}, {"--git", {}}, {"--json", {}}}},
        {{"diff", "--textconv", "/tmp/x"}, ".", "diff", V{{"old", {"/tmp/x"}}, {"--textconv", {}}}},
        {{"check", "--json"}, ".", "check", V{{"--json", {}}}},
        {{"setup-git"}, ".", "setup-git", V{}},
    };
    for (const auto& c : cases) {
        auto parsed = Cli::parse(c.args);
        // GoogleTest builds the streamed message only when the assertion fails, which here means
        // parsing failed, so error() is read only when the result holds one.
        ASSERT_TRUE(parsed.has_value()) << describe(c.args) << "\n" << parsed.error().err;
        // native() is compared byte for byte, so "/srv/\xFF" must pass through unchanged and
        // "--project=" must yield an empty path, not ".".
        EXPECT_EQ(parsed->project.native(), c.project) << describe(c.args);
        // The ASSERT ends this test before the command pointer is dereferenced on the next line if
        // it is null.
        ASSERT_NE(parsed->command, nullptr) << describe(c.args);
        EXPECT_EQ(parsed->command->name, c.command) << describe(c.args);
        // The values are compared as a whole: an extra entry, a missing default such as
        // --role=mix, or a value list in another order fails the row, and the message then shows
        // what was parsed.
        EXPECT_EQ(parsed->arguments, Arguments(c.values)) << describe(c.args) << ": got " << describe(*parsed);
    }
}

// Every row must fail with status EXIT_USAGE, write nothing to stdout, and put on stderr a text
// that opens with "error: ", contains the row's text and carries a usage line.
TEST(CliParse, CommandLineErrorsEndWithStatus2AndUsageOnStderr) {
    const struct {
        Args args;
        std::string message;  // part of the error line
    } cases[] = {
        {{"--project", "/p"}, "a subcommand is required but one was not provided"},
        {{"--project"}, "--project"},
        {{"frobnicate"}, "frobnicate"},
        {{"add"}, "path"},
        {{"import"}, "job"},
        {{"trace"}, "asset"},
        {{"graph", "--format", "png"}, "png"},
        {{"export", "--output", "-"}, "--format"},
        {{"export", "--format", "sha256sum"}, "--output"},
        {{"add", "--recursive"}, "path"},
        {{"add", "-r", "a.wav"}, "-r"},
        {{"add", "--recursive=yes", "a.wav"}, "recursive was given a disallowed flag override"},
        {{"add", "a.wav", "--role"}, "--role"},
        {{"init", "--name"}, "--name"},
        {{"-p", "/p", "verify"}, "-p"},
        {{"verify", "-p", "/p"}, "-p"},
        {{"add", "-i", "x", "a.wav"}, "-i"},
        {{"show", "--json", "x"}, "x"},
        {{"show", "--json=x"}, "json"},
        // A flag takes no value at all, not even one that means what the flag means.
        {{"show", "--json="}, "json was given a disallowed flag override"},
        {{"show", "--json=true"}, "json was given a disallowed flag override"},
        {{"show", "--json={}"}, "json was given a disallowed flag override"},
        {{"--version="}, "version was given a disallowed flag override"},
        {{"verify", "--help=true"}, "help was given a disallowed flag override"},
        // The empty value after "=" leaves the next argument where it was.
        {{"init", "--name=", "--project"}, "--project"},
        {{"add", "--role="}, "path"},
        // An option that the subcommand does not have is reported as it was typed.
        {{"verify", "--name="}, "unexpected argument '--name=' found"},
        {{"verify", "--bogus"}, "--bogus"},
        {{"init", "--version"}, "--version"},
        {{"add", "a.wav", "-V"}, "-V"},
        {{"show", "verify"}, "verify"},
        {{"help", "nope"}, "the subcommand 'nope' wasn't recognized"},
        {{"relocate", "mix"}, "new-path"},
        {{"relocate", "mix", "a.wav", "b.wav"}, "b.wav"},
        {{"update"}, "asset"},
        {{"remove"}, "nothing to remove: name assets, a --derivation or an --evaluation"},
        {{"remove", "--project", "."}, "nothing to remove"},
        {{"remove", "--derivation"}, "--derivation"},
        {{"update", "caf\xE9"}, "asset"},
        {{"merge", "a", "b"}, "theirs"},
        {{"resolve", "drums"}, "choose one side: --ours or --theirs"},
        {{"resolve", "--ours", "--theirs"}, "choose one side: --ours or --theirs"},
        {{"diff", "--textconv", "a", "b"}, "--textconv takes one file and no other option"},
        {{"diff", "--textconv", "--git", "a"}, "--textconv takes one file and no other option"},
        {{"diff"}, "old"},
        // Quoted arguments show their control characters escaped, within the one error line.
        {{"import", "j.json", "b\x1b\n.wav"}, "error: unexpected argument 'b\\x1b\\n.wav' found\n\n"},
        {{"help", "x\ny"}, "error: the subcommand 'x\\ny' wasn't recognized\n\n"},
        // Text values must be UTF-8: a stray byte, an overlong form, an encoded surrogate.
        {{"init", "--name", "caf\xE9"}, "--name"},
        {{"add", "a.wav", "--id", "\xC0\xAF"}, "--id"},
        {{"add", "a.wav", "--role=\xED\xA0\x80"}, "--role"},
    };
    for (const auto& c : cases) {
        auto parsed = Cli::parse(c.args);
        // The message after << is built only when the assertion fails, that is when parsing
        // succeeded, so dereferencing the result there reads a value that is present.
        ASSERT_FALSE(parsed.has_value()) << describe(c.args) << " parsed as " << describe(*parsed);
        const ParseExit& e = parsed.error();
        EXPECT_EQ(e.status, EXIT_USAGE) << describe(c.args);
        // A usage error writes all of its text to stderr; stdout stays empty.
        EXPECT_EQ(e.out, "") << describe(c.args);
        EXPECT_TRUE(e.err.starts_with("error: ")) << describe(c.args) << "\n" << e.err;
        // The expected texts are substrings, so a row such as "--project" passes wherever the
        // option name appears in the error, while rows that hold a whole sentence pin its wording.
        EXPECT_NE(e.err.find(c.message), std::string::npos) << describe(c.args) << "\n" << e.err;
        // Only the program-name prefix of the usage line is checked here; the next test pins which
        // subcommand that line names.
        EXPECT_NE(e.err.find("Usage: oskvel-project"), std::string::npos) << describe(c.args) << "\n" << e.err;
    }
}

// A missing positional of add yields add's own usage line with <PATH>, and a missing subcommand
// yields the top-level line with <COMMAND>.
TEST(CliParse, UsageLineNamesTheSubcommandTheErrorConcerns) {
    EXPECT_NE(Cli::parse({"add"}).error().err.find("Usage: oskvel-project add [OPTIONS] <PATH>"), std::string::npos);
    EXPECT_NE(Cli::parse({"--project", "/p"}).error().err.find("Usage: oskvel-project [OPTIONS] <COMMAND>"),
              std::string::npos);
    // The trailing newline pins that show's usage line ends right after [OPTIONS], with no
    // positional placeholder following it.
    EXPECT_NE(Cli::parse({"show", "--json="}).error().err.find("Usage: oskvel-project show [OPTIONS]\n"),
              std::string::npos);
}

TEST(CliParse, ErrorMessagesShowInvalidBytesAsReplacementCharacters) {
    // The lone byte "\xFF" is not valid UTF-8; whatever error it raises must quote it as the
    // three-byte UTF-8 encoding of U+FFFD rather than pass the raw byte to the terminal.
    const std::string err = Cli::parse({"\xFF"}).error().err;
    EXPECT_NE(err.find("'\xEF\xBF\xBD'"), std::string::npos) << err;
}

TEST(CliParse, NoArgumentsPrintTheHelpOnStderrWithStatus2) {
    auto parsed = Cli::parse({});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, EXIT_USAGE);
    EXPECT_EQ(parsed.error().out, "");
    // The bare invocation prints exactly the top-level help, byte for byte, but on stderr and with
    // the usage status, unlike --help, which the next test sends to stdout with status 0.
    EXPECT_EQ(parsed.error().err, Cli::parse({"--help"}).error().out);
}

TEST(CliParse, HelpAndVersionGoToStdoutWithStatus0) {
    // Both reference pages come back through error(), because help and version end the parse
    // without producing a Cli.
    const std::string top = Cli::parse({"--help"}).error().out;
    const std::string add = Cli::parse({"add", "--help"}).error().out;
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"--version"}, "oskvel-project 0.1.0\n"},
        {{"-V"}, "oskvel-project 0.1.0\n"},
        {{"-h"}, top},
        {{"help"}, top},
        {{"--project", "/p", "help"}, top},
        {{"help", "add"}, add},
        {{"add", "-h"}, add},
        {{"add", "a.wav", "--help"}, add},
        // Help is answered before any missing argument is noticed.
        {{"import", "--help"}, Cli::parse({"help", "import"}).error().out},
    };
    // Each row must give EXIT_OK, the expected page on stdout and an empty stderr: --version and
    // -V give the same line, and -h, help, and help after a global option all give the top page.
    for (const auto& c : cases) {
        auto parsed = Cli::parse(c.args);
        ASSERT_FALSE(parsed.has_value()) << describe(c.args);
        EXPECT_EQ(parsed.error().status, EXIT_OK) << describe(c.args);
        EXPECT_EQ(parsed.error().out, c.out) << describe(c.args);
        EXPECT_EQ(parsed.error().err, "") << describe(c.args);
    }
    // Guards the table: if the two pages were equal, rows expecting add's page would also pass
    // with the top page.
    EXPECT_NE(top, add);
}

std::string help_of(const Args& args) {
    auto parsed = Cli::parse(args);
    EXPECT_FALSE(parsed.has_value()) << describe(args);
    // EXPECT_FALSE does not stop the test, so this guard returns an empty page instead of reading
    // error() from a successful parse.
    return parsed ? std::string{} : parsed.error().out;
}

TEST(CliHelp, TopLevelPageListsTheAboutTextsInOrder) {
    const std::string top = help_of({"--help"});
    // The texts must appear in this order; subcommand names carry a trailing space so they match
    // the name column with its padding, not the same letters at the start of a longer word.
    const char* in_order[] = {
        "Record and verify the provenance of derived audio via a portable project manifest.",
        "-V,--version",
        "--project PROJECT",
        "Project root directory (defaults to the current directory). Names the root itself: the manifest must be "
        "exactly `<dir>/oskvel.project.json`; no parent directory is searched. `global` so it is accepted before "
        "or after the subcommand",
        "init ",
        "Initialize the project directory as an oskvel project",
        "add ",
        "Register a file as an asset, recording its sha256, size, and path",
        "import ",
        "Import a completed oskvel job: register its input, stems, and the derivation that ties them together",
        "verify ",
        "Check that each registered file still matches its recorded identity",
        "show ",
        "Print a readable overview of the project, its assets, and derivations",
        "trace ",
        "Show where an asset came from, what was made of it, and the evaluations it took part in",
        "graph ",
        "Print the provenance graph of the project, or of the part connected to one asset",
        "export ",
        "Re-verify every file, then hand the project over in a form that other tools check",
        "help ",
    };
    std::size_t at = 0;
    for (const char* text : in_order) {
        const std::size_t found = top.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << top;
        // Moving one byte past the start of the previous match, not past its end, lets the next
        // text begin inside the previous one's span but never before its start.
        at = found + 1;
    }
}

TEST(CliHelp, EachSubcommandPageCarriesItsArgumentsAndTheGlobalOption) {
    const struct {
        const char* command;
        std::vector<std::string> texts;
    } cases[] = {
        {"init", {"--name NAME", "Project name (defaults to the directory name)"}},
        {"add",
         {"<PATH>", "File to register, relative to the project root", "--id ID",
          "Asset id (auto-minted from the filename stem by default)", "--role ROLE",
          "What the asset is for; open vocabulary (e.g. mix, stem, reference)"}},
        {"import",
         {"<JOB>",
          "Path to the job's `job.json`: relative to the project root, or an absolute path that resolves inside "
          "it"}},
        {"verify", {}},
        {"show", {"--json", "Emit the manifest verbatim as JSON instead of the human overview"}},
    };
    for (const auto& c : cases) {
        // On each page, the usage line must name the subcommand, the global --project option must
        // be listed, and --version must be absent, since only the top page offers it; verify has
        // no texts of its own, so only these three checks apply to it.
        const std::string page = help_of({c.command, "--help"});
        EXPECT_NE(page.find(std::string("Usage: oskvel-project ") + c.command), std::string::npos) << page;
        EXPECT_NE(page.find("--project PROJECT"), std::string::npos) << page;
        EXPECT_EQ(page.find("--version"), std::string::npos) << c.command << " must not offer the version";
        for (const auto& text : c.texts) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    }
}

// Each call builds a definition of its own: what one definition has parsed (a subcommand, the
// values of its options) shows neither in the next one nor in its help page.
TEST(CliHelp, DefinitionIsFreshOnEachCall) {
    // The reference help comes from a definition that has parsed nothing.
    const std::string help = Cli::definition()->help();
    auto used = Cli::definition();
    // This parse fills the definition with a subcommand and option values; the asserts confirm
    // that it did, so the checks on the fresh definition below are not vacuous.
    used->parse("--project /a add kick.wav --id kick --role stem", false);
    ASSERT_TRUE(used->get_subcommand("add")->parsed());
    ASSERT_EQ(used->get_subcommand("add")->count("--id"), 1u);

    // A second call must not see add marked as parsed, nor the --id or --project counts left by
    // the first, and its help must equal the untouched page.
    auto fresh = Cli::definition();
    EXPECT_FALSE(fresh->get_subcommand("add")->parsed());
    EXPECT_EQ(fresh->get_subcommand("add")->count("--id"), 0u);
    EXPECT_EQ(fresh->count("--project"), 0u);
    EXPECT_EQ(fresh->help(), help);
}

// Each name that --format admits chooses its own entry of the table; a name outside the table
// is a fault of the program, never another format.
TEST(CliFormats, ANameChoosesItsOwnFormatOrNone) {
    // Builds an Arguments holding only --format with the given name and returns the name of the
    // entry chosen from the table, so picking the wrong entry shows up as a different name.
    auto chosen = [](auto formats, const std::string& name) {
        return std::string(chosen_format(formats, Arguments({{"--format", {name}}})).name);
    };
    for (const std::string name : {"sha256sum", "prov-json", "bagit"}) EXPECT_EQ(chosen(export_formats(), name), name);
    for (const std::string name : {"dot", "mermaid", "json"}) EXPECT_EQ(chosen(graph_formats(), name), name);
    // "bag", a prefix of "bagit", is not matched; "png", which the parser rejects before any
    // command runs, throws logic_error when it reaches the table directly.
    EXPECT_THROW((void)chosen(export_formats(), "bag"), std::logic_error);
    EXPECT_THROW((void)chosen(graph_formats(), "png"), std::logic_error);
}

}  // namespace
}  // namespace oskvel
