#include "audio/byte_ring.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace oskvel {
namespace {

using namespace std::chrono_literals;

// Every wait in these tests is bounded: a ring that blocks for ever fails the test instead of
// holding the run.
constexpr auto LIMIT = 60s;

std::string stream_of(std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Reads consumer `c` to the end.
std::string drain(ByteRing& ring, std::size_t c) {
    std::string got;
    for (;;) {
        auto chunk = ring.next(c);
        if (!chunk || chunk->empty()) return got;
        got.append(chunk->data(), chunk->size());
    }
}

// Writes of any lengths reach every consumer whole and in order, however slow one of them is,
// though the ring holds only a few slots.
TEST(ByteRing, EveryConsumerSeesTheWholeStreamInOrder) {
    const std::string stream = stream_of(100000);
    ByteRing ring(3, 1000, 2);
    auto fast = std::async(std::launch::async, [&] { return drain(ring, 0); });
    auto slow = std::async(std::launch::async, [&] {
        std::string got;
        for (;;) {
            auto chunk = ring.next(1);
            if (!chunk || chunk->empty()) return got;
            got.append(chunk->data(), chunk->size());
            std::this_thread::yield();
        }
    });
    RingWriter writer(ring);
    for (std::size_t at = 0, n = 1; at < stream.size(); at += n, n = n * 3 % 2003 + 1) {
        ASSERT_TRUE(writer.write(std::string_view(stream).substr(at, n)));
    }
    writer.finish();
    ASSERT_EQ(fast.wait_for(LIMIT), std::future_status::ready);
    ASSERT_EQ(slow.wait_for(LIMIT), std::future_status::ready);
    EXPECT_EQ(fast.get(), stream);
    EXPECT_EQ(slow.get(), stream);
}

// A consumer that leaves no longer holds the producer back; once every consumer has left, the
// producer hears that nobody reads.
TEST(ByteRing, ConsumersThatLeaveHoldNobodyBack) {
    const std::string stream = stream_of(50000);
    ByteRing ring(2, 100, 2);
    auto reader = std::async(std::launch::async, [&] { return drain(ring, 0); });
    auto producer = std::async(std::launch::async, [&] {
        RingWriter writer(ring);
        const bool written = writer.write(stream);
        writer.finish();
        return written;
    });
    ASSERT_TRUE(ring.next(1).has_value());
    ring.leave(1);
    ASSERT_EQ(producer.wait_for(LIMIT), std::future_status::ready);
    EXPECT_TRUE(producer.get());
    ASSERT_EQ(reader.wait_for(LIMIT), std::future_status::ready);
    EXPECT_EQ(reader.get(), stream);

    ByteRing abandoned(2, 100, 1);
    abandoned.leave(0);
    RingWriter writer(abandoned);
    EXPECT_FALSE(writer.write(stream));
}

// A producer's error comes after the slots published before it; cancelling wakes every wait.
TEST(ByteRing, ErrorsComeInOrderAndCancellingWakesEveryone) {
    ByteRing ring(2, 10, 1);
    ring.acquire()[0] = 'x';
    ring.publish(1);
    ring.finish(IoError{EIO});
    auto first = ring.next(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::string(first->data(), first->size()), "x");
    EXPECT_EQ(ring.next(0), std::unexpected(IoError{EIO}));

    ByteRing stuck(1, 10, 1);
    (void)stuck.acquire();
    stuck.publish(10);
    ASSERT_TRUE(stuck.next(0).has_value());  // holds the only slot
    auto producer = std::async(std::launch::async, [&] { return stuck.acquire().size(); });
    stuck.cancel();
    ASSERT_EQ(producer.wait_for(LIMIT), std::future_status::ready);
    EXPECT_EQ(producer.get(), 0u);
    EXPECT_EQ(stuck.next(0), std::unexpected(IoError{ECANCELED}));
}

}  // namespace
}  // namespace oskvel
