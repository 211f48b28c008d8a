// The graph as a Mermaid flowchart, for Markdown pages. Mermaid's node ids take few characters
// and some words (end) break a chart, so nodes get ids of our own (a1, x1, d1, e1 in the order
// of their kind) and the record's id goes into the label. A label is a double-quoted string in
// which Mermaid reads #...; as an entity code: the characters that could end the string, start
// an entity or read as markup are written as numeric entity codes, and lines are joined with
// <br/>.
#include <string>

#include "base/text.hpp"
#include "core/lineage/graph.hpp"

namespace oskvel {

namespace {

std::string node_id(const GraphNode& node, std::size_t ordinal) {
    const char* prefix = node.kind == GraphNode::Kind::Asset        ? "a"
                         : node.kind == GraphNode::Kind::Dangling   ? "x"
                         : node.kind == GraphNode::Kind::Derivation ? "d"
                                                                    : "e";
    return prefix + std::to_string(ordinal);
}

void label(std::string& out, const std::vector<std::string>& lines) {
    out += '"';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "<br/>";
        for (char c : lossy_utf8(escape_controls(lines[i]))) {
            switch (c) {
                case '"':
                case '#':
                case '&':
                case '<':
                case '>':
                case '`':
                case '*':
                case '_':
                case '~':
                case '[':
                case ']':
                case '{':
                case '}':
                case '(':
                case ')':
                case '|':
                case '\\':
                    out += '#';
                    out += std::to_string(static_cast<unsigned char>(c));
                    out += ';';
                    break;
                default: out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

std::string graph_mermaid(const Graph& g) {
    std::string out = "flowchart LR\n";
    std::vector<std::string> ids;
    ids.reserve(g.nodes.size());
    std::size_t counts[4] = {0, 0, 0, 0};
    for (const GraphNode& node : g.nodes) {
        const std::string id = node_id(node, ++counts[static_cast<std::size_t>(node.kind)]);
        out += "  " + id;
        // Boxes for files, rounded boxes for tool runs, hexagons for listening tests.
        switch (node.kind) {
            case GraphNode::Kind::Asset:
            case GraphNode::Kind::Dangling: out += "["; break;
            case GraphNode::Kind::Derivation: out += "("; break;
            case GraphNode::Kind::Evaluation: out += "{{"; break;
        }
        label(out, g.label(node));
        switch (node.kind) {
            case GraphNode::Kind::Asset:
            case GraphNode::Kind::Dangling: out += "]"; break;
            case GraphNode::Kind::Derivation: out += ")"; break;
            case GraphNode::Kind::Evaluation: out += "}}"; break;
        }
        out += "\n";
        ids.push_back(id);
    }
    for (const GraphEdge& edge : g.edges) {
        const char* arrow = edge.preferred                             ? " ==>|preferred| "
                            : edge.kind == GraphEdge::Kind::RevisionOf ? " -.->|revision of| "
                                                                       : " --> ";
        out += "  " + ids[edge.from] + arrow + ids[edge.to] + "\n";
    }
    // Dangling ids drawn dashed, as in the DOT output.
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        if (g.nodes[i].kind == GraphNode::Kind::Dangling) out += "  style " + ids[i] + " stroke-dasharray: 5 5\n";
    }
    return out;
}

}  // namespace oskvel
