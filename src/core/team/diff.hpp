// The differences between two states of a manifest, record by record and field by field, and
// the one-field-a-line text of a manifest that git's text conversion shows, so that `git diff`
// and `git log -p` show record changes instead of JSON lines.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"
#include "json/value.hpp"

namespace oskvel {

enum class Change { Added, Removed, Changed };

struct DiffEntry {
    Change change;
    std::string record;  // "project", "asset", "derivation", "evaluation" or "manifest"
    std::string id;      // empty for the project and the manifest
    std::string field;   // Changed: the field, as "path" or "ext.oskvel.superseded"
    // Changed: the field's values, none where absent. Added and Removed: the whole record in
    // `now` or `old`.
    std::optional<json::Value> old_value;
    std::optional<json::Value> new_value;
    std::string path;  // an asset added or removed: its path
};

// Records are matched by id within their kind (a repeated id by its place among those of that
// id). Per kind, the old manifest's order: removed and changed records; then what was added, in
// the new one's order. The project's fields come first, the manifest's own `ext` last.
[[nodiscard]] std::vector<DiffEntry> diff_manifests(const Manifest& old, const Manifest& now);

// Every field of the manifest, one a line: "asset 'kick' path: drums/kick.wav". Values as
// shown_value gives them, escaped.
[[nodiscard]] std::string field_lines(const Manifest& manifest);

// Where a state of the manifest comes from: a file (relative to the root), a git revision of
// the project's manifest, or the manifest as it stands.
struct ManifestSource {
    enum class Kind { File, Revision, Current };
    Kind kind = Kind::Current;
    std::string name;  // the path or the revision
};

[[nodiscard]] std::expected<std::vector<DiffEntry>, Error> diff_sources(const std::filesystem::path& root,
                                                                        const ManifestSource& old,
                                                                        const ManifestSource& now);

// A manifest file for git's text conversion: its field lines, or its bytes unchanged when it is
// no manifest this tool loads (a text merge's markers, another format), so that git still
// shows a diff.
[[nodiscard]] std::expected<std::string, Error> text_conversion(const std::filesystem::path& root,
                                                                const std::filesystem::path& file);

}  // namespace oskvel
