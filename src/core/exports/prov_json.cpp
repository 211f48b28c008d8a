// The project as a W3C PROV-JSON document. Assets are entities; a derivation is an activity
// that used its inputs and generated its outputs (each output wasDerivedFrom each input),
// associated with its tool as a software agent; an evaluation is an activity that used its
// candidates and generated its comparison record, an entity of its own. Our own attributes
// live under the oskvel prefix; the records sit in a bundle named after the project's id,
// which the document declares as a prov:Bundle entity carrying the project's id and name.
//
// Record ids become the local part of qualified names, percent-encoded outside letters,
// digits, '.', '_' and '-', so that any id a hand edit wrote gives a valid name. Ids that a
// hand edit doubled are written once, as PROV-JSON's list of the records of one identifier.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "core/exports/export.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

constexpr std::string_view NAMESPACE = "https://oskvel.dev/ns/prov#";

std::string encoded(std::string_view local) {
    std::string out;
    out.reserve(local.size());
    for (char c : local) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '.' || c == '_' ||
            c == '-') {
            out += c;
        } else {
            constexpr std::string_view UPPER_HEX = "0123456789ABCDEF";
            out += '%';
            out += UPPER_HEX[u >> 4];
            out += UPPER_HEX[u & 0xF];
        }
    }
    return out;
}

std::string qualified(std::string_view prefix, std::string_view local) {
    return std::string(prefix) + ":" + encoded(local);
}

