/*
 * Pins the MD5 functions to fixed digests, for a whole text and for a text given in pieces.
 */
#include "store/url_key.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/md5.h"

namespace varnelo::store {
namespace {

using namespace std::string_view_literals;

TEST(UrlKey, IsTheLowercaseHexMd5OfTheExactBytes) {
    struct Case {
        std::string_view text;
        std::string_view key;
    };
    // The sv suffix keeps the full length, so the last text is three bytes long; made from a plain
    // pointer, it would end after "a".
    constexpr Case cases[] = {
        {""sv, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc"sv, "900150983cd24fb0d6963f7d28e17f72"},
        {"https://example.com/\xe5\x9b\xbe\xe7\x89\x87.png?a=1&b=2"sv, "94b56134cdd708a2be8d9c06c030cccd"},
        {"a\0b"sv, "70350f6027bce3713f6b76473084309b"},  // a NUL does not end the text
    };
    for (const auto& c : cases) EXPECT_EQ(getMD5(c.text), c.key) << c.text;
}

// The pieces join to "abc" and must give its digest from the table above; empty pieces add
// nothing.
TEST(Md5, OfPiecesIsTheDigestOfTheirBytesOneAfterAnother) {
    const std::string_view pieces[] = {"", "a", "bc", ""};
    EXPECT_EQ(platform::toHex(platform::md5(pieces)), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace varnelo::store
