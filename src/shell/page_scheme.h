#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_tree.h"

namespace varnelo::shell {

// The page's private origin: the embedded tree served as varnelo://app/.
inline constexpr const char* kPageScheme = "varnelo";
inline constexpr const char* kPageOrigin = "varnelo://app/";

// True for a URI of the page's own origin.
bool isPageUri(const char* uri);

// Serves `tree` under the page scheme in `context`. The scheme is secure (so
// the page is a secure context) and CORS-enabled (module scripts load with
// the crossorigin attribute). `tree` must outlive the context.
void registerPageScheme(WebKitWebContext* context, const PageTree& tree);

}  // namespace varnelo::shell
