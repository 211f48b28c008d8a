// Finding an asset the way a user names it on the command line: by its id, or by its stored
// path as typed relative to the project root.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

// A project path as typed, in the form the manifest stores: "." parts and doubled or trailing
// slashes dropped ("./takes//a.wav/" is "takes/a.wav"). Purely lexical: ".." parts and links
// are left as they are, so such a path matches no stored one.
[[nodiscard]] std::string normalize_project_path(std::string_view typed);

// Whether the project path `path` is `dir` or lies below it, both in that form ("" is the root).
[[nodiscard]] bool at_or_below(std::string_view path, std::string_view dir);

// The index in `manifest.assets` of the asset that `name` names: an exact id match wins, else
// the stored path that the normalised `name` equals (the current asset at that path before a
// superseded one). Otherwise the error
// "no asset 'NAME' in this project".
[[nodiscard]] std::expected<std::size_t, Error> find_asset(const Manifest& manifest, std::string_view name);

// find_asset for each of `names`, in their order. One asset named twice, by the same or by
// another name, is the error "asset 'ID' is given twice".
[[nodiscard]] std::expected<std::vector<std::size_t>, Error> find_assets(const Manifest& manifest,
                                                                         const std::vector<std::string>& names);

// find_assets, where a name that names no asset may name a folder (as a project path, "." for
// the root): every asset recorded below it, in manifest order. An asset gathered by a folder
// and named besides counts once; a name that is neither is "no asset 'NAME' in this project".
[[nodiscard]] std::expected<std::vector<std::size_t>, Error> find_assets_or_folders(
    const Manifest& manifest, const std::vector<std::string>& names);

// "<path> is already registered as asset '<id>'": a file that another asset names already.
[[nodiscard]] Error already_registered(const Asset& existing);

}  // namespace oskvel
