/*
 * Compiles a pattern in the ECMAScript style into a small instruction program and runs it as a
 * breadth-first simulation over the text. Parser turns decoded code points into a Node tree by
 * recursive descent. Emitter flattens the tree into Inst entries plus a table of code-point Ranges
 * that Set instructions refer to by index, and compile appends Match and stores both in the Regex.
 * search decodes the text and advances every live thread in lockstep, one code point at a time,
 * using two ThreadLists so each instruction is visited at most once per position. Nothing is
 * captured and nothing backtracks, so only whether some substring matches is reported.
 */
#include "jsonschema/regex.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text.hpp"
#include "base/try.hpp"

namespace oskvel::jsonschema {
namespace {

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
// Bounded quantifiers are expanded into copies; this caps what a pattern may grow to.
constexpr std::size_t MAX_PROGRAM = 100000;
// Limit on group nesting, counted by disjunction's depth, so the parser's recursion stays bounded.
constexpr int MAX_NESTING = 200;
// Marks a quantifier with no upper bound; numbers inside braces are clamped to one below it, so a
// written count never reads as unbounded.
constexpr std::uint32_t UNBOUNDED = std::numeric_limits<std::uint32_t>::max();

using Ranges = Regex::Ranges;
using Inst = Regex::Inst;
using Op = Inst::Op;

// Decodes UTF-8; each byte of an invalid sequence reads as U+FFFD.
std::vector<char32_t> decode_text(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = decode_utf8(s.substr(i));
        // A valid character is inserted once; an invalid sequence is inserted length times, once
        // per byte.
        out.insert(out.end(), c.valid ? 1 : c.length, c.code_point);
        i += c.length;
    }
    return out;
}

// Sorts ranges and merges those that overlap or touch: {'a','c'} and {'d','f'} become {'a','f'}
// because 'd' is 'c' + 1. The sorted, disjoint result is what in_set and complement expect.
Ranges normalise(Ranges r) {
    std::sort(r.begin(), r.end());
    Ranges out;
    for (const auto& [lo, hi] : r) {
        if (!out.empty() && lo <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, hi);
        } else {
            out.emplace_back(lo, hi);
        }
    }
    return out;
}

