// The report lines, written to a capturing output.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/commands/reports.hpp"

namespace oskvel {
namespace {

// Records every write, tagged by stream, in the order they were made.
class CaptureOutput final : public Output {
public:
    // Every stdout write succeeds and is kept as its own entry, so tests pin how many writes a
    // printer makes as well as their text.
    std::expected<void, IoError> write_out(std::string_view bytes) override {
        lines.push_back("out|" + std::string(bytes));
        return {};
    }
    // Stderr text is kept the same way under an "err|" tag, so the interleaving of the two streams
    // stays visible in one list.
    void err(std::string_view text) override { lines.push_back("err|" + std::string(text)); }
    std::vector<std::string> lines;
};

// Sets only id and path; size and role keep their defaults unless a test assigns them.
Asset asset(std::string id, std::string path) {
    Asset a;
    a.id = std::move(id);
    a.path = std::move(path);
    return a;
}

TEST(StemTally, DropsZeroCountsAndKeepsOrder) {
    // A zero count is left out rather than printed as "0 reused", registered always precedes
    // reused, and two zeros give the empty text.
    EXPECT_EQ(stem_tally(2, 1), "2 registered, 1 reused");
    EXPECT_EQ(stem_tally(1, 0), "1 registered");
    EXPECT_EQ(stem_tally(0, 2), "2 reused");
    EXPECT_EQ(stem_tally(0, 0), "");
}

TEST(StemSummary, NounFollowsTheCount) {
    auto stems = [](std::vector<bool> reused) {
        std::vector<ImportedAsset> out;
        for (bool r : reused) out.push_back(ImportedAsset{asset("s", "s.wav"), r});
        return out;
    };
    // The stem count comes first, with the singular noun only for one, then a colon and the tally;
    // an empty list gives "0 stems" with no colon, because its tally is empty.
    EXPECT_EQ(stem_summary(stems({false, true, false})), "3 stems: 2 registered, 1 reused");
    EXPECT_EQ(stem_summary(stems({false})), "1 stem: 1 registered");
    EXPECT_EQ(stem_summary(stems({true})), "1 stem: 1 reused");
    EXPECT_EQ(stem_summary(stems({true, true})), "2 stems: 2 reused");
    EXPECT_EQ(stem_summary(stems({})), "0 stems");
}

TEST(PrintInitAndAdd, Lines) {
    CaptureOutput o;
    // Each printer writes one whole line, newline included, per call; the added line gives the
    // size in bytes and the role after the word "role".
    print_init(o, "drums", "/srv/audio/drums/oskvel.project.json");
    Asset a = asset("kick", "takes/kick.wav");
    a.size = 1234;
    a.role = "stem";
    print_added(o, a);
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "out|Initialized oskvel project 'drums' (/srv/audio/drums/oskvel.project.json)\n",
                           "out|Added asset 'kick' (takes/kick.wav, 1234 bytes, role stem)\n",
                       }));
}

TEST(PrintImport, JobImportListsInputStemsAndDerivation) {
    // The report holds the input, the stems in order and the derivation name; the flag beside each
    // asset says whether it was reused.
    ImportReport report{
        ImportedAsset{asset("mix", "mix.wav"), true},
        {ImportedAsset{asset("vocals", "runs/t/vocals.wav"), false},
         ImportedAsset{asset("drums", "runs/t/drums.wav"), true},
         ImportedAsset{asset("bass", "runs/t/bass.wav"), false}},
        "mix-separation",
    };
    CaptureOutput o;
    print_import(o, outcome::Imported{report});
    // The header pairs the derivation name with the stem summary; a reused input reads "resolved
    // to an existing asset" while a reused stem reads "reused", and the labels are padded so the
    // values line up.
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "out|Imported 'mix-separation' (3 stems: 2 registered, 1 reused)\n",
                           "out|  input:      mix (mix.wav) [resolved to an existing asset]\n",
                           "out|  stem:       vocals (runs/t/vocals.wav) [registered]\n",
                           "out|  stem:       drums (runs/t/drums.wav) [reused]\n",
                           "out|  stem:       bass (runs/t/bass.wav) [registered]\n",
                           "out|  derivation: mix-separation\n",
                       }));

    // With the input newly registered and no stems, no stem lines are written and the header falls
    // back to "0 stems".
    report.input.reused = false;
    report.stems.clear();
    CaptureOutput empty;
    print_import(empty, outcome::Imported{report});
    EXPECT_EQ(empty.lines, (std::vector<std::string>{
                               "out|Imported 'mix-separation' (0 stems)\n",
                               "out|  input:      mix (mix.wav) [registered]\n",
                               "out|  derivation: mix-separation\n",
                           }));
}

