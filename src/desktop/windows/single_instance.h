#pragma once

#include "platform/windows/unique_handle.h"

namespace varnelo::desktop {

// One instance per user session: a mutex in the session's own namespace
// says whether one runs; its window (TrayWindow) takes the requests of later
// launches.
class SingleInstance {
public:
    enum class Role {
        Primary,    // no other instance runs
        Forwarded,  // another one runs and has been sent the request
        Unreached,  // another one runs but its window did not turn up in time
    };
    // What a later launch asks of the one that runs.
    enum class Ask { Show, Quit, Nothing };

    // Quit: ask the running one to end, and wait (a while) until it has;
    // Show: ask it to show its control panel.
    Role claim(Ask ask);

private:
    platform::UniqueHandle mutex_;
};

}  // namespace varnelo::desktop
