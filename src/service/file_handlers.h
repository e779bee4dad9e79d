#pragma once

#include "http/request_context.h"
#include "log/event_log.h"
#include "platform/launcher.h"

namespace varnelo::service {

// GET "/open": opens the file or folder named by the query parameter "path"
// with its default application. Replies {"status":"opened"}, or 404
// {"error":"file_not_found","exists":false} when the cleaned path does not
// exist; writes nothing when "path" is absent or empty.
void openFile(http::RequestContext& ctx, platform::Launcher& launcher, log::EventLog& log);

// GET "/show": the same, revealing the path in the file manager and replying
// {"status":"shown"}.
void showFolder(http::RequestContext& ctx, platform::Launcher& launcher, log::EventLog& log);

}  // namespace varnelo::service