TEST(PrintImport, AlreadyImportedOutcomes) {
    CaptureOutput o;
    // Each already-imported outcome writes a single line naming the existing record and nothing
    // more.
    print_import(o, outcome::AlreadyImported{"mix-separation"});
    print_import(o, outcome::EvaluationAlreadyImported{"ab-test"});
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "out|Already imported as 'mix-separation'; job.json unchanged, nothing to do\n",
                           "out|Already imported as evaluation 'ab-test'; record unchanged, nothing to do\n",
                       }));
}

TEST(PrintImport, EvaluationPreferenceAndConfidenceForms) {
    const std::string sha(64, 'a');
    const struct {
        std::vector<std::string> candidates;
        std::optional<std::string> preference;
        std::optional<json::Value> confidence;
        std::vector<std::string> middle;  // the lines between the header and the record line
    } cases[] = {
        {{"a", "b"}, std::nullopt, std::nullopt, {"out|  candidates: a, b\n", "out|  preference: none\n"}},
        {{"a", "b"},
         "b",
         json::Value(4),
         {"out|  candidates: a, b\n", "out|  preference: b\n", "out|  confidence: 4\n"}},
        {{"a"}, "a", json::Value("4"), {"out|  candidates: a\n", "out|  preference: a\n", "out|  confidence: 4\n"}},
        {{},
         std::nullopt,
         json::Value(true),
         {"out|  candidates: \n", "out|  preference: none\n", "out|  confidence: true\n"}},
    };
    for (const auto& c : cases) {
        // The fields go in order: evaluation name, candidates, record path, sha256, preference,
        // confidence; the 64-character sha is printed whole in the record line.
        EvaluationReport report{"ab-test", c.candidates, "evals/ab.json", sha, c.preference, c.confidence};
        CaptureOutput o;
        print_import(o, outcome::EvaluationImported{report});
        // The expected lines are the header, the row's middle lines, and the record line, which
        // closes every evaluation import.
        std::vector<std::string> want{"out|Imported evaluation 'ab-test'\n"};
        want.insert(want.end(), c.middle.begin(), c.middle.end());
        want.push_back("out|  record:     evals/ab.json (sha256 " + sha + ")\n");
        EXPECT_EQ(o.lines, want);
    }
}

TEST(PrintVerify, LinesInEntryOrderAndTheClosingCount) {
    // The report holds the asset entries, then the evaluation entries, then an optional error from
    // saving the verification stamps.
    VerifyReport report{
        {{"a", "a.wav", Status::Verified}, {"b", "b.wav", Status::Missing}, {"c", "c.wav", Status::Modified}},
        {{"e", "evals/e.json", Status::Verified}, {"f", "evals/f.json", Status::Missing}},
        std::nullopt,
    };
    CaptureOutput o;
    EXPECT_FALSE(print_verify(o, report));
    // Entries print in report order, assets before evaluations: verified ones go to stdout and
    // problems to stderr as warnings; the closing error counts across both lists, here c as the
    // one modified and b and f as the two missing, and print_verify returns false.
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "out|verified  a.wav\n",
                           "err|warning: b.wav missing (file not found)\n",
                           "err|warning: c.wav modified (contents changed)\n",
                           "out|verified  evals/e.json\n",
                           "err|warning: evals/f.json missing (file not found)\n",
                           "err|error: verification failed: 1 modified, 2 missing\n",
                       }));
}

TEST(PrintVerify, AllVerifiedOrEmptyPrintsNoErrorLine) {
    CaptureOutput empty;
    // An empty report counts as success and prints nothing, not even a summary; a report that is
    // all verified prints its lines and no closing error.
    EXPECT_TRUE(print_verify(empty, VerifyReport{}));
    EXPECT_TRUE(empty.lines.empty());

    CaptureOutput ok;
    EXPECT_TRUE(print_verify(ok, VerifyReport{{{"a", "a.wav", Status::Verified}}, {}, std::nullopt}));
    EXPECT_EQ(ok.lines, std::vector<std::string>{"out|verified  a.wav\n"});
}

