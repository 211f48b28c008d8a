// A BagIt bag (RFC 8493, version 1.0): bagit.txt, the payload under data/ at the project's own
// paths (every asset's file, job record and comparison record), manifest-sha256.txt from the
// recorded digests, bag-info.txt, the project manifest as a tag file, and
// tagmanifest-sha256.txt over the tag files.
//
// A bag is an archive: it must hold what was verified and must not change when the project
// does. A payload file is therefore a copy, made from the descriptor of the file that was opened
// (a reflink where the file system can, which shares the blocks until either side is written, a
// plain copy otherwise), and only on request a hard link to that very file. Whichever it is,
// the bytes that landed in the bag are hashed and refused unless they match the record. The bag
// is built under a temporary name beside the target and renamed into place without replacing
// anything, so that it appears whole or not at all.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/exports/export.hpp"

namespace oskvel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST_TAG_FILE = "oskvel.project.json";

// The directory being built, removed with everything in it unless it was renamed into place.
class Building {
public:
    explicit Building(fs::path path) : path_(std::move(path)) {}
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    ~Building() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

Error write_error(const fs::path& shown, const IoError& e) {
    return make_error("cannot write {}: {}", display_path(shown), e.text());
}

std::expected<void, IoError> sync_and_close(Fd fd) {
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno());
    return fd.close();
}

std::expected<void, IoError> create_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(IoError::from_errno());
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    return sync_and_close(std::move(fd));
}

// The directories on the way to `rel` below `base`, made as needed.
std::expected<void, IoError> make_parents(const fs::path& base, const fs::path& rel) {
    fs::path dir = base;
    for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
        dir /= *it;
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno());
    }
    return {};
}

// RFC 8493: a line feed, a carriage return and the percent sign are percent-encoded in a
// manifest's file paths.
std::string bag_path(std::string_view stored) {
    std::string out = "data/";
    for (char c : stored) {
        if (c == '%') {
            out += "%25";
        } else if (c == '\n') {
            out += "%0A";
        } else if (c == '\r') {
            out += "%0D";
        } else {
            out += c;
        }
    }
    return out;
}

// A stored path that names a place inside data/: no empty name, no "." or "..".
bool plain(const fs::path& rel) {
    if (rel.empty()) return false;
    for (const auto& part : rel) {
        if (part == "." || part == "..") return false;
    }
    return true;
}

Error changed(const PayloadFile& file, std::string_view how) {
    return make_error("export failed: {} changed while it was {} into the bag", escape_controls(file.stored), how);
}

// The digest of what `fd` holds from its start, read through `fd` itself.
std::expected<FileDigest, IoError> digest_from_start(const Fd& fd) {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(IoError::from_errno());
    return sha256_fd(fd);
}

