#include "core/team/merge.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>

#include "base/file.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "base/ulid.hpp"
#include "core/manifest/load.hpp"
#include "core/team/fields.hpp"

namespace oskvel {

namespace {

constexpr std::size_t SHOWN_LIMIT = 60;

// The sides a version stands on.
constexpr unsigned OURS = 1;
constexpr unsigned THEIRS = 2;
constexpr unsigned BOTH = OURS | THEIRS;

std::string_view side_name(unsigned side) { return side == OURS ? "ours" : "theirs"; }

// "'stem'", "(none)", a compact JSON text, cut short when long.
std::string shown(const std::optional<json::Value>& value) {
    std::string text = shown_value(value);
    if (text.size() > SHOWN_LIMIT) {
        std::size_t cut = SHOWN_LIMIT;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "\u2026";
    }
    if (!value) return text;
    return "'" + text + "'";
}

std::string clash_detail(std::string_view name, const std::optional<json::Value>& ours,
                         const std::optional<json::Value>& theirs) {
    return std::string(name) + " (ours " + shown(ours) + ", theirs " + shown(theirs) + ")";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// ---- records as the merge compares them -------------------------------------------------

// Whether two versions of a record say the same, a verification stamp aside.
template <class R>
bool same_content(const R& a, const R& b) {
    return a == b;
}

bool same_content(const Asset& a, const Asset& b) {
    return a.id == b.id && a.path == b.path && a.sha256 == b.sha256 && a.size == b.size && a.role == b.role &&
           a.added_at == b.added_at && a.ext == b.ext;
}

template <class R>
constexpr bool is_stamp(const Field<R>& f) {
    return std::is_same_v<R, Asset> && f.name == "last_verified";
}

// A stamp says that certain bytes were found: the merged asset keeps the latest stamp of a side
// that recorded the very contents it ends up with.
template <class R>
void settle_stamp(R&, const R*, const R*) {}

void settle_stamp(Asset& merged, const Asset* ours, const Asset* theirs) {
    std::optional<std::string> latest;
    for (const Asset* side : {ours, theirs}) {
        if (side == nullptr || !side->last_verified) continue;
        if (side->sha256 != merged.sha256 || side->size != merged.size) continue;
        if (!latest || *side->last_verified > *latest) latest = side->last_verified;
    }
    merged.last_verified = std::move(latest);
}

// The three-way merge of one value that may be absent: true, with the result in `out`, unless
// both sides changed it differently.
bool merge_one(const json::Value* base, const json::Value* ours, const json::Value* theirs, const json::Value*& out) {
    auto eq = [](const json::Value* a, const json::Value* b) {
        return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
    };
    if (eq(ours, theirs) || eq(theirs, base)) {
        out = ours;
    } else if (eq(ours, base)) {
        out = theirs;
    } else {
        return false;
    }
    return true;
}

struct ExtMerge {
    std::optional<ExtMap> ours_side;
    std::optional<ExtMap> theirs_side;
    std::vector<std::string> clashes;  // details, as clash_detail words them
};

// The `ext` maps by entry: another tool's key is one entry, each member of our own object one.
ExtMerge merge_ext(const std::optional<ExtMap>* base, const std::optional<ExtMap>& ours,
                   const std::optional<ExtMap>& theirs, std::string_view prefix) {
    const std::vector<ExtEntry> b = base ? ext_entries(*base) : std::vector<ExtEntry>{};
    const std::vector<ExtEntry> o = ext_entries(ours);
    const std::vector<ExtEntry> t = ext_entries(theirs);
    auto find = [](const std::vector<ExtEntry>& in, const std::string& name) -> const json::Value* {
        for (const ExtEntry& e : in) {
            if (e.name == name) return e.value;
        }
        return nullptr;
    };
    std::vector<std::string> names;
    for (const auto* list : {&b, &o, &t}) {
        for (const ExtEntry& e : *list) {
            if (std::find(names.begin(), names.end(), e.name) == names.end()) names.push_back(e.name);
        }
    }
    std::vector<std::pair<std::string, json::Value>> ours_side;
    std::vector<std::pair<std::string, json::Value>> theirs_side;
    ExtMerge out;
    for (const std::string& name : names) {
        const json::Value* vo = find(o, name);
        const json::Value* vt = find(t, name);
        const json::Value* merged = nullptr;
        if (merge_one(find(b, name), vo, vt, merged)) {
            if (merged != nullptr) {
                ours_side.emplace_back(name, *merged);
                theirs_side.emplace_back(name, *merged);
            }
            continue;
        }
        if (vo != nullptr) ours_side.emplace_back(name, *vo);
        if (vt != nullptr) theirs_side.emplace_back(name, *vt);
        out.clashes.push_back(clash_detail(std::string(prefix) + name, vo ? std::optional(*vo) : std::nullopt,
                                           vt ? std::optional(*vt) : std::nullopt));
    }
    // An empty map stays where a side kept one.
    auto rebuilt = [&](const auto& entries) {
        std::optional<ExtMap> ext = ext_from_entries(entries);
        if (!ext && ((ours && ours->empty()) || (theirs && theirs->empty()))) ext.emplace();
        return ext;
    };
    out.ours_side = rebuilt(ours_side);
    out.theirs_side = rebuilt(theirs_side);
    return out;
}

// Two versions of a record merged field by field: what each side's settlement gives, and the
// fields that clash.
template <class R>
struct FieldMerge {
    R ours_side;
    R theirs_side;
    std::vector<std::string> clashes;
};

template <class R>
FieldMerge<R> merge_fields(const R* base, const R& ours, const R& theirs) {
    FieldMerge<R> m{ours, ours, {}};
    std::vector<const Field<R>*> clashing;
    for (const Field<R>& f : fields<R>()) {
        if (is_stamp(f) || f.same(ours, theirs)) continue;
        if (base != nullptr && f.same(ours, *base)) {
            f.take(m.ours_side, theirs);
        } else if (base == nullptr || !f.same(theirs, *base)) {
            clashing.push_back(&f);
            m.clashes.push_back(clash_detail(f.name, f.value(ours), f.value(theirs)));
        }
    }
    ExtMerge ext = merge_ext(base ? &base->ext : nullptr, ours.ext, theirs.ext, "");
    m.ours_side.ext = std::move(ext.ours_side);
    m.clashes.insert(m.clashes.end(), ext.clashes.begin(), ext.clashes.end());
    m.theirs_side = m.ours_side;
    for (const Field<R>* f : clashing) f->take(m.theirs_side, theirs);
    m.theirs_side.ext = std::move(ext.theirs_side);
    settle_stamp(m.ours_side, &ours, &theirs);
    settle_stamp(m.theirs_side, &ours, &theirs);
    return m;
}

// The names of the fields in which `now` differs from `before`, a stamp aside.
template <class R>
std::vector<std::string> changed_fields(const R& before, const R& now) {
    std::vector<std::string> names;
    for (const Field<R>& f : fields<R>()) {
        if (!is_stamp(f) && !f.same(before, now)) names.emplace_back(f.name);
    }
    for (const ExtEntry& e : ext_entries(now.ext)) {
        bool same = false;
        for (const ExtEntry& old : ext_entries(before.ext))
            same = same || (old.name == e.name && *old.value == *e.value);
        if (!same) names.push_back(e.name);
    }
    for (const ExtEntry& old : ext_entries(before.ext)) {
        bool kept = false;
        for (const ExtEntry& e : ext_entries(now.ext)) kept = kept || e.name == old.name;
        if (!kept) names.push_back(old.name);
    }
    return names;
}

// Texts (ids, paths) to numbers, by open addressing in one flat array: a merge indexes every
// record of three manifests, and a node allocated per entry costs more than the merge itself.
class TextIndex {
public:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    void reserve(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        if (capacity > entries_.size()) rehash(capacity);
    }

    // The number of `key`, after giving it `value` when it had none; and whether it was new.
    std::pair<std::size_t, bool> try_emplace(std::string_view key, std::size_t value) {
        if (2 * (size_ + 1) > entries_.size()) rehash(entries_.empty() ? 16 : 2 * entries_.size());
        Entry& e = place(key, hash(key));
        if (e.value != NONE) return {e.value, false};
        e = Entry{key.data(), key.size(), value};
        ++size_;
        return {value, true};
    }

    [[nodiscard]] std::size_t find(std::string_view key) const {
        if (entries_.empty()) return NONE;
        return const_cast<TextIndex*>(this)->place(key, hash(key)).value;
    }

private:
    struct Entry {
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t value = NONE;
    };

    static std::uint64_t hash(std::string_view key) {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, key.data() + i, 8);
            h = (h ^ chunk) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, key.data() + i, key.size() - i);
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 29);
    }

