/*
 * Holds a compiled schema behind a pointer, so the header needs only a declaration of Compiled;
 * validate and is_valid both run evaluate over it, differing in the flag passed and in what they
 * return.
 */
#include "jsonschema/validator.hpp"

#include <utility>

#include "base/try.hpp"
#include "jsonschema/compile.hpp"
#include "jsonschema/compiled.hpp"
#include "jsonschema/evaluate.hpp"

namespace oskvel::jsonschema {

// These members are defined here, where Compiled is complete, as unique_ptr's destructor requires.
Validator::Validator(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Validator::Validator(Validator&&) noexcept = default;
Validator& Validator::operator=(Validator&&) noexcept = default;
Validator::~Validator() = default;

std::expected<Validator, std::string> Validator::compile(const json::Value& schema) {
    TRY_ASSIGN(Compiled compiled, compile_schema(schema));
    return Validator(std::make_unique<Compiled>(std::move(compiled)));
}

std::expected<void, std::string> Validator::validate(const json::Value& instance) const {
    if (auto violation = evaluate(*compiled_, instance, false)) return std::unexpected(std::move(*violation));
    return {};
}

bool Validator::is_valid(const json::Value& instance) const { return !evaluate(*compiled_, instance, true); }

}  // namespace oskvel::jsonschema
