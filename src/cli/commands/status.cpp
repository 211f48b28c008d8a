// status: what differs between the manifest and the files under the root, from their metadata.
#include <unistd.h>

#include "base/file.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "core/commands/upkeep.hpp"
#include "json/writer.hpp"

namespace oskvel {

std::string shell_word(std::string_view text) {
    constexpr std::string_view SAFE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+,-./:=@_";
    if (!text.empty() && text.find_first_not_of(SAFE) == std::string_view::npos) return escape_controls(text);
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return escape_controls(quoted);
}

namespace {

void status_lines(std::string& out, const StatusReport& report, std::string_view command) {
    for (const StatusEntry& e : report.entries) {
        switch (e.finding) {
            case Finding::Unregistered: out += "?  "; break;
            case Finding::Missing: out += "!  "; break;
            case Finding::Modified: out += "M  "; break;
            case Finding::Moved: out += "R  "; break;
        }
        escape_controls(out, e.path);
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
            }
            if (e.finding != Finding::Unregistered) {
                w.key("id");
                w.string(e.id);
            }
            w.key("path");
            w.string(e.path);
            if (e.finding == Finding::Moved) {
                w.key("new_path");
                w.string(e.new_path);
            }
            if (e.size_found) {
                w.key("size_found");
                w.number(*e.size_found);
            }
        });
    }
    for (const DanglingName& d : report.dangling) {
        object([&d](json::Writer& w) {
            w.key("kind");
            w.string("dangling");
            w.key(d.record_kind);
            w.string(d.record);
            w.key("asset");
            w.string(d.asset);
        });
    }
    for (const auto& [folder, error] : report.unlisted) {
        object([&](json::Writer& w) {
            w.key("kind");
            w.string("unlisted");
            w.key("path");
            w.string(folder);
            w.key("error");
            w.string(error.text());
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
        output.err("warning: cannot list " + escape_controls(folder) + ": " + error.text() + "\n");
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
