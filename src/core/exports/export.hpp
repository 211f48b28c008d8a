// Handing a project over in a form that the recipient's own tools check: a checksum list for
// sha256sum -c, a W3C PROV-JSON document, or a BagIt bag. Every asset, job record and
// comparison record is re-hashed first, and nothing is written unless all of them still match
// their record. The manifest is read without the lock and never written, and no export ever
// replaces a file that the project records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

struct ExportOptions {
    // bagit: each payload file a hard link to the project's file instead of a copy, where the
    // file system allows (a copy elsewhere). The bag then changes when the project does.
    bool hard_links = false;
    // bagit: the program that makes the bag, its name and version, for Bag-Software-Agent in
    // bag-info.txt; the line is left out when this is empty.
    std::string software_agent{};
};

struct ExportReport {
    std::size_t assets = 0;   // asset files handed over
    std::size_t records = 0;  // job and comparison records handed over as files beside them
    // The document itself when it goes to standard output (no output path); empty otherwise.
    std::string document;
};

// A file handed over: an asset's file, a derivation's job record or an evaluation's comparison
// record. Each stored path once (the first record that names it, however many a hand edit gave
// it): the assets in manifest order, then the job records, then the comparison records, as they
// were re-verified: relative to the root, without empty parts (a hand-edited "/a" or "a//b"
// names the file below the root, never one elsewhere).
struct PayloadFile {
    std::string_view stored;            // the path as the manifest holds it
    std::string_view sha256;            // the recorded digest
    std::optional<std::uint64_t> size;  // an asset's recorded size; a record's is not recorded
    std::filesystem::path location;
    [[nodiscard]] bool record() const { return !size; }
};

[[nodiscard]] std::vector<PayloadFile> payload_files(const Manifest& manifest);

// What a format is written from, once every file has been re-verified.
struct ExportSource {
    const ProjectRoot& root;
    const LoadedManifest& loaded;
    const std::vector<PayloadFile>& files;
};

// One export format. It is written either as a document (one file, or standard output) or as
// a directory made new at the output; exactly one of the two writers is set.
struct ExportFormat {
    std::string_view name;   // as --format takes it
    std::string_view about;  // what it is, in the option's help
    // Job and comparison records are handed over as files of their own, and counted as such.
    bool record_files = false;
    std::string (*document)(const ExportSource& source) = nullptr;
    // A directory at `target` (`shown` as the user typed it); --hard-links applies to it.
    std::expected<void, Error> (*directory)(const ExportSource& source, const std::filesystem::path& target,
                                            const std::filesystem::path& shown, const ExportOptions& options) = nullptr;
};

// Every format, in the order the help names them: sha256sum, prov-json, bagit.
[[nodiscard]] std::span<const ExportFormat> export_formats();

// Re-verifies, then writes `format` to `output` (relative to the root), or with no output
// returns a single-file document for standard output. An output that names a file the project
// records (an asset's file, a job or comparison record, the manifest or the lock), by any
// spelling or link, is refused before anything is read. A regular file is replaced atomically
// and a failed export leaves nothing behind; a FIFO or a character device is written as a
// stream and kept; a symbolic link is neither followed to a file nor replaced, but is refused
// (a link to a FIFO or a character device, as /dev/stdout is, is written through as a
// stream); anything else is refused.
[[nodiscard]] std::expected<ExportReport, Error> export_project(const std::filesystem::path& root,
                                                                const ExportFormat& format,
                                                                const std::optional<std::filesystem::path>& output,
                                                                const ExportOptions& options = {});

// ---- the formats, one file each -----------------------------------------------------------

// "<sha256>  <path>" per file, with coreutils' escaping of a name that holds a backslash or a
// line break.
[[nodiscard]] std::string sha256sum_list(const std::vector<PayloadFile>& files);

// The whole project as one PROV-JSON document, its records in a bundle named after the project.
[[nodiscard]] std::string prov_json(const Manifest& manifest);

// A new bag at `target` (which must not exist) holding every payload file under data/, the
// manifest's bytes as a tag file, and the manifests of both. Each payload file is copied (a
// reflink where the file system can), or with `hard_links` linked, from the very file that was
// opened, and what landed in the bag is hashed and refused unless it matches the record. Built
// beside the target under a temporary name and renamed into place, so that it appears whole or
// not at all.
[[nodiscard]] std::expected<void, Error> write_bag(const ProjectRoot& root, const LoadedManifest& loaded,
                                                   const std::vector<PayloadFile>& files,
                                                   const std::filesystem::path& target,
                                                   const std::filesystem::path& shown,
                                                   const ExportOptions& options = {});

}  // namespace oskvel
