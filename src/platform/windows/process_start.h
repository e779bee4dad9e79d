#pragma once

#include <windows.h>

#include <span>
#include <string>

#include "platform/windows/unique_handle.h"

namespace varnelo::platform {

// Starts `program` with `arguments` (its name first), quoted so that the
// system's splitting gives them back, and lets it go: never waited for. On
// failure GetLastError() tells why.
bool startDetachedProcess(const std::wstring& program, std::span<const std::string> arguments);

// A job object for programs that must not outlive this one. The system ends
// every process in the job when the last handle to it closes; this object
// holds the only one, so whichever way this program ends (its own end, a
// crash, TerminateProcess from anyone) the processes end with it. None of them
// may break away, and what they start is in the job too.
class KillOnCloseJob {
public:
    // Without a job (the system refused one) every start fails.
    KillOnCloseJob();

    // As startDetachedProcess, with the program in the job before it runs.
    bool start(const std::wstring& program, std::span<const std::string> arguments);

private:
    UniqueHandle job_;
    DWORD jobError_ = ERROR_SUCCESS;
};

}  // namespace varnelo::platform
