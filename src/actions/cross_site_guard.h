#pragma once

#include "http/request_context.h"
#include "log/event_log.h"

namespace varnelo::actions {

// Request layer in front of "/open" and "/show". With the service's open
// cross-origin headers, any web page could otherwise make the desktop open,
// and so run, any file. Only the browser extension and local programs get
// through: a request is refused when it carries an Origin that is not an
// extension's (chrome-extension, moz-extension, safari-web-extension), or when
// its Sec-Fetch-Site is "cross-site", "same-site" or "same-origin" without
// such an Origin. A refused request gets 403 {"error":"cross_site_request"}
// and goes no further.
http::Handler crossSiteGuard(log::EventLog& log);

}  // namespace varnelo::actions
