// status: what differs between the manifest and the files under the root, from their metadata.
#include <unistd.h>

#include "base/file.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "core/commands/status.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Whether a character is shown escaped on a report line (escape_controls), or is no character
// at all (a byte that is not part of valid UTF-8): such a text cannot be pasted as it is.
bool pastes_as_it_is(std::string_view text) { return is_valid_utf8(text) && escape_controls(text) == text; }

// bash's $'...' quoting, in which escapes stand for bytes: every byte of a character that a
// report line would show escaped, and of a sequence that is not UTF-8, as \x and two hex
// digits (\t, \n and \r as such), a backslash and a single quote escaped with a backslash.
std::string ansi_c_quoted(std::string_view text) {
    std::string quoted = "$'";
    auto byte = [&quoted](unsigned char b) {
        switch (b) {
            case '\t': quoted += "\\t"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            default:
                quoted += "\\x";
                quoted += HEX[b >> 4];
                quoted += HEX[b & 0xF];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text.substr(i));
        const std::string_view bytes = text.substr(i, c.length);
        if (c.valid && c.length == 1 && (bytes[0] == '\\' || bytes[0] == '\'')) {
            quoted += '\\';
            quoted += bytes[0];
        } else if (c.valid && escape_controls(bytes) == bytes) {
            quoted += bytes;
        } else {
            for (const char b : bytes) byte(static_cast<unsigned char>(b));
        }
        i += c.length;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace

std::string shell_word(std::string_view text) {
    constexpr std::string_view SAFE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+,-./:=@_";
    if (!text.empty() && text.find_first_not_of(SAFE) == std::string_view::npos) return std::string(text);
    if (!pastes_as_it_is(text)) return ansi_c_quoted(text);
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

namespace {

// "N thing" or "N things".
std::string counted(std::size_t n, std::string_view thing) {
    return std::to_string(n) + ' ' + std::string(thing) + (n == 1 ? "" : "s");
}

void status_lines(std::string& out, const StatusReport& report, std::string_view command) {
    for (const StatusEntry& e : report.entries) {
        switch (e.finding) {
            case Finding::Unregistered: out += "?  "; break;
            case Finding::Missing: out += "!  "; break;
            case Finding::Modified: out += "M  "; break;
            case Finding::Moved: out += "R  "; break;
            case Finding::Ambiguous: out += "R? "; break;
            case Finding::Outside: out += "O  "; break;
        }
        // Only an unregistered file's path may hold bytes that are not UTF-8.
        escape_controls(out, e.finding == Finding::Unregistered ? lossy_utf8(e.path) : e.path);
        if (e.finding == Finding::Ambiguous) {
            out += ": ambiguous, " + counted(e.assets_alike, "missing asset") + " and " +
                   counted(e.candidates.size(), "file") + " hold these bytes";
            for (const std::string& candidate : e.candidates) {
                out += "\n   ";
                escape_controls(out, candidate);
            }
        }
        if (e.finding == Finding::Moved) {
            out += " -> ";
            escape_controls(out, e.new_path);
            out += "\n   ";
            out += command;
            // A word that begins with '-' would be read as an option.
            const bool dashed = e.id.starts_with('-') || e.new_path.starts_with('-');
            out += dashed ? " relocate -- " : " relocate ";
            out += shell_word(e.id);
            out += ' ';
            out += shell_word(e.new_path);
        }
        out += '\n';
    }
}

void status_objects(std::string& out, const StatusReport& report) {
    auto object = [&out](auto&& members) {
        json::Writer w(out, json::Layout::Compact);
        w.begin_object();
        members(w);
        w.end_object();
        out += '\n';
    };
    for (const StatusEntry& e : report.entries) {
        object([&e](json::Writer& w) {
            w.key("kind");
            switch (e.finding) {
                case Finding::Unregistered: w.string("unregistered"); break;
                case Finding::Missing: w.string("missing"); break;
                case Finding::Modified: w.string("modified"); break;
                case Finding::Moved: w.string("moved"); break;
                case Finding::Ambiguous: w.string("ambiguous"); break;
                case Finding::Outside: w.string("outside"); break;
            }
            if (e.finding != Finding::Unregistered) w.string("id", e.id);
            w.path("path", e.path);
            if (e.finding == Finding::Moved) w.path("new_path", e.new_path);
            if (e.finding == Finding::Ambiguous) {
                w.strings("candidates", e.candidates);
                w.number("assets_alike", static_cast<std::uint64_t>(e.assets_alike));
            }
            if (e.size_found) w.number("size_found", *e.size_found);
        });
    }
    for (const DanglingName& d : report.dangling) {
        object([&d](json::Writer& w) {
            w.string("kind", "dangling");
            w.string(d.record_kind, d.record);
            w.string("asset", d.asset);
        });
    }
    for (const auto& [folder, error] : report.unlisted) {
        object([&](json::Writer& w) {
            w.string("kind", "unlisted");
            w.path("path", folder);
            w.string("error", error.text());
        });
    }
}

// How the user runs this program on this project from where they stand: with --project
// unless the working directory is the root.
std::string command_for(const std::filesystem::path& root) {
    auto here = canonicalize(".");
    std::string command(PROGRAM_NAME);
    if (!here || *here != root) command += " --project " + shell_word(root.native());
    return command;
}

}  // namespace

void print_status(Output& output, const StatusReport& report, bool json, std::string_view command) {
    std::string out;
    if (json) {
        status_objects(out, report);
    } else {
        status_lines(out, report, command);
    }
    // The report goes out in one write: a project may list many thousands of files.
    output.out(out);
    if (json) return;
    for (const DanglingName& d : report.dangling) {
        output.err("warning: " + std::string(d.record_kind) + " '" + escape_controls(d.record) + "' names asset '" +
                   escape_controls(d.asset) + "', which is not registered\n");
    }
    for (const auto& [folder, error] : report.unlisted) {
        output.err("warning: cannot list " + escape_controls(lossy_utf8(folder)) + ": " + error.text() + "\n");
    }
}

namespace {

void define(CLI::App& command) {
    command.add_flag("--json")->description("Print one JSON object per line")->disable_flag_override();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    auto report = project_status(root);
    if (!report) return report_error(output, report.error());
    print_status(output, *report, arguments.has("--json"), command_for(root));
    return EXIT_OK;
}

}  // namespace

const Subcommand status_command{
    .name = "status",
    .about = "List unregistered, missing, resized and moved files without re-hashing the project",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
