// The trace as one JSON document for programs: the traced asset, each chain as the list of its
// derivations in the order of the text report (each once; inputs and outputs by id, which
// rebuild the tree), the evaluations, and the record of every other asset on the chains.
#include <string>
#include <unordered_set>

#include "core/formats/verify_json.hpp"
#include "core/lineage/trace.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

void status_member(json::Writer& w, const std::optional<ChainChecks>& checks, const std::optional<Status>& status) {
    if (!checks) return;
    w.key("status");
    if (status) {
        w.string(status_name(*status));
    } else {
        w.null();
    }
}

void ids(json::Writer& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& id : list) w.string(id);
    w.end_array();
}

void asset(json::Writer& w, const Trace& t, std::size_t index) {
    const Asset& a = t.manifest.assets[index];
    w.begin_object();
    w.key("id");
    w.string(a.id);
    w.path("path", a.path);
    w.key("sha256");
    w.string(a.sha256);
    w.key("size");
    w.number(a.size);
    w.key("role");
    w.string(a.role);
    w.key("added_at");
    w.string(a.added_at);
    w.key("last_verified");
    w.string_or_null(a.last_verified);
    status_member(w, t.checks, t.checks ? t.checks->assets[index] : std::nullopt);
    w.end_object();
}

void derivations(json::Writer& w, const Trace& t, const std::vector<ChainStep>& chain) {
    w.begin_array();
    for (const ChainStep& step : chain) {
        if (!step.derivation || step.repeated) continue;
        const Derivation& d = t.manifest.derivations[step.index];
        w.begin_object();
        w.key("id");
        w.string(d.id);
        w.key("inputs");
        ids(w, d.inputs);
        w.key("outputs");
        ids(w, d.outputs);
        w.key("tool");
        w.string(d.tool);
        if (d.tool_version) {
            w.key("tool_version");
            w.string(*d.tool_version);
        }
        if (d.params) {
            w.key("params");
            w.object(*d.params);
        }
        w.key("created_at");
        w.string(d.created_at);
        if (d.job) {
            w.key("job");
            w.begin_object();
            w.path("path", d.job->path);
            w.key("sha256");
            w.string(d.job->sha256);
            status_member(w, t.checks, t.checks ? t.checks->jobs[step.index] : std::nullopt);
            w.end_object();
        }
        w.end_object();
    }
    w.end_array();
}

}  // namespace

std::string trace_json(const Trace& t) {
    const Manifest& m = t.manifest;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("asset");
    asset(w, t, t.asset);
    w.key("upstream");
    derivations(w, t, t.upstream);
    w.key("downstream");
    derivations(w, t, t.downstream);

    w.key("evaluations");
    w.begin_array();
    for (std::size_t index : t.evaluations) {
        const Evaluation& e = m.evaluations[index];
        w.begin_object();
        w.key("id");
        w.string(e.id);
        w.key("candidates");
        ids(w, e.candidates);
        w.key("preference");
        w.string_or_null(e.preference);
        if (e.confidence) {
            w.key("confidence");
            w.value(*e.confidence);
        }
        w.key("created_at");
        w.string(e.created_at);
        w.key("record");
        w.begin_object();
        w.path("path", e.record.path);
        w.key("sha256");
        w.string(e.record.sha256);
        status_member(w, t.checks, t.checks ? t.checks->records[index] : std::nullopt);
        w.end_object();
        w.end_object();
    }
    w.end_array();

    // The other assets on the chains, each once, in the order the chains meet them; the ids
    // that name no asset apart.
    std::vector<bool> listed(m.assets.size(), false);
    listed[t.asset] = true;
    std::vector<std::string_view> dangling;
    std::unordered_set<std::string_view> dangling_seen;
    w.key("assets");
    w.begin_array();
    for (const auto* chain : {&t.upstream, &t.downstream}) {
        for (const ChainStep& step : *chain) {
            if (step.derivation) continue;
            if (step.index == NO_ASSET) {
                if (dangling_seen.insert(step.dangling).second) dangling.push_back(step.dangling);
                continue;
            }
            if (listed[step.index]) continue;
            listed[step.index] = true;
            asset(w, t, step.index);
        }
    }
    w.end_array();
    w.key("dangling");
    w.begin_array();
    for (std::string_view id : dangling) w.string(id);
    w.end_array();
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
