// The manifest's records as text for a person: the forms that show's overview, trace's report
// and the graph's labels share.
#pragma once

#include <string>

#include "json/value.hpp"

namespace oskvel {

// A JSON string as its bare text; any other value as compact JSON.
[[nodiscard]] std::string render_scalar(const json::Value& value);

}  // namespace oskvel