// Gaps between the ranges of a normalised set, up to MAX_CODE_POINT: {'0','9'} gives {0,'/'} and
// {':',0x10FFFF}. lo > next means lo >= 1, so lo - 1 never wraps, and a range ending at
// MAX_CODE_POINT pushes next past it, so no tail is added.
Ranges complement(const Ranges& normalised) {
    Ranges out;
    char32_t next = 0;
    for (const auto& [lo, hi] : normalised) {
        if (lo > next) out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    if (next <= MAX_CODE_POINT) out.emplace_back(next, MAX_CODE_POINT);
    return out;
}

Ranges digit_set() { return {{U'0', U'9'}}; }
Ranges word_set() { return {{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}}; }
Ranges space_set() {
    return normalise({{0x09, 0x0D},
                      {0x20, 0x20},
                      {0xA0, 0xA0},
                      {0x1680, 0x1680},
                      {0x2000, 0x200A},
                      {0x2028, 0x2029},
                      {0x202F, 0x202F},
                      {0x205F, 0x205F},
                      {0x3000, 0x3000},
                      {0xFEFF, 0xFEFF}});
}
// Any code point except the line terminators LF, CR, U+2028 and U+2029.
Ranges dot_set() { return complement(normalise({{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}})); }

// ASCII word characters only; used for \b and \B and to tell identity escapes from unknown ones.
bool is_word(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
}

// r must be normalised, because sorted and disjoint ranges let one binary search decide.
bool in_set(const Ranges& r, char32_t c) {
    // Binary search for the last range starting at or before c.
    auto it = std::upper_bound(r.begin(), r.end(), c,
                               [](char32_t v, const std::pair<char32_t, char32_t>& p) { return v < p.first; });
    if (it == r.begin()) return false;
    --it;
    return c <= it->second;
}

// A parsed pattern fragment. Set uses set, Concat and Alt use children, Repeat has exactly one
// child with min and max (max may be UNBOUNDED), and Empty matches the empty string.
struct Node {
    enum class Kind { Empty, Set, Begin, End, WordBoundary, NotWordBoundary, Concat, Alt, Repeat };
    Kind kind = Kind::Empty;
    Ranges set;
    std::vector<Node> children;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// Characters that an escape turns back into themselves, along with '-' and non-word characters.
bool is_syntax_char(char32_t c) {
    return std::u32string_view(U"^$\\.*+?()[]{}|/").find(c) != std::u32string_view::npos;
}

// Recursive descent over decoded code points, with pos_ as the single cursor: disjunction splits
// on '|', alternative collects terms up to '|' or ')', and term reads one atom and its quantifier.
// The first error is returned as text and ends parsing.
class Parser {
public:
    explicit Parser(std::vector<char32_t> p) : p_(std::move(p)) {}

    std::expected<Node, std::string> parse() {
        auto node = disjunction(0);
        if (!node) return node;
        // alternative stops only at '|' or ')', and disjunction consumes every '|', so anything
        // left here is a ')' with no '(' to close.
        if (pos_ < p_.size()) return std::unexpected(std::string("unmatched `)`"));
        return node;
    }

private:
    std::vector<char32_t> p_;
    std::size_t pos_ = 0;

    [[nodiscard]] bool at_end() const { return pos_ >= p_.size(); }
    // Past the end peek yields 0, so callers that must tell the end from a NUL character also
    // check at_end or has.
    [[nodiscard]] char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : char32_t{0};
    }
    [[nodiscard]] bool has(std::size_t ahead) const { return pos_ + ahead < p_.size(); }

    // The value of the `count` hex digits that follow, which are consumed; nothing (and nothing
    // consumed) when there are fewer.
    std::optional<char32_t> hex_digits(std::size_t count) {
        // count is 2 or 4 here; has(count - 1) means count characters remain. An invalid digit
        // returns before pos_ moves.
        if (!has(count - 1)) return std::nullopt;
        char32_t v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int digit = hex_digit_value(peek(k));
            if (digit < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(digit);
        }
        pos_ += count;
        return v;
    }

    static std::unexpected<std::string> fail(std::string msg) { return std::unexpected(std::move(msg)); }

    // depth rises by one for each enclosing group; a single alternative is returned unwrapped
    // rather than as a one-child Alt.
    std::expected<Node, std::string> disjunction(int depth) {
        if (depth > MAX_NESTING) return fail("groups nested too deeply");
        Node alt;
        alt.kind = Node::Kind::Alt;
        for (;;) {
            auto a = alternative(depth);
            if (!a) return a;
            alt.children.push_back(std::move(*a));
            if (!at_end() && peek() == U'|') {
                ++pos_;
                continue;
            }
            break;
        }
        if (alt.children.size() == 1) return std::move(alt.children.front());
        return alt;
    }

    // Stops at '|' or ')' without consuming it; an alternative with no terms, as in "a|", becomes
    // an Empty node.
    std::expected<Node, std::string> alternative(int depth) {
        Node seq;
        seq.kind = Node::Kind::Concat;
        while (!at_end() && peek() != U'|' && peek() != U')') {
            auto t = term(depth);
            if (!t) return t;
            seq.children.push_back(std::move(*t));
        }
        if (seq.children.size() == 1) return std::move(seq.children.front());
        if (seq.children.empty()) return Node{};
        return seq;
    }

    // Reads "{n}", "{n,}" or "{n,m}" at pos_ without consuming it when it is not one, in
    // which case the brace is an ordinary character (as web browsers read it).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> brace_quantifier(std::size_t& len) const {
        // i starts after the '{'; len is written only on success. "{2,5}" gives (2, 5) with len 5,
        // while "{,5}" fails and leaves the brace literal.
        std::size_t i = pos_ + 1;
        auto number = [&](std::uint32_t& out) {
            const std::size_t start = i;
            std::uint64_t v = 0;
            while (i < p_.size() && p_[i] >= U'0' && p_[i] <= U'9') {
                // Clamping keeps a long digit run from overflowing and from reaching the UNBOUNDED
                // marker.
                v = std::min<std::uint64_t>(v * 10 + (p_[i] - U'0'), UNBOUNDED - 1);
                ++i;
            }
            out = static_cast<std::uint32_t>(v);
            return i > start;
        };
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        if (!number(lo)) return std::nullopt;
        if (i < p_.size() && p_[i] == U'}') {
            len = i + 1 - pos_;
            return std::pair{lo, lo};
        }
        if (i >= p_.size() || p_[i] != U',') return std::nullopt;
        ++i;
        if (i < p_.size() && p_[i] == U'}') {
            len = i + 1 - pos_;
            return std::pair{lo, UNBOUNDED};
        }
        if (!number(hi)) return std::nullopt;
        if (i >= p_.size() || p_[i] != U'}') return std::nullopt;
        len = i + 1 - pos_;
        return std::pair{lo, hi};
    }

    // Reads one atom and an optional quantifier; anchors, \b and \B are atoms that may not be
    // quantified.
    std::expected<Node, std::string> term(int depth) {
        const char32_t c = peek();
        Node atom;
        bool quantifiable = true;
        switch (c) {
            case U'^':
                ++pos_;
                atom.kind = Node::Kind::Begin;
                quantifiable = false;
                break;
            case U'$':
                ++pos_;
                atom.kind = Node::Kind::End;
                quantifiable = false;
                break;
            case U'.':
                ++pos_;
                atom.kind = Node::Kind::Set;
                atom.set = dot_set();
                break;
            case U'(': {
                ++pos_;
                // "(?:" and "(?<name>" open plain groups, and the name is skipped since nothing is
                // captured; any other "(?", including "(?<=" and "(?<!", is rejected.
                if (peek() == U'?') {
                    if (peek(1) == U':') {
                        pos_ += 2;
                    } else if (peek(1) == U'<' && peek(2) != U'=' && peek(2) != U'!') {
                        pos_ += 2;
                        while (!at_end() && peek() != U'>') ++pos_;
                        if (at_end()) return fail("unterminated group name");
                        ++pos_;
                    } else {
                        return fail("look-around assertions are not supported");
                    }
                }
                auto inner = disjunction(depth + 1);
                if (!inner) return inner;
                if (at_end() || peek() != U')') return fail("missing `)`");
                ++pos_;
                // A group contributes only its inner node.
                atom = std::move(*inner);
                break;
            }
            case U'[': {
                TRY_ASSIGN(atom.set, char_class());
                atom.kind = Node::Kind::Set;
                break;
            }
            case U'\\': {
                if (peek(1) == U'b' || peek(1) == U'B') {
                    atom.kind = peek(1) == U'b' ? Node::Kind::WordBoundary : Node::Kind::NotWordBoundary;
                    pos_ += 2;
                    quantifiable = false;
                    break;
                }
                ++pos_;
                TRY_ASSIGN(atom.set, escape(false));
                atom.kind = Node::Kind::Set;
                break;
            }
            case U'*':
            case U'+':
            case U'?': return fail("nothing to repeat");
            case U'{': {
                std::size_t len = 0;
                // A valid quantifier with no atom before it is an error; a '{' that does not start
                // one is an ordinary character.
                if (brace_quantifier(len)) return fail("nothing to repeat");
                ++pos_;
                atom.kind = Node::Kind::Set;
                atom.set = {{c, c}};
                break;
            }
            // ')' and '|' never reach here because alternative stops before them; ']' and '}' are
            // literal.
            default:
                ++pos_;
                atom.kind = Node::Kind::Set;
                atom.set = {{c, c}};
                break;
        }

        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        if (at_end()) return atom;
        const char32_t q = peek();
        if (q == U'*') {
            lo = 0, hi = UNBOUNDED, ++pos_;
        } else if (q == U'+') {
            lo = 1, hi = UNBOUNDED, ++pos_;
        } else if (q == U'?') {
            lo = 0, hi = 1, ++pos_;
        } else if (q == U'{') {
            std::size_t len = 0;
            auto range = brace_quantifier(len);
            // Not a valid quantifier, so the '{' is left for the next term to read as a literal.
            if (!range) return atom;
            if (range->second < range->first) return fail("numbers out of order in `{}` quantifier");
            lo = range->first, hi = range->second, pos_ += len;
        } else {
            return atom;
        }
        // An anchor or word boundary followed by a quantifier, as in "^*", is rejected here after
        // the quantifier has been read.
        if (!quantifiable) return fail("nothing to repeat");
        if (!at_end() && peek() == U'?') ++pos_;  // lazy: the same set of matches
        Node rep;
        rep.kind = Node::Kind::Repeat;
        rep.min = lo;
        rep.max = hi;
        rep.children.push_back(std::move(atom));
        return rep;
    }

    // After a backslash. Returns the set the escape stands for; in a class, \b is backspace.
    std::expected<Ranges, std::string> escape(bool in_class) {
        if (at_end()) return fail("`\\` at end of pattern");
        // pos_ arrives just past the backslash; the escape character is consumed here.
        const char32_t c = p_[pos_++];
        auto single = [](char32_t v) { return Ranges{{v, v}}; };
        switch (c) {
            case U'd': return digit_set();
            case U'D': return complement(digit_set());
            case U'w': return word_set();
            case U'W': return complement(word_set());
            case U's': return space_set();
            case U'S': return complement(space_set());
            case U't': return single(0x09);
            case U'n': return single(0x0A);
            case U'v': return single(0x0B);
            case U'f': return single(0x0C);
            case U'r': return single(0x0D);
            case U'b':
                if (in_class) return single(0x08);
                break;
            case U'0':
                // "\0" is NUL only when no digit follows; "\01" would be an octal escape.
                if (!(peek() >= U'0' && peek() <= U'9') || at_end()) return single(0);
                return fail("octal escapes are not supported");
            case U'c': {
                const char32_t l = peek();
                if (!at_end() && ((l >= U'a' && l <= U'z') || (l >= U'A' && l <= U'Z'))) {
                    ++pos_;
                    // The letter's value mod 32 gives the control character: 'J' (74) and 'j'
                    // (106) both give 10, line feed.
                    return single(l % 32);
                }
                return fail("invalid `\\c` escape");
            }
            case U'x': {
                if (const auto v = hex_digits(2)) return single(*v);
                return fail("invalid `\\x` escape");
            }
            case U'u': {
                if (peek() == U'{') {
                    std::size_t i = pos_ + 1;
                    std::uint32_t v = 0;
                    bool any = false;
                    while (i < p_.size() && hex_digit_value(p_[i]) >= 0) {
                        v = v * 16 + static_cast<std::uint32_t>(hex_digit_value(p_[i]));
                        if (v > MAX_CODE_POINT) return fail("invalid `\\u{}` escape");
                        any = true;
                        ++i;
                    }
                    if (!any || i >= p_.size() || p_[i] != U'}') return fail("invalid `\\u{}` escape");
                    pos_ = i + 1;
                    return single(v);
                }
                if (const auto v = hex_digits(4)) return single(*v);
                return fail("invalid `\\u` escape");
            }
            default: break;
        }
        if (c >= U'1' && c <= U'9') return fail("back-references are not supported");
        if (c == U'p' || c == U'P') return fail("Unicode property escapes are not supported");
        if (c == U'k') return fail("named back-references are not supported");
        // Identity escapes: syntax characters, '-' and anything that is not an ASCII word
        // character, such as "\@" or "\é", stand for themselves; any other letter, such as "\q",
        // is an error.
        if (is_syntax_char(c) || c == U'-' || !is_word(c)) return single(c);
        return fail(std::string("unknown escape `\\") + static_cast<char>(c) + "`");
    }

    // Starts at '[' and consumes through ']'. An immediate ']' ends the class, so "[]" matches
    // nothing and "[^]" matches any code point.
    std::expected<Ranges, std::string> char_class() {
        ++pos_;  // '['
        bool negated = false;
        if (peek() == U'^' && !at_end()) {
            negated = true;
            ++pos_;
        }
        Ranges items;
        // One class atom: a single code point, or a set escape such as \d (second = false).
        auto atom = [&]() -> std::expected<std::pair<Ranges, bool>, std::string> {
            // The loop below checks at_end before the first call and has(1) before the second, so
            // pos_ is in range.
            const char32_t c = p_[pos_];
            if (c == U'\\') {
                ++pos_;
                TRY_ASSIGN(Ranges set, escape(true));
                // An escape that yields one code point, such as "\x41", can end a range, so
                // "[\x41-\x5A]" is A to Z.
                const bool is_single = set.size() == 1 && set.front().first == set.front().second;
                return std::pair{std::move(set), is_single};
            }
            ++pos_;
            return std::pair{Ranges{{c, c}}, true};
        };
        for (;;) {
            if (at_end()) return fail("missing `]`");
            if (peek() == U']') {
                ++pos_;
                break;
            }
            TRY_ASSIGN(const auto first, atom());
            // A '-' right before ']' is literal, so "[a-]" holds 'a' and '-'.
            if (has(1) && peek() == U'-' && peek(1) != U']') {
                ++pos_;  // '-'
                TRY_ASSIGN(const auto second, atom());
                if (first.second && second.second) {
                    const char32_t lo = first.first.front().first;
                    const char32_t hi = second.first.front().first;
                    // "[z-a]" is an error rather than an empty range.
                    if (hi < lo) return fail("range out of order in character class");
                    items.emplace_back(lo, hi);
                } else {
                    // A set escape at either end makes the dash an ordinary character.
                    items.insert(items.end(), first.first.begin(), first.first.end());
                    items.emplace_back(U'-', U'-');
                    items.insert(items.end(), second.first.begin(), second.first.end());
                }
                continue;
            }
            items.insert(items.end(), first.first.begin(), first.first.end());
        }
        // Normalised before any negation because complement needs sorted, disjoint ranges.
        Ranges set = normalise(std::move(items));
        return negated ? complement(set) : set;
    }
};

