// `import` through the built binary: job records and comparison records in throw-away
// projects, checked by their exact output lines, exit statuses and the manifest's bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"
#include "json/reader.hpp"
#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::LOCK_NOTICE;
using testing::Process;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;

// The identifier a comparison record must carry, as oskvel-compare writes it.
const std::string COMPARE_ID = "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json";
// A string of 64 '0' characters, the length of a SHA-256 hex digest, used wherever a record needs
// a digest-shaped value.
const std::string ZEROS = std::string(64, '0');

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A JSON value `depth` arrays and objects deep, alternating between the two, around the number 1.
std::string nested(std::size_t depth) {
    // Opens are appended and closes are prepended, so the brackets pair up in reverse. For
    // example, depth 3 gives open `[{"k": [` and close `]}]`, hence `[{"k": [1]}]`. Depth 0 gives
    // just `1`.
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "[" : "{\"k\": ";
        close.insert(0, i % 2 == 0 ? "]" : "}");
    }
    return open + "1" + close;
}

// Puts `sep` only between parts: {"x","y"} with ", " gives "x, y", and an empty list gives "".
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// The polling interval used by the lock-waiting loops. PAUSES_FOR_THE_LOCK counts in these 5 ms
// steps.
void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The project lock as another process would hold it.
class HeldLock {
public:
    // Creates the lock file if it is absent and takes an exclusive flock, blocking until it is
    // granted. The tool's runs see the project as locked until release(). A failed open or flock
    // is recorded as a test failure, not thrown.
    explicit HeldLock(const fs::path& root)
        : fd_(::open((root / ".oskvel.project.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        EXPECT_GE(fd_, 0);
        // With flock the lock belongs to this descriptor, so closing the descriptor is what lets a
        // waiting run proceed.
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // A lock still held when the object goes out of scope is dropped here, so a failing test
    // cannot leave later cases blocked.
    ~HeldLock() { release(); }
    // Safe to call repeatedly: after the first close, fd_ is -1 and further calls do nothing.
    // run_while_locked relies on this because it calls release on every pause once its condition
    // holds.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // The descriptor holding the flock, or -1 after release() (or a failed open).
    int fd_;
};

// How long a run may take to reach the lock: 60 s in pauses of 5 ms.
constexpr int PAUSES_FOR_THE_LOCK = 12000;

// Runs the binary while the project lock is held elsewhere. A run that asks for the lock
// announces its wait; the lock is then let go so that it can finish, and the notice in its
// standard error shows that it got that far. One that never announces it gets the lock after
// a minute, so that it ends and the missing notice fails the test.
RunResult run_while_locked(const fs::path& root, const std::vector<std::string>& args) {
    // The lock is taken before the process starts, so the run cannot slip in ahead of it.
    HeldLock lock(root);
    Process run({.args = args, .cwd = root});
    // Polls until the process exits. The process's stderr is read while it runs, so the notice can
    // be seen before exit.
    for (int k = 0; !run.poll(); ++k) {
        // Releases the lock when the wait notice shows up or when 12000 pauses (60 s) have passed.
        // After that the loop keeps polling until the run ends.
        if (k == PAUSES_FOR_THE_LOCK || run.err().find(LOCK_NOTICE) != std::string::npos) lock.release();
        pause_briefly();
    }
    // finish() yields the exit status and the full output streams. Callers compare stderr exactly,
    // so any LOCK_NOTICE in it makes a "fails before the lock" expectation fail.
    return run.finish();
}

// ---- fixtures ---------------------------------------------------------------------------

// A separation job record; `preset` and `finished_at` are raw JSON text.
struct JobSpec {
    // Relative to the project root when the record is read. The tests show that the input is
    // looked up by input_sha256 among registered assets before this path is needed.
    std::string input_path = "mix.wav";
    // Hex SHA-256 of the input. Matching a registered asset's digest makes the import reuse that
    // asset whatever input_path says.
    std::string input_sha256;
    // Raw JSON spliced in as is, so tests can set null, a number or a deeply nested value, not
    // only a string.
    std::string preset = "\"htdemucs\"";
    // Each name becomes the file NAME.wav in the record's folder, and a name may hold '/' to reach
    // a subfolder.
    std::vector<std::string> stems{"vocals", "drums"};
    std::string engine_version = "4.0";
    // Compared case-sensitively by the tool: "Success" is refused like "failed".
    std::string outcome = "success";
    // Raw JSON number text. Tests put negatives, fractions, quoted strings and out-of-range values
    // here to reach the reader's type errors.
    std::string finished_at = "1700000000";  // 2023-11-14T22:13:20Z
    // Appended after finished_at_unix. A member named here that already exists (stems, input_path)
    // appears twice in the JSON, and the expected errors show the tool taking the later one.
    std::string extra;                       // further members, each with a leading ", "

    // One-line JSON object ending in a newline. Its exact bytes matter because the manifest stores
    // job.json's digest and a single extra byte makes a new record.
    [[nodiscard]] std::string json() const {
        std::vector<std::string> names;
        for (const auto& s : stems) names.push_back(quote(s));
        return "{\"input_path\": " + quote(input_path) + ", \"input_sha256\": " + quote(input_sha256) +
               ", \"preset\": " + preset + ", \"stems\": [" + join(names, ", ") +
               "], \"engine_version\": " + quote(engine_version) + ", \"outcome\": " + quote(outcome) +
               ", \"finished_at_unix\": " + finished_at + extra + "}\n";
    }
};

// A default spec with only the input digest, stems and input path chosen. The input path defaults
// to mix.wav at the project root.
JobSpec job_of(const std::string& input_sha256, std::vector<std::string> stems = {"vocals", "drums"},
               const std::string& input_path = "mix.wav") {
    JobSpec spec;
    spec.input_path = input_path;
    spec.input_sha256 = input_sha256;
    spec.stems = std::move(stems);
    return spec;
}

// A comparison candidate. `asset` is the project asset id it refers to, and leaving it empty omits
// the member.
struct Candidate {
    std::string label;
    // Without a value the "asset" member is left out entirely, which the tool refuses with its own
    // message, not as a schema violation.
    std::optional<std::string> asset;
};

// A comparison record in compact JSON, so that violation texts can quote parts of it.
struct ComparisonSpec {
    // Two candidates labelled A and B pointing at assets a and b, which register_ab creates.
    std::vector<Candidate> candidates{{"A", "a"}, {"B", "b"}};
    std::string mode = "\"ab\"";
    // The whole "result" object as raw JSON. An empty optional omits the member, which the schema
    // rejects as a missing required property.
    std::optional<std::string> result = R"({"preference":"A","confidence":4})";
    std::string completed_at = "2026-01-02T10:12:30Z";
    // Raw text appended before the closing brace, e.g. ",\"bogus\":1" to add an unexpected member.
    std::string extra;  // further top-level members, each with a leading ","

    // Separate from json() so a test can build the exact candidates text that a violation message
    // quotes back.
    [[nodiscard]] std::string candidates_json() const {
        std::vector<std::string> items;
        for (const auto& c : candidates) {
            // Every candidate has the same path, zero digest and size 3. The success cases show
            // that import goes by the asset reference, not by these.
            items.push_back("{\"label\":" + quote(c.label) + ",\"path\":\"x.wav\",\"sha256\":\"" + ZEROS +
                            "\",\"size\":3" + (c.asset ? ",\"asset\":" + quote(*c.asset) : "") + "}");
        }
        return "[" + join(items, ",") + "]";
    }
    // Fixed id and created_at; only completed_at feeds the manifest model, as each evaluation's
    // created_at.
    [[nodiscard]] std::string json() const {
        return "{\"schema\":" + quote(COMPARE_ID) +
               ",\"id\":\"01JF3Z0Q8V6W5X4Y3Z2A1B0C9D\",\"created_at\":\"2026-01-02T10:00:00Z\",\"completed_at\":" +
               quote(completed_at) + ",\"candidates\":" + candidates_json() + ",\"mode\":" + mode +
               ",\"playback\":{\"loudness_match\":{\"enabled\":false}},\"observations\":[]" +
               (result ? ",\"result\":" + *result : "") + extra + "}";
    }
};

// What the manifest should hold; `added_at` stamps are compared as a placeholder.
struct ModelAsset {
    // One manifest asset entry. sha256 and size are taken from the file when the model entry is
    // built.
    std::string id, path, sha256;
    std::size_t size;
    std::string role;
};
// One manifest derivation. inputs holds a single asset id, and outputs the stem asset ids in
// record order.
struct ModelDerivation {
    std::string id;
    std::vector<std::string> inputs, outputs;
    // preset is raw JSON as in JobSpec. job_sha256 is the digest of job.json at the moment the
    // model entry is made.
    std::string tool_version, preset, created_at, job_path, job_sha256;
};
// One manifest evaluation. candidates lists asset ids in record order, and may repeat an id.
struct ModelEvaluation {
    std::string id;
    std::vector<std::string> candidates;
    std::string preference;                 // raw JSON: a quoted id or null
    // Empty when the record has no preference; the manifest then has no confidence member at all.
    std::optional<std::string> confidence;  // raw JSON
    std::string created_at, record_path, record_sha256;
};

// Pretty-prints a string list with items two spaces deeper than `indent` and the closing bracket
// at `indent`. An empty list stays "[]" on one line, as the manifest writes it.
std::string string_array(const std::vector<std::string>& items, const std::string& indent) {
    if (items.empty()) return "[]";
    std::vector<std::string> lines;
    for (const auto& i : items) lines.push_back(indent + "  " + quote(i));
    return "[\n" + join(lines, ",\n") + "\n" + indent + "]";
}

// Blocks arrive already indented by four spaces, and the closing bracket sits at two, matching
// top-level members of the manifest.
std::string record_list(const std::vector<std::string>& blocks) {
    return blocks.empty() ? "[]" : "[\n" + join(blocks, ",\n") + "\n  ]";
}

// A project in dir/proj, so that dir itself is a place outside the project.
class Project : public testing::ScratchProject {
public:
    // Each Project is a fresh initialised project. The test fails early if init does not succeed.
    Project() : ScratchProject("proj") {
        const RunResult r = run({"init", "--name", "p"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string m = manifest_text();
        // Keeps everything before the assets member, so the expected manifest reuses whatever init
        // wrote there. If the marker were absent, find gives npos and the whole text would be
        // kept.
        header_ = m.substr(0, m.find("  \"assets\""));
    }

    // Absolute path of a file under the project root, e.g. p / "mix.wav".
    [[nodiscard]] fs::path operator/(const std::string& rel) const { return root() / rel; }

    // Runs the tool with the working directory at the root or at a subfolder of it. A subfolder
    // lets tests check how relative paths are resolved.
    RunResult run(const std::vector<std::string>& args, const std::string& subdir = "") const {
        return testing::run_tool(args, subdir.empty() ? root() : root() / subdir);
    }

    // Creates missing parent folders first, so tests can name nested paths directly.
    void write(const std::string& rel, const std::string& bytes) const {
        fs::create_directories((root() / rel).parent_path());
        write_file(root() / rel, bytes);
    }
    // Hex SHA-256 of the file's current bytes. Call it after the file has its final content.
    [[nodiscard]] std::string digest(const std::string& rel) const { return sha256_hex(read_file(root() / rel)); }

    // job.json in `folder`, and a stem file for each name that has none yet.
    void job(const std::string& folder, const JobSpec& spec, bool stem_files = true) const {
        // The record is written before the stem files are checked, so the stems always land in the
        // folder holding job.json.
        write(folder + "/job.json", spec.json());
        // Tests that build odd stem files themselves (missing, symlinks, folders) pass false.
        if (!stem_files) return;
        for (const auto& s : spec.stems) {
            // Existing files are kept, so a test can place its own stem first. New stems get
            // content naming folder and stem, so no two stems share bytes or a digest.
            if (!fs::exists(root() / folder / (s + ".wav")))
                write(folder + "/" + s + ".wav", "stem " + folder + "/" + s);
        }
    }

    // Registers a file through `add` and in the model.
    void add(const std::string& rel, const std::string& id, const std::string& role) {
        // Goes through the real `add` command, so the manifest gets the entry the tool writes, and
        // the model entry is pushed only in the same order.
        const RunResult r = run({"add", rel, "--id", id, "--role", role});
        EXPECT_EQ(r.status, 0) << r.err;
        // Order of the model's assets must match the manifest: entries pushed here come before
        // those a later import adds.
        assets.push_back(asset(id, rel, role));
    }
    // Reads digest and size from disk now, so it must be called while the file holds the bytes the
    // manifest records.
    [[nodiscard]] ModelAsset asset(const std::string& id, const std::string& rel, const std::string& role) const {
        // Size comes from the file system, e.g. "aaa" gives 3.
        return {id, rel, digest(rel), fs::file_size(root() / rel), role};
    }
    [[nodiscard]] ModelDerivation derivation(const std::string& id, const std::string& folder, const JobSpec& spec,
                                             const std::string& input, std::vector<std::string> outputs,
                                             const std::string& created_at = "2023-11-14T22:13:20Z") const {
        // The job path is stored relative to the root, as the import typed it from there.
        const std::string job_path = folder + "/job.json";
        // digest(job_path) reads job.json now. After a record is edited, the model for the new
        // derivation must be built after the edit, as ReimportIsANoOpAndAnEditedRecordIsNew does.
        return {id,          {input},    std::move(outputs), spec.engine_version,
                spec.preset, created_at, job_path,           digest(job_path)};
    }

    // The manifest with every `added_at` stamp replaced by a placeholder.
    [[nodiscard]] std::string normalised_manifest() const {
        // Only stamps of the exact shape NNNN-NN-NNTNN:NN:NNZ are replaced, so a stamp written in
        // any other form is left as is and the manifest comparison fails.
        static const std::regex stamp(R"re("added_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re");
        return std::regex_replace(manifest_text(), stamp, "\"added_at\": \"<time>\"");
    }

    // Builds the exact manifest text the tool should write: init's header, then assets,
    // derivations and evaluations in model order, with two-space indentation throughout.
    [[nodiscard]] std::string expected_manifest() const {
        std::vector<std::string> a, d, e;
        for (const auto& x : assets) {
            // Each added_at is the placeholder, matching normalised_manifest, so the wall-clock
            // time of a run never enters the comparison.
            a.push_back("    {\n      \"id\": " + quote(x.id) + ",\n      \"path\": " + quote(x.path) +
                        ",\n      \"sha256\": " + quote(x.sha256) + ",\n      \"size\": " + std::to_string(x.size) +
                        ",\n      \"role\": " + quote(x.role) + ",\n      \"added_at\": \"<time>\"\n    }");
        }
        // tool is always "oskvel" here, and tool_version comes from the record's engine_version.
        // The preset is nested one level deeper under params.
        for (const auto& x : derivations) {
            d.push_back("    {\n      \"id\": " + quote(x.id) +
                        ",\n      \"inputs\": " + string_array(x.inputs, "      ") +
                        ",\n      \"outputs\": " + string_array(x.outputs, "      ") +
                        ",\n      \"tool\": \"oskvel\",\n      \"tool_version\": " + quote(x.tool_version) +
                        ",\n      \"params\": {\n        \"preset\": " + x.preset +
                        "\n      },\n      \"created_at\": " + quote(x.created_at) +
                        ",\n      \"job\": {\n        \"path\": " + quote(x.job_path) +
                        ",\n        \"sha256\": " + quote(x.job_sha256) + "\n      }\n    }");
        }
        // Confidence is written only when present, right after preference. An evaluation without a
        // preference therefore has "preference": null and nothing else before created_at.
        for (const auto& x : evaluations) {
            e.push_back("    {\n      \"id\": " + quote(x.id) + ",\n      \"candidates\": " +
                        string_array(x.candidates, "      ") + ",\n      \"preference\": " + x.preference +
                        (x.confidence ? ",\n      \"confidence\": " + *x.confidence : "") +
                        ",\n      \"created_at\": " + quote(x.created_at) +
                        ",\n      \"record\": {\n        \"path\": " + quote(x.record_path) +
                        ",\n        \"sha256\": " + quote(x.record_sha256) + "\n      }\n    }");
        }
        // Ends with a newline after the closing brace; the comparison is byte-exact, so the tool's
        // trailing newline is part of what is checked.
        return header_ + "  \"assets\": " + record_list(a) + ",\n  \"derivations\": " + record_list(d) +
               ",\n  \"evaluations\": " + record_list(e) + "\n}\n";
    }

    // Tests append to these lists in the order the tool is expected to write entries, or reassign
    // them whole when that order is simpler to state directly.
    std::vector<ModelAsset> assets;
    std::vector<ModelDerivation> derivations;
    std::vector<ModelEvaluation> evaluations;

private:
    // Everything init wrote before "assets", captured once in the constructor.
    std::string header_;
};

// Compares the whole manifest text, so a difference in order, spacing or any field fails the test.
#define EXPECT_MANIFEST(p) EXPECT_EQ((p).normalised_manifest(), (p).expected_manifest())

// The lines of a job import that created derivation `id`.
std::string imported(const std::string& id, const std::string& summary, const std::string& input,
                     const std::vector<std::string>& stems) {
    // Field labels are padded to one width. For example, imported("take", "0 stems", "mix
    // (mix.wav) [registered]", {}) yields the header, the input line and "  derivation: take".
    std::string out = "Imported '" + id + "' (" + summary + ")\n  input:      " + input + "\n";
    for (const auto& s : stems) out += "  stem:       " + s + "\n";
    return out + "  derivation: " + id + "\n";
}

// The line printed when a record whose digest is already in the manifest is imported again.
std::string already(const std::string& id) {
    return "Already imported as '" + id + "'; job.json unchanged, nothing to do\n";
}

// An empty fixture; each test builds its own Project or TempDir, so no state carries between
// tests.
class ImportE2e : public ::testing::Test {};

// ---- job records --------------------------------------------------------------------------

TEST_F(ImportE2e, StemTallyAndReportLines) {
    // Each row sets which stems exist, which were registered beforehand and whether the input was,
    // along with the expected summary text.
    const struct {
        std::vector<std::string> stems;
        std::vector<std::string> registered_before;  // stems added beforehand, as id old-NAME with role mix
        bool input_registered;
        std::string summary;
    } cases[] = {
        {{"vocals", "drums", "bass"}, {"drums"}, true, "3 stems: 2 registered, 1 reused"},
        {{"vocals"}, {}, false, "1 stem: 1 registered"},
        {{"vocals", "drums"}, {"vocals", "drums"}, false, "2 stems: 2 reused"},
        {{}, {}, true, "0 stems"},
    };
    // A fresh project per case, so the derivation id is "take" every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        Project p;
        p.write("mix.wav", "the mix");
        // Registering the input first makes the report say "resolved to an existing asset" instead
        // of "registered".
        if (c.input_registered) p.add("mix.wav", "mix", "mix");
        const JobSpec spec = job_of(p.digest("mix.wav"), c.stems);
        p.job("runs/take", spec);
        // Pre-registered stems get id old-NAME and role mix. Seeing those ids in the report and
        // manifest shows that the tool reuses the existing asset instead of minting a stem asset.
        for (const auto& s : c.registered_before) p.add("runs/take/" + s + ".wav", "old-" + s, "mix");

        const RunResult r = p.run({"import", "runs/take/job.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines;
        std::vector<std::string> outputs;
        // An input not registered before is added by the import itself, ahead of the new stems in
        // the manifest.
        if (!c.input_registered) p.assets.push_back(p.asset("mix", "mix.wav", "mix"));
        for (const auto& s : c.stems) {
            const std::string path = "runs/take/" + s + ".wav";
            // For row one: vocals and bass are new, drums is reused as old-drums, giving "3 stems:
            // 2 registered, 1 reused". The tally uses "stem" for one and "stems" otherwise, as
            // rows two and four show.
            const bool reused = std::find(c.registered_before.begin(), c.registered_before.end(), s) !=
                                c.registered_before.end();
            const std::string id = reused ? "old-" + s : s;
            // Reused stems keep their earlier entry (role mix); only new ones are appended with
            // role stem.
            if (!reused) p.assets.push_back(p.asset(id, path, "stem"));
            lines.push_back(id + " (" + path + ") [" + (reused ? "reused" : "registered") + "]");
            outputs.push_back(id);
        }
        EXPECT_EQ(r.out, imported("take", c.summary,
                                  std::string("mix (mix.wav) [") +
                                      (c.input_registered ? "resolved to an existing asset" : "registered") + "]",
                                  lines));
        // outputs list the stem ids in record order, including reused ones.
        p.derivations.push_back(p.derivation("take", "runs/take", spec, "mix", outputs));
        EXPECT_MANIFEST(p);
    }
}

TEST_F(ImportE2e, EveryAssetOfOneImportSharesOneStamp) {
    Project p;
    p.write("mix.wav", "the mix");
    // One input plus stems a, b and c means the import adds four assets.
    p.job("runs/take", job_of(p.digest("mix.wav"), {"a", "b", "c"}));
    ASSERT_EQ(p.run({"import", "runs/take/job.json"}).status, 0);
    static const std::regex stamp(R"re("added_at": "([^"]*)")re");
    const std::string m = p.manifest_text();
    std::vector<std::string> stamps;
    for (auto it = std::sregex_iterator(m.begin(), m.end(), stamp); it != std::sregex_iterator(); ++it) {
        stamps.push_back((*it)[1]);
    }
    // Four stamps: the input and three stems, all from the one import. Equal values show that a
    // single time is taken for the whole import.
    ASSERT_EQ(stamps.size(), 4u);
    for (const auto& s : stamps) EXPECT_EQ(s, stamps[0]);
}

// The input's bytes are already registered as "master", so every recorded input path resolves to
// that asset by digest.
TEST_F(ImportE2e, InputFoundByDigestWhateverItsRecordedPath) {
    Project p;
    p.write("mixes/final.wav", "the master");
    p.add("mixes/final.wav", "master", "reference");
    write_file(p.outside() / "outside.wav", "the master");
    // A missing absolute path, an absolute path inside the project, a missing relative path, and a
    // relative path leading outside. InputAndStemProblemsUnderTheLock shows the first, second and
    // fourth refused when the input is not registered.
    const std::string recorded[] = {"/no/such/dir/mix.wav", (p / "mixes/final.wav").string(), "gone.wav",
                                    "../outside.wav"};
    int n = 0;
    for (const auto& input_path : recorded) {
        SCOPED_TRACE(input_path);
        // Folders t1 to t4 give derivation ids t1 to t4, which shows that the id comes from the
        // job's folder name.
        const std::string folder = "runs/t" + std::to_string(++n);
        const JobSpec spec = job_of(p.digest("mixes/final.wav"), {}, input_path);
        p.job(folder, spec);
        const RunResult r = p.run({"import", folder + "/job.json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, imported("t" + std::to_string(n), "0 stems",
                                  "master (mixes/final.wav) [resolved to an existing asset]", {}));
        p.derivations.push_back(p.derivation("t" + std::to_string(n), folder, spec, "master", {}));
    }
    // Checked once after all four imports: four derivations share the one master asset and nothing
    // new is registered.
    EXPECT_MANIFEST(p);
}

// Failures met once the manifest is loaded: each leaves the file as it was.
TEST_F(ImportE2e, InputAndStemProblemsUnderTheLock) {
    struct Case {
        std::string name;
        // Prepares the project and returns the job's spec; stems are vocals and drums.
        std::function<JobSpec(Project&)> setup;
        // Built from the project because some messages contain the project's absolute path.
        std::function<std::string(const Project&)> err;
    };
    // Every case uses stems vocals and drums, which p.job creates, so the failure comes from the
    // input unless the case spoils a stem.
    const auto spec_for = [](const std::string& input_path, const std::string& sha) {
        return job_of(sha, {"vocals", "drums"}, input_path);
    };
    const std::vector<Case> cases = {
        {"absolute input, though inside the project",
         [&](Project& p) {
             p.write("mix.wav", "the mix");
             // An absolute path is refused even though it points inside the project, because this
             // input is not registered and cannot be found by digest.
             return spec_for((p / "mix.wav").string(), p.digest("mix.wav"));
         },
         [](const Project& p) {
             return "error: the job records an absolute input_path (" + (p / "mix.wav").string() +
                    "); recorded paths must be relative to the project root \u2014 `oskvel-project add` the input so "
                    "import resolves it by hash instead\n";
         }},
        {"input missing", [&](Project&) { return spec_for("missing.wav", ZEROS); },
         [](const Project&) { return std::string("error: input file not found: missing.wav\n"); }},
        {"input outside by ..",
         [&](Project& p) {
             write_file(p.outside() / "outside.wav", "out");
             // The digest matches the outside file, so the refusal is about location, not content.
             return spec_for("../outside.wav", sha256_hex("out"));
         },
         [](const Project&) {
             return std::string(
                 "error: input ../outside.wav resolves outside the project root; `oskvel-project add` it first\n");
         }},
        {"input outside through a symbolic link",
         [&](Project& p) {
             write_file(p.outside() / "outside.wav", "out");
             // The link itself is inside the project; its target is not, and the resolved target
             // decides.
             fs::create_symlink(p.outside() / "outside.wav", p / "link.wav");
             return spec_for("link.wav", sha256_hex("out"));
         },
         [](const Project&) {
             return std::string(
                 "error: input link.wav resolves outside the project root; `oskvel-project add` it first\n");
         }},
        {"input is a directory",
         [&](Project& p) {
             fs::create_directories(p / "mixes/dir.wav");
             return spec_for("mixes/dir.wav", ZEROS);
         },
         [](const Project&) {
             // The OS error text and number (EISDIR, 21 on Linux) are printed after the tool's own
             // words.
             return std::string("error: cannot read input mixes/dir.wav: Is a directory (os error 21)\n");
         }},
        {"input_path holding a NUL names no file",
         [&](Project& p) {
             p.write("m/mix.wav", "the mix");
             JobSpec s = spec_for("m/mix.wav", p.digest("m/mix.wav"));
             // A later "input_path" member overrides the first. The file m/mix.wav exists, so only
             // a lookup that stopped at the NUL would find anything; the message shows the NUL as
             // \x00.
             s.extra = ", \"input_path\": \"m/mix.wav\\u0000.orig\"";
             return s;
         },
         [](const Project&) { return "error: input file not found: m/mix.wav\\x00.orig\n"s; }},
        {"input is the manifest",
         [&](Project& p) { return spec_for("runs/../oskvel.project.json", p.digest("oskvel.project.json")); },
         [](const Project&) {
             return "error: runs/../oskvel.project.json is the project's own file; it cannot be registered\n"s;
         }},
        {"input is the lock file", [&](Project&) { return spec_for(".oskvel.project.lock", sha256_hex("")); },
         [](const Project&) {
             return "error: .oskvel.project.lock is the project's own file; it cannot be registered\n"s;
         }},
        {"input is a temporary file left by a save",
         [&](Project& p) {
             // Temporary files of the form .oskvel.project.json.<id>.tmp count among the tool's
             // own files like the manifest and the lock file.
             p.write(".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp", "left");
             return spec_for(".oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp", sha256_hex("left"));
         },
         [](const Project&) {
             return "error: .oskvel.project.json.01J9Z8Q6V4T3K2M1N0P9R8S7T6.tmp is the project's own file; it "
                    "cannot be registered\n"s;
         }},
        {"input leads to a name that is not UTF-8",
         [&](Project& p) {
             p.write("caf\xe9.wav", "the mix");
             // The link name is valid UTF-8 but its target is not. The check applies to where the
             // path leads, and the error names the path as recorded.
             fs::create_symlink("caf\xe9.wav", p / "mix.wav");
             return spec_for("mix.wav", sha256_hex("the mix"));
         },
         [](const Project&) {
             return "error: mix.wav: the file name is not valid UTF-8; rename it before importing it\n"s;
         }},
        {"input changed since the separation",
         [&](Project& p) {
             p.write("mixes/mix.wav", "edited");
             // The "./" segment is dropped in the message, showing the path is normalised before
             // it is reported.
             return spec_for("mixes/./mix.wav", sha256_hex("separated"));
         },
         [](const Project&) {
             return "error: input mixes/mix.wav now hashes to " + sha256_hex("edited") + " but the job records " +
                    sha256_hex("separated") + "; the file has changed since the separation\n";
         }},
        {"input registered before it was edited",
         [&](Project& p) {
             p.write("mix.wav", "v1");
             // The asset is registered with v1's digest; the file is then overwritten, so disk and
             // manifest disagree.
             p.add("mix.wav", "mix", "mix");
             p.write("mix.wav", "v2");
             return spec_for("mix.wav", sha256_hex("v2"));
         },
         [](const Project&) {
             return "error: input mix.wav is registered with sha256 " + sha256_hex("v1") +
                    " but the file now hashes to " + sha256_hex("v2") + "; resolve the conflict before importing\n";
         }},
        {"stem registered before it was edited",
         [&](Project& p) {
             p.write("mix.wav", "the mix");
             p.write("runs/take/drums.wav", "d1");
             p.add("runs/take/drums.wav", "drums", "stem");
             p.write("runs/take/drums.wav", "d2");
             // The input is fine here; the stem vocals is created by p.job, while drums was
             // registered with d1 and now holds d2.
             return spec_for("mix.wav", p.digest("mix.wav"));
         },
         [](const Project&) {
             return "error: stem runs/take/drums.wav is registered with sha256 " + sha256_hex("d1") +
                    " but the file now hashes to " + sha256_hex("d2") + "; resolve the conflict before importing\n";
         }},
        {"input and stem both conflict: the input is reported",
         [&](Project& p) {
             p.write("mix.wav", "v1");
             p.add("mix.wav", "mix", "mix");
             p.write("mix.wav", "v2");
             p.write("runs/take/vocals.wav", "s1");
             p.add("runs/take/vocals.wav", "vocals", "stem");
             p.write("runs/take/vocals.wav", "s2");
             // Both the input and a stem disagree with their registered digests. Only the input's
             // conflict is printed, so inputs are checked before stems.
             return spec_for("mix.wav", sha256_hex("v2"));
         },
         [](const Project&) {
             return "error: input mix.wav is registered with sha256 " + sha256_hex("v1") +
                    " but the file now hashes to " + sha256_hex("v2") + "; resolve the conflict before importing\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        // Setup runs before p.job, so files the setup writes (such as a stem) are not overwritten
        // by p.job's defaults.
        p.job("runs/take", c.setup(p));
        // Captured after setup, which may itself change the manifest through add.
        const std::string before = p.manifest_text();
        const RunResult r = p.run({"import", "runs/take/job.json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err(p));
        // Byte equality of the manifest shows the failed import wrote nothing, even after taking
        // the lock.
        EXPECT_EQ(p.manifest_text(), before);
    }
}

// Failures found from the record and the files alone: they are reported while another
// process holds the project lock, without waiting for it, and change nothing.
TEST_F(ImportE2e, RecordAndStemProblemsBeforeTheLock) {
    Project p;
    p.write("mix.wav", "the mix");
    const JobSpec good = job_of(p.digest("mix.wav"));
    const std::string root = p.root().string();
    const std::string bad_record = "error: runs/x/job.json is not a valid job record: ";
    // Copies the valid spec, applies one change and returns its JSON, so each case differs from a
    // good record in one place.
    const auto with = [&](std::function<void(JobSpec&)> change) {
        JobSpec s = good;
        change(s);
        return s.json();
    };
    // The expected message for a string "schema" the tool does not accept, naming the compare
    // identifier it would take.
    const auto unknown = [](const std::string& schema) {
        return "error: the file declares schema '" + schema +
               "', which import does not recognize; expected a job record (no 'schema' field) or a compare record ('" +
               COMPARE_ID + "')\n";
    };

    // Stems: the first missing one is reported, those after it are not looked at, and the
    // input (neither registered nor on disk) is never reached.
    p.job("runs/s1", job_of(ZEROS, {"vocals", "gone", "out"}, "missing.wav"), false);
    // vocals exists, gone does not, and out is a link leading outside. Only gone is reported,
    // which shows stems are checked in order and checking stops at the first failure.
    p.write("runs/s1/vocals.wav", "v");
    write_file(p.outside() / "out.wav", "o");
    fs::create_symlink(p.outside() / "out.wav", p / "runs/s1/out.wav");
    // Input missing.wav with a zero digest is neither present nor registered, so any input check
    // would fail. The stem error appearing instead shows stems come first here.
    p.job("runs/s2", job_of(ZEROS, {"vocals", "out"}, "missing.wav"), false);
    p.write("runs/s2/vocals.wav", "v");
    fs::create_symlink(p.outside() / "out.wav", p / "runs/s2/out.wav");
    p.job("runs/s3", job_of(good.input_sha256, {"dir"}), false);
    // A folder named like a stem file is reported with the OS error for a directory.
    fs::create_directories(p / "runs/s3/dir.wav");
    // Stems that name no file, that are the tool's own files, or whose names are not UTF-8.
    JobSpec nul = job_of(good.input_sha256, {"vocals"});
    // Overrides stems with a name holding a NUL. The file "notes", the part before the NUL without
    // .wav, exists, and the expected message still says not found.
    nul.extra = ", \"stems\": [\"notes\\u0000evil\"]";
    p.job("runs/s4", nul, false);
    p.write("runs/s4/notes", "not a stem");
    p.job("runs/s5", job_of(good.input_sha256, {"vocals"}), false);
    // A stem that is a link to the manifest is refused as the tool's own file, as with the input.
    fs::create_symlink("../../oskvel.project.json", p / "runs/s5/vocals.wav");
    p.job("runs/s6", job_of(good.input_sha256, {"vocals"}), false);
    p.write("runs/s6/voc\xe9.wav", "v");
    fs::create_symlink("voc\xe9.wav", p / "runs/s6/vocals.wav");
    // The record itself.
    p.write("runs/caf\xe9/job.json", good.json());
    write_file(p.outside() / "job.json", good.json());
    fs::create_directories(p / "runs/link");
    // job.json inside the project links to a copy outside. The record is refused because the link
    // resolves out of the tree.
    fs::create_symlink(p.outside() / "job.json", p / "runs/link/job.json");
    fs::create_directories(p / "runs/folder");

    const struct {
        std::string typed;
        // When set, the content is written to `typed` before the run. All such cases reuse
        // runs/x/job.json, each overwriting the last.
        std::optional<std::string> content;  // written to the typed path first
        std::string err;                     // exact, or a prefix when `suffix` is set
        // Defaults to empty, which means `err` is the whole expected message.
        std::string suffix = {};
    } cases[] = {
        {"runs/s1/job.json", std::nullopt, "error: stem file not found: " + root + "/runs/s1/gone.wav\n"},
        {"runs/s2/job.json", std::nullopt,
         "error: stem " + root +
             "/runs/s2/out.wav resolves outside the project root; move the stem inside the project root \u2014 a "
             "symlink pointing out of the tree does not count \u2014 and re-import\n"},
        {"runs/s3/job.json", std::nullopt,
         "error: cannot read stem " + root + "/runs/s3/dir.wav: Is a directory (os error 21)\n"},
        {"runs/s4/job.json", std::nullopt, "error: stem file not found: " + root + "/runs/s4/notes\\x00evil.wav\n"s},
        {"runs/s5/job.json", std::nullopt,
         "error: " + root + "/runs/s5/vocals.wav is the project's own file; it cannot be registered\n"},
        {"runs/s6/job.json", std::nullopt,
         "error: " + root + "/runs/s6/vocals.wav: the file name is not valid UTF-8; rename it before importing it\n"},
        {"runs/caf\xe9/job.json", std::nullopt,
         "error: runs/caf\xef\xbf\xbd/job.json: the file name is not valid UTF-8; rename it before importing it\n"},
        {"runs/link/job.json", std::nullopt,
         "error: runs/link/job.json resolves outside the project root; job records must live inside the project "
         "\u2014 move the job folder into the project root and import it from there\n"},
        {"runs/none/job.json", std::nullopt, "error: no such job record: runs/none/job.json\n"},
        {"mix.wav/job.json", std::nullopt, "error: cannot read mix.wav/job.json: Not a directory (os error 20)\n"},
        {"runs/folder", std::nullopt, "error: cannot read runs/folder: Is a directory (os error 21)\n"},
        // Not JSON: the reader's description and position close the message.
        {"runs/x/job.json", "{\n  \"input_path\": ,\n}", bad_record, " at line 2 column 17\n"},
        {"runs/x/job.json", "", bad_record, " at line 1 column 0\n"},
        {"runs/x/job.json", "5", bad_record + "invalid type: integer `5`, expected struct JobRecord\n"},
        {"runs/x/job.json", R"({"input_path": "mix.wav"})", bad_record + "missing field `input_sha256`\n"},
        {"runs/x/job.json",
         R"({"input_path": "a", "input_sha256": "b", "engine_version": "1", "finished_at_unix": 1, "preset": 1})",
         bad_record + "missing field `stems`\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.finished_at = "-1"; }),
         bad_record + "invalid value: integer `-1`, expected u64\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.finished_at = "12.5"; }),
         bad_record + "invalid type: floating point `12.5`, expected u64\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.finished_at = "\"12\""; }),
         bad_record + "invalid type: string \"12\", expected u64\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.extra = ", \"stems\": \"vocals\""; }),
         bad_record + "invalid type: string \"vocals\", expected a sequence\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.extra = ", \"stems\": [\"vocals\", 3]"; }),
         bad_record + "invalid type: integer `3`, expected a string\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.extra = ", \"outcome\": null"; }),
         bad_record + "invalid type: unit value, expected a string\n"},
        // A string "schema" decides; only the comparison identifier itself is accepted.
        {"runs/x/job.json", with([](JobSpec& s) { s.extra = ", \"schema\": \"job/v1\""; }), unknown("job/v1")},
        {"runs/x/job.json", with([&](JobSpec& s) { s.extra = ", \"schema\": " + quote(COMPARE_ID + "/"); }),
         unknown(COMPARE_ID + "/")},
        {"runs/x/job.json", with([](JobSpec& s) {
             s.extra = ", \"schema\": \"https://oskvel.dev/schemas/compare/v0/Oskvel.compare.schema.json\"";
         }),
         unknown("https://oskvel.dev/schemas/compare/v0/Oskvel.compare.schema.json")},
        // Outcome and timestamp are judged before any stem file is looked at (none exist here).
        {"runs/x/job.json", with([](JobSpec& s) { s.outcome = "failed"; }),
         "error: job outcome is 'failed', not 'success'; refusing to import a run that did not complete "
         "successfully\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.outcome = "Success"; }),
         "error: job outcome is 'Success', not 'success'; refusing to import a run that did not complete "
         "successfully\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.finished_at = "253402300800"; }),
         "error: job finished_at_unix 253402300800 is not a representable timestamp\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.finished_at = "18446744073709551615"; }),
         "error: job finished_at_unix 18446744073709551615 is not a representable timestamp\n"},
        // A preset that the record can hold but the manifest, four levels further in, cannot.
        {"runs/x/job.json", with([](JobSpec& s) { s.preset = nested(125); }),
         "error: job preset nests 125 levels deep; the manifest allows at most 124\n"},
        {"runs/x/job.json", with([](JobSpec& s) { s.preset = nested(127); }),
         "error: job preset nests 127 levels deep; the manifest allows at most 124\n"},
    };
    const std::string before = p.manifest_text();
    for (const auto& c : cases) {
        // The trace holds the content too, since many cases share one typed path.
        SCOPED_TRACE(c.typed + " " + c.content.value_or(""));
        if (c.content) p.write(c.typed, *c.content);
        // Another process holds the lock throughout. An exact stderr match (no LOCK_NOTICE) shows
        // the run failed before asking for the lock; a run that did wait is let go after 60 s and
        // fails the match.
        const RunResult r = run_while_locked(p.root(), {"import", c.typed});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.suffix.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            // Parser wording is matched only at its two ends. The middle is the reader's
            // description, which the tests do not pin down.
            EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with(c.suffix)) << r.err;
            // The only newline is the last character, so the whole error stays on one line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
        // One snapshot serves every case, since none of them may change the manifest.
        EXPECT_EQ(p.manifest_text(), before);
    }
}

// The deepest preset that imports is one that every command can load again; one level more is
// refused before anything is written (RecordAndStemProblemsBeforeTheLock).
TEST_F(ImportE2e, TheDeepestPresetThatImportsLoadsAgain) {
    Project p;
    p.write("mix.wav", "the mix");
    JobSpec spec = job_of(p.digest("mix.wav"), {"vocals"});
    // 124 is the largest depth accepted. RecordAndStemProblemsBeforeTheLock shows 125 refused with
    // the limit 124 in the message.
    spec.preset = nested(124);
    p.job("runs/deep", spec);
    RunResult r = p.run({"import", "runs/deep/job.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // show, verify and a second import must all load the manifest holding the deep preset without
    // error.
    const std::vector<std::vector<std::string>> again = {{"show"}, {"verify"}, {"import", "runs/deep/job.json"}};
    for (const auto& args : again) {
        SCOPED_TRACE(args.front());
        r = p.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // r is the last run, the repeated import, which finds the record already imported.
    EXPECT_EQ(r.out, already("deep"));
    // The preset is kept as written, only laid out anew.
    const auto loaded = load_manifest(p.root());
    ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
    const auto reread = json::parse(nested(124));
    ASSERT_TRUE(reread.has_value());
    ASSERT_EQ(loaded->manifest.derivations.size(), 1u);
    // The manifest re-lays the preset with its own indentation, so parsed values are compared
    // instead of text.
    EXPECT_EQ(*loaded->manifest.derivations[0].params->find("preset"), *reread);
}

TEST_F(ImportE2e, ReimportIsANoOpAndAnEditedRecordIsNew) {
    Project p;
    p.write("mix.wav", "the mix");
    p.add("mix.wav", "mix", "mix");
    const JobSpec spec = job_of(p.digest("mix.wav"));
    p.job("runs/take", spec);
    ASSERT_EQ(p.run({"import", "runs/take/job.json"}).status, 0);
    // The stems are registered by the import, and the model adds them after the input registered
    // by add.
    p.assets.push_back(p.asset("vocals", "runs/take/vocals.wav", "stem"));
    p.assets.push_back(p.asset("drums", "runs/take/drums.wav", "stem"));
    p.derivations.push_back(p.derivation("take", "runs/take", spec, "mix", {"vocals", "drums"}));
    EXPECT_MANIFEST(p);

    // The same bytes, also in a copy of the job folder elsewhere: only the digest counts.
    const std::string before = p.manifest_text();
    struct stat st_before {};
    // Inode and modification time are recorded so that a later rewrite would show, even if it
    // wrote identical bytes.
    ASSERT_EQ(::stat((p / "oskvel.project.json").c_str(), &st_before), 0);
    fs::create_directories(p / "copies");
    // A copy in another folder has the same job.json bytes and so the same digest.
    fs::copy(p / "runs/take", p / "copies/again");
    for (const auto& typed :
         std::vector<std::string>{"runs/take/job.json", "copies/again/job.json", (p / "runs/take/job.json").string()}) {
        SCOPED_TRACE(typed);
        const RunResult r = p.run({"import", typed});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, already("take"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(p.manifest_text(), before);
        struct stat st {};
        ASSERT_EQ(::stat((p / "oskvel.project.json").c_str(), &st), 0);
        // Same inode and mtime to the nanosecond: the manifest file was neither replaced nor
        // written.
        EXPECT_EQ(st.st_ino, st_before.st_ino);
        EXPECT_EQ(st.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
    }

    // One more space makes another record: everything it names is already registered.
    p.write("runs/take/job.json", spec.json() + " ");
    RunResult r = p.run({"import", "runs/take/job.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The folder name gives "take" again, which is taken, so the id gets the suffix -2.
    EXPECT_EQ(r.out, imported("take-2", "2 stems: 2 reused", "mix (mix.wav) [resolved to an existing asset]",
                              {"vocals (runs/take/vocals.wav) [reused]", "drums (runs/take/drums.wav) [reused]"}));
    // Built after the edit, so its job digest is that of the edited file, while the first
    // derivation keeps the original one.
    p.derivations.push_back(p.derivation("take-2", "runs/take", spec, "mix", {"vocals", "drums"}));
    EXPECT_MANIFEST(p);

    // Moved with its folder, the edited record is still the second derivation's.
    fs::rename(p / "runs/take", p / "archive");
    // A different path with the same bytes maps to take-2, since the manifest entry is found by
    // digest.
    r = p.run({"import", "archive/job.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, already("take-2"));
}

TEST_F(ImportE2e, RelativeJobPathIsTakenFromTheRoot) {
    Project p;
    p.write("mix.wav", "the mix");
    const JobSpec spec = job_of(p.digest("mix.wav"), {"vocals"});
    p.job("runs/take", spec);
    const std::string before = p.manifest_text();
    // From inside runs/, take/job.json would name the record relative to the working directory.
    RunResult r = p.run({"--project", "..", "import", "take/job.json"}, "runs");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: no such job record: take/job.json\n");
    EXPECT_EQ(p.manifest_text(), before);

    // --project also works after the subcommand, and runs/take/job.json is taken from the root as
    // before.
    r = p.run({"import", "--project", "..", "runs/take/job.json"}, "runs");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, imported("take", "1 stem: 1 registered", "mix (mix.wav) [registered]",
                              {"vocals (runs/take/vocals.wav) [registered]"}));
    p.assets.push_back(p.asset("mix", "mix.wav", "mix"));
    p.assets.push_back(p.asset("vocals", "runs/take/vocals.wav", "stem"));
    p.derivations.push_back(p.derivation("take", "runs/take", spec, "mix", {"vocals"}));
    EXPECT_MANIFEST(p);
}

TEST_F(ImportE2e, IdsMintedFromNamesAndValuesCopiedFromTheRecord) {
    Project p;
    p.write("mixes/mix.wav", "the mix");
    p.write("Run 01 (HQ)/Vocals.wav", "upper");
    p.write("Run 01 (HQ)/vocals.wav", "lower");
    // A "schema" that is not a string leaves the file a job record; a null preset is kept.
    // A name holding '/' reaches into a subfolder; the id comes from the name, not the file.
    p.write("Run 01 (HQ)/parts/Lead Vox.wav", "lead");
    // Vocals and vocals need two distinct files, so this assumes a case-sensitive file system. The
    // stem "mix" collides with the input's id mix, and "parts/Lead Vox" reaches into a subfolder.
    JobSpec spec = job_of(p.digest("mixes/mix.wav"), {"Vocals", "vocals", "mix", "parts/Lead Vox"}, "mixes/mix.wav");
    spec.preset = "null";
    // The largest finished_at the tests accept. The next value, 253402300800, is refused as not
    // representable.
    spec.finished_at = "253402300799";
    // A non-string "schema" does not make the file a comparison record, unlike the string values
    // refused earlier.
    spec.extra = ", \"schema\": 2";
    p.job("Run 01 (HQ)", spec);
    const RunResult r = p.run({"import", "Run 01 (HQ)/job.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Ids: the folder "Run 01 (HQ)" gives run-01--hq. Vocals and vocals give vocals and vocals-2.
    // The stem mix becomes mix-2 because the input already took mix. parts/Lead Vox gives
    // parts-lead-vox.
    EXPECT_EQ(r.out,
              imported("run-01--hq", "4 stems: 4 registered", "mix (mixes/mix.wav) [registered]",
                       {"vocals (Run 01 (HQ)/Vocals.wav) [registered]",
                        "vocals-2 (Run 01 (HQ)/vocals.wav) [registered]", "mix-2 (Run 01 (HQ)/mix.wav) [registered]",
                        "parts-lead-vox (Run 01 (HQ)/parts/Lead Vox.wav) [registered]"}));
    p.assets = {p.asset("mix", "mixes/mix.wav", "mix"), p.asset("vocals", "Run 01 (HQ)/Vocals.wav", "stem"),
                p.asset("vocals-2", "Run 01 (HQ)/vocals.wav", "stem"), p.asset("mix-2", "Run 01 (HQ)/mix.wav", "stem"),
                p.asset("parts-lead-vox", "Run 01 (HQ)/parts/Lead Vox.wav", "stem")};
    p.derivations.push_back(p.derivation("run-01--hq", "Run 01 (HQ)", spec, "mix",
                                         {"vocals", "vocals-2", "mix-2", "parts-lead-vox"}, "9999-12-31T23:59:59Z"));
    EXPECT_MANIFEST(p);
}

TEST_F(ImportE2e, AStemThatIsTheInputItselfIsRegisteredOnce) {
    Project p;
    p.write("runs/take/mix.wav", "the mix");
    // The input file sits in the job folder and is also listed as the stem "mix".
    const JobSpec spec = job_of(p.digest("runs/take/mix.wav"), {"mix", "drums"}, "runs/take/mix.wav");
    p.job("runs/take", spec);
    const RunResult r = p.run({"import", "runs/take/job.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same asset appears as input and as stem. Both lines say registered, and the summary
    // still counts two registered stems.
    EXPECT_EQ(r.out, imported("take", "2 stems: 2 registered", "mix (runs/take/mix.wav) [registered]",
                              {"mix (runs/take/mix.wav) [registered]", "drums (runs/take/drums.wav) [registered]"}));
    // Only two assets: mix.wav is registered once, with the input's role mix, not also as a stem.
    p.assets = {p.asset("mix", "runs/take/mix.wav", "mix"), p.asset("drums", "runs/take/drums.wav", "stem")};
    p.derivations.push_back(p.derivation("take", "runs/take", spec, "mix", {"mix", "drums"}));
    EXPECT_MANIFEST(p);
}

TEST_F(ImportE2e, WithoutAManifestEveryJobPathIsNotAProject) {
    TempDir dir;
    write_file(dir / "job.json", job_of(ZEROS).json());
    const std::string message = "error: " + dir.path().string() + " is not an oskvel project; expected a manifest at " +
                                (dir / "oskvel.project.json").string() +
                                " \u2014 run `oskvel-project init` first (no parent directory is searched)\n";
    // A job path that exists, one that is missing, an absolute one and one above the folder all
    // get the same message. The manifest check comes before the job path is looked at.
    for (const std::string typed : {"job.json", "missing/job.json", "/no/such/job.json", "../job.json"}) {
        SCOPED_TRACE(typed);
        const RunResult r = testing::run_tool({"import", typed}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
    // Not even a lock file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(ImportE2e, ConcurrentImportsOfOneJobMakeOneDerivation) {
    Project p;
    p.write("mix.wav", "the mix");
    const JobSpec spec = job_of(p.digest("mix.wav"));
    p.job("runs/take", spec);
    const std::string before = p.manifest_text();

    // Both runs are let through their unlocked phase and queue on the lock; only then is it
    // released, so the second decides on what the first has saved.
    HeldLock lock(p.root());
    Process runs[2] = {Process({.args = {"import", "runs/take/job.json"}, .cwd = p.root()}),
                       Process({.args = {"import", "runs/take/job.json"}, .cwd = p.root()})};
    // A run counts as queued when it has exited or its stderr is exactly the wait notice, meaning
    // it reached the lock and reported nothing else.
    const auto queued = [&](Process& x) { return x.poll() || x.err() == LOCK_NOTICE; };
    int pauses = 0;
    while ((!queued(runs[0]) || !queued(runs[1])) && pauses++ < PAUSES_FOR_THE_LOCK) pause_briefly();
    EXPECT_TRUE(queued(runs[0]) && queued(runs[1])) << "the imports never queued on the lock";
    // Nothing may be written while the lock is held, even though both runs have passed their
    // checks.
    EXPECT_EQ(p.manifest_text(), before);
    lock.release();
    // Whichever run gets the lock first imports. The other then loads the saved manifest and finds
    // the digest there.
    const RunResult results[2] = {runs[0].finish(), runs[1].finish()};

    const std::string report = imported(
        "take", "2 stems: 2 registered", "mix (mix.wav) [registered]",
        {"vocals (runs/take/vocals.wav) [registered]", "drums (runs/take/drums.wav) [registered]"});
    int reports = 0, repeats = 0;
    for (const auto& r : results) {
        EXPECT_EQ(r.status, 0);
        // Both waited on the lock, so both print the notice and nothing else on stderr.
        EXPECT_EQ(r.err, LOCK_NOTICE);
        reports += r.out == report;
        repeats += r.out == already("take");
    }
    // Exactly one full report and one "already imported" line, in either order.
    EXPECT_EQ(reports, 1) << results[0].out << results[1].out;
    EXPECT_EQ(repeats, 1) << results[0].out << results[1].out;
    p.assets = {p.asset("mix", "mix.wav", "mix"), p.asset("vocals", "runs/take/vocals.wav", "stem"),
                p.asset("drums", "runs/take/drums.wav", "stem")};
    p.derivations.push_back(p.derivation("take", "runs/take", spec, "mix", {"vocals", "drums"}));
    EXPECT_MANIFEST(p);
}

// ---- comparison records -------------------------------------------------------------------

// A project with the assets a and b.
void register_ab(Project& p) {
    // Three-byte files, matching the size 3 that every ComparisonSpec candidate claims.
    p.write("a.wav", "aaa");
    p.write("b.wav", "bbb");
    p.add("a.wav", "a", "mix");
    p.add("b.wav", "b", "mix");
}

std::string evaluation_report(const std::string& id, const std::string& candidates, const std::string& preference,
                              const std::optional<std::string>& confidence, const std::string& record,
                              const std::string& digest) {
    // Confidence gets its own line only when present. The record line carries the digest of the
    // record as imported.
    return "Imported evaluation '" + id + "'\n  candidates: " + candidates + "\n  preference: " + preference + "\n" +
           (confidence ? "  confidence: " + *confidence + "\n" : "") + "  record:     " + record + " (sha256 " +
           digest + ")\n";
}

TEST_F(ImportE2e, EvaluationImportThenAlreadyImported) {
    Project p;
    register_ab(p);
    const ComparisonSpec spec;
    p.write("listening/c.json", spec.json());
    const std::string digest = p.digest("listening/c.json");
    RunResult r = p.run({"import", "listening/c.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The id joins candidate asset ids with -vs-. The preference is printed as the asset id behind
    // label A, which is a, not as the label.
    EXPECT_EQ(r.out, evaluation_report("a-vs-b", "a, b", "a", "4", "listening/c.json", digest));
    // preference is raw JSON, so the asset id is quoted here. completed_at becomes the
    // evaluation's created_at.
    p.evaluations.push_back({"a-vs-b", {"a", "b"}, "\"a\"", "4", spec.completed_at, "listening/c.json", digest});
    EXPECT_MANIFEST(p);

    // Again, and as a copy under another name: only the digest counts.
    const std::string before = p.manifest_text();
    // A copy under another name has the same bytes and is matched by digest like the original.
    fs::copy_file(p / "listening/c.json", p / "copy.json");
    for (const std::string typed : {"listening/c.json", "copy.json"}) {
        SCOPED_TRACE(typed);
        r = p.run({"import", typed});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Already imported as evaluation 'a-vs-b'; record unchanged, nothing to do\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(p.manifest_text(), before);
    }
}

TEST_F(ImportE2e, EvaluationCandidatesAndPreference) {
    const struct {
        std::string name;
        std::vector<Candidate> candidates;
        std::string result;
        // With candidates A→b and A→a, preference A resolves to b: the first candidate bearing the
        // label.
        std::string id, preference;  // preference as printed: with a shared label the first candidate wins
        std::optional<std::string> confidence;
    } cases[] = {
        {"no preference", {{"A", "a"}, {"B", "b"}}, R"({"preference":null})", "a-vs-b", "none", std::nullopt},
        {"shared label", {{"A", "b"}, {"A", "a"}}, R"({"preference":"A","confidence":2})", "b-vs-a", "b", "2"},
        {"self", {{"L", "a"}, {"R", "a"}}, R"({"preference":"R","confidence":5})", "a-vs-a", "a", "5"},
        {"three",
         {{"A", "a"}, {"B", "b"}, {"C", "a"}},
         R"({"preference":"C","confidence":1})",
         "a-vs-b-vs-a",
         "a",
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        register_ab(p);
        ComparisonSpec spec;
        spec.candidates = c.candidates;
        spec.result = c.result;
        p.write("c.json", spec.json());
        const RunResult r = p.run({"import", "c.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> ids;
        // Every candidate here has an asset, so dereferencing is safe. Ids are listed in candidate
        // order, repeats included.
        for (const auto& k : c.candidates) ids.push_back(*k.asset);
        EXPECT_EQ(r.out,
                  evaluation_report(c.id, join(ids, ", "), c.preference, c.confidence, "c.json", p.digest("c.json")));
        // Without a preference the manifest holds null, and no confidence member at all.
        p.evaluations.push_back({c.id, ids, c.preference == "none" ? "null" : quote(c.preference), c.confidence,
                                 spec.completed_at, "c.json", p.digest("c.json")});
        EXPECT_MANIFEST(p);
    }
}

TEST_F(ImportE2e, EvaluationFailuresChangeNothing) {
    Project p;
    register_ab(p);
    const std::string before = p.manifest_text();
    // Builds the full schema-violation message around one violation text, with the path as typed.
    const auto nonconforming = [](const std::string& typed, const std::string& violation) {
        return "error: " + typed + " does not conform to comparison record v0: " + violation +
               "; the record must validate against '" + COMPARE_ID +
               "' \u2014 re-export it from oskvel-compare rather than editing it by hand\n";
    };
    using Change = std::function<void(ComparisonSpec&)>;
    // Returns a change that replaces the whole result object with the given raw JSON.
    const auto result = [](const std::string& json) { return [json](ComparisonSpec& s) { s.result = json; }; };
    const auto candidates = [](std::vector<Candidate> list) {
        return [list](ComparisonSpec& s) { s.candidates = list; };
    };
    ComparisonSpec one_candidate;
    // Keeps only the first default candidate, A with asset a, whose JSON the violation quotes
    // back.
    one_candidate.candidates.resize(1);
    const struct {
        std::string name;
        Change change;
        std::string violation;  // empty when `err` is the whole message
        std::string err;
    } cases[] = {
        {"extra member", [](ComparisonSpec& s) { s.extra = ",\"bogus\":1"; },
         "Additional properties are not allowed ('bogus' was unexpected)", ""},
        {"one candidate", candidates(one_candidate.candidates),
         one_candidate.candidates_json() + " has less than 2 items", ""},
        {"unknown mode", [](ComparisonSpec& s) { s.mode = "\"abx\""; },
         R"("abx" is not one of ["ab","ab-blind","ab-blind-randomized"])", ""},
        {"confidence too high", result(R"({"preference":"A","confidence":6})"), "6 is greater than the maximum of 5",
         ""},
        {"preference without confidence", result(R"({"preference":"A"})"), R"("confidence" is a required property)",
         ""},
        {"confidence without preference", result(R"({"preference":null,"confidence":3})"),
         R"({"required":["confidence"]} is not allowed for {"preference":null,"confidence":3})", ""},
        // The schema is checked before the candidates' assets are looked at.
        {"no result, no assets",
         [](ComparisonSpec& s) {
             s.candidates = {{"A", std::nullopt}, {"B", std::nullopt}};
             s.result.reset();
         },
         R"("result" is a required property)", ""},
        {"a candidate without asset", candidates({{"A", "a"}, {"B", std::nullopt}}), "",
         "error: a comparison candidate has no 'asset' reference; only project-launched records (every candidate an "
         "asset in this project) can be imported\n"},
        {"unregistered assets", candidates({{"A", "a"}, {"B", "x"}, {"C", "y"}}), "",
         "error: the comparison record references asset 'x', which is not registered in this project; "
         "`oskvel-project add` it first\n"},
        {"preference no candidate carries", result(R"({"preference":"C","confidence":3})"), "",
         "error: the comparison record prefers candidate 'C', which is not among its candidates\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a new file, bad1 to bad10, so no case reads another's record.
        const std::string file = "listening/bad" + std::to_string(++n) + ".json";
        ComparisonSpec spec;
        c.change(spec);
        p.write(file, spec.json());
        // Shown as typed, not as resolved.
        const std::string typed = "./" + file;
        const RunResult r = p.run({"import", typed});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Every case shares one project, so the unchanged manifest shows no case wrote anything.
        EXPECT_EQ(r.err, c.violation.empty() ? c.err : nonconforming(typed, c.violation));
        EXPECT_EQ(p.manifest_text(), before);
    }
}

TEST_F(ImportE2e, ReexportedRecordThenVerify) {
    Project p;
    register_ab(p);
    const ComparisonSpec first;
    p.write("listening/c.json", first.json());
    const std::string first_digest = p.digest("listening/c.json");
    // The first import registers evaluation a-vs-b with the first record's digest.
    ASSERT_EQ(p.run({"import", "listening/c.json"}).status, 0);

    // Overwritten by a re-export: a new record, with the next free id.
    ComparisonSpec second;
    second.result = R"({"preference":"B","confidence":3})";
    second.completed_at = "2026-01-03T09:00:00Z";
    // Same path, new bytes: the manifest still holds the old digest for a-vs-b, so this is a new
    // record.
    p.write("listening/c.json", second.json());
    const std::string second_digest = p.digest("listening/c.json");
    RunResult r = p.run({"import", "listening/c.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The id a-vs-b is taken, so the new one is a-vs-b-2; preference B resolves to asset b with
    // confidence 3.
    EXPECT_EQ(r.out, evaluation_report("a-vs-b-2", "a, b", "b", "3", "listening/c.json", second_digest));
    p.evaluations.push_back({"a-vs-b", {"a", "b"}, "\"a\"", "4", first.completed_at, "listening/c.json", first_digest});
    // Both evaluations point at the same path, each with the digest it was imported with.
    p.evaluations.push_back(
        {"a-vs-b-2", {"a", "b"}, "\"b\"", "3", second.completed_at, "listening/c.json", second_digest});
    EXPECT_MANIFEST(p);

    r = p.run({"verify"});
    EXPECT_EQ(r.status, 1);
    // c.json matches the second evaluation's digest and is listed once as verified.
    EXPECT_EQ(r.out, "verified  a.wav\nverified  b.wav\nverified  listening/c.json\n");
    // The first evaluation's digest no longer matches, so it counts as modified and verify exits
    // 1.
    EXPECT_EQ(r.err,
              "warning: listening/c.json modified (contents changed)\n"
              "error: verification failed: 1 modified, 0 missing\n");

    fs::remove(p / "listening/c.json");
    r = p.run({"verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "verified  a.wav\nverified  b.wav\n");
    // With the file gone, each evaluation reports it missing, so the warning appears twice and the
    // missing count is 2.
    EXPECT_EQ(r.err,
              "warning: listening/c.json missing (file not found)\n"
              "warning: listening/c.json missing (file not found)\n"
              "error: verification failed: 0 modified, 2 missing\n");
}

}  // namespace
}  // namespace oskvel
