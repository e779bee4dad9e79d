#pragma once

#include <cstdio>
#include <string_view>
#include <system_error>

#include "result/result.h"

namespace varnelo::platform {

// Whether `stream` is connected to a terminal a person reads (on Windows, a
// console), rather than a file, a pipe or a device: decides between the
// tabular and the line-per-record forms and whether progress is drawn.
bool isTerminal(std::FILE* stream);

// Makes the standard streams pass the program's bytes through as they are:
// UTF-8 text with "\n" line ends. Linux does so already. On Windows the C
// runtime's streams are switched to binary mode, so that no "\r" is added
// before each "\n" of a JSON line and input is read to its end rather than to
// a Ctrl+Z byte.
void useBinaryStandardStreams();

// Writes `text`, UTF-8, to `stream`: its bytes as they are, or on Windows, to
// a console, as characters, which it shows whatever its code page. Fails with
// the system's reason.
Result<void, std::error_code> writeText(std::FILE* stream, std::string_view text);

}  // namespace varnelo::platform
