#include "app/settings_file.h"

#include "platform/file_read.h"
#include "platform/file_replace.h"

namespace varnelo::app {
namespace {

constexpr std::size_t kMaxSettingsSize = 1024 * 1024;

}  // namespace

std::optional<std::string> readSettingsFile(const std::string& path) {
    // A FIFO in the file's place cannot hold up the start: only a regular
    // file is read.
    return platform::readRegularFile(path, kMaxSettingsSize);
}

Result<void, std::error_code> replaceSettingsFile(const std::string& path, const std::string& content) {
    return platform::replaceFile(path, content);
}

}  // namespace varnelo::app
