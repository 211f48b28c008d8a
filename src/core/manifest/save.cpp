#include "core/manifest/save.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/ulid.hpp"

namespace oskvel {

namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::string temporary_prefix() { return "." + std::string(MANIFEST_FILE) + "."; }

}  // namespace

std::string temporary_file_name() { return temporary_prefix() + new_ulid() + std::string(TEMPORARY_SUFFIX); }

bool is_temporary_file_name(std::string_view name) {
    const std::string prefix = temporary_prefix();
    if (!name.starts_with(prefix) || !name.ends_with(TEMPORARY_SUFFIX)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    return is_ulid(name);
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct Close {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, Close> stream(::fdopendir(fd));  // owns fd from here
    if (!stream) {
        ::close(fd);
        return;
    }
    // The names are gathered first: what readdir makes of entries removed while it walks is
    // not defined.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(stream.get())) {
        if (is_temporary_file_name(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    for (const std::string& name : stale) {
        struct stat st {};
        // unlinkat never follows a link either; the check keeps links and directories of that
        // name, which no save of ours makes.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            (void)::unlinkat(fd, name.c_str(), 0);
        }
    }
}

std::expected<void, IoError> save_manifest(const ProjectLock& /*held*/, const std::filesystem::path& manifest_file,
                                           const Manifest& manifest) {
    std::filesystem::path dir = manifest_file.parent_path();
    if (dir.empty()) dir = ".";
    remove_stale_temporaries(dir);
    return write_atomic(manifest_file, manifest.to_canonical_json());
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
