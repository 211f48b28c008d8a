/*
 * Finds, reads and decodes the project manifest in a fixed order: bytes, JSON, schema identifier,
 * record decoding, then the slug check of every ext key. A missing file becomes the not-a-project
 * error, and an allocation failure while reading or decoding becomes an ENOMEM read error.
 * load_records_seen keeps the SHA-256 of the bytes with the records, so that load_records_again
 * can return those records unchanged when the file has not changed.
 */
#include "core/manifest/load.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "base/file.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/manifest/conflict_markers.hpp"
#include "core/manifest/ids.hpp"
#include "json/reader.hpp"

namespace oskvel {

std::filesystem::path manifest_path(const std::filesystem::path& root) { return root / MANIFEST_FILE; }

LoadError not_a_project(const std::filesystem::path& root) {
    return make_error(
        "{} is not an oskvel project; expected a manifest at {} \u2014 run `oskvel-project init` first (no parent "
        "directory is searched)",
        display_path(root), display_path(manifest_path(root)));
}

std::expected<void, LoadError> require_project(const std::filesystem::path& root) {
    struct stat st {};
    // Anything stat can reach at the manifest's name counts, whatever its type; any stat failure,
    // not only ENOENT, is reported as not a project.
    if (::stat(manifest_path(root).c_str(), &st) != 0) return std::unexpected(not_a_project(root));
    return {};
}

std::expected<void, LoadError> check_ext(const std::string& owner, const std::optional<ExtMap>& ext) {
    if (!ext) return {};
    // Only keys are checked, not values; the first bad key ends the check.
    for (const auto& [key, value] : *ext) {
        if (!is_valid_slug(key)) {
            return fail("ext key '{}' on {} is not a namespace slug {}", escape_controls(key), escape_controls(owner),
                        SLUG_RULE);
        }
    }
    return {};
}

namespace {

// Owners are checked in order (manifest, project, assets, derivations with their jobs, evaluations
// with their records), so the error names the first offender in that order.
std::expected<void, LoadError> check_all_ext(const Manifest& m) {
    TRY(check_ext("the manifest", m.ext));
    TRY(check_ext("project", m.project.ext));
    for (const auto& a : m.assets) {
        if (a.ext) TRY(check_ext("asset '" + a.id + "'", a.ext));
    }
    for (const auto& d : m.derivations) {
        if (d.ext) TRY(check_ext("derivation '" + d.id + "'", d.ext));
        if (d.job && d.job->ext) TRY(check_ext("derivation '" + d.id + "' job", d.job->ext));
    }
    for (const auto& e : m.evaluations) {
        if (e.ext) TRY(check_ext("evaluation '" + e.id + "'", e.ext));
        if (e.record.ext) TRY(check_ext("evaluation '" + e.id + "' record", e.record.ext));
    }
    return {};
}

std::expected<LoadedManifest, LoadError> read_and_load(const std::filesystem::path& root,
                                                       const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        // ENOENT alone maps to not-a-project; other read failures keep the system's error along
        // with the path.
        if (bytes.error().code == ENOENT) return std::unexpected(not_a_project(root));
        return std::unexpected(read_error(path, bytes.error()));
    }
    return load_manifest_from_bytes(std::move(*bytes));
}

}  // namespace

std::expected<LoadedManifest, LoadError> load_manifest(const std::filesystem::path& root) {
    const std::filesystem::path path = manifest_path(root);
    // A manifest too large for the memory at hand, as bytes or as records, cannot be read.
    try {
        // A bad_alloc from reading or decoding is caught here and returned as an ENOMEM read
        // error, so an allocation failure reaches the caller like any other read failure.
        return read_and_load(root, path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(read_error(path, IoError{ENOMEM}));
    }
}

std::expected<LoadedManifest, LoadError> load_manifest_from_bytes(std::string bytes) {
    // Records are decoded as the text is read; any decoding error waits until the JSON and the
    // schema identifier have been checked.
    StreamedLists lists;
    // The same lists object is passed to parse and later to decode_manifest, so what parse gathers
    // while reading reaches the decoder.
    auto value = json::parse(bytes, lists);
    if (!value) {
        // A text merge's markers make the file invalid JSON; where they are says more than the
        // first place the parser stumbled.
        if (auto markers = find_conflict_markers(bytes); !markers.empty()) {
            return std::unexpected(Error(conflict_markers_message(markers)));
        }
        return fail("the manifest is not valid JSON: {}", value.error().text());
    }

    // A top-level value that is not an object is reported the same way as one lacking schema.
    const json::Value* schema = value->is_object() ? value->as_object().find("schema") : nullptr;
    if (schema == nullptr || !schema->is_string()) {
        return fail("the manifest has no string 'schema' field; expected '{}'", PROJECT_SCHEMA);
    }
    if (schema->as_string() != PROJECT_SCHEMA) {
        return fail("the manifest declares schema '{}', which this tool does not recognize; expected '{}'",
                    escape_controls(schema->as_string()), PROJECT_SCHEMA);
    }

    auto manifest = decode_manifest(std::move(*value), std::move(lists));
    // The decoder's error text can quote the manifest, so it is escaped before it goes into the
    // message.
    if (!manifest) return fail("the manifest does not conform to schema v0: {}", escape_controls(manifest.error()));
    TRY(check_all_ext(*manifest));
    return LoadedManifest{std::move(bytes), std::move(*manifest)};
}

std::expected<Manifest, LoadError> load_records(const std::filesystem::path& root) {
    TRY_ASSIGN(LoadedManifest loaded, load_manifest(root));
    return std::move(loaded.manifest);
}

std::expected<RecordsSeen, LoadError> load_records_seen(const std::filesystem::path& root) {
    TRY_ASSIGN(LoadedManifest loaded, load_manifest(root));
    // The digest covers the exact bytes read, so any byte change, even in whitespace, forces a
    // fresh decode in load_records_again.
    std::string digest = sha256_hex(loaded.bytes);
    return RecordsSeen{std::move(loaded.manifest), std::move(digest)};
}

// seen is taken by value so that its records can be moved out when the digest still matches.
std::expected<Manifest, LoadError> load_records_again(const std::filesystem::path& root, RecordsSeen seen) {
    const std::filesystem::path path = manifest_path(root);
    try {
        auto bytes = read_whole_file(path);
        if (!bytes) {
            if (bytes.error().code == ENOENT) return std::unexpected(not_a_project(root));
            return std::unexpected(read_error(path, bytes.error()));
        }
        // Hashing the bytes costs a small part of decoding them again.
        if (sha256_hex(*bytes) == seen.sha256) return std::move(seen.manifest);
        TRY_ASSIGN(LoadedManifest loaded, load_manifest_from_bytes(std::move(*bytes)));
        return std::move(loaded.manifest);
    } catch (const std::bad_alloc&) {
        return std::unexpected(read_error(path, IoError{ENOMEM}));
    }
}

}  // namespace oskvel
