/*
 * Runs the system's folder picker on a detached thread and passes the picked path, as UTF-8, to a
 * callback. An atomic flag admits one dialog at a time: chooseFolder takes it before the thread
 * starts, and the thread gives it back when the dialog is done. Cancelling gives the same empty
 * answer as failing to make the dialog.
 */
#include "desktop/windows/folder_dialog.h"

#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/windows/com.h"
#include "platform/windows/utf16.h"

namespace varnelo::desktop {
namespace {

using platform::ComPtr;

std::atomic<bool> showing{false};

std::optional<std::string> showFolderDialog(const std::wstring& title) {
    const platform::ComApartment apartment(COINIT_APARTMENTTHREADED);
    if (!apartment.ready()) return std::nullopt;
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put())))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
    // A folder of the file system, not a library or a place of the shell's.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(title.c_str());
    dialog->SetOkButtonLabel(L"Search");
    // Cancelled, it fails with ERROR_CANCELLED.
    if (FAILED(dialog->Show(nullptr))) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
    auto folder = platform::toUtf8(path);
    // The shell allocated this string for the caller, so it is freed here, once its UTF-8 copy
    // exists.
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

void chooseFolder(const std::wstring& title, std::function<void(std::optional<std::string>)> chosen) {
    // exchange tests and sets in one step, so of two simultaneous calls just one gets through.
    if (showing.exchange(true)) return chosen(std::nullopt);
    std::thread([title, chosen = std::move(chosen)] {
        auto folder = showFolderDialog(title);
        // Cleared before the callback, so that `chosen` may itself open the next dialog.
        showing.store(false);
        chosen(std::move(folder));
    }).detach();
}

}  // namespace varnelo::desktop