// The payload file `dest` made from the open source, and the size it holds once its bytes were
// found to be the recorded ones.
std::expected<std::uint64_t, Error> place(const OpenFile& source, const PayloadFile& file, const fs::path& dest,
                                          const fs::path& shown, bool hard_link) {
    auto matches = [&](const FileDigest& d) { return (!file.size || d.size == *file.size) && d.sha256 == file.sha256; };
    if (hard_link) {
        // A link to the very file that was opened (through /proc, which needs no privilege),
        // then read back through the link.
        const std::string proc = "/proc/self/fd/" + std::to_string(source.fd.get());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            auto linked = open_regular(dest);
            if (!linked) return std::unexpected(read_error(shown, linked.error()));
            auto digest = sha256_fd(linked->fd);
            if (!digest) return std::unexpected(read_error(shown, digest.error()));
            if (!matches(*digest)) return std::unexpected(changed(file, "linked"));
            return digest->size;
        }
        // No link across file systems, nor where the system forbids one: a copy instead.
        if (errno == EEXIST) return std::unexpected(write_error(shown, IoError::from_errno()));
    }

    Fd out(::open(dest.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(write_error(shown, IoError::from_errno()));
    FileDigest digest;
    if (::ioctl(out.get(), FICLONE, source.fd.get()) == 0) {
        // The clone holds the blocks the source held at that moment: hash the clone itself.
        auto cloned = digest_from_start(out);
        if (!cloned) return std::unexpected(read_error(shown, cloned.error()));
        digest = std::move(*cloned);
    } else {
        Sha256 hash;
        std::vector<char> buffer(HASH_BUFFER_SIZE);
        digest.size = 0;
        for (;;) {
            auto n = read_full(source.fd.get(), buffer);
            if (!n) return std::unexpected(read_error(file.stored, n.error()));
            if (*n == 0) break;
            const std::string_view chunk(buffer.data(), *n);
            hash.update(chunk);
            digest.size += *n;
            if (auto w = write_all(out.get(), chunk); !w) return std::unexpected(write_error(shown, w.error()));
            if (*n < buffer.size()) break;
        }
        digest.sha256 = hex_digest(std::move(hash));
    }
    if (!matches(digest)) return std::unexpected(changed(file, "copied"));
    if (auto c = sync_and_close(std::move(out)); !c) return std::unexpected(write_error(shown, c.error()));
    return digest.size;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::expected<void, Error> write_bag(const ProjectRoot& root, const LoadedManifest& loaded,
                                     const std::vector<PayloadFile>& files, const fs::path& target,
                                     const fs::path& shown, const ExportOptions& options) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return fail("export refused: {} already exists", display_path(shown));
    auto parent = canonicalize(parent_directory(target));
    if (!parent) return std::unexpected(write_error(shown, parent.error()));
    if (inside(*parent, root.canonical)) {
        return fail("export refused: {} lies inside the project", display_path(shown));
    }
    const fs::path final_path = *parent / target.filename();
    // A short name whatever the target's, which may take all of NAME_MAX.
    Building bag(*parent / (".oskvel-bag." + new_ulid() + ".tmp"));
    if (::mkdir(bag.path().c_str(), 0777) != 0) return std::unexpected(write_error(shown, IoError::from_errno()));

    constexpr std::string_view BAGIT_TXT = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
    if (auto w = create_file(bag.path() / "bagit.txt", BAGIT_TXT); !w) {
        return std::unexpected(write_error(shown / "bagit.txt", w.error()));
    }
    if (::mkdir((bag.path() / "data").c_str(), 0777) != 0) {
        return std::unexpected(write_error(shown / "data", IoError::from_errno()));
    }

    const Manifest& m = loaded.manifest;
    std::string payload_manifest;
    std::uint64_t octets = 0;
    std::size_t streams = 0;
    for (const PayloadFile& file : files) {
        const fs::path& rel = file.location;
        if (!plain(rel)) {
            return fail("export refused: {} is not a plain project path", escape_controls(file.stored));
        }
        const fs::path dest_shown = shown / "data" / rel;
        if (auto made = make_parents(bag.path() / "data", rel); !made) {
            return std::unexpected(write_error(dest_shown, made.error()));
        }
        auto source = open_stored(root, rel);
        if (!source) {
            if (source.error().kind == ResolveError::Kind::Outside) {
                return fail("cannot read {}: resolves outside the project root", display_path(root.given / rel));
            }
            return std::unexpected(read_error(root.given / rel, source.error().io));
        }
        if (!*source) return fail("export failed: {} went missing", escape_controls(file.stored));
        TRY_ASSIGN(const std::uint64_t size,
                   place(**source, file, bag.path() / "data" / rel, dest_shown, options.hard_links));
        payload_manifest += std::string(file.sha256) + "  " + bag_path(rel.native()) + "\n";
        octets += size;
        ++streams;
    }

    const std::string bag_info = "Bagging-Date: " + now_rfc3339().substr(0, 10) +
                                 "\nPayload-Oxum: " + std::to_string(octets) + "." + std::to_string(streams) +
                                 "\nExternal-Identifier: " + escape_controls(m.project.id) + "\n" +
                                 (options.software_agent.empty()
                                      ? std::string()
                                      : "Bag-Software-Agent: " + escape_controls(options.software_agent) + "\n");
    const std::pair<std::string_view, std::string_view> tag_files[] = {
        {"manifest-sha256.txt", payload_manifest},
        {"bag-info.txt", bag_info},
        {MANIFEST_TAG_FILE, loaded.bytes},
    };
    std::string tag_manifest = sha256_hex(BAGIT_TXT) + "  bagit.txt\n";
    for (const auto& [name, bytes] : tag_files) {
        if (auto w = create_file(bag.path() / name, bytes); !w)
            return std::unexpected(write_error(shown / name, w.error()));
        tag_manifest += sha256_hex(bytes) + "  " + std::string(name) + "\n";
    }
    if (auto w = create_file(bag.path() / "tagmanifest-sha256.txt", tag_manifest); !w) {
        return std::unexpected(write_error(shown / "tagmanifest-sha256.txt", w.error()));
    }

    if (::renameat2(AT_FDCWD, bag.path().c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return fail("export refused: {} already exists", display_path(shown));
        return std::unexpected(write_error(shown, IoError::from_errno()));
    }
    bag.keep();
    if (Fd dir(::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
    return {};
}

}  // namespace oskvel
