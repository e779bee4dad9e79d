#pragma once

#include <string>
#include <vector>

#include "records_command/text_output.h"
#include "store/download_record.h"

namespace varnelo::records_command {

using store::DownloadRecord;

enum class RecordForm {
    // Aligned columns for a person at a terminal: time, name, path, URL.
    Table,
    // One JSON object per line, the form export writes: for programs, and
    // what import reads back.
    JsonLines,
};

// Writes `records` to `out` in `form`; an empty list writes nothing.
void writeRecords(TextOutput& out, const std::vector<DownloadRecord>& records, RecordForm form);

// The table's text, exposed for its tests.
std::string recordTable(const std::vector<DownloadRecord>& records);

}  // namespace varnelo::records_command
