// The files that a manifest records, opened and re-hashed beneath the project root: the check
// of trace --verify and of export, which look without stamping anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "core/commands/commands.hpp"

namespace oskvel {

// A file as the manifest records it. `size` is known for assets; record files carry only
// their digest.
struct RecordedFile {
    std::string_view path;  // project path
    std::string_view sha256;
    std::optional<std::uint64_t> size;
};

// The project root opened once, to reach stored paths beneath it.
class StoredFiles {
public:
    [[nodiscard]] static std::expected<StoredFiles, Error> open_root(const std::filesystem::path& root);

    // The file at a stored project path, opened for reading; nothing when it does not exist.
    // Whatever resolves outside the root is an error and is never opened.
    [[nodiscard]] std::expected<std::optional<OpenFile>, Error> open(std::string_view stored) const;

    // Verified, Modified or Missing, as verify decides it: a size that differs from the
    // recorded one is Modified without reading a byte.
    [[nodiscard]] std::expected<Status, Error> check(const RecordedFile& file) const;

    // Every file checked on all cores; the statuses in the order of `files`, or the error of
    // the first file in that order whose check failed.
    [[nodiscard]] std::expected<std::vector<Status>, Error> check_all(std::span<const RecordedFile> files) const;

    [[nodiscard]] const std::filesystem::path& root() const { return given_; }
    [[nodiscard]] const std::filesystem::path& canonical_root() const { return canonical_; }

private:
    StoredFiles(std::filesystem::path given, std::filesystem::path canonical, Fd dir)
        : given_(std::move(given)), canonical_(std::move(canonical)), dir_(std::move(dir)) {}

    std::filesystem::path given_;
    std::filesystem::path canonical_;
    Fd dir_;
};

// The stored path as a path relative to the root; empty parts (doubled or leading '/') add
// nothing.
[[nodiscard]] std::filesystem::path stored_location(std::string_view stored);

// "verified", "modified", "missing"
[[nodiscard]] std::string_view status_name(Status status);

}  // namespace oskvel
