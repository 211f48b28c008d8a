// The built-in comparison schema, its validator and the typed view of a comparison record.
#include "core/imports/compare_schema.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/imports/import.hpp"
#include "json/reader.hpp"

namespace oskvel {
namespace {

using json::Value;

// Two different digests, each 64 lowercase hex digits as the schema's sha256 pattern requires; the
// mutation cases build failing values from DIGEST_A by upper-casing it or dropping its first
// character.
const std::string DIGEST_A = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string DIGEST_B = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Parses fixture text. A parse failure fails the test through ADD_FAILURE but still returns a
// default Value, so the calling test runs on and its own expectations then fail against that value
// instead of the test stopping here.
Value parsed(std::string_view text) {
    auto v = json::parse(text);
    if (!v) {
        ADD_FAILURE() << "cannot parse " << text << ": " << v.error().text();
        return Value();
    }
    return std::move(*v);
}

// A record that uses every optional member once.
Value valid_record() {
    // The schema member is spliced in from COMPARE_SCHEMA and the digests from the constants
    // above, so the fixture follows them. Candidate A carries asset, project and ext while B has
    // none of them, so the decoder sees one asset present and one absent.
    return parsed(R"({
      "schema": ")" +
                  std::string(COMPARE_SCHEMA) + R"(",
      "id": "01HXK3V6W9Y2B5C8D1E4F7G0HJ",
      "created_at": "2024-05-01T10:00:00Z",
      "completed_at": "2024-05-01T10:20:00Z",
      "candidates": [
        {"label": "A", "path": "mix/a.wav", "sha256": ")" +
                  DIGEST_A + R"(", "size": 1024,
         "asset": "a-wav", "project": "01HXK3V6W9Y2B5C8D1E4F7G0HK", "ext": {"org.tool": {"k": 1}}},
        {"label": "B", "path": "mix/b.wav", "sha256": ")" +
                  DIGEST_B + R"(", "size": 2048}
      ],
      "mode": "ab-blind",
      "playback": {"loudness_match": {"enabled": true, "method": "bs1770-integrated",
        "candidates": {"A": {"measured_lufs": -14.5, "gain_db": -1.5}, "B": {"measured_lufs": null, "gain_db": 0}}}},
      "loops": [{"start_ms": 0, "end_ms": 5000, "label": "chorus"}],
      "observations": [{"at": "2024-05-01T10:05:00Z", "position_ms": 1200, "loop": 0, "candidate": "A",
                        "text": "brighter", "ext": {"x": {}}}],
      "result": {"preference": "A", "confidence": 4, "criterion": "clarity", "summary": "A wins"},
      "context": "checking the master",
      "ext": {"oskvel.compare": {"version": "0.1"}}
    })");
}

// Sets (or, without a value, removes) the member or element that `pointer` names.
void mutate(Value& root, std::string_view pointer, const std::optional<Value>& value) {
    // An empty pointer names the whole document: the root is replaced by the value, or reset to a
    // default Value when removing.
    if (pointer.empty()) {
        root = value.value_or(Value());
        return;
    }
    Value* parent = &root;
    // substr(1) drops the leading slash. Every token but the last picks the next container, an
    // array by numeric index through at() or an object by member name; for
    // /playback/loudness_match/candidates/A/extra the walk ends at A and leaves extra as the name
    // to set or remove.
    std::string_view rest = pointer.substr(1);
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string token(rest.substr(0, slash));
        parent = parent->is_array() ? &parent->as_array().at(std::stoul(token)) : parent->as_object().find(token);
        // A missing member ends the walk: ASSERT_NE in a void helper returns from mutate only,
        // with the test marked failed and the record left as it was.
        ASSERT_NE(parent, nullptr) << pointer;
        rest = rest.substr(slash + 1);
    }
    const std::string last(rest);
    // In an array the element at the index is replaced, or erased so that later elements move down
    // one; at() throws for an index past the end when setting.
    if (parent->is_array()) {
        auto& array = parent->as_array();
        const auto index = std::stoul(last);
        if (value) {
            array.at(index) = *value;
        } else {
            array.erase(array.begin() + static_cast<std::ptrdiff_t>(index));
        }
        return;
    }
    json::Object& object = parent->as_object();
    // insert_or_assign overwrites a member of that name or adds one;
    // SeveralUnexpectedMembersAreListedInRecordOrder relies on added members following the
    // existing ones in the order they were added.
    if (value) {
        object.insert_or_assign(last, *value);
        return;
    }
    // Removal rebuilds the object from every other member, each in its original place, so the
    // member order that validator messages follow is kept; a name not present leaves the same
    // members.
    json::Object kept;
    for (const auto& [k, v] : object) {
        if (k != last) kept.push_back(k, v);
    }
    object = std::move(kept);
}

