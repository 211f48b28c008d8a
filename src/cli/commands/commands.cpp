#include "cli/commands/commands.hpp"

namespace oskvel {

std::span<const Subcommand* const> subcommands() {
    // The order of the help page; a new command goes at the end, one command a line.
    // clang-format off
    static const Subcommand* const all[] = {
        &init_command,
        &add_command,
        &import_command,
        &verify_command,
        &show_command,
        &status_command,
        &relocate_command,
        &update_command,
        &remove_command,
        &trace_command,
        &graph_command,
        &export_command,
        &role_command,
        &audio_command,
        &merge_command,
        &resolve_command,
        &diff_command,
        &check_command,
        &setup_git_command,
    };
    // clang-format on
    return all;
}

}  // namespace oskvel
