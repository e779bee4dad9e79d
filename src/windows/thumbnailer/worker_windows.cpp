#include <objbase.h>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/com.h"
#include "platform/windows/handle_io.h"
#include "thumbnails/thumbnail_maker.h"
#include "thumbnails/worker_session.h"

namespace varnelo::thumbnails {

namespace {

// A request line longer than this is no path (32767 UTF-16 units, escaped
// three times over at most).
constexpr std::size_t kMaxLine = 128 << 10;

// The idle class for the processor, and background mode, which also puts its
// disk and memory use behind everyone else's: the user's own work goes
// first. Either may be refused; the thumbnails are then merely made sooner.
void lowerPriority() {
    (void)SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    (void)SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
}

// What standard input brought, read on a thread of its own: a pipe cannot be
// waited on with a timeout, and the worker must end after its idle time.
// Shared with that thread, which is never joined (it may be blocked in a read
// when the worker ends), so it lives as long as either needs it.
struct Input {
    std::mutex mutex;
    std::condition_variable arrived;
    std::string bytes;
    bool ended = false;

    static void read(std::shared_ptr<Input> input, HANDLE handle) {
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            const bool ok = ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
            std::lock_guard lock(input->mutex);
            if (!ok || got == 0) {
                input->ended = true;
                input->arrived.notify_one();
                return;
            }
            input->bytes.append(buffer, got);
            input->arrived.notify_one();
        }
    }
};

}  // namespace

int runThumbnailWorker(int argc, char** argv) {
    const auto read = readWorkerCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto idle = std::get<WorkerSettings>(read).idle;

    lowerPriority();
    // A crash ends the worker at once, without the system's dialog; a drive
    // without a disk fails a read instead of asking the user for one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // COM for WIC, on the one thread that decodes.
    const platform::ComApartment com(COINIT_MULTITHREADED);
    if (!com.ready()) {
        std::fputs("varnelo-thumbnailer: cannot initialize COM\n", stderr);
        return 1;
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    auto input = std::make_shared<Input>();
    std::thread(Input::read, input, GetStdHandle(STD_INPUT_HANDLE)).detach();

    const MakerLimits limits;
    RequestLines lines([&](const std::string& path) { return makeThumbnail(path, limits); }, kMaxLine);
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(input->mutex);
            const bool more =
                input->arrived.wait_for(lock, idle, [&] { return !input->bytes.empty() || input->ended; });
            if (!more) return 0;                 // idle long enough
            if (input->bytes.empty()) return 0;  // its input ended
            bytes = std::exchange(input->bytes, {});
        }
        if (!platform::writeAll(output, lines.feed(bytes))) return 1;
    }
}

}  // namespace varnelo::thumbnails
