/*
 * Checks splitCsvRecord on single records with two tables: one of the fields a record splits into,
 * one of the messages for records it refuses.
 */
#include "records_command/csv_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnelo::records_command {
namespace {

using Fields = std::vector<std::string>;

// Commas separate, so a record has one field more than it has unquoted commas: an empty record is
// one empty field, and a,, is three.
TEST(CsvRecord, SplitsFieldsAsRfc4180Says) {
    const std::pair<std::string, Fields> cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"", {""}},
        {"a,,", {"a", "", ""}},
        {"\"x,y\",\"say \"\"hi\"\"\"", {"x,y", "say \"hi\""}},
        {"\"two\r\nlines\",\"\"", {"two\r\nlines", ""}},
        {" spaced , kept ", {" spaced ", " kept "}},
    };
    for (const auto& [record, fields] : cases) {
        const auto split = splitCsvRecord(record);
        ASSERT_TRUE(split) << record << ": " << split.error().message;
        EXPECT_EQ(*split, fields) << record;
    }
}

// Messages count fields from 1: in a,b"c the quote stands in field 2.
TEST(CsvRecord, TellsWhatIsWrong) {
    const std::pair<std::string, std::string> cases[] = {
        {"a,b\"c", "a quote inside unquoted field 2"},
        {"\"a\"b,c", "text after the closing quote of field 1"},
        {"a,\"open", "a quoted field is not closed"},
    };
    for (const auto& [record, problem] : cases) {
        const auto split = splitCsvRecord(record);
        ASSERT_FALSE(split) << record;
        EXPECT_EQ(split.error().message, problem) << record;
    }
}

}  // namespace
}  // namespace varnelo::records_command
