#pragma once

#include <gio/gio.h>

#include <functional>

#include "glib/glib_handles.h"
#include "result/result.h"

namespace varnelo::desktop {

// One instance per user session, over the session bus. The first instance
// owns the name and is told when another launch wants its window shown or
// wants it to quit; later launches only pass their request on.
class SingleInstance {
public:
    struct Handlers {
        std::function<void()> show;
        std::function<void()> quit;
    };

    SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role {
        Primary,    // no other instance runs: this one serves the handlers
        Forwarded,  // another instance runs and has been sent the request
    };
    // What a later instance asks of the one that runs.
    enum class Ask { Show, Quit, Nothing };

    // Registers this process, or passes `ask` on to the instance that runs.
    // Fails with why the check could not be made, such as no session bus:
    // there is nothing to ask, and the program runs without the check.
    Result<Role> claim(Ask ask, Handlers handlers);

private:
    static void onActivate(GApplication*, gpointer self);
    static void onQuit(GSimpleAction*, GVariant*, gpointer self);

    Handlers handlers_;
    // Declared after the handlers that its signals call, so that it goes first.
    glib::GObjectPtr<GApplication> application_;
};

}  // namespace varnelo::desktop