    // The entry of `key`, or the empty one where it would go.
    Entry& place(std::string_view key, std::uint64_t h) {
        const std::size_t mask = entries_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = entries_[i];
            if (e.value == NONE || std::string_view(e.data, e.size) == key) return e;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(capacity));
        for (const Entry& e : old) {
            if (e.value != NONE) place(std::string_view(e.data, e.size), hash(std::string_view(e.data, e.size))) = e;
        }
    }

    std::vector<Entry> entries_;
    std::size_t size_ = 0;
};

// ---- slots: one id of one kind across the three versions ---------------------------------

// A record as one outcome has it: absent, a record of the inputs, or one made by the merge.
template <class R>
struct Version {
    R* input = nullptr;
    std::unique_ptr<R> made;

    [[nodiscard]] const R* get() const { return made ? made.get() : input; }
    void set(R* r) {
        made.reset();
        input = r;
    }
    void set(R r) {
        made = std::make_unique<R>(std::move(r));
        input = nullptr;
    }
};

template <class R>
struct Slot {
    std::string_view id;
    R* base = nullptr;
    R* ours = nullptr;
    R* theirs = nullptr;
    Version<R> as_ours;    // what the merged manifest holds
    Version<R> as_theirs;  // in a conflict, what settling with their side gives
    int group = -1;        // the conflict, or -1