// The unmodified fixture must pass; every case in SingleMutationsOfAValidRecord changes one place
// of this same record, so a failure there is caused by that one change.
TEST(CompareSchema, ValidRecordPasses) {
    auto verdict = compare_validator().validate(valid_record());
    EXPECT_TRUE(verdict) << verdict.error();
}

// The validator is built on first use, which may come from several threads at once: each gets
// the one instance, whole, giving the same verdicts. (CTest runs each case in a process of its
// own, so there this is the first use.)
TEST(CompareSchema, ValidatorIsBuiltOnce) {
    // Eight threads wait on the latch so they all call compare_validator() together, making a race
    // on the first construction as likely as the test can.
    constexpr int THREADS = 8;
    const Value good = valid_record();
    // A record whose schema member is a number must fail; identical messages across threads show
    // each one saw a fully built validator.
    const Value bad = parsed(R"({"schema": 1})");
    // What one thread observed, written only by that thread into its own slot.
    struct Seen {
        const jsonschema::Validator* validator = nullptr;
        bool good_passes = false;
        std::string bad_error;
    };
    std::vector<Seen> seen(THREADS);
    {
        std::latch start(THREADS);
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i) {
            // i is captured by value so each thread keeps its own index; everything else is shared
            // by reference, but each thread writes only seen[i], so no lock is needed.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const jsonschema::Validator& validator = compare_validator();
                seen[i].validator = &validator;
                seen[i].good_passes = validator.validate(good).has_value();
                auto verdict = validator.validate(bad);
                // An empty string stands for a verdict that passed, which the check below rejects
                // since the bad record must fail.
                seen[i].bad_error = verdict ? "" : verdict.error();
            });
        }
    }
    // Every thread got the same validator address, passed the good record and failed the bad one
    // with the message thread 0 saw.
    for (const Seen& s : seen) {
        EXPECT_EQ(s.validator, seen[0].validator);
        EXPECT_TRUE(s.good_passes);
        EXPECT_FALSE(s.bad_error.empty());
        EXPECT_EQ(s.bad_error, seen[0].bad_error);
    }
}

