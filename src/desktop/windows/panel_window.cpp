/*
 * Shows a page in a browser window and finds that window again by its title, since no handle to it
 * is kept. show, unminimise and hide each search the top-level windows afresh through find, and
 * show goes on to open when nothing matches. open tries the browsers that appPath finds in the
 * registry and hands the address to the shell when none of them starts. The page must therefore
 * keep the title given to the constructor.
 */
#include "desktop/windows/panel_window.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/filesystem.h"
#include "platform/windows/environment.h"
#include "platform/windows/utf16.h"

namespace varnelo::desktop {
namespace {

// In order of preference: the second is tried when the first is not installed or does not start.
constexpr std::array<const wchar_t*, 2> kAppWindowBrowsers{L"msedge.exe", L"chrome.exe"};
constexpr const wchar_t* kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// Both browsers draw their windows with this class.
constexpr std::wstring_view kBrowserWindowClass = L"Chrome_WidgetWin_";

// The installed browser that App Paths names, for the user or the machine.
std::optional<std::wstring> appPath(const wchar_t* executable) {
    const std::wstring key = std::wstring(kAppPaths) + executable;
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD size = 0;
        // An expandable value comes expanded, as REG_SZ.
        constexpr DWORD kTypes = RRF_RT_REG_SZ;
        // Without a buffer, this call just reports the size, in bytes and not characters.
        if (RegGetValueW(root, key.c_str(), nullptr, kTypes, nullptr, nullptr, &size) != ERROR_SUCCESS) continue;
        std::wstring path(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(root, key.c_str(), nullptr, kTypes, nullptr, path.data(), &size) != ERROR_SUCCESS) continue;
        // The size counts the terminating null. Left in the string, it would be the last
        // character, and the test for a closing quote would miss.
        path.resize(wcsnlen(path.c_str(), path.size()));
        // A quoted "C:\a.exe" has 10 characters; the 8 from index 1 are the path.
        if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
        // An entry may name a file that is gone; the next root is then tried.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
    }
    return std::nullopt;
}

std::wstring windowText(HWND window) {
    std::array<wchar_t, 512> text{};
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return std::wstring(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::wstring className(HWND window) {
    std::array<wchar_t, 256> name{};
    const int length = GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return std::wstring(name.data(), static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace

PanelWindow::PanelWindow(std::wstring pageTitle, std::function<std::string()> newUrl, AppWindowLook look,
                         platform::KillOnCloseJob& browsers)
    : title_(std::move(pageTitle)),
      newUrl_(std::move(newUrl)),
      look_(look),
      shell_(platform::makeDesktopLauncher()),
      appWindowBrowsers_(browsers) {}

// Gives the first match, or null. A Windows callback cannot capture, so the inputs and the result
// travel through the LPARAM as a pointer to `search`, which stays valid because EnumWindows
// returns only when the enumeration is over.
HWND PanelWindow::find(bool appWindowOnly) const {
    struct Search {
        const PanelWindow* self;
        bool appWindowOnly;
        HWND found = nullptr;
    } search{this, appWindowOnly};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            if (!IsWindowVisible(window)) return TRUE;
            const std::wstring text = windowText(window);
            const std::wstring& title = search.self->title_;
            // An app window carries the page's title alone; a browser's own
            // window adds its name after a dash.
            const bool appWindow = text == title && className(window).starts_with(kBrowserWindowClass);
            // For the title "Panel", "Panel - Browser" matches and "Panel 2 - Browser" does not. A
            // browser's window is named after its active tab, so a page in a background tab is not
            // found.
            const bool browserTab = text.starts_with(title + L" - ") || text.starts_with(title + L" \u2014 ");
            if (appWindow || (!search.appWindowOnly && browserTab)) {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void PanelWindow::show() {
    if (const HWND window = find(false)) {
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        return;
    }
    open();
}

void PanelWindow::unminimise() {
    if (const HWND window = find(false); window != nullptr && IsIconic(window)) ShowWindow(window, SW_RESTORE);
}

void PanelWindow::hide() {
    // Posted, not sent, so a browser that hangs does not block the caller.
    if (const HWND window = find(true)) PostMessageW(window, WM_CLOSE, 0, 0);
}

void PanelWindow::open() {
    // Asked for once per opening: the address opens the page once, and each attempt below uses the
    // same one.
    const std::string url = newUrl_();
    const auto localAppData = platform::environmentVariable(L"LOCALAPPDATA");
    for (const wchar_t* executable : kAppWindowBrowsers) {
        const auto browser = appPath(executable);
        if (!browser || !localAppData) continue;
        const std::string profile = *localAppData + "\\VarneloDesktopServer\\" + look_.profile;
        std::vector<std::string> arguments{
            platform::toUtf8(*browser).value_or("browser"),
            "--app=" + url,
            "--user-data-dir=" + profile,
        };
        // Must be tested before the browser starts, as that creates the profile. With
        // sizeKeptByBrowser, the first start passes a size such as --window-size=900,700 and later
        // ones leave it out; without it, each start passes the size.
        if (!look_.sizeKeptByBrowser || !platform::exists(profile)) {
            arguments.push_back("--window-size=" + std::to_string(look_.width) + "," + std::to_string(look_.height));
        }
        arguments.insert(arguments.end(), {"--no-first-run", "--no-default-browser-check"});
        if (appWindowBrowsers_.start(*browser, arguments)) return;
    }
    // The shell hands the page to the user's running browser, or starts one
    // that is the user's own: it is no part of this program, and stays when
    // this program ends.
    shell_->runCmd("open", url);
}

}  // namespace varnelo::desktop
