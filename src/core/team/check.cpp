/*
 * Checks a loaded manifest for everything the loader leaves alone and gathers each fault as a
 * Problem instead of stopping at the first. check_project reads the file and turns conflict
 * markers or a failed load into a single problem; otherwise the manifest goes to Checker.
 * Checker::run checks the project, then indexes every id of each kind, then checks each record in
 * manifest order, then looks for supersession cycles kind by kind, and last reads the pending
 * merge conflicts. The Checker's sets and maps hold string_views into the manifest, so the
 * manifest must outlive it.
 */
#include "core/team/check.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/manifest/conflict_markers.hpp"
#include "core/manifest/ids.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/paths.hpp"
#include "core/team/conflicts.hpp"
#include "core/team/fields.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// The shared tail of every timestamp message: the project's, each record's and superseded.at.
constexpr std::string_view TIMESTAMP_FORM = "is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ";

// Exactly 64 characters, each a digit or 'a' to 'f': a digest with one uppercase 'A', or one of 63
// characters, is refused.
bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// What is wrong with a stored path, or nothing: stored paths are relative, joined by single
// '/', without '.' or '..', and name no file of the tool's own.
std::optional<std::string> path_fault(std::string_view path) {
    if (path.empty()) return "is empty";
    if (path.find('\0') != std::string_view::npos) return "holds a NUL character";
    if (path.front() == '/') return "is absolute";
    // Takes each part between slashes. The bound `<= size` lets a trailing '/' yield one last
    // empty part: for "a/", the part "a" spans 0..1, then start is 2, find gives npos, end is 2
    // and the empty part is refused, as is "a//b".
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return "has an empty, '.' or '..' part";
        start = end + 1;
    }
    // Checked only once the form is right, so a malformed path reports its form fault rather than
    // this one.
    if (is_project_file(path)) return "names the project's own file";
    return std::nullopt;
}

class Checker {
public:
    explicit Checker(const Manifest& m) : m_(m) {}

    // index() must come before the record checks: references() resolves names against the id sets
    // it fills, so a record may name one that appears later in the manifest.
    std::vector<Problem> run() {
        project();
        index();
        for (const Asset& a : m_.assets) asset(a);
        for (const Derivation& d : m_.derivations) derivation(d);
        for (const Evaluation& e : m_.evaluations) evaluation(e);
        cycles<Asset>(m_.assets, RecordKind::Asset);
        cycles<Derivation>(m_.derivations, RecordKind::Derivation);
        cycles<Evaluation>(m_.evaluations, RecordKind::Evaluation);
        conflicts();
        return std::move(out_);
    }

private:
    // Copies every view into the Problem's own strings, so the report stays valid once the
    // manifest is gone.
    void add(std::string_view record, std::string_view id, std::string_view field, std::string_view kind,
             std::string message) {
        out_.push_back(
            Problem{std::string(record), std::string(id), std::string(field), std::string(kind), std::move(message)});
    }

    void timestamp(std::string_view record, std::string_view id, std::string_view field, const std::string& value) {
        if (!parse_utc(value)) {
            add(record, id, field, "form", std::string(field) + " '" + value + "' " + std::string(TIMESTAMP_FORM));
        }
    }

    void digest(std::string_view record, std::string_view id, std::string_view field, const std::string& value) {
        if (!is_digest(value)) {
            add(record, id, field, "form", std::string(field) + " '" + value + "' is not 64 lowercase hex digits");
        }
    }

    void path(std::string_view record, std::string_view id, std::string_view field, const std::string& value) {
        if (auto fault = path_fault(value)) {
            add(record, id, field, "form", std::string(field) + " '" + value + "' " + *fault);
        }
    }

    void slug(std::string_view record, std::string_view id, std::string_view field, const std::string& value) {
        if (!is_valid_slug(value)) {
            add(record, id, field, "form",
                std::string(field) + " '" + value + "' is not a slug " + std::string(SLUG_RULE));
        }
    }

    void project() {
        // The project's id must be a ULID rather than a slug; its problems carry an empty id.
        if (!is_ulid(m_.project.id)) add("project", "", "id", "form", "id '" + m_.project.id + "' is not a ULID");
        timestamp("project", "", "created_at", m_.project.created_at);
    }

    // The ids of each kind, each counted once; a repeated one is a problem where it repeats.
    template <class R>
    void ids(const std::vector<R>& list, RecordKind kind, std::unordered_set<std::string_view>& seen) {
        const std::string_view name = kind_name(kind);
        for (const R& r : list) {
            // Each record's id is checked as a slug here, once, and not again in asset(),
            // derivation() or evaluation().
            slug(name, r.id, "id", r.id);
            // The first record with an id keeps it; each later one is reported, so three assets
            // named "kick" give two duplicate problems.
            if (!seen.insert(r.id).second) {
                add(name, r.id, "id", "duplicate", "id given to an earlier " + std::string(name) + " too");
            }
        }
    }

