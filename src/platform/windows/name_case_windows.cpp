#include <windows.h>

#include <climits>

#include "platform/name_case.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {

bool sameWindowsName(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto wideA = toUtf16(a);
    const auto wideB = toUtf16(b);
    if (!wideA || !wideB || wideA->size() > INT_MAX || wideB->size() > INT_MAX) return false;
    // Ordinal, not linguistic: the upcase table, one unit for one unit, with
    // no locale's rules (the file system's own comparison).
    return CompareStringOrdinal(wideA->data(), static_cast<int>(wideA->size()), wideB->data(),
                                static_cast<int>(wideB->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace varnelo::platform
