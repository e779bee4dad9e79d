#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/command_line_windows.h"
#include "platform/windows/handle_io.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error.h"
#include "thumbnails/worker_process.h"

namespace varnelo::thumbnails {

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueHandle;

// How long a terminated worker is waited for; TerminateProcess only starts
// its end.
constexpr DWORD kTerminateWait = 5000;

std::string describeExit(DWORD code) {
    // A crash ends a process with the exception's code (0xC0000005 for an
    // access violation); abort() exits with 3.
    if (code >= 0xC0000000u) return fmt::format("ended by exception 0x{:08X}", code);
    return fmt::format("exit status {}", code);
}

std::string lastError(std::string_view what) {
    return fmt::format("{}: {}", what, platform::windowsErrorMessage(GetLastError()));
}

// The attribute list that names the handles the worker inherits, and no
// other: CreateProcessW with bInheritHandles alone would hand it every
// inheritable handle this program holds.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialized_ = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            list_ = list;
        }
    }
    ~HandleList() {
        if (initialized_)
            DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    // Nothing when the system refused the list.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A name no other pipe of this program has; FILE_FLAG_FIRST_PIPE_INSTANCE
// makes sure no one else made it first.
std::wstring pipeName() {
    static std::atomic<unsigned> counter = 0;
    return L"\\\\.\\pipe\\varnelo-thumbnailer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

}  // namespace

struct WorkerProcess::Parts {
    UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto-reset: one interrupt, one wake
    UniqueHandle readDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle process;
    UniqueHandle input;   // our end of its standard input: an anonymous pipe, written synchronously
    UniqueHandle output;  // our end of its standard output: a named pipe read overlapped, for deadlines
    std::string received;

    void forget() {
        process = UniqueHandle();
        input = UniqueHandle();
        output = UniqueHandle();
        received.clear();
    }

    // Waits for the worker's end up to `grace`, then terminates it; its exit
    // code.
    DWORD waitForEnd(std::chrono::milliseconds grace) {
        const auto wait = static_cast<DWORD>(std::clamp<long long>(grace.count(), 0, 60'000));
        if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), kTerminateWait);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        forget();
        return code;
    }
};

WorkerProcess::WorkerProcess() : parts_(std::make_unique<Parts>()) {}

WorkerProcess::~WorkerProcess() {
    if (running()) kill();
}

bool WorkerProcess::running() const { return static_cast<bool>(parts_->process); }

bool WorkerProcess::endedMeanwhile() {
    if (!running() || WaitForSingleObject(parts_->process.get(), 0) != WAIT_OBJECT_0) return false;
    parts_->forget();
    return true;
}

Result<void> WorkerProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty()) return Failure{"no worker to start"};
    const auto program = platform::toWindowsPath(argv[0]);
    auto commandLine = platform::toUtf16(platform::quoteWindowsCommandLine(argv));
    if (!program || !commandLine) return Failure{fmt::format("cannot start {}: the name is not valid text", argv[0])};

    // Our ends are never inheritable; the worker's are, for the handle list
    // below, which alone decides what it gets.
    SECURITY_ATTRIBUTES inheritable{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    HANDLE theirInputRaw = nullptr;
    HANDLE ourInputRaw = nullptr;
    if (!CreatePipe(&theirInputRaw, &ourInputRaw, &inheritable, 0)) {
        return Failure{lastError("cannot make the worker's input")};
    }
    UniqueHandle theirInput(theirInputRaw);
    UniqueHandle ourInput(ourInputRaw);
    SetHandleInformation(ourInput.get(), HANDLE_FLAG_INHERIT, 0);

    // Anonymous pipes cannot be read overlapped, and a read that can be
    // given up at a deadline or on interrupt() needs that: the output is a
    // named pipe of one instance that only this machine may open, opened by
    // us for the worker before it starts.
    const std::wstring name = pipeName();
    UniqueHandle ourOutput(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 << 10, 0, nullptr));
    if (!ourOutput) return Failure{lastError("cannot make the worker's output")};
    UniqueHandle theirOutput(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirOutput) return Failure{lastError("cannot open the worker's output")};

    // The program's standard error, when it has one, so that what the worker
    // says there is not lost; a copy, since the original need not be
    // inheritable.
    UniqueHandle theirError;
    if (const HANDLE error = GetStdHandle(STD_ERROR_HANDLE); error != nullptr && error != INVALID_HANDLE_VALUE) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            theirError = UniqueHandle(copy);
        }
    }

    std::vector<HANDLE> inherited{theirInput.get(), theirOutput.get()};
    if (theirError) inherited.push_back(theirError.get());
    const HandleList handleList(inherited);
    if (handleList.get() == nullptr) return Failure{lastError("cannot name the worker's handles")};

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = theirInput.get();
    startup.StartupInfo.hStdOutput = theirOutput.get();
    startup.StartupInfo.hStdError = theirError ? theirError.get() : nullptr;
    startup.lpAttributeList = handleList.get();
    PROCESS_INFORMATION started{};
    // No console window for a console program; the idle class from its first
    // instruction (the worker adds background mode for its disk and memory).
    const DWORD flags =
        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | IDLE_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(program->c_str(), commandLine->data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
        return Failure{lastError(fmt::format("cannot start {}", argv[0]))};
    }
    CloseHandle(started.hThread);
    parts_->process = UniqueHandle(started.hProcess);
    parts_->input = std::move(ourInput);
    parts_->output = std::move(ourOutput);
    parts_->received.clear();
    // The worker's ends close here: its output ends when the worker does.
    return {};
}

