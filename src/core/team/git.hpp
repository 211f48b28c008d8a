// What the tool asks of git, which it runs as a program with an argument vector (never through a
// shell): a revision of the project's manifest, and the set-up that makes git merge the
// manifest by record and show its changes field by field.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace oskvel {

// The name of the merge driver and of the diff text conversion in git's configuration, and the
// attribute line that selects them for every manifest at or below the project root.
inline constexpr std::string_view GIT_DRIVER_NAME = "oskvel-project";
inline constexpr std::string_view GIT_ATTRIBUTES_LINE = "oskvel.project.json merge=oskvel-project diff=oskvel-project";

// The bytes of the project's manifest at `revision`, from the repository the root lies in
// (`git show REV:./oskvel.project.json` run in the root, after --end-of-options so that no
// revision is taken for an option).
[[nodiscard]] std::expected<std::string, Error> manifest_at_revision(const std::filesystem::path& root,
                                                                     const std::string& revision);

// A word that a POSIX shell reads back as exactly `text` (git runs its drivers through one).
[[nodiscard]] std::string posix_shell_word(std::string_view text);

struct GitSetup {
    // What was written, one line each ("added ... to .gitattributes", "set git config ..."); empty
    // when everything was in place already.
    std::vector<std::string> changes;
};

// Writes the attribute line into the root's .gitattributes and the driver and text conversion,
// which run `program`, into the repository's configuration. Running it again changes nothing.
// A driver or text conversion of that name that runs something else is never overwritten
// (unless it runs a program of this name elsewhere: this one, moved); nothing is written then.
[[nodiscard]] std::expected<GitSetup, Error> setup_git(const std::filesystem::path& root,
                                                       const std::filesystem::path& program);

}  // namespace oskvel
