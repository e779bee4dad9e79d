#include "records_command/record_output.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "records_command/record_line.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace varnelo::records_command {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kGap = "  ";

enum class Cut { None, End, Start };

struct Column {
    std::string_view title;
    std::size_t maxWidth;  // in characters; 0 for no limit
    Cut cut;
};

// The path keeps its end, where the file's own name is.
constexpr std::array<Column, 4> kColumns{{
    {"DOWNLOADED", 0, Cut::None},
    {"NAME", 32, Cut::End},
    {"PATH", 60, Cut::Start},
    {"URL", 0, Cut::None},
}};

// Where each character of `text` starts, and its end; a byte that is not
// part of valid UTF-8 counts as a character of its own.
std::vector<std::size_t> characterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        at += std::max<std::size_t>(text::decodeRune(text.substr(at)).length, 1);
    }
    starts.push_back(text.size());
    return starts;
}

struct Cell {
    std::string text;
    std::size_t width = 0;
};

Cell cellOf(std::string_view value, const Column& column) {
    std::string text = text::escapeControls(value);
    const auto starts = characterStarts(text);
    const std::size_t width = starts.size() - 1;
    if (column.maxWidth == 0 || width <= column.maxWidth) return {text, width};
    const std::size_t kept = column.maxWidth - 1;
    if (column.cut == Cut::End) return {text.substr(0, starts[kept]) + std::string(kEllipsis), column.maxWidth};
    return {std::string(kEllipsis) + text.substr(starts[width - kept]), column.maxWidth};
}

// The stored time without its fraction, which only clutters a table.
std::string shownTime(const std::string& createdAt) {
    const auto point = createdAt.find('.');
    if (point != 19 || !store::parseCreatedAt(createdAt)) return createdAt;
    const auto offset = createdAt.find_first_of("+-", point);
    return createdAt.substr(0, point) + createdAt.substr(offset);
}

}  // namespace

std::string recordTable(const std::vector<DownloadRecord>& records) {
    std::vector<std::array<Cell, 4>> rows;
    rows.reserve(records.size() + 1);
    std::array<Cell, 4> header;
    for (std::size_t i = 0; i < kColumns.size(); ++i) header[i] = cellOf(kColumns[i].title, kColumns[i]);
    rows.push_back(header);
    for (const auto& record : records) {
        const std::string values[] = {shownTime(record.CreatedAt), record.Filename, record.Filepath, record.Url};
        std::array<Cell, 4> row;
        for (std::size_t i = 0; i < kColumns.size(); ++i) row[i] = cellOf(values[i], kColumns[i]);
        rows.push_back(std::move(row));
    }
    std::array<std::size_t, 4> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].width);
    }
    std::string table;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            table += row[i].text;
            // The last column is not padded: no blanks at the ends of lines.
            if (i + 1 < row.size()) table += std::string(widths[i] - row[i].width, ' ') + std::string(kGap);
        }
        table += '\n';
    }
    return table;
}

void writeRecords(TextOutput& out, const std::vector<DownloadRecord>& records, RecordForm form) {
    if (records.empty()) return;
    std::string text;
    if (form == RecordForm::Table) {
        text = recordTable(records);
    } else {
        for (const auto& record : records) appendRecordLine(text, record);
    }
    out.write(text);
}

}  // namespace varnelo::records_command
