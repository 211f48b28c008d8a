// Work spread over the machine's cores for jobs made of many independent items, such as
// hashing each file of a project.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace oskvel {

// Calls work(i) for every i in [0, count), on as many threads as the machine has cores (the
// calling thread among them). Indices are handed out in increasing order. When a call returns
// false no further index is handed out; calls already under way still finish, so every index
// below the last one handed out has been worked on. Returns once all calls have finished.
//
// Helpers that cannot be started (a limit on threads or on address space) are done without:
// the threads that did start, the calling one at least, do all the work. A call that throws
// stops the loop like one that returns false, and the first exception caught is rethrown on
// the calling thread once every call has finished.
template <class Work>
void for_each_index_in_parallel(std::size_t count, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto drain = [&] {
        try {
            while (!stopped.load(std::memory_order_relaxed)) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) return;
                if (!work(i)) stopped.store(true, std::memory_order_relaxed);
            }
        } catch (...) {
            stopped.store(true, std::memory_order_relaxed);
            std::lock_guard guard(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    if (count == 0) return;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> helpers;
    const std::size_t helper_count = std::min(cores, count) - 1;  // the calling thread works too
    try {
        helpers.reserve(helper_count);
        for (std::size_t t = 0; t < helper_count; ++t) helpers.emplace_back(drain);
    } catch (const std::system_error&) {
        // No further thread can be started: the helpers that did start share the work.
    } catch (const std::bad_alloc&) {
        // No memory for another thread: the same.
    }
    drain();
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// An index and what failed there.
template <class E>
struct IndexedFailure {
    std::size_t index;
    E error;
};

// for_each_index_in_parallel for work that can fail: work(i) returns std::expected<void, E>.
// The first failure stops the handing out of indices; what comes back is the failure of the
// lowest index that failed, or nothing when every call succeeded. Since every index below the
// last one handed out has been worked on, no index below the one returned failed: it is the
// first failure in index order, whatever the threads' timing.
template <class E, class Work>
std::optional<IndexedFailure<E>> first_failure_in_parallel(std::size_t count, Work&& work) {
    std::mutex mutex;
    std::optional<IndexedFailure<E>> first;
    for_each_index_in_parallel(count, [&](std::size_t i) {
        std::expected<void, E> done = work(i);
        if (done) return true;
        std::lock_guard guard(mutex);
        if (!first || i < first->index) first.emplace(IndexedFailure<E>{i, std::move(done.error())});
        return false;
    });
    return first;
}

}  // namespace oskvel