    void index() {
        ids(m_.assets, RecordKind::Asset, assets_);
        ids(m_.derivations, RecordKind::Derivation, derivations_);
        ids(m_.evaluations, RecordKind::Evaluation, evaluations_);
    }

    bool exists(RecordKind kind, std::string_view id) const {
        switch (kind) {
            case RecordKind::Asset: return assets_.contains(id);
            case RecordKind::Derivation: return derivations_.contains(id);
            case RecordKind::Evaluation: return evaluations_.contains(id);
        }
        // Reached only for a value outside the enum's named kinds.
        return false;
    }

    template <class R>
    void references(const R& r, RecordKind kind) {
        const std::string_view name = kind_name(kind);
        for_each_reference(r, [&](const Reference& ref) {
            if (exists(ref.kind, ref.id)) return;
            // Turns the role a reference plays into the field as it is spelled in the manifest;
            // any other role is used as it stands. A reference may name a record of another kind,
            // and it is looked up among that kind's ids.
            const std::string field = ref.as == "superseded.by" ? "ext.oskvel.superseded"
                                      : ref.as == "input"       ? "inputs"
                                      : ref.as == "output"      ? "outputs"
                                      : ref.as == "candidate"   ? "candidates"
                                                                : std::string(ref.as);
            add(name, r.id, field, "reference",
                std::string(ref.as) + " '" + std::string(ref.id) + "' names no " + std::string(kind_name(ref.kind)));
        });
    }

    // Our own member of a record's ext: an object, whose supersession has its form.
    void own(std::string_view record, std::string_view id, const std::optional<ExtMap>& ext) {
        // A record without ext, or without our member in it, has nothing to check. Each fault
        // below returns, so one malformed member gives one problem. Whether 'by' names an existing
        // record is left to references(), which reports it under superseded.by.
        const json::Value* mine = ext ? ext->find(OWN_EXT_KEY) : nullptr;
        if (mine == nullptr) return;
        if (!mine->is_object()) {
            add(record, id, "ext.oskvel", "form", "ext.oskvel is not an object");
            return;
        }
        const json::Value* superseded = mine->as_object().find("superseded");
        if (superseded == nullptr) return;
        const json::Value* by = superseded->is_object() ? superseded->as_object().find("by") : nullptr;
        const json::Value* at = superseded->is_object() ? superseded->as_object().find("at") : nullptr;
        if (by == nullptr || !by->is_string() || at == nullptr || !at->is_string()) {
            add(record, id, "ext.oskvel.superseded", "form",
                "ext.oskvel.superseded is not an object with the texts 'by' and 'at'");
            return;
        }
        if (!parse_utc(at->as_string())) {
            add(record, id, "ext.oskvel.superseded", "form",
                "superseded.at '" + at->as_string() + "' " + std::string(TIMESTAMP_FORM));
        }
    }

    void asset(const Asset& a) {
        path("asset", a.id, "path", a.path);
        // Only current assets claim their path: a superseded asset never enters paths_, so its
        // successor may use the same path. Of two current assets sharing a path, the later one is
        // reported and names the earlier.
        if (!superseded_by(a.ext)) {
            auto [it, fresh] = paths_.try_emplace(a.path, a.id);
            if (!fresh)
                add("asset", a.id, "path", "duplicate",
                    "path '" + a.path + "' is that of asset '" + std::string(it->second) + "' too");
        }
        digest("asset", a.id, "sha256", a.sha256);
        slug("asset", a.id, "role", a.role);
        timestamp("asset", a.id, "added_at", a.added_at);
        // last_verified is optional and checked only when present.
        if (a.last_verified) timestamp("asset", a.id, "last_verified", *a.last_verified);
        own("asset", a.id, a.ext);
        references(a, RecordKind::Asset);
    }

    void derivation(const Derivation& d) {
        timestamp("derivation", d.id, "created_at", d.created_at);
        // A derivation without a job has no job path or digest to check.
        if (d.job) {
            path("derivation", d.id, "job.path", d.job->path);
            digest("derivation", d.id, "job.sha256", d.job->sha256);
        }
        own("derivation", d.id, d.ext);
        references(d, RecordKind::Derivation);
    }

    void evaluation(const Evaluation& e) {
        // created_at is the comparison record's own text, taken as written.
        if (e.preference && std::find(e.candidates.begin(), e.candidates.end(), *e.preference) == e.candidates.end()) {
            add("evaluation", e.id, "preference", "reference",
                "preference '" + *e.preference + "' is not one of its candidates");
        }
        // The confidence is kept as raw JSON so that any value can be reported as written: 0, 6,
        // 2.5 and "3" are all refused.
        if (e.confidence) {
            const json::Value& c = *e.confidence;
            if (!c.is_u64() || c.as_u64() < 1 || c.as_u64() > 5) {
                add("evaluation", e.id, "confidence", "form",
                    "confidence " + json::to_compact(c) + " is not a whole number from 1 to 5");
            }
        }
        path("evaluation", e.id, "record.path", e.record.path);
        digest("evaluation", e.id, "record.sha256", e.record.sha256);
        own("evaluation", e.id, e.ext);
        references(e, RecordKind::Evaluation);
    }

