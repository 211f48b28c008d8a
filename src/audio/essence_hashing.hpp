// The digests of a stream of canonical sample bytes: their SHA-256 (the essence digest) and,
// when asked, their MD5 (to compare with the one a FLAC STREAMINFO records). On a large file each
// digest runs on a thread of its own beside the decoder, which only hands the bytes over.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/byte_ring.hpp"
#include "audio/md5.hpp"
#include "base/sha256.hpp"

namespace oskvel {

class EssenceHashing {
public:
    // With `threads`, each digest is taken on a thread of its own when one can be started, and on
    // the caller's thread otherwise; the digests are the same either way.
    EssenceHashing(bool with_md5, bool threads);
    EssenceHashing(const EssenceHashing&) = delete;
    EssenceHashing& operator=(const EssenceHashing&) = delete;
    ~EssenceHashing();

    void write(std::span<const char> bytes);

    struct Digests {
        std::string sha256;
        std::optional<std::array<unsigned char, 16>> md5;
    };
    // Waits for the digests; an exception thrown on a hashing thread is thrown here.
    [[nodiscard]] Digests finish();

private:
    void start_threads(bool with_md5);

    std::optional<Sha256> sha256_;
    std::optional<Md5> md5_;
    // When hashing on threads: the ring that hands the bytes over, one consumer per digest.
    std::unique_ptr<ByteRing> ring_;
    std::optional<RingWriter> writer_;
    std::vector<std::jthread> threads_;
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

}  // namespace oskvel
