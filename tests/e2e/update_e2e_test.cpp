// update through the built binary on the example project.
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "support/example_project.hpp"

namespace oskvel {
namespace {

using testing::write_file;

using UpdateE2e = testing::ExampleProject;

// New bytes recorded for an asset that no record names; one that a derivation made from is
// refused, and an unchanged file is nothing to do.
TEST_F(UpdateE2e, RecordsNewBytesAndRefusesAnAssetARecordNames) {
    write_file(root() / "notes.txt", "notes");
    ASSERT_EQ(tool({"add", "notes.txt", "--id", "notes"}).status, 0);
    expect_steps({
        {{"update", "notes.txt"}, 0, "Asset 'notes' unchanged (notes.txt); nothing to do\n", ""},
        {{"update", "mixes/final-mix.wav"},
         1,
         "",
         "error: asset 'final-mix' is an input of derivation 'take1'; record the new file with update --supersede\n"},
    });
    write_file(root() / "notes.txt", "new notes");
    expect_steps({
        {{"update", "notes"},
         0,
         "Updated asset 'notes' (notes.txt, 9 bytes, sha256 " + sha256_hex("new notes") + ")\n",
         ""},
        {{"verify", "notes.txt"}, 0, "verified  notes.txt\n", ""},
    });
}

}  // namespace
}  // namespace oskvel
