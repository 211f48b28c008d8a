/*
 * Scans text line by line for merge conflict markers and groups them into conflict spans for a
 * message. find_conflict_markers records each marker's line and character,
 * describe_conflict_markers pairs openings with closings into line ranges, and
 * conflict_markers_message wraps those ranges in the advice given to the user.
 */
#include "core/manifest/conflict_markers.hpp"

#include <utility>

namespace oskvel {

namespace {

constexpr std::size_t MARKER_SIZE = 7;
constexpr std::size_t SPANS_SHOWN = 5;

// Returns the marker character or 0. The run of one character must reach seven and then end the
// line or be followed by a space or a carriage return, so "=======\r" from CRLF text counts while
// "========x" does not.
char marker_kind(std::string_view line) {
    if (line.size() < MARKER_SIZE) return 0;
    const char c = line[0];
    if (c != '<' && c != '|' && c != '=' && c != '>') return 0;
    std::size_t n = 0;
    while (n < line.size() && line[n] == c) ++n;
    if (n < MARKER_SIZE) return 0;
    if (n < line.size() && line[n] != ' ' && line[n] != '\r') return 0;
    return c;
}

}  // namespace

std::vector<ConflictMarker> find_conflict_markers(std::string_view text) {
    std::vector<ConflictMarker> markers;
    std::size_t line = 1;
    // Lines are counted from 1 at each '\n'. A final line without a newline is still examined, and
    // a trailing newline adds no empty line.
    for (std::size_t start = 0; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (const char kind = marker_kind(text.substr(start, end - start)); kind != 0) markers.push_back({line, kind});
        start = end + 1;
    }
    return markers;
}

std::string describe_conflict_markers(const std::vector<ConflictMarker>& markers) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    bool open = false;
    // A span opens at any marker not already inside one; only '<' keeps it open, and it then
    // extends through each following marker until a '>' closes it. Example: '<' at 3, '=' at 6 and
    // '>' at 9 give the span 3-9.
    for (const ConflictMarker& m : markers) {
        if (open) {
            spans.back().second = m.line;
            open = m.kind != '>';
        } else {
            spans.emplace_back(m.line, m.line);
            open = m.kind == '<';
        }
    }
    const bool one_line = spans.size() == 1 && spans[0].first == spans[0].second;
    std::string out = one_line ? "line " : "lines ";
    const std::size_t shown = std::min(spans.size(), SPANS_SHOWN);
    for (std::size_t i = 0; i < shown; ++i) {
        // With seven spans, five are shown, joined by commas, followed by " and 2 more"; with five
        // or fewer, the last one is joined by " and ".
        if (i > 0) out += (i + 1 == shown && spans.size() == shown) ? " and " : ", ";
        out += std::to_string(spans[i].first);
        if (spans[i].second != spans[i].first) out += '-' + std::to_string(spans[i].second);
    }
    if (spans.size() > shown) out += " and " + std::to_string(spans.size() - shown) + " more";
    return out;
}

std::string conflict_markers_message(const std::vector<ConflictMarker>& markers) {
    return "the manifest holds the conflict markers of a text merge at " + describe_conflict_markers(markers) +
           "; set up the merge by record with `oskvel-project setup-git`, then merge it again with `git checkout "
           "-m oskvel.project.json`";
}

}  // namespace oskvel
