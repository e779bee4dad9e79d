/*
 * Runs a line reader over text held in a temporary stream and compares the numbers, texts and
 * too-long flags it returns with the expected ones. A shared helper drains the reader, then checks
 * that it ended without failure and counted the bytes of the whole content, so a refused line
 * still has to be read to its end. One test splits at plain line breaks, the other treats breaks
 * between quotes as part of the line.
 */
#include "records_command/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records_command_fixture.h"

namespace varnelo::records_command {
namespace {

struct Seen {
    std::uint64_t number;
    std::string text;
    bool tooLong;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    // Cuts the text to 40 bytes so that a failed comparison does not print a line of megabytes.
    return out << seen.number << ":" << seen.text.substr(0, 40) << (seen.tooLong ? " (too long)" : "");
}

std::vector<Seen> readAll(const std::string& content, std::size_t maxLength, LineReader::Breaks breaks) {
    Stream stream = streamOf(content);
    LineReader reader(stream.get(), maxLength);
    std::vector<Seen> lines;
    while (auto line = reader.next(breaks)) lines.push_back({line->number, std::string(line->text), line->tooLong});
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.bytesRead(), content.size());
    return lines;
}

TEST(LineReader, RefusesLinesOverTheLimitAndKeepsCounting) {
    const std::string content = "first\r\n\n" + std::string(10 << 20, 'x') + "\nafter\n12345678\n123456789\nlast";
    const std::vector<Seen> expected = {
        {1, "first", false},    {2, "", false},          {3, "", true},      {4, "after", false},
        {5, "12345678", false}, {6, "123456789", false}, {7, "last", false},
    };
    EXPECT_EQ(readAll(content, 1 << 20, LineReader::Breaks::Every), expected);
    // Exactly the limit is a line; one byte more is not.
    EXPECT_EQ(readAll("12345678\n123456789\nok", 8, LineReader::Breaks::Every),
              (std::vector<Seen>{{1, "12345678", false}, {2, "", true}, {3, "ok", false}}));
}

TEST(LineReader, LineBreaksBetweenQuotesBelongToTheLine) {
    const std::string content = "a,\"two\r\nlines\",\"\"\"b\"\"\r\n\"\r\n\"" + std::string(100, 'y') +
                                "\n\"\nmid\"field,x\"y\nnext\n\"open\nend";
    const std::vector<Seen> expected = {
        {1, "a,\"two\r\nlines\",\"\"\"b\"\"\r\n\"", false},  // doubled quotes stay inside the field
        {4, "", true},                                       // a quoted field over the limit, on two lines
        {6, "mid\"field,x\"y", false},                       // quotes inside unquoted fields quote nothing
        {7, "next", false},
        {8, "\"open\nend", false},  // a quote left open runs to the end
    };
    EXPECT_EQ(readAll(content, 64, LineReader::Breaks::OutsideQuotes), expected);
}

}  // namespace
}  // namespace varnelo::records_command
