/*
 * Runs git in the project root to read the manifest at a revision and to register this program as
 * the manifest's merge driver and text converter. setup_git reads all three config keys before
 * writing anything, refuses a key that runs another program, then makes sure .gitattributes has
 * GIT_ATTRIBUTES_LINE and writes the config values. Program paths go into config through
 * posix_shell_word, and program_of reads them back to compare program file names.
 */
#include "core/team/git.hpp"

#include <cerrno>

#include "base/file.hpp"
#include "base/program.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

namespace {

// git's own words on a failure: the first line of what it wrote to standard error.
std::string first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    return escape_controls(text.substr(0, end));
}

std::expected<ProgramResult, Error> git(const std::filesystem::path& root, std::vector<std::string> args) {
    // A nonzero exit status comes back in the result for the caller to judge; only a failure to
    // run git at all is an error here.
    args.insert(args.begin(), "git");
    auto result = run_program(args, root);
    if (!result) return fail("cannot run git: {}", result.error().text());
    return *std::move(result);
}

// The configuration value that runs `program` with `arguments`.
std::string command_value(const std::filesystem::path& program, std::string_view arguments) {
    // Git runs these values through a shell, so the program path is quoted as one word while the
    // arguments, with git's placeholders, stay as written.
    return posix_shell_word(program.native()) + " " + std::string(arguments);
}

// The word a value of ours begins with, read back from a shell word: the program it runs.
std::optional<std::string> program_of(std::string_view value, std::string_view arguments) {
    const std::string tail = " " + std::string(arguments);
    if (!value.ends_with(tail)) return std::nullopt;
    const std::string_view word = value.substr(0, value.size() - tail.size());
    std::string out;
    // Undoes posix_shell_word: "it's" is written as 'it'\''s', read here as the quoted "it", the
    // escaped quote and the quoted "s". An unclosed quote or an unquoted space, double quote, $ or
    // backtick means the value is no single word this can read, so no program is returned.
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') {
            const std::size_t close = word.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            out += word.substr(i + 1, close - i - 1);
            i = close;
        } else if (word[i] == '\\' && i + 1 < word.size()) {
            out += word[++i];
        } else if (word[i] == ' ' || word[i] == '"' || word[i] == '$' || word[i] == '`') {
            return std::nullopt;
        } else {
            out += word[i];
        }
    }
    return out;
}

struct Setting {
    std::string key;
    std::string value;
    std::string_view arguments;  // empty for a value that names no program
};

}  // namespace

std::string posix_shell_word(std::string_view text) {
    constexpr std::string_view SAFE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+,-./:=@_";
    // Text made only of these characters needs no quoting; empty text becomes '' so it still
    // stands as a word, and each single quote becomes '\'' because nothing escapes inside single
    // quotes.
    if (!text.empty() && text.find_first_not_of(SAFE) == std::string_view::npos) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::expected<std::string, Error> manifest_at_revision(const std::filesystem::path& root, const std::string& revision) {
    TRY_ASSIGN(ProgramResult shown,
               git(root, {"show", "--no-textconv", "--end-of-options", revision + ":./" + std::string(MANIFEST_FILE)}));
    if (shown.status != 0) {
        return fail("cannot read the manifest at revision '{}': {}", escape_controls(revision), first_line(shown.err));
    }
    return std::move(shown.out);
}

std::expected<GitSetup, Error> setup_git(const std::filesystem::path& root, const std::filesystem::path& program) {
    TRY(require_project(root));
    TRY_ASSIGN(ProgramResult inside, git(root, {"rev-parse", "--is-inside-work-tree"}));
    // Status 0 with anything but "true" means git found a repository but no working tree here.
    if (inside.status != 0 || inside.out != "true\n") {
        return fail("{} is not inside a git working tree: {}", display_path(root),
                    inside.status != 0 ? first_line(inside.err) : std::string("it is inside a bare repository"));
    }

    const std::string name(GIT_DRIVER_NAME);
    const std::vector<Setting> settings = {
        {"merge." + name + ".name", "oskvel-project: the manifest merged by record", ""},
        {"merge." + name + ".driver", command_value(program, "merge %O %A %B"), "merge %O %A %B"},
        {"diff." + name + ".textconv", command_value(program, "diff --textconv"), "diff --textconv"},
    };
    // Every value is looked at before any is written: a refusal writes nothing.
    std::vector<const Setting*> to_write;
    for (const Setting& s : settings) {
        TRY_ASSIGN(ProgramResult got, git(root, {"config", "--local", "--get", s.key}));
        // git config --get exits with 1 for an unset key, which is then simply written.
        if (got.status == 1) {
            to_write.push_back(&s);
            continue;
        }
        if (got.status != 0) return fail("cannot read git config {}: {}", s.key, first_line(got.err));
        std::string value = got.out;
        if (value.ends_with('\n')) value.pop_back();
        if (value == s.value) continue;
        // A name setting that differs is overwritten without question; a differing command is
        // refused unless its program has this program's file name, as after a move to another
        // path, and is then rewritten.
        if (!s.arguments.empty()) {
            const std::optional<std::string> other = program_of(value, s.arguments);
            if (!other || std::filesystem::path(*other).filename() != program.filename()) {
                return fail(
                    "git config {} is already set to '{}', which is not this program; remove it with `git "
                    "config --unset {}` to use the merge by record",
                    s.key, escape_controls(value), s.key);
            }
        }
        to_write.push_back(&s);
    }

    GitSetup report;
    const std::filesystem::path attributes = root / ".gitattributes";
    auto text = read_whole_file(attributes);
    // A missing .gitattributes reads as empty; any other read failure stops before any config is
    // written.
    if (!text && text.error().code != ENOENT) return std::unexpected(read_error(".gitattributes", text.error()));
    std::string current = text ? *text : std::string();
    bool present = false;
    // The line must match a whole line of the file, and the scan stops at the first match.
    for (std::size_t start = 0; start < current.size() && !present;) {
        std::size_t end = current.find('\n', start);
        if (end == std::string::npos) end = current.size();
        present = std::string_view(current).substr(start, end - start) == GIT_ATTRIBUTES_LINE;
        start = end + 1;
    }
    if (!present) {
        // A last line lacking its newline gets one first so the new line does not join it; the
        // file is replaced through a uniquely named temporary beside it.
        if (!current.empty() && !current.ends_with('\n')) current += '\n';
        current += GIT_ATTRIBUTES_LINE;
        current += '\n';
        const std::filesystem::path temporary = root / (".gitattributes." + new_ulid() + ".tmp");
        if (auto w = replace_file(attributes, temporary, current); !w) {
            return fail("cannot write .gitattributes: {}", w.error().text());
        }
        report.changes.push_back("added to .gitattributes: " + std::string(GIT_ATTRIBUTES_LINE));
    }
    // Config is written only after .gitattributes, and the report lists each change, staying empty
    // when everything was already in place.
    for (const Setting* s : to_write) {
        TRY_ASSIGN(ProgramResult set, git(root, {"config", "--local", s->key, s->value}));
        if (set.status != 0) return fail("cannot set git config {}: {}", s->key, first_line(set.err));
        report.changes.push_back("set git config " + s->key + " to " + escape_controls(s->value));
    }
    return report;
}

}  // namespace oskvel