    // Supersessions lead from older to newer records; one that comes back to where it started
    // leaves no newest record. Each cycle is reported once, at the record where it was entered.
    template <class R>
    void cycles(const std::vector<R>& list, RecordKind kind) {
        // Maps each superseded id to its successor; with a duplicate id, try_emplace keeps the
        // first record's successor.
        std::unordered_map<std::string_view, std::string_view> next;
        for (const R& r : list) {
            if (auto by = superseded_by(r.ext)) next.try_emplace(r.id, *by);
        }
        enum class Mark { Walking, Done };
        std::unordered_map<std::string_view, Mark> mark;
        // From each record, follow successors and mark each id Walking until an id already marked
        // is met or the chain ends. If the walk stops at an id marked Walking in this same walk
        // that still has a successor, the chain closed on itself. A chain that merely ends also
        // stops on a Walking id, which is why next.contains is required too.
        for (const R& r : list) {
            std::vector<std::string_view> walk;
            std::string_view at = r.id;
            while (!mark.contains(at)) {
                mark[at] = Mark::Walking;
                walk.push_back(at);
                auto it = next.find(at);
                if (it == next.end()) break;
                at = it->second;
            }
            // Trace: c -> a, a -> b, b -> a, starting at c: the walk marks c, a, b and stops at a,
            // still Walking, so "a -> b -> a" is reported at a, where the cycle was entered, and c
            // is left out of it.
            if (auto m = mark.find(at); m != mark.end() && m->second == Mark::Walking && next.contains(at)) {
                std::string chain(at);
                auto start = std::find(walk.begin(), walk.end(), at);
                for (auto it = start + 1; it != walk.end(); ++it) chain += " -> " + std::string(*it);
                chain += " -> " + std::string(at);
                add(kind_name(kind), at, "ext.oskvel.superseded", "cycle", "supersession goes round: " + chain);
            }
            // Marking the whole walk Done keeps every later start that reaches these ids from
            // walking them again, so each cycle is reported only once.
            for (std::string_view w : walk) mark[w] = Mark::Done;
        }
    }

    void conflicts() {
        auto pending = pending_conflicts(m_);
        // An unreadable conflict list is reported once as a form problem of the manifest, and no
        // conflict is listed.
        if (!pending) {
            add("manifest", "", "ext.oskvel.conflicts", "form", pending.error());
            return;
        }
        for (const Conflict& c : *pending) {
            // records is never empty: pending_conflicts refuses a conflict without records. Each
            // conflict is reported at its first record.
            const ConflictRecord& first = c.records.front();
            std::string message = "unsettled merge conflict: ";
            for (std::size_t i = 0; i < c.reasons.size(); ++i) message += (i > 0 ? "; " : "") + c.reasons[i];
            // A project record has no id, so the resolve command names it as "project".
            const std::string name = first.kind == "project" ? "project" : first.id;
            message += "; settle it with `oskvel-project resolve --ours " + name + "` or `--theirs " + name + "`";
            add(first.kind, first.id, "", "conflict", std::move(message));
        }
    }

    const Manifest& m_;
    std::vector<Problem> out_;
    // Filled by index() with views into the manifest's ids, one set per kind.
    std::unordered_set<std::string_view> assets_;
    std::unordered_set<std::string_view> derivations_;
    std::unordered_set<std::string_view> evaluations_;
    // Maps each current asset's path to the id of the first asset that claimed it.
    std::unordered_map<std::string_view, std::string_view> paths_;
};

}  // namespace

std::string Problem::line() const {
    // Manifest-level problems already read as whole sentences; the project has an empty id and
    // reads "project: ...", and a record reads "asset 'kick': ...".
    if (record == "manifest") return message;
    if (id.empty()) return record + ": " + message;
    return record + " '" + id + "': " + message;
}

// One Checker per call: run() moves its problems out, so it cannot be run twice.
std::vector<Problem> check_manifest(const Manifest& manifest) { return Checker(manifest).run(); }

std::expected<CheckReport, Error> check_project(const std::filesystem::path& root) {
    TRY(require_project(root));
    const std::filesystem::path file = manifest_path(root);
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected(read_error(file, bytes.error()));
    CheckReport report;
    // Markers are looked for before loading, so that a text merge is reported with its marker
    // lines rather than as a parse failure.
    if (auto markers = find_conflict_markers(*bytes); !markers.empty()) {
        report.problems.push_back(Problem{"manifest", "", "", "markers", conflict_markers_message(markers)});
        return report;
    }
    auto loaded = load_manifest_from_bytes(std::move(*bytes));
    // An early return leaves all three counts at zero.
    if (!loaded) {
        report.problems.push_back(Problem{"manifest", "", "", "load", loaded.error().text()});
        return report;
    }
    const Manifest& m = loaded->manifest;
    report.problems = check_manifest(m);
    report.assets = m.assets.size();
    report.derivations = m.derivations.size();
    report.evaluations = m.evaluations.size();
    return report;
}

}  // namespace oskvel
