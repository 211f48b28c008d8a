/*
 * Builds the text for a failed read from the path's display form and the IoError's own text.
 */
#include "base/error.hpp"

#include "base/text.hpp"

namespace oskvel {

Error read_error(const std::filesystem::path& path, const IoError& error) {
    return make_error("cannot read {}: {}", display_path(path), error.text());
}

}  // namespace oskvel