// Names come from files, records and the manifest: no control character in one may end a line
// or reach the terminal. A backslash is doubled only beside a control character.
TEST(PrintLines, ControlCharactersInFieldsAreEscaped) {
    CaptureOutput o;
    // ESC, newline, tab, CR and DEL each come out as backslash escapes; the id "a\\b" holds no
    // control character and keeps its single backslash, while the path "a\\b\t.wav" does, so its
    // backslash is doubled; "b\\x" likewise stays as it is.
    print_init(o, "n\x1b[2J", "/p/new\nline/oskvel.project.json");
    Asset a = asset("a\\b", "a\\b\t.wav");
    a.size = 1;
    a.role = "r\r";
    print_added(o, a);
    print_import(o, outcome::Imported{ImportReport{ImportedAsset{asset("m", "m\\ix.wav"), false},
                                                   {ImportedAsset{asset("v\n", "t/v\n.wav"), false}},
                                                   "d\x7f"}});
    print_import(o, outcome::AlreadyImported{"d\n"});
    print_import(o, outcome::EvaluationAlreadyImported{"e\x1b"});
    print_import(o, outcome::EvaluationImported{
                        EvaluationReport{"e\t", {"a\n", "b\\x"}, "r\n.json", "cc", "a\n", json::Value("4\x1b")}});
    // This path holds a newline followed by text shaped like the rest of a warning; once escaped,
    // it stays inside one warning line, which then ends with the real suffix.
    print_verify(o, VerifyReport{{{"f", "x\nfake.wav missing (file not found)", Status::Missing},
                                  {"g", "g\x1b.wav", Status::Modified},
                                  {"h", "h\x01.wav", Status::Verified}},
                                 {},
                                 std::nullopt});
    // Verified entries are escaped too, and the closing count is 1 modified and 1 missing, because
    // h verified.
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "out|Initialized oskvel project 'n\\x1b[2J' (/p/new\\nline/oskvel.project.json)\n",
                           "out|Added asset 'a\\b' (a\\\\b\\t.wav, 1 bytes, role r\\r)\n",
                           "out|Imported 'd\\x7f' (1 stem: 1 registered)\n",
                           "out|  input:      m (m\\ix.wav) [registered]\n",
                           "out|  stem:       v\\n (t/v\\n.wav) [registered]\n",
                           "out|  derivation: d\\x7f\n",
                           "out|Already imported as 'd\\n'; job.json unchanged, nothing to do\n",
                           "out|Already imported as evaluation 'e\\x1b'; record unchanged, nothing to do\n",
                           "out|Imported evaluation 'e\\t'\n",
                           "out|  candidates: a\\n, b\\x\n",
                           "out|  preference: a\\n\n",
                           "out|  confidence: 4\\x1b\n",
                           "out|  record:     r\\n.json (sha256 cc)\n",
                           "err|warning: x\\nfake.wav missing (file not found) missing (file not found)\n",
                           "err|warning: g\\x1b.wav modified (contents changed)\n",
                           "out|verified  h\\x01.wav\n",
                           "err|error: verification failed: 1 modified, 1 missing\n",
                       }));
}

// Stamps that could not be saved change neither the entry lines nor the verdict: the warning
// comes after the entries and before the closing error line, and a run that verified
// everything still succeeds.
TEST(PrintVerify, UnsavedStampsWarnBetweenTheEntriesAndTheVerdict) {
    // The IoError text is the system message followed by "(os error N)".
    const std::string warning = "err|warning: verification times not recorded: failed to write manifest: ";
    struct Case {
        std::vector<VerifyEntry> assets;
        IoError error;
        bool all_verified;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{{"a", "a.wav", Status::Verified}, {"b", "b.wav", Status::Verified}},
         IoError{EROFS},
         true,
         {"out|verified  a.wav\n", "out|verified  b.wav\n", warning + "Read-only file system (os error 30)\n"}},
        {{{"a", "a.wav", Status::Verified}, {"b", "b.wav", Status::Modified}},
         IoError{EACCES},
         false,
         {"out|verified  a.wav\n", "err|warning: b.wav modified (contents changed)\n",
          warning + "Permission denied (os error 13)\n", "err|error: verification failed: 1 modified, 0 missing\n"}},
    };
    for (const Case& c : cases) {
        CaptureOutput o;
        // The stamp error never changes the return value: with everything verified it still
        // returns true, ending with the warning and no closing error; with a modified entry, the
        // warning comes before the closing error.
        EXPECT_EQ(print_verify(o, VerifyReport{c.assets, {}, c.error}), c.all_verified);
        EXPECT_EQ(o.lines, c.lines);
    }
}

}  // namespace
}  // namespace oskvel

