// The conflict markers that a line-by-line text merge (git's own, when no merge driver is set up
// for the manifest) leaves in a file: found, and put into words with the lines where they stand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oskvel {

struct ConflictMarker {
    std::size_t line;  // counted from 1
    char kind;         // '<' opens a conflict, '>' closes it; '|' and '=' divide it
};

// The lines that are conflict markers: seven or more of '<', '|', '=' or '>' at the start of a
// line, then the end of the line or a space. No line of JSON text can be one, since a string
// cannot run over a line break.
[[nodiscard]] std::vector<ConflictMarker> find_conflict_markers(std::string_view text);

// Where the markers stand, as "line 4" or "lines 3-9, 20-26 and 40-46": each conflict from its
// opening marker to its closing one (a marker outside such a span on its own line), the first
// five of them, then how many more there are.
[[nodiscard]] std::string describe_conflict_markers(const std::vector<ConflictMarker>& markers);

// The one line that the loader and `check` give for a manifest with markers in it.
[[nodiscard]] std::string conflict_markers_message(const std::vector<ConflictMarker>& markers);

}  // namespace oskvel
