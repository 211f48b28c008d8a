#include <string_view>

#include "core/commands/commands.hpp"
#include "json/writer.hpp"

namespace oskvel {

std::string render_scalar(const json::Value& value) {
    if (value.is_string()) return value.as_string();
    return json::to_compact(value);
}

namespace {

// Appends the pieces in order, without the temporary strings that chained `+` would build.
template <class... Pieces>
void append(std::string& out, const Pieces&... pieces) {
    (out.append(std::string_view(pieces)), ...);
}

void append_joined(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
}

std::string overview(const Manifest& m) {
    std::string t;
    t.reserve(256 + m.assets.size() * 200 + m.derivations.size() * 200 + m.evaluations.size() * 200);
    t += "Project: " + m.project.name + "\n";
    t += "  id:      " + m.project.id + "\n";
    t += "  created: " + m.project.created_at + "\n\n";

    if (m.assets.empty()) {
        t += "Assets (0): none\n";
    } else {
        t += "Assets (" + std::to_string(m.assets.size()) + "):\n";
        for (const auto& a : m.assets) {
            append(t, "  ", a.id, "  ", a.path, "  (", a.role, ", ");
            json::write_u64(t, a.size);
            append(t, " bytes)\n");
            append(t, "    sha256: ", a.sha256, "\n    added:  ", a.added_at, "\n");
        }
    }
    t += "\n";

    if (m.derivations.empty()) {
        t += "Derivations (0): none\n";
    } else {
        t += "Derivations (" + std::to_string(m.derivations.size()) + "):\n";
        for (const auto& d : m.derivations) {
            std::string label = d.tool_version ? d.tool + " v" + *d.tool_version : d.tool;
            t += "  " + d.id + "  (" + label + ")\n";
            t += "    inputs:  ";
            append_joined(t, d.inputs);
            t += "\n    outputs: ";
            append_joined(t, d.outputs);
            t += "\n    created: " + d.created_at + "\n";
            if (d.params) {
                if (const json::Value* preset = d.params->find("preset")) {
                    t += "    preset:  " + render_scalar(*preset) + "\n";
                }
            }
            if (d.job) t += "    job:     " + d.job->path + " (sha256 " + d.job->sha256 + ")\n";
        }
    }
    t += "\n";

    if (m.evaluations.empty()) {
        t += "Evaluations (0): none\n";
    } else {
        t += "Evaluations (" + std::to_string(m.evaluations.size()) + "):\n";
        for (const auto& e : m.evaluations) {
            t += "  " + e.id + "\n";
            t += "    candidates: ";
            append_joined(t, e.candidates);
            t += "\n    preference: " + (e.preference ? *e.preference : std::string("none")) + "\n";
            if (e.confidence) t += "    confidence: " + render_scalar(*e.confidence) + "\n";
            t += "    record:     " + e.record.path + " (sha256 " + e.record.sha256 + ")\n";
        }
    }
    return t;
}

}  // namespace

std::expected<ShowOutput, LoadError> show(const std::filesystem::path& root) {
    auto loaded = load_manifest(root);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    ShowOutput out;
    out.text = overview(loaded->manifest);
    out.json = std::move(loaded->bytes);
    return out;
}

}  // namespace oskvel
