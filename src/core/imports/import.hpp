// `import`: a separation job record becomes a derivation (with its input and stems as
// assets); a comparison record becomes an evaluation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"
#include "json/reader.hpp"

namespace oskvel {

inline constexpr std::string_view COMPARE_SCHEMA = "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json";
static_assert(COMPARE_SCHEMA.substr(8, SCHEMA_HOST.size()) == SCHEMA_HOST);

// How deeply a job's preset may nest arrays and objects. In the manifest the preset sits inside
// the top-level object, the list of derivations, its derivation and that derivation's params,
// and the whole file must stay within the reader's limit, or no command could load it again.
inline constexpr std::size_t PRESET_ENCLOSING_DEPTH = 4;
inline constexpr std::size_t MAX_PRESET_DEPTH = json::MAX_DEPTH - PRESET_ENCLOSING_DEPTH;

struct ImportedAsset {
    Asset asset;
    bool reused = false;
    std::optional<std::string> supersedes{};  // a re-run: the asset whose file this one replaced
};

struct ImportReport {
    ImportedAsset input;
    std::vector<ImportedAsset> stems;
    std::string derivation;
    std::optional<std::string> supersedes{};  // a re-run: the derivation of the earlier run
};

struct EvaluationReport {
    std::string id;
    std::vector<std::string> candidates;
    std::string record_path;
    std::string record_sha256;
    std::optional<std::string> preference;
    std::optional<json::Value> confidence;
};

namespace outcome {
struct Imported {
    ImportReport report;
};
struct AlreadyImported {
    std::string derivation;
};
struct EvaluationImported {
    EvaluationReport report;
};
struct EvaluationAlreadyImported {
    std::string evaluation;
};
}  // namespace outcome
using ImportOutcome = std::variant<outcome::Imported, outcome::AlreadyImported, outcome::EvaluationImported,
                                   outcome::EvaluationAlreadyImported>;

using ImportError = Error;

// `job` is the path as typed: relative to the root, or absolute.
[[nodiscard]] std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root,
                                                               const std::filesystem::path& job,
                                                               Progress& progress = no_progress());

// How an import treats a job record at a place where an earlier run was imported.
struct ImportOptions {
    // The new run supersedes the earlier one (the current derivation whose job record lies at
    // the same path), and each stem whose file now holds other bytes than its asset records
    // becomes a new asset that supersedes that one. Without it such a stem is refused.
    bool rerun = false;
};

[[nodiscard]] std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root,
                                                               const std::filesystem::path& job,
                                                               const ImportOptions& options,
                                                               Progress& progress = no_progress());

}  // namespace oskvel
