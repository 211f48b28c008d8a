/*
 * Reads and writes the manifest of a project rooted in a scratch temporary directory, saving it in
 * canonical JSON with an atomic write.
 */
#include "support/scratch_project.hpp"

#include <stdexcept>
#include <utility>

#include "core/manifest/load.hpp"
#include "core/manifest/save.hpp"

namespace oskvel::testing {

// tmp_ is declared before root_, so it already exists when root_ is built; an empty folder makes
// the root the temporary directory itself.
ScratchProject::ScratchProject(std::string_view folder) : root_(folder.empty() ? tmp_.path() : tmp_ / folder) {
    std::filesystem::create_directories(root_);
}

std::string ScratchProject::manifest_text() const { return read_file(manifest_path(root_)); }

Manifest ScratchProject::manifest() const {
    auto loaded = load_manifest(root_);
    if (!loaded) throw std::runtime_error("the manifest does not load: " + loaded.error().text());
    return std::move(loaded->manifest);
}

::testing::AssertionResult ScratchProject::save(const Manifest& manifest) const {
    auto saved = write_atomic(manifest_path(root_), manifest.to_canonical_json());
    if (saved) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot save the manifest: " << saved.error().text();
}

}  // namespace oskvel::testing
