#include "core/exports/export.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

std::string_view export_format_name(ExportFormat format) {
    switch (format) {
        case ExportFormat::Sha256sum: return "sha256sum";
        case ExportFormat::ProvJson: return "prov-json";
        case ExportFormat::Bagit: return "bagit";
    }
    return "unknown";
}

std::vector<PayloadFile> payload_files(const Manifest& manifest) {
    std::vector<PayloadFile> files;
    files.reserve(manifest.assets.size());
    std::unordered_set<std::string> seen;
    for (const Asset& a : manifest.assets) {
        std::filesystem::path location = stored_location(a.path);
        if (seen.insert(location.native()).second) files.push_back({&a, std::move(location)});
    }
    return files;
}

namespace {

namespace fs = std::filesystem;

// What verify checks, checked the same way: every asset and every comparison record.
std::expected<void, Error> reverify(const VerifyRoot& root, const Manifest& m) {
    std::vector<RecordedFile> recorded;
    recorded.reserve(m.assets.size() + m.evaluations.size());
    for (const Asset& a : m.assets) recorded.emplace_back(&a);
    for (const Evaluation& e : m.evaluations) recorded.emplace_back(e);
    TRY_ASSIGN(const std::vector<Status> statuses, check_recorded(root, recorded));
    const auto modified = std::ranges::count(statuses, Status::Modified);
    const auto missing = std::ranges::count(statuses, Status::Missing);
    if (modified == 0 && missing == 0) return {};
    return fail("export refused: {} modified, {} missing; run verify for the details", modified, missing);
}

// Replaces the file at `target` with `bytes` through a temporary file beside it: a link
// planted at the target is replaced, never written through, and on any failure the temporary
// file is removed, so nothing half-written is left.
std::expected<void, Error> write_document(const VerifyRoot& root, const fs::path& target, const fs::path& shown,
                                          std::string_view bytes) {
    const fs::path dir = parent_directory(target);
    // The project's own files (the manifest above all) are never replaced by an export.
    if (auto where = canonicalize(dir);
        where && *where == root.canonical && is_project_file(target.filename().native())) {
        return fail("export refused: {} is the project's own file", display_path(shown));
    }
    const fs::path temporary = dir / ("." + target.filename().string() + "." + new_ulid() + ".tmp");
    if (auto replaced = replace_file(target, temporary, bytes); !replaced) {
        (void)::unlink(temporary.c_str());
        return fail("cannot write {}: {}", display_path(shown), replaced.error().text());
    }
    return {};
}

}  // namespace

std::expected<ExportReport, Error> export_project(const fs::path& root, ExportFormat format,
                                                  const std::optional<fs::path>& output) {
    if (format == ExportFormat::Bagit && !output) {
        return fail("a bag is a directory: give it a path with --output, not -");
    }
    TRY_ASSIGN(const LoadedManifest loaded, load_manifest(root));
    TRY_ASSIGN(const VerifyRoot where, open_verify_root(root));
    TRY(reverify(where, loaded.manifest));

    ExportReport report;
    const std::vector<PayloadFile> files = payload_files(loaded.manifest);
    report.assets = files.size();

    const fs::path target = output ? root / *output : fs::path();
    if (format == ExportFormat::Bagit) {
        TRY(write_bag(where, loaded, files, target, *output));
        return report;
    }
    std::string document = format == ExportFormat::Sha256sum ? sha256sum_list(files) : prov_json(loaded.manifest);
    if (!output) {
        report.document = std::move(document);
        return report;
    }
    TRY(write_document(where, target, *output, document));
    return report;
}

}  // namespace oskvel
