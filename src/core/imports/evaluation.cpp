#include "core/imports/evaluation.hpp"

#include "core/imports/compare_schema.hpp"
#include "core/lock/project_lock.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/save.hpp"

namespace oskvel {

namespace ie = import_error;

std::expected<ImportOutcome, ImportError> import_evaluation(const std::filesystem::path& root,
                                                            const std::filesystem::path& manifest_file,
                                                            const std::filesystem::path& typed_path,
                                                            const std::string& record_path,
                                                            const std::string& record_sha256, json::Value record) {
    // Everything that needs only the record is checked before the lock.
    if (auto valid = compare_validator().validate(record); !valid) {
        return std::unexpected(ie::NonConformingComparison{typed_path, std::move(valid.error())});
    }
    auto view = decode_compare_record(record);
    if (!view) return std::unexpected(ie::InvalidComparison{typed_path, std::move(view.error())});

    std::vector<std::string> candidates;
    candidates.reserve(view->candidates.size());
    for (const auto& c : view->candidates) {
        if (!c.asset) return std::unexpected(ie::CandidateWithoutAsset{});
        candidates.push_back(*c.asset);
    }
    std::optional<std::string> preference;
    if (const auto& label = view->result.preference) {
        for (const auto& c : view->candidates) {
            if (c.label == *label) {
                preference = c.asset;
                break;
            }
        }
        if (!preference) return std::unexpected(ie::PreferenceNotCandidate{*label});
    }
    std::optional<json::Value> confidence = view->result.confidence;
    if (confidence && confidence->is_null()) confidence.reset();

    auto lock = ProjectLock::acquire(root);
    if (!lock) return std::unexpected(ie::Write{lock.error()});
    auto loaded = load_records(root);
    if (!loaded) return std::unexpected(ie::Load{std::move(loaded.error())});
    Manifest& manifest = *loaded;

    for (const auto& e : manifest.evaluations) {
        if (e.record.sha256 == record_sha256) return outcome::EvaluationAlreadyImported{e.id};
    }
    IdSet assets;
    assets.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) assets.insert(a.id);
    for (const auto& id : candidates) {
        if (!assets.contains(id)) return std::unexpected(ie::UnregisteredAsset{id});
    }

    std::string joined;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i) joined += "-vs-";
        joined += candidates[i];
    }
    IdSet evaluation_ids;
    evaluation_ids.reserve(manifest.evaluations.size());
    for (const auto& e : manifest.evaluations) evaluation_ids.insert(e.id);

    Evaluation evaluation;
    evaluation.id = mint_id(slugify(joined), evaluation_ids);
    evaluation.candidates = candidates;
    evaluation.preference = preference;
    evaluation.confidence = confidence;
    evaluation.created_at = view->completed_at;
    evaluation.record = EvalRecord{record_path, record_sha256, std::nullopt};
    EvaluationReport report{evaluation.id, candidates, record_path, record_sha256, preference, confidence};
    manifest.evaluations.push_back(std::move(evaluation));

    if (auto w = save_manifest(*lock, manifest_file, manifest); !w) {
        return std::unexpected(ie::Write{w.error()});
    }
    return outcome::EvaluationImported{std::move(report)};
}

}  // namespace oskvel
