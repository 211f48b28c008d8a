#include "core/manifest/save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/ulid.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

std::string temporary_file_name() { return "." + std::string(MANIFEST_FILE) + "." + new_ulid() + ".tmp"; }

bool is_temporary_file_name(std::string_view name) {
    const std::string prefix = "." + std::string(MANIFEST_FILE) + ".";
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t ulid_size = 26;
    if (name.size() != prefix.size() + ulid_size + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    // Crockford's base 32: digits and capitals without I, L, O and U.
    constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    return name.substr(prefix.size(), ulid_size).find_first_not_of(alphabet) == std::string_view::npos;
}

std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::filesystem::path tmp = dir / temporary_file_name();

    // O_EXCL|O_NOFOLLOW: never write through a file or link that someone placed at this name.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(IoError::from_errno());
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno());
    const int raw = fd.release();
    if (::close(raw) != 0 && errno != EINTR) {
        const IoError err = IoError::from_errno();
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const IoError err = IoError::from_errno();
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    // The rename lives in the directory; flush it so the new name is durable. A failure here
    // cannot be undone and the file itself is complete, so it is not reported.
    if (Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) {
        ::fsync(dir_fd.get());
    }
    return {};
}

}  // namespace oskvel
