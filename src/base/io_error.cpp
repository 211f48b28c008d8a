#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace oskvel {

IoError IoError::from_errno() { return IoError{errno}; }

std::string IoError::text() const {
    if (is_write_zero()) return "failed to write whole buffer";
    if (is_not_regular()) return "not a regular file";
    // strerrordesc_np gives the untranslated description whatever the locale; messages must
    // not change language with LANG.
    const char* desc = ::strerrordesc_np(code);
    std::string out = desc != nullptr ? desc : std::strerror(code);
    out += " (os error ";
    out += std::to_string(code);
    out += ')';
    return out;
}

}  // namespace oskvel
