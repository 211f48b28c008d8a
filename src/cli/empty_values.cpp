/*
 * Copies the arguments while tracking, as the parser would, whether each one is an option, the
 * value of an option, or positional after `--`. An option written `--name=` is split into `--name`
 * and a separate empty argument. A flag written with "=" stops the pass with a usage error. Only
 * the first subcommand name changes which options are looked up.
 */
#include "cli/empty_values.hpp"

namespace oskvel {

std::expected<std::vector<std::string>, ParseExit> spell_out_empty_values(const CLI::App& app,
                                                                          const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    const CLI::App* context = &app;
    bool value_next = false;
    bool positional_only = false;
    for (const std::string& arg : args) {
        out.push_back(arg);
        if (positional_only) continue;
        if (value_next) {
            value_next = false;
            continue;
        }
        if (arg == "--") {
            positional_only = true;
            continue;
        }
        std::string name;
        std::string value;
        if (!CLI::detail::split_long(arg, name, value)) {
            // The first subcommand name selects the options that apply from here on.
            if (context == &app) {
                for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
                    if (sub->check_name(arg)) context = sub;
                }
            }
            continue;
        }
        const CLI::Option* opt = context->get_option_no_throw("--" + name);
        if (opt == nullptr) continue;
        // split_long drops the leading "--", so any text beyond it and the name is "=" and a
        // value: `--out=` has 6 characters against 3 + 2.
        const bool has_equals = arg.size() > name.size() + 2;
        if (opt->get_items_expected_max() == 0) {
            if (has_equals) {
                return std::unexpected(usage_error(*context, CLI::ArgumentMismatch::FlagOverride(name).what()));
            }
        } else if (!has_equals) {
            value_next = true;
        } else if (value.empty()) {
            // Strips the trailing "=" from the copy already pushed, so `--out=` goes on as `--out`
            // followed by an empty argument.
            out.back().pop_back();
            out.emplace_back();
        }
    }
    return out;
}

}  // namespace oskvel
