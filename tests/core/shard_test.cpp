// The shares of a verification split across machines: the rule pinned to values that another
// program computes from the id alone, every id in exactly one share, and K/N as typed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/team/shard.hpp"

namespace oskvel {
namespace {

TEST(Shard, FollowsTheDocumentedRule) {
    // Computed apart from this program: int(sha256(id).hexdigest()[:16], 16) % N + 1.
    const struct {
        std::string id;
        std::vector<std::uint64_t> shares;  // for N = 1, 2, 3, 4, 7, 1000
    } cases[] = {
        {"drums", {1, 2, 1, 2, 1, 730}},
        {"final-mix", {1, 2, 2, 2, 4, 390}},
        {"a0", {1, 1, 3, 3, 4, 975}},
        {"\xC3\xA9-mix", {1, 1, 2, 1, 3, 5}},
    };
    const std::uint64_t counts[] = {1, 2, 3, 4, 7, 1000};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < std::size(counts); ++i) {
            EXPECT_EQ(shard_of(c.id, counts[i]), c.shares[i]) << c.id << " of " << counts[i];
        }
    }
}

TEST(Shard, EveryIdFallsInExactlyOneShareAndNoShareIsLeftOut) {
    for (const std::uint64_t n : {1u, 2u, 3u, 8u, 13u}) {
        std::vector<std::size_t> sizes(n, 0);
        for (int i = 0; i < 2000; ++i) {
            const std::string id = "take-" + std::to_string(i);
            std::size_t in = 0;
            for (std::uint64_t k = 1; k <= n; ++k) {
                if (in_shard(id, {k, n})) {
                    ++in;
                    ++sizes[k - 1];
                }
            }
            ASSERT_EQ(in, 1u) << id << " in " << in << " of " << n << " shares";
        }
        // Shares of a size alike: none empty nor more than twice its part.
        for (std::size_t size : sizes) {
            EXPECT_GT(size, 0u) << n;
            EXPECT_LT(size, 2 * 2000 / n + 1) << n;
        }
    }
}

TEST(Shard, ParsesKOfNAndNothingElse) {
    const struct {
        const char* text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> shard;
    } cases[] = {
        {"1/1", std::pair{1u, 1u}},
        {"2/4", std::pair{2u, 4u}},
        {"4/4", std::pair{4u, 4u}},
        {"07/10", std::pair{7u, 10u}},
        {"0/4", std::nullopt},
        {"5/4", std::nullopt},
        {"1/0", std::nullopt},
        {"4", std::nullopt},
        {"/4", std::nullopt},
        {"2/", std::nullopt},
        {"+1/2", std::nullopt},
        {"-1/2", std::nullopt},
        {" 1/2", std::nullopt},
        {"1/2 ", std::nullopt},
        {"1/2/3", std::nullopt},
        {"a/b", std::nullopt},
        {"1/18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_shard(c.text);
        ASSERT_EQ(parsed.has_value(), c.shard.has_value()) << "'" << c.text << "'";
        if (parsed) {
            EXPECT_EQ(parsed->index, c.shard->first) << c.text;
            EXPECT_EQ(parsed->count, c.shard->second) << c.text;
        }
    }
}

}  // namespace
}  // namespace oskvel
