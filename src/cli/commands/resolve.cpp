// resolve: settles the conflicts a merge left, one side for each.
#include "core/team/resolve.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"

namespace oskvel {

namespace {

void define(CLI::App& command) {
    // Zero records is accepted. run then passes an empty list to resolve, which by the description
    // settles every conflict.
    command.add_option("record")
        ->description(
            "Settle the conflicts that hold these records: ids, or asset:ID, derivation:ID, evaluation:ID, or "
            "project (default: every conflict)")
        ->type_name("RECORD")
        ->expected(0, -1)
        ->allow_extra_args()
        ->check(utf8_text());
    // disable_flag_override rejects forms like --ours=false. The count() calls in the callback
    // therefore measure only whether the flag was written.
    command.add_flag("--ours")
        ->description("Keep our side: the records as the manifest holds them")
        ->disable_flag_override();
    command.add_flag("--theirs")->description("Take their side of each record in conflict")->disable_flag_override();
    // Exactly one side, checked by the parser like a missing argument.
    command.final_callback([&command] {
        const bool ours = command.get_option("--ours")->count() > 0;
        const bool theirs = command.get_option("--theirs")->count() > 0;
        // ours == theirs holds both when neither flag was given and when both were. Only a call
        // with exactly one flag gets through.
        if (ours == theirs) throw CLI::ValidationError("choose one side: --ours or --theirs");
    });
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    // The callback guarantees exactly one flag, so a missing --theirs can only mean --ours was
    // given.
    const MergeSide side = arguments.has("--theirs") ? MergeSide::Theirs : MergeSide::Ours;
    auto settled = resolve(root, arguments.all("record"), side);
    if (!settled) return report_error(output, settled.error());
    const std::string with = side == MergeSide::Theirs ? " with theirs\n" : " with ours\n";
    // Writes one line per settled record with the side that was taken. For example: "Settled
    // asset:a1 with theirs".
    for (const std::string& r : settled->records) output.out("Settled " + escape_controls(r) + with);
    // Conflicts this call did not name remain, and their count is printed. The exit status still
    // reports success.
    if (settled->left > 0) {
        output.out(std::to_string(settled->left) +
                   (settled->left == 1 ? " merge conflict still waits\n" : " merge conflicts still wait\n"));
    }
    return EXIT_OK;
}

}  // namespace

const Subcommand resolve_command{
    .name = "resolve",
    .about = "Settle the conflicts a merge left, taking our side or theirs for each",
    .hashes = false,
    .define = define,
    .run = run,
};

}  // namespace oskvel
