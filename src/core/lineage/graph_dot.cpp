// The graph in Graphviz's DOT language. Every node id is a double-quoted string holding the
// node's key, which is exact (two records never share one) and valid UTF-8 without control
// characters; every label an escString. In both a double quote and a backslash are escaped, so
// a name can neither end the string nor form an escape sequence of its own; the only escapes
// in a label are the \n that we put between its lines. Graphviz reads entities such as &amp;
// in a label, so its ampersands are written as &amp; and a label shows the name as it is.
// Labels are shown as everywhere (control characters escaped) and as valid UTF-8, which
// Graphviz requires.
#include <string>

#include "base/text.hpp"
#include "core/lineage/graph.hpp"

namespace oskvel {

namespace {

void quoted(std::string& out, std::string_view key) {
    out += '"';
    for (char c : key) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void label(std::string& out, const std::vector<std::string>& lines) {
    out += '"';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\\n";
        for (char c : lossy_utf8(escape_controls(lines[i]))) {
            if (c == '&') {
                out += "&amp;";
                continue;
            }
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string graph_dot(const Graph& g) {
    std::string out = "digraph provenance {\n  rankdir=LR;\n";
    for (const GraphNode& node : g.nodes) {
        out += "  ";
        quoted(out, g.key(node));
        switch (node.kind) {
            case GraphNode::Kind::Asset: out += " [shape=box, label="; break;
            case GraphNode::Kind::Dangling: out += " [shape=box, style=dashed, label="; break;
            case GraphNode::Kind::Derivation: out += " [shape=ellipse, label="; break;
            case GraphNode::Kind::Evaluation: out += " [shape=hexagon, label="; break;
        }
        label(out, g.label(node));
        out += "];\n";
    }
    for (const GraphEdge& edge : g.edges) {
        out += "  ";
        quoted(out, g.key(g.nodes[edge.from]));
        out += " -> ";
        quoted(out, g.key(g.nodes[edge.to]));
        if (edge.preferred) out += " [style=bold, label=\"preferred\"]";
        if (edge.kind == GraphEdge::Kind::RevisionOf) out += " [style=dashed, label=\"revision of\"]";
        out += ";\n";
    }
    out += "}\n";
    return out;
}

}  // namespace oskvel
