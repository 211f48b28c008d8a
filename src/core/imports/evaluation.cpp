/*
 * Imports a comparison record as an evaluation in the manifest. Validation, decoding and mapping
 * candidate labels to asset ids all happen before the manifest change begins. After that, the
 * record's digest is checked against existing evaluations, the referenced assets must exist, and a
 * new id is minted from the candidates. The change is committed last, and a record already
 * imported returns its earlier evaluation id instead of failing.
 */
#include "core/imports/evaluation.hpp"

#include "base/text.hpp"
#include "core/imports/compare_schema.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/ids.hpp"

namespace oskvel {

std::expected<ImportOutcome, ImportError> import_evaluation(const ImportContext& context, json::Value record) {
    // Everything that needs only the record is checked before the lock.
    if (auto valid = compare_validator().validate(record); !valid) {
        return fail(
            "{} does not conform to comparison record v0: {}; the record must validate against '{}' \u2014 "
            "re-export it from oskvel-compare rather than editing it by hand",
            display_path(context.typed_path), escape_controls(valid.error()), COMPARE_SCHEMA);
    }
    // This runs after validation, so its errors cover only the fields the view itself reads.
    auto view = decode_compare_record(record);
    if (!view) {
        return fail("{} is not a valid comparison record: {}", display_path(context.typed_path),
                    escape_controls(view.error()));
    }

    std::vector<std::string> candidates;
    candidates.reserve(view->candidates.size());
    // One candidate without an asset rejects the whole record; no partial evaluation is kept.
    for (const auto& c : view->candidates) {
        if (!c.asset) {
            return fail(
                "a comparison candidate has no 'asset' reference; only project-launched records (every "
                "candidate an asset in this project) can be imported");
        }
        candidates.push_back(*c.asset);
    }
    std::optional<std::string> preference;
    // The preference is stored as the chosen candidate's asset id, not its label: with candidates
    // A→mix and B→master, preference "B" becomes "master".
    if (const auto& label = view->result.preference) {
        for (const auto& c : view->candidates) {
            if (c.label == *label) {
                preference = c.asset;
                break;
            }
        }
        // Every candidate has an asset by this point, so the only way to get here is a label that
        // matches no candidate.
        if (!preference) {
            return fail("the comparison record prefers candidate '{}', which is not among its candidates",
                        escape_controls(*label));
        }
    }
    std::optional<json::Value> confidence = view->result.confidence;
    // An explicit null confidence is stored the same as an absent one.
    if (confidence && confidence->is_null()) confidence.reset();

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(context.root));
    Manifest& manifest = change.manifest();

    // Duplicates are detected by the record file's digest, not its path, and the result is an
    // outcome rather than an error.
    for (const auto& e : manifest.evaluations) {
        if (e.record.sha256 == context.record_sha256) return outcome::EvaluationAlreadyImported{e.id};
    }
    IdSet assets;
    assets.reserve(manifest.assets.size());
    for (const auto& a : manifest.assets) assets.insert(a.id);
    // The set includes superseded assets, so a candidate that names an older version still counts
    // as registered.
    for (const auto& id : candidates) {
        if (!assets.contains(id)) {
            return fail(
                "the comparison record references asset '{}', which is not registered in this project; "
                "`oskvel-project add` it first",
                escape_controls(id));
        }
    }

    // Candidate ids are joined in record order: ["mix", "master"] gives "mix-vs-master", which is
    // slugified and then minted to be unique among evaluation ids.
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
    // The evaluation takes its date from when the comparison was completed, not from the time of
    // import.
    evaluation.created_at = view->completed_at;
    evaluation.record = EvalRecord{context.record.project_path, context.record_sha256, std::nullopt};
    // The report copies the fields before the evaluation is moved into the manifest.
    EvaluationReport report{evaluation.id,         candidates, context.record.project_path,
                            context.record_sha256, preference, confidence};
    manifest.evaluations.push_back(std::move(evaluation));

    // Nothing is written unless the commit succeeds; a failed commit returns its error and no
    // outcome.
    TRY(change.commit());
    return outcome::EvaluationImported{std::move(report)};
}

}  // namespace oskvel
