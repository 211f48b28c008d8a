#include "core/commands/relocate.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "core/manifest/change.hpp"
#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/stored_files.hpp"
#include "core/manifest/succession.hpp"

namespace oskvel {

namespace {

constexpr UnresolvedMessages UNRESOLVED{
    .not_found = "no such file: {}",
    .io = "cannot read {}: {}",
    .outside = "{} resolves outside the project root; an asset can only be relocated inside the project",
};

// One file to move: where the manifest says it is, where it is now, and what it must hold.
struct Move {
    Relocated::Kind kind;
    std::size_t index;  // into the manifest's list of its kind
    std::string id;
    std::string old_path;
    std::filesystem::path typed;  // the new place as the user would type it
    std::string sha256;
    std::optional<std::uint64_t> size;  // assets only
    std::string new_path{};             // as confined
    FileDigest found{};
};

// What `from` names among the current records, each with its new place below `to`: a record's
// own path, or a folder. Nothing when it names neither.
std::vector<Move> plan(const Manifest& m, const std::string& from, const std::filesystem::path& to) {
    const std::string old = normalize_project_path(from);
    std::vector<Move> moves;
    auto place = [&](std::string_view stored) -> std::optional<std::filesystem::path> {
        const std::string path = normalize_project_path(stored);
        if (path == old) return to;
        if (!old.empty() && !at_or_below(path, old)) return std::nullopt;
        if (old.empty() && path.empty()) return std::nullopt;
        return to / std::filesystem::path(old.empty() ? path : path.substr(old.size() + 1));
    };
    for (std::size_t i = 0; i < m.assets.size(); ++i) {
        const Asset& a = m.assets[i];
        if (is_superseded(a)) continue;
        if (auto where = place(a.path))
            moves.push_back({Relocated::Kind::Asset, i, a.id, a.path, *where, a.sha256, a.size});
    }
    for (std::size_t i = 0; i < m.derivations.size(); ++i) {
        const Derivation& d = m.derivations[i];
        if (!d.job || is_superseded(d)) continue;
        if (auto where = place(d.job->path)) {
            moves.push_back({Relocated::Kind::JobRecord, i, d.id, d.job->path, *where, d.job->sha256, std::nullopt});
        }
    }
    for (std::size_t i = 0; i < m.evaluations.size(); ++i) {
        const EvalRecord& r = m.evaluations[i].record;
        if (auto where = place(r.path)) {
            moves.push_back(
                {Relocated::Kind::ComparisonRecord, i, m.evaluations[i].id, r.path, *where, r.sha256, std::nullopt});
        }
    }
    return moves;
}

// Confines, checks and hashes the file at each new place, on all cores; the error of the first
// move in order that fails.
std::expected<void, Error> hash_moves(const std::filesystem::path& root, std::vector<Move>& moves) {
    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    auto failure = first_failure_in_parallel<Error>(moves.size(), [&](std::size_t k) -> std::expected<void, Error> {
        Move& move = moves[k];
        auto inside = canonical_inside(root, canonical, move.typed);
        if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(move.typed), UNRESOLVED));
        TRY(check_registrable(*inside, move.typed, "relocating"));
        auto digest = sha256_confined(*inside);
        if (!digest) return std::unexpected(read_error(move.typed, digest.error()));
        move.new_path = std::move(inside->project_path);
        move.found = std::move(*digest);
        return {};
    });
    if (failure) return std::unexpected(std::move(failure->error));
    return {};
}

std::string_view what(const Move& move) {
    switch (move.kind) {
        case Relocated::Kind::Asset: return "asset";
        case Relocated::Kind::JobRecord: return "the job record of derivation";
        case Relocated::Kind::ComparisonRecord: return "the comparison record of evaluation";
    }
    return "asset";
}

}  // namespace

