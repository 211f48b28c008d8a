#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_support.hpp"

namespace oskvel {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::string_view EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), EMPTY_DIGEST);
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two-block message from FIPS 180-4's examples.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalFeedingMatchesOneShot) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    Sha256 state;
    for (std::size_t at = 0; at < bytes.size(); at += 37) state.update(std::string_view(bytes).substr(at, 37));
    EXPECT_EQ(hex_digest(std::move(state)), sha256_hex(bytes));
}

TEST(Sha256File, EmptyFile) {
    TempDir dir;
    write_file(dir / "empty", "");
    auto d = sha256_file(dir / "empty");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->sha256, EMPTY_DIGEST);
    EXPECT_EQ(d->size, 0u);
}

TEST(Sha256File, FilesAcrossBufferBoundariesMatchInMemoryDigest) {
    TempDir dir;
    for (std::size_t len : {HASH_BUFFER_SIZE - 1, HASH_BUFFER_SIZE, HASH_BUFFER_SIZE + 1, std::size_t{20000}}) {
        std::string bytes(len, '\0');
        for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        write_file(dir / "f", bytes);
        auto d = sha256_file(dir / "f");
        ASSERT_TRUE(d.has_value()) << len;
        EXPECT_EQ(d->sha256, sha256_hex(bytes)) << len;
        EXPECT_EQ(d->size, len);
        ASSERT_EQ(d->sha256.size(), 64u);
        EXPECT_EQ(d->sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << d->sha256;
    }
}

// Large files are read ahead in a second thread through a ring of buffers; the digest must
// not depend on how the chunks fell, including a final chunk that fills its buffer exactly.
TEST(Sha256File, ReadAheadOfLargeFilesMatchesInMemoryDigest) {
    TempDir dir;
    const std::size_t base = READ_AHEAD_THRESHOLD;
    for (std::size_t len : {base, base + 1, base + HASH_BUFFER_SIZE * 3 + 17}) {
        std::string bytes(len, '\0');
        for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        write_file(dir / "big", bytes);
        auto d = sha256_file(dir / "big");
        ASSERT_TRUE(d.has_value()) << len;
        EXPECT_EQ(d->sha256, sha256_hex(bytes)) << len;
        EXPECT_EQ(d->size, len);
    }
}

// Progress on long work is told through the chunk callback: every byte hashed is counted once,
// on the read-ahead path as on the plain one, and no empty chunk is reported.
TEST(Sha256File, ChunkCallbackCountsEveryByteHashed) {
    TempDir dir;
    for (std::size_t len : {std::size_t{0}, std::size_t{20000}, HASH_BUFFER_SIZE,
                            static_cast<std::size_t>(READ_AHEAD_THRESHOLD) + HASH_BUFFER_SIZE * 3 + 17}) {
        write_file(dir / "f", std::string(len, 'x'));
        auto file = open_regular(dir / "f");
        ASSERT_TRUE(file.has_value()) << len;
        std::size_t counted = 0;
        std::size_t chunks = 0;
        bool oversized_or_empty = false;
        auto d = sha256_fd(file->fd, [&](std::size_t bytes) {
            counted += bytes;
            ++chunks;
            oversized_or_empty = oversized_or_empty || bytes == 0 || bytes > HASH_BUFFER_SIZE;
        });
        ASSERT_TRUE(d.has_value()) << len;
        EXPECT_EQ(d->sha256, sha256_hex(std::string(len, 'x'))) << len;
        EXPECT_EQ(counted, len);
        EXPECT_EQ(chunks, (len + HASH_BUFFER_SIZE - 1) / HASH_BUFFER_SIZE) << len;
        EXPECT_FALSE(oversized_or_empty) << len;
    }
}

TEST(Sha256File, ErrorsComeBackUnchanged) {
    TempDir dir;
    auto missing = sha256_file(dir / "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);

    // A directory is refused before any read, with the error a read would give.
    auto directory = sha256_file(dir.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().code, EISDIR);

    // A FIFO without a writer would block the open and the read for ever; it is refused.
    testing::make_fifo(dir / "fifo");
    auto fifo = sha256_file(dir / "fifo");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().text(), "not a regular file");
}

}  // namespace
}  // namespace oskvel
