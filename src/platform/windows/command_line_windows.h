#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::platform {

// Builds a Windows process command line from its arguments, the program's
// name first, so that the system's splitting gives back exactly these
// arguments: they are joined by one blank; one holding a blank or a tab is put
// in double quotes and an empty one is written as ""; a double quote is
// written as \" with the backslashes right before it doubled, and the
// backslashes that end a quoted argument are doubled.
std::string quoteWindowsCommandLine(std::span<const std::string> arguments);

// Splits a Windows command line the way a program's runtime does: blanks and
// tabs separate outside quotes; 2n backslashes before a double quote give n
// backslashes and the quote opens or closes quoting, 2n+1 give n backslashes
// and a literal quote; other backslashes are literal; "" inside quotes is a
// literal quote. The program's name is read by the same rules.
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

}  // namespace varnelo::platform