    // Whether each outcome is exactly that side's own record.
    [[nodiscard]] bool pure() const {
        return !as_ours.made && as_ours.input == ours && !as_theirs.made && as_theirs.input == theirs;
    }
    // The sides on which the record is absent: both when it is left out of a clean merge.
    [[nodiscard]] unsigned absent() const {
        if (group < 0) return as_ours.get() == nullptr ? BOTH : 0;
        return (as_ours.get() == nullptr ? OURS : 0) | (as_theirs.get() == nullptr ? THEIRS : 0);
    }
    // Of the sides in `missing`, the one that has no such record of its own.
    [[nodiscard]] unsigned lacking(unsigned missing) const {
        if (missing != BOTH) return missing;
        return ours != nullptr && theirs == nullptr ? THEIRS : OURS;
    }
    // "" or " (ours)": the side a record stands on when only one of them has it.
    [[nodiscard]] std::string_view only_on() const {
        if (ours == nullptr && theirs != nullptr) return " (theirs)";
        if (theirs == nullptr && ours != nullptr) return " (ours)";
        return "";
    }
};

template <class R>
struct Table {
    std::vector<Slot<R>> slots;
    TextIndex index;

    // Each record of `list` into the slot of its id; fails on an id given twice in one list.
    std::expected<void, Error> take(std::vector<R>& list, R* Slot<R>::*side, std::string_view side_name) {
        for (R& r : list) {
            auto [at, fresh] = index.try_emplace(r.id, slots.size());
            if (fresh) {
                slots.emplace_back();
                slots.back().id = r.id;
            }
            Slot<R>& slot = slots[at];
            if (slot.*side != nullptr) {
                return fail(
                    "{} holds two {}s with the id '{}'; records are merged by id, so the manifest must be "
                    "put right first (`oskvel-project check` lists what is wrong)",
                    side_name, kind_name(kind()), escape_controls(r.id));
            }
            slot.*side = &r;
        }
        return {};
    }

    static constexpr RecordKind kind() {
        if constexpr (std::is_same_v<R, Asset>) {
            return RecordKind::Asset;
        } else if constexpr (std::is_same_v<R, Derivation>) {
            return RecordKind::Derivation;
        } else {
            return RecordKind::Evaluation;
        }
    }
};

// The label of a record in a reason: "asset 'drums'".
std::string label(RecordKind kind, std::string_view id) {
    return std::string(kind_name(kind)) + " '" + std::string(id) + "'";
}

// The project's own fields and the manifest's `ext` (without the conflicts waiting in it),
// merged as one record.
struct Head {
    Project project;
    std::optional<ExtMap> ext;
    friend bool operator==(const Head&, const Head&) = default;
};

json::Value head_value(const Head& head) {
    json::Object o;
    o.push_back("project", record_value(head.project));
    if (head.ext) o.push_back("ext", *head.ext);
    return o;
}

// ---- the merge ----------------------------------------------------------------------------

class Merger {
public:
    Merger(Manifest* base, Manifest& ours, Manifest& theirs) : base_(base), ours_(ours), theirs_(theirs) {}

    std::expected<void, Error> index() {
        TRY(index(assets_, &Manifest::assets));
        TRY(index(derivations_, &Manifest::derivations));
        TRY(index(evaluations_, &Manifest::evaluations));
        return {};
    }

    void merge() {
        merge_head();
        for_each_table([this](auto& table) {
            for (auto& slot : table.slots) merge_slot(table, slot);
        });
        // Settling conflicts one by one must not leave the manifest unsound either: records that
        // depend on each other across conflicts, or on one that a side dropped, join one conflict.
        while (close_references() | close_paths() | close_cycles()) {
        }
    }

    MergeOutcome finish();

private:
    template <class R>
    std::expected<void, Error> index(Table<R>& table, std::vector<R> Manifest::*list) {
        const std::size_t expected = (ours_.*list).size() + (theirs_.*list).size() / 16;
        table.slots.reserve(expected);
        table.index.reserve(expected);
        if (base_ != nullptr) TRY(table.take(base_->*list, &Slot<R>::base, "the common ancestor"));
        TRY(table.take(ours_.*list, &Slot<R>::ours, "ours"));
        TRY(table.take(theirs_.*list, &Slot<R>::theirs, "theirs"));
        return {};
    }

