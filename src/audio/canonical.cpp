/*
 * Packs decoded samples into canonical bytes by shifting each value's bits out low byte first, so
 * the output is little-endian whatever the host's byte order. Integer samples are reinterpreted as
 * unsigned and cut to the bytes their depth needs; floats are reinterpreted bit for bit.
 */
#include "audio/canonical.hpp"

#include <bit>

namespace oskvel {

namespace {

template <std::size_t Bytes, class Unsigned>
void pack_little_endian(std::span<const Unsigned> values, char* out) {
    for (const Unsigned v : values) {
        for (std::size_t b = 0; b < Bytes; ++b) *out++ = static_cast<char>(v >> (8 * b));
    }
}

}  // namespace

void pack_canonical(std::span<const std::int32_t> samples, unsigned bits, std::vector<char>& out) {
    // Bits round up to whole bytes: 12 bits give 2, 20 and 24 give 3. A sample of -1 (all bits
    // set) in 3 bytes gives FF FF FF.
    const std::size_t bytes = (bits + 7) / 8;
    out.resize(samples.size() * bytes);
    // Two's complement: the low bytes of a sign-extended value are its sign-extended form in
    // fewer bytes.
    const std::span<const std::uint32_t> values(reinterpret_cast<const std::uint32_t*>(samples.data()), samples.size());
    switch (bytes) {
        case 1: pack_little_endian<1>(values, out.data()); break;
        case 2: pack_little_endian<2>(values, out.data()); break;
        case 3: pack_little_endian<3>(values, out.data()); break;
        // Depths above 24 bits take four bytes.
        default: pack_little_endian<4>(values, out.data()); break;
    }
}

void pack_canonical(std::span<const float> samples, std::vector<char>& out) {
    out.resize(samples.size() * 4);
    char* at = out.data();
    for (const float s : samples) {
        const auto v = std::bit_cast<std::uint32_t>(s);
        for (std::size_t b = 0; b < 4; ++b) *at++ = static_cast<char>(v >> (8 * b));
    }
}

void pack_canonical(std::span<const double> samples, std::vector<char>& out) {
    out.resize(samples.size() * 8);
    char* at = out.data();
    for (const double s : samples) {
        const auto v = std::bit_cast<std::uint64_t>(s);
        for (std::size_t b = 0; b < 8; ++b) *at++ = static_cast<char>(v >> (8 * b));
    }
}

}  // namespace oskvel
