// The graph as JSON: {"nodes": [...], "edges": [...]}, nodes named by their key
// ("asset:ID", "derivation:ID", "evaluation:ID"), values as the manifest holds them.
#include <string>

#include "core/lineage/graph.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Maps each edge kind to the word JSON readers see. The final return runs only for a value outside
// the four kinds.
std::string_view edge_kind(GraphEdge::Kind kind) {
    switch (kind) {
        case GraphEdge::Kind::Input: return "input";
        case GraphEdge::Kind::Output: return "output";
        case GraphEdge::Kind::Candidate: return "candidate";
        case GraphEdge::Kind::Preference: return "preference";
    }
    return "edge";
}

// Each node becomes an object whose "id" is its unique key. A dangling id is written with kind
// "asset", only its name and "dangling": true. The digest is cut to SHORT_DIGEST characters, and a
// shorter one is written whole. The preference is written as its string, or as null when the
// evaluation has none.
void node(json::Writer& w, const Graph& g, const GraphNode& n) {
    w.begin_object();
    w.string("id", g.key(n));
    switch (n.kind) {
        case GraphNode::Kind::Asset: {
            const Asset& a = g.manifest.assets[n.index];
            w.string("kind", "asset");
            w.string("name", a.id);
            w.path("path", a.path);
            w.string("role", a.role);
            w.string("digest", std::string_view(a.sha256).substr(0, SHORT_DIGEST));
            break;
        }
        case GraphNode::Kind::Dangling:
            w.string("kind", "asset");
            w.string("name", g.dangling[n.index]);
            w.boolean("dangling", true);
            break;
        case GraphNode::Kind::Derivation: {
            const Derivation& d = g.manifest.derivations[n.index];
            w.string("kind", "derivation");
            w.string("name", d.id);
            w.string("tool", d.tool);
            w.string_if("tool_version", d.tool_version);
            w.value_if("preset", d.preset());
            break;
        }
        case GraphNode::Kind::Evaluation: {
            const Evaluation& e = g.manifest.evaluations[n.index];
            w.string("kind", "evaluation");
            w.string("name", e.id);
            w.string_or_null("preference", e.preference);
            w.value_if("confidence", e.confidence);
            break;
        }
    }
    w.end_object();
}

}  // namespace

// Edges name their ends by the same keys as the nodes' "id", not by index, so a reader can join
// them without knowing node order. "preferred" appears only on a candidate edge to the
// evaluation's preference. The newline is added after the writer finishes, outside the JSON text.
std::string graph_json(const Graph& g) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.begin_array("nodes");
    for (const GraphNode& n : g.nodes) node(w, g, n);
    w.end_array();
    w.begin_array("edges");
    for (const GraphEdge& e : g.edges) {
        w.begin_object();
        w.string("from", g.key(g.nodes[e.from]));
        w.string("to", g.key(g.nodes[e.to]));
        w.string("kind", edge_kind(e.kind));
        if (e.preferred) w.boolean("preferred", true);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    out += '\n';
    return out;
}

}  // namespace oskvel
