// graph: the provenance graph of the project, or of the part connected to one asset.
#include "core/lineage/graph.hpp"
#include "cli/commands/commands.hpp"
#include "cli/format_option.hpp"

namespace oskvel {

namespace {

// Draws the provenance graph of the whole project, or only of the part connected to one named
// asset, and writes it as one document. The format defaults to the first entry of graph_formats(),
// and the chosen format's write function renders the drawn graph.
void define(CLI::App& command) {
    command.add_option("asset")
        ->description("Draw only the part connected to this asset (its id or stored path)")
        ->type_name("ASSET");
    add_format_option(command, graph_formats(), "Output format")
        ->default_str(std::string(graph_formats().front().name));
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    const GraphFormat& format = chosen_format(graph_formats(), arguments);
    auto drawn = graph(root, arguments.value("asset"));
    if (!drawn) return report_error(output, drawn.error());
    return write_document(output, format.write(*drawn), "graph") ? EXIT_OK : EXIT_FAILURE_REPORTED;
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
