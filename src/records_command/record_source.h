#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "records_command/line_reader.h"
#include "records_command/record_line.h"
#include "result/result.h"

namespace varnelo::records_command {

// One record of an import file as read: the record, or why it is refused.
struct SourceLine {
    std::uint64_t number = 0;  // where the record starts in the file, from 1
    Result<IncomingRecord> content;
};

// The records of an import file: JSON lines as export writes them, or CSV
// whose first line names the columns url, filename, filepath and created_at
// (in any order; other columns are ignored). A file whose first line is not
// such a header is read as JSON lines. Blank lines are skipped; a record
// longer than `maxLength` bytes is refused without being held in memory.
class RecordSource {
public:
    RecordSource(std::FILE* stream, std::size_t maxLength);

    // Nothing at the end of the file or when it cannot be read (failed()).
    std::optional<SourceLine> next();

    bool failed() const { return reader_.failed(); }
    std::uint64_t bytesRead() const { return reader_.bytesRead(); }
    bool isCsv() const { return csvColumns_.has_value(); }

private:
    // Where url, filename, filepath and created_at are among the fields.
    using CsvColumns = std::array<std::size_t, 4>;

    std::optional<LineReader::Line> nextFilled(LineReader::Breaks breaks);
    // Takes `line` as the CSV header if it is one.
    void takeHeader(std::string_view line);
    SourceLine read(const LineReader::Line& line) const;

    LineReader reader_;
    std::string tooLongReason_;
    std::optional<CsvColumns> csvColumns_;
    std::size_t csvFieldCount_ = 0;
    bool started_ = false;
};

}  // namespace varnelo::records_command
