#include "core/manifest/load.hpp"

#include <cerrno>
#include <new>

#include "base/file.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "core/manifest/ids.hpp"

namespace oskvel {

std::string error_text(const LoadError& e) {
    return std::visit(
        overloaded{
            [](const load_error::NotAProject& x) {
                return display_path(x.root) + " is not an oskvel project; expected a manifest at " +
                       display_path(manifest_path(x.root)) +
                       " \u2014 run `oskvel-project init` first (no parent directory is searched)";
            },
            [](const load_error::Read& x) {
                return "cannot read " + display_path(x.manifest_path) + ": " + x.error.text();
            },
            [](const load_error::Json& x) { return "the manifest is not valid JSON: " + x.error.text(); },
            [](const load_error::Schema& x) {
                if (!x.found) {
                    return "the manifest has no string 'schema' field; expected '" + std::string(PROJECT_SCHEMA) + "'";
                }
                return "the manifest declares schema '" + escape_controls(*x.found) +
                       "', which this tool does not recognize; expected '" +
                       std::string(PROJECT_SCHEMA) + "'";
            },
            [](const load_error::Structure& x) {
                return "the manifest does not conform to schema v0: " + escape_controls(x.detail);
            },
            [](const load_error::ExtKey& x) {
                return "ext key '" + escape_controls(x.key) + "' on " + escape_controls(x.owner) +
                       " is not a namespace slug (lowercase letters, digits, '.', '_', '-'; must start with a letter "
                       "or digit)";
            },
        },
        e);
}

std::filesystem::path manifest_path(const std::filesystem::path& root) { return root / MANIFEST_FILE; }

std::expected<void, LoadError> check_ext(const std::string& owner, const std::optional<ExtMap>& ext) {
    if (!ext) return {};
    for (const auto& [key, value] : *ext) {
        if (!is_valid_slug(key)) return std::unexpected(load_error::ExtKey{owner, key});
    }
    return {};
}

namespace {

std::expected<void, LoadError> check_all_ext(const Manifest& m) {
    if (auto r = check_ext("the manifest", m.ext); !r) return r;
    if (auto r = check_ext("project", m.project.ext); !r) return r;
    for (const auto& a : m.assets) {
        if (!a.ext) continue;
        if (auto r = check_ext("asset '" + a.id + "'", a.ext); !r) return r;
    }
    for (const auto& d : m.derivations) {
        if (d.ext) {
            if (auto r = check_ext("derivation '" + d.id + "'", d.ext); !r) return r;
        }
        if (d.job && d.job->ext) {
            if (auto r = check_ext("derivation '" + d.id + "' job", d.job->ext); !r) return r;
        }
    }
    for (const auto& e : m.evaluations) {
        if (e.ext) {
            if (auto r = check_ext("evaluation '" + e.id + "'", e.ext); !r) return r;
        }
        if (e.record.ext) {
            if (auto r = check_ext("evaluation '" + e.id + "' record", e.record.ext); !r) return r;
        }
    }
    return {};
}

}  // namespace

namespace {

std::expected<LoadedManifest, LoadError> read_and_load(const std::filesystem::path& root,
                                                       const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        if (bytes.error().code == ENOENT) return std::unexpected(load_error::NotAProject{root});
        return std::unexpected(load_error::Read{path, bytes.error()});
    }
    return load_manifest_from_bytes(std::move(*bytes));
}

}  // namespace

std::expected<LoadedManifest, LoadError> load_manifest(const std::filesystem::path& root) {
    const std::filesystem::path path = manifest_path(root);
    // A manifest too large for the memory at hand, as bytes or as records, cannot be read.
    try {
        return read_and_load(root, path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(load_error::Read{path, IoError{ENOMEM}});
    }
}

std::expected<LoadedManifest, LoadError> load_manifest_from_bytes(std::string bytes) {
    // Records are decoded as the text is read; any decoding error waits until the JSON and the
    // schema identifier have been checked.
    StreamedLists lists;
    auto value = json::parse(bytes, lists);
    if (!value) return std::unexpected(load_error::Json{std::move(value.error())});

    const json::Value* schema = value->is_object() ? value->as_object().find("schema") : nullptr;
    if (schema == nullptr || !schema->is_string()) return std::unexpected(load_error::Schema{std::nullopt});
    if (schema->as_string() != PROJECT_SCHEMA) return std::unexpected(load_error::Schema{schema->as_string()});

    auto manifest = decode_manifest(std::move(*value), std::move(lists));
    if (!manifest) return std::unexpected(load_error::Structure{std::move(manifest.error())});
    if (auto r = check_all_ext(*manifest); !r) return std::unexpected(r.error());
    return LoadedManifest{std::move(bytes), std::move(*manifest)};
}

std::expected<Manifest, LoadError> load_records(const std::filesystem::path& root) {
    auto loaded = load_manifest(root);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::move(loaded->manifest);
}

}  // namespace oskvel
