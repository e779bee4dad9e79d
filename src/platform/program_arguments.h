#pragma once

#include <string>
#include <vector>

#include "result/result.h"

namespace varnelo::platform {

// The program's arguments after its name, as UTF-8 text. On Linux they are
// `argv` as given. On Windows `argv` is in the ANSI code page, which loses
// every character it cannot hold, so they are read from the process's UTF-16
// command line instead; that fails when it is not valid UTF-16 (an unpaired
// surrogate), as a replacement character could name another file.
Result<std::vector<std::string>> programArguments(int argc, char** argv);

}  // namespace varnelo::platform
