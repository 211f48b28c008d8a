/*
 * Compares two loaded manifests record by record and renders one manifest as one line per field.
 * diff_manifests walks the project, each record list, then the manifest's own ext. diff_list pairs
 * records by the keys that keys() builds and hands each differing pair to diff_fields, which walks
 * the kind's field table and then the record's ext entries through diff_ext. field_lines uses the
 * same tables and entries for git's text conversion, and load_source gives diff_sources a Manifest
 * from a file, a revision or the current project.
 */
#include "core/team/diff.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/file.hpp"
#include "base/text.hpp"
#include "core/manifest/load.hpp"
#include "core/team/fields.hpp"
#include "core/team/git.hpp"

namespace oskvel {

namespace {

// Each name on either side yields one Changed entry unless both sides hold equal values, so an ext
// member only in `a` or only in `b` is a Changed entry with one value missing, never Added or
// Removed. Old names come first in old order, then names new to `b` in its order.
void diff_ext(const std::optional<ExtMap>& a, const std::optional<ExtMap>& b, std::string_view record,
              std::string_view id, std::vector<DiffEntry>& out) {
    const std::vector<ExtEntry> old_entries = ext_entries(a);
    const std::vector<ExtEntry> new_entries = ext_entries(b);
    auto find = [](const std::vector<ExtEntry>& in, const std::string& name) -> const json::Value* {
        for (const ExtEntry& e : in) {
            if (e.name == name) return e.value;
        }
        return nullptr;
    };
    auto one = [&](const std::string& name) {
        const json::Value* was = find(old_entries, name);
        const json::Value* is = find(new_entries, name);
        if (was != nullptr && is != nullptr && *was == *is) return;
        out.push_back(DiffEntry{Change::Changed,
                                std::string(record),
                                std::string(id),
                                name,
                                was ? std::optional(*was) : std::nullopt,
                                is ? std::optional(*is) : std::nullopt,
                                {}});
    };
    for (const ExtEntry& e : old_entries) one(e.name);
    for (const ExtEntry& e : new_entries) {
        if (find(old_entries, e.name) == nullptr) one(e.name);
    }
}

template <class R>
void diff_fields(const R& a, const R& b, std::string_view record, std::string_view id, std::vector<DiffEntry>& out) {
    // Fields come in table order and the record's ext entries always follow them; the id is in no
    // table, and matched records share their key anyway.
    for (const Field<R>& f : fields<R>()) {
        if (f.same(a, b)) continue;
        out.push_back(DiffEntry{
            Change::Changed, std::string(record), std::string(id), std::string(f.name), f.value(a), f.value(b), {}});
    }
    diff_ext(a.ext, b.ext, record, id, out);
}

// Each record's key: its id, and for a repeated id its place among the records of that id.
template <class R>
std::vector<std::string> keys(const std::vector<R>& list) {
    std::unordered_map<std::string_view, std::size_t> seen;
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const R& r : list) {
        // The first record with an id gets the id itself and later ones a NUL and their count: ids
        // a, b, a give keys "a", "b" and "a" NUL "1", so the second "a" of the old list pairs with
        // the second "a" of the new one.
        const std::size_t n = seen[r.id]++;
        out.push_back(n == 0 ? r.id : r.id + '\0' + std::to_string(n));
    }
    return out;
}

// The non-template Asset overload wins over this template, so only assets carry a path in their
// entries and every other kind gets an empty one.
template <class R>
std::string path_of(const R&) {
    return {};
}
std::string path_of(const Asset& a) { return a.path; }

template <class R>
void diff_list(const std::vector<R>& a, const std::vector<R>& b, RecordKind kind, std::vector<DiffEntry>& out) {
    const std::string record(kind_name(kind));
    const std::vector<std::string> old_keys = keys(a);
    const std::vector<std::string> new_keys = keys(b);
    std::unordered_map<std::string_view, std::size_t> in_new;
    in_new.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) in_new.emplace(new_keys[i], i);
    std::vector<bool> matched(b.size(), false);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Example: old [x, y] and new [y, z] give Removed x, then y's field changes if it differs,
        // then Added z; matched marks y so it is not also reported as added.
        auto it = in_new.find(old_keys[i]);
        if (it == in_new.end()) {
            out.push_back(
                DiffEntry{Change::Removed, record, a[i].id, {}, record_value(a[i]), std::nullopt, path_of(a[i])});
            continue;
        }
        matched[it->second] = true;
        if (!(a[i] == b[it->second])) diff_fields(a[i], b[it->second], record, a[i].id, out);
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!matched[i]) {
            out.push_back(
                DiffEntry{Change::Added, record, b[i].id, {}, std::nullopt, record_value(b[i]), path_of(b[i])});
        }
    }
}