    template <class F>
    void for_each_table(F&& f) {
        f(assets_);
        f(derivations_);
        f(evaluations_);
    }

    int new_group() {
        parent_.push_back(static_cast<int>(parent_.size()));
        reasons_.emplace_back();
        return parent_.back();
    }

    int root(int g) {
        while (parent_[g] != g) g = parent_[g] = parent_[parent_[g]];
        return g;
    }

    void add_reason(int group, std::string reason) {
        auto& list = reasons_[root(group)];
        if (std::find(list.begin(), list.end(), reason) == list.end()) list.push_back(std::move(reason));
    }

    template <class R>
    void conflict(Slot<R>& slot, std::string reason) {
        slot.group = new_group();
        add_reason(slot.group, std::move(reason));
    }

    template <class R>
    void merge_slot(Table<R>& table, Slot<R>& s) {
        const std::string who = label(table.kind(), s.id);
        R* b = s.base;
        R* o = s.ours;
        R* t = s.theirs;
        if (o != nullptr && t != nullptr) {
            if (b != nullptr && *o == *b) return s.as_ours.set(t);
            if (*o == *t || (b != nullptr && *t == *b)) return s.as_ours.set(o);
            // Most records that both sides touched differ by no more than a stamp on one side.
            if (same_content(*o, *t)) return s.as_ours.set(later_stamp(o, t));
            if (b != nullptr && same_content(*o, *b)) return take_with_stamp(s, t, o);
            if (b != nullptr && same_content(*t, *b)) return take_with_stamp(s, o, t);
            FieldMerge<R> m = merge_fields(b, *o, *t);
            if (m.clashes.empty()) return s.as_ours.set(std::move(m.ours_side));
            s.as_ours.set(std::move(m.ours_side));
            s.as_theirs.set(std::move(m.theirs_side));
            conflict(s, who + (b != nullptr ? " changed on both sides: " : " added on both sides, differently: ") +
                            joined(m.clashes));
            return;
        }
        if (b == nullptr) return s.as_ours.set(o != nullptr ? o : t);
        // Removed on at least one side: gone, unless the other side changed it.
        R* kept = o != nullptr ? o : t;
        if (kept == nullptr || same_content(*kept, *b)) return s.as_ours.set(static_cast<R*>(nullptr));
        s.as_ours.set(o);
        s.as_theirs.set(t);
        const unsigned removed_on = o == nullptr ? OURS : THEIRS;
        conflict(s, who + " removed on " + std::string(side_name(removed_on)) + " but changed on " +
                        std::string(side_name(BOTH & ~removed_on)) + ": " + joined(changed_fields(*b, *kept)));
    }

    // Of two versions with the same contents, the one with the later stamp.
    template <class R>
    static R* later_stamp(R* o, R* t) {
        if constexpr (std::is_same_v<R, Asset>) {
            if (t->last_verified && (!o->last_verified || *t->last_verified > *o->last_verified)) return t;
        }
        return o;
    }

    // `changed`, which one side changed while the other only stamped, with the stamp settled.
    template <class R>
    static void take_with_stamp(Slot<R>& s, R* changed, R* stamped) {
        if constexpr (std::is_same_v<R, Asset>) {
            const bool later = stamped->last_verified && stamped->sha256 == changed->sha256 &&
                               stamped->size == changed->size &&
                               (!changed->last_verified || *stamped->last_verified > *changed->last_verified);
            if (later) {
                Asset merged = *changed;
                merged.last_verified = stamped->last_verified;
                return s.as_ours.set(std::move(merged));
            }
        }
        (void)stamped;
        s.as_ours.set(changed);
    }

    void merge_head() {
        Head b;
        if (base_ != nullptr) b = Head{base_->project, without_conflicts(base_->ext)};
        const Head o{ours_.project, without_conflicts(ours_.ext)};
        const Head t{theirs_.project, without_conflicts(theirs_.ext)};
        head_base_ = base_ != nullptr ? std::optional(b) : std::nullopt;
        const Head* base = base_ != nullptr ? &b : nullptr;
        if ((base != nullptr && o == *base) || o == t) {
            head_ = base != nullptr && o == *base ? t : o;
            return;
        }
        if (base != nullptr && t == *base) {
            head_ = o;
            return;
        }
        FieldMerge<Project> project = merge_fields(base ? &base->project : nullptr, o.project, t.project);
        ExtMerge ext = merge_ext(base ? &base->ext : nullptr, o.ext, t.ext, "manifest.");
        head_ = Head{project.ours_side, ext.ours_side};
        std::vector<std::string> clashes = project.clashes;
        clashes.insert(clashes.end(), ext.clashes.begin(), ext.clashes.end());
        if (clashes.empty()) return;
        head_theirs_ = Head{project.theirs_side, ext.theirs_side};
        head_reason_ = std::string(base != nullptr ? "the project changed on both sides: "
                                                   : "the project was made on both sides, differently: ") +
                       joined(clashes);
    }

