// Handing a project over in a form that the recipient's own tools check: a checksum list for
// sha256sum -c, a W3C PROV-JSON document, or a BagIt bag. Every asset and comparison record is
// re-hashed first, and nothing is written unless all of them still match their record. The
// manifest is read without the lock and never written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/commands/commands.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"

namespace oskvel {

enum class ExportFormat { Sha256sum, ProvJson, Bagit };

// "sha256sum", "prov-json", "bagit"
[[nodiscard]] std::string_view export_format_name(ExportFormat format);

struct ExportReport {
    std::size_t assets = 0;  // files handed over
    // The document itself when it goes to standard output (no output path); empty otherwise.
    std::string document;
};

// Re-verifies, then writes `format` to `output` (relative to the root), or with no output
// returns a single-file document for standard output. A file is replaced atomically, never
// written through a link planted at its name, and a failed export leaves nothing behind.
[[nodiscard]] std::expected<ExportReport, Error> export_project(const std::filesystem::path& root, ExportFormat format,
                                                                const std::optional<std::filesystem::path>& output);

// A file handed over: each stored path once (the first asset that names it, however many a
// hand edit gave it), in manifest order, as it was re-verified: relative to the root, without
// empty parts (a hand-edited "/a" or "a//b" names the file below the root, never one elsewhere).
struct PayloadFile {
    const Asset* asset;
    std::filesystem::path location;
};

[[nodiscard]] std::vector<PayloadFile> payload_files(const Manifest& manifest);

// ---- the formats, one file each -----------------------------------------------------------

// "<sha256>  <path>" per file, with coreutils' escaping of a name that holds a backslash or a
// line break.
[[nodiscard]] std::string sha256sum_list(const std::vector<PayloadFile>& files);

// The whole project as one PROV-JSON document, its records in a bundle named after the project.
[[nodiscard]] std::string prov_json(const Manifest& manifest);

// A new bag at `target` (which must not exist) holding every asset's file under data/, the
// manifest's bytes as a tag file, and the manifests of both. Built beside the target under a
// temporary name and renamed into place, so that it appears whole or not at all.
[[nodiscard]] std::expected<void, Error> write_bag(const VerifyRoot& root, const LoadedManifest& loaded,
                                                   const std::vector<PayloadFile>& files,
                                                   const std::filesystem::path& target,
                                                   const std::filesystem::path& shown);

}  // namespace oskvel
