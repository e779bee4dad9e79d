/*
 * Asks Windows for the text of an error code, trims the spaces and line breaks at its end and
 * converts it to UTF-8. When there is no text, or it does not convert, the result is the bare
 * number, such as "Windows error 5".
 */
#include "platform/windows/windows_error.h"

#include <memory>

#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

struct LocalFreer {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string windowsErrorMessage(DWORD code) {
    wchar_t* raw = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer's address in raw, hence the cast.
    // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed to
    // fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(raw);
    // A failed call leaves raw null, which gives an empty view and so the fallback.
    std::wstring_view text(raw, raw != nullptr ? length : 0);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    if (auto message = toUtf8(text); message && !message->empty()) return *message;
    return "Windows error " + std::to_string(code);
}

}  // namespace varnelo::platform
