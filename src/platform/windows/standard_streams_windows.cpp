#include <windows.h>

#include "platform/standard_streams.h"
#include "platform/windows/handle_io.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

bool writeStream(DWORD which, std::string_view text) {
    const HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
    // A console reads bytes in its own code page, so it is given the text as
    // UTF-16; a pipe or a file gets the UTF-8 bytes, as on every platform.
    DWORD mode = 0;
    if (GetConsoleMode(stream, &mode)) {
        if (const auto wide = toUtf16(text)) return writeConsole(stream, *wide);
    }
    return writeAll(stream, text);
}

}  // namespace

bool writeStandardOutput(std::string_view text) { return writeStream(STD_OUTPUT_HANDLE, text); }

bool writeStandardError(std::string_view text) { return writeStream(STD_ERROR_HANDLE, text); }

}  // namespace varnelo::platform
