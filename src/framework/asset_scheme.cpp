/*
 * Serves embedded assets to WebKit through a custom URI scheme. register_asset_scheme installs
 * on_scheme_request with the App as user data, and each request path goes through serve_asset. The
 * resulting bytes are wrapped in GBytes, a memory input stream and a 200 response that carries the
 * content type and, for pages, a Content-Security-Policy header. A missing asset or a thrown
 * std::exception finishes the request with a not-found error instead.
 */
#include "framework/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/handles.h"

namespace brevano::framework {
namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// It is marked noexcept because WebKit calls it from C, and the try block turns exceptions into
// request errors.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
  auto* app = static_cast<App*>(user_data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(embedded_assets(), path ? path : "/", app->config().content_security_policy);
    if (!served) {
      fail_request(request, "not found");
      return;
    }
    // The stream takes its own copy of the bytes; GBytes frees them with the stream.
    auto* heap = new std::string(std::move(served->bytes));
    GBytesPtr bytes(g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    std::string content_type = served->mime_type;
    // Text types get an explicit charset, e.g. "text/css" becomes "text/css; charset=utf-8"; the
    // same value goes into both the response field and the header set.
    if (content_type.rfind("text/", 0) == 0) content_type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (served->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (const std::exception& e) {
    fail_request(request, e.what());
  }
}

}  // namespace

void register_asset_scheme(App& app, WebKitWebContext* context) {
  const std::string& scheme = app.config().scheme;
  // No destroy notify is passed, so the App must outlive the context, which keeps only the raw
  // pointer.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace brevano::framework