// Flattens a Node tree into program, with one sets entry for each Set node, referenced by index in
// Inst::x. Split continues at both x and y, Jump continues at x, and the other instructions fall
// through to the next one.
class Emitter {
public:
    std::vector<Inst> program;
    std::vector<Ranges> sets;

    std::expected<void, std::string> emit(const Node& n) {
        // Checked on entry to every node, so expanding nested bounded repeats stops soon after the
        // cap instead of building the whole program; compile checks again at the end.
        if (program.size() > MAX_PROGRAM) return std::unexpected(std::string("pattern too large"));
        switch (n.kind) {
            case Node::Kind::Empty: return {};
            case Node::Kind::Set:
                sets.push_back(n.set);
                push(Op::Set, static_cast<std::uint32_t>(sets.size() - 1));
                return {};
            case Node::Kind::Begin: push(Op::Begin); return {};
            case Node::Kind::End: push(Op::End); return {};
            case Node::Kind::WordBoundary: push(Op::WordBoundary); return {};
            case Node::Kind::NotWordBoundary: push(Op::NotWordBoundary); return {};
            case Node::Kind::Concat:
                for (const auto& c : n.children) {
                    if (auto r = emit(c); !r) return r;
                }
                return {};
            // For children A, B, C this emits Split(A, next) A Jump Split(B, next) B Jump C, and
            // every Jump is patched to the end once all children are emitted.
            case Node::Kind::Alt: {
                std::vector<std::size_t> jumps;
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    std::size_t split = 0;
                    const bool last = i + 1 == n.children.size();
                    if (!last) split = push(Op::Split);
                    if (!last) program[split].x = here();
                    if (auto r = emit(n.children[i]); !r) return r;
                    if (!last) {
                        jumps.push_back(push(Op::Jump));
                        program[split].y = here();
                    }
                }
                for (auto j : jumps) program[j].x = here();
                return {};
            }
            case Node::Kind::Repeat: {
                // The min required copies of the body come first, then the optional part.
                const Node& body = n.children.front();
                for (std::uint32_t i = 0; i < n.min; ++i) {
                    if (auto r = emit(body); !r) return r;
                }
                // Unbounded: a Split that either enters the body, which jumps back to the Split,
                // or leaves; a{2,} is a a followed by this loop.
                if (n.max == UNBOUNDED) {
                    const std::size_t loop = push(Op::Split);
                    program[loop].x = here();
                    if (auto r = emit(body); !r) return r;
                    push(Op::Jump, static_cast<std::uint32_t>(loop));
                    program[loop].y = here();
                } else {
                    // Bounded: max - min optional copies, each behind a Split that can skip just
                    // that copy, so a{2,4} is a a Split a Split a.
                    for (std::uint32_t i = n.min; i < n.max; ++i) {
                        const std::size_t split = push(Op::Split);
                        program[split].x = here();
                        if (auto r = emit(body); !r) return r;
                        program[split].y = here();
                    }
                }
                return {};
            }
        }
        return {};
    }

    // Returns the new instruction's index; y starts at 0, and callers patch x and y once the
    // targets are known.
    std::size_t push(Op op, std::uint32_t x = 0) {
        program.push_back(Inst{op, x, 0});
        return program.size() - 1;
    }
    // Index the next pushed instruction will get, used as a forward target.
    [[nodiscard]] std::uint32_t here() const { return static_cast<std::uint32_t>(program.size()); }
};

