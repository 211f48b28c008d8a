/*
 * Renders manifest records as indented text lines appended to a caller's string. The functions for
 * a derivation are meant to be called heading first, then fields. Any value that comes from a
 * record goes through escape_controls before it is appended. render_scalar and append_status_mark
 * are the shared pieces: a scalar shown bare, and an optional status tag after a file line.
 */
#include "core/formats/record_text.hpp"

#include "base/text.hpp"
#include "json/writer.hpp"

namespace oskvel {

// Only a string loses its JSON quoting: "fast" is shown as fast, while 0.5 stays 0.5 and an object
// or array is written as one compact line.
std::string render_scalar(const json::Value& value) {
    if (value.is_string()) return value.as_string();
    return json::to_compact(value);
}

// An empty optional appends nothing, so callers pass the status through without checking it first.
void append_status_mark(std::string& out, const std::optional<Status>& status) {
    if (!status) return;
    out += "  [";
    out += status_name(*status);
    out += "]";
}

namespace {

// "<path> (sha256 <digest>)", the form of a record file.
void record_file(std::string& out, std::string_view path, std::string_view sha256) {
    // Both parts are escaped, since the path and digest are read from the manifest.
    escape_controls(out, path);
    out += " (sha256 ";
    escape_controls(out, sha256);
    out += ")";
}

}  // namespace

// With id "a", tool "t" and version "2" this appends "a  (t v2)\n"; with no version it appends "a
// (t)\n".
void append_derivation_heading(std::string& out, const Derivation& d) {
    escape_controls(out, d.id);
    out += "  (";
    escape_controls(out, d.tool);
    if (d.tool_version) {
        out += " v";
        escape_controls(out, *d.tool_version);
    }
    out += ")\n";
}

void append_derivation_fields(std::string& out, const Derivation& d, std::string_view indent,
                              const DerivationFields& fields) {
    // Writes only the indent and label; each caller then appends the value and its own newline.
    auto line = [&](std::string_view label) {
        out += indent;
        out += label;
    };
    if (fields.inputs_and_outputs) {
        line("inputs:  ");
        append_escaped_list(out, d.inputs);
        out += "\n";
        line("outputs: ");
        append_escaped_list(out, d.outputs);
        out += "\n";
    }
    line("created: ");
    escape_controls(out, d.created_at);
    out += "\n";
    // A missing preset yields nullptr and no line; a present one goes through render_scalar and is
    // then escaped.
    if (const json::Value* preset = d.preset()) {
        line("preset:  ");
        escape_controls(out, render_scalar(*preset));
        out += "\n";
    }
    if (d.job) {
        line("job:     ");
        record_file(out, d.job->path, d.job->sha256);
        append_status_mark(out, fields.job_status);
        out += "\n";
    }
}

void append_evaluation(std::string& out, const Evaluation& e, const EvaluationFields& fields) {
    out += "  ";
    escape_controls(out, e.id);
    out += "\n    candidates: ";
    append_escaped_list(out, e.candidates);
    out += "\n    preference: ";
    escape_controls(out, e.preference ? std::string_view(*e.preference) : std::string_view("none"));
    out += "\n";
    if (e.confidence) {
        out += "    confidence: ";
        escape_controls(out, render_scalar(*e.confidence));
        out += "\n";
    }
    if (fields.created) {
        out += "    created:    ";
        escape_controls(out, e.created_at);
        out += "\n";
    }
    // The record line is always written, unlike the optional confidence and created lines above
    // it.
    out += "    record:     ";
    record_file(out, e.record.path, e.record.sha256);
    append_status_mark(out, fields.record_status);
    out += "\n";
}

}  // namespace oskvel
