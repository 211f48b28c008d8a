/*
 * Drives load_manifest and load_manifest_from_bytes with manifest texts that are broken in one way
 * or in several ways at once, and compares the exact error text each produces. The case tables fix
 * which check speaks first when several apply: JSON syntax, then the schema string, then
 * structure, then ext keys in the order they appear. Other tests check that quoted manifest text
 * has its control characters escaped, that a directory without a manifest is refused without
 * looking upward, that a manifest which cannot be read is reported, and that a successful load
 * returns the bytes as read beside the decoded manifest. Cases that use a file rewrite the same
 * file in a temporary directory, so they run one after another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/manifest/load.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A std::string copy of PROJECT_SCHEMA, so it can be joined with + into case texts and expected
// messages.
const std::string SCHEMA = std::string(PROJECT_SCHEMA);
// Deliberately left unclosed: each use appends either "}" or more members before closing it, which
// lets one case put an ext on the project itself.
const std::string PROJECT = R"("project":{"id":"i","name":"n","created_at":"t")";

// Folds a load into one string, "<ok>" on success or the error's text otherwise, so success and
// failure are compared with a single EXPECT_EQ.
std::string load_error_text(const fs::path& root) {
    auto r = load_manifest(root);
    return r ? std::string("<ok>") : error_text(r.error());
}

TEST(LoadManifest, FailuresInPipelineOrder) {
    TempDir tmp;
    const fs::path m = tmp / "oskvel.project.json";
    // The common tail of every ext key message; each case below appends it to the part that names
    // the key and its record.
    const std::string slug_rule =
        " is not a namespace slug (lowercase letters, digits, '.', '_', '-'; must start with a letter or digit)";
    // Each case is either broken one stage later than the one before, or broken at several stages
    // and expects the earliest. In the first ext case both the project ('Vendor') and an asset
    // ('Bad') carry bad keys and only the project's is reported, since it comes first; in the
    // asset case the nested 'Inner' is not checked, and 'Vendor' is reported ahead of the empty
    // key because it appears first.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the manifest is not valid JSON: EOF while parsing a value at line 1 column 0"},
        {"\xef\xbb\xbf{}", "the manifest is not valid JSON: expected value at line 1 column 1"},
        {"[1]", "the manifest has no string 'schema' field; expected '" + SCHEMA + "'"},
        {R"({"schema":5})", "the manifest has no string 'schema' field; expected '" + SCHEMA + "'"},
        {R"({"schema":null})", "the manifest has no string 'schema' field; expected '" + SCHEMA + "'"},
        {R"({"schema":")" + SCHEMA + R"(/"})", "the manifest declares schema '" + SCHEMA +
                                                   "/', which this tool does not recognize; expected '" + SCHEMA + "'"},
        {R"({"schema":")" + SCHEMA + R"("})", "the manifest does not conform to schema v0: missing field `project`"},
        {R"({"schema":")" + SCHEMA + R"(",)" + PROJECT +
             R"(,"ext":{"Vendor":1}},"assets":[{"id":"a1","path":"p","sha256":"s","size":1,"role":"r",)"
             R"("added_at":"t","ext":{"Bad":1}}],"derivations":[],"evaluations":[]})",
         "ext key 'Vendor' on project" + slug_rule},
        {R"({"schema":")" + SCHEMA + R"(",)" + PROJECT +
             R"(},"assets":[{"id":"a1","path":"p","sha256":"s","size":1,"role":"r",)"
             R"("added_at":"t","ext":{"ok":{"Inner":1},"Vendor":1,"":2}}],"derivations":[],"evaluations":[]})",
         "ext key 'Vendor' on asset 'a1'" + slug_rule},
        {R"({"schema":")" + SCHEMA + R"(",)" + PROJECT +
             R"(},"assets":[],"derivations":[{"id":"d","inputs":[],"outputs":[],"tool":"t","created_at":"c",)"
             R"("params":{"Preset":1},"job":{"path":"p","sha256":"s","ext":{"-x":1}}}],"evaluations":[]})",
         "ext key '-x' on derivation 'd' job" + slug_rule},
        {R"({"schema":")" + SCHEMA + R"(",)" + PROJECT +
             R"(},"assets":[],"derivations":[],"evaluations":[{"id":"e","candidates":[],"preference":null,)"
             R"("created_at":"c","record":{"path":"p","sha256":"s","ext":{"sp ace":1}}}]})",
         "ext key 'sp ace' on evaluation 'e' record" + slug_rule},
    };
    // The same file is rewritten for every case; streaming the input after the expectation shows
    // which text failed.
    for (const auto& [text, want] : cases) {
        write_file(m, text);
        EXPECT_EQ(load_error_text(tmp.path()), want) << text;
    }
}

// Texts from the manifest that an error quotes show their control characters escaped, so the
// message stays one line.
TEST(LoadManifest, QuotedTextsShowControlCharactersEscaped) {
    TempDir tmp;
    const fs::path m = tmp / "oskvel.project.json";
    // The expected texts are prefixes, because a message may run on past them, such as the list of
    // expected fields. In the third case the JSON id decodes to 'a', a backslash and a carriage
    // return, and the message shows it as a\\\r: the backslash is doubled and the carriage return
    // becomes \r.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"schema":"x\u001b[2J"})",
         "the manifest declares schema 'x\\x1b[2J', which this tool does not recognize; expected '" + SCHEMA + "'"},
        {R"({"schema":")" + SCHEMA + R"(","a\nb":1})",
         "the manifest does not conform to schema v0: unknown field `a\\nb`, expected one of `schema`, "},
        {R"({"schema":")" + SCHEMA + R"(",)" + PROJECT +
             R"(},"assets":[{"id":"a\\\r","path":"p","sha256":"s","size":1,"role":"r",)"
             R"("added_at":"t","ext":{"\t":1}}],"derivations":[],"evaluations":[]})",
         "ext key '\\t' on asset 'a\\\\\\r' is not a namespace slug"},
    };
    for (const auto& [text, want] : cases) {
        write_file(m, text);
        const std::string got = load_error_text(tmp.path());
        EXPECT_TRUE(got.starts_with(want)) << text << "\n" << got;
        // Checked apart from the prefix so that no raw tab, newline, carriage return or escape
        // byte survives anywhere in the message, including the part past the prefix.
        EXPECT_EQ(got.find_first_of("\t\n\r\x1b"), std::string::npos) << got;
    }
}

// Record lists are decoded while the text is parsed. Whatever a list holds, the JSON comes
// first, then the schema identifier, then the members in the order they first appear, and a
// repeated key counts with its last value; the same text decoded from a whole parsed value
// must give the same answer.
TEST(LoadManifest, RecordListsDecodedWhileParsingKeepTheLoadingOrder) {
    // A shared prefix with a valid schema and a closed project, ending in a comma so that each
    // case supplies its own record lists.
    const std::string head = R"({"schema":")" + SCHEMA + R"(",)" + PROJECT + "},";
    // size -1 cannot be decoded as an unsigned 64-bit count, which gives the "expected u64"
    // message.
    const std::string bad_asset = R"([{"id":"a","path":"p","sha256":"s","size":-1,"role":"r","added_at":"t"}])";
    const std::string good_asset = R"([{"id":"a","path":"p","sha256":"s","size":1,"role":"r","added_at":"t"}])";
    // Holds only an id, so decoding stops at the first missing field, `inputs`.
    const std::string bad_derivation = R"([{"id":"d"}])";
    const std::string structure = "the manifest does not conform to schema v0: ";
    const std::pair<std::string, std::string> cases[] = {
        // A bad record, then a JSON error: the JSON error wins.
        {head + R"("assets":)" + bad_asset + R"(,"derivations":[],"evaluations":[] x)",
         "the manifest is not valid JSON: expected `,` or `}` at line 1 column 243"},
        // A bad record before the schema identifier, which is wrong: the schema error wins.
        {R"({"assets":)" + bad_asset + R"(,"schema":"other"})",
         "the manifest declares schema 'other', which this tool does not recognize; expected '" + SCHEMA + "'"},
        {head + R"("assets":)" + bad_asset + R"(,"derivations":)" + bad_derivation + R"(,"evaluations":[]})",
         structure + "invalid value: integer `-1`, expected u64"},
        {head + R"("derivations":)" + bad_derivation + R"(,"assets":)" + bad_asset + R"(,"evaluations":[]})",
         structure + "missing field `inputs`"},
        // A repeated list: the last array counts, at the place where the key first appeared.
        {head + R"("assets":)" + bad_asset + R"(,"derivations":)" + bad_derivation + R"(,"evaluations":[],"assets":)" +
             good_asset + "}",
         structure + "missing field `inputs`"},
        {head + R"("derivations":)" + bad_derivation + R"(,"assets":)" + bad_asset +
             R"(,"evaluations":[],"derivations":[]})",
         structure + "invalid value: integer `-1`, expected u64"},
        {head + R"("assets":)" + good_asset + R"(,"derivations":[],"evaluations":[],"assets":5})",
         structure + "invalid type: integer `5`, expected a sequence"},
        {head + R"("assets":5,"derivations":[],"evaluations":[],"assets":)" + good_asset + "}", "<ok>"},
        // An array nested deeper under the same name is an ordinary value.
        {head + R"("assets":[],"derivations":[],"evaluations":[],"ext":{"assets":[1,{"x":[]}]}})", "<ok>"},
    };
    // Each text is loaded from bytes, with no file involved.
    for (const auto& [text, want] : cases) {
        auto loaded = load_manifest_from_bytes(text);
        EXPECT_EQ(loaded ? std::string("<ok>") : error_text(loaded.error()), want) << text;

        // Where both the streaming load and a plain parse succeed, decoding the parsed value must
        // give the same manifest; failing cases skip this, since they leave nothing to compare.
        auto whole = json::parse(text);
        if (!whole || !loaded) continue;
        auto decoded = decode_manifest(*whole);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, loaded->manifest) << text;
    }
}

// A directory is a project only if it holds its own manifest; the text promises that no parent
// directory is searched, and the root manifest written here tests that promise.
TEST(LoadManifest, NotAProjectAndReadErrors) {
    TempDir tmp;
    fs::create_directories(tmp / "sub");
    write_file(tmp / "oskvel.project.json", "{}");  // a parent's manifest is never looked at
    const std::string sub = (tmp / "sub").string();
    EXPECT_EQ(load_error_text(tmp / "sub"),
              sub + " is not an oskvel project; expected a manifest at " + sub +
                  "/oskvel.project.json \u2014 run `oskvel-project init` first (no parent directory is searched)");
    // A directory that does not exist is refused as not a project, with the same wording.
    EXPECT_NE(load_error_text(tmp / "nope").find(" is not an oskvel project"), std::string::npos);

    // A directory made at the manifest's path exists but cannot be read as a file, so the error
    // comes from reading, not from parsing.
    fs::create_directories(tmp / "dir/oskvel.project.json");
    EXPECT_EQ(load_error_text(tmp / "dir"),
              "cannot read " + (tmp / "dir/oskvel.project.json").string() + ": Is a directory (os error 21)");
}

// bytes must hold the file text unchanged, spacing included, not a re-serialization; the three ext
// keys each pass the slug rule, one starting with a digit and the others using '.', '_' and '-'.
TEST(LoadManifest, ReturnsTheBytesAsRead) {
    TempDir tmp;
    const std::string text =
        "{\"schema\": \"" + SCHEMA + "\", " + PROJECT +
        R"(}, "assets": [], "derivations": [], "evaluations": [], "ext": {"0vendor": 1, "vendor.tool": 2, "a_b-c": 3}})";
    write_file(tmp / "oskvel.project.json", text);
    auto r = load_manifest(tmp.path());
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(r->bytes, text);
    // All three keys survive decoding, so none was dropped as invalid.
    EXPECT_EQ(r->manifest.ext->size(), 3u);
}

}  // namespace
}  // namespace oskvel
