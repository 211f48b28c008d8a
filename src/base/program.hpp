// Running another program (git) as a child process with an argument vector, never through a
// shell, and collecting what it writes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace oskvel {

struct ProgramResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs argv[0], looked up in PATH, with the rest of `argv` as its arguments, in the directory
// `cwd`, its standard input /dev/null; waits for it and gives its status and both streams.
// Fails only when the program cannot be started (ENOENT when there is no such program).
[[nodiscard]] std::expected<ProgramResult, IoError> run_program(const std::vector<std::string>& argv,
                                                                const std::filesystem::path& cwd);

}  // namespace oskvel
