#include "core/manifest/records.hpp"

#include <array>
#include <cstdlib>
#include <cstdio>

#include "core/manifest/decode_support.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

using json::Value;
using decode::Result;

// Walks the members of a record object in file order. `fields` lists the record's fields in
// table order; a key outside it fails at once. `member(i, value)` decodes field i. After the
// walk, the first required field (table order) that did not appear is reported missing.
template <std::size_t N, class F>
Result walk_record(const Value& v, std::string_view description, const std::array<std::string_view, N>& fields,
                   const std::array<bool, N>& required, F&& member) {
    if (!v.is_object()) return std::unexpected(decode::invalid_type(v, description));
    std::array<bool, N> seen{};
    for (const auto& [key, value] : v.as_object()) {
        std::size_t i = 0;
        while (i < N && fields[i] != key) ++i;
        if (i == N) {
            std::string out = "unknown field `" + key + "`, expected one of ";
            for (std::size_t j = 0; j < N; ++j) {
                if (j) out += ", ";
                out += "`" + std::string(fields[j]) + "`";
            }
            return std::unexpected(out);
        }
        seen[i] = true;
        if (auto r = member(i, value); !r) return r;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !seen[i]) return std::unexpected(decode::missing_field(fields[i]));
    }
    return {};
}

Result set_string(std::string& out, const Value& v) {
    auto s = decode::string(v);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

Result set_optional_string(std::optional<std::string>& out, const Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto s = decode::string(v);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

Result set_string_list(std::vector<std::string>& out, const Value& v) {
    auto l = decode::string_list(v);
    if (!l) return std::unexpected(l.error());
    out = std::move(*l);
    return {};
}

// `ext` and `params`: an object, or null meaning absent.
Result set_map(std::optional<json::Object>& out, const Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_object()) return std::unexpected(decode::invalid_type(v, "a map"));
    out = v.as_object();
    return {};
}

std::expected<Project, std::string> decode_project(const Value& v) {
    static constexpr std::array<std::string_view, 4> fields{"id", "name", "created_at", "ext"};
    static constexpr std::array<bool, 4> required{true, true, true, false};
    Project p;
    auto r = walk_record(v, "struct Project", fields, required, [&](std::size_t i, const Value& m) -> Result {
        switch (i) {
            case 0: return set_string(p.id, m);
            case 1: return set_string(p.name, m);
            case 2: return set_string(p.created_at, m);
            default: return set_map(p.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return p;
}

std::expected<Asset, std::string> decode_asset(const Value& v) {
    static constexpr std::array<std::string_view, 8> fields{"id",   "path",     "sha256",        "size",
                                                            "role", "added_at", "last_verified", "ext"};
    static constexpr std::array<bool, 8> required{true, true, true, true, true, true, false, false};
    Asset a;
    auto r = walk_record(v, "struct Asset", fields, required, [&](std::size_t i, const Value& m) -> Result {
        switch (i) {
            case 0: return set_string(a.id, m);
            case 1: return set_string(a.path, m);
            case 2: return set_string(a.sha256, m);
            case 3: {
                auto n = decode::u64(m);
                if (!n) return std::unexpected(n.error());
                a.size = *n;
                return {};
            }
            case 4: return set_string(a.role, m);
            case 5: return set_string(a.added_at, m);
            case 6: return set_optional_string(a.last_verified, m);
            default: return set_map(a.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return a;
}

// `Job` and `EvalRecord` share one shape: path, sha256, ext.
template <class Ref>
std::expected<Ref, std::string> decode_reference(const Value& v, std::string_view description) {
    static constexpr std::array<std::string_view, 3> fields{"path", "sha256", "ext"};
    static constexpr std::array<bool, 3> required{true, true, false};
    Ref ref;
    auto r = walk_record(v, description, fields, required, [&](std::size_t i, const Value& m) -> Result {
        switch (i) {
            case 0: return set_string(ref.path, m);
            case 1: return set_string(ref.sha256, m);
            default: return set_map(ref.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return ref;
}

std::expected<Derivation, std::string> decode_derivation(const Value& v) {
    static constexpr std::array<std::string_view, 9> fields{"id",     "inputs",     "outputs", "tool", "tool_version",
                                                            "params", "created_at", "job",     "ext"};
    static constexpr std::array<bool, 9> required{true, true, true, true, false, false, true, false, false};
    Derivation d;
    auto r = walk_record(v, "struct Derivation", fields, required, [&](std::size_t i, const Value& m) -> Result {
        switch (i) {
            case 0: return set_string(d.id, m);
            case 1: return set_string_list(d.inputs, m);
            case 2: return set_string_list(d.outputs, m);
            case 3: return set_string(d.tool, m);
            case 4: return set_optional_string(d.tool_version, m);
            case 5: return set_map(d.params, m);
            case 6: return set_string(d.created_at, m);
            case 7: {
                if (m.is_null()) {
                    d.job.reset();
                    return {};
                }
                auto job = decode_reference<Job>(m, "struct Job");
                if (!job) return std::unexpected(job.error());
                d.job = std::move(*job);
                return {};
            }
            default: return set_map(d.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return d;
}

std::expected<Evaluation, std::string> decode_evaluation(const Value& v) {
    static constexpr std::array<std::string_view, 7> fields{"id",         "candidates", "preference", "confidence",
                                                            "created_at", "record",     "ext"};
    static constexpr std::array<bool, 7> required{true, true, true, false, true, true, false};
    Evaluation e;
    auto r = walk_record(v, "struct Evaluation", fields, required, [&](std::size_t i, const Value& m) -> Result {
        switch (i) {
            case 0: return set_string(e.id, m);
            case 1: return set_string_list(e.candidates, m);
            case 2: return set_optional_string(e.preference, m);
            case 3:
                if (m.is_null()) {
                    e.confidence.reset();
                } else {
                    e.confidence = m;
                }
                return {};
            case 4: return set_string(e.created_at, m);
            case 5: {
                auto rec = decode_reference<EvalRecord>(m, "struct EvalRecord");
                if (!rec) return std::unexpected(rec.error());
                e.record = std::move(*rec);
                return {};
            }
            default: return set_map(e.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return e;
}

template <class T, class F>
Result set_list(std::vector<T>& out, const Value& v, F&& decode_one) {
    if (!v.is_array()) return std::unexpected(decode::invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& element : v.as_array()) {
        auto rec = decode_one(element);
        if (!rec) return std::unexpected(rec.error());
        out.push_back(std::move(*rec));
    }
    return {};
}

// ---- encoding ----------------------------------------------------------------------------

void put_optional(json::Object& o, std::string_view key, const std::optional<std::string>& v) {
    if (v) o.push_back(std::string(key), *v);
}

void put_map(json::Object& o, std::string_view key, const std::optional<json::Object>& v) {
    if (v) o.push_back(std::string(key), *v);
}

Value string_array(const std::vector<std::string>& items) {
    json::Array a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    return a;
}

template <class Ref>
Value encode_reference(const Ref& ref) {
    json::Object o;
    o.push_back("path", ref.path);
    o.push_back("sha256", ref.sha256);
    put_map(o, "ext", ref.ext);
    return o;
}

Value encode_derivation(const Derivation& d) {
    json::Object o;
    o.push_back("id", d.id);
    o.push_back("inputs", string_array(d.inputs));
    o.push_back("outputs", string_array(d.outputs));
    o.push_back("tool", d.tool);
    put_optional(o, "tool_version", d.tool_version);
    put_map(o, "params", d.params);
    o.push_back("created_at", d.created_at);
    if (d.job) o.push_back("job", encode_reference(*d.job));
    put_map(o, "ext", d.ext);
    return o;
}

Value encode_evaluation(const Evaluation& e) {
    json::Object o;
    o.push_back("id", e.id);
    o.push_back("candidates", string_array(e.candidates));
    o.push_back("preference", e.preference ? Value(*e.preference) : Value(nullptr));
    if (e.confidence) o.push_back("confidence", *e.confidence);
    o.push_back("created_at", e.created_at);
    o.push_back("record", encode_reference(e.record));
    put_map(o, "ext", e.ext);
    return o;
}

}  // namespace

std::expected<Manifest, std::string> decode_manifest(const Value& v) {
    static constexpr std::array<std::string_view, 6> fields{"schema",      "project",     "assets",
                                                            "derivations", "evaluations", "ext"};
    static constexpr std::array<bool, 6> required{true, true, true, true, true, false};
    Manifest m;
    auto r = walk_record(v, "struct Manifest", fields, required, [&](std::size_t i, const Value& member) -> Result {
        switch (i) {
            case 0: return set_string(m.schema, member);
            case 1: {
                auto p = decode_project(member);
                if (!p) return std::unexpected(p.error());
                m.project = std::move(*p);
                return {};
            }
            case 2: return set_list(m.assets, member, decode_asset);
            case 3: return set_list(m.derivations, member, decode_derivation);
            case 4: return set_list(m.evaluations, member, decode_evaluation);
            default: return set_map(m.ext, member);
        }
    });
    if (!r) return std::unexpected(r.error());
    return m;
}

Value encode_asset(const Asset& a) {
    json::Object o;
    o.reserve(8);
    o.push_back("id", a.id);
    o.push_back("path", a.path);
    o.push_back("sha256", a.sha256);
    o.push_back("size", a.size);
    o.push_back("role", a.role);
    o.push_back("added_at", a.added_at);
    put_optional(o, "last_verified", a.last_verified);
    put_map(o, "ext", a.ext);
    return o;
}

Value encode_manifest(const Manifest& m) {
    json::Object project;
    project.push_back("id", m.project.id);
    project.push_back("name", m.project.name);
    project.push_back("created_at", m.project.created_at);
    put_map(project, "ext", m.project.ext);

    json::Array assets;
    assets.reserve(m.assets.size());
    for (const auto& a : m.assets) assets.push_back(encode_asset(a));
    json::Array derivations;
    derivations.reserve(m.derivations.size());
    for (const auto& d : m.derivations) derivations.push_back(encode_derivation(d));
    json::Array evaluations;
    evaluations.reserve(m.evaluations.size());
    for (const auto& e : m.evaluations) evaluations.push_back(encode_evaluation(e));

    json::Object o;
    o.push_back("schema", m.schema);
    o.push_back("project", std::move(project));
    o.push_back("assets", std::move(assets));
    o.push_back("derivations", std::move(derivations));
    o.push_back("evaluations", std::move(evaluations));
    put_map(o, "ext", m.ext);
    return o;
}

std::string Manifest::to_canonical_json() const {
    std::string out;
    json::write_pretty(out, encode_manifest(*this));
    out.push_back('\n');
    return out;
}

}  // namespace oskvel