namespace oskvel {
namespace {

// The command status suggests must run as shown when pasted into a shell.
TEST(ShellWord, QuotesWhatAShellWouldReadOtherwise) {
    // Words made only of letters, digits and characters such as _.+,:@%=/- stay bare, even with a
    // leading dash; other words a shell would split or expand go in single quotes, with an inner
    // quote written as '\'' and the empty word as ''; control characters, invalid UTF-8 and some
    // valid multibyte sequences force $'...' with those bytes as \xNN, while é stays raw.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"archive/final-mix.wav", "archive/final-mix.wav"},
        {"a_b.c+d,e:f@g%h=i", "a_b.c+d,e:f@g%h=i"},
        {"lead vocals.wav", "'lead vocals.wav'"},
        {"it's.wav", "'it'\\''s.wav'"},
        {"$HOME*.wav", "'$HOME*.wav'"},
        {"-n", "-n"},
        {"", "''"},
        {"caf\xc3\xa9.wav", "'caf\xc3\xa9.wav'"},
        // What cannot be pasted as it is goes into bash's $'...', whose escapes are bytes.
        {"a\nb", "$'a\\nb'"},
        {"moved \"x\"\n\\.wav", "$'moved \"x\"\\n\\\\.wav'"},
        {"it's\t", "$'it\\'s\\t'"},
        {"\xC2\x9B\xE2\x80\xAE"
         "caf\xC3\xA9",
         "$'\\xc2\\x9b\\xe2\\x80\\xae"
         "caf\xC3\xA9'"},
        {"take\xFF.wav", "$'take\\xff.wav'"},
    };
    // shell_word's result is compared byte for byte.
    for (const auto& [text, want] : cases) EXPECT_EQ(shell_word(text), want) << text;
}

// Every field of a line is escaped; the report goes out in one write, warnings after it.
TEST(PrintStatus, CodesInTheFirstColumnWarningsOnStderr) {
    // Each entry is a finding, an asset id, a path, a new path for moves and a found size for
    // modifications; the unregistered file has no id.
    StatusReport report;
    report.entries = {
        {Finding::Moved, "mix", "mix.wav", "old mixes/mix.wav", std::nullopt},
        {Finding::Missing, "gone", "gone\x1b.wav", {}, std::nullopt},
        {Finding::Modified, "m", "m.wav", {}, 7},
        {Finding::Unregistered, {}, "new\n.wav", {}, std::nullopt},
        {Finding::Moved, "b", "b.wav", "-b.wav", std::nullopt},
        {Finding::Outside, "o", "link\xE2\x80\xAE.wav", {}, std::nullopt},
    };
    // A dangling row gives the record kind, its name and the asset id it refers to; an unlisted
    // row gives a path that could not be listed and the IoError.
    report.dangling = {{"derivation", "take1", "ghost\t"}};
    report.unlisted = {{"locked", IoError{EACCES}}};
    CaptureOutput text;
    print_status(text, report, false, "oskvel-project");
    EXPECT_EQ(text.lines,
              (std::vector<std::string>{
                  "out|R  mix.wav -> old mixes/mix.wav\n   oskvel-project relocate mix 'old mixes/mix.wav'\n"
                  "!  gone\\x1b.wav\nM  m.wav\n?  new\\n.wav\n"
                  "R  b.wav -> -b.wav\n   oskvel-project relocate -- b -b.wav\n"
                  "O  link\\u202e.wav\n",
                  "err|warning: derivation 'take1' names asset 'ghost\\t', which is not registered\n",
                  "err|warning: cannot list locked: Permission denied (os error 13)\n",
              }));
    CaptureOutput json;
    print_status(json, report, true, "oskvel-project");
    EXPECT_EQ(json.lines,
              (std::vector<std::string>{
                  "out|{\"kind\":\"moved\",\"id\":\"mix\",\"path\":\"mix.wav\",\"new_path\":\"old mixes/mix.wav\"}\n"
                  "{\"kind\":\"missing\",\"id\":\"gone\",\"path\":\"gone\\u001b.wav\"}\n"
                  "{\"kind\":\"modified\",\"id\":\"m\",\"path\":\"m.wav\",\"size_found\":7}\n"
                  "{\"kind\":\"unregistered\",\"path\":\"new\\n.wav\"}\n"
                  "{\"kind\":\"moved\",\"id\":\"b\",\"path\":\"b.wav\",\"new_path\":\"-b.wav\"}\n"
                  "{\"kind\":\"outside\",\"id\":\"o\",\"path\":\"link\xE2\x80\xAE.wav\"}\n"
                  "{\"kind\":\"dangling\",\"derivation\":\"take1\",\"asset\":\"ghost\\t\"}\n"
                  "{\"kind\":\"unlisted\",\"path\":\"locked\",\"error\":\"Permission denied (os error 13)\"}\n",
              }));
}

}  // namespace
}  // namespace oskvel