std::string designation(std::string_view record, std::string_view id) {
    // The project and the manifest read as the bare word; any other record reads as kind and
    // quoted id, as in asset 'drums', even when its id is empty.
    if (id.empty() && (record == "project" || record == "manifest")) return std::string(record);
    return std::string(record) + " '" + std::string(id) + "'";
}

template <class R>
void lines_of(std::string& out, const R& r, std::string_view record, std::string_view id) {
    const std::string who = escape_controls(designation(record, id));
    auto line = [&](std::string_view name, const std::optional<json::Value>& value) {
        // An absent optional field writes no line at all, not the "(none)" that shown_value would
        // give.
        if (!value) return;
        out += who;
        out += ' ';
        out += name;
        out += ": ";
        escape_controls(out, shown_value(value));
        out += '\n';
    };
    for (const Field<R>& f : fields<R>()) line(f.name, f.value(r));
    for (const ExtEntry& e : ext_entries(r.ext)) line(e.name, *e.value);
}

// A file is read relative to root, and a load failure is prefixed by its display path or the
// escaped revision so the user sees which side failed.
std::expected<Manifest, Error> load_source(const std::filesystem::path& root, const ManifestSource& source) {
    switch (source.kind) {
        case ManifestSource::Kind::Current: return load_records(root);
        case ManifestSource::Kind::File: {
            const std::filesystem::path file(source.name);
            auto bytes = read_whole_file(root / file);
            if (!bytes) return std::unexpected(read_error(file, bytes.error()));
            auto loaded = load_manifest_from_bytes(std::move(*bytes));
            if (!loaded) return fail("{}: {}", display_path(file), loaded.error().text());
            return std::move(loaded->manifest);
        }
        case ManifestSource::Kind::Revision: {
            TRY_ASSIGN(std::string bytes, manifest_at_revision(root, source.name));
            auto loaded = load_manifest_from_bytes(std::move(bytes));
            if (!loaded) return fail("revision '{}': {}", escape_controls(source.name), loaded.error().text());
            return std::move(loaded->manifest);
        }
    }
    return load_records(root);
}

}  // namespace

std::vector<DiffEntry> diff_manifests(const Manifest& old, const Manifest& now) {
    std::vector<DiffEntry> out;
    // The project goes through diff_fields with an empty id, so its own ext shows as project
    // entries, apart from the manifest-level ext that comes last as "manifest".
    diff_fields(old.project, now.project, "project", "", out);
    diff_list(old.assets, now.assets, RecordKind::Asset, out);
    diff_list(old.derivations, now.derivations, RecordKind::Derivation, out);
    diff_list(old.evaluations, now.evaluations, RecordKind::Evaluation, out);
    diff_ext(old.ext, now.ext, "manifest", "", out);
    return out;
}

std::string field_lines(const Manifest& m) {
    std::string out;
    lines_of(out, m.project, "project", "");
    for (const Asset& a : m.assets) lines_of(out, a, "asset", a.id);
    for (const Derivation& d : m.derivations) lines_of(out, d, "derivation", d.id);
    for (const Evaluation& e : m.evaluations) lines_of(out, e, "evaluation", e.id);
    for (const ExtEntry& e : ext_entries(m.ext)) {
        out += "manifest ";
        out += e.name;
        out += ": ";
        escape_controls(out, shown_value(*e.value));
        out += '\n';
    }
    return out;
}

std::expected<std::vector<DiffEntry>, Error> diff_sources(const std::filesystem::path& root, const ManifestSource& old,
                                                          const ManifestSource& now) {
    TRY_ASSIGN(Manifest before, load_source(root, old));
    TRY_ASSIGN(Manifest after, load_source(root, now));
    return diff_manifests(before, after);
}

std::expected<std::string, Error> text_conversion(const std::filesystem::path& root,
                                                  const std::filesystem::path& file) {
    auto bytes = read_whole_file(root / file);
    if (!bytes) return std::unexpected(read_error(file, bytes.error()));
    // The bytes are copied before the loader takes them, because a file that does not load is
    // returned exactly as read so git still has text to compare; only a failure to read is an
    // error.
    std::string kept = *bytes;
    auto loaded = load_manifest_from_bytes(std::move(*bytes));
    if (!loaded) return kept;
    return field_lines(loaded->manifest);
}

}  // namespace oskvel
