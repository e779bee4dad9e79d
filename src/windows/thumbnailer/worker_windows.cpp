#include <objbase.h>
#include <windows.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_line/argument_reader.h"
#include "platform/windows/handle_io.h"
#include "thumbnails/thumbnail_maker.h"
#include "thumbnails/worker_protocol.h"

namespace varnelo::thumbnails {

namespace {

constexpr std::string_view kUsage =
    "Usage: varnelo-thumbnailer [--idle-seconds N]\n"
    "Makes thumbnails for varnelo-desktop-server, which starts it: one request a line on standard input,\n"
    "one answer a line on standard output. Ends when its input ends, or after N seconds without a request\n"
    "(default 30).\n";

constexpr int kDefaultIdleSeconds = 30;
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

// COM for WIC, on the one thread that decodes.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool ready() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

std::string answer(std::string_view line, const MakerLimits& limits) {
    const auto request = readRequest(line);
    if (!request) return writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "not a request line"));
    auto made = makeThumbnail(request->path, limits);
    if (!made) {
        return writeAnswer(failAnswer(request->id, made.error().reason, std::move(made.error().text)));
    }
    return writeAnswer(okAnswer(request->id, std::move(*made)));
}

}  // namespace

int runThumbnailWorker(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    static constexpr command_line::Option kOptions[] = {{.name = "--idle-seconds", .takesValue = true}};
    command_line::ArgumentReader reader(words, kOptions, command_line::Style::Extended);
    int idleSeconds = kDefaultIdleSeconds;
    while (const auto argument = reader.next()) {
        if (argument->kind == command_line::Argument::Kind::Help) {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (argument->kind != command_line::Argument::Kind::Option) {
            std::fprintf(stderr, "varnelo-thumbnailer: cannot take '%.*s'\n%s", static_cast<int>(argument->word.size()),
                         argument->word.data(), kUsage.data());
            return 2;
        }
        const auto value = argument->value;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), idleSeconds);
        if (error != std::errc{} || end != value.data() + value.size() || idleSeconds <= 0) {
            std::fprintf(stderr, "varnelo-thumbnailer: --idle-seconds takes a number of seconds above 0, not '%.*s'\n",
                         static_cast<int>(value.size()), value.data());
            return 2;
        }
    }

    lowerPriority();
    // A crash ends the worker at once, without the system's dialog; a drive
    // without a disk fails a read instead of asking the user for one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const ComApartment com;
    if (!com.ready()) {
        std::fputs("varnelo-thumbnailer: cannot initialize COM\n", stderr);
        return 1;
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    auto input = std::make_shared<Input>();
    std::thread(Input::read, input, GetStdHandle(STD_INPUT_HANDLE)).detach();

    const MakerLimits limits;
    std::string pending;
    for (;;) {
        // Whole lines first, each answered before more is read.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string reply = answer(std::string_view(pending).substr(0, newline), limits);
            pending.erase(0, newline + 1);
            if (!platform::writeAll(output, reply)) return 1;
        }
        if (pending.size() > kMaxLine) {
            if (!platform::writeAll(
                    output, writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "the line is too long")))) {
                return 1;
            }
            pending.clear();
        }
        std::unique_lock lock(input->mutex);
        const bool more = input->arrived.wait_for(lock, std::chrono::seconds(idleSeconds),
                                                  [&] { return !input->bytes.empty() || input->ended; });
        if (!more) return 0;                 // idle long enough
        if (input->bytes.empty()) return 0;  // its input ended
        pending += input->bytes;
        input->bytes.clear();
    }
}

}  // namespace varnelo::thumbnails
