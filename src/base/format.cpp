/*
 * Fills each "{}" of the pattern, left to right, with the next value, after reserving the exact
 * output size.
 */
#include "base/format.hpp"

namespace oskvel::format_detail {

std::string substitute(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::size_t size = pattern.size();
    for (const std::string_view value : values) size += value.size();
    std::string out;
    out.reserve(size);
    const std::string_view* value = values.begin();
    // The loop stops when the values run out, so any "{}" left after that stays in the output as
    // plain text.
    for (std::size_t at = pattern.find("{}"); at != std::string_view::npos && value != values.end();
         at = pattern.find("{}")) {
        out.append(pattern.substr(0, at));
        out.append(*value++);
        pattern.remove_prefix(at + 2);
    }
    out.append(pattern);
    return out;
}

}  // namespace oskvel::format_detail
