/*
 * Finds where one asset came from and where it went by walking a manifest upward through the
 * derivations that output it and downward through those that read it. Each walk gives a flat list
 * of steps tagged with their depth. trace loads the records, and trace_asset resolves the asset,
 * builds References, runs both walks and collects the evaluations that name the asset. With
 * verification, check_chain gathers each file on the trace once and re-hashes them in one batch,
 * then maps the statuses back by position.
 */
#include "core/lineage/trace.hpp"

#include <algorithm>

#include "core/manifest/load.hpp"
#include "core/manifest/lookup.hpp"
#include "core/manifest/stored_files.hpp"

namespace oskvel {

namespace {

enum class Direction { Up, Down };

// A walk with a stack of its own, not recursion: a hand-made chain may be as long as the
// manifest. Each derivation is followed once; every later meeting is a repeat.
std::vector<ChainStep> walk(const Manifest& m, const References& refs, std::size_t subject, Direction dir) {
    // An asset entry points at the id string inside the manifest, which nothing changes during the
    // walk.
    struct Pending {
        bool derivation;
        std::size_t depth;
        std::size_t index;      // derivation
        const std::string* id;  // asset
    };
    std::vector<ChainStep> out;
    std::vector<bool> followed(m.derivations.size(), false);
    std::vector<Pending> stack;
    auto push_derivations = [&](const std::string& asset_id, std::size_t depth) {
        const AssetUses& uses = refs.uses(asset_id);
        const auto& list = dir == Direction::Up ? uses.output_of : uses.input_of;
        // Pushing in reverse pops the first record first, so steps come out in manifest order,
        // each before what follows from it.
        for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back({true, depth, *it, nullptr});
    };
    push_derivations(m.assets[subject].id, 0);
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (p.derivation) {
            // A repeat is still emitted but not expanded, which ends any cycle. Up from A, made by
            // d0 from B, which d1 made from C, the steps are d0 (0), B (1), d1 (2), C (3).
            const bool repeated = followed[p.index];
            out.push_back({true, p.depth, p.index, repeated, {}});
            if (repeated) continue;
            followed[p.index] = true;
            const Derivation& d = m.derivations[p.index];
            const auto& ids = dir == Direction::Up ? d.inputs : d.outputs;
            for (auto it = ids.rbegin(); it != ids.rend(); ++it) stack.push_back({false, p.depth + 1, 0, &*it});
            continue;
        }
        // A known id continues the walk one level deeper; an unknown one ends its branch as a
        // NO_ASSET step carrying the id text.
        if (auto index = refs.asset(*p.id)) {
            out.push_back({false, p.depth, *index, false, {}});
            push_derivations(*p.id, p.depth + 1);
        } else {
            out.push_back({false, p.depth, NO_ASSET, false, *p.id});
        }
    }
    return out;
}

// Every file on the chains, each once, re-hashed together on all cores.
std::expected<ChainChecks, Error> check_chain(const std::filesystem::path& root, const Trace& t) {
    // owners and files grow together, so statuses[i] belongs to owners[i].
    const Manifest& m = t.manifest;
    ChainChecks checks;
    checks.assets.resize(m.assets.size());
    checks.jobs.resize(m.derivations.size());
    checks.records.resize(m.evaluations.size());

    enum class Owner { Asset, Job, Record };
    std::vector<std::pair<Owner, std::size_t>> owners;
    std::vector<RecordedFile> files;
    std::vector<bool> asset_seen(m.assets.size(), false);
    std::vector<bool> job_seen(m.derivations.size(), false);
    auto add_asset = [&](std::size_t i) {
        // A dangling id has no file, and an asset can appear on both chains or on one chain twice.
        if (i == NO_ASSET || asset_seen[i]) return;
        asset_seen[i] = true;
        owners.emplace_back(Owner::Asset, i);
        files.emplace_back(&m.assets[i]);
    };
    // The traced asset goes first.
    add_asset(t.asset);
    for (const auto* chain : {&t.upstream, &t.downstream}) {
        for (const ChainStep& step : *chain) {
            if (!step.derivation) {
                add_asset(step.index);
                continue;
            }
            const Derivation& d = m.derivations[step.index];
            // Only a derivation with a job record has a file to check.
            if (step.repeated || !d.job || job_seen[step.index]) continue;
            job_seen[step.index] = true;
            owners.emplace_back(Owner::Job, step.index);
            files.emplace_back(&d);
        }
    }
    // The evaluation indices come from a set_union and are already distinct.
    for (std::size_t e : t.evaluations) {
        owners.emplace_back(Owner::Record, e);
        files.emplace_back(&m.evaluations[e]);
    }

    TRY_ASSIGN(const ProjectRoot where, open_project_root(root));
    TRY_ASSIGN(const std::vector<Status> statuses, check_recorded(where, files));
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const auto [owner, index] = owners[i];
        auto& slot = owner == Owner::Asset ? checks.assets[index]
                     : owner == Owner::Job ? checks.jobs[index]
                                           : checks.records[index];
        slot = statuses[i];
        // Only these three statuses are tallied, and all_verified reads just modified and missing.
        switch (statuses[i]) {
            case Status::Verified: ++checks.verified; break;
            case Status::Modified: ++checks.modified; break;
            case Status::Missing: ++checks.missing; break;
            case Status::Unreadable:
            case Status::Skipped: break;  // check_recorded gives neither
        }
    }
    return checks;
}

}  // namespace

// Each derivation is followed once per walk, so the steps that are not repeats count distinct
// derivations.
std::size_t Trace::derivation_count(const std::vector<ChainStep>& chain) {
    return static_cast<std::size_t>(
        std::ranges::count_if(chain, [](const ChainStep& s) { return s.derivation && !s.repeated; }));
}

std::expected<Trace, Error> trace_asset(Manifest manifest, std::string_view name) {
    TRY_ASSIGN(const std::size_t asset, find_asset(manifest, name));
    Trace t;
    t.asset = asset;
    {
        // The walks and the union run while the manifest is still local. After the move the steps
        // hold only indices, which stay valid in t.manifest.
        const References refs(manifest);
        t.upstream = walk(manifest, refs, asset, Direction::Up);
        t.downstream = walk(manifest, refs, asset, Direction::Down);
        const AssetUses& uses = refs.uses(manifest.assets[asset].id);
        // An evaluation that has the asset as both a candidate and the preference is listed once,
        // in ascending order.
        std::ranges::set_union(uses.candidate_of, uses.preferred_by, std::back_inserter(t.evaluations));
    }
    t.manifest = std::move(manifest);
    return t;
}

std::expected<Trace, Error> trace(const std::filesystem::path& root, std::string_view name, bool verify) {
    TRY_ASSIGN(Manifest manifest, load_records(root));
    TRY_ASSIGN(Trace t, trace_asset(std::move(manifest), name));
    // Without verify, checks stays empty, and trace_json then writes no status members at all.
    if (verify) {
        TRY_ASSIGN(ChainChecks checks, check_chain(root, t));
        t.checks = std::move(checks);
    }
    return t;
}

}  // namespace oskvel
