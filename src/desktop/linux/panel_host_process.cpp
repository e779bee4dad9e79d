#include "desktop/linux/panel_host_process.h"

#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "linux/glib/glib_handles.h"
#include "linux/panel_host/host_messages.h"
#include "platform/free_memory.h"
#include "platform/unique_fd.h"
#include "text/percent_encoding.h"

namespace varnelo::desktop {

using panel_host::kChannelDescriptor;

struct PanelHostProcess::Running {
    GPid pid = 0;
    std::unique_ptr<glib::LineChannel> channel;
    // The folder dialog's answer, owed until it comes; a host that ends
    // owes none.
    std::function<void(std::optional<std::string>)> folderChosen;

    ~Running() {
        if (folderChosen) folderChosen(std::nullopt);
    }
};

namespace {

// Why a process ended, from its wait status.
std::string howItEnded(gint status) {
    // WEXITSTATUS means something only after a normal exit, so a signal is ruled out first:
    // SIGKILL gives "killed by signal 9".
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

// "<width> <height>" of the history's closed window.
std::optional<WindowSize> reportedSize(std::string_view text) {
    WindowSize size;
    const char* end = text.data() + text.size();
    const auto width = std::from_chars(text.data(), end, size.width);
    if (width.ec != std::errc() || width.ptr == end || *width.ptr != ' ') return std::nullopt;
    const auto height = std::from_chars(width.ptr + 1, end, size.height);
    if (height.ec != std::errc() || height.ptr != end) return std::nullopt;
    return size;
}

}  // namespace

PanelHostProcess::PanelHostProcess(Kind kind, std::string executable, glib::UiQueue& queue, Hooks hooks)
    : kind_(kind), executable_(std::move(executable)), queue_(queue), hooks_(std::move(hooks)) {}

PanelHostProcess::~PanelHostProcess() {
    if (graceTimer_ != 0) g_source_remove(graceTimer_);
}

void PanelHostProcess::show() {
    queue_.post([this] { showNow(); });
}

void PanelHostProcess::hide() {
    queue_.post([this] {
        // The history's window is closed by its user alone.
        if (!running_ || kind_ == Kind::History) return;
        running_->channel->send(panel_host::kHide);
        if (graceTimer_ == 0) graceTimer_ = g_timeout_add_seconds(kGraceSeconds, &PanelHostProcess::onGraceOver, this);
    });
}

void PanelHostProcess::unminimise() {
    queue_.post([this] {
        if (running_) running_->channel->send(panel_host::kUnminimise);
    });
}

void PanelHostProcess::chooseFolder(std::function<void(std::optional<std::string>)> chosen) {
    queue_.post([this, chosen = std::move(chosen)]() mutable {
        if (!running_ || running_->folderChosen) return chosen(std::nullopt);
        running_->folderChosen = std::move(chosen);
        running_->channel->send(panel_host::kChooseFolder);
    });
}

void PanelHostProcess::showNow() {
    // The pending end is cancelled first, or it would close the panel just shown. Zeroing the id
    // lets the next hide arm a new timer.
    if (graceTimer_ != 0) g_source_remove(std::exchange(graceTimer_, 0));
    if (running_) {
        running_->channel->send(panel_host::kShow);
        return;
    }
    start();
}

void PanelHostProcess::start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        hooks_.onHostFailure(fmt::format("cannot make its channel: {}", std::strerror(errno)));
        return;
    }
    platform::UniqueFd ours(ends[0]);
    const platform::UniqueFd theirs(ends[1]);
    const int source[] = {theirs.get()};
    const int target[] = {kChannelDescriptor};
    std::vector<std::string> words{executable_};
    if (kind_ == Kind::History) {
        const WindowSize size = hooks_.openingSize();
        words.emplace_back(panel_host::kHistoryArgument);
        words.push_back(fmt::format("{}x{}", size.width, size.height));
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* failure = nullptr;
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                          -1, -1, -1, source, target, 1, &pid, nullptr, nullptr, nullptr, &failure)) {
        const glib::GErrorPtr error(failure);
        hooks_.onHostFailure(fmt::format("cannot start {}: {}", executable_, error->message));
        return;
    }
    running_ = std::make_unique<Running>();
    running_->pid = pid;
    running_->channel = std::make_unique<glib::LineChannel>(
        ours.release(), glib::LineChannel::Handlers{
                            .onLine = [this](std::string_view line) { onLine(line); },
                            // Its exit is what counts; the watch below reports it.
                            .onEnd = [] {},
                        });
    g_child_watch_add(pid, &PanelHostProcess::onExit, this);
    running_->channel->send(std::string(panel_host::kOpen) + hooks_.newUrl());
}

void PanelHostProcess::end() {
    // The channel's end ends the host; its exit is then expected.
    running_.reset();
}

// The channel is in the middle of its call to onLine and must outlive it: it
// goes from the main loop, at once after. A show meanwhile starts a new host.
void PanelHostProcess::endAfterThisLine() {
    g_idle_add(
        [](gpointer ended) {
            delete static_cast<Running*>(ended);
            return G_SOURCE_REMOVE;
        },
        running_.release());
}

void PanelHostProcess::onLine(std::string_view line) {
    if (line == panel_host::kCloseRequest) {
        hooks_.onCloseRequest();
    } else if (line.starts_with(panel_host::kClosed)) {
        // Off the screen already; the host goes now, whatever the panel's
        // grace period, so that nothing of it stays.
        if (const auto size = reportedSize(line.substr(panel_host::kClosed.size()))) hooks_.onClosed(*size);
        endAfterThisLine();
    } else if (line.starts_with(panel_host::kWebProcessFailure)) {
        hooks_.onWebProcessFailure(std::string(line.substr(panel_host::kWebProcessFailure.size())));
    } else if (line.starts_with(panel_host::kFolder) || line == panel_host::kNoFolder) {
        auto chosen = std::exchange(running_->folderChosen, {});
        if (!chosen) return;
        std::optional<std::string> folder;
        if (line.starts_with(panel_host::kFolder)) {
            folder = text::percentDecode(line.substr(panel_host::kFolder.size()), text::Plus::Kept);
        }
        chosen(std::move(folder));
    }
}

gboolean PanelHostProcess::onGraceOver(gpointer self) {
    auto* host = static_cast<PanelHostProcess*>(self);
    // Returning G_SOURCE_REMOVE destroys the timer, so its id is forgotten here; a stale one would
    // stop later hides from arming another.
    host->graceTimer_ = 0;
    host->end();
    return G_SOURCE_REMOVE;
}

// Every host is reaped here; only the end of the one the program still talks
// to is a surprise (one told to end no longer has a channel).
void PanelHostProcess::onExit(GPid pid, gint status, gpointer self) {
    g_spawn_close_pid(pid);
    auto* host = static_cast<PanelHostProcess*>(self);
    if (host->running_ && host->running_->pid == pid) {
        host->running_.reset();
        host->hooks_.onHostFailure(fmt::format("ended unexpectedly ({})", howItEnded(status)));
    }
    // What the web engine held is given back to the system, not kept for
    // the next panel.
    platform::returnFreedMemory();
}

}  // namespace varnelo::desktop
