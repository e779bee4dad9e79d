/*
 * Splits one CSV record in a single pass. Each round of the outer loop reads one field, quoted or
 * plain, and leaves the position on the comma after it or at the end of the record.
 */
#include "records_command/csv_record.h"

#include <algorithm>

namespace varnelo::records_command {

Result<std::vector<std::string>> splitCsvRecord(std::string_view record) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        std::string field;
        if (at < record.size() && record[at] == '"') {
            for (++at;; ++at) {
                if (at == record.size()) return Failure{"a quoted field is not closed"};
                if (record[at] != '"') {
                    field += record[at];
                } else if (at + 1 < record.size() && record[at + 1] == '"') {
                    // A doubled quote stands for one: "a""b",c gives the fields a"b and c.
                    field += '"';
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
            if (at < record.size() && record[at] != ',') {
                return Failure{"text after the closing quote of field " + std::to_string(fields.size() + 1)};
            }
        } else {
            // Without a further comma find returns npos, which min turns into the record's end.
            const std::size_t comma = std::min(record.find(',', at), record.size());
            field.assign(record.substr(at, comma - at));
            if (field.find('"') != std::string::npos) {
                return Failure{"a quote inside unquoted field " + std::to_string(fields.size() + 1)};
            }
            at = comma;
        }
        fields.push_back(std::move(field));
        // Tested before the comma is skipped, so "a," goes round once more and gives a second,
        // empty field. An empty record gives one empty field.
        if (at == record.size()) return fields;
        ++at;  // the comma
    }
}

}  // namespace varnelo::records_command
