/*
 * Starts programs through CreateProcessW, either let go at once or tied to a job object. Both ways
 * share createProcess, which returns owning handles; closing them does not end the program. The
 * job way creates the program suspended, puts it in the job and only then lets it run. Failures
 * come back as false, with the reason left in GetLastError().
 */
#include <windows.h>

#include <optional>

#include "platform/windows/command_line_windows.h"
#include "platform/windows/process_start.h"
#include "platform/windows/utf16.h"

namespace varnelo::platform {
namespace {

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

std::optional<StartedProcess> createProcess(const std::wstring& program, std::span<const std::string> arguments,
                                            DWORD flags) {
    // Not const: CreateProcessW may write into the command line buffer it is given.
    auto commandLine = toUtf16(quoteWindowsCommandLine(arguments));
    if (!commandLine) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Without this program's console, so that its Ctrl+C or its closing never
    // reaches the started program.
    if (!CreateProcessW(program.c_str(), commandLine->data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | flags,
                        nullptr, nullptr, &startup, &process)) {
        return std::nullopt;
    }
    return StartedProcess{UniqueHandle(process.hProcess), UniqueHandle(process.hThread)};
}

}  // namespace

bool startDetachedProcess(const std::wstring& program, std::span<const std::string> arguments) {
    // The process and thread handles close as the temporary result goes, and the program runs on.
    return createProcess(program, arguments, 0).has_value();
}

KillOnCloseJob::KillOnCloseJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
    // No breakaway flag: neither the processes nor theirs may leave the job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ && SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return;
    }
    // Read before the job is dropped, since closing its handle may change the last error; start()
    // sets it again for its caller.
    jobError_ = GetLastError();
    job_ = UniqueHandle();
}

bool KillOnCloseJob::start(const std::wstring& program, std::span<const std::string> arguments) {
    if (!job_) {
        SetLastError(jobError_);
        return false;
    }
    // Held before its first instruction, so that nothing it starts is
    // outside the job.
    const auto started = createProcess(program, arguments, CREATE_SUSPENDED);
    if (!started) return false;
    if (!AssignProcessToJobObject(job_.get(), started->process.get()) ||
        ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
        // Saved first, as TerminateProcess may overwrite it. The process has to be ended here: it
        // is still suspended, and one that never entered the job would not end with it.
        const DWORD error = GetLastError();
        TerminateProcess(started->process.get(), 1);
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace varnelo::platform
