/*
 * Saves the manifest by first deleting the temporaries that earlier saves left in the root, then
 * writing the canonical text with replace_file through a fresh temporary in the target's own
 * directory. Each temporary is named from a fixed prefix, a new ULID and ".tmp", and
 * is_temporary_file_name accepts only names whose middle part passes is_ulid, so the cleanup
 * removes nothing else.
 */
#include "core/manifest/save.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/ulid.hpp"

namespace oskvel {

namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::string temporary_prefix() { return "." + std::string(MANIFEST_FILE) + "."; }

}  // namespace

std::string temporary_file_name() { return temporary_prefix() + new_ulid() + std::string(TEMPORARY_SUFFIX); }

// For example ".oskvel.project.json.<ULID>.tmp" loses its prefix and suffix, leaving only the
// ULID, which is_ulid then checks.
bool is_temporary_file_name(std::string_view name) {
    const std::string prefix = temporary_prefix();
    if (!name.starts_with(prefix) || !name.ends_with(TEMPORARY_SUFFIX)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    return is_ulid(name);
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
    // If the directory cannot be opened or read, nothing is removed and the save still goes on.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return;
    auto opened = open_dir_stream(std::move(dir_fd));
    if (!opened) return;
    const DirStream stream = std::move(*opened);
    // Stat and unlink work relative to this descriptor, so each name is looked up in the very
    // directory that was read.
    const int fd = ::dirfd(stream.get());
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
    // The lock argument is never read; holding it is the precondition that makes removing the
    // temporaries harmless.
    remove_stale_temporaries(parent_directory(manifest_file));
    return write_atomic(manifest_file, manifest.to_canonical_json());
}

std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    return replace_file(target, parent_directory(target) / temporary_file_name(), bytes);
}

Error manifest_write_error(const IoError& error) { return make_error("failed to write manifest: {}", error.text()); }

}  // namespace oskvel
