#include "core/team/git.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace oskvel {
namespace {

// git runs its drivers through the shell: whatever a path holds, the shell gives it back whole.
TEST(PosixShellWord, TheShellReadsBackEveryByte) {
    const std::string words[] = {
        "/usr/bin/oskvel-project",
        "/tmp/bin dir 'q'/oskvel-project",
        "a\"b$HOME`x`\\n",
        "line\nbreak",
        "*?[]",
        "-x",
        "",
        "caf\xE9",
        "''",
        "~user",
    };
    for (const std::string& word : words) {
        const testing::RunResult r = testing::run_program({"sh", "-c", "printf %s " + posix_shell_word(word)});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, word) << posix_shell_word(word);
    }
    EXPECT_EQ(posix_shell_word("/usr/bin/oskvel-project"), "/usr/bin/oskvel-project");
}

}  // namespace
}  // namespace oskvel
