// The program's name, version and exit statuses, shared by the parser, the commands and the
// runner.
#pragma once

#include <string_view>

namespace oskvel {

inline constexpr std::string_view PROGRAM_NAME = "oskvel-project";
inline constexpr std::string_view PROGRAM_VERSION = "0.1.0";

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_REPORTED = 1;
inline constexpr int EXIT_USAGE = 2;

}  // namespace oskvel
