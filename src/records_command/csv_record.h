#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace varnelo::records_command {

// The fields of one CSV record (RFC 4180): separated by commas; a field in
// double quotes may hold commas, line breaks and doubled quotes. A quote
// inside an unquoted field, text after a closing quote and a quote left open
// are errors, told in words.
Result<std::vector<std::string>> splitCsvRecord(std::string_view record);

}  // namespace varnelo::records_command
