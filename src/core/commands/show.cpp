#include <string_view>

#include "base/text.hpp"
#include "core/commands/commands.hpp"
#include "core/formats/record_text.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Every value in the overview comes from the manifest, and is shown with its control
// characters escaped; the labels and numbers around it are our own.
std::string overview(const Manifest& m) {
    std::string t;
    t.reserve(256 + m.assets.size() * 200 + m.derivations.size() * 200 + m.evaluations.size() * 200);
    auto field = [&t](std::string_view text) { escape_controls(t, text); };
    t += "Project: ";
    field(m.project.name);
    t += "\n  id:      ";
    field(m.project.id);
    t += "\n  created: ";
    field(m.project.created_at);
    t += "\n\n";

    if (m.assets.empty()) {
        t += "Assets (0): none\n";
    } else {
        t += "Assets (" + std::to_string(m.assets.size()) + "):\n";
        for (const auto& a : m.assets) {
            t += "  ";
            field(a.id);
            t += "  ";
            field(a.path);
            t += "  (";
            field(a.role);
            t += ", ";
            json::write_u64(t, a.size);
            t += " bytes)\n    sha256: ";
            field(a.sha256);
            t += "\n    added:  ";
            field(a.added_at);
            t += "\n";
        }
    }
    t += "\n";

    if (m.derivations.empty()) {
        t += "Derivations (0): none\n";
    } else {
        t += "Derivations (" + std::to_string(m.derivations.size()) + "):\n";
        for (const auto& d : m.derivations) {
            t += "  ";
            field(d.id);
            t += "  (";
            field(d.tool);
            if (d.tool_version) {
                t += " v";
                field(*d.tool_version);
            }
            t += ")\n    inputs:  ";
            append_escaped_list(t, d.inputs);
            t += "\n    outputs: ";
            append_escaped_list(t, d.outputs);
            t += "\n    created: ";
            field(d.created_at);
            t += "\n";
            if (const json::Value* preset = d.preset()) {
                t += "    preset:  ";
                field(render_scalar(*preset));
                t += "\n";
            }
            if (d.job) {
                t += "    job:     ";
                field(d.job->path);
                t += " (sha256 ";
                field(d.job->sha256);
                t += ")\n";
            }
        }
    }
    t += "\n";

    if (m.evaluations.empty()) {
        t += "Evaluations (0): none\n";
    } else {
        t += "Evaluations (" + std::to_string(m.evaluations.size()) + "):\n";
        for (const auto& e : m.evaluations) {
            t += "  ";
            field(e.id);
            t += "\n    candidates: ";
            append_escaped_list(t, e.candidates);
            t += "\n    preference: ";
            field(e.preference ? std::string_view(*e.preference) : std::string_view("none"));
            t += "\n";
            if (e.confidence) {
                t += "    confidence: ";
                field(render_scalar(*e.confidence));
                t += "\n";
            }
            t += "    record:     ";
            field(e.record.path);
            t += " (sha256 ";
            field(e.record.sha256);
            t += ")\n";
        }
    }
    return t;
}

}  // namespace

std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root) {
    TRY_ASSIGN(LoadedManifest loaded, load_manifest(root));
    ShowOutput out;
    out.text = overview(loaded.manifest);
    out.json = std::move(loaded.bytes);
    return out;
}

}  // namespace oskvel
