/*
 * Feeds JSON lines and CSV to a record source and compares one line of text per result, either the
 * record's fields or the reason it was refused. A helper drains the source, so a bad line must not
 * stop the lines after it from being read. The helper also checks the parsed instant of good
 * records and whether the content was taken for CSV. The tests cover JSON, CSV with a header row,
 * and content whose first line is not a usable header.
 */
#include "records_command/record_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records_command_fixture.h"

namespace varnelo::records_command {
namespace {

// One MiB, the figure that the refusal of an overlong line names.
constexpr std::size_t kLimit = 1 << 20;

// Each line as "N: url|md5|filename|filepath|created_at" or "N: reason".
std::vector<std::string> readAll(const std::string& content, bool expectCsv) {
    Stream stream = streamOf(content);
    RecordSource source(stream.get(), kLimit);
    std::vector<std::string> lines;
    while (auto line = source.next()) {
        std::string text = std::to_string(line->number) + ": ";
        // A refused line still comes back from next() with its number; the error sits in its
        // content. The loop therefore ends at the end of the input, not at the first bad line.
        if (!line->content) {
            text += line->content.error().message;
        } else {
            const auto& incoming = *line->content;
            // The row below shows the time as text alone, so the instant parsed from it is
            // compared here.
            EXPECT_EQ(incoming.instant, store::parseCreatedAt(incoming.record.CreatedAt));
            text += rowOf(incoming.record);
        }
        lines.push_back(text);
    }
    EXPECT_EQ(source.isCsv(), expectCsv);
    return lines;
}

TEST(RecordSource, TakesGoodJsonLinesAndSaysWhyEachBadOneIsRefused) {
    const std::string good =
        R"({"url":"https://a.example/1.jpg","filename":"1.jpg","filepath":"/p/1.jpg","created_at":"2025-03-07 14:30:00.25+01:00"})";
    const std::string content = good + "\n" +
                                R"({"url":"https://a.example/1.jpg" "filename":"x"})"
                                "\n"
                                R"({"filename":"x.jpg","filepath":"/p/x.jpg","created_at":"2025-03-07 14:30:00+01:00"})"
                                "\n"
                                R"({"url":42,"created_at":"2025-03-07 14:30:00+01:00"})"
                                "\n"
                                R"({"url":"u","filename":["x"],"created_at":"2025-03-07 14:30:00+01:00"})"
                                "\n"
                                "\n  \n" +
                                R"({"url":"u","created_at":""})"
                                "\n"
                                R"({"url":"u","created_at":"2025-03-07T14:30:00+01:00"})"
                                "\n"
                                R"({"url":"u","created_at":"2025-03-07 14:30:00+01:00"} trailing)"
                                "\n"
                                R"(["u"])"
                                "\n"
                                R"({"url":")" +
                                std::string(10 << 20, 'x') +
                                R"("})"
                                "\n"
                                R"({"url":"https://b.example/2.jpg","created_at":"2025-03-08 09:00:00-05:00"})";
    const std::vector<std::string> expected = {
        "1: https://a.example/1.jpg|" + store::getMD5("https://a.example/1.jpg") +
            "|1.jpg|/p/1.jpg|2025-03-07 14:30:00.25+01:00",
        "2: not JSON: invalid character '\"' after object key:value pair",
        "3: missing url",
        "4: json: cannot unmarshal number into field url of type string",
        "5: json: cannot unmarshal array into field filename of type string",
        "8: missing created_at",
        "9: created_at \"2025-03-07T14:30:00+01:00\" is not a time like 2025-03-07 14:30:00.25+01:00",
        "10: not JSON: invalid character 't' after top-level value",
        "11: json: cannot unmarshal array into value of type object",
        "12: longer than 1 MiB",
        "13: https://b.example/2.jpg|" + store::getMD5("https://b.example/2.jpg") + "|||2025-03-08 09:00:00-05:00",
    };
    EXPECT_EQ(readAll(content, false), expected);
}

TEST(RecordSource, ReadsCsvByItsHeaderRow) {
    // A byte order mark, the columns in another order, a column of no use.
    const std::string content =
        "\xEF\xBB\xBF"
        "created_at,note,url,filepath,filename\r\n"
        "2025-03-07 14:30:00+01:00,x,https://a.example/1.jpg,/p/1.jpg,1.jpg\r\n"
        "\"2025-03-07 "
        "14:30:00+01:00\",\"two\r\nlines\",\"https://a.example/q?a=1,b=\"\"2\"\"\",\"/p/a,b.jpg\",\"a,b.jpg\"\r\n"
        "2025-03-07 14:30:00+01:00,x,https://a.example/3.jpg,/p/3.jpg\r\n"
        "2025-03-07 14:30:00+01:00,x,https://a.example/4\".jpg,/p/4.jpg,4.jpg\r\n"
        "2025-03-07 14:30:00+01:00,x,,/p/5.jpg,5.jpg\r\n";
    const std::vector<std::string> expected = {
        "2: https://a.example/1.jpg|" + store::getMD5("https://a.example/1.jpg") +
            "|1.jpg|/p/1.jpg|2025-03-07 14:30:00+01:00",
        "3: https://a.example/q?a=1,b=\"2\"|" + store::getMD5("https://a.example/q?a=1,b=\"2\"") +
            "|a,b.jpg|/p/a,b.jpg|2025-03-07 14:30:00+01:00",
        "5: bad CSV: 4 fields where the header names 5",
        "6: bad CSV: a quote inside unquoted field 3",
        "7: missing url",
    };
    EXPECT_EQ(readAll(content, true), expected);
}

TEST(RecordSource, AFirstLineThatIsNoHeaderIsReadAsJson) {
    // The names fit, but created_at is absent, so this is no header and the content is not CSV.
    // The first line is then refused as JSON like any other, not skipped.
    EXPECT_EQ(readAll("url,filename,filepath\nx\n", false),
              (std::vector<std::string>{"1: not JSON: invalid character 'u' looking for beginning of value",
                                        "2: not JSON: invalid character 'x' looking for beginning of value"}));
    // Empty content gives no results and no error, and does not count as CSV.
    EXPECT_EQ(readAll("", false), std::vector<std::string>{});
}

}  // namespace
}  // namespace varnelo::records_command
