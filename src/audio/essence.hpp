// The essence digest: the identity of a file's audio apart from its container and metadata.
//
// It is the SHA-256 of the canonical bytes of the decoded samples (audio/canonical.hpp: samples
// interleaved, integers signed little-endian in whole bytes, floats IEEE little-endian, FLAC's own
// byte convention) together with the format those bytes are in: sample format and bit depth,
// sample rate and channels. The same bytes at another rate, in another channel layout or read
// as another sample format are other audio, so the format is part of the identity. It is kept
// beside the digest rather than hashed into it, so that the digest stays the plain SHA-256 of
// the samples that any tool can reproduce (`sox FILE -t raw -e signed -b 24 -L - | sha256sum`
// for 24-bit audio), and the text form carries both:
//
//     s24le-48000hz-2ch:<64 hexadecimal digits>
//
// with `s<bits>le` for integer samples (s8le ... s32le, whatever the bit depth: s12le, s20le)
// and `f32le` or `f64le` for floats. Two files hold the same audio exactly when their texts are
// equal. A WAV, RF64, W64, AIFF and FLAC of the same samples have the same essence digest, and
// re-tagging a file changes none of it.
#pragma once

#include <cstdint>
#include <string>

#include "audio/facts.hpp"

namespace oskvel {

struct EssenceDigest {
    SampleFormat format;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::string sha256;  // of the canonical bytes, 64 lowercase hexadecimal digits

    // "s24le-48000hz-2ch:<sha256>"
    [[nodiscard]] std::string text() const;

    friend bool operator==(const EssenceDigest&, const EssenceDigest&) = default;
};

// "s24le", "f32le": the canonical sample form's name.
[[nodiscard]] std::string sample_form_name(const SampleFormat& format);

}  // namespace oskvel
