// relocate through the built binary on the example project.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/example_project.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using RelocateE2e = testing::ExampleProject;

// A file moved and its move recorded; an asset that is not there refused in one line.
TEST_F(RelocateE2e, ReportsTheMoveAndRefusesAnUnknownAsset) {
    write_file(root() / "notes.txt", "notes");
    ASSERT_EQ(tool({"add", "notes.txt", "--id", "notes"}).status, 0);
    fs::rename(root() / "notes.txt", root() / "notes2.txt");
    expect_steps({
        {{"relocate", "notes", "./notes2.txt"}, 0, "Relocated asset 'notes': notes.txt -> notes2.txt\n", ""},
        {{"relocate", "nothing", "notes2.txt"}, 1, "", "error: no asset 'nothing' in this project\n"},
        {{"status"}, 0, "", ""},
    });
}

}  // namespace
}  // namespace oskvel
