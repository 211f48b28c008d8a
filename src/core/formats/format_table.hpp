// The output formats of a command as a table: each entry a name, the words the help gives it,
// and how it is written. A new format is a file that writes it and one line in its command's
// table; the option, its help and the lookup follow the table.
#pragma once

#include <span>
#include <string_view>

namespace oskvel {

// The entry of `table` named `name`, or nullptr: never another entry in its place.
template <class Format>
[[nodiscard]] const Format* find_format(std::span<const Format> table, std::string_view name) {
    for (const Format& format : table) {
        if (format.name == name) return &format;
    }
    return nullptr;
}

}  // namespace oskvel
