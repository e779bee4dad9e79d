/*
 * Reads a stream one record at a time and gives back the record or the reason it is refused. The
 * first line that is not blank settles the form of the rest: a header naming the four columns
 * fills csvColumns_ and is used up, while any other line goes to read() as the first record. A
 * refused line does not stop the ones after it.
 */
#include "records_command/record_source.h"

#include <fmt/format.h>

#include <algorithm>

#include "records_command/csv_record.h"

namespace varnelo::records_command {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 4> kColumns = {"url", "filename", "filepath", "created_at"};

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

RecordSource::RecordSource(std::FILE* stream, std::size_t maxLength)
    : reader_(stream, maxLength),
      tooLongReason_(maxLength % (1 << 20) == 0 ? fmt::format("longer than {} MiB", maxLength >> 20)
                                                : fmt::format("longer than {} bytes", maxLength)) {}

std::optional<LineReader::Line> RecordSource::nextFilled(LineReader::Breaks breaks) {
    for (;;) {
        auto line = reader_.next(breaks);
        // A line over the limit is handed on before its text is looked at, so it is refused rather
        // than skipped as blank.
        if (!line || line->tooLong || !isBlank(line->text)) return line;
    }
}

void RecordSource::takeHeader(std::string_view line) {
    const auto names = splitCsvRecord(line);
    if (!names) return;
    // Filled apart from csvColumns_, so a line that lacks a name or repeats one leaves the source
    // in JSON mode. The header "created_at,id,url,filepath,filename" gives {2, 4, 3, 0} and 5
    // fields.
    CsvColumns columns{};
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        const auto found = std::find(names->begin(), names->end(), kColumns[i]);
        if (found == names->end() || std::find(found + 1, names->end(), kColumns[i]) != names->end()) return;
        columns[i] = static_cast<std::size_t>(found - names->begin());
    }
    csvColumns_ = columns;
    csvFieldCount_ = names->size();
}

std::optional<SourceLine> RecordSource::next() {
    if (!started_) {
        started_ = true;
        auto first = nextFilled(LineReader::Breaks::Every);
        if (!first) return std::nullopt;
        if (first->text.starts_with(kByteOrderMark)) first->text.remove_prefix(kByteOrderMark.size());
        if (!first->tooLong) takeHeader(first->text);
        if (!csvColumns_) return read(*first);
    }
    // A quoted CSV field can hold a line break; in JSON lines every break ends a record.
    auto line = nextFilled(csvColumns_ ? LineReader::Breaks::OutsideQuotes : LineReader::Breaks::Every);
    if (!line) return std::nullopt;
    return read(*line);
}

SourceLine RecordSource::read(const LineReader::Line& line) const {
    if (line.tooLong) return {line.number, Failure{tooLongReason_}};
    if (!csvColumns_) return {line.number, decodeRecordLine(line.text)};
    auto split = splitCsvRecord(line.text);
    if (!split) return {line.number, Failure{"bad CSV: " + split.error().message}};
    auto& fields = *split;
    if (fields.size() != csvFieldCount_) {
        return {line.number, Failure{"bad CSV: " + std::to_string(fields.size()) + " fields where the header names " +
                                     std::to_string(csvFieldCount_)}};
    }
    // Four different names were found at four different places, so no field is moved from twice.
    const CsvColumns& at = *csvColumns_;
    return {line.number, incomingRecord(std::move(fields[at[0]]), std::move(fields[at[1]]), std::move(fields[at[2]]),
                                        std::move(fields[at[3]]))};
}

}  // namespace varnelo::records_command