TEST(CompareSchema, SingleMutationsOfAValidRecord) {
    // A single valid candidate, used to fall below the minimum of two; the expected message quotes
    // the array in the same compact text, so the string is reused there.
    const std::string one_candidate = R"([{"label":"A","path":"a.wav","sha256":")" + DIGEST_A + R"(","size":1}])";
    // Each case names a place by JSON Pointer, gives replacement JSON text or none to remove it,
    // and expects the validator's first message word for word, or acceptance when empty. The texts
    // pin down edge cases: confidence 5.0 counts as an integer but 2.5 does not, a gain_db of -0.0
    // meets the maximum of 0, a size of 1024.0 is accepted, and strings such as yesterday pass as
    // dates because formats are only annotations.
    const struct {
        std::string_view pointer;
        std::optional<std::string> value;  // none: remove
        std::string violation;             // empty: accepted
    } cases[] = {
        // the schema identifier is pinned by const, to the character
        {"/schema", "\"https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.jsoN\"",
         "\"" + std::string(COMPARE_SCHEMA) + "\" was expected"},
        {"/schema", "\"" + std::string(COMPARE_SCHEMA) + "/\"", "\"" + std::string(COMPARE_SCHEMA) + "\" was expected"},
        {"/schema", "\"http://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json\"",
         "\"" + std::string(COMPARE_SCHEMA) + "\" was expected"},
        // additionalProperties false at every level
        {"/extra", "1", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/playback/extra", "true", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/candidates/1/extra", "{}", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/loops/0/extra", "null", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/observations/0/extra", "\"x\"", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/result/extra", "2", "Additional properties are not allowed ('extra' was unexpected)"},
        {"/playback/loudness_match/candidates/A/extra", "0",
         "Additional properties are not allowed ('extra' was unexpected)"},
        {"/playback/loudness_match/extra", "0", "Additional properties are not allowed ('extra' was unexpected)"},
        // counts
        {"/candidates", one_candidate, one_candidate + " has less than 2 items"},
        {"/loops", R"([{"start_ms":0,"end_ms":1},{"start_ms":2,"end_ms":3}])",
         R"([{"start_ms":0,"end_ms":1},{"start_ms":2,"end_ms":3}] has more than 1 item)"},
        {"/observations", "[]", ""},
        {"/loops", "[]", ""},
        {"/loops", std::nullopt, ""},
        // preference and confidence go together
        {"/result/confidence", std::nullopt, R"("confidence" is a required property)"},
        {"/result/preference", "null",
         R"({"required":["confidence"]} is not allowed for {"preference":null,"confidence":4,"criterion":"clarity","summary":"A wins"})"},
        {"/result", R"({"preference":null})", ""},
        {"/result", R"({"preference":null,"summary":"undecided"})", ""},
        {"/result/confidence", "0", "0 is less than the minimum of 1"},
        {"/result/confidence", "6", "6 is greater than the maximum of 5"},
        {"/result/confidence", "1", ""},
        {"/result/confidence", "5.0", ""},
        {"/result/confidence", "2.5", R"(2.5 is not of type "integer")"},
        {"/result/confidence", "\"4\"", R"("4" is not of type "integer")"},
        {"/result/preference", "5", R"(5 is not of types "null", "string")"},
        {"/result/preference", std::nullopt, R"("preference" is a required property)"},
        // loudness matching: off means nothing else, on means method and candidates
        {"/playback/loudness_match", R"({"enabled":false})", ""},
        {"/playback/loudness_match", R"({"enabled":false,"method":"bs1770-integrated"})",
         R"({"anyOf":[{"required":["method"]},{"required":["candidates"]}]} is not allowed for {"enabled":false,"method":"bs1770-integrated"})"},
        {"/playback/loudness_match", R"({"enabled":false,"candidates":{}})",
         R"({"anyOf":[{"required":["method"]},{"required":["candidates"]}]} is not allowed for {"enabled":false,"candidates":{}})"},
        {"/playback/loudness_match/method", std::nullopt, R"("method" is a required property)"},
        {"/playback/loudness_match/candidates", std::nullopt, R"("candidates" is a required property)"},
        {"/playback/loudness_match/enabled", std::nullopt, R"("enabled" is a required property)"},
        {"/playback/loudness_match/enabled", "\"yes\"", R"("yes" is not of type "boolean")"},
        {"/playback/loudness_match", std::nullopt, R"("loudness_match" is a required property)"},
        {"/playback/loudness_match/candidates/A/gain_db", "0.5", "0.5 is greater than the maximum of 0"},
        {"/playback/loudness_match/candidates/A/gain_db", "0", ""},
        {"/playback/loudness_match/candidates/A/gain_db", "-0.0", ""},
        {"/playback/loudness_match/candidates/A/measured_lufs", "null", ""},
        {"/playback/loudness_match/candidates/A/measured_lufs", "\"loud\"",
         R"("loud" is not of types "null", "number")"},
        {"/playback/loudness_match/candidates/A/measured_lufs", std::nullopt,
         R"("measured_lufs" is a required property)"},
        {"/playback/loudness_match/candidates/C", "5", R"(5 is not of type "object")"},
        // extension maps: slug names, object values
        {"/ext/Bad", "{}", R"("Bad" does not match "^[a-z0-9][a-z0-9._-]*$")"},
        {"/candidates/0/ext/-lead", "{}", R"("-lead" does not match "^[a-z0-9][a-z0-9._-]*$")"},
        {"/observations/0/ext/note", "\"x\"", R"("x" is not of type "object")"},
        {"/ext/a.b_c-9", "{}", ""},
        // candidates
        {"/candidates/0/sha256", "\"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\"",
         R"("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855" does not match "^[0-9a-f]{64}$")"},
        {"/candidates/0/sha256", "\"" + DIGEST_A.substr(1) + "\"",
         "\"" + DIGEST_A.substr(1) + "\" does not match \"^[0-9a-f]{64}$\""},
        {"/candidates/0/size", "-1", "-1 is less than the minimum of 0"},
        {"/candidates/0/size", "0", ""},
        {"/candidates/0/size", "1024.0", ""},
        {"/candidates/0/asset", std::nullopt, ""},
        {"/candidates/1/label", std::nullopt, R"("label" is a required property)"},
        // formats are annotations only
        {"/created_at", "\"yesterday\"", ""},
        {"/completed_at", "\"\"", ""},
        {"/observations/0/at", "\"soon\"", ""},
        {"/created_at", "5", R"(5 is not of type "string")"},
        // the rest of the record
        {"/id", std::nullopt, R"("id" is a required property)"},
        {"/mode", "\"abx\"", R"("abx" is not one of ["ab","ab-blind","ab-blind-randomized"])"},
        {"/mode", "\"ab-blind-randomized\"", ""},
        {"/observations/0/loop", "-1", "-1 is less than the minimum of 0"},
        {"/loops/0/end_ms", "1.5", R"(1.5 is not of type "integer")"},
        {"/context", std::nullopt, ""},
        {"", "[]", R"([] is not of type "object")"},
    };
    // Each case starts from a fresh valid record so no change carries into the next, and
    // SCOPED_TRACE labels a failure with its case, as in /result/confidence = 6 or /loops removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + (c.value ? " = " + *c.value : " removed"));
        Value record = valid_record();
        // The replacement text is parsed to a Value before mutate sees it; an unparsable text
        // would fail the test through parsed().
        mutate(record, c.pointer, c.value ? std::optional<Value>(parsed(*c.value)) : std::nullopt);
        auto verdict = compare_validator().validate(record);
        if (c.violation.empty()) {
            EXPECT_TRUE(verdict) << verdict.error();
        } else {
            // ASSERT stops the test when a case wrongly passes, so error() is read only from a
            // failed verdict.
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), c.violation);
        }
    }
}

