// MD5, fed incrementally: only to check the digests that audio files record of themselves (FLAC's
// STREAMINFO MD5, a BWF `MD5 ` chunk), never as an identity of ours.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace oskvel {

class Md5 {
public:
    // Throws std::bad_alloc when OpenSSL cannot allocate the state, and std::runtime_error when
    // MD5 is not available.
    Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;
    ~Md5();

    void update(const void* data, std::size_t size);

    // Finishes the digest; the state is consumed.
    [[nodiscard]] std::array<unsigned char, 16> finish() &&;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace oskvel
