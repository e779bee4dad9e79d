#pragma once

#include <string>

namespace varnelo::platform {

// 32 bytes from the system's cryptographic random source, as 64 lowercase
// hexadecimal digits. Aborts the process if the source fails: a guessable
// secret would be worse than none.
std::string secretToken();

}  // namespace varnelo::platform
