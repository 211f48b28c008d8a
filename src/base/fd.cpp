#include "base/fd.hpp"

#include <cerrno>

namespace oskvel {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno());
        }
        if (n == 0) return std::unexpected(IoError::write_zero());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace oskvel