// Two unknown top-level members, zeta added first: the single message names both in record order,
// not sorted, and switches to the plural were.
TEST(CompareSchema, SeveralUnexpectedMembersAreListedInRecordOrder) {
    Value record = valid_record();
    mutate(record, "/zeta", Value(1));
    mutate(record, "/alpha", Value(2));
    auto verdict = compare_validator().validate(record);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "Additional properties are not allowed ('zeta', 'alpha' were unexpected)");
}

TEST(CompareSchema, DocumentShape) {
    // COMPARE_SCHEMA_TEXT is the schema document itself, parsed here so its layout can be checked;
    // keys lists object members in their stored order, so every comparison below fixes order as
    // well as names.
    const Value doc = parsed(COMPARE_SCHEMA_TEXT);
    ASSERT_TRUE(doc.is_object());
    auto keys = [](const Value& v) {
        std::vector<std::string> out;
        for (const auto& [k, unused] : v.as_object()) out.push_back(k);
        return out;
    };
    const auto& top = doc.as_object();
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"$schema", "$id", "title", "type", "required",
                                                   "additionalProperties", "properties", "$defs"}));
    EXPECT_EQ(*top.find("$schema"), Value("https://json-schema.org/draft/2020-12/schema"));
    EXPECT_EQ(*top.find("$id"), Value(COMPARE_SCHEMA));
    EXPECT_EQ(*top.find("title"), Value("oskvel comparison record (v0)"));
    // loops, context and ext are left out of required, matching the mutation cases where removing
    // them is accepted.
    EXPECT_EQ(*top.find("required"), parsed(R"(["schema","id","created_at","completed_at","candidates","mode",
                                                "playback","observations","result"])"));
    EXPECT_EQ(keys(*top.find("properties")),
              (std::vector<std::string>{"schema", "id", "created_at", "completed_at", "candidates", "mode", "playback",
                                        "loops", "observations", "result", "context", "ext"}));
    EXPECT_EQ(keys(*top.find("$defs")),
              (std::vector<std::string>{"sha256", "loudness_match", "loudness_candidate", "ext", "candidate", "loop",
                                        "observation", "result"}));
    // The const that every record's schema member must equal is the same identifier as the
    // document's $id.
    EXPECT_EQ(*top.find("properties")->as_object().find("schema")->as_object().find("const"), Value(COMPARE_SCHEMA));
}

// ---------------------------------------------------------------------------------------------
// Typed view

TEST(CompareRecordDecode, ValidRecord) {
    // The typed view keeps candidates, each as label and asset, completed_at and result, so the
    // expected values below hold just these.
    auto record = decode_compare_record(valid_record());
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(record->candidates.size(), 2u);
    EXPECT_EQ(record->candidates[0], (CompareCandidate{"A", "a-wav"}));
    EXPECT_EQ(record->candidates[1], (CompareCandidate{"B", std::nullopt}));
    EXPECT_EQ(record->completed_at, "2024-05-01T10:20:00Z");
    EXPECT_EQ(record->result.preference, "A");
    // Confidence is kept as a JSON Value, not converted to a number.
    EXPECT_EQ(record->result.confidence, Value(4));
}

