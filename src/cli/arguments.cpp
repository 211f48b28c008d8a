/*
 * Copies a parsed subcommand's values into a map keyed by option name and answers lookups from it.
 * read_arguments is the only step that reads CLI11, and it must follow a successful parse because
 * it relies on each option's count and results.
 */
#include "cli/arguments.hpp"

#include "base/text.hpp"
#include "cli/project_option.hpp"

namespace oskvel {

const std::vector<std::string>& Arguments::all(std::string_view name) const {
    // The static empty vector lets a missing name return a reference that stays valid.
    static const std::vector<std::string> NONE;
    const auto found = values_.find(name);
    return found == values_.end() ? NONE : found->second;
}

std::optional<std::string> Arguments::value(std::string_view name) const {
    const std::vector<std::string>& values = all(name);
    if (values.empty()) return std::nullopt;
    // When an option is repeated, the last value given wins.
    return values.back();
}

std::filesystem::path Arguments::path(std::string_view name) const {
    return std::filesystem::path(value(name).value_or(std::string{}));
}

std::expected<Arguments, ParseExit> read_arguments(const CLI::App& command) {
    Arguments::Values values;
    for (const CLI::Option* opt : command.get_options()) {
        if (opt == command.get_help_ptr()) continue;
        const std::string name = opt->get_name();
        if (name == PROJECT_OPTION) continue;
        const bool given = opt->count() > 0;
        // A flag is stored with an empty list only when given, so has() tells whether it was set.
        if (opt->get_items_expected_max() == 0) {
            if (given) values.emplace(name, std::vector<std::string>{});
        } else if (given) {
            values.emplace(name, opt->results());
        } else if (!opt->get_default_str().empty()) {
            values.emplace(name, std::vector<std::string>{opt->get_default_str()});
        } else if (opt->get_required()) {
            return std::unexpected(missing_argument(command, name));
        }
    }
    return Arguments(std::move(values));
}

std::optional<std::string> given_value(const CLI::App& app, const std::string& name) {
    const CLI::Option* opt = app.get_option(name);
    if (opt->count() == 0) return std::nullopt;
    return opt->as<std::string>();
}

const CLI::Validator& utf8_text() {
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            // An empty string accepts the value; any other text becomes the error CLI11 reports.
            return is_valid_utf8(value) ? std::string{} : std::string{"invalid UTF-8 was detected"};
        },
        "", "UTF-8");
    return validator;
}

}  // namespace oskvel
