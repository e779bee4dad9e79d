#include "platform/name_case.h"
#include "text/ascii_case.h"

namespace varnelo::platform {

bool sameWindowsName(std::string_view a, std::string_view b) { return text::equalsIgnoringAsciiCase(a, b); }

}  // namespace varnelo::platform
