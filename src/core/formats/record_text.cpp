#include "core/formats/record_text.hpp"

#include "json/writer.hpp"

namespace oskvel {

std::string render_scalar(const json::Value& value) {
    if (value.is_string()) return value.as_string();
    return json::to_compact(value);
}

}  // namespace oskvel
