// The canonical bytes of decoded samples, those the essence digest is taken over: samples
// interleaved frame by frame, each integer sample signed little-endian in as many whole bytes as
// its bit depth needs (a 20-bit sample in three bytes, sign-extended), each float sample in its
// IEEE form, little-endian. This is the byte form over which FLAC computes the MD5 it records in
// its STREAMINFO (RFC 9639), so an MD5 of these bytes is comparable with that one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/facts.hpp"

namespace oskvel {

// Bytes per sample in the canonical form.
[[nodiscard]] constexpr std::size_t canonical_sample_size(const SampleFormat& format) { return (format.bits + 7) / 8; }

// Sets `out` to the canonical bytes of `samples`: integers that hold values of `bits` bits,
// sign-extended (any bits above are ignored).
void pack_canonical(std::span<const std::int32_t> samples, unsigned bits, std::vector<char>& out);
void pack_canonical(std::span<const float> samples, std::vector<char>& out);
void pack_canonical(std::span<const double> samples, std::vector<char>& out);

}  // namespace oskvel