    // Puts a record that merged cleanly into a conflict, each settlement giving that side's own
    // record.
    template <class R>
    bool draw_in(Slot<R>& s) {
        if (s.group >= 0) return false;
        s.as_ours.set(s.ours);
        s.as_theirs.set(s.theirs);
        s.group = new_group();
        return true;
    }

    template <class R>
    bool make_pure(Slot<R>& s) {
        if (s.pure()) return false;
        s.as_ours.set(s.ours);
        s.as_theirs.set(s.theirs);
        return true;
    }

    // Joins two records into one conflict, or where they are one already and a settlement of
    // it is unsound, takes each side's own records; false when nothing changed.
    template <class A, class B>
    bool join(Slot<A>& a, Slot<B>& b, bool same_settlement_clashes, const std::string& reason) {
        bool changed = false;
        if (a.group >= 0 && b.group >= 0 && root(a.group) == root(b.group)) {
            if (!same_settlement_clashes) return false;
            changed = make_pure(a);
            changed = make_pure(b) || changed;
        } else {
            changed = draw_in(a);
            changed = draw_in(b) || changed;
            const int ra = root(a.group);
            const int rb = root(b.group);
            if (ra != rb) {
                parent_[rb] = ra;
                for (std::string& r : reasons_[rb]) add_reason(ra, std::move(r));
                reasons_[rb].clear();
                changed = true;
            }
        }
        if (changed) add_reason(a.group, reason);
        return changed;
    }

    // The versions of a slot that may end up in the manifest, with the sides they stand on.
    template <class R, class F>
    static void each_version(const Slot<R>& s, F&& f) {
        if (s.group < 0) {
            if (const R* r = s.as_ours.get()) f(*r, BOTH);
            return;
        }
        if (const R* r = s.as_ours.get()) f(*r, OURS);
        if (const R* r = s.as_theirs.get()) f(*r, THEIRS);
    }

    struct Handle {
        RecordKind kind;
        std::size_t index;
    };

    template <class F>
    void with_slot(Handle h, F&& f) {
        switch (h.kind) {
            case RecordKind::Asset: return f(assets_.slots[h.index]);
            case RecordKind::Derivation: return f(derivations_.slots[h.index]);
            case RecordKind::Evaluation: return f(evaluations_.slots[h.index]);
        }
    }

    std::optional<Handle> find(RecordKind kind, std::string_view id) {
        auto look = [&](auto& table) -> std::optional<Handle> {
            const std::size_t at = table.index.find(id);
            if (at == TextIndex::NONE) return std::nullopt;
            return Handle{kind, at};
        };
        switch (kind) {
            case RecordKind::Asset: return look(assets_);
            case RecordKind::Derivation: return look(derivations_);
            case RecordKind::Evaluation: return look(evaluations_);
        }
        return std::nullopt;
    }

    struct Problem {
        Handle a;
        Handle b;
        bool same_settlement;  // within one conflict, only one settlement is unsound
        std::string reason;
    };

    void apply(const std::vector<Problem>& problems, bool& changed) {
        for (const Problem& p : problems) {
            with_slot(p.a, [&](auto& a) {
                with_slot(p.b, [&](auto& b) {
                    if (join(a, b, p.same_settlement, p.reason)) changed = true;
                });
            });
        }
    }

    // A record that may name a record which may be absent beside it.
    bool close_references() {
        std::vector<Problem> problems;
        for_each_table([&](auto& table) {
            for (std::size_t i = 0; i < table.slots.size(); ++i) {
                const auto& s = table.slots[i];
                each_version(s, [&](const auto& record, unsigned side) {
                    for_each_reference(record, [&](const Reference& ref) {
                        const std::optional<Handle> target = find(ref.kind, ref.id);
                        if (!target) return;  // named in no version at all: not the merge's doing
                        with_slot(*target, [&](const auto& t) {
                            const bool together = s.group >= 0 && t.group >= 0 && root(s.group) == root(t.group);
                            const unsigned missing = t.absent() & (together ? side : BOTH);
                            if (missing == 0) return;
                            const unsigned one = t.lacking((missing & side) != 0 ? (missing & side) : missing);
                            std::string reason = label(table.kind(), s.id) + std::string(s.only_on()) +
                                                 (ref.as == "superseded.by" ? " is superseded by " : " names ") +
                                                 label(ref.kind, ref.id) + ", which " + std::string(side_name(one)) +
                                                 (t.base != nullptr ? " removed" : " does not have");
                            problems.push_back({{table.kind(), i}, *target, together, std::move(reason)});
                        });
                    });
                });
            }
        });
        bool changed = false;
        apply(problems, changed);
        return changed;
    }

