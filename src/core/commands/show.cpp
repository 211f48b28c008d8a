/*
 * Builds the show output from one manifest load: the file's bytes pass through unchanged as the
 * JSON, and a text overview is rendered from the parsed records. The overview lists the project,
 * then assets, derivations and evaluations, each section headed by its count, or by 'none' when
 * empty.
 */
#include "core/commands/show.hpp"

#include <string_view>

#include "base/text.hpp"
#include "core/formats/record_text.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Every value in the overview comes from the manifest, and is shown with its control
// characters escaped; the labels and numbers around it are our own.
std::string overview(const Manifest& m) {
    std::string t;
    // A guess of 256 bytes for the header and 200 per record; appending past it only reallocates.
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
            append_derivation_heading(t, d);
            // Inputs and outputs are included, indented four spaces under the heading.
            append_derivation_fields(t, d, "    ", {.inputs_and_outputs = true});
        }
    }
    t += "\n";

    if (m.evaluations.empty()) {
        t += "Evaluations (0): none\n";
    } else {
        t += "Evaluations (" + std::to_string(m.evaluations.size()) + "):\n";
        for (const auto& e : m.evaluations) append_evaluation(t, e);
    }
    return t;
}

}  // namespace

std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root) {
    TRY_ASSIGN(LoadedManifest loaded, load_manifest(root));
    ShowOutput out;
    out.text = overview(loaded.manifest);
    // Moved, not re-serialized, so the JSON is the file exactly as read, while the text comes from
    // the parsed copy.
    out.json = std::move(loaded.bytes);
    return out;
}

}  // namespace oskvel
