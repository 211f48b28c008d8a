#include "core/manifest/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/big_buffer.hpp"
#include "base/fd.hpp"

namespace oskvel {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(file.error());
    return read_whole_file(file->fd);
}

std::expected<std::string, IoError> read_whole_file(const Fd& fd) {
    // Size the buffer from the metadata (plus one byte to see the end in one read), but read
    // until end of file rather than trusting it: the file may change under us.
    std::size_t capacity = 65536;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    std::size_t used = 0;
    int error = 0;
    // The buffer is filled by read(2) directly: no zero-filling first.
    while (error == 0) {
        const std::size_t size = used == out.size() ? std::max(capacity, out.size() * 2) : out.size();
        out.resize_and_overwrite(size, [&](char* data, std::size_t n) {
            if (used == 0) advise_huge_pages(data, n);
            for (;;) {
                const ssize_t got = ::read(fd.get(), data + used, n - used);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    error = errno;
                } else if (got == 0) {
                    error = -1;  // end of file
                } else {
                    used += static_cast<std::size_t>(got);
                    if (used < n) continue;
                }
                break;
            }
            return used;
        });
    }
    if (error > 0) return std::unexpected(IoError{error});
    return out;
}

}  // namespace oskvel
