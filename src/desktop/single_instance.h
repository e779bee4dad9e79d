#pragma once

#include <functional>
#include <memory>

#include "result/result.h"

namespace varnelo::desktop {

// One instance per user session. The first instance registers itself and is
// told when a later launch wants its panel shown, its download history
// opened, or it to quit; later
// launches only pass their request on. Linux registers on the session bus;
// Windows holds a named mutex, and the requests reach the tray's window.
class SingleInstance {
public:
    struct Handlers {
        std::function<void()> show;
        std::function<void()> history;
        std::function<void()> quit;
    };
    // What a later launch asks of the instance that runs.
    enum class Ask { Show, History, Quit, Nothing };
    enum class Role {
        Primary,    // no other instance runs: this one serves the requests
        Forwarded,  // another instance runs and has been sent the request
        Unreached,  // another instance runs but did not take the request
    };

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Registers this process, or passes `ask` on to the instance that runs
    // (a quit waits, a while, until it has ended). Fails with why the check
    // could not be made, such as no session bus: there is nothing to ask, and
    // the program may run without the check.
    Result<Role> claim(Ask ask, Handlers handlers);

private:
    struct Registration;
    std::unique_ptr<Registration> registration_;
};

}  // namespace varnelo::desktop
