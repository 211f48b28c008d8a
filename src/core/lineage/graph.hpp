// The provenance graph of a project, or of the part of it connected to one asset: assets,
// derivations and evaluations as nodes, with edges from inputs to their derivation, from a
// derivation to its outputs and from candidates to their evaluation. Nodes and edges follow
// the manifest's order and carry no time of their own, so the same manifest always gives the
// same graph. Each output format is a file of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

struct GraphNode {
    // Dangling: an asset id that a record names but no asset has.
    enum class Kind { Asset, Dangling, Derivation, Evaluation };
    Kind kind;
    std::size_t index;  // into the manifest's list of its kind, or into Graph::dangling
    // How many records of its kind before it in the manifest have the same id (a hand edit
    // can double an id): 0 for the first.
    std::size_t repeat = 0;
};

struct GraphEdge {
    // Preference: an evaluation's preference that is not among its candidates.
    enum class Kind { Input, Output, Candidate, Preference };
    std::size_t from;  // node indices
    std::size_t to;
    Kind kind;
    bool preferred = false;  // the candidate is the evaluation's preference
};

struct Graph {
    Manifest manifest;
    std::vector<std::string> dangling;
    std::vector<GraphNode> nodes;  // assets, dangling ids, derivations, evaluations
    std::vector<GraphEdge> edges;  // derivations' inputs and outputs, then evaluations' candidates

    // The node's record id (or the dangling id).
    [[nodiscard]] const std::string& name(const GraphNode& node) const;
    // The node's identity, unique among the nodes: the kind, then the name written exactly, so
    // that two different names never give one key ("asset:vocals"). A name that holds a
    // backslash, a control character or bytes that are not UTF-8 has those escaped (\\, \n,
    // \t, \r, \x and two hex digits); any other name is written as it is. A record whose id
    // an earlier record of its kind already has gets its number among them after the kind
    // ("asset#2:take1"), which no first record's key can read.
    [[nodiscard]] std::string key(const GraphNode& node) const;
    // What a drawing shows of a node, one text per line, raw (unescaped): assets their id,
    // path, role and short digest; derivations their id, tool and preset; evaluations their
    // id, preference and confidence.
    [[nodiscard]] std::vector<std::string> label(const GraphNode& node) const;
};

// The first 12 hexadecimal digits of a digest: enough to tell files apart at a glance.
inline constexpr std::size_t SHORT_DIGEST = 12;

// The whole graph of `manifest`, or with `asset` (an id or stored path) the part connected to
// that asset through derivations and evaluations.
[[nodiscard]] std::expected<Graph, Error> build_graph(Manifest manifest, const std::optional<std::string>& asset);

[[nodiscard]] std::expected<Graph, Error> graph(const std::filesystem::path& root,
                                                const std::optional<std::string>& asset);

// Graphviz DOT, Mermaid flowchart, and JSON ({"nodes": [...], "edges": [...]}); each ends with
// a newline.
[[nodiscard]] std::string graph_dot(const Graph& graph);
[[nodiscard]] std::string graph_mermaid(const Graph& graph);
[[nodiscard]] std::string graph_json(const Graph& graph);

// One output format of the graph: its name as --format takes it, what it is in the option's
// help, and its writer (one file each).
struct GraphFormat {
    std::string_view name;
    std::string_view about;
    std::string (*write)(const Graph& graph);
};

// Every format, in the order the help names them: dot (the default), mermaid, json.
[[nodiscard]] std::span<const GraphFormat> graph_formats();

}  // namespace oskvel
