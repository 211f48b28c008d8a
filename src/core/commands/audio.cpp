/*
 * Implements the audio subcommands: turning audio facts on and off for a project, listing them,
 * measuring loudness, and cross-checking evaluations and derivations against the stored facts. The
 * commands that write (on, off, measure) follow one pattern: load a snapshot of the manifest
 * without the lock, read and analyse the stored files, then take the lock through
 * ManifestChange::begin. Under the lock they match each result to an asset by path and recorded
 * sha256, so that an asset registered or changed meanwhile is not given facts about another file.
 * They commit only when something changed. List and check only read the manifest and never take
 * the lock.
 */
#include "core/commands/audio.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "audio/loudness.hpp"
#include "base/file.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "core/hashing.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/own_ext.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/manifest/succession.hpp"
#include "json/reader.hpp"

namespace oskvel {

namespace {

// Guards list, measure and check; audio_on and audio_off do not call it, since they are what
// switch audio on and off.
std::expected<void, Error> require_audio(const Manifest& manifest) {
    if (audio_enabled(manifest)) return {};
    return fail("audio is off in this project; turn it on with 'oskvel-project audio on'");
}

// The indices of the named assets, or of all when none is named.
std::expected<std::vector<std::size_t>, Error> chosen_assets(const Manifest& manifest,
                                                             const std::vector<std::string>& names) {
    // With no names, every index is returned, superseded assets included; each caller filters for
    // itself.
    if (!names.empty()) return find_assets(manifest, names);
    std::vector<std::size_t> all(manifest.assets.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

// One asset's file read as audio for `audio on`.
struct Heard {
    // The key by which audio_on finds this result again in the manifest loaded under the lock.
    std::string path;    // the stored path read
    std::string sha256;  // as recorded when it was read
    // Set when the file was read and matches the record; otherwise `skipped` holds the reason.
    std::optional<AudioAnalysis> analysis;
    std::optional<std::string> skipped;  // why there is no analysis
};

// The reasons are tried in order: an open error gives "unreadable: …", an open that finds no file
// gives "missing", and a failed analysis gives "unreadable: …". An analysis whose digest or size
// differs from the record gives "modified", so facts are only ever kept for the registered
// contents.
Heard hear(const ProjectRoot& root, const Asset& asset, const ChunkHashed& on_chunk) {
    Heard heard{asset.path, asset.sha256, std::nullopt, std::nullopt};
    auto file = open_stored(root, stored_location(asset.path));
    if (!file) {
        heard.skipped = "unreadable: " + unreadable_reason(file.error());
        return heard;
    }
    if (!*file) {
        heard.skipped = "missing";
        return heard;
    }
    auto analysis = analyse_audio((*file)->fd, on_chunk);
    if (!analysis) {
        heard.skipped = "unreadable: " + analysis.error().text();
    } else if (analysis->file.sha256 != asset.sha256 || analysis->file.size != asset.size) {
        heard.skipped = "modified";
    } else {
        heard.analysis = std::move(*analysis);
    }
    return heard;
}

}  // namespace

std::expected<AudioOnReport, Error> audio_on(const std::filesystem::path& root, Progress& progress) {
    TRY(require_project(root));
    // The files are read before the lock, as verify reads them, and only the assets that have
    // no facts yet.
    std::vector<Heard> heard;
    {
        TRY_ASSIGN(const Manifest before, load_records(root));
        TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
        std::vector<const Asset*> todo;
        std::uint64_t bytes = 0;
        for (const Asset& a : before.assets) {
            // A superseded asset is history: the file at its path is its successor's.
            if (stored_audio(a) || is_superseded(a)) continue;
            todo.push_back(&a);
            bytes += a.size;
        }
        // Sized up front so each parallel task writes only its own slot and the tasks share
        // nothing else.
        heard.resize(todo.size());
        const ProgressRun run(progress, todo.size(), bytes);
        const ChunkHashed on_chunk = chunks_to(progress);
        // Each task returns true, so one unreadable file is recorded as skipped rather than
        // stopping the others.
        for_each_index_in_parallel(todo.size(), [&](std::size_t i) {
            heard[i] = hear(where, *todo[i], on_chunk);
            progress.advance(1, 0);
            return true;
        });
    }

    // Re-reads the manifest under the lock; anything that changed since the snapshot is caught by
    // the path and digest match below.
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    AudioOnReport report;
    report.was_enabled = audio_enabled(manifest);
    report.assets = manifest.assets.size();
    // Views into `heard`, which outlives the map; for a path heard twice, emplace keeps the first.
    std::unordered_map<std::string_view, const Heard*> by_path;
    for (const Heard& h : heard) by_path.emplace(h.path, &h);
    // Starts true when audio was off, so merely switching it on is saved even when no asset gains
    // facts.
    bool changed = !report.was_enabled;
    set_audio_enabled(manifest, true);
    for (Asset& asset : manifest.assets) {
        // Assets that already had facts count towards `audio` but are not touched.
        if (stored_audio(asset)) {
            ++report.audio;
            continue;
        }
        if (is_superseded(asset)) continue;
        auto it = by_path.find(asset.path);
        // An asset added or changed since the files were read: what was read is not its file.
        if (it == by_path.end() || it->second->sha256 != asset.sha256) {
            report.skipped.push_back({asset.id, asset.path, "modified"});
            continue;
        }
        const Heard& h = *it->second;
        if (h.skipped) {
            report.skipped.push_back({asset.id, asset.path, *h.skipped});
            continue;
        }
        auto member = audio_member(*h.analysis);
        // A file that is readable but not audio is neither counted nor reported as skipped.
        if (!member) continue;  // not audio
        set_own_ext(asset.ext, AUDIO_MEMBER, std::move(*member));
        changed = true;
        ++report.audio;
        // A damaged file still has its facts stored and is counted, and is additionally listed as
        // damaged with the fault's text.
        if (h.analysis->fault) report.damaged.push_back({asset.id, asset.path, h.analysis->fault->text});
    }
    // When nothing changed, nothing is written.
    if (changed) TRY(change.commit());
    return report;
}

std::expected<AudioOffReport, Error> audio_off(const std::filesystem::path& root) {
    TRY(require_project(root));
    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    AudioOffReport report;
    report.was_enabled = audio_enabled(manifest);
    // Tracks whether any audio member exists, on the project or on an asset, so a manifest that
    // has none is not rewritten.
    bool changed = own_ext(manifest.project.ext, AUDIO_MEMBER) != nullptr;
    set_audio_enabled(manifest, false);
    for (Asset& asset : manifest.assets) {
        if (own_ext(asset.ext, AUDIO_MEMBER) == nullptr) continue;
        erase_own_ext(asset.ext, AUDIO_MEMBER);
        ++report.cleared;
        changed = true;
    }
    if (changed) TRY(change.commit());
    return report;
}

// With names, each named asset is listed, and one without facts is listed with an empty audio
// value. Without names, only assets that hold facts are listed.
std::expected<std::vector<AudioListed>, Error> audio_list(const std::filesystem::path& root,
                                                          const std::vector<std::string>& assets) {
    TRY(require_project(root));
    TRY_ASSIGN(const Manifest manifest, load_records(root));
    TRY(require_audio(manifest));
    TRY_ASSIGN(const std::vector<std::size_t> chosen, chosen_assets(manifest, assets));
    std::vector<AudioListed> listed;
    for (std::size_t i : chosen) {
        const Asset& asset = manifest.assets[i];
        auto audio = stored_audio(asset);
        if (!audio && assets.empty()) continue;  // the listing of all shows the audio files
        listed.push_back({asset, std::move(audio)});
    }
    return listed;
}

namespace {

// The files opened at once for measuring: enough to keep every core busy, few enough to stay
// far below any limit on open files.
constexpr std::size_t MEASURE_BATCH = 64;

}  // namespace

// Files are opened in order and measured a batch at a time. Only the size is compared with the
// record here, not the digest; under the lock a result is stored only when the asset's sha256 is
// still the one recorded when it was read. The report lists what was skipped before the lock and
// what was measured after.
std::expected<AudioMeasureReport, Error> audio_measure(const std::filesystem::path& root,
                                                       const std::vector<std::string>& assets) {
    TRY(require_project(root));
    AudioMeasureReport report;
    // Measured before the lock: the loudness of each file, by the path it was read at.
    struct Measured {
        std::string path;
        std::string sha256;
        Loudness loudness;
    };
    std::vector<Measured> measured;
    {
        TRY_ASSIGN(const Manifest before, load_records(root));
        TRY(require_audio(before));
        TRY_ASSIGN(const std::vector<std::size_t> chosen, chosen_assets(before, assets));
        TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
        std::vector<const Asset*> todo;
        std::vector<Fd> files;
        auto flush = [&]() -> std::expected<void, Error> {
            auto outcomes = measure_loudness_each(files);
            for (std::size_t k = 0; k < outcomes.size(); ++k) {
                const Asset& a = *todo[k];
                // The four outcomes: a read error, a loudness, an audio fault reported as damaged,
                // or a file that turned out not to be audio.
                if (!outcomes[k]) {
                    report.skipped.push_back({a.id, a.path, "unreadable: " + outcomes[k].error().text()});
                } else if (const auto* loud = std::get_if<Loudness>(&*outcomes[k])) {
                    measured.push_back({a.path, a.sha256, *loud});
                } else if (const auto* fault = std::get_if<AudioFault>(&*outcomes[k])) {
                    report.skipped.push_back({a.id, a.path, "damaged: " + fault->text});
                } else {
                    report.skipped.push_back({a.id, a.path, "not audio"});
                }
            }
            todo.clear();
            files.clear();
            return {};
        };
        for (std::size_t i : chosen) {
            const Asset& a = before.assets[i];
            if (is_superseded(a)) {
                // A superseded or non-audio asset is reported only when it was named; a run over
                // all assets passes over it quietly.
                if (!assets.empty()) report.skipped.push_back({a.id, a.path, "superseded"});
                continue;
            }
            if (!stored_audio(a)) {
                if (!assets.empty()) report.skipped.push_back({a.id, a.path, "not audio"});
                continue;
            }
            auto file = open_stored(where, stored_location(a.path));
            if (!file) {
                report.skipped.push_back({a.id, a.path, "unreadable: " + unreadable_reason(file.error())});
                continue;
            }
            if (!*file) {
                report.skipped.push_back({a.id, a.path, "missing"});
                continue;
            }
            // A size that differs from the record is a cheap sign of changed contents, caught
            // before the file is read at all.
            if (static_cast<std::uint64_t>((*file)->status.st_size) != a.size) {
                report.skipped.push_back({a.id, a.path, "modified"});
                continue;
            }
            todo.push_back(&a);
            files.push_back(std::move((*file)->fd));
            // Flushing at MEASURE_BATCH caps the number of descriptors held open at once.
            if (files.size() == MEASURE_BATCH) TRY(flush());
        }
        // Measures whatever is left in the last, partial batch; with nothing left, the flush does
        // nothing.
        TRY(flush());
    }
    // Nothing to store, so the lock is never taken; the skipped entries are still returned.
    if (measured.empty()) return report;

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    // Audio may have been switched off since the snapshot was checked, so it is required again
    // under the lock.
    TRY(require_audio(manifest));
    std::unordered_map<std::string_view, const Measured*> by_path;
    for (const Measured& m : measured) by_path.emplace(m.path, &m);
    bool changed = false;
    for (Asset& asset : manifest.assets) {
        if (is_superseded(asset)) continue;
        auto it = by_path.find(asset.path);
        if (it == by_path.end()) continue;
        // The audio member is looked up directly in the extension object so that it can be changed
        // in place.
        json::Value* audio = nullptr;
        if (asset.ext) {
            if (json::Value* own = asset.ext->find(OWN_EXT_KEY); own != nullptr && own->is_object()) {
                audio = own->as_object().find(AUDIO_MEMBER);
            }
        }
        // An asset that lost its audio member, or whose sha256 changed since it was measured, is
        // passed over without being reported.
        if (audio == nullptr || !audio->is_object() || asset.sha256 != it->second->sha256) continue;
        const Loudness& l = it->second->loudness;
        // Rounds to two decimals, e.g. -14.236 → -1423.6 → -1424 → -14.24; a missing value becomes
        // JSON null. The loudness range is always a number.
        auto number_or_null = [](const std::optional<double>& v) {
            return v ? json::Value(std::round(*v * 100.0) / 100.0) : json::Value{};
        };
        json::Object loudness;
        loudness.push_back("integrated_lufs", number_or_null(l.integrated_lufs));
        loudness.push_back("range_lu", json::Value(std::round(l.range_lu * 100.0) / 100.0));
        loudness.push_back("true_peak_dbtp", number_or_null(l.true_peak_dbtp));
        // Replaces any loudness stored by an earlier measurement.
        audio->as_object().insert_or_assign("loudness", std::move(loudness));
        changed = true;
        // Reports the asset with its facts read again, so they include the loudness just stored.
        report.measured.push_back({asset, stored_audio(asset)});
    }
    if (changed) TRY(change.commit());
    return report;
}

namespace {

// These helpers give null or nullopt when the key is absent or holds the wrong type, so malformed
// records are skipped rather than failing.
const json::Object* object_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v != nullptr && v->is_object() ? &v->as_object() : nullptr;
}

const std::string* string_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Accepts a number stored as a double, an unsigned integer or a signed integer.
std::optional<double> number_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_double()) return v->as_double();
    if (v->is_u64()) return static_cast<double>(v->as_u64());
    if (v->is_i64()) return static_cast<double>(v->as_i64());
    return std::nullopt;
}

// Loudness figures in messages are given with one decimal.
std::string lu(double value) { return decimal_text(value, 1); }

// The findings of one comparison record, as read from its file.
void check_comparison(const Manifest& manifest, const Evaluation& evaluation, const json::Object& record,
                      std::vector<std::string>& findings) {
    const std::string eval = escape_controls(evaluation.id);
    const json::Value* candidates = record.find("candidates");
    // A record without a candidates array yields no findings.
    if (candidates == nullptr || !candidates->is_array()) return;
    // The own loudness of each label's asset, and what the record claims of it.
    struct Matched {
        std::string label;
        std::optional<double> own;
        double gain = 0;
    };
    std::vector<Matched> matched;
    const json::Object* match = nullptr;
    if (const json::Object* playback = object_member(record, "playback")) {
        match = object_member(*playback, "loudness_match");
    }
    const json::Value* enabled = match != nullptr ? match->find("enabled") : nullptr;
    // Claims are checked only when playback.loudness_match.enabled is the boolean true; any other
    // value means no matching was claimed.
    const json::Object* claimed = enabled != nullptr && enabled->is_bool() && enabled->as_bool()
                                      ? object_member(*match, "candidates")
                                      : nullptr;
    for (const json::Value& c : candidates->as_array()) {
        if (!c.is_object()) continue;
        const json::Object& candidate = c.as_object();
        const std::string* asset_id = string_member(candidate, "asset");
        const std::string* label = string_member(candidate, "label");
        const std::string* sha256 = string_member(candidate, "sha256");
        // Entries lacking an asset or a label are skipped; the sha256 is optional and is compared
        // only when present.
        if (asset_id == nullptr || label == nullptr) continue;
        auto found = find_asset(manifest, *asset_id);
        if (!found) continue;  // a dangling name: status reports it
        const Asset& asset = manifest.assets[*found];
        if (sha256 != nullptr && *sha256 != asset.sha256) {
            findings.push_back(compose(
                "evaluation '{}': candidate '{}' was heard as sha256 {}, but asset '{}' is registered as {}", eval,
                escape_controls(*label), escape_controls(*sha256), escape_controls(asset.id), asset.sha256));
        }
        if (claimed == nullptr) continue;
        const json::Object* claim = object_member(*claimed, *label);
        const auto stored = stored_audio(asset);
        if (claim == nullptr || !stored || !stored->loudness) continue;  // not measured: nothing to hold it to
        const std::optional<double> own = stored->loudness->integrated_lufs;
        const std::optional<double> said = number_member(*claim, "measured_lufs");
        const json::Value* said_value = claim->find("measured_lufs");
        // An explicit null claims silence; an absent key claims nothing, so it sets neither `said`
        // nor `said_null`.
        const bool said_null = said_value != nullptr && said_value->is_null();
        // The three mismatches are: two numbers further apart than the tolerance, a number claimed
        // for an asset that measures none, and null (silence) claimed for an asset that does
        // measure a loudness.
        if (said && own && std::abs(*said - *own) > LOUDNESS_TOLERANCE_LU) {
            findings.push_back(compose("evaluation '{}': candidate '{}' claims {} LUFS, asset '{}' measures {} LUFS",
                                       eval, escape_controls(*label), lu(*said), escape_controls(asset.id), lu(*own)));
        } else if ((said && !own) || (said_null && own)) {
            findings.push_back(compose("evaluation '{}': candidate '{}' claims {} LUFS, asset '{}' measures {}", eval,
                                       escape_controls(*label), said ? lu(*said) : std::string("no"),
                                       escape_controls(asset.id), own ? lu(*own) + " LUFS" : "silence"));
        }
        // A gain is kept even when the asset's own loudness is unknown; such entries are left out
        // of the spread below.
        if (auto gain = number_member(*claim, "gain_db")) matched.push_back({*label, own, *gain});
    }
    // Matched loudness: each candidate's own loudness with the gain applied to it comes to one
    // level, within the tolerance.
    std::optional<double> low;
    std::optional<double> high;
    for (const Matched& m : matched) {
        if (!m.own) continue;
        // For example, own -16 with gain +2 and own -13 with gain -1 both give -14, a spread of 0.
        // Own -16 with gain 0 against -13 gives a spread of 3, which is reported when above the
        // tolerance.
        const double level = *m.own + m.gain;
        low = low ? std::min(*low, level) : level;
        high = high ? std::max(*high, level) : level;
    }
    if (low && high && *high - *low > LOUDNESS_TOLERANCE_LU) {
        findings.push_back(
            compose("evaluation '{}': the gains applied leave the candidates {} LU apart by the measured loudness",
                    eval, lu(*high - *low)));
    }
}

// Only the first input is compared, as the source, against each output that has audio facts. The
// sample rate is compared first; frame counts are compared only when the rates agree and both
// counts are known. So each output gives at most one finding.
void check_derivation(const Manifest& manifest, const Derivation& derivation, std::vector<std::string>& findings) {
    if (derivation.inputs.empty()) return;
    auto input = find_asset(manifest, derivation.inputs.front());
    if (!input) return;
    const Asset& mix = manifest.assets[*input];
    const auto mix_audio = stored_audio(mix);
    if (!mix_audio) return;
    const std::string name = escape_controls(derivation.id);
    for (const std::string& output : derivation.outputs) {
        auto found = find_asset(manifest, output);
        if (!found) continue;
        const Asset& stem = manifest.assets[*found];
        const auto stem_audio = stored_audio(stem);
        if (!stem_audio) continue;
        if (stem_audio->facts.sample_rate != mix_audio->facts.sample_rate) {
            findings.push_back(compose("derivation '{}': output '{}' is at {} Hz, input '{}' at {} Hz", name,
                                       escape_controls(stem.id), stem_audio->facts.sample_rate, escape_controls(mix.id),
                                       mix_audio->facts.sample_rate));
        } else if (stem_audio->facts.frames && mix_audio->facts.frames &&
                   *stem_audio->facts.frames != *mix_audio->facts.frames) {
            findings.push_back(compose("derivation '{}': output '{}' has {} frames, input '{}' has {}", name,
                                       escape_controls(stem.id), *stem_audio->facts.frames, escape_controls(mix.id),
                                       *mix_audio->facts.frames));
        }
    }
}

}  // namespace

