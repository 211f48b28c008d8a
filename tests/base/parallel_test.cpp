#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace oskvel {
namespace {

// Whatever the threads' timing, the failure that comes back is that of the lowest failing
// index, every index below it has been worked on, and no failure means every index was.
TEST(FirstFailureInParallel, GivesTheFirstFailureInIndexOrder) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> failing;
        std::optional<std::size_t> first;
    };
    const Case cases[] = {
        {0, {}, std::nullopt}, {1, {0}, 0},           {500, {}, std::nullopt},
        {500, {499}, 499},     {500, {7, 3, 400}, 3}, {5000, {4000, 2500, 2501}, 2500},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<bool>> done(c.count);
            auto work = [&](std::size_t i) -> std::expected<void, std::string> {
                done[i] = true;
                if (std::ranges::find(c.failing, i) == c.failing.end()) return {};
                return std::unexpected("at " + std::to_string(i));
            };
            auto failure = first_failure_in_parallel<std::string>(c.count, work);
            ASSERT_EQ(failure.has_value(), c.first.has_value()) << c.count;
            const std::size_t worked_below = failure ? failure->index : c.count;
            if (failure) {
                EXPECT_EQ(failure->index, *c.first);
                EXPECT_EQ(failure->error, "at " + std::to_string(*c.first));
            }
            for (std::size_t i = 0; i < worked_below; ++i) ASSERT_TRUE(done[i]) << c.count << " " << i;
        }
    }
}

}  // namespace
}  // namespace oskvel
