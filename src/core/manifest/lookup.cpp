#include "core/manifest/lookup.hpp"

#include "base/text.hpp"

namespace oskvel {

std::string normalize_project_path(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    while (!typed.empty()) {
        const std::size_t slash = typed.find('/');
        const std::string_view part = typed.substr(0, slash);
        typed = slash == std::string_view::npos ? std::string_view{} : typed.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::expected<std::size_t, Error> find_asset(const Manifest& manifest, std::string_view name) {
    const auto& assets = manifest.assets;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (assets[i].id == name) return i;
    }
    const std::string path = normalize_project_path(name);
    if (!path.empty()) {
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (assets[i].path == path) return i;
        }
    }
    return fail("no asset '{}' in this project", escape_controls(name));
}

}  // namespace oskvel