bool WorkerProcess::send(std::string_view bytes) {
    // A worker gone fails the write (ERROR_NO_DATA); there is no signal to
    // fear on Windows.
    return running() && platform::writeAll(parts_->input.get(), bytes);
}

WorkerProcess::Read WorkerProcess::readLine(std::string& line, Clock::time_point deadline) {
    if (!running()) return Read::Ended;
    char buffer[4096];
    for (;;) {
        if (const auto newline = parts_->received.find('\n'); newline != std::string::npos) {
            line.assign(parts_->received, 0, newline);
            parts_->received.erase(0, newline + 1);
            return Read::Line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Read::TimedOut;

        OVERLAPPED overlapped{};
        overlapped.hEvent = parts_->readDone.get();
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        DWORD waited = WAIT_OBJECT_0;
        if (!ReadFile(parts_->output.get(), buffer, sizeof buffer, nullptr, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) return Read::Ended;  // ERROR_BROKEN_PIPE: it ended
            const HANDLE events[] = {parts_->readDone.get(), parts_->wake.get()};
            waited = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(std::min<long long>(left, 60'000)));
            if (waited != WAIT_OBJECT_0) CancelIoEx(parts_->output.get(), &overlapped);
        }
        // Waited for in every case: the buffer is the system's until the
        // read is over, and what a read cancelled too late brought is kept.
        if (GetOverlappedResult(parts_->output.get(), &overlapped, &got, TRUE)) {
            parts_->received.append(buffer, got);
        } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
            return Read::Ended;
        }
        if (waited == WAIT_OBJECT_0 + 1) return Read::Interrupted;
        if (waited == WAIT_FAILED) return Read::Ended;
    }
}

void WorkerProcess::finish(std::chrono::milliseconds grace) {
    if (!running()) return;
    parts_->input = UniqueHandle();  // its input ends
    parts_->waitForEnd(grace);
}

void WorkerProcess::kill() {
    if (!running()) return;
    TerminateProcess(parts_->process.get(), 1);
    parts_->waitForEnd(std::chrono::milliseconds(kTerminateWait));
}

std::string WorkerProcess::reap(std::chrono::milliseconds grace) {
    if (!running()) return "not running";
    return describeExit(parts_->waitForEnd(grace));
}

void WorkerProcess::interrupt() { SetEvent(parts_->wake.get()); }

}  // namespace varnelo::thumbnails
