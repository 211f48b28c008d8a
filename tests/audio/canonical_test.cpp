#include "audio/canonical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/essence.hpp"

namespace oskvel {
namespace {

std::string bytes_of(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Each integer sample takes the whole bytes its bit depth needs, sign-extended, least significant
// byte first: FLAC's convention for the MD5 it records.
TEST(Canonical, IntegersInWholeLittleEndianBytes) {
    struct Case {
        unsigned bits;
        std::vector<std::int32_t> samples;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {8, {-128, 127, -1, 0}, std::string("\x80\x7f\xff\x00", 4)},
        {12, {-2048, 2047, -1}, std::string("\x00\xf8\xff\x07\xff\xff", 6)},
        {16, {-32768, 0x1234}, std::string("\x00\x80\x34\x12", 4)},
        {20, {-524288, 524287, -2}, std::string("\x00\x00\xf8\xff\xff\x07\xfe\xff\xff", 9)},
        {24, {0x123456, -8388608}, std::string("\x56\x34\x12\x00\x00\x80", 6)},
        {32,
         {std::numeric_limits<std::int32_t>::min(), 0x01020304},
         std::string("\x00\x00\x00\x80\x04\x03\x02\x01", 8)},
    };
    std::vector<char> out;
    for (const Case& c : cases) {
        pack_canonical(c.samples, c.bits, out);
        EXPECT_EQ(bytes_of(out), c.bytes) << c.bits << " bits";
    }
}

// Floats keep every bit of their IEEE form, the sign of zero and a NaN's payload among them.
TEST(Canonical, FloatsInTheirIeeeFormLittleEndian) {
    std::vector<char> out;
    const std::vector<float> floats = {1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    pack_canonical(floats, out);
    EXPECT_EQ(bytes_of(out), std::string("\x00\x00\x80\x3f\x00\x00\x00\x80\x00\x00\xc0\x7f", 12));
    const std::vector<double> doubles = {-2.0, 0.5};
    pack_canonical(doubles, out);
    EXPECT_EQ(bytes_of(out), std::string("\x00\x00\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\xe0\x3f", 16));
}

TEST(EssenceDigest, TextCarriesTheFormat) {
    const std::string hex(64, 'a');
    EXPECT_EQ((EssenceDigest{{SampleKind::integer, 24}, 48000, 2, hex}.text()), "s24le-48000hz-2ch:" + hex);
    EXPECT_EQ((EssenceDigest{{SampleKind::integer, 12}, 8000, 1, hex}.text()), "s12le-8000hz-1ch:" + hex);
    EXPECT_EQ((EssenceDigest{{SampleKind::floating, 64}, 96000, 6, hex}.text()), "f64le-96000hz-6ch:" + hex);
}

}  // namespace
}  // namespace oskvel
