#include "cli/progress_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace oskvel {
namespace {

using namespace std::chrono_literals;

TEST(ProgressLine, HumanBytes) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024 - 1, "1.0 MiB"},  // rounds up into the next unit, never "1024.0 KiB"
        {12ull * 1024 * 1024 + 100 * 1024, "12.1 MiB"},
        {5ull << 40, "5.0 TiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(human_bytes(bytes), want) << bytes;
}

TEST(ProgressLine, Text) {
    struct Case {
        ProgressState state;
        std::size_t width;
        std::string want;
    };
    const Case cases[] = {
        // Half the bytes in 2 s: as long again to go.
        {{3, 10, 6 << 20, 12 << 20, 2s}, 200, "3 of 10 files, 6.0 MiB of 12.0 MiB, 3.0 MiB/s, 2 s left"},
        {{0, 10, 0, 12 << 20, 0s}, 200, "0 of 10 files, 0 B of 12.0 MiB"},
        {{1, 1000, 1 << 20, 1000ull << 20, 1s},
         200,
         "1 of 1000 files, 1.0 MiB of 1000.0 MiB, 1.0 MiB/s, 16 min 39 s left"},
        {{1, 10, 1 << 20, 10000ull << 20, 1s}, 200, "1 of 10 files, 1.0 MiB of 9.8 GiB, 1.0 MiB/s, 2 h 46 min left"},
        // Empty files only: the time left follows the files.
        {{5, 10, 0, 0, 1s}, 200, "5 of 10 files, 0 B of 0 B, 1 s left"},
        // Files that grew since their size was taken never make more done than there is.
        {{2, 2, 3000, 2000, 1s}, 200, "2 of 2 files, 2.9 KiB of 2.9 KiB, 2.9 KiB/s, 0 s left"},
        // Cut to the terminal's width.
        {{3, 10, 6 << 20, 12 << 20, 2s}, 14, "3 of 10 files,"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.state, c.width), c.want);
}

}  // namespace
}  // namespace oskvel
