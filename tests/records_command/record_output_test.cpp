/*
 * Fixes the exact text of two ways to print records: an aligned table and one JSON object per
 * line. The table is compared as one string with its padding written out column by column, so a
 * changed width or shortening rule shows up as a mismatch. The JSON is written to a temporary
 * stream and read back.
 */
#include "records_command/record_output.h"

#include <gtest/gtest.h>

#include "records_command_fixture.h"

namespace varnelo::records_command {
namespace {

TEST(RecordOutput, TableAlignsCharactersAndShortensLongNamesAndPaths) {
    const std::vector<DownloadRecord> records = {
        {1, "https://a.example/\xC3\xA9t\xC3\xA9.jpg", "", "\xC3\xA9t\xC3\xA9.jpg", "/p/\xC3\xA9t\xC3\xA9.jpg",
         "2025-03-07 14:30:00.25+01:00"},
        {2, "https://a.example/x\ny", "", std::string(40, 'n') + ".jpg",
         "/home/me/" + std::string(60, 'd') + "/end.jpg", "not a time"},
    };
    // Two spaces part the columns, on top of the padding that fills a cell. NAME plus 28 makes 32
    // characters, as do 31 n and the ellipsis; PATH plus 56 makes 60, as do the ellipsis, 51 d and
    // the 8 of /end.jpg.
    const auto gap = [](std::size_t padding) { return std::string(padding + 2, ' '); };
    const std::string expected = "DOWNLOADED" + gap(15) + "NAME" + gap(28) + "PATH" + gap(56) + "URL\n" +
                                 // Widths count characters, not bytes; the fraction of the time is left out.
                                 "2025-03-07 14:30:00+01:00" + gap(0) + "\xC3\xA9t\xC3\xA9.jpg" + gap(25) +
                                 "/p/\xC3\xA9t\xC3\xA9.jpg" + gap(50) + "https://a.example/\xC3\xA9t\xC3\xA9.jpg\n" +
                                 // A name keeps its start, a path its end; a line break is shown escaped.
                                 "not a time" + gap(15) + std::string(31, 'n') + "\xE2\x80\xA6" + gap(0) +
                                 "\xE2\x80\xA6" + std::string(51, 'd') + "/end.jpg" + gap(0) +
                                 "https://a.example/x\\ny\n";
    EXPECT_EQ(recordTable(records), expected);
}

TEST(RecordOutput, JsonLinesAreTheExportForm) {
    Stream stream(std::tmpfile());
    TextOutput out(stream.get());
    writeRecords(out, {{1, "https://a.example/?a=1&b=\"2\"", "", "n.jpg", "/p/n.jpg", "2025-03-07 14:30:00+01:00"}},
                 RecordForm::JsonLines);
    EXPECT_EQ(contentOf(stream.get()),
              "{\"url\":\"https://a.example/?a=1\\u0026b=\\\"2\\\"\",\"filename\":\"n.jpg\",\"filepath\":\"/p/n.jpg\","
              "\"created_at\":\"2025-03-07 14:30:00+01:00\"}\n");
}

}  // namespace
}  // namespace varnelo::records_command