    // Two assets that may stand at one path, neither superseded.
    bool close_paths() {
        constexpr std::size_t NONE = TextIndex::NONE;
        struct At {
            std::size_t slot;
            unsigned side;
            std::size_t next;  // another entry at the same path, or NONE
        };
        std::vector<At> entries;
        entries.reserve(assets_.slots.size());
        TextIndex first;
        first.reserve(assets_.slots.size());
        std::vector<std::size_t> crowded;  // the first entry of each path held more than once
        for (std::size_t i = 0; i < assets_.slots.size(); ++i) {
            each_version(assets_.slots[i], [&](const Asset& a, unsigned side) {
                if (superseded_by(a.ext)) return;
                const auto [f, fresh] = first.try_emplace(a.path, entries.size());
                entries.push_back({i, side, NONE});
                if (fresh) return;
                if (entries[f].next == NONE) crowded.push_back(f);
                entries.back().next = entries[f].next;
                entries[f].next = entries.size() - 1;
            });
        }
        std::vector<Problem> problems;
        for (const std::size_t f : crowded) {
            std::vector<At> here;
            for (std::size_t x = f; x != NONE; x = entries[x].next) here.push_back(entries[x]);
            std::sort(here.begin(), here.end(), [](const At& l, const At& r) { return l.slot < r.slot; });
            for (std::size_t x = 0; x < here.size(); ++x) {
                for (std::size_t y = x + 1; y < here.size(); ++y) {
                    if (here[x].slot == here[y].slot) continue;
                    const auto& a = assets_.slots[here[x].slot];
                    const auto& b = assets_.slots[here[y].slot];
                    const bool together = a.group >= 0 && b.group >= 0 && root(a.group) == root(b.group);
                    if (together && (here[x].side & here[y].side) == 0) continue;
                    const Asset* at = a.as_ours.get() ? a.as_ours.get() : a.as_theirs.get();
                    problems.push_back({{RecordKind::Asset, here[x].slot},
                                        {RecordKind::Asset, here[y].slot},
                                        together,
                                        label(RecordKind::Asset, a.id) + std::string(a.only_on()) + " and " +
                                            label(RecordKind::Asset, b.id) + std::string(b.only_on()) +
                                            " would both be at " +
                                            (here[x].side == THEIRS ? a.as_theirs.get() : at)->path});
                }
            }
        }
        bool changed = false;
        apply(problems, changed);
        return changed;
    }

    // Supersessions that may go round: each side's own are acyclic, but one side's record
    // superseded by a second and the other side's second superseded by the first are not.
    bool close_cycles() {
        std::vector<Problem> problems;
        for_each_table([&](auto& table) { find_cycles(table, problems); });
        bool changed = false;
        apply(problems, changed);
        return changed;
    }

    template <class R>
    void find_cycles(Table<R>& table, std::vector<Problem>& problems) {
        struct Edge {
            std::size_t to;
            unsigned side;
        };
        const std::size_t n = table.slots.size();
        std::vector<std::vector<Edge>> edges;
        std::vector<std::size_t> with_edges;
        for (std::size_t i = 0; i < n; ++i) {
            each_version(table.slots[i], [&](const R& r, unsigned side) {
                const auto by = superseded_by(r.ext);
                if (!by) return;
                const std::size_t to = table.index.find(*by);
                if (to == TextIndex::NONE) return;
                if (edges.empty()) edges.resize(n);
                if (edges[i].empty()) with_edges.push_back(i);
                edges[i].push_back({to, side});
            });
        }
        if (with_edges.empty()) return;
        // Depth first through the graph of every version's supersession; each edge that leads
        // back onto the path makes a cycle, the records from there to the top of the path.
        enum : unsigned char { WHITE, GREY, BLACK };
        std::vector<unsigned char> colour(n, WHITE);
        std::vector<std::pair<std::size_t, std::size_t>> path;  // node, next edge
        for (std::size_t start : with_edges) {
            if (colour[start] != WHITE) continue;
            path.push_back({start, 0});
            colour[start] = GREY;
            while (!path.empty()) {
                auto& [node, next] = path.back();
                if (next == edges[node].size()) {
                    colour[node] = BLACK;
                    path.pop_back();
                    continue;
                }
                const Edge e = edges[node][next++];
                if (colour[e.to] == WHITE) {
                    colour[e.to] = GREY;
                    path.push_back({e.to, 0});
                } else if (colour[e.to] == GREY) {
                    cycle(table, path, e.to, problems);
                }
            }
        }
    }

