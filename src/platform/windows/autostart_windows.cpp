#include <windows.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/windows/own_executable.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"

// At login Windows starts every program named under the user's Run key; ours
// is this executable under the product's name, quoted for the blanks in the
// installation folder.

namespace varnelo::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Varnelo Desktop Server";
constexpr const char* kRunKeyText = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Owns one open key; out() is for a single opening call, as a second would overwrite the handle
// without closing it.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Registry calls return their status instead of setting the last error, so the caller passes it
// in.
Failure failure(const std::string& what, LSTATUS status) {
    return {what + ": " + windowsErrorMessage(static_cast<DWORD>(status))};
}

Result<std::string> done(std::string message) { return {boost::system::in_place_value, std::move(message)}; }

}  // namespace

Result<std::string> setAutostart(bool on) {
    RegistryKey key;
    const LSTATUS opened =
        RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (opened != ERROR_SUCCESS) return failure(std::string("cannot open ") + kRunKeyText, opened);
    if (on) {
        const auto path = ownExecutable();
        if (!path) return failure("cannot find this program's own path", static_cast<LSTATUS>(GetLastError()));
        // Straight to the tray: nobody asked for the panel at login.
        const std::wstring command = L"\"" + *path + L"\" --hidden";
        const LSTATUS written =
            RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (written != ERROR_SUCCESS) return failure(std::string("cannot write ") + kRunKeyText, written);
        return done("Varnelo Desktop Server will start at login (wrote " + std::string(kRunKeyText) +
                    "\\Varnelo Desktop Server = " + toUtf8(command).value_or("?") + ")");
    }
    const LSTATUS removed = RegDeleteValueW(key.get(), kValueName);
    if (removed == ERROR_FILE_NOT_FOUND) {
        return done("Varnelo Desktop Server will not start at login (there was no value in " +
                    std::string(kRunKeyText) + ")");
    }
    if (removed != ERROR_SUCCESS) return failure(std::string("cannot remove the value in ") + kRunKeyText, removed);
    return done("Varnelo Desktop Server will not start at login (removed its value in " + std::string(kRunKeyText) +
                ")");
}

}  // namespace varnelo::platform
