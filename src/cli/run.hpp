// The program's entry: parse, resolve the project root, run one subcommand, and give the exit
// status.
#pragma once

#include "cli/cli.hpp"
#include "cli/output.hpp"

namespace oskvel {

// Runs a parsed command line, writing every line through `output`.
[[nodiscard]] int run(const Cli& cli, Output& output);

// The whole program on the process arguments (raw bytes); returns the exit status.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace oskvel
