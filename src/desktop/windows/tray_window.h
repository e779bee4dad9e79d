#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "result/result.h"

namespace varnelo::desktop {

// The tray icon with its menu, and the program's one window: hidden, it
// receives the icon's messages and the requests of later launches (see
// single_instance.h). Runs on the thread that creates it, the main thread.
class TrayWindow {
public:
    struct Handlers {
        std::function<void()> openControlPanel;  // the menu's first entry, and a later launch
        std::function<void()> openHistory;       // "Download History", and a later `--history`
        std::function<void()> quit;              // the menu's "Quit", and `--quit`
    };

    // Creates the window and adds the icon; nothing, and `error` says why,
    // when the window cannot be made. An icon the system does not take yet
    // (no task bar) is added when the task bar says it is there.
    static Result<std::unique_ptr<TrayWindow>> create(Handlers handlers);
    ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    // The thread's message loop, for the rest of the process.
    void run();

private:
    explicit TrayWindow(Handlers handlers) : handlers_(std::move(handlers)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool addIcon();
    void showMenu();

    Handlers handlers_;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;
    UINT taskbarCreated_ = 0;
};

}  // namespace varnelo::desktop
