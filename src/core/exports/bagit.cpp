// A BagIt bag (RFC 8493, version 1.0): bagit.txt, the payload under data/ at the project's own
// paths, manifest-sha256.txt from the recorded digests, bag-info.txt, the project manifest as
// a tag file, and tagmanifest-sha256.txt over the tag files.
//
// A payload file is a hard link to the project's file where the file system allows, so that a
// large project is bagged without copying it (and an edit of the project's file in place then
// shows in the bag too); otherwise a copy, hashed as it is written and refused unless it
// matches the recorded digest. The bag is built under a temporary name beside the target and
// renamed into place without replacing anything, so that it appears whole or not at all.
#include <fcntl.h>
#include <stdio.h>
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

// The payload file `dest` made from the open source: a hard link to the very file that was
// opened (through /proc, which needs no privilege), else a verified copy.
std::expected<void, Error> place(const OpenFile& source, const Asset& asset, const fs::path& dest,
                                 const fs::path& shown) {
    const std::string proc = "/proc/self/fd/" + std::to_string(source.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno == EEXIST) return std::unexpected(write_error(shown, IoError::from_errno()));

    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(write_error(shown, IoError::from_errno()));
    Sha256 digest;
    std::vector<char> buffer(HASH_BUFFER_SIZE);
    std::uint64_t size = 0;
    for (;;) {
        auto n = read_full(source.fd.get(), buffer);
        if (!n) return std::unexpected(read_error(asset.path, n.error()));
        if (*n == 0) break;
        const std::string_view chunk(buffer.data(), *n);
        digest.update(chunk);
        size += *n;
        if (auto w = write_all(out.get(), chunk); !w) return std::unexpected(write_error(shown, w.error()));
        if (*n < buffer.size()) break;
    }
    if (size != asset.size || hex_digest(std::move(digest)) != asset.sha256) {
        return fail("export failed: {} changed while it was copied into the bag", escape_controls(asset.path));
    }
    if (auto c = sync_and_close(std::move(out)); !c) return std::unexpected(write_error(shown, c.error()));
    return {};
}

bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::expected<void, Error> write_bag(const VerifyRoot& root, const LoadedManifest& loaded,
                                     const std::vector<PayloadFile>& files, const fs::path& target,
                                     const fs::path& shown) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return fail("export refused: {} already exists", display_path(shown));
    auto parent = canonicalize(parent_directory(target));
    if (!parent) return std::unexpected(write_error(shown, parent.error()));
    if (inside(*parent, root.canonical)) {
        return fail("export refused: {} lies inside the project", display_path(shown));
    }
    const fs::path final_path = *parent / target.filename();
    Building bag(*parent / ("." + target.filename().string() + "." + new_ulid() + ".tmp"));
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
    for (const auto& [file, rel] : files) {
        const Asset& asset = *file;
        if (!plain(rel)) {
            return fail("export refused: {} is not a plain project path", escape_controls(asset.path));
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
        if (!*source) return fail("export failed: {} went missing", escape_controls(asset.path));
        TRY(place(**source, asset, bag.path() / "data" / rel, dest_shown));
        payload_manifest += asset.sha256 + "  " + bag_path(rel.native()) + "\n";
        octets += asset.size;
        ++streams;
    }

    const std::string bag_info = "Bagging-Date: " + now_rfc3339().substr(0, 10) +
                                 "\nPayload-Oxum: " + std::to_string(octets) + "." + std::to_string(streams) +
                                 "\nExternal-Identifier: " + escape_controls(m.project.id) + "\n";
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
