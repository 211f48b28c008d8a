#include "core/manifest/stored_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

Asset asset_at(const std::string& path, std::string_view bytes) {
    Asset a;
    a.id = "a-" + path;
    a.path = path;
    a.sha256 = sha256_hex(bytes);
    a.size = bytes.size();
    return a;
}

// A file that no check reached must never read as verified: a caller that counts the entries
// (export, trace --verify) would vouch for bytes nobody read.
TEST(CheckFiles, WhatNoCheckReachedIsSkippedNeverVerified) {
    TempDir tmp;
    const fs::path root = tmp / "project";
    fs::create_directories(root);
    write_file(tmp / "outside.wav", "x");
    fs::create_symlink("../outside.wav", root / "leaves.wav");
    std::vector<Asset> assets{asset_at("leaves.wav", "x")};
    for (int i = 0; i < 64; ++i) assets.push_back(asset_at("gone" + std::to_string(i) + ".wav", "y"));
    std::vector<RecordedFile> files;
    for (const Asset& a : assets) files.emplace_back(&a);
    auto where = open_project_root(root);
    ASSERT_TRUE(where) << where.error().text();

    // Out of time before the first file: nothing is read, every entry is as the manifest says.
    const std::vector<VerifyEntry> late = check_files(
        *where, files, {.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    ASSERT_EQ(late.size(), files.size());
    for (std::size_t i = 0; i < late.size(); ++i) {
        EXPECT_EQ(late[i].status, Status::Skipped) << i;
        EXPECT_EQ(late[i].path, assets[i].path);
        EXPECT_EQ(late[i].sha256, assets[i].sha256);
    }

    // Stopped at the unreadable first file: the others are missing where a thread had started
    // them already, and skipped otherwise.
    const std::vector<VerifyEntry> stopped = check_files(*where, files, {});
    EXPECT_EQ(stopped[0].status, Status::Unreadable);
    EXPECT_EQ(stopped[0].error, "resolves outside the project root");
    for (std::size_t i = 1; i < stopped.size(); ++i) {
        EXPECT_TRUE(stopped[i].status == Status::Missing || stopped[i].status == Status::Skipped)
            << i << ": " << status_name(stopped[i].status);
    }
    EXPECT_EQ(first_unreadable(stopped), &stopped[0]);
    auto recorded = check_recorded(*where, files);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().text(),
              "cannot read " + (root / "leaves.wav").string() + ": resolves outside the project root");

    // Going on past it, every file is checked.
    const std::vector<VerifyEntry> all = check_files(*where, files, {.keep_going = true});
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].status, Status::Missing) << i;
}

}  // namespace
}  // namespace oskvel
