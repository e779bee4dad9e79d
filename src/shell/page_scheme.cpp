/*
 * Answers WebKit's requests for the page's scheme from the embedded tree, without touching disk or
 * network. `registerPageScheme` hands WebKit the tree as plain user data, and `servePageRequest`
 * gets it back with each request. `isPageUri` decides here what may be served.
 */
#include "shell/page_scheme.h"

#include <cstring>

#include "glib/glib_handles.h"

namespace varnelo::shell {
namespace {

void servePageRequest(WebKitURISchemeRequest* request, gpointer tree) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A foreign address and a path that the tree lacks both end up empty, and so get the same
    // not-found error.
    const auto file = isPageUri(uri)
                          ? static_cast<const PageTree*>(tree)->open(webkit_uri_scheme_request_get_path(request))
                          : std::nullopt;
    if (!file) {
        glib::GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not part of the page: %s", uri));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The stream takes its own reference to the bytes, so WebKit can go on reading after `file` is
    // gone.
    glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(file->content.get()));
    glib::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(file->content.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), file->mimeType.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool isPageUri(const char* uri) {
    return uri != nullptr && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0;
}

void registerPageScheme(WebKitWebContext* context, const PageTree& tree) {
    // The cast only fits the tree into a gpointer; it is read as const again. With no destroy
    // function given, the context does not own it.
    webkit_web_context_register_uri_scheme(context, kPageScheme, servePageRequest,
                                           const_cast<PageTree*>(&tree), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace varnelo::shell
