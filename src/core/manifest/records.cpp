#include "core/manifest/records.hpp"

#include <array>
#include <cstdlib>
#include <cstdio>

#include "base/huge_pages.hpp"
#include "core/manifest/decode_support.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

using json::Value;
using decode::Result;

// Decoding takes the parsed value by mutable reference and moves strings and maps out of it,
// so that a large manifest is not copied member by member.

// Walks the members of a record object in file order. `fields` lists the record's fields in
// table order; a key outside it fails at once. `member(i, value)` decodes field i. After the
// walk, the first required field (table order) that did not appear is reported missing.
template <std::size_t N, class F>
Result walk_record(Value& v, std::string_view description, const std::array<std::string_view, N>& fields,
                   const std::array<bool, N>& required, F&& member) {
    if (!v.is_object()) return std::unexpected(decode::invalid_type(v, description));
    std::array<bool, N> seen{};
    for (auto& [key, value] : v.as_object()) {
        std::size_t i = 0;
        while (i < N && fields[i] != key) ++i;
        if (i == N) return std::unexpected(decode::unknown_field(key, fields));
        seen[i] = true;
        if (auto r = member(i, value); !r) return r;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !seen[i]) return std::unexpected(decode::missing_field(fields[i]));
    }
    return {};
}

Result set_string(std::string& out, Value& v) {
    if (!v.is_string()) return std::unexpected(decode::invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return {};
}

Result set_optional_string(std::optional<std::string>& out, Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return std::unexpected(decode::invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return {};
}

Result set_string_list(std::vector<std::string>& out, Value& v) {
    if (!v.is_array()) return std::unexpected(decode::invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (auto& e : v.as_array()) {
        if (!e.is_string()) return std::unexpected(decode::invalid_type(e, "a string"));
        out.push_back(std::move(e.as_string()));
    }
    return {};
}

// `ext` and `params`: an object, or null meaning absent.
Result set_map(std::optional<json::Object>& out, Value& v) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_object()) return std::unexpected(decode::invalid_type(v, "a map"));
    out = std::move(v.as_object());
    return {};
}

std::expected<Project, std::string> decode_project(Value& v) {
    static constexpr std::array<std::string_view, 4> fields{"id", "name", "created_at", "ext"};
    static constexpr std::array<bool, 4> required{true, true, true, false};
    Project p;
    auto r = walk_record(v, "struct Project", fields, required, [&](std::size_t i, Value& m) -> Result {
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

std::expected<Asset, std::string> decode_asset(Value& v) {
    static constexpr std::array<std::string_view, 8> fields{"id",   "path",     "sha256",        "size",
                                                            "role", "added_at", "last_verified", "ext"};
    static constexpr std::array<bool, 8> required{true, true, true, true, true, true, false, false};
    Asset a;
    auto r = walk_record(v, "struct Asset", fields, required, [&](std::size_t i, Value& m) -> Result {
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
std::expected<Ref, std::string> decode_reference(Value& v, std::string_view description) {
    static constexpr std::array<std::string_view, 3> fields{"path", "sha256", "ext"};
    static constexpr std::array<bool, 3> required{true, true, false};
    Ref ref;
    auto r = walk_record(v, description, fields, required, [&](std::size_t i, Value& m) -> Result {
        switch (i) {
            case 0: return set_string(ref.path, m);
            case 1: return set_string(ref.sha256, m);
            default: return set_map(ref.ext, m);
        }
    });
    if (!r) return std::unexpected(r.error());
    return ref;
}

std::expected<Derivation, std::string> decode_derivation(Value& v) {
    static constexpr std::array<std::string_view, 9> fields{"id",     "inputs",     "outputs", "tool", "tool_version",
                                                            "params", "created_at", "job",     "ext"};
    static constexpr std::array<bool, 9> required{true, true, true, true, false, false, true, false, false};
    Derivation d;
    auto r = walk_record(v, "struct Derivation", fields, required, [&](std::size_t i, Value& m) -> Result {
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

std::expected<Evaluation, std::string> decode_evaluation(Value& v) {
    static constexpr std::array<std::string_view, 7> fields{"id",         "candidates", "preference", "confidence",
                                                            "created_at", "record",     "ext"};
    static constexpr std::array<bool, 7> required{true, true, true, false, true, true, false};
    Evaluation e;
    auto r = walk_record(v, "struct Evaluation", fields, required, [&](std::size_t i, Value& m) -> Result {
        switch (i) {
            case 0: return set_string(e.id, m);
            case 1: return set_string_list(e.candidates, m);
            case 2: return set_optional_string(e.preference, m);
            case 3:
                if (m.is_null()) {
                    e.confidence.reset();
                } else {
                    e.confidence = std::move(m);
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

// The record list under `member`, which the parser left as an empty array when it handed the
// elements to `list`.
template <class T, class L>
Result take_list(std::vector<T>& out, const Value& member, L& list) {
    if (!member.is_array()) return std::unexpected(decode::invalid_type(member, "a sequence"));
    if (list.error) return std::unexpected(std::move(*list.error));
    out = std::move(list.items);
    return {};
}

// ---- encoding ----------------------------------------------------------------------------
//
// The canonical text is written straight from the records: building a JSON value tree first
// would double the memory of a large manifest for nothing.

void indent(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
}

// Writes the members of one record object, in the order they are called, at `depth`.
class Members {
public:
    Members(std::string& out, std::size_t depth) : out_(out), depth_(depth) { out_ += '{'; }
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;
    ~Members() {
        indent(out_, depth_ - 1);
        out_ += '}';
    }

    // Member names are fixed ASCII identifiers: nothing to escape.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        indent(out_, depth_);
        out_ += '"';
        out_ += name;
        out_ += "\": ";
        return out_;
    }
    void string(std::string_view name, std::string_view value) { json::write_string(key(name), value); }
    void optional_string(std::string_view name, const std::optional<std::string>& value) {
        if (value) string(name, *value);
    }
    void value(std::string_view name, const json::Value& value) { json::write_pretty_at(key(name), value, depth_); }
    void map(std::string_view name, const std::optional<json::Object>& value) {
        if (value) json::write_pretty_at(key(name), *value, depth_);
    }
    void strings(std::string_view name, const std::vector<std::string>& items) {
        records(name, items, [](std::string& out, const std::string& item, std::size_t) { json::write_string(out, item); });
    }
    template <class T, class F>
    void records(std::string_view name, const std::vector<T>& items, F&& write_one) {
        std::string& out = key(name);
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            indent(out, depth_ + 1);
            write_one(out, items[i], depth_ + 2);
        }
        indent(out, depth_);
        out += ']';
    }
    std::size_t depth() const { return depth_; }

private:
    std::string& out_;
    std::size_t depth_;
    bool first_ = true;
};

template <class Ref>
void write_reference(std::string& out, const Ref& ref, std::size_t depth) {
    Members m(out, depth);
    m.string("path", ref.path);
    m.string("sha256", ref.sha256);
    m.map("ext", ref.ext);
}

void write_asset(std::string& out, const Asset& a, std::size_t depth) {
    Members m(out, depth);
    m.string("id", a.id);
    m.string("path", a.path);
    m.string("sha256", a.sha256);
    json::write_u64(m.key("size"), a.size);
    m.string("role", a.role);
    m.string("added_at", a.added_at);
    m.optional_string("last_verified", a.last_verified);
    m.map("ext", a.ext);
}

void write_derivation(std::string& out, const Derivation& d, std::size_t depth) {
    Members m(out, depth);
    m.string("id", d.id);
    m.strings("inputs", d.inputs);
    m.strings("outputs", d.outputs);
    m.string("tool", d.tool);
    m.optional_string("tool_version", d.tool_version);
    m.map("params", d.params);
    m.string("created_at", d.created_at);
    if (d.job) write_reference(m.key("job"), *d.job, depth + 1);
    m.map("ext", d.ext);
}

void write_evaluation(std::string& out, const Evaluation& e, std::size_t depth) {
    Members m(out, depth);
    m.string("id", e.id);
    m.strings("candidates", e.candidates);
    if (e.preference) {
        m.string("preference", *e.preference);
    } else {
        m.key("preference") += "null";
    }
    if (e.confidence) m.value("confidence", *e.confidence);
    m.string("created_at", e.created_at);
    write_reference(m.key("record"), e.record, depth + 1);
    m.map("ext", e.ext);
}

}  // namespace

std::expected<Manifest, std::string> decode_manifest(const Value& v) {
    Value copy = v;
    return decode_manifest(std::move(copy));
}

std::expected<Manifest, std::string> decode_manifest(Value&& v) {
    // Hand the lists over exactly as the parser would have: element by element, leaving an
    // empty array in their place.
    StreamedLists lists;
    if (v.is_object()) {
        for (auto& [key, member] : v.as_object()) {
            if (!member.is_array() || !lists.streams(key)) continue;
            lists.begin(key, 0);
            for (auto& element : member.as_array()) lists.element(std::move(element));
            member = Value(json::Array{});
        }
    }
    return decode_manifest(std::move(v), std::move(lists));
}

namespace {
// The fewest bytes an asset takes in the canonical text when its digest, id and timestamp have
// their usual lengths (64, 26 and 20 characters); a hand-compacted list simply grows further.
constexpr std::size_t MIN_ASSET_TEXT = 200;
}  // namespace

bool StreamedLists::streams(std::string_view key) const {
    return key == "assets" || key == "derivations" || key == "evaluations";
}

void StreamedLists::begin(std::string_view key, std::size_t bytes_left) {
    if (key == "assets") {
        current_ = Which::Assets;
        assets_ = {};
        // The asset list is the one that grows large. Sized from the text left, it is filled
        // in place instead of being moved to ever larger storage as it grows; capacity beyond
        // what is filled is never touched and so costs no memory.
        assets_.items.reserve(bytes_left / MIN_ASSET_TEXT);
    } else if (key == "derivations") {
        current_ = Which::Derivations;
        derivations_ = {};
    } else {
        current_ = Which::Evaluations;
        evaluations_ = {};
    }
}

void StreamedLists::element(Value&& value) {
    auto append = [&](auto& list, auto&& decode_one) {
        if (list.error) return;
        auto record = decode_one(value);
        if (record) {
            list.items.push_back(std::move(*record));
        } else {
            list.error = std::move(record.error());
        }
    };
    switch (current_) {
        case Which::Assets: append(assets_, decode_asset); break;
        case Which::Derivations: append(derivations_, decode_derivation); break;
        case Which::Evaluations: append(evaluations_, decode_evaluation); break;
    }
}

std::expected<Manifest, std::string> decode_manifest(Value&& v, StreamedLists&& lists) {
    static constexpr std::array<std::string_view, 6> fields{"schema",      "project",     "assets",
                                                            "derivations", "evaluations", "ext"};
    static constexpr std::array<bool, 6> required{true, true, true, true, true, false};
    Manifest m;
    auto r = walk_record(v, "struct Manifest", fields, required, [&](std::size_t i, Value& member) -> Result {
        switch (i) {
            case 0: return set_string(m.schema, member);
            case 1: {
                auto p = decode_project(member);
                if (!p) return std::unexpected(p.error());
                m.project = std::move(*p);
                return {};
            }
            case 2: return take_list(m.assets, member, lists.assets_);
            case 3: return take_list(m.derivations, member, lists.derivations_);
            case 4: return take_list(m.evaluations, member, lists.evaluations_);
            default: return set_map(m.ext, member);
        }
    });
    if (!r) return std::unexpected(r.error());
    return m;
}

std::string Manifest::to_canonical_json() const {
    std::string out;
    const std::size_t estimate = 512 + assets.size() * 320 + derivations.size() * 400 + evaluations.size() * 400;
    out.reserve(estimate);
    advise_huge_pages(out.data(), estimate);
    {
        Members m(out, 1);
        m.string("schema", schema);
        {
            Members p(m.key("project"), 2);
            p.string("id", project.id);
            p.string("name", project.name);
            p.string("created_at", project.created_at);
            p.map("ext", project.ext);
        }
        m.records("assets", assets, write_asset);
        m.records("derivations", derivations, write_derivation);
        m.records("evaluations", evaluations, write_evaluation);
        m.map("ext", ext);
    }
    out += '\n';
    return out;
}

}  // namespace oskvel
