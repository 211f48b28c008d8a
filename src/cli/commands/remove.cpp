// remove: takes assets, derivations and evaluations out of the manifest; files stay.
#include "core/commands/remove.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"

namespace oskvel {

namespace {

// Derivations are printed first, then evaluations, then assets, each group in the order
// remove_records returned it. Only asset lines also show the recorded path.
void print_removed(Output& output, const Removed& removed) {
    for (const std::string& id : removed.derivations) output.out("Removed derivation '" + escape_controls(id) + "'\n");
    for (const std::string& id : removed.evaluations) output.out("Removed evaluation '" + escape_controls(id) + "'\n");
    for (const Asset& a : removed.assets) {
        output.out("Removed asset '" + escape_controls(a.id) + "' (" + escape_controls(a.path) + ")\n");
    }
}

void define(CLI::App& command) {
    // This positional takes one or more ids but is not required, so a call that names only
    // --derivation or --evaluation still parses. The callback below rejects a call that names
    // nothing at all.
    command.add_option("assets")
        ->description("Assets to remove: ids or recorded paths")
        ->type_name("ASSET")
        ->expected(1, -1)
        ->allow_extra_args()
        ->check(utf8_text());
    command.add_option("--derivation")
        ->description("Remove this derivation; the assets it names stay (may be repeated)")
        ->type_name("ID")
        ->take_all()
        ->check(utf8_text());
    command.add_option("--evaluation")
        ->description("Remove this evaluation; the assets it names stay (may be repeated)")
        ->type_name("ID")
        ->take_all()
        ->check(utf8_text());
    // Nothing named is a command-line error, reported by the parser like a missing argument.
    command.final_callback([&command] {
        // Returns as soon as any of the three options got at least one value. For example, `remove
        // --derivation d1` alone passes, while a bare `remove` reaches the throw.
        for (const char* name : {"assets", "--derivation", "--evaluation"}) {
            if (command.get_option(name)->count() > 0) return;
        }
        // The throw comes from final_callback, after parsing, so run is never entered with three
        // empty lists.
        throw CLI::ValidationError("nothing to remove: name assets, a --derivation or an --evaluation");
    });
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // Any one or two of these lists may be empty, but never all three. They are passed in the
    // order assets, derivations, evaluations.
    const RemoveRequest request{arguments.all("assets"), arguments.all("--derivation"), arguments.all("--evaluation")};
    auto removed = remove_records(root, request);
    if (!removed) return report_error(output, removed.error());
    print_removed(output, *removed);
    return EXIT_OK;
}

}  // namespace

const Subcommand remove_command{
    .name = "remove",
    .about = "Remove assets, a derivation or an evaluation from the manifest; files stay",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
