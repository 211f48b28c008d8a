// The program's name, version and exit statuses, shared by the parser, the commands and the
// runner.
#pragma once

#include <string_view>

namespace oskvel {

inline constexpr std::string_view PROGRAM_NAME = "oskvel-project";
// From project(VERSION ...) in CMakeLists.txt, where the package takes it from too.
inline constexpr std::string_view PROGRAM_VERSION = OSKVEL_VERSION;

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_REPORTED = 1;
inline constexpr int EXIT_USAGE = 2;

}  // namespace oskvel