// A set of program counters with O(1) insertion, membership and clearing.
class ThreadList {
public:
    // n must exceed every pc inserted. index_ is never reset: membership also checks that dense_
    // points back at pc, so stale entries do no harm and clear is O(1).
    explicit ThreadList(std::size_t n) : index_(n, 0) { dense_.reserve(n); }
    // Returns false when pc is already present, which is how add stops on loops made of Split and
    // Jump.
    bool insert(std::uint32_t pc) {
        const std::uint32_t i = index_[pc];
        if (i < dense_.size() && dense_[i] == pc) return false;
        index_[pc] = static_cast<std::uint32_t>(dense_.size());
        dense_.push_back(pc);
        return true;
    }
    void clear() { dense_.clear(); }
    [[nodiscard]] const std::vector<std::uint32_t>& items() const { return dense_; }

private:
    std::vector<std::uint32_t> index_;
    std::vector<std::uint32_t> dense_;
};

}  // namespace

// Match is appended last, so a thread that gets past the tree's final instruction succeeds; the
// size check repeats because emit checks only on entering a node.
std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
    Parser parser(decode_text(pattern));
    TRY_ASSIGN(const auto tree, parser.parse());
    Emitter e;
    TRY(e.emit(tree));
    e.push(Op::Match);
    if (e.program.size() > MAX_PROGRAM) return std::unexpected(std::string("pattern too large"));
    Regex re;
    re.program_ = std::move(e.program);
    re.sets_ = std::move(e.sets);
    return re;
}

