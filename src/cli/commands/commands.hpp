// The table of subcommands. Each is defined in its own file, src/cli/commands/<name>.cpp,
// declared here and listed in commands.cpp.
#pragma once

#include <span>

#include "cli/subcommand.hpp"

namespace oskvel {

extern const Subcommand init_command;
extern const Subcommand add_command;
extern const Subcommand import_command;
extern const Subcommand verify_command;
extern const Subcommand show_command;
extern const Subcommand status_command;
extern const Subcommand relocate_command;
extern const Subcommand update_command;
extern const Subcommand remove_command;
extern const Subcommand trace_command;
extern const Subcommand graph_command;
extern const Subcommand export_command;
extern const Subcommand role_command;
extern const Subcommand audio_command;
extern const Subcommand merge_command;
extern const Subcommand resolve_command;
extern const Subcommand diff_command;
extern const Subcommand check_command;
extern const Subcommand setup_git_command;

// Every subcommand, in the order of the help page.
[[nodiscard]] std::span<const Subcommand* const> subcommands();

}  // namespace oskvel
