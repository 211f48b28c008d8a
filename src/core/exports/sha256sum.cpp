// The checksum list that `sha256sum -c` reads from the project root. A name that holds a
// backslash, a line feed or a carriage return is written as coreutils writes it: the line
// starts with a backslash, and inside the name these are \\, \n and \r.
#include <string>

#include "core/exports/export.hpp"

namespace oskvel {

std::string sha256sum_list(const std::vector<PayloadFile>& files) {
    std::string out;
    out.reserve(files.size() * 120);
    for (const PayloadFile& file : files) {
        const std::string& path = file.location.native();
        const bool escaped = path.find_first_of("\\\n\r") != std::string::npos;
        if (escaped) out += '\\';
        out += file.sha256;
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
