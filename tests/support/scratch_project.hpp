// The project a test works on: a temporary directory, the root in it (the directory itself, or
// a folder below it so that the directory is a place outside the project), and the manifest
// read back as text or as records. A fixture takes it beside ::testing::Test:
//
//   class Upkeep : public ::testing::Test, protected testing::ScratchProject { ... };
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/manifest/records.hpp"
#include "support/test_support.hpp"

namespace oskvel::testing {

class ScratchProject {
public:
    // The root is the temporary directory, or the folder `folder` made in it.
    explicit ScratchProject(std::string_view folder = {});

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // The temporary directory, outside the project when the root is a folder of it.
    [[nodiscard]] const std::filesystem::path& outside() const { return tmp_.path(); }

    // The manifest file's bytes.
    [[nodiscard]] std::string manifest_text() const;
    // The manifest's records; one that does not load ends the test with its error.
    [[nodiscard]] Manifest manifest() const;
    // Writes `manifest` in the canonical layout, as the tool saves it: ASSERT_TRUE(save(m)).
    [[nodiscard]] ::testing::AssertionResult save(const Manifest& manifest) const;

protected:
    TempDir tmp_;

private:
    std::filesystem::path root_;
};

}  // namespace oskvel::testing
