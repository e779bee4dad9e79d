#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnelo::history {

// The fields of one CSV record (RFC 4180): separated by commas; a field in
// double quotes may hold commas, line breaks and doubled quotes. A quote
// inside an unquoted field, text after a closing quote and a quote left open
// are errors, told in words.
std::variant<std::vector<std::string>, std::string> splitCsvRecord(std::string_view record);

}  // namespace varnelo::history