// Reads only: no lock is taken and nothing is written; every problem becomes a finding rather than
// an error.
std::expected<AudioCheckReport, Error> audio_check(const std::filesystem::path& root) {
    TRY(require_project(root));
    TRY_ASSIGN(const Manifest manifest, load_records(root));
    TRY(require_audio(manifest));
    TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
    AudioCheckReport report;
    for (const Evaluation& evaluation : manifest.evaluations) {
        ++report.evaluations;
        auto file = open_stored(where, stored_location(evaluation.record.path));
        // Starts as an error, so that an open error, an absent file and a failed read all fall
        // into the single branch below.
        std::expected<std::string, IoError> bytes = std::unexpected(IoError{ENOENT});
        if (file && *file) bytes = read_whole_file((*file)->fd);
        if (!file || !*file || !bytes) {
            report.findings.push_back(compose("evaluation '{}': cannot read its comparison record {}",
                                              escape_controls(evaluation.id), escape_controls(evaluation.record.path)));
            continue;
        }
        auto value = json::parse(*bytes);
        // Text that does not parse, or that parses to something other than an object, is reported
        // the same way.
        if (!value || !value->is_object()) {
            report.findings.push_back(compose("evaluation '{}': its comparison record {} is not JSON",
                                              escape_controls(evaluation.id), escape_controls(evaluation.record.path)));
            continue;
        }
        check_comparison(manifest, evaluation, value->as_object(), report.findings);
    }
    for (const Derivation& derivation : manifest.derivations) {
        ++report.derivations;
        check_derivation(manifest, derivation, report.findings);
    }
    return report;
}

}  // namespace oskvel
