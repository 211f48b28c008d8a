/*
 * One mutex guards all state and one condition variable serves both sides, so each change notifies
 * every waiter and each rechecks its own condition. Slot numbers count up without end and map onto
 * storage by modulo.
 */
#include "audio/byte_ring.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace oskvel {

ByteRing::ByteRing(std::size_t slots, std::size_t slot_size, std::size_t consumers)
    : slot_count_(slots),
      slot_size_(slot_size),
      storage_(std::make_unique<char[]>(slots * slot_size)),
      sizes_(slots, 0),
      consumers_(consumers) {}

bool ByteRing::slot_free(std::size_t slot_number) const {
    // With 4 slots and a consumer that has released 2, slot numbers up to 5 are free, but slot 6
    // would reuse the storage of slot 2, which that consumer may still be reading; a consumer that
    // left never holds the producer back.
    return std::ranges::all_of(consumers_,
                               [&](const Consumer& c) { return c.left || slot_number - c.released < slot_count_; });
}

std::span<char> ByteRing::acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return cancelled_ || slot_free(filled_) || std::ranges::all_of(consumers_, &Consumer::left); });
    // The wait also ends on cancel or once every consumer has left, so both are checked again
    // before a slot is handed out.
    if (cancelled_ || std::ranges::all_of(consumers_, &Consumer::left)) return {};
    return {storage_.get() + (filled_ % slot_count_) * slot_size_, slot_size_};
}

void ByteRing::publish(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    sizes_[filled_ % slot_count_] = bytes;
    ++filled_;
    changed_.notify_all();
}

void ByteRing::finish(std::optional<IoError> error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = error;
    changed_.notify_all();
}

std::expected<std::span<const char>, IoError> ByteRing::next(std::size_t c) {
    std::unique_lock lock(mutex_);
    Consumer& me = consumers_[c];
    // Calling next releases the slot handed out the time before, which is why that span stays
    // valid until now; the producer is woken because that slot may now be free.
    if (me.holding) {
        ++me.released;
        me.holding = false;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return cancelled_ || filled_ > me.released || finished_; });
    if (cancelled_) return std::unexpected(IoError{ECANCELED});
    // Published slots go out before the end or the error, so finishing never drops data already
    // written.
    if (filled_ > me.released) {
        me.holding = true;
        const std::size_t slot = me.released % slot_count_;
        return std::span<const char>(storage_.get() + slot * slot_size_, sizes_[slot]);
    }
    if (error_) return std::unexpected(*error_);
    return std::span<const char>{};
}

void ByteRing::leave(std::size_t c) {
    std::lock_guard lock(mutex_);
    consumers_[c].left = true;
    consumers_[c].holding = false;
    changed_.notify_all();
}

void ByteRing::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

bool RingWriter::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        if (slot_.empty()) {
            slot_ = ring_.acquire();
            if (slot_.empty()) return false;
            used_ = 0;
        }
        const std::size_t n = std::min(bytes.size(), slot_.size() - used_);
        std::memcpy(slot_.data() + used_, bytes.data(), n);
        used_ += n;
        bytes = bytes.subspan(n);
        if (used_ == slot_.size()) {
            ring_.publish(used_);
            slot_ = {};
        }
    }
    return true;
}

void RingWriter::finish() {
    if (!slot_.empty() && used_ > 0) ring_.publish(used_);
    slot_ = {};
    ring_.finish();
}

}  // namespace oskvel
