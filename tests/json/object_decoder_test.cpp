/*
 * Feeds JSON text to decodeObject, which fills caller-owned variables through a list of names and
 * pointers, and compares both the error message and what was stored. Two kinds of failure must be
 * kept apart. A syntax error leaves the variables untouched, whereas a value of the wrong type is
 * reported but the other fields are still taken. The remaining tests cover name matching, data
 * after the first value, text repair and deep nesting.
 */
#include "json/object_decoder.h"

#include <gtest/gtest.h>

#include <array>

#include "support/result_text.h"

namespace varnelo::json {
namespace {

using varnelo::testing::failureOf;

struct Body {
    std::string url, filename, filepath;
};

// The failure's message, "" when the body decoded.
std::string decodeBody(std::string_view input, Body& body, Trailing trailing = Trailing::Ignore) {
    // The fields point into the caller's body, so decoding writes there directly and whatever is
    // not written keeps its earlier value.
    const std::array<Field, 3> fields{{{"url", &body.url}, {"filename", &body.filename}, {"filepath", &body.filepath}}};
    return failureOf(decodeObject(input, fields, trailing));
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct ErrorCase {
    const char* name;
    std::string input;
    std::string message;
};

class DecoderMessages : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecoderMessages, ReportTheExpectedMessageAndTakeNothing) {
    // Starts with recognizable values, so that a field wrongly cleared or overwritten shows up.
    Body body{"keep", "keep", "keep"};
    EXPECT_EQ(decodeBody(GetParam().input, body), GetParam().message);
    // rfind with position 0 tests for a prefix. Type mismatches are left out here because they may
    // legitimately have stored other fields.
    if (GetParam().message.rfind("json: cannot unmarshal", 0) != 0) {
        EXPECT_EQ(body.url, "keep");
        EXPECT_EQ(body.filepath, "keep");
    }
}

// Input without any value gives EOF, while input that breaks off inside one gives unexpected EOF;
// a lone minus belongs to the second kind because digits could still follow. Other syntax errors
// name the first byte that cannot continue the text and the place where it stood. A byte outside
// ASCII is shown as the character with that number, so the first byte of é, 0xC3, appears as Ã.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderMessages,
    ::testing::Values(
        ErrorCase{"empty", "", "EOF"}, ErrorCase{"blanks_only", " \n\t ", "EOF"},
        ErrorCase{"open_brace", "{", "unexpected EOF"}, ErrorCase{"inside_string", R"({"url":"htt)", "unexpected EOF"},
        ErrorCase{"after_colon", R"({"url":)", "unexpected EOF"}, ErrorCase{"partial_literal", "tru", "unexpected EOF"},
        ErrorCase{"minus_alone", "-", "unexpected EOF"},
        ErrorCase{"begin_value", "x", "invalid character 'x' looking for beginning of value"},
        ErrorCase{"begin_key", "{x", "invalid character 'x' looking for beginning of object key string"},
        ErrorCase{"trailing_comma_key", R"({"a":1,})",
                  "invalid character '}' looking for beginning of object key string"},
        ErrorCase{"after_key", R"({"url" 1})", "invalid character '1' after object key"},
        ErrorCase{"after_pair", R"({"url":"a" "b"})", "invalid character '\"' after object key:value pair"},
        ErrorCase{"after_element", "[1 2]", "invalid character '2' after array element"},
        ErrorCase{"control_in_string", "{\"url\":\"a\nb\"}", "invalid character '\\n' in string literal"},
        ErrorCase{"bad_escape", R"({"url":"\q"})", "invalid character 'q' in string escape code"},
        ErrorCase{"bad_unicode_escape", R"({"url":"\u12G4"})",
                  "invalid character 'G' in \\u hexadecimal character escape"},
        ErrorCase{"literal", "nul!", "invalid character '!' in literal null (expecting 'l')"},
        ErrorCase{"number", "-x", "invalid character 'x' in numeric literal"},
        ErrorCase{"decimal_point", "1.x", "invalid character 'x' after decimal point in numeric literal"},
        ErrorCase{"exponent", "1e+x", "invalid character 'x' in exponent of numeric literal"},
        ErrorCase{"single_quote", "'", "invalid character '\\'' looking for beginning of value"},
        ErrorCase{"non_ascii_byte", "\xc3\xa9", "invalid character 'Ã' looking for beginning of value"},
        ErrorCase{"number_url", R"({"url":42})", "json: cannot unmarshal number into field url of type string"},
        ErrorCase{"object_path", R"({"filepath":{"a":1}})",
                  "json: cannot unmarshal object into field filepath of type string"},
        ErrorCase{"bool_name", R"({"filename":true})",
                  "json: cannot unmarshal bool into field filename of type string"},
        ErrorCase{"array_body", "[1]", "json: cannot unmarshal array into value of type object"},
        ErrorCase{"string_body", R"("x")", "json: cannot unmarshal string into value of type object"}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeObject, MatchesNamesExactlyThenWithoutCase) {
    Body body;
    // Each known key differs from its field only in case, and the unknown one is skipped together
    // with its nested value.
    EXPECT_EQ(decodeBody(R"({"URL":"u","FileName":"n","FilePath":"p","other":[1,{"x":null}]})", body), "");
    EXPECT_EQ(body.url, "u");
    EXPECT_EQ(body.filename, "n");
    EXPECT_EQ(body.filepath, "p");
}

TEST(DecodeObject, LastDuplicateWinsAndNullLeavesField) {
    Body body;
    // Later duplicates overwrite earlier ones. A null counts neither as a mismatch nor as an empty
    // string: it leaves the field as it was, which here is empty.
    EXPECT_EQ(decodeBody(R"({"url":"first","url":"second","filename":null})", body), "");
    EXPECT_EQ(body.url, "second");
    EXPECT_EQ(body.filename, "");
}

TEST(DecodeObject, ReadsOnlyTheFirstValueOfAStream) {
    Body body;
    EXPECT_EQ(decodeBody(R"({"url":"a"} trailing garbage {)", body), "");
    EXPECT_EQ(body.url, "a");
    // The body is reused on purpose: a top-level null succeeds and changes nothing, so url still
    // holds the value from the call before.
    EXPECT_EQ(decodeBody("null", body), "");
    EXPECT_EQ(body.url, "a");
}

TEST(DecodeObject, RejectsTrailingDataWhenTheWholeInputCounts) {
    Body body;
    EXPECT_EQ(decodeBody(R"({"url":"a"} x)", body, Trailing::Reject), "invalid character 'x' after top-level value");
    // The object itself was complete, yet nothing was stored, so the whole input must be checked
    // before any field is written. Blanks after the value are accepted, as the next call shows.
    EXPECT_EQ(body.url, "");
    EXPECT_EQ(decodeBody("{\"url\":\"a\"} \n", body, Trailing::Reject), "");
}

TEST(DecodeObject, TakesTheOtherFieldsDespiteAMismatch) {
    std::string port = "old";
    bool running = false;
    std::string path;
    const std::array<Field, 3> fields{{{"port", &port}, {"is_running", &running}, {"db_path", &path}}};
    // The mismatch is in the first field, and the two after it are still read. A caller that gets
    // this error must therefore expect some of its variables to have changed.
    EXPECT_EQ(failureOf(decodeObject(R"({"port":9000,"is_running":true,"db_path":"/d"})", fields, Trailing::Reject)),
              "json: cannot unmarshal number into field port of type string");
    EXPECT_EQ(port, "old");
    EXPECT_TRUE(running);
    EXPECT_EQ(path, "/d");
}

TEST(DecodeObject, DecodesEscapesAndRepairsBrokenText) {
    Body body;
    EXPECT_EQ(decodeBody(R"({"url":"a\"\\\/\n\u00e9\ud83d\ude00","filename":"\ud800x","filepath":"\u0000"})", body),
              "");
    EXPECT_EQ(body.url, "a\"\\/\né😀");
    EXPECT_EQ(body.filename, "\xef\xbf\xbdx");
    // Built by length, because a literal holding only a NUL would compare as an empty string.
    EXPECT_EQ(body.filepath, std::string(1, '\0'));
    // A raw byte that is not valid UTF-8 is replaced by U+FFFD too, rather than failing the input.
    EXPECT_EQ(decodeBody("{\"url\":\"a\xff\"}", body), "");
    EXPECT_EQ(body.url, "a\xef\xbf\xbd");
}

// Well-formed JSON that Boost.JSON's parser refuses by itself.
TEST(DecodeObject, ReadsLoneSurrogatesAndHugeExponentsAsBrowsersDo) {
    Body body;
    EXPECT_EQ(decodeBody(R"({"url":"\udc00\ud800\u0041","filename":"\ud800\\","x":1e99999999999})", body), "");
    EXPECT_EQ(body.url, "\uFFFD\uFFFDA");
    EXPECT_EQ(body.filename, "\xef\xbf\xbd\\");
    EXPECT_EQ(decodeBody(R"({"filepath":-1.5E-99999999999,"url":"\ud83d\ude00"})", body),
              "json: cannot unmarshal number into field filepath of type string");
    EXPECT_EQ(body.url, "😀");
    // The syntax error after the array is reported ahead of the mismatch between array and object.
    EXPECT_EQ(decodeBody(R"(["\udc00"] x)", body, Trailing::Reject), "invalid character 'x' after top-level value");
}

TEST(DecodeObject, SurvivesHostileNesting) {
    Body body;
    // The depth limit turns endless nesting into an ordinary error. It lies above the 5000 levels
    // of the next input, which are skipped as an unknown field before url is read.
    EXPECT_EQ(decodeBody(std::string(200000, '['), body), "exceeded max depth");
    const std::string deep = R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"url":"u"})";
    EXPECT_EQ(decodeBody(deep, body), "");
    EXPECT_EQ(body.url, "u");
}

}  // namespace
}  // namespace varnelo::json
