// The manual page, doc/oskvel-project.1, against the program: every about and help text that the
// built binary prints appears in it word for word, every subcommand has its own subsection
// naming its options and arguments, the title carries the version, the example records appear as
// they are, and groff formats the page (with its tables) without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "doc/doc_support.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::HelpEntry;
using testing::HelpPage;
using testing::long_flags;
using testing::parse_help;
using testing::read_file;
using testing::run_tool;
using testing::source_dir;

fs::path man_page() { return source_dir() / "doc" / "oskvel-project.1"; }

// Roff source as a reader sees it: the escapes that stand for characters become those characters
// and font changes disappear. An escape not listed stays as written, so a text that hides behind
// one does not count as present.
std::string roff_text(std::string_view src) {
    static const std::map<std::string, std::string, std::less<>> NAMED = {
        {"ga", "`"},      {"aq", "'"},      {"dq", "\""},     {"lq", "\u201c"}, {"rq", "\u201d"},
        {"oq", "\u2018"}, {"cq", "\u2019"}, {"em", "\u2014"}, {"en", "\u2013"}, {"hy", "-"},
        {"rs", "\\"},     {"ti", "~"},      {"ha", "^"},      {"at", "@"},      {"sh", "#"},
    };
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (src[i] != '\\' || i + 1 == src.size()) {
            out += src[i];
            continue;
        }
        const char c = src[++i];
        std::string_view name;
        if (c == '(' && i + 2 < src.size()) {
            name = src.substr(i + 1, 2);
        } else if (c == '[') {
            const std::size_t close = src.find(']', i);
            if (close != std::string_view::npos) name = src.substr(i + 1, close - i - 1);
        }
        if (!name.empty()) {
            if (auto it = NAMED.find(name); it != NAMED.end()) {
                out += it->second;
                i += c == '(' ? 2 : name.size() + 1;
                continue;
            }
        }
        switch (c) {
            case '-': out += '-'; break;
            case '`': out += '`'; break;
            case 'e': out += '\\'; break;
            case '&':
            case '%': break;
            case 'f':
                // \fB, \f(CW, \f[CR]
                if (i + 1 < src.size() && src[i + 1] == '(') {
                    i += 3;
                } else if (i + 1 < src.size() && src[i + 1] == '[') {
                    i = std::min(src.find(']', i), src.size() - 1);
                } else {
                    i += 1;
                }
                break;
            default:
                out += '\\';
                out += c;
                break;
        }
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The source's lines that call `macro` (".SS", ".SH", ".TH"), with the macro name removed.
std::vector<std::string> macro_lines(std::string_view src, std::string_view macro) {
    std::vector<std::string> lines;
    const std::string prefix = std::string(macro) + " ";
    std::size_t at = 0;
    while (at < src.size()) {
        const std::size_t eol = std::min(src.find('\n', at), src.size());
        const std::string_view line = src.substr(at, eol - at);
        if (line.starts_with(prefix)) lines.emplace_back(line.substr(prefix.size()));
        at = eol + 1;
    }
    return lines;
}

// Every text of a help page: the rows of all its sections.
std::vector<std::string> row_texts(const HelpPage& page) {
    std::vector<std::string> texts;
    for (const auto* rows : {&page.positionals, &page.options, &page.subcommands}) {
        for (const HelpEntry& row : *rows) texts.push_back(row.text);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The same texts taken from the command-line definition itself.
std::vector<std::string> definition_texts(const CLI::App& app) {
    std::vector<std::string> texts;
    for (const CLI::Option* opt : app.get_options()) texts.push_back(opt->get_description());
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        texts.push_back(sub->get_description());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

class ManPage : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = read_file(man_page());
        text_ = roff_text(source_);
    }

    // The help page of the program (no words) or of a subcommand, as the binary prints it.
    static HelpPage help_of(const std::vector<std::string>& command) {
        std::vector<std::string> args = command;
        args.emplace_back("--help");
        const testing::RunResult r = run_tool(args);
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        return parse_help(r.out);
    }

    // The top-level page first, then that of every subcommand it lists, each with its name.
    static std::vector<std::pair<std::string, HelpPage>> all_pages() {
        std::vector<std::pair<std::string, HelpPage>> pages{{std::string(PROGRAM_NAME), help_of({})}};
        for (const HelpEntry& sub : pages.front().second.subcommands) {
            pages.emplace_back(sub.name, help_of({sub.name}));
        }
        return pages;
    }

    std::string source_;
    std::string text_;
};

TEST_F(ManPage, HelpPagesAreReadCompletely) {
    // Guards the test below: the rows read from the printed pages are exactly the texts of the
    // definition, so no text escapes the comparison through a misread page.
    const std::unique_ptr<CLI::App> app = Cli::definition();
    const auto pages = all_pages();
    ASSERT_GT(pages.size(), 1U);
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        const CLI::App& defined = name == PROGRAM_NAME ? *app : *app->get_subcommand(name);
        EXPECT_EQ(page.about, defined.get_description());
        EXPECT_EQ(row_texts(page), definition_texts(defined));
    }
}

TEST_F(ManPage, HoldsEveryHelpTextWordForWord) {
    for (const auto& [name, page] : all_pages()) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(page.about.empty());
        EXPECT_TRUE(contains(text_, page.about)) << "about text not in the manual page: " << page.about;
        for (const std::string& text : row_texts(page)) {
            EXPECT_TRUE(contains(text_, text)) << "help text not in the manual page: " << text;
        }
    }
}

