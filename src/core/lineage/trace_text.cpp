// The trace as a report for a person: the asset's record, then each chain as an indented tree
// in which an input or output stands as a field of its derivation and the derivations that
// made or used it stand beneath it, down to a depth past which the indentation stops growing.
#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "core/formats/record_text.hpp"
#include "core/lineage/trace.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// The depth past which a line is indented no further: deeper lines stand at this level's
// indentation and begin with their depth as a number, so that a long chain (a hand-made one
// may be as long as the manifest) costs a few bytes a line instead of two more spaces a level.
constexpr std::size_t INDENT_LEVELS = 20;

class TextWriter {
public:
    explicit TextWriter(const Trace& t) : t_(t), m_(t.manifest) {}

    std::string take() && { return std::move(out_); }

    void subject() {
        const Asset& a = m_.assets[t_.asset];
        out_ += "Asset ";
        field(a.id);
        out_ += "\n  path:          ";
        field(a.path);
        mark(t_.checks ? t_.checks->assets[t_.asset] : std::nullopt);
        out_ += "\n  role:          ";
        field(a.role);
        out_ += "\n  sha256:        ";
        field(a.sha256);
        out_ += "\n  size:          ";
        json::write_u64(out_, a.size);
        out_ += " bytes\n  added:         ";
        field(a.added_at);
        out_ += "\n  last verified: ";
        field(a.last_verified ? std::string_view(*a.last_verified) : std::string_view("never"));
        out_ += "\n";
    }

    void chain(std::string_view title, const std::vector<ChainStep>& steps, bool up) {
        out_ += "\n";
        out_ += title;
        const std::size_t n = Trace::derivation_count(steps);
        if (n == 0) {
            out_ += " (0): none\n";
            return;
        }
        out_ += " (" + std::to_string(n) + "):\n";
        for (const ChainStep& step : steps) {
            const std::string indent(2 + 2 * std::min(step.depth, INDENT_LEVELS), ' ');
            out_ += indent;
            if (step.depth > INDENT_LEVELS) out_ += "[depth " + std::to_string(step.depth) + "] ";
            if (step.derivation) {
                derivation(indent, m_.derivations[step.index], step, up);
            } else {
                out_ += up ? "input:   " : "output:  ";
                asset_line(step);
            }
        }
    }

    void evaluations() {
        out_ += "\n";
        if (t_.evaluations.empty()) {
            out_ += "Evaluations (0): none\n";
            return;
        }
        out_ += "Evaluations (" + std::to_string(t_.evaluations.size()) + "):\n";
        for (std::size_t index : t_.evaluations) {
            append_evaluation(out_, m_.evaluations[index],
                              {.created = true, .record_status = t_.checks ? t_.checks->records[index] : std::nullopt});
        }
    }

private:
    void field(std::string_view text) { escape_controls(out_, text); }

    void mark(const std::optional<Status>& status) { append_status_mark(out_, status); }

    void asset_line(const ChainStep& step) {
        if (step.index == NO_ASSET) {
            field(step.dangling);
            out_ += "  (no such asset)\n";
            return;
        }
        const Asset& a = m_.assets[step.index];
        field(a.id);
        out_ += "  ";
        field(a.path);
        out_ += "  (";
        field(a.role);
        out_ += ")";
        mark(t_.checks ? t_.checks->assets[step.index] : std::nullopt);
        out_ += "\n";
    }

    // The heading line's indentation is already written; `indent` is its width.
    void derivation(const std::string& indent, const Derivation& d, const ChainStep& step, bool up) {
        out_ += up ? "made by " : "used by ";
        if (step.repeated) {
            field(d.id);
            out_ += "  (shown above)\n";
            return;
        }
        append_derivation_heading(out_, d);
        append_derivation_fields(out_, d, indent + "  ",
                                 {.job_status = t_.checks ? t_.checks->jobs[step.index] : std::nullopt});
    }

    const Trace& t_;
    const Manifest& m_;
    std::string out_;
};

}  // namespace

std::string trace_text(const Trace& trace) {
    TextWriter w(trace);
    w.subject();
    w.chain("Upstream", trace.upstream, true);
    w.chain("Downstream", trace.downstream, false);
    w.evaluations();
    return std::move(w).take();
}

}  // namespace oskvel