// Validator and decoder agree on the undecided result: a result holding only a null preference
// passes validation and decodes to no preference and no confidence.
TEST(CompareRecordDecode, NoPreferenceAndNoConfidenceAreBothNone) {
    Value record = valid_record();
    mutate(record, "/result", parsed(R"({"preference":null})"));
    ASSERT_TRUE(compare_validator().validate(record));
    auto decoded = decode_compare_record(record);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->result, (CompareResult{std::nullopt, std::nullopt}));
}

// Decoding is looser than validation: these records would not pass the schema, yet they decode.
// Null and absent members both read as none, member order does not matter, unknown members are
// skipped, an empty candidate list is taken, and confidence holds whatever JSON was written, even
// an object.
TEST(CompareRecordDecode, NullsReadAsNoneAndConfidenceKeepsItsForm) {
    const struct {
        std::string_view record;
        CompareRecord expected;
    } cases[] = {
        {R"({"candidates":[{"label":"A","asset":null}],"completed_at":"t","result":{"preference":null,"confidence":null}})",
         {{{"A", std::nullopt}}, "t", {std::nullopt, std::nullopt}}},
        {R"({"candidates":[],"completed_at":"t","result":{}})", {{}, "t", {std::nullopt, std::nullopt}}},
        {R"({"result":{"confidence":4.0,"preference":"B"},"completed_at":"t","candidates":[{"asset":"x","label":"B"}]})",
         {{{"B", "x"}}, "t", {"B", Value(4.0)}}},
        {R"({"candidates":[],"completed_at":"t","result":{"confidence":{"a":[1]}},"unknown":1})",
         {{}, "t", {std::nullopt, parsed(R"({"a":[1]})")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto decoded = decode_compare_record(parsed(c.record));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.expected);
    }
    // Equality with Value(4.0) alone need not show which kind was stored, so the decoded
    // confidence is checked to still be a double as written, not turned into the integer 4.
    auto with_double = decode_compare_record(parsed(cases[2].record));
    ASSERT_TRUE(with_double);
    EXPECT_TRUE(with_double->result.confidence->is_double()) << "confidence is held as written";
}

// Each case fails with one exact message. A non-object top level names the expected struct; of
// several missing fields the first of candidates, completed_at, result is named, so {} reports
// candidates; and, per the last two cases, a wrong type met while reading members in document
// order is reported before any missing field, the first such one winning.
TEST(CompareRecordDecode, Errors) {
    const struct {
        std::string_view record;
        std::string_view error;
    } cases[] = {
        {"[]", "invalid type: sequence, expected struct CompareRecord"},
        {"null", "invalid type: unit value, expected struct CompareRecord"},
        {R"({"completed_at":"t","result":{}})", "missing field `candidates`"},
        {R"({"candidates":[],"result":{}})", "missing field `completed_at`"},
        {R"({"candidates":[],"completed_at":"t"})", "missing field `result`"},
        {R"({})", "missing field `candidates`"},
        {R"({"candidates":{},"completed_at":"t","result":{}})", "invalid type: map, expected a sequence"},
        {R"({"candidates":["A"],"completed_at":"t","result":{}})",
         R"(invalid type: string "A", expected struct CompareCandidate)"},
        {R"({"candidates":[{"asset":"x"}],"completed_at":"t","result":{}})", "missing field `label`"},
        {R"({"candidates":[{"label":5}],"completed_at":"t","result":{}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"candidates":[{"label":"A","asset":true}],"completed_at":"t","result":{}})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"candidates":[],"completed_at":1.5,"result":{}})",
         "invalid type: floating point `1.5`, expected a string"},
        {R"({"candidates":[],"completed_at":"t","result":null})",
         "invalid type: unit value, expected struct CompareResult"},
        {R"({"candidates":[],"completed_at":"t","result":{"preference":-3}})",
         "invalid type: integer `-3`, expected a string"},
        // members are read in document order; missing fields are reported after
        {R"({"result":{"preference":1},"candidates":[{"label":2}]})", "invalid type: integer `1`, expected a string"},
        {R"({"result":{},"candidates":[{"label":2}]})", "invalid type: integer `2`, expected a string"},
    };
    // Every case must fail, and error() is read only after that is asserted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto decoded = decode_compare_record(parsed(c.record));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
}

}  // namespace
}  // namespace oskvel
