#pragma once

#include <cstdint>
#include <string>

#include "records_command/progress.h"
#include "records_command/records_database.h"
#include "records_command/text_output.h"
#include "result/result.h"

namespace varnelo::records_command {

// Writes every record to `out` as a line of appendRecordLine, in id order, a
// page at a time: memory stays the same however many there are. `outName`
// names `out` in a failure. Returns how many records were written.
Result<std::uint64_t> exportRecords(RecordsDatabase& database, TextOutput& out, const std::string& outName,
                                    Progress& progress);

}  // namespace varnelo::records_command
