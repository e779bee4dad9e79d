#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/windows/handle_io.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

// The console behind `stream`, if it is on one: the system's handle answers
// for its mode only then (_isatty would take the NUL device for a terminal).
HANDLE consoleOf(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void useBinaryMode(std::FILE* stream) {
    // A process started without the stream has no descriptor for it.
    if (const int descriptor = _fileno(stream); descriptor >= 0) _setmode(descriptor, _O_BINARY);
}

}  // namespace

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

void useBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    useBinaryMode(stdout);
    useBinaryMode(stderr);
    // What is typed at a console arrives in the console's own way whatever
    // the mode; only a file or a pipe is read as bytes.
    if (!isTerminal(stdin)) useBinaryMode(stdin);
}

Result<void, std::error_code> writeText(std::FILE* stream, std::string_view text) {
    // A console takes bytes in its code page, rarely UTF-8; text that is not
    // valid UTF-8 has no characters to give it and goes as bytes.
    if (const HANDLE console = consoleOf(stream)) {
        if (const auto wide = toUtf16(text)) {
            // What the stream holds was written first.
            if (std::fflush(stream) != 0) return std::error_code(errno, std::generic_category());
            if (writeConsole(console, *wide)) return {};
            return std::error_code(static_cast<int>(GetLastError()), std::system_category());
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return {};
    return std::error_code(errno, std::generic_category());
}

}  // namespace varnelo::platform
