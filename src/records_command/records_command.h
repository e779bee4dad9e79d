#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varnelo::records_command {

// Runs `varnelo-service records ARGS` on the database at `databasePath`,
// writing to standard output and standard error. Returns the exit status: 0
// done, 1 failed (the reason on standard error), 2 bad usage (with the usage
// text).
int runRecordsCommand(std::span<const std::string_view> args, const std::string& databasePath);

}  // namespace varnelo::records_command
