// SHA-256 over OpenSSL's EVP interface, fed incrementally, and the digest text form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

// Whether OpenSSL can give us SHA-256 at all (it cannot when its provider is missing, or when
// there is no memory even for that). Everything below relies on it; a program checks it once
// before its first digest. The answer never changes within a process.
[[nodiscard]] bool sha256_available();

class Sha256 {
public:
    // Throws std::bad_alloc when OpenSSL cannot allocate the digest state, and
    // std::runtime_error when SHA-256 is not available.
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // Finishes the digest; the state is consumed. 64 lowercase hexadecimal characters.
    [[nodiscard]] std::string finish_hex() &&;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest text of a state that has been fed its bytes; the state is consumed.
[[nodiscard]] inline std::string hex_digest(Sha256&& state) { return std::move(state).finish_hex(); }

// Size of each read when a file is hashed; memory does not grow with the file. Reads much
// smaller than this spend more time in the system call than in copying the bytes.
inline constexpr std::size_t HASH_BUFFER_SIZE = 256 * 1024;

// Files at least this large are read ahead in a second thread while the calling thread hashes,
// so that copying the bytes out of the page cache overlaps the hashing instead of adding to it.
inline constexpr std::uint64_t READ_AHEAD_THRESHOLD = 16 * 1024 * 1024;

struct FileDigest {
    std::string sha256;  // digest text
    std::uint64_t size;  // bytes actually read and hashed
};

// Told the size of each chunk once it is hashed, on the hashing thread, so that long work can
// show how far it got. Empty when nobody asks.
using ChunkHashed = std::function<void(std::size_t bytes)>;

// Streams the file through fixed buffers, front to back. Read errors (EINTR retried) are
// returned unchanged; no memory for the buffers is ENOMEM. A large file is read ahead in a
// second thread when one can be started, and on the calling thread alone otherwise. Safe to
// call from several threads at once.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_fd(const Fd& fd, const ChunkHashed& on_chunk = {});

// The same for the file at `path`, opened with open_regular: anything but a regular file is
// refused before a byte is read.
[[nodiscard]] std::expected<FileDigest, IoError> sha256_file(const std::filesystem::path& path);

// Digest text of bytes already in memory.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace oskvel
