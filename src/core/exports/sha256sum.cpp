// The checksum list that `sha256sum -c` reads from the project root. A name that holds a
// backslash, a line feed or a carriage return is written as coreutils writes it: the line
// starts with a backslash, and inside the name these are \\, \n and \r. Each path is listed
// once, however many assets a hand edit gave it, and in the form in which it was re-verified:
// relative to the root, without empty parts (a hand-edited "/a" or "a//b" names the file below
// the root, never one elsewhere).
#include <string>
#include <unordered_set>

#include "core/exports/export.hpp"

namespace oskvel {

std::string sha256sum_list(const Manifest& manifest) {
    std::string out;
    out.reserve(manifest.assets.size() * 120);
    std::unordered_set<std::string> listed;
    for (const Asset& asset : manifest.assets) {
        const std::string path = stored_location(asset.path).native();
        if (!listed.insert(path).second) continue;
        const bool escaped = path.find_first_of("\\\n\r") != std::string::npos;
        if (escaped) out += '\\';
        out += asset.sha256;
        out += "  ";
        // sha256sum reads a bare "-" as standard input; "./-" is the file.
        if (path == "-") out += "./";
        if (!escaped) {
            out += path;
        } else {
            for (char c : path) {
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
