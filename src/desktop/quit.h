#pragma once

namespace varnelo::desktop {

// The program's one way out at the user's request: the tray's Quit, `--quit`
// from another launch and the end of the session all come here. The first
// request in the life of the process ends it at once with exit status 0: the
// service is not stopped gracefully, no settings are written and nothing else
// is cleaned up, so what is on disk stays as it was. A later request (only
// another thread can make one while the first is on its way) does nothing.
void requestQuit();

// Ends this process at once with status 0: no destructors of objects that
// other threads use, no handlers registered to run at exit. Each system's own.
void endProcessNow();

}  // namespace varnelo::desktop
