#include "core/manifest/records.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/huge_pages.hpp"
#include "base/try.hpp"
#include "core/manifest/record_decoder.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

using decode::into;
using decode::OPTIONAL;
using decode::REQUIRED;
using decode::Result;
using decode::Unknown;
using json::Value;

// ---- decoding ----------------------------------------------------------------------------
//
// Decoding takes the parsed value by mutable reference and moves strings and maps out of it,
// so that a large manifest is not copied member by member. Each table lists a record's fields
// in the order the canonical text writes them.

constexpr auto PROJECT = decode::record<Project>("struct Project", Unknown::Refuse,
                                                 {
                                                     {"id", REQUIRED, into<&Project::id>},
                                                     {"name", REQUIRED, into<&Project::name>},
                                                     {"created_at", REQUIRED, into<&Project::created_at>},
                                                     {"ext", OPTIONAL, into<&Project::ext>},
                                                 });

constexpr auto ASSET = decode::record<Asset>("struct Asset", Unknown::Refuse,
                                             {
                                                 {"id", REQUIRED, into<&Asset::id>},
                                                 {"path", REQUIRED, into<&Asset::path>},
                                                 {"sha256", REQUIRED, into<&Asset::sha256>},
                                                 {"size", REQUIRED, into<&Asset::size>},
                                                 {"role", REQUIRED, into<&Asset::role>},
                                                 {"added_at", REQUIRED, into<&Asset::added_at>},
                                                 {"last_verified", OPTIONAL, into<&Asset::last_verified>},
                                                 {"ext", OPTIONAL, into<&Asset::ext>},
                                             });

// `Job` and `EvalRecord` share one shape: path, sha256, ext.
template <class Ref>
constexpr auto reference(std::string_view type) {
    return decode::record<Ref>(type, Unknown::Refuse,
                               {
                                   {"path", REQUIRED, into<&Ref::path>},
                                   {"sha256", REQUIRED, into<&Ref::sha256>},
                                   {"ext", OPTIONAL, into<&Ref::ext>},
                               });
}
constexpr auto JOB = reference<Job>("struct Job");
constexpr auto EVAL_RECORD = reference<EvalRecord>("struct EvalRecord");

constexpr auto DERIVATION = decode::record<Derivation>(
    "struct Derivation", Unknown::Refuse,
    {
        {"id", REQUIRED, into<&Derivation::id>},
        {"inputs", REQUIRED, into<&Derivation::inputs>},
        {"outputs", REQUIRED, into<&Derivation::outputs>},
        {"tool", REQUIRED, into<&Derivation::tool>},
        {"tool_version", OPTIONAL, into<&Derivation::tool_version>},
        {"params", OPTIONAL, into<&Derivation::params>},
        {"created_at", REQUIRED, into<&Derivation::created_at>},
        {"job", OPTIONAL, [](Derivation& d, Value& v) { return decode::read<JOB>(d.job, v); }},
        {"ext", OPTIONAL, into<&Derivation::ext>},
    });

constexpr auto EVALUATION = decode::record<Evaluation>(
    "struct Evaluation", Unknown::Refuse,
    {
        {"id", REQUIRED, into<&Evaluation::id>},
        {"candidates", REQUIRED, into<&Evaluation::candidates>},
        {"preference", REQUIRED, into<&Evaluation::preference>},
        {"confidence", OPTIONAL, into<&Evaluation::confidence>},
        {"created_at", REQUIRED, into<&Evaluation::created_at>},
        {"record", REQUIRED, [](Evaluation& e, Value& v) { return decode::read<EVAL_RECORD>(e.record, v); }},
        {"ext", OPTIONAL, into<&Evaluation::ext>},
    });

// The manifest while it is decoded: its record lists come from the records decoded as the text
// was parsed, and the parser left an empty array in their place.
struct Draft : Manifest {
    StreamedLists* lists = nullptr;
};

template <class T>
Result take_list(Draft& d, std::vector<T>& out, const Value& member) {
    if (!member.is_array()) return std::unexpected(decode::invalid_type(member, "a sequence"));
    return d.lists->take(out);
}

constexpr auto MANIFEST = decode::record<Draft>(
    "struct Manifest", Unknown::Refuse,
    {
        {"schema", REQUIRED, into<&Manifest::schema, Draft>},
        {"project", REQUIRED, [](Draft& d, Value& v) { return decode::read<PROJECT>(d.project, v); }},
        {"assets", REQUIRED, [](Draft& d, Value& v) { return take_list(d, d.assets, v); }},
        {"derivations", REQUIRED, [](Draft& d, Value& v) { return take_list(d, d.derivations, v); }},
        {"evaluations", REQUIRED, [](Draft& d, Value& v) { return take_list(d, d.evaluations, v); }},
        {"ext", OPTIONAL, into<&Manifest::ext, Draft>},
    });

// ---- encoding ----------------------------------------------------------------------------
//
// The canonical text is written straight from the records: building a JSON value tree first
// would double the memory of a large manifest for nothing. Each writer below follows the order
// of its record's table; a member a record does not have is left out.

void member(json::Writer& w, std::string_view name, const std::string& value) {
    w.key(name);
    w.string(value);
}

void member(json::Writer& w, std::string_view name, const std::optional<std::string>& value) {
    if (value) member(w, name, *value);
}

void member(json::Writer& w, std::string_view name, const std::optional<json::Object>& value) {
    if (!value) return;
    w.key(name);
    w.object(*value);
}

template <class T, class F>
void list(json::Writer& w, std::string_view name, const std::vector<T>& items, F&& write_one) {
    w.key(name);
    w.begin_array();
    for (const T& item : items) write_one(w, item);
    w.end_array();
}

