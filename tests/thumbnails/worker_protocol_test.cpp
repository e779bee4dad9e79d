/*
 * Checks the line format that the client and the worker speak: an id, then a path or an outcome,
 * with bytes that would break the line written as percent escapes. The tests compare exact texts,
 * read written lines back and hand the readers malformed lines that they must refuse. The writers
 * end a line with a newline but the readers take it without one, so a line is cut by one character
 * in between.
 */
#include "thumbnails/worker_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace varnelo::thumbnails {
namespace {

using namespace std::string_view_literals;

struct EscapeCase {
    std::string_view bytes;
    std::string_view field;
};

// Whatever a path holds, the field is one line without blanks that matter
// and comes back as the same bytes.
constexpr std::array<EscapeCase, 6> kEscapes = {{
    {"/home/a/b.png", "/home/a/b.png"},
    {"/a b/c d.jpg", "/a b/c d.jpg"},
    {"/a\nb\r\tc", "/a%0Ab%0D%09c"},
    {"/100% sure.png", "/100%25 sure.png"},
    {"/\x7f\x01", "/%7F%01"},
    {"/Bilder/\xc3\xbc\xff.png", "/Bilder/\xc3\xbc\xff.png"},  // beyond ASCII stays, valid UTF-8 or not
}};

TEST(WorkerProtocol, EscapesEveryByteThatCouldBreakTheLine) {
    for (const auto& [bytes, field] : kEscapes) {
        EXPECT_EQ(escapeField(bytes), field) << bytes;
        EXPECT_EQ(unescapeField(field), std::string(bytes)) << field;
    }
    // Zero is left out, as no path can hold it.
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    // The id is 2^64 - 1, the largest that 64 bits hold.
    const std::string line = writeRequest({18446744073709551615u, "/" + everyByte});
    // The first newline is also the last character, so the one inside the path was escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto request = readRequest(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 18446744073709551615u);
    EXPECT_EQ(request->path, "/" + everyByte);
}

TEST(WorkerProtocol, RefusesLinesThatAreNoRequest) {
    // The last id is one past the largest and must be refused, not wrapped to 0. "%2" is an escape
    // cut short and "%zz" one without hex digits.
    for (const std::string_view line : {""sv, "12"sv, "x /a"sv, "-1 /a"sv, "+1 /a"sv, " /a"sv, "1 /a%2"sv, "1 /a%zz"sv,
                                        "18446744073709551616 /a"sv}) {
        EXPECT_FALSE(readRequest(line)) << line;
    }
    EXPECT_EQ(readRequest("7 ")->path, "");  // the worker says what is wrong with an empty path
}

TEST(WorkerProtocol, AnswersRoundTrip) {
    const Answer ok = okAnswer(3, "/c/thumbnails/large/x y.png");
    EXPECT_EQ(writeAnswer(ok), "3 ok /c/thumbnails/large/x y.png\n");
    const Answer fail = failAnswer(4, FailReason::TooLarge, "20000 x 20000\npixels");
    EXPECT_EQ(writeAnswer(fail), "4 fail too-large 20000 x 20000%0Apixels\n");
    const Answer unread = failAnswer(std::nullopt, FailReason::BadRequest, "not a request line");
    // A line that could not be read gives no id to answer to, and "-" takes its place.
    EXPECT_EQ(writeAnswer(unread), "- fail bad-request not a request line\n");

    for (const Answer& answer : {ok, fail, unread}) {
        std::string line = writeAnswer(answer);
        line.pop_back();
        const auto read = readAnswer(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->id, answer.id);
        EXPECT_EQ(read->ok, answer.ok);
        EXPECT_EQ(read->thumbnailPath, answer.thumbnailPath);
        EXPECT_EQ(read->reason, answer.reason);
        EXPECT_EQ(read->text, answer.text);
    }
    // An "ok" must name a thumbnail, so "3 ok " is refused although a request with an empty path
    // is read.
    for (const std::string_view line :
         {"3 ok"sv, "3 ok "sv, "3 yes /a"sv, "3 fail"sv, "3 fail nonsense text"sv, "x ok /a"sv, "3 fail missing %"sv}) {
        EXPECT_FALSE(readAnswer(line)) << line;
    }
}

}  // namespace
}  // namespace varnelo::thumbnails
