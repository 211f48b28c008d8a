// The trace as one JSON document for programs: the traced asset, each chain as the list of its
// derivations in the order of the text report (each once; inputs and outputs by id, which
// rebuild the tree), the evaluations, and the record of every other asset on the chains.
#include <string>
#include <unordered_set>

#include "core/lineage/trace.hpp"
#include "core/manifest/audio_state.hpp"
#include "core/manifest/succession.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

void status_member(json::Writer& w, const std::optional<ChainChecks>& checks, const std::optional<Status>& status) {
    if (!checks) return;
    if (status) {
        w.string("status", status_name(*status));
    } else {
        w.null("status");
    }
}

// "superseded": {"by", "at"} when the record is superseded, "supersedes": [ids] when it
// superseded others; neither otherwise.
void succession_members(json::Writer& w, const std::optional<ExtMap>& ext, const std::vector<std::string>& supersedes) {
    write_supersession(w, ext);
    if (!supersedes.empty()) w.strings("supersedes", supersedes);
}

void asset(json::Writer& w, const Trace& t, const Successions& successions, std::size_t index) {
    const Asset& a = t.manifest.assets[index];
    w.begin_object();
    w.string("id", a.id);
    w.path("path", a.path);
    w.string("sha256", a.sha256);
    w.number("size", a.size);
    w.string("role", a.role);
    w.string("added_at", a.added_at);
    w.string_or_null("last_verified", a.last_verified);
    succession_members(w, a.ext, successions.asset_predecessors(a.id));
    status_member(w, t.checks, t.checks ? t.checks->assets[index] : std::nullopt);
    w.value_if("audio", audio_json(a));  // only in a project with audio on
    w.end_object();
}

void derivations(json::Writer& w, const Trace& t, const Successions& successions, const std::vector<ChainStep>& chain) {
    w.begin_array();
    for (const ChainStep& step : chain) {
        if (!step.derivation || step.repeated) continue;
        const Derivation& d = t.manifest.derivations[step.index];
        w.begin_object();
        w.string("id", d.id);
        w.strings("inputs", d.inputs);
        w.strings("outputs", d.outputs);
        w.string("tool", d.tool);
        w.string_if("tool_version", d.tool_version);
        if (d.params) w.object("params", *d.params);
        w.string("created_at", d.created_at);
        if (d.job) {
            w.begin_object("job");
            w.path("path", d.job->path);
            w.string("sha256", d.job->sha256);
            status_member(w, t.checks, t.checks ? t.checks->jobs[step.index] : std::nullopt);
            w.end_object();
        }
        succession_members(w, d.ext, successions.derivation_predecessors(d.id));
        w.end_object();
    }
    w.end_array();
}

}  // namespace

std::string trace_json(const Trace& t) {
    const Manifest& m = t.manifest;
    const Successions successions(m);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("asset");
    asset(w, t, successions, t.asset);
    w.key("upstream");
    derivations(w, t, successions, t.upstream);
    w.key("downstream");
    derivations(w, t, successions, t.downstream);

    w.begin_array("evaluations");
    for (std::size_t index : t.evaluations) {
        const Evaluation& e = m.evaluations[index];
        w.begin_object();
        w.string("id", e.id);
        w.strings("candidates", e.candidates);
        w.string_or_null("preference", e.preference);
        w.value_if("confidence", e.confidence);
        w.string("created_at", e.created_at);
        w.begin_object("record");
        w.path("path", e.record.path);
        w.string("sha256", e.record.sha256);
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
    w.begin_array("assets");
    for (const auto* chain : {&t.upstream, &t.downstream}) {
        for (const ChainStep& step : *chain) {
            if (step.derivation) continue;
            if (step.index == NO_ASSET) {
                if (dangling_seen.insert(step.dangling).second) dangling.push_back(step.dangling);
                continue;
            }
            if (listed[step.index]) continue;
            listed[step.index] = true;
            asset(w, t, successions, step.index);
        }
    }
    w.end_array();
    w.begin_array("dangling");
    for (std::string_view id : dangling) w.string(id);
    w.end_array();
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
