/*
 * Checks the URI helpers used to resolve schema references: resolve_uri joins a reference to a
 * base, split_fragment separates the part after '#', and percent_decode turns escapes back into
 * bytes. The cases cover the standard resolution examples, the bases that schema documents use,
 * and malformed escapes.
 */
#include "jsonschema/uri.hpp"

#include <gtest/gtest.h>

#include <string>

namespace oskvel::jsonschema {
namespace {

// The examples of RFC 3986, section 5.4, against its base URI.
TEST(Uri, ResolvesTheExamplesOfRfc3986) {
    const struct {
        std::string_view reference;
        std::string_view target;
    } cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    // The reference is printed with any failure, since the table rows carry no other label.
    for (const auto& c : cases) EXPECT_EQ(resolve_uri("http://a/b/c/d;p?q", c.reference), c.target) << c.reference;
}

// The bases a schema document meets besides absolute http ones: none at all (a document
// without $id), a host without a path, and a URN.
TEST(Uri, ResolvesAgainstTheBasesOfSchemaDocuments) {
    // With an empty base, every reference comes back unchanged. A base that has a host but no path
    // still gains a "/" before a relative reference.
    const struct {
        std::string_view base, reference, target;
    } cases[] = {
        {"", "#/$defs/a", "#/$defs/a"},
        {"", "inner/x.json", "inner/x.json"},
        {"", "", ""},
        {"https://example.com", "x.json", "https://example.com/x.json"},
        {"https://example.com/root.json", "inner/x.json#y", "https://example.com/inner/x.json#y"},
        {"https://example.com/a/root.json", "/other.json", "https://example.com/other.json"},
        {"urn:example:root", "#/$defs/a", "urn:example:root#/$defs/a"},
    };
    // Failures print both the base and the reference.
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_uri(c.base, c.reference), c.target) << c.base << " + " << c.reference;
    }
}

// The split happens at the first '#', and any later '#' stays in the fragment. No '#' and a bare
// '#' both give an empty fragment, so the result cannot tell them apart.
TEST(Uri, SplitsTheFragmentAndDecodesPercentEscapes) {
    EXPECT_EQ(split_fragment("https://x/a.json#/b#c"),
              std::make_pair(std::string("https://x/a.json"), std::string("/b#c")));
    EXPECT_EQ(split_fragment("https://x/a.json"), std::make_pair(std::string("https://x/a.json"), std::string()));
    EXPECT_EQ(split_fragment("#"), std::make_pair(std::string(), std::string()));

    // Only a '%' followed by two hex digits, in either case, is decoded. Any other '%' is kept
    // literally. In "%%41", the first '%' stays and "%41" becomes "A".
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"/e%25f", "/e%f"}, {"%7e%7E", "~~"}, {"%41%", "A%"},  // a lone '%' at the end
        {"%4", "%4"},                                          // one digit only
        {"%g1x", "%g1x"},                                      // not hex
        {"%%41", "%A"},     {"a%2Fb", "a/b"},
    };
    // The input is printed with any failure.
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace oskvel::jsonschema
