#pragma once

#include <string>
#include <string_view>

#include "result/result.h"
#include "store/created_at.h"
#include "store/download_record.h"

namespace varnelo::records_command {

using store::DownloadRecord;
using store::Instant;

// The line form of a record that export writes and import reads:
// {"url":...,"filename":...,"filepath":...,"created_at":...} in this order,
// then a line feed.
void appendRecordLine(std::string& out, const DownloadRecord& record);

// A record that import may merge: its URL key set, its time understood.
struct IncomingRecord {
    DownloadRecord record;
    Instant instant;
};

// What a line says, or why it cannot be taken. Members are read as the
// service reads a POST /record body (see json::decodeObject); a url and a
// created_at in the stored layout are required, the file name and path may
// be left out (empty).
Result<IncomingRecord> decodeRecordLine(std::string_view line);

// The same rules for the fields of a CSV record.
Result<IncomingRecord> incomingRecord(std::string url, std::string filename, std::string filepath,
                                      std::string createdAt);

}  // namespace varnelo::records_command
