// remove through the built binary on the example project.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/example_project.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using RemoveE2e = testing::ExampleProject;

// Removal refused while a record names the asset, and done once the records go first;
// removing never touches a file.
TEST_F(RemoveE2e, RefusesWhatARecordNamesAndRemovesRecordsFirst) {
    write_file(root() / "notes.txt", "notes");
    ASSERT_EQ(tool({"add", "notes.txt", "--id", "notes"}).status, 0);
    expect_steps({
        {{"remove", "vocals", "notes"},
         1,
         "",
         "error: asset 'vocals' is still named by derivation 'take1'; remove it first\n"},
        {{"remove", "--derivation", "take1", "--derivation", "take1"},
         1,
         "",
         "error: derivation 'take1' is given twice\n"},
        {{"remove"},
         2,
         "",
         "error: nothing to remove: name assets, a --derivation or an --evaluation\n\n"
         "Usage: oskvel-project remove [OPTIONS] [<ASSET>...]\n\nFor more information, try '--help'.\n"},
        {{"remove", "--evaluation", "final-mix-vs-alt-mix", "--derivation", "take1", "bass", "notes"},
         0,
         "Removed derivation 'take1'\nRemoved evaluation 'final-mix-vs-alt-mix'\n"
         "Removed asset 'bass' (runs/take1/bass.wav)\nRemoved asset 'notes' (notes.txt)\n",
         ""},
        // What the removed records named is no longer the project's, the records themselves too.
        {{"status"},
         0,
         "?  listening/final-vs-alt.json\n?  notes.txt\n?  runs/take1/bass.wav\n?  runs/take1/job.json\n",
         ""},
    });
    EXPECT_TRUE(fs::exists(root() / "runs/take1/bass.wav"));
}

}  // namespace
}  // namespace oskvel