// Indices of the records that share each id, ids in the order first met.
template <class Record>
std::vector<std::vector<std::size_t>> by_id(const std::vector<Record>& records) {
    std::unordered_map<std::string_view, std::size_t> slot;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto [it, fresh] = slot.try_emplace(records[i].id, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

class ProvWriter {
public:
    explicit ProvWriter(std::string& out) : w_(out) {}

    json::Writer& w() { return w_; }

    // Attributes whose value has a type of its own: {"$": value, "type": type}.
    void typed(std::string_view key, std::string_view value, std::string_view type) {
        w_.begin_object(key);
        w_.string("$", value);
        w_.string("type", type);
        w_.end_object();
    }
    void qname(std::string_view key, std::string_view value) { typed(key, value, "prov:QUALIFIED_NAME"); }
    void date_time(std::string_view key, std::string_view value) { typed(key, value, "xsd:dateTime"); }

    // A free value as an attribute: scalars as they are, anything else as its compact text
    // (an array or an object means something else in PROV-JSON). Nothing for no value.
    void free_value(std::string_view key, const json::Value* v) {
        if (v == nullptr) return;
        if (v->is_string() || v->is_number() || v->is_bool()) {
            w_.value(key, *v);
        } else {
            w_.string(key, json::to_compact(*v));
        }
    }

    // One relation under a fresh blank-node id: pairs of role and qualified name.
    void relation(std::string_view prefix, std::size_t& counter,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> roles,
                  std::optional<std::string_view> time = std::nullopt) {
        w_.begin_object("_:" + std::string(prefix) + std::to_string(++counter));
        for (const auto& [role, name] : roles) w_.string(role, name);
        if (time) w_.string("prov:time", *time);
        w_.end_object();
    }

    // The records of one identifier: one object, or a list of them when a hand edit doubled it.
    template <class Each>
    void records(const std::vector<std::size_t>& group, Each&& each) {
        if (group.size() > 1) w_.begin_array();
        for (std::size_t i : group) {
            w_.begin_object();
            each(i);
            w_.end_object();
        }
        if (group.size() > 1) w_.end_array();
    }

private:
    json::Writer w_;
};

std::string tool_agent(const Derivation& d) {
    std::string local = encoded(d.tool);
    if (d.tool_version) local += "/v" + encoded(*d.tool_version);
    return "tool:" + local;
}

}  // namespace

std::string prov_json(const Manifest& m) {
    std::string out;
    out.reserve(512 + m.assets.size() * 700 + m.derivations.size() * 1500 + m.evaluations.size() * 800);
    ProvWriter p(out);
    json::Writer& w = p.w();
    const std::string project_ns = "https://oskvel.dev/projects/" + encoded(m.project.id) + "/";
    const std::string bundle = qualified("project", m.project.id);

    w.begin_object();
    w.begin_object("prefix");
    for (const auto& [prefix, uri] : std::initializer_list<std::pair<std::string_view, std::string>>{
             {"oskvel", std::string(NAMESPACE)},
             {"project", "https://oskvel.dev/projects/"},
             {"asset", project_ns + "assets/"},
             {"derivation", project_ns + "derivations/"},
             {"evaluation", project_ns + "evaluations/"},
             {"job", project_ns + "jobs/"},
             {"record", project_ns + "records/"},
             {"tool", "https://oskvel.dev/tools/"},
         }) {
        w.string(prefix, uri);
    }
    w.end_object();

    w.begin_object("entity");
    w.begin_object(bundle);
    p.qname("prov:type", "prov:Bundle");
    w.string("prov:label", m.project.name);
    w.string("oskvel:project_id", m.project.id);
    w.string("oskvel:name", m.project.name);
    p.date_time("oskvel:created_at", m.project.created_at);
    w.end_object();
    w.end_object();

    w.begin_object("bundle");
    w.begin_object(bundle);

    const auto derivation_groups = by_id(m.derivations);
    const auto evaluation_groups = by_id(m.evaluations);

    w.begin_object("entity");
    for (const auto& group : by_id(m.assets)) {
        w.key(qualified("asset", m.assets[group.front()].id));
        p.records(group, [&](std::size_t i) {
            const Asset& a = m.assets[i];
            p.qname("prov:type", "oskvel:Asset");
            w.string("prov:label", a.path);
            w.string("oskvel:path", a.path);
            w.string("oskvel:sha256", a.sha256);
            w.number("oskvel:size", a.size);
            w.string("oskvel:role", a.role);
            p.date_time("oskvel:added_at", a.added_at);
        });
    }
    for (const auto& group : derivation_groups) {
        if (std::ranges::none_of(group, [&](std::size_t i) { return m.derivations[i].job.has_value(); })) continue;
        w.key(qualified("job", m.derivations[group.front()].id));
        p.records(group, [&](std::size_t i) {
            const Derivation& d = m.derivations[i];
            p.qname("prov:type", "oskvel:JobRecord");
            if (!d.job) return;
            w.string("oskvel:path", d.job->path);
            w.string("oskvel:sha256", d.job->sha256);
        });
    }
    for (const auto& group : evaluation_groups) {
        w.key(qualified("record", m.evaluations[group.front()].id));
        p.records(group, [&](std::size_t i) {
            const EvalRecord& r = m.evaluations[i].record;
            p.qname("prov:type", "oskvel:ComparisonRecord");
            w.string("oskvel:path", r.path);
            w.string("oskvel:sha256", r.sha256);
        });
    }
    w.end_object();

    w.begin_object("activity");
    for (const auto& group : derivation_groups) {
        w.key(qualified("derivation", m.derivations[group.front()].id));
        p.records(group, [&](std::size_t i) {
            const Derivation& d = m.derivations[i];
            p.qname("prov:type", "oskvel:Derivation");
            w.string("prov:endTime", d.created_at);
            w.string("oskvel:tool", d.tool);
            w.string_if("oskvel:tool_version", d.tool_version);
            p.free_value("oskvel:preset", d.preset());
        });
    }
    for (const auto& group : evaluation_groups) {
        w.key(qualified("evaluation", m.evaluations[group.front()].id));
        p.records(group, [&](std::size_t i) {
            const Evaluation& e = m.evaluations[i];
            p.qname("prov:type", "oskvel:Evaluation");
            w.string("prov:endTime", e.created_at);
            if (e.preference) p.qname("oskvel:preference", qualified("asset", *e.preference));
            p.free_value("oskvel:confidence", e.confidence ? &*e.confidence : nullptr);
        });
    }
    w.end_object();

    // One agent per tool and version, in the order the derivations first name them.
    w.begin_object("agent");
    {
        std::unordered_map<std::string, bool> seen;
        for (const Derivation& d : m.derivations) {
            std::string agent = tool_agent(d);
            if (!seen.try_emplace(agent, true).second) continue;
            w.begin_object(agent);
            p.qname("prov:type", "prov:SoftwareAgent");
            w.string("oskvel:name", d.tool);
            w.string_if("oskvel:version", d.tool_version);
            w.end_object();
        }
    }
    w.end_object();

    std::size_t n = 0;
    w.begin_object("used");
    for (const Derivation& d : m.derivations) {
        const std::string activity = qualified("derivation", d.id);
        for (const auto& input : d.inputs) {
            p.relation("u", n, {{"prov:activity", activity}, {"prov:entity", qualified("asset", input)}});
        }
    }
    for (const Evaluation& e : m.evaluations) {
        const std::string activity = qualified("evaluation", e.id);
        for (const auto& candidate : e.candidates) {
            p.relation("u", n, {{"prov:activity", activity}, {"prov:entity", qualified("asset", candidate)}});
        }
    }
    w.end_object();

    n = 0;
    w.begin_object("wasGeneratedBy");
    for (const Derivation& d : m.derivations) {
        const std::string activity = qualified("derivation", d.id);
        for (const auto& output : d.outputs) {
            p.relation("g", n, {{"prov:entity", qualified("asset", output)}, {"prov:activity", activity}},
                       d.created_at);
        }
        if (d.job) {
            p.relation("g", n, {{"prov:entity", qualified("job", d.id)}, {"prov:activity", activity}}, d.created_at);
        }
    }
    for (const Evaluation& e : m.evaluations) {
        p.relation("g", n,
                   {{"prov:entity", qualified("record", e.id)}, {"prov:activity", qualified("evaluation", e.id)}},
                   e.created_at);
    }
    w.end_object();

    n = 0;
    w.begin_object("wasAssociatedWith");
    for (const Derivation& d : m.derivations) {
        w.begin_object("_:a" + std::to_string(++n));
        w.string("prov:activity", qualified("derivation", d.id));
        w.string("prov:agent", tool_agent(d));
        p.free_value("oskvel:preset", d.preset());
        w.end_object();
    }
    w.end_object();

    n = 0;
    w.begin_object("wasDerivedFrom");
    for (const Derivation& d : m.derivations) {
        const std::string activity = qualified("derivation", d.id);
        for (const auto& output : d.outputs) {
            const std::string generated = qualified("asset", output);
            for (const auto& input : d.inputs) {
                p.relation("d", n,
                           {{"prov:generatedEntity", generated},
                            {"prov:usedEntity", qualified("asset", input)},
                            {"prov:activity", activity}});
            }
        }
    }
    w.end_object();

    w.end_object();  // the bundle
    w.end_object();  // bundles
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
