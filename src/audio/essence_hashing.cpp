#include "audio/essence_hashing.hpp"

#include <mutex>
#include <new>
#include <system_error>

namespace oskvel {

namespace {

constexpr std::size_t RING_SLOTS = 4;

}  // namespace

EssenceHashing::EssenceHashing(bool with_md5, bool threads) {
    sha256_.emplace();
    if (with_md5) md5_.emplace();
    if (threads) start_threads(with_md5);
}

void EssenceHashing::start_threads(bool with_md5) {
    try {
        ring_ = std::make_unique<ByteRing>(RING_SLOTS, HASH_BUFFER_SIZE, with_md5 ? 2 : 1);
        // Each thread owns one digest state until it is joined; an exception ends its reading.
        const auto consume = [this](std::size_t consumer, auto&& update) {
            try {
                for (;;) {
                    auto chunk = ring_->next(consumer);
                    if (!chunk || chunk->empty()) break;
                    update(*chunk);
                }
            } catch (...) {
                std::lock_guard guard(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            ring_->leave(consumer);
        };
        threads_.emplace_back(
            [this, consume] { consume(0, [this](std::span<const char> c) { sha256_->update(c.data(), c.size()); }); });
        if (with_md5) {
            threads_.emplace_back(
                [this, consume] { consume(1, [this](std::span<const char> c) { md5_->update(c.data(), c.size()); }); });
        }
        writer_.emplace(*ring_);
    } catch (const std::system_error&) {
        // Fewer threads than digests: all of them on the caller's thread.
    } catch (const std::bad_alloc&) {
        // No memory for the ring or a thread: the same.
    }
    if (!writer_) {
        if (ring_) ring_->cancel();
        threads_.clear();  // joins those that started
        ring_.reset();
    }
}

EssenceHashing::~EssenceHashing() {
    if (ring_) ring_->cancel();
}

void EssenceHashing::write(std::span<const char> bytes) {
    if (writer_) {
        // False only once every hashing thread has stopped on an exception, which finish() throws.
        (void)writer_->write(bytes);
        return;
    }
    sha256_->update(bytes.data(), bytes.size());
    if (md5_) md5_->update(bytes.data(), bytes.size());
}

EssenceHashing::Digests EssenceHashing::finish() {
    if (writer_) {
        writer_->finish();
        threads_.clear();
        writer_.reset();
        if (failure_) std::rethrow_exception(failure_);
    }
    Digests digests{hex_digest(std::move(*sha256_)), std::nullopt};
    if (md5_) digests.md5 = std::move(*md5_).finish();
    return digests;
}

}  // namespace oskvel
