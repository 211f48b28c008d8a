/*
 * Tests the table-driven record decoder on a Sample struct whose fields cover a string, a u64, a
 * string vector, an optional object, any value, an optional value, and a nested Part that is read
 * through its own table either singly or as a sequence. The Sample table is built twice, once
 * refusing unknown keys and once ignoring them. One test checks that decoding from a const value
 * leaves it unchanged, gives the same fields as decoding from a non-const copy, and turns nulls
 * into empty optionals. The other pins the exact error texts that both tables produce.
 */
#include "core/manifest/record_decoder.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace oskvel::decode {
namespace {

// Defaulted equality lets the tests compare whole Part values and vectors of them.
struct Part {
    std::string name;
    std::optional<std::string> note;
    friend bool operator==(const Part&, const Part&) = default;
};

struct Sample {
    std::string id;
    std::uint64_t size = 0;
    std::vector<std::string> tags;
    std::optional<json::Object> ext;
    json::Value any;
    std::optional<json::Value> maybe;
    std::optional<Part> part;
    std::vector<Part> parts;
};

// Part's own table refuses unknown keys whatever the outer table's policy is, so an unknown key
// under "part" fails even with LENIENT.
constexpr auto PART = record<Part>("struct Part", Unknown::Refuse,
                                   {
                                       {"name", REQUIRED, into<&Part::name>},
                                       {"note", OPTIONAL, into<&Part::note>},
                                   });

// The field order here sets the order of the "expected one of" list in unknown-field errors and
// the order in which missing fields are looked for.
constexpr auto sample(Unknown unknown) {
    return record<Sample>("struct Sample", unknown,
                          {
                              {"id", REQUIRED, into<&Sample::id>},
                              {"size", REQUIRED, into<&Sample::size>},
                              {"tags", OPTIONAL, into<&Sample::tags>},
                              {"ext", OPTIONAL, into<&Sample::ext>},
                              {"any", OPTIONAL, into<&Sample::any>},
                              {"maybe", OPTIONAL, into<&Sample::maybe>},
                              {"part", OPTIONAL, [](Sample& s, json::Value& v) { return read<PART>(s.part, v); }},
                              {"parts", OPTIONAL, [](Sample& s, json::Value& v) { return read<PART>(s.parts, v); }},
                          });
}
constexpr auto STRICT = sample(Unknown::Refuse);
constexpr auto LENIENT = sample(Unknown::Ignore);

// A parse failure is reported as a test failure, and a null Value is returned so that the decode
// then fails instead of the test reading an empty result.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "cannot parse " << text << ": " << v.error().text();
    return v.value_or(json::Value());
}

TEST(RecordDecoder, ReadsEveryKindOfFieldFromAConstOrAMovableValue) {
    // The size is the largest u64 value, 18446744073709551615, to check the full unsigned range,
    // and "parts" comes first to show that member order in the text does not matter when decoding
    // succeeds.
    const json::Value source = parsed(R"({"parts": [{"name": "p", "note": null}, {"name": "q", "note": "n"}],
        "id": "a", "size": 18446744073709551615, "tags": ["x", "y"], "ext": {"k": {"v": 1}}, "any": null,
        "maybe": 2.50, "part": {"name": "one"}})");
    // Kept to compare with the source after decoding.
    const json::Value before = source;
    auto from_const = decode_record<STRICT>(source);
    ASSERT_TRUE(from_const) << from_const.error();
    EXPECT_EQ(source, before) << "a const value is left as it was";

    // A non-const copy, so the decoder may take its contents.
    json::Value movable = source;
    auto from_movable = decode_record<STRICT>(movable);
    ASSERT_TRUE(from_movable) << from_movable.error();

    for (const Sample* s : {&*from_const, &*from_movable}) {
        EXPECT_EQ(s->id, "a");
        EXPECT_EQ(s->size, 18446744073709551615ULL);
        EXPECT_EQ(s->tags, (std::vector<std::string>{"x", "y"}));
        ASSERT_TRUE(s->ext);
        EXPECT_EQ(json::Value(*s->ext), parsed(R"({"k": {"v": 1}})"));
        EXPECT_TRUE(s->any.is_null());
        // The text's 2.50 compares equal to the value 2.5.
        EXPECT_EQ(s->maybe, json::Value(2.5));
        EXPECT_EQ(s->part, (Part{"one", std::nullopt}));
        EXPECT_EQ(s->parts, (std::vector<Part>{{"p", std::nullopt}, {"q", "n"}}));
    }

    // "any" is left out here; the fields it still needs are the required id and size, and each
    // null on an optional field yields an empty optional.
    const json::Value with_nulls = parsed(R"({"id": "a", "size": 0, "ext": null, "maybe": null, "part": null})");
    auto nulls = decode_record<STRICT>(with_nulls);
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->ext);
    EXPECT_FALSE(nulls->maybe);
    EXPECT_FALSE(nulls->part);
}

// The first failure wins: members are read in file order (an unknown key fails there unless the
// table ignores it), and missing fields are looked for afterwards, in table order.
TEST(RecordDecoder, ErrorsComeInFileOrderThenTableOrder) {
    // Sample's keys in table order, as they appear in the strict unknown-field message.
    const std::string fields = "`id`, `size`, `tags`, `ext`, `any`, `maybe`, `part`, `parts`";
    // In each case the first failure met reads left to right, so with {"x": 1, "id": 5} strict
    // stops at x while lenient skips it and fails on id; with {"size": 1, "x": 1} lenient finds no
    // bad member and reports the missing id.
    const struct {
        std::string_view text;
        std::string strict;
        std::string lenient;
    } cases[] = {
        {"[]", "invalid type: sequence, expected struct Sample", "invalid type: sequence, expected struct Sample"},
        {R"({"x": 1, "id": 5})", "unknown field `x`, expected one of " + fields,
         "invalid type: integer `5`, expected a string"},
        {R"({"id": 5, "x": 1})", "invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a string"},
        {R"({"size": "1", "id": 5})", "invalid type: string \"1\", expected u64",
         "invalid type: string \"1\", expected u64"},
        {R"({"size": -1})", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"},
        {R"({"size": 1, "x": 1})", "unknown field `x`, expected one of " + fields, "missing field `id`"},
        {R"({"tags": ["a", 1], "id": "a"})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `1`, expected a string"},
        {R"({"ext": [], "id": "a"})", "invalid type: sequence, expected a map",
         "invalid type: sequence, expected a map"},
        {R"({"id": "a"})", "missing field `size`", "missing field `size`"},
        {R"({"part": {"name": "n", "z": 0}})", "unknown field `z`, expected one of `name`, `note`",
         "unknown field `z`, expected one of `name`, `note`"},
        {R"({"part": 3})", "invalid type: integer `3`, expected struct Part",
         "invalid type: integer `3`, expected struct Part"},
        {R"({"parts": {}})", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
        {R"({"parts": [{"name": "n"}, {"note": "o"}], "id": 1})", "missing field `name`", "missing field `name`"},
    };
    // Every text must fail under both tables, each with its own expected message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const json::Value v = parsed(c.text);
        auto strict = decode_record<STRICT>(v);
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error(), c.strict);
        auto lenient = decode_record<LENIENT>(v);
        ASSERT_FALSE(lenient);
        EXPECT_EQ(lenient.error(), c.lenient);
    }
}

}  // namespace
}  // namespace oskvel::decode
