// diff: the records added, removed and changed between two states of the manifest.
#include "core/team/diff.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "core/team/fields.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Compares two states of the manifest and prints one entry per added, removed or changed record,
// as text lines or JSON Lines. OLD and NEW are files unless --git makes them revisions, and a
// missing NEW means the manifest as it stands. --textconv is a separate mode that prints every
// field of one file; a final callback refuses any other argument with it. diff_sources supplies
// the entries, which are rendered in the order it returns them.
void define(CLI::App& command) {
    command.add_option("old")
        ->description("The earlier manifest: a file, or with --git a revision")
        ->type_name("OLD")
        ->required();
    command.add_option("new")
        ->description("The later manifest: a file, or with --git a revision (default: the manifest as it stands)")
        ->type_name("NEW");
    command.add_flag("--git")
        ->description("Take OLD and NEW as git revisions of the project's manifest")
        ->disable_flag_override();
    command.add_flag("--json")->description("Print one JSON object per change (JSON Lines)")->disable_flag_override();
    command.add_flag("--textconv")
        ->description("Print every field of the manifest file OLD, one a line, for git's text conversion")
        ->disable_flag_override();
    // Runs after parsing, so every option's count is known; a thrown CLI::ValidationError is
    // reported by CLI11 as a usage error.
    command.final_callback([&command] {
        if (command.get_option("--textconv")->count() == 0) return;
        // Only the "old" positional may come with --textconv.
        for (const char* other : {"new", "--git", "--json"}) {
            if (command.get_option(other)->count() > 0) {
                throw CLI::ValidationError("--textconv takes one file and no other option");
            }
        }
    });
}

std::string designation(const DiffEntry& e) {
    // Example: record "asset" with id "mix1" gives "asset 'mix1'"; an empty id gives just "asset".
    if (e.id.empty()) return e.record;
    return e.record + " '" + escape_controls(e.id) + "'";
}

void entry_line(std::string& out, const DiffEntry& e) {
    switch (e.change) {
        // Labels are padded to nine characters so the designations line up.
        case Change::Added: out += "added    "; break;
        case Change::Removed: out += "removed  "; break;
        case Change::Changed: out += "changed  "; break;
    }
    out += designation(e);
    // A changed record shows its field and both values through shown_value; added and removed
    // records show their path when one is set.
    if (e.change == Change::Changed) {
        out += ' ' + e.field + ": ";
        escape_controls(out, shown_value(e.old_value));
        out += " -> ";
        escape_controls(out, shown_value(e.new_value));
    } else if (!e.path.empty()) {
        out += " (";
        escape_controls(out, e.path);
        out += ')';
    }
    out += '\n';
}

void entry_object(std::string& out, const DiffEntry& e) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.key("kind");
    switch (e.change) {
        case Change::Added: w.string("added"); break;
        case Change::Removed: w.string("removed"); break;
        case Change::Changed: w.string("changed"); break;
    }
    w.key("record");
    w.string(e.record);
    if (!e.id.empty()) {
        w.key("id");
        w.string(e.id);
    }
    if (e.change == Change::Changed) {
        w.key("field");
        w.string(e.field);
        // A missing old or new value is left out of the object rather than written as null.
        if (e.old_value) {
            w.key("old");
            w.value(*e.old_value);
        }
        if (e.new_value) {
            w.key("new");
            w.value(*e.new_value);
        }
    } else {
        w.key("value");
        // Added entries must carry new_value and removed entries old_value, since the one used is
        // dereferenced without a check.
        w.value(e.change == Change::Added ? *e.new_value : *e.old_value);
    }
    w.end_object();
    out += '\n';
}

ManifestSource source(const std::optional<std::string>& given, bool git) {
    // No argument gives Current with an empty name; otherwise --git makes the name a Revision, and
    // without it a File.
    if (!given) return {ManifestSource::Kind::Current, {}};
    return {git ? ManifestSource::Kind::Revision : ManifestSource::Kind::File, *given};
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // --textconv returns before old and new are turned into sources.
    if (arguments.has("--textconv")) {
        auto text = text_conversion(root, arguments.path("old"));
        if (!text) return report_error(output, text.error());
        return write_document(output, *text, "fields") ? EXIT_OK : EXIT_FAILURE_REPORTED;
    }
    const bool git = arguments.has("--git");
    // Example: "diff HEAD~1 --git" compares Revision HEAD~1 with Current, because a missing NEW is
    // Current even with --git.
    auto entries = diff_sources(root, source(arguments.value("old"), git), source(arguments.value("new"), git));
    if (!entries) return report_error(output, entries.error());
    std::string out;
    for (const DiffEntry& e : *entries) {
        if (arguments.has("--json")) {
            entry_object(out, e);
        } else {
            entry_line(out, e);
        }
    }
    return write_document(output, out, "differences") ? EXIT_OK : EXIT_FAILURE_REPORTED;
}

}  // namespace

const Subcommand diff_command{
    .name = "diff",
    .about = "Show the records added, removed and changed between two states of the manifest",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