    template <class R>
    void cycle(Table<R>& table, const std::vector<std::pair<std::size_t, std::size_t>>& path, std::size_t from,
               std::vector<Problem>& problems) {
        std::size_t k = path.size();
        while (path[k - 1].first != from) --k;
        --k;
        std::string chain;
        for (std::size_t j = k; j < path.size(); ++j) chain += std::string(table.slots[path[j].first].id) + " -> ";
        chain += std::string(table.slots[from].id);
        const std::string reason = "the supersession of " + std::string(kind_name(table.kind())) +
                                   "s would go round: " + chain;
        const auto& first = table.slots[path[k].first];
        bool together = first.group >= 0;
        for (std::size_t j = k; j < path.size() && together; ++j) {
            const auto& s = table.slots[path[j].first];
            together = s.group >= 0 && root(s.group) == root(first.group);
        }
        // Within one conflict, a cycle that one settlement makes alone; a cycle that only a mix of
        // settlements makes cannot come about.
        if (together && !cycle_on_one_side(table, path, k)) return;
        for (std::size_t j = k; j < path.size(); ++j) {
            const std::size_t other = j + 1 < path.size() ? path[j + 1].first : path[k].first;
            problems.push_back({{table.kind(), path[j].first}, {table.kind(), other}, together, reason});
        }
    }

    // Whether every step of the cycle on the path from k is the supersession of one and the
    // same side's versions.
    template <class R>
    bool cycle_on_one_side(Table<R>& table, const std::vector<std::pair<std::size_t, std::size_t>>& path,
                           std::size_t k) {
        for (unsigned side : {OURS, THEIRS}) {
            bool all = true;
            for (std::size_t j = k; j < path.size() && all; ++j) {
                const auto& s = table.slots[path[j].first];
                const R* r = side == OURS ? s.as_ours.get() : s.as_theirs.get();
                const std::string_view next = table.slots[j + 1 < path.size() ? path[j + 1].first : path[k].first].id;
                const auto by = r ? superseded_by(r->ext) : std::nullopt;
                all = by && *by == next;
            }
            if (all) return true;
        }
        return false;
    }

    template <class R>
    void collect(Table<R>& table, std::vector<std::vector<ConflictRecord>>& records) {
        for (auto& s : table.slots) {
            if (s.group < 0) continue;
            const R* theirs = s.as_theirs.get();
            records[root(s.group)].push_back(ConflictRecord{
                .kind = std::string(kind_name(table.kind())),
                .id = std::string(s.id),
                .base = s.base ? std::optional(record_value(*s.base)) : std::nullopt,
                .theirs = theirs ? std::optional(record_value(*theirs)) : std::nullopt,
            });
        }
    }

    // The merged list. Our records usually come in the merged order already, our additions
    // and their order kept, theirs appended: then the list is built in the storage of ours,
    // each record moved at most once and no new memory touched. Otherwise in a list of its own.
    template <class R>
    static std::vector<R> kept_records(Table<R>& table, std::vector<R>& ours) {
        bool in_place = true;
        bool past_ours = false;
        std::size_t w = 0;
        for (const auto& s : table.slots) {
            if (s.as_ours.get() == nullptr) continue;
            if (s.ours == nullptr) {
                past_ours = true;
            } else {
                const auto j = static_cast<std::size_t>(s.ours - ours.data());
                if (past_ours || j < w) {
                    in_place = false;
                    break;
                }
            }
            ++w;
        }
        if (!in_place) {
            std::vector<R> out;
            out.reserve(table.slots.size());
            for (auto& s : table.slots) {
                if (s.as_ours.made) {
                    out.push_back(std::move(*s.as_ours.made));
                } else if (s.as_ours.input != nullptr) {
                    out.push_back(std::move(*s.as_ours.input));
                }
            }
            return out;
        }
        // Every place before the next record of ours holds a record already moved or dropped.
        w = 0;
        for (auto& s : table.slots) {
            R* from = s.as_ours.made ? s.as_ours.made.get() : s.as_ours.input;
            if (from == nullptr) continue;
            if (w == ours.size()) {
                ours.push_back(std::move(*from));
            } else if (from != &ours[w]) {
                ours[w] = std::move(*from);
            }
            ++w;
        }
        ours.erase(ours.begin() + static_cast<std::ptrdiff_t>(w), ours.end());
        return std::move(ours);
    }

    Manifest* base_;
    Manifest& ours_;
    Manifest& theirs_;
    Table<Asset> assets_;
    Table<Derivation> derivations_;
    Table<Evaluation> evaluations_;
    std::vector<int> parent_;
    std::vector<std::vector<std::string>> reasons_;
    Head head_;
    std::optional<Head> head_base_;
    std::optional<Head> head_theirs_;
    std::string head_reason_;
};

