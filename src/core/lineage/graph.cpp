/*
 * Builds a lineage graph from the loaded manifest, either of every record or of only the records
 * linked to one asset. A Selection first marks which assets, derivations and evaluations take part
 * and which unresolved asset ids to show. build_graph then lays out nodes in a fixed order
 * (assets, dangling ids, derivations, evaluations) and draws edges by resolving each referenced id
 * to a node. Graph's name, key and label turn a node into text for the renderers that
 * graph_formats lists.
 */
#include "core/lineage/graph.hpp"

#include <unordered_map>
#include <unordered_set>

#include "base/text.hpp"
#include "core/formats/record_text.hpp"
#include "core/lineage/references.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"

namespace oskvel {

namespace {

// Which records belong to the graph.
struct Selection {
    // Each flag vector is indexed like the manifest list of the same kind; true means the record
    // at that index is drawn.
    std::vector<bool> assets;
    std::vector<bool> derivations;
    std::vector<bool> evaluations;
    std::vector<std::string> dangling;  // in the order first met
};

// Selects every record; each missing id is kept once, at its first place in refs.dangling().
Selection everything(const Manifest& m, const References& refs) {
    Selection s{std::vector<bool>(m.assets.size(), true),
                std::vector<bool>(m.derivations.size(), true),
                std::vector<bool>(m.evaluations.size(), true),
                {}};
    std::unordered_set<std::string_view> seen;
    for (const DanglingReference& d : refs.dangling()) {
        if (seen.insert(d.asset_id).second) s.dangling.push_back(d.asset_id);
    }
    return s;
}

// The records reachable from one asset through the records that name it, whichever way.
Selection connected(const Manifest& m, const References& refs, std::size_t start) {
    Selection s{std::vector<bool>(m.assets.size(), false),
                std::vector<bool>(m.derivations.size(), false),
                std::vector<bool>(m.evaluations.size(), false),
                {}};
    std::unordered_set<std::string_view> dangling_seen;
    // A stack of asset indices still to expand. Order does not change the result, because assets
    // are marked before they are pushed and records before they are followed, so each is expanded
    // once.
    std::vector<std::size_t> queue{start};
    s.assets[start] = true;
    // A resolved id marks and queues its asset the first time; an unresolved one is only collected
    // here and ordered after the walk.
    auto reach = [&](const std::string& id) {
        if (auto index = refs.asset(id)) {
            if (!s.assets[*index]) {
                s.assets[*index] = true;
                queue.push_back(*index);
            }
        } else {
            dangling_seen.insert(id);
        }
    };
    while (!queue.empty()) {
        const std::size_t a = queue.back();
        queue.pop_back();
        const AssetUses& uses = refs.uses(m.assets[a].id);
        // A derivation that takes or produces the asset pulls in all its inputs and outputs;
        // starting from a stem, this reaches its derivation, then the input and the sibling stems.
        for (const auto* list : {&uses.input_of, &uses.output_of}) {
            for (std::size_t d : *list) {
                if (s.derivations[d]) continue;
                s.derivations[d] = true;
                for (const auto& id : m.derivations[d].inputs) reach(id);
                for (const auto& id : m.derivations[d].outputs) reach(id);
            }
        }
        // An evaluation reached through a candidate or its preference pulls in all its candidates
        // and its preferred asset.
        for (const auto* list : {&uses.candidate_of, &uses.preferred_by}) {
            for (std::size_t e : *list) {
                if (s.evaluations[e]) continue;
                s.evaluations[e] = true;
                for (const auto& id : m.evaluations[e].candidates) reach(id);
                if (m.evaluations[e].preference) reach(*m.evaluations[e].preference);
            }
        }
    }
    // Dangling ids in the order of the whole graph's, so that a part reads like the whole.
    std::vector<std::string> ordered;
    // Erasing on a match emits each collected id once, in the order of the whole list, even when
    // the list repeats it.
    for (const DanglingReference& d : refs.dangling()) {
        if (dangling_seen.erase(d.asset_id)) ordered.push_back(d.asset_id);
    }
    s.dangling = std::move(ordered);
    return s;
}

// For each record, how many records before it in the list have its id.
template <class Record>
std::vector<std::size_t> repeats(const std::vector<Record>& records) {
    std::vector<std::size_t> out(records.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    // The map starts each id at zero, so ids a, b, a give 0, 0, 1.
    for (std::size_t i = 0; i < records.size(); ++i) out[i] = seen[records[i].id]++;
    return out;
}

}  // namespace

// Dangling nodes index the graph's own list of ids; all other kinds index the manifest list of
// their kind.
const std::string& Graph::name(const GraphNode& node) const {
    switch (node.kind) {
        case GraphNode::Kind::Asset: return manifest.assets[node.index].id;
        case GraphNode::Kind::Dangling: return dangling[node.index];
        case GraphNode::Kind::Derivation: return manifest.derivations[node.index].id;
        case GraphNode::Kind::Evaluation: return manifest.evaluations[node.index].id;
    }
    return dangling.at(node.index);
}

// Keys join the kind (dangling ids count as assets), an ordinal for a repeated id and the escaped
// id; the second derivation with id x gets "derivation#2:x".
std::string Graph::key(const GraphNode& node) const {
    const char* kind = node.kind == GraphNode::Kind::Derivation   ? "derivation"
                       : node.kind == GraphNode::Kind::Evaluation ? "evaluation"
                                                                  : "asset";
    std::string out = kind;
    // repeat counts the earlier records with the same id, so adding one gives the ordinal; the
    // first record gets no suffix.
    if (node.repeat > 0) out += "#" + std::to_string(node.repeat + 1);
    out += ':';
    const std::string_view id = name(node);
    for (std::size_t i = 0; i < id.size();) {
        const Utf8Char c = decode_utf8(id.substr(i));
        const auto byte = static_cast<unsigned char>(id[i]);
        // Bytes that are not valid UTF-8, C0 controls and DEL are written as escapes, so the key
        // stays printable on one line.
        if (!c.valid || c.code_point < 0x20 || c.code_point == 0x7f) {
            // One escape per byte, so that the bytes can be read back exactly.
            for (std::size_t k = i; k < i + c.length; ++k) {
                const auto b = static_cast<unsigned char>(id[k]);
                switch (b) {
                    case '\n': out += "\\n"; break;
                    case '\t': out += "\\t"; break;
                    case '\r': out += "\\r"; break;
                    default:
                        out += "\\x";
                        out += HEX[b >> 4];
                        out += HEX[b & 0xF];
                }
            }
        } else if (byte == '\\') {
            out += "\\\\";
        } else {
            out.append(id.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

std::vector<std::string> Graph::label(const GraphNode& node) const {
    switch (node.kind) {
        case GraphNode::Kind::Asset: {
            const Asset& a = manifest.assets[node.index];
            // The third line pairs the role with the first SHORT_DIGEST characters of the hash.
            return {a.id, a.path, a.role + "  " + a.sha256.substr(0, SHORT_DIGEST)};
        }
        case GraphNode::Kind::Dangling: return {dangling[node.index], "(no such asset)"};
        case GraphNode::Kind::Derivation: {
            const Derivation& d = manifest.derivations[node.index];
            // The version is shown only when the derivation records one; the preset line is added
            // only when preset() returns a value.
            std::vector<std::string> lines{d.id, d.tool_version ? d.tool + " v" + *d.tool_version : d.tool};
            if (const json::Value* preset = d.preset()) {
                lines.push_back("preset: " + render_scalar(*preset));
            }
            return lines;
        }
        case GraphNode::Kind::Evaluation: {
            const Evaluation& e = manifest.evaluations[node.index];
            // An evaluation without a preference shows "none" rather than omitting the line.
            std::vector<std::string> lines{e.id, "preference: " + e.preference.value_or("none")};
            if (e.confidence) lines.push_back("confidence: " + render_scalar(*e.confidence));
            return lines;
        }
    }
    return {};
}

std::expected<Graph, Error> build_graph(Manifest manifest, const std::optional<std::string>& asset) {
    Graph g;
    {
        // refs and the string_view keys below point into manifest's strings, so they live only in
        // this block and are gone before manifest is moved into the graph.
        const References refs(manifest);
        Selection s;
        if (asset) {
            // An id that names no asset returns find_asset's error and builds no graph.
            TRY_ASSIGN(const std::size_t start, find_asset(manifest, *asset));
            s = connected(manifest, refs, start);
        } else {
            s = everything(manifest, refs);
        }
        g.dangling = std::move(s.dangling);

        const std::vector<std::size_t> asset_repeats = repeats(manifest.assets);
        // An id names the node of its first asset, as everywhere a reference is resolved.
        std::unordered_map<std::string_view, std::size_t> asset_node;
        for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
            if (!s.assets[i]) continue;
            // try_emplace keeps the first asset with an id, so edges always point at that node
            // even when later assets repeat the id.
            asset_node.try_emplace(manifest.assets[i].id, g.nodes.size());
            g.nodes.push_back({GraphNode::Kind::Asset, i, asset_repeats[i]});
        }
        // Dangling ids get nodes of their own, so a reference to a missing asset still has an edge
        // end.
        for (std::size_t i = 0; i < g.dangling.size(); ++i) {
            asset_node.try_emplace(g.dangling[i], g.nodes.size());
            g.nodes.push_back({GraphNode::Kind::Dangling, i});
        }
        const std::vector<std::size_t> derivation_repeats = repeats(manifest.derivations);
        // Slots of unselected derivations stay zero but are never read, because the edge loop
        // skips the same records.
        std::vector<std::size_t> derivation_node(manifest.derivations.size());
        for (std::size_t i = 0; i < manifest.derivations.size(); ++i) {
            if (!s.derivations[i]) continue;
            derivation_node[i] = g.nodes.size();
            g.nodes.push_back({GraphNode::Kind::Derivation, i, derivation_repeats[i]});
        }
        const std::vector<std::size_t> evaluation_repeats = repeats(manifest.evaluations);
        std::vector<std::size_t> evaluation_node(manifest.evaluations.size());
        for (std::size_t i = 0; i < manifest.evaluations.size(); ++i) {
            if (!s.evaluations[i]) continue;
            evaluation_node[i] = g.nodes.size();
            g.nodes.push_back({GraphNode::Kind::Evaluation, i, evaluation_repeats[i]});
        }

        for (std::size_t i = 0; i < manifest.derivations.size(); ++i) {
            if (!s.derivations[i]) continue;
            const Derivation& d = manifest.derivations[i];
            for (const auto& id : d.inputs) {
                // at() relies on every id of a selected record being either a selected asset or a
                // collected dangling id, which the selection above provides.
                g.edges.push_back({asset_node.at(id), derivation_node[i], GraphEdge::Kind::Input});
            }
            for (const auto& id : d.outputs) {
                g.edges.push_back({derivation_node[i], asset_node.at(id), GraphEdge::Kind::Output});
            }
        }
        for (std::size_t i = 0; i < manifest.evaluations.size(); ++i) {
            if (!s.evaluations[i]) continue;
            const Evaluation& e = manifest.evaluations[i];
            bool preference_drawn = false;
            for (const auto& id : e.candidates) {
                // A preferred candidate is drawn as its candidate edge with the preferred flag
                // instead of a second edge.
                const bool preferred = e.preference == id;
                preference_drawn = preference_drawn || preferred;
                g.edges.push_back({asset_node.at(id), evaluation_node[i], GraphEdge::Kind::Candidate, preferred});
            }
            // Only a preference outside the candidates gets its own Preference edge; with
            // candidates a, b and preference c, three edges are drawn.
            if (e.preference && !preference_drawn) {
                g.edges.push_back(
                    {asset_node.at(*e.preference), evaluation_node[i], GraphEdge::Kind::Preference, true});
            }
        }
    }
    g.manifest = std::move(manifest);
    return g;
}

std::expected<Graph, Error> graph(const std::filesystem::path& root, const std::optional<std::string>& asset) {
    TRY_ASSIGN(Manifest manifest, load_records(root));
    return build_graph(std::move(manifest), asset);
}

namespace {

// Each entry gives the format's name, a short description and the function that renders a Graph in
// that format.
constexpr GraphFormat FORMATS[] = {
    {"dot", "Graphviz", graph_dot},
    {"mermaid", "for Markdown pages", graph_mermaid},
    {"json", "nodes and edges", graph_json},
};

}  // namespace

std::span<const GraphFormat> graph_formats() { return FORMATS; }

}  // namespace oskvel
