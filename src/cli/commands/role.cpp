// role: changes the role of assets named by id, path or folder.
#include "core/commands/role.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"

namespace oskvel {

namespace {

void define(CLI::App& command) {
    // The role comes first, so the first positional word is always taken as the role and the rest
    // as assets.
    command.add_option("role")->description("The new role")->type_name("ROLE")->required()->check(utf8_text());
    command.add_option("assets")
        ->description("Assets to change: ids, recorded paths, or folders (every asset below one)")
        ->type_name("ASSET")
        ->expected(1, -1)
        ->allow_extra_args()
        ->required()
        ->check(utf8_text());
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // set_role receives every name as given; ids, recorded paths and folders are told apart there.
    // The result has one RoleChange for each asset it touched.
    auto changed = set_role(root, arguments.value("role").value_or(""), arguments.all("assets"));
    if (!changed) return report_error(output, changed.error());
    for (const RoleChange& c : *changed) {
        const std::string id = escape_controls(c.asset.id);
        const std::string path = escape_controls(c.asset.path);
        const std::string role = escape_controls(c.asset.role);
        // old_role is compared with the role the asset holds after the call. An equal pair is
        // reported as nothing to do: for example, old "stem" and new "stem" print "has role stem
        // already".
        if (c.old_role == c.asset.role) {
            output.out("Asset '" + id + "' has role " + role + " already (" + path + "); nothing to do\n");
        } else {
            output.out("Changed role of asset '" + id + "' (" + path + "): " + escape_controls(c.old_role) + " -> " +
                       role + "\n");
        }
    }
    return EXIT_OK;
}

}  // namespace

const Subcommand role_command{
    .name = "role",
    .about = "Change the role of assets, named by id, recorded path or folder",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