void member(json::Writer& w, std::string_view name, const std::vector<std::string>& items) {
    list(w, name, items, [](json::Writer& out, const std::string& item) { out.string(item); });
}

template <class Ref>
void write_reference(json::Writer& w, const Ref& ref) {
    w.begin_object();
    member(w, "path", ref.path);
    member(w, "sha256", ref.sha256);
    member(w, "ext", ref.ext);
    w.end_object();
}

void write_asset(json::Writer& w, const Asset& a) {
    w.begin_object();
    member(w, "id", a.id);
    member(w, "path", a.path);
    member(w, "sha256", a.sha256);
    w.key("size");
    w.number(a.size);
    member(w, "role", a.role);
    member(w, "added_at", a.added_at);
    member(w, "last_verified", a.last_verified);
    member(w, "ext", a.ext);
    w.end_object();
}

void write_derivation(json::Writer& w, const Derivation& d) {
    w.begin_object();
    member(w, "id", d.id);
    member(w, "inputs", d.inputs);
    member(w, "outputs", d.outputs);
    member(w, "tool", d.tool);
    member(w, "tool_version", d.tool_version);
    member(w, "params", d.params);
    member(w, "created_at", d.created_at);
    if (d.job) {
        w.key("job");
        write_reference(w, *d.job);
    }
    member(w, "ext", d.ext);
    w.end_object();
}

void write_evaluation(json::Writer& w, const Evaluation& e) {
    w.begin_object();
    member(w, "id", e.id);
    member(w, "candidates", e.candidates);
    w.key("preference");  // written as null when there is none
    w.string_or_null(e.preference);
    if (e.confidence) {
        w.key("confidence");
        w.value(*e.confidence);
    }
    member(w, "created_at", e.created_at);
    w.key("record");
    write_reference(w, e.record);
    member(w, "ext", e.ext);
    w.end_object();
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

namespace {
// Decodes one element of a streamed list in place at its end, unless an earlier element has
// failed.
template <const auto& table>
void append(std::vector<decode::RecordOf<table>>& items, std::optional<std::string>& error, Value& value) {
    if (error) return;
    if (auto r = decode::decode_into<table>(items.emplace_back(), value); !r) {
        items.pop_back();
        error = std::move(r.error());
    }
}
}  // namespace

void StreamedLists::element(Value&& value) {
    switch (current_) {
        case Which::Assets: append<ASSET>(assets_.items, assets_.error, value); break;
        case Which::Derivations: append<DERIVATION>(derivations_.items, derivations_.error, value); break;
        case Which::Evaluations: append<EVALUATION>(evaluations_.items, evaluations_.error, value); break;
    }
}

template <class T>
std::expected<void, std::string> StreamedLists::take(List<T>& list, std::vector<T>& out) {
    if (list.error) return std::unexpected(std::move(*list.error));
    out = std::move(list.items);
    return {};
}

std::expected<void, std::string> StreamedLists::take(std::vector<Asset>& out) { return take(assets_, out); }
std::expected<void, std::string> StreamedLists::take(std::vector<Derivation>& out) { return take(derivations_, out); }
std::expected<void, std::string> StreamedLists::take(std::vector<Evaluation>& out) { return take(evaluations_, out); }

std::expected<Manifest, std::string> decode_manifest(Value&& v, StreamedLists&& lists) {
    Draft draft;
    draft.lists = &lists;
    TRY(decode::decode_into<MANIFEST>(draft, v));
    return std::move(static_cast<Manifest&>(draft));
}

namespace {

void write_project(json::Writer& w, const Project& p) {
    w.begin_object();
    member(w, "id", p.id);
    member(w, "name", p.name);
    member(w, "created_at", p.created_at);
    member(w, "ext", p.ext);
    w.end_object();
}

// The writers above are the one encoding of a record; its value is what they write, read back.
template <class R, class Write>
Value as_value(const R& record, Write write) {
    std::string text;
    json::Writer w(text, json::Layout::Compact);
    write(w, record);
    auto value = json::parse(text);
    return value ? std::move(*value) : Value();
}

template <const auto& table>
std::expected<void, std::string> decode_value(decode::RecordOf<table>& out, Value&& value) {
    out = {};
    return decode::decode_into<table>(out, value);
}

}  // namespace

Value record_value(const Project& project) { return as_value(project, write_project); }
Value record_value(const Asset& asset) { return as_value(asset, write_asset); }
Value record_value(const Derivation& derivation) { return as_value(derivation, write_derivation); }
Value record_value(const Evaluation& evaluation) { return as_value(evaluation, write_evaluation); }

std::expected<void, std::string> decode_record(Project& out, Value&& value) {
    return decode_value<PROJECT>(out, std::move(value));
}
std::expected<void, std::string> decode_record(Asset& out, Value&& value) {
    return decode_value<ASSET>(out, std::move(value));
}
std::expected<void, std::string> decode_record(Derivation& out, Value&& value) {
    return decode_value<DERIVATION>(out, std::move(value));
}
std::expected<void, std::string> decode_record(Evaluation& out, Value&& value) {
    return decode_value<EVALUATION>(out, std::move(value));
}

std::string Manifest::to_canonical_json() const {
    std::string out;
    const std::size_t estimate = 512 + assets.size() * 320 + derivations.size() * 400 + evaluations.size() * 400;
    out.reserve(estimate);
    advise_huge_pages(out.data(), estimate);
    json::Writer w(out);
    w.begin_object();
    member(w, "schema", schema);
    w.key("project");
    write_project(w, project);
    list(w, "assets", assets, write_asset);
    list(w, "derivations", derivations, write_derivation);
    list(w, "evaluations", evaluations, write_evaluation);
    member(w, "ext", ext);
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
