// Work spread over the machine's cores for jobs made of many independent items, such as
// hashing each file of a project.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace oskvel {

// Calls work(i) for every i in [0, count), on as many threads as the machine has cores (the
// calling thread among them). Indices are handed out in increasing order. When a call returns
// false no further index is handed out; calls already under way still finish, so every index
// below the last one handed out has been worked on. Returns once all calls have finished.
template <class Work>
void for_each_index_in_parallel(std::size_t count, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto drain = [&] {
        while (!stopped.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            if (!work(i)) stopped.store(true, std::memory_order_relaxed);
        }
    };
    if (count == 0) return;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> helpers;
    const std::size_t helper_count = std::min(cores, count) - 1;  // the calling thread works too
    helpers.reserve(helper_count);
    for (std::size_t t = 0; t < helper_count; ++t) helpers.emplace_back(drain);
    drain();
}

}  // namespace oskvel