// The conflicts waiting in the inputs, merged as a set: one settled on either side (present in
// the ancestor, gone from that side) is gone; one that either side added stays.
json::Array pending_union(const Manifest* base, const Manifest& ours, const Manifest& theirs) {
    auto list = [](const Manifest* m) -> const json::Array* {
        const json::Value* v = m ? pending_conflicts_value(m->ext) : nullptr;
        return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
    };
    auto holds = [](const json::Array* a, const json::Value& v) {
        return a != nullptr && std::find(a->begin(), a->end(), v) != a->end();
    };
    const json::Array* b = list(base);
    const json::Array* o = list(&ours);
    const json::Array* t = list(&theirs);
    json::Array out;
    for (const json::Array* side : {o, t}) {
        if (side == nullptr) continue;
        const json::Array* other = side == o ? t : o;
        for (const json::Value& v : *side) {
            const bool kept = holds(other, v) || !holds(b, v);
            if (kept && !holds(&out, v)) out.push_back(v);
        }
    }
    return out;
}

MergeOutcome Merger::finish() {
    MergeOutcome outcome;
    std::vector<std::vector<ConflictRecord>> records(parent_.size());
    collect(assets_, records);
    collect(derivations_, records);
    collect(evaluations_, records);

    if (head_theirs_) {
        outcome.conflicts.push_back(Conflict{
            .reasons = {head_reason_},
            .records = {ConflictRecord{
                .kind = "project",
                .id = {},
                .base = head_base_ ? std::optional(head_value(*head_base_)) : std::nullopt,
                .theirs = head_value(*head_theirs_),
            }},
        });
    }
    // In the order of their first record: assets, then derivations, then evaluations.
    std::vector<int> order;
    for_each_table([&](auto& table) {
        for (auto& s : table.slots) {
            if (s.group < 0) continue;
            const int r = root(s.group);
            if (std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
        }
    });
    for (int r : order) outcome.conflicts.push_back(Conflict{reasons_[r], std::move(records[r])});

    json::Array pending = pending_union(base_, ours_, theirs_);
    for (const Conflict& c : outcome.conflicts) pending.push_back(conflict_value(c));

    Manifest& m = outcome.merged;
    m.schema = ours_.schema;
    m.project = std::move(head_.project);
    m.ext = std::move(head_.ext);
    store_conflicts(m.ext, std::move(pending));
    m.assets = kept_records(assets_, ours_.assets);
    m.derivations = kept_records(derivations_, ours_.derivations);
    m.evaluations = kept_records(evaluations_, ours_.evaluations);
    return outcome;
}

std::expected<std::optional<Manifest>, Error> load_side(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, std::string_view side,
                                                        bool may_be_empty) {
    const std::filesystem::path where = root / path;
    auto bytes = read_whole_file(where);
    if (!bytes) return std::unexpected(read_error(path, bytes.error()));
    if (may_be_empty && bytes->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    auto loaded = load_manifest_from_bytes(std::move(*bytes));
    if (!loaded) return fail("cannot merge: {} ({}): {}", side, display_path(path), loaded.error().text());
    return std::move(loaded->manifest);
}

}  // namespace

std::expected<MergeOutcome, Error> merge_manifests(std::optional<Manifest> base, Manifest ours, Manifest theirs) {
    Merger merger(base ? &*base : nullptr, ours, theirs);
    TRY(merger.index());
    merger.merge();
    return merger.finish();
}

std::expected<std::vector<Conflict>, Error> merge_files(const std::filesystem::path& root,
                                                        const std::filesystem::path& base,
                                                        const std::filesystem::path& ours,
                                                        const std::filesystem::path& theirs) {
    // The three are read and decoded side by side: on a large manifest that is most of the work.
    const std::filesystem::path paths[] = {base, ours, theirs};
    const std::string_view sides[] = {"the common ancestor", "ours", "theirs"};
    std::vector<std::expected<std::optional<Manifest>, Error>> loaded(3, std::optional<Manifest>());
    for_each_index_in_parallel(3, [&](std::size_t i) {
        loaded[i] = load_side(root, paths[i], sides[i], i == 0);
        return true;
    });
    for (auto& l : loaded) {
        if (!l) return std::unexpected(l.error());
    }
    TRY_ASSIGN(MergeOutcome outcome,
               merge_manifests(std::move(*loaded[0]), std::move(**loaded[1]), std::move(**loaded[2])));
    const std::filesystem::path target = root / ours;
    const std::string text = outcome.merged.to_canonical_json();
    const std::filesystem::path temporary = parent_directory(target) / (".oskvel-merge." + new_ulid() + ".tmp");
    if (auto w = replace_file(target, temporary, text); !w) {
        return fail("cannot write the merged manifest to {}: {}", display_path(ours), w.error().text());
    }
    return std::move(outcome.conflicts);
}

}  // namespace oskvel
