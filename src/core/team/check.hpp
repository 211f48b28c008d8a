// The integrity check of a manifest, as a file system check looks at a disk: everything the
// loader does not ask, from the manifest alone (no file of the project is looked at). Ids are
// slugs and unique within their kind; digests, timestamps, paths and roles have their forms;
// every record named exists; no path is held by two assets that are not superseded; a
// supersession names a record of its own kind and leads to no cycle; no merge conflict waits.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

struct Problem {
    std::string record;  // "asset", "derivation", "evaluation", "project" or "manifest"
    std::string id;      // the record's id; empty for the project and the manifest
    std::string field;   // the field at fault, as "sha256", "inputs" or "ext.oskvel.superseded"
    std::string kind;    // "load", "markers", "form", "duplicate", "reference", "cycle" or "conflict"
    std::string message;

    // "asset 'kick': sha256 'x' is not 64 lowercase hex digits", not yet escaped.
    [[nodiscard]] std::string line() const;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// Every problem of a loaded manifest, record by record in its order.
[[nodiscard]] std::vector<Problem> check_manifest(const Manifest& manifest);

struct CheckReport {
    std::vector<Problem> problems;
    std::size_t assets = 0;
    std::size_t derivations = 0;
    std::size_t evaluations = 0;
};

// Reads the project's manifest: a file that does not load is one problem (the conflict markers
// of a text merge one of their own, with their lines); one that loads is checked. Fails only
// when the manifest cannot be read.
[[nodiscard]] std::expected<CheckReport, Error> check_project(const std::filesystem::path& root);

}  // namespace oskvel
