// The --format option of a command whose formats are a table (export, graph): its help names
// each format with its words, in the table's order; it admits their names alone; and the
// format chosen is the table's entry of that name.
#pragma once

#include <CLI/CLI.hpp>

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "core/formats/format_table.hpp"

namespace oskvel {

// "<lead>: dot (Graphviz), mermaid (for Markdown pages) or json (nodes and edges)"
template <class Format>
CLI::Option* add_format_option(CLI::App& command, std::span<const Format> formats, std::string_view lead) {
    std::string description(lead);
    description += ": ";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) description += i + 1 == formats.size() ? " or " : ", ";
        description += std::string(formats[i].name) + " (" + std::string(formats[i].about) + ")";
        names.emplace_back(formats[i].name);
    }
    return command.add_option("--format")->description(description)->type_name("FORMAT")->check(CLI::IsMember(names));
}

// The format that --format names. The option admits the table's names alone, so a name that
// is not in it is a fault of this program, and ends the command as one (an internal error)
// rather than lead to another format.
template <class Format>
[[nodiscard]] const Format& chosen_format(std::span<const Format> formats, const Arguments& arguments) {
    const std::string name = arguments.value("--format").value_or("");
    const Format* format = find_format(formats, name);
    if (format == nullptr) throw std::logic_error("no format named '" + name + "'");
    return *format;
}

}  // namespace oskvel
