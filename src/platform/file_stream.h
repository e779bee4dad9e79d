#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "result/result.h"

namespace varnelo::platform {

struct FileStreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
// A file opened by name. The deleter ignores the result of the close: a writer
// that must know flushes and checks the stream before it lets go.
using FileStream = std::unique_ptr<std::FILE, FileStreamCloser>;

enum class FileAccess {
    Read,
    Write,  // created, or emptied when it exists
};

// Opens the file at `path` (UTF-8) as a binary stream, not inherited by
// programs this one starts; fails with the system's reason.
Result<FileStream, std::error_code> openFile(const std::string& path, FileAccess access);

// The size in bytes of the file at `path`, following links; nothing when it
// cannot be examined.
std::optional<std::uint64_t> fileSize(const std::string& path);

}  // namespace varnelo::platform