TEST_F(ManPage, EverySubcommandHasASubsectionNamingItsArguments) {
    std::vector<std::string> headings;
    for (const std::string& line : macro_lines(source_, ".SS")) {
        std::string heading = roff_text(line);
        std::erase(heading, '"');
        headings.push_back(heading);
    }
    const auto pages = all_pages();
    for (std::size_t i = 1; i < pages.size(); ++i) {
        const auto& [name, page] = pages[i];
        SCOPED_TRACE(name);
        auto heading = std::find_if(headings.begin(), headings.end(),
                                    [&name](const std::string& h) { return h == name || h.starts_with(name + " "); });
        ASSERT_NE(heading, headings.end()) << "no .SS subsection for " << name;
        // --help and --project belong to every subcommand and are described once, under OPTIONS.
        for (const HelpEntry& option : page.options) {
            for (const std::string& flag : long_flags(option)) {
                if (flag == "--help" || flag == "--project") continue;
                EXPECT_TRUE(contains(*heading, flag)) << *heading << " lacks " << flag;
            }
        }
        for (const HelpEntry& positional : page.positionals) {
            std::string value_name = positional.name;
            std::erase_if(value_name, [](char c) { return c == '<' || c == '>'; });
            EXPECT_TRUE(contains(*heading, value_name)) << *heading << " lacks " << value_name;
        }
    }
    // The options of the program as a whole.
    for (const HelpEntry& option : pages.front().second.options) {
        for (const std::string& flag : long_flags(option)) {
            EXPECT_TRUE(contains(text_, ".BR " + flag) || contains(text_, ".BI " + flag) ||
                        contains(text_, ".B " + flag))
                << flag << " is not described";
        }
    }
}

TEST_F(ManPage, TitleAndExitStatusesFollowTheProgram) {
    const testing::RunResult version = run_tool({"--version"});
    ASSERT_EQ(version.status, EXIT_OK);
    std::string version_line = version.out;
    if (version_line.ends_with('\n')) version_line.pop_back();
    const std::vector<std::string> titles = macro_lines(source_, ".TH");
    ASSERT_EQ(titles.size(), 1U);
    EXPECT_TRUE(contains(titles.front(), "\"" + version_line + "\"")) << titles.front();

    const std::size_t section = text_.find(".SH \"EXIT STATUS\"");
    ASSERT_NE(section, std::string::npos);
    const std::string statuses = text_.substr(section, text_.find("\n.SH ", section + 1) - section);
    for (int status : {EXIT_OK, EXIT_FAILURE_REPORTED, EXIT_USAGE}) {
        EXPECT_TRUE(contains(statuses, "\n.B " + std::to_string(status) + "\n")) << "exit status " << status;
    }
}

TEST(ManPageFormat, ShowsTheExampleRecordsVerbatim) {
    // The files that tests/e2e/example_records_test.cpp imports, so the page cannot drift from
    // records that the program accepts.
    const std::string text = roff_text(read_file(man_page()));
    for (const char* name : {"job.json", "comparison.json"}) {
        const std::string record = read_file(source_dir() / "examples" / "records" / name);
        ASSERT_FALSE(record.empty()) << name;
        EXPECT_TRUE(contains(text, ".EX\n" + record + ".EE\n")) << "the manual page does not show " << name;
    }
}

TEST(ManPageFormat, GroffReportsNoWarnings) {
    if (!testing::on_path("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    const testing::RunResult r = testing::run(
        {.args = {"-t", "-ww", "-man", "-Tutf8", man_page().string()}, .cwd = source_dir(), .program = "groff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "OSKVEL-PROJECT(1)")) << "groff printed no manual page";
}

}  // namespace
}  // namespace oskvel
