// audio: turns hearing the audio on or off, lists the facts, measures loudness, checks records.
#include "core/commands/audio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/reports.hpp"
#include "cli/progress_line.hpp"
#include "core/manifest/succession.hpp"
#include "json/writer.hpp"

namespace oskvel {

namespace {

// Dispatches the audio subcommand: the first word picks on, off, check, measure or list, and the
// remaining words name assets for measure and list. Each action calls its core function and hands
// failures to report_error. Warnings for single files go to standard error and results to standard
// output. run_on runs under a progress line that is gone before anything is printed. Listing
// renders the same AudioListed entries either as readable blocks (audio_lines) or as one JSON
// object per asset (audio_json_line), gathered into one document.
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return compose("{} {}", n, n == 1 ? one : many);
}

void print_skips(Output& output, const std::vector<AudioSkip>& skips, std::string_view what) {
    // Example: path a.wav, reason R and what "not measured" give "warning: a.wav R; not measured".
    for (const AudioSkip& s : skips) {
        output.err(compose("warning: {} {}; {}\n", escape_controls(s.path), escape_controls(s.reason), what));
    }
}

int run_on(Output& output, const std::filesystem::path& root) {
    auto report = [&] {
        StderrProgress progress;
        return audio_on(root, progress.get());
    }();  // the progress line is gone before the report
    if (!report) return report_error(output, report.error());
    print_skips(output, report->skipped, "no audio facts recorded");
    // Damaged files are warned about apart from the skipped ones, with their reason in
    // parentheses.
    for (const AudioSkip& d : report->damaged) {
        output.err(compose("warning: {} audio damaged ({})\n", escape_controls(d.path), escape_controls(d.reason)));
    }
    // Example: 3 audio files among 5 assets, enabled just now, prints "Audio on: 3 of 5 assets are
    // audio".
    output.out(compose("Audio {}: {} of {} are audio\n", report->was_enabled ? "already on" : "on", report->audio,
                       counted(report->assets, "asset", "assets")));
    return EXIT_OK;
}

int run_off(Output& output, const std::filesystem::path& root) {
    auto report = audio_off(root);
    if (!report) return report_error(output, report.error());
    // The no-op message appears only when audio was already off and no asset had facts to clear;
    // otherwise the count is printed, even when it is zero.
    if (!report->was_enabled && report->cleared == 0) {
        output.out("Audio already off; nothing to do\n");
    } else {
        output.out(compose("Audio off: audio facts removed from {}\n", counted(report->cleared, "asset", "assets")));
    }
    return EXIT_OK;
}

void audio_lines(std::string& out, const AudioListed& listed) {
    // Each entry's first line is id and path; "not audio" stays on it, while audio facts start
    // indented lines below.
    out += escape_controls(listed.asset.id) + "  " + escape_controls(listed.asset.path);
    // A superseded asset's facts are of the file it had, which its successor replaced.
    if (auto s = supersession(listed.asset.ext)) out += "  [superseded by " + escape_controls(s->by) + "]";
    if (!listed.audio) {
        out += "  not audio\n";
        return;
    }
    const StoredAudio& a = *listed.audio;
    const AudioFacts& f = a.facts;
    // The newline comes first, so the header line ends before the format details.
    out += compose("\n  {} {}", escape_controls(f.container), escape_controls(f.codec));
    if (f.sample_format) out += " " + sample_form_name(*f.sample_format);
    out += compose(", {} Hz, {} ch", f.sample_rate, f.channels);
    // Frames and seconds are printed only when a duration can be given, with seconds to three
    // decimals.
    if (auto seconds = f.duration_seconds()) {
        out += compose(", {} frames ({} s)", *f.frames, decimal_text(*seconds, 3));
    }
    out += "\n";
    if (a.essence) out += "  essence  " + escape_controls(*a.essence) + "\n";
    if (a.check) out += "  checked  " + escape_controls(*a.check) + "\n";
    if (a.fault) out += "  damaged  " + escape_controls(*a.fault) + "\n";
    if (a.loudness) {
        const Loudness& l = *a.loudness;
        out += "  loudness ";
        // A missing integrated loudness reads as "silence" and a missing true peak as "none"; the
        // loudness range always has a value.
        out += l.integrated_lufs ? decimal_text(*l.integrated_lufs, 1) + " LUFS" : std::string("silence");
        out += ", LRA " + decimal_text(l.range_lu, 1) + " LU";
        out += ", true peak " + (l.true_peak_dbtp ? decimal_text(*l.true_peak_dbtp, 1) + " dBTP" : std::string("none"));
        out += "\n";
    }
}

void audio_json_line(std::string& out, const AudioListed& listed) {
    json::Writer w(out, json::Layout::Compact);
    w.begin_object();
    w.string("id", listed.asset.id);
    w.path("path", listed.asset.path);
    write_supersession(w, listed.asset.ext);
    // audio_json is consulted only when the entry has audio facts; no facts, or a null result,
    // writes "audio": null.
    const json::Value* stored = listed.audio ? audio_json(listed.asset) : nullptr;
    if (stored != nullptr) {
        w.value("audio", *stored);
    } else {
        w.null("audio");
    }
    w.end_object();
    out += '\n';
}

int run_list(Output& output, const std::filesystem::path& root, const std::vector<std::string>& assets, bool json) {
    auto listed = audio_list(root, assets);
    if (!listed) return report_error(output, listed.error());
    std::string out;
    // All entries are rendered into one string before anything is written.
    for (const AudioListed& l : *listed) json ? audio_json_line(out, l) : audio_lines(out, l);
    if (!write_document(output, out, "audio")) return EXIT_FAILURE_REPORTED;
    return EXIT_OK;
}

int run_measure(Output& output, const std::filesystem::path& root, const std::vector<std::string>& assets) {
    auto report = audio_measure(root, assets);
    if (!report) return report_error(output, report.error());
    print_skips(output, report->skipped, "not measured");
    std::string out;
    for (const AudioListed& l : report->measured) {
        // Every measured entry must hold audio facts with a loudness, since both are dereferenced
        // here without a check.
        const Loudness& loud = *l.audio->loudness;
        out += compose("measured  {}  {}, LRA {} LU, true peak {}\n", escape_controls(l.asset.path),
                       loud.integrated_lufs ? decimal_text(*loud.integrated_lufs, 1) + " LUFS" : "silence",
                       decimal_text(loud.range_lu, 1),
                       loud.true_peak_dbtp ? decimal_text(*loud.true_peak_dbtp, 1) + " dBTP" : "none");
    }
    output.out(out);
    return EXIT_OK;
}

int run_check(Output& output, const std::filesystem::path& root) {
    auto report = audio_check(root);
    if (!report) return report_error(output, report.error());
    for (const std::string& finding : report->findings) output.err("warning: " + finding + "\n");
    // Example: 2 evaluations and 1 derivation give "2 evaluations and 1 derivation".
    const std::string checked = compose("{} and {}", counted(report->evaluations, "evaluation", "evaluations"),
                                        counted(report->derivations, "derivation", "derivations"));
    // Any finding fails the command: the summary goes to standard error and nothing goes to
    // standard output.
    if (!report->findings.empty()) {
        output.err(compose("error: audio check failed: {} in {}\n",
                           counted(report->findings.size(), "finding", "findings"), checked));
        return EXIT_FAILURE_REPORTED;
    }
    output.out(compose("Checked {}: no findings\n", checked));
    return EXIT_OK;
}

void define(CLI::App& command) {
    command.add_option("words")
        ->description(
            "What to do first ('on', 'off', 'check', 'measure' or 'list', the default), then the assets: ids or "
            "recorded paths")
        ->type_name("ASSET")
        ->expected(0, CLI::detail::expected_max_vector_size)
        ->allow_extra_args()
        ->check(utf8_text());
    command.add_flag("--json")
        ->description("List the facts as JSON Lines, one object per asset")
        ->disable_flag_override();
}

int run(Output& output, const std::filesystem::path& root, const Arguments& arguments) {
    std::vector<std::string> words = arguments.all("words");
    const bool json = arguments.has("--json");
    // With no words the action is list, with no assets named.
    const std::string action = words.empty() ? std::string("list") : words.front();
    // A first word that is not an action stays among the assets, so "audio mix1" lists mix1.
    const bool named = action == "on" || action == "off" || action == "check" || action == "measure" ||
                       action == "list";
    // When the action was defaulted because words is empty, there is nothing to erase.
    if (named) words.erase(words.begin(), words.begin() + (words.empty() ? 0 : 1));
    // --json is refused only with a named action other than list; an unnamed first word goes on to
    // list and may take --json.
    if (json && named && action != "list") {
        output.err(compose("error: --json goes with the listing, not with '{}'\n", action));
        return EXIT_USAGE;
    }
    // Only measure and list take assets; the other three refuse any.
    if ((action == "on" || action == "off" || action == "check") && !words.empty()) {
        output.err(compose("error: 'audio {}' takes no asset\n", action));
        return EXIT_USAGE;
    }
    if (action == "on") return run_on(output, root);
    if (action == "off") return run_off(output, root);
    if (action == "check") return run_check(output, root);
    if (action == "measure") return run_measure(output, root, words);
    // Everything else lists, including a first word that is an asset.
    return run_list(output, root, words, json);
}

}  // namespace

const Subcommand audio_command{
    .name = "audio",
    .about = "Turn hearing the audio on or off, list the audio facts, measure loudness, check the records",
    .hashes = true,
    .define = define,
    .run = run,
};

}  // namespace oskvel
