#include "cli/doc_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace oskvel::testing {

namespace fs = std::filesystem;

// Given by the build rather than taken from __FILE__, which a compiler cache may rewrite
// relative to the build directory.
fs::path source_dir() { return OSKVEL_SOURCE_DIR; }

bool on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

namespace {

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

void append_words(std::string& to, std::string_view words) {
    if (words.empty()) return;
    if (!to.empty()) to += ' ';
    to += words;
}

}  // namespace

HelpPage parse_help(std::string_view text) {
    HelpPage page;
    std::vector<HelpEntry>* section = nullptr;
    bool in_about = true;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);

        if (in_about) {
            if (line.starts_with("Usage:")) {
                in_about = false;
            } else {
                append_words(page.about, trim(line));
            }
            continue;
        }
        if (line.empty()) continue;
        if (line.front() != ' ') {
            // A section heading such as "Options:"; rows of an unknown section are not kept.
            if (line == "Positionals:") {
                section = &page.positionals;
            } else if (line == "Options:") {
                section = &page.options;
            } else if (line == "Subcommands:") {
                section = &page.subcommands;
            } else {
                section = nullptr;
            }
            continue;
        }
        if (section == nullptr) continue;
        if (line.size() > 2 && line.starts_with("  ") && line[2] != ' ') {
            // A row: the name column ends at the first run of two spaces. A name too wide for the
            // column puts its text on the next line.
            const std::string_view row = line.substr(2);
            const std::size_t gap = row.find("  ");
            HelpEntry entry{std::string(row.substr(0, gap)), {}};
            if (gap != std::string_view::npos) entry.text = trim(row.substr(gap));
            section->push_back(std::move(entry));
        } else if (!section->empty()) {
            // A deeper indented line continues the text of the row above.
            append_words(section->back().text, trim(line));
        }
    }
    return page;
}

std::vector<std::string> long_flags(const HelpEntry& option) {
    std::vector<std::string> flags;
    std::string_view names = std::string_view(option.name).substr(0, option.name.find(' '));
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view flag = names.substr(0, comma);
        if (flag.starts_with("--")) flags.emplace_back(flag);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    return flags;
}

}  // namespace oskvel::testing
