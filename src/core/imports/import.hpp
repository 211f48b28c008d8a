// `import`: a separation job record becomes a derivation (with its input and stems as
// assets); a comparison record becomes an evaluation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/records.hpp"
#include "json/reader.hpp"

namespace oskvel {

inline constexpr std::string_view COMPARE_SCHEMA =
    "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json";
static_assert(COMPARE_SCHEMA.substr(8, SCHEMA_HOST.size()) == SCHEMA_HOST);

// How deeply a job's preset may nest arrays and objects. In the manifest the preset sits inside
// the top-level object, the list of derivations, its derivation and that derivation's params,
// and the whole file must stay within the reader's limit, or no command could load it again.
inline constexpr std::size_t PRESET_ENCLOSING_DEPTH = 4;
inline constexpr std::size_t MAX_PRESET_DEPTH = json::MAX_DEPTH - PRESET_ENCLOSING_DEPTH;

struct ImportedAsset {
    Asset asset;
    bool reused = false;
};

struct ImportReport {
    ImportedAsset input;
    std::vector<ImportedAsset> stems;
    std::string derivation;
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
struct Imported { ImportReport report; };
struct AlreadyImported { std::string derivation; };
struct EvaluationImported { EvaluationReport report; };
struct EvaluationAlreadyImported { std::string evaluation; };
}  // namespace outcome
using ImportOutcome = std::variant<outcome::Imported, outcome::AlreadyImported, outcome::EvaluationImported,
                                   outcome::EvaluationAlreadyImported>;

namespace import_error {
struct Load { LoadError error; };
struct NoSuchJob { std::filesystem::path path; };
struct Read { std::filesystem::path path; IoError error; };
struct JobOutsideRoot { std::filesystem::path path; };
struct InvalidJob { std::filesystem::path path; std::string detail; };  // parse or decode error text
struct UnknownSchema { std::string found; };
struct JobNotSuccessful { std::string outcome; };
struct BadTimestamp { std::uint64_t seconds; };
struct PresetTooDeep { std::size_t depth; };  // nesting of the preset, beyond MAX_PRESET_DEPTH
struct StemNotFound { std::filesystem::path path; };
struct ReadStem { std::filesystem::path path; IoError error; };
struct StemOutsideRoot { std::filesystem::path path; };
struct AbsoluteInput { std::string input_path; };
struct InputNotFound { std::string input_path; };
struct ReadInput { std::string input_path; IoError error; };
struct InputOutsideRoot { std::string input_path; };
struct InputChanged { std::string path; std::string current; std::string recorded; };
struct InputConflict { std::string path; std::string registered; std::string current; };
struct StemConflict { std::string path; std::string registered; std::string current; };
struct Write { IoError error; };
struct NonConformingComparison { std::filesystem::path path; std::string violation; };
struct InvalidComparison { std::filesystem::path path; std::string detail; };
struct CandidateWithoutAsset {};
struct UnregisteredAsset { std::string id; };
struct PreferenceNotCandidate { std::string label; };
struct NotUtf8 { std::filesystem::path path; };
struct OwnFile { std::filesystem::path path; };
}  // namespace import_error

using ImportError =
    std::variant<import_error::Load, import_error::NoSuchJob, import_error::Read, import_error::JobOutsideRoot,
                 import_error::InvalidJob, import_error::UnknownSchema, import_error::JobNotSuccessful,
                 import_error::BadTimestamp, import_error::PresetTooDeep, import_error::StemNotFound,
                 import_error::ReadStem, import_error::StemOutsideRoot, import_error::AbsoluteInput,
                 import_error::InputNotFound, import_error::ReadInput, import_error::InputOutsideRoot,
                 import_error::InputChanged, import_error::InputConflict, import_error::StemConflict,
                 import_error::Write, import_error::NonConformingComparison, import_error::InvalidComparison,
                 import_error::CandidateWithoutAsset, import_error::UnregisteredAsset,
                 import_error::PreferenceNotCandidate, import_error::NotUtf8, import_error::OwnFile>;

[[nodiscard]] std::string error_text(const ImportError& e);

// `job` is the path as typed: relative to the root, or absolute.
[[nodiscard]] std::expected<ImportOutcome, ImportError> import(const std::filesystem::path& root,
                                                               const std::filesystem::path& job);

}  // namespace oskvel
