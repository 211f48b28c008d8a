/*
 * Tests JSON Pointer lookup and escaping. follow_pointer walks a document token by token and
 * returns a pointer to the value found, or nullptr when the path leads nowhere. pointer_token
 * escapes a key so that "/" plus the token finds that key again.
 */
#include "jsonschema/pointer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace oskvel::jsonschema {
namespace {

// The empty pointer means the whole document and "/" means the key "". ~1 stands for '/' and ~0
// for '~'. Array tokens must be plain decimal in range, so leading zeros, "-", an empty token and
// overflowing numbers all fail, and strings have no children.
TEST(Pointer, FollowsTokensIntoObjectsAndArrays) {
    auto doc = json::parse(R"({"a":{"b":1},"a/b":2,"m~n":3,"":4,"list":[10,{"x":11}],"s":"text"})");
    ASSERT_TRUE(doc);
    const struct {
        std::string_view pointer;
        std::string_view found;  // compact JSON; empty: leads nowhere
    } cases[] = {
        {"", R"({"a":{"b":1},"a/b":2,"m~n":3,"":4,"list":[10,{"x":11}],"s":"text"})"},
        {"/a/b", "1"},
        {"/a~1b", "2"},
        {"/m~0n", "3"},
        {"/", "4"},
        {"/list/0", "10"},
        {"/list/1/x", "11"},
        {"/list/01", ""},  // no leading zeros
        {"/list/2", ""},
        {"/list/-", ""},
        {"/list/", ""},
        {"/list/99999999999999999999", ""},
        {"/s/0", ""},  // nothing inside a string
        {"/missing", ""},
        {"/a/b/c", ""},
        {"a", ""},  // a pointer starts with '/'
    };
    for (const auto& c : cases) {
        const json::Value* v = follow_pointer(&*doc, c.pointer);
        EXPECT_EQ(v != nullptr ? json::to_compact(*v) : "", c.found) << c.pointer;
    }
}

// Each key's value is its index, so the value found shows which key was reached. "~1" must escape
// to "~01", and "%25" must not be percent-decoded.
TEST(Pointer, TokenOfAKeyLeadsBackToIt) {
    const std::string_view keys[] = {"plain", "a/b", "~", "~1", "~0/~1", "/", "", "%25"};
    json::Object object;
    for (std::size_t i = 0; i < std::size(keys); ++i) object.push_back(std::string(keys[i]), json::Value(i));
    const json::Value doc(std::move(object));
    EXPECT_EQ(pointer_token("a/b~c"), "a~1b~0c");
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const json::Value* v = follow_pointer(&doc, "/" + pointer_token(keys[i]));
        ASSERT_NE(v, nullptr) << keys[i];
        EXPECT_EQ(*v, json::Value(i)) << keys[i];
    }
}

}  // namespace
}  // namespace oskvel::jsonschema
