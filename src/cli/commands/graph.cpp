// graph: the provenance graph of the project, or of the part connected to one asset.
#include <array>

#include "cli/commands/commands.hpp"
#include "core/lineage/graph.hpp"

namespace oskvel {

namespace {

// Each format: its name on the command line and its writer.
struct GraphFormat {
    std::string_view name;
    std::string (*write)(const Graph&);
};
constexpr std::array<GraphFormat, 3> FORMATS{{
    {"dot", graph_dot},
    {"mermaid", graph_mermaid},
    {"json", graph_json},
}};

void define(CLI::App& command) {
    command.add_option("asset")
        ->description("Draw only the part connected to this asset (its id or stored path)")
        ->type_name("ASSET");
    std::vector<std::string> names;
    for (const auto& f : FORMATS) names.emplace_back(f.name);
    command.add_option("--format")
        ->description("Output format: dot (Graphviz), mermaid (for Markdown pages) or json (nodes and edges)")
        ->type_name("FORMAT")
        ->default_str("dot")
        ->check(CLI::IsMember(names));
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const std::string format = arguments.value("--format").value_or("dot");
    auto drawn = graph(root, arguments.value("asset"));
    if (!drawn) return report_error(output, drawn.error());
    for (const auto& f : FORMATS) {
        if (f.name != format) continue;
        if (!write_document(output, f.write(*drawn), "graph")) return EXIT_FAILURE_REPORTED;
    }
    return EXIT_OK;
}

}  // namespace

const Subcommand graph_command{
    .name = "graph",
    .about = "Print the provenance graph of the project, or of the part connected to one asset",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
