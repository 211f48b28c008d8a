// Shared helpers of the libFuzzer targets: the input as text, and a check that stops the
// run with a crash the fuzzer records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "json/value.hpp"

namespace oskvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Prints what broke, then traps: libFuzzer saves the input as a crash artifact.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

inline void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

// Like Value's operator== but doubles must match bit for bit, so that a writer that loses
// the sign of -0.0 (equal to 0.0 under ==) is caught too. The reader never yields NaN.
inline bool identical(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::Double:
            return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
        case json::Kind::Array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!identical(x[i], y[i])) return false;
            }
            return true;
        }
        case json::Kind::Object: {
            const auto& x = a.as_object();
            const auto& y = b.as_object();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i].first != y[i].first || !identical(x[i].second, y[i].second)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

}  // namespace oskvel::fuzz
