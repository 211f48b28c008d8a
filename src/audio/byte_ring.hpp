// The hand-over of a stream of bytes from one thread to several: a ring of slots that one
// producer fills in order and that each of a fixed number of consumers reads in order, every
// consumer seeing every slot. A slot is filled again once every consumer still reading has
// finished with it, so memory is fixed whatever the length of the stream, and the slowest
// consumer sets the pace.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/io_error.hpp"

namespace oskvel {

class ByteRing {
public:
    // Throws std::bad_alloc when the slots cannot be had.
    ByteRing(std::size_t slots, std::size_t slot_size, std::size_t consumers);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    [[nodiscard]] std::size_t slot_size() const { return slot_size_; }

    // The producer's side. The next slot to fill, once every consumer still reading is done
    // with it; empty when no consumer reads any more or the ring was cancelled.
    [[nodiscard]] std::span<char> acquire();
    // The slot that acquire() gave now holds its first `bytes` bytes (at least one).
    void publish(std::size_t bytes);
    // No more slots: each consumer gets the end, or `error`, once it has taken every slot.
    void finish(std::optional<IoError> error = std::nullopt);

    // Consumer `c`'s side. The bytes of the next slot, valid until c's next call, which
    // releases it; empty at the end; the producer's error; ECANCELED once cancelled.
    [[nodiscard]] std::expected<std::span<const char>, IoError> next(std::size_t c);
    // Consumer `c` takes no more slots: the producer no longer waits for it.
    void leave(std::size_t c);

    // Every wait, now and later, returns at once.
    void cancel();

private:
    struct Consumer {
        std::size_t released = 0;  // slots this consumer has finished with
        bool holding = false;      // it works on slot `released`
        bool left = false;
    };

    [[nodiscard]] bool slot_free(std::size_t slot_number) const;

    const std::size_t slot_count_;
    const std::size_t slot_size_;
    const std::unique_ptr<char[]> storage_;
    std::vector<std::size_t> sizes_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Consumer> consumers_;
    std::size_t filled_ = 0;  // slots published
    bool finished_ = false;
    bool cancelled_ = false;
    std::optional<IoError> error_;
};

// Writes a stream of bytes of any lengths into a ring's slots, publishing each slot once full.
// The producer's side of the ring belongs to it.
class RingWriter {
public:
    explicit RingWriter(ByteRing& ring) : ring_(ring) {}

    // False once no consumer reads any more: the bytes went nowhere.
    bool write(std::span<const char> bytes);
    // Publishes what the last slot holds and finishes the ring.
    void finish();

private:
    ByteRing& ring_;
    std::span<char> slot_;
    std::size_t used_ = 0;
};

}  // namespace oskvel
