// An operating-system error kept as its number, shown as "<description> (os error N)".
#pragma once

#include <string>

namespace oskvel {

struct IoError {
    // errno value; 0 stands for a write that accepted no bytes ("failed to write whole buffer").
    int code = 0;

    [[nodiscard]] static IoError from_errno();
    [[nodiscard]] static IoError write_zero() { return IoError{0}; }
    [[nodiscard]] bool is_write_zero() const { return code == 0; }

    // "No such file or directory (os error 2)", or "failed to write whole buffer".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace oskvel