// Unanchored: reports whether any substring of the decoded text matches. current holds the threads
// waiting at pos and next those that consumed a code point; each step visits an instruction at
// most once, so work grows with text length times program size.
bool Regex::search(std::string_view text_bytes) const {
    const std::vector<char32_t> text = decode_text(text_bytes);
    const std::size_t n = text.size();
    ThreadList current(program_.size());
    ThreadList next(program_.size());
    std::vector<std::uint32_t> stack;

    // Follows jumps, splits and assertions from `pc` at text position `pos`, adding every
    // reachable consuming or matching instruction to `list`.
    auto add = [&](ThreadList& list, std::uint32_t start, std::size_t pos) {
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint32_t pc = stack.back();
            stack.pop_back();
            // Each pc enters a list at most once per position, so an empty loop such as (a*)*
            // cannot spin forever.
            if (!list.insert(pc)) continue;
            const Inst& in = program_[pc];
            const auto word_before = [&] { return pos > 0 && is_word(text[pos - 1]); };
            const auto word_after = [&] { return pos < n && is_word(text[pos]); };
            switch (in.op) {
                case Op::Jump: stack.push_back(in.x); break;
                case Op::Split:
                    // Both branches are kept; the order only decides which is explored first, not
                    // the answer.
                    stack.push_back(in.y);
                    stack.push_back(in.x);
                    break;
                // ^ holds only at the very start and $ only at the very end of the text, with no
                // multiline mode.
                case Op::Begin:
                    if (pos == 0) stack.push_back(pc + 1);
                    break;
                case Op::End:
                    if (pos == n) stack.push_back(pc + 1);
                    break;
                // Outside the text counts as a non-word character, so "\b" holds before a word
                // character at position 0.
                case Op::WordBoundary:
                    if (word_before() != word_after()) stack.push_back(pc + 1);
                    break;
                case Op::NotWordBoundary:
                    if (word_before() == word_after()) stack.push_back(pc + 1);
                    break;
                // Set and Match stay in the list for the stepping loop to handle.
                case Op::Set:
                case Op::Match: break;
            }
        }
    };

    // pos runs up to n inclusive, so a Match reachable only at the end of the text, as with "$" or
    // an empty pattern, is still seen.
    for (std::size_t pos = 0;; ++pos) {
        add(current, 0, pos);  // a new attempt starts at every position
        for (const std::uint32_t pc : current.items()) {
            const Inst& in = program_[pc];
            // Any live thread at Match means some substring matches, so the search stops early.
            if (in.op == Op::Match) return true;
            // Set consumes one code point, and its successor waits in next at pos + 1.
            if (in.op == Op::Set && pos < n && in_set(sets_[in.x], text[pos])) add(next, pc + 1, pos + 1);
        }
        // At the end of the text nothing could be consumed, so no later step can match.
        if (pos == n) return false;
        // next becomes current for pos + 1, and the old list is cleared for reuse.
        std::swap(current, next);
        next.clear();
    }
}

}  // namespace oskvel::jsonschema
