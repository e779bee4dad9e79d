#pragma once

#include <string_view>

namespace varnelo::platform {

// Whether two names (UTF-8, one path element each) name the same file to
// Windows: letters compared as its file system compares them, by the system's
// ordinal upper-casing of each UTF-16 unit ("Émile" is "éMILE", "Straße" is
// not "STRASSE"). Text that is not valid UTF-8 matches itself only. Built for
// another system, where Windows names come only to tests of the rules that
// use them, only A-Z compare without regard to case.
bool sameWindowsName(std::string_view a, std::string_view b);

}  // namespace varnelo::platform
