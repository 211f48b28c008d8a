// The checksum list that `sha256sum -c` reads from the project root. A name that holds a
// backslash, a line feed or a carriage return is written as coreutils writes it: the line
// starts with a backslash, and inside the name these are \\, \n and \r. Each path is listed
// once, however many assets a hand edit gave it.
#include <string>
#include <unordered_set>

#include "core/exports/export.hpp"

namespace oskvel {

std::string sha256sum_list(const Manifest& manifest) {
    std::string out;
    out.reserve(manifest.assets.size() * 120);
    std::unordered_set<std::string_view> listed;
    for (const Asset& asset : manifest.assets) {
        if (!listed.insert(asset.path).second) continue;
        const bool escaped = asset.path.find_first_of("\\\n\r") != std::string::npos;
        if (escaped) out += '\\';
        out += asset.sha256;
        out += "  ";
        // sha256sum reads a bare "-" as standard input; "./-" is the file.
        if (asset.path == "-") out += "./";
        if (!escaped) {
            out += asset.path;
        } else {
            for (char c : asset.path) {
                if (c == '\\') {
                    out += "\\\\";
                } else if (c == '\n') {
                    out += "\\n";
                } else if (c == '\r') {
                    out += "\\r";
                } else {
                    out += c;
                }
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace oskvel
