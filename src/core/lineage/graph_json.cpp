// The graph as JSON: {"nodes": [...], "edges": [...]}, nodes named by their key
// ("asset:ID", "derivation:ID", "evaluation:ID"), values as the manifest holds them.
#include <string>

#include "core/lineage/graph.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

std::string_view edge_kind(GraphEdge::Kind kind) {
    switch (kind) {
        case GraphEdge::Kind::Input: return "input";
        case GraphEdge::Kind::Output: return "output";
        case GraphEdge::Kind::Candidate: return "candidate";
        case GraphEdge::Kind::Preference: return "preference";
    }
    return "edge";
}

void node(json::Writer& w, const Graph& g, const GraphNode& n) {
    w.begin_object();
    w.key("id");
    w.string(g.key(n));
    w.key("kind");
    switch (n.kind) {
        case GraphNode::Kind::Asset: {
            const Asset& a = g.manifest.assets[n.index];
            w.string("asset");
            w.key("name");
            w.string(a.id);
            w.path("path", a.path);
            w.key("role");
            w.string(a.role);
            w.key("digest");
            w.string(std::string_view(a.sha256).substr(0, SHORT_DIGEST));
            break;
        }
        case GraphNode::Kind::Dangling:
            w.string("asset");
            w.key("name");
            w.string(g.dangling[n.index]);
            w.key("dangling");
            w.boolean(true);
            break;
        case GraphNode::Kind::Derivation: {
            const Derivation& d = g.manifest.derivations[n.index];
            w.string("derivation");
            w.key("name");
            w.string(d.id);
            w.key("tool");
            w.string(d.tool);
            if (d.tool_version) {
                w.key("tool_version");
                w.string(*d.tool_version);
            }
            if (const json::Value* preset = d.preset()) {
                w.key("preset");
                w.value(*preset);
            }
            break;
        }
        case GraphNode::Kind::Evaluation: {
            const Evaluation& e = g.manifest.evaluations[n.index];
            w.string("evaluation");
            w.key("name");
            w.string(e.id);
            w.key("preference");
            w.string_or_null(e.preference);
            if (e.confidence) {
                w.key("confidence");
                w.value(*e.confidence);
            }
            break;
        }
    }
    w.end_object();
}

}  // namespace

std::string graph_json(const Graph& g) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("nodes");
    w.begin_array();
    for (const GraphNode& n : g.nodes) node(w, g, n);
    w.end_array();
    w.key("edges");
    w.begin_array();
    for (const GraphEdge& e : g.edges) {
        w.begin_object();
        w.key("from");
        w.string(g.key(g.nodes[e.from]));
        w.key("to");
        w.string(g.key(g.nodes[e.to]));
        w.key("kind");
        w.string(edge_kind(e.kind));
        if (e.preferred) {
            w.key("preferred");
            w.boolean(true);
        }
        w.end_object();
    }
    w.end_array();
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
