// An operating-system error kept as its number, shown as "<description> (os error N)".
#pragma once

#include <string>

namespace oskvel {

struct IoError {
    // errno value; 0 stands for a write that accepted no bytes ("failed to write whole buffer"),
    // NOT_REGULAR for a file that was to be read but is no regular file ("not a regular file").
    int code = 0;

    static constexpr int NOT_REGULAR = -1;

    [[nodiscard]] static IoError from_errno();
    [[nodiscard]] static IoError write_zero() { return IoError{0}; }
    [[nodiscard]] bool is_write_zero() const { return code == 0; }
    [[nodiscard]] static IoError not_regular() { return IoError{NOT_REGULAR}; }
    [[nodiscard]] bool is_not_regular() const { return code == NOT_REGULAR; }

    // "No such file or directory (os error 2)", "failed to write whole buffer" or "not a
    // regular file".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace oskvel