std::expected<Relocated, Error> relocate(const std::filesystem::path& root, const std::string& asset,
                                         const std::filesystem::path& new_path) {
    TRY(require_project(root));
    if (new_path.is_absolute()) {
        return fail("{} is an absolute path; pass a path relative to the project root", display_path(new_path));
    }

    TRY_ASSIGN(const std::filesystem::path canonical, canonical_root(root));
    auto inside = canonical_inside(root, canonical, new_path);
    if (!inside) return std::unexpected(unresolved_error(inside.error(), display_path(new_path), UNRESOLVED));
    TRY(check_registrable(*inside, new_path, "relocating"));
    // The file is hashed before the lock is taken, as add does: the time under the lock must not
    // grow with the file.
    auto digest = sha256_confined(*inside);
    if (!digest) return std::unexpected(read_error(new_path, digest.error()));

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    TRY_ASSIGN(const std::size_t index, find_asset(manifest, asset));

    for (const Asset& other : manifest.assets) {
        if (other.path == inside->project_path) return std::unexpected(already_registered(other));
    }
    Asset& moved = manifest.assets[index];
    if (digest->size != moved.size || digest->sha256 != moved.sha256) {
        return fail("{} does not hold the recorded bytes of asset '{}'; add it as a new asset instead",
                    display_path(new_path), escape_controls(moved.id));
    }

    Relocated report{moved.id, moved.path, inside->project_path};
    moved.path = std::move(inside->project_path);
    TRY(change.commit());
    return report;
}

std::expected<std::vector<Relocated>, Error> relocate_all(const std::filesystem::path& root, const std::string& from,
                                                          const std::filesystem::path& to) {
    TRY(require_project(root));
    // An asset is relocated as it always was, with its own words (a manifest that cannot be
    // loaded too).
    auto before = load_records(root);
    if (!before || find_asset(*before, from)) {
        TRY_ASSIGN(Relocated one, relocate(root, from, to));
        return std::vector{std::move(one)};
    }
    if (to.is_absolute()) {
        return fail("{} is an absolute path; pass a path relative to the project root", display_path(to));
    }
    // Planned and hashed before the lock, as a single relocate hashes; under the lock the plan
    // must still be the same.
    std::vector<Move> moves = plan(*before, from, to);
    if (moves.empty()) return fail("no asset '{}' in this project", escape_controls(from));
    TRY(hash_moves(root, moves));

    TRY_ASSIGN(ManifestChange change, ManifestChange::begin(root));
    Manifest& manifest = change.manifest();
    const std::vector<Move> now = plan(manifest, from, to);
    const bool same = now.size() == moves.size() && std::ranges::equal(now, moves, [](const Move& a, const Move& b) {
                          return a.kind == b.kind && a.index == b.index && a.old_path == b.old_path &&
                                 a.sha256 == b.sha256;
                      });
    if (!same)
        return fail("the manifest changed while {} was being relocated; run relocate again", escape_controls(from));

    // A new place may be registered to nothing that stays where it is.
    std::unordered_set<std::string_view> moving;
    for (const Move& m : moves) moving.insert(m.old_path);
    auto taken = [&](std::string_view path) { return !moving.contains(path); };
    for (const Move& m : moves) {
        for (const Asset& a : manifest.assets) {
            if (!is_superseded(a) && a.path == m.new_path && taken(a.path))
                return std::unexpected(already_registered(a));
        }
        for (const Derivation& d : manifest.derivations) {
            if (d.job && !is_superseded(d) && d.job->path == m.new_path && taken(d.job->path)) {
                return fail("{} is already the job record of derivation '{}'", escape_controls(m.new_path),
                            escape_controls(d.id));
            }
        }
        for (const Evaluation& e : manifest.evaluations) {
            if (e.record.path == m.new_path && taken(e.record.path)) {
                return fail("{} is already the comparison record of evaluation '{}'", escape_controls(m.new_path),
                            escape_controls(e.id));
            }
        }
        const bool same_bytes = m.found.sha256 == m.sha256 && (!m.size || *m.size == m.found.size);
        if (!same_bytes) {
            return fail("{} does not hold the recorded bytes of {} '{}'; nothing was relocated", display_path(m.typed),
                        what(m), escape_controls(m.id));
        }
    }

    std::vector<Relocated> report;
    report.reserve(moves.size());
    for (Move& m : moves) {
        switch (m.kind) {
            case Relocated::Kind::Asset: manifest.assets[m.index].path = m.new_path; break;
            case Relocated::Kind::JobRecord: manifest.derivations[m.index].job->path = m.new_path; break;
            case Relocated::Kind::ComparisonRecord: manifest.evaluations[m.index].record.path = m.new_path; break;
        }
        report.push_back({std::move(m.id), std::move(m.old_path), std::move(m.new_path), m.kind});
    }
    TRY(change.commit());
    return report;
}

}  // namespace oskvel
