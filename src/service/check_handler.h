#pragma once

#include "http/request_context.h"
#include "log/event_log.h"
#include "store/store.h"

namespace varnelo::service {

// GET /check?url=...: whether the URL was saved and its file is still there.
// Answers "new", "present" (with path and id) or "missing" (with the old path;
// the stale record is deleted and the fact logged). Runs on an event loop and
// never waits there: a lookup that has to wait for another program's lock
// defers the reply, which then comes from the store's own thread.
void handleCheck(http::RequestContext& context, store::Store* store, log::EventLog& log);

}  // namespace varnelo::service
