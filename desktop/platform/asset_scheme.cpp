/*
 * Serves the app's scheme from a GResource. A request's URI must begin with the app's origin
 * followed by "/". Its path is mapped by asset_path_for, looked up under "/app/", and answered
 * with the bytes and their content type. Anything that fails along the way gets a plain-text 404.
 * register_asset_scheme passes the resource to WebKit as the handler's data, then marks the scheme
 * secure and CORS-enabled.
 */
#include "desktop/platform/asset_scheme.h"

#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/log.h"
#include "desktop/platform/asset_path.h"
#include "desktop/platform/mime_type.h"
#include "desktop/platform/shell_config.h"

namespace marrowind {
namespace {

// Joined with the relative path: "js/app.js" becomes "/app/js/app.js".
constexpr const char* kResourcePrefix = "/app/";

void finish(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* phrase,
            std::string_view content_type) {
  // The stream takes its own reference to the bytes, so callers still release their body after
  // finish returns.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, phrase);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() reads the type from the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's references to the response and stream once the request has been finished
  // with them.
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_not_found(WebKitURISchemeRequest* request, std::string_view path) {
  // The path is echoed back, so a request to another origin gets the body "Not found: " followed
  // by a newline.
  const std::string text = "Not found: " + std::string(path) + "\n";
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, body, 404, "Not Found", "text/plain; charset=utf-8");
  g_bytes_unref(body);
}

// The request's path when it is addressed to our own origin.
std::optional<std::string_view> own_path(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = std::string(shell::kOrigin) + "/";
  // The trailing "/" matters: a URI whose host only begins with the origin's text, with more
  // characters after it, is refused.
  if (!uri.starts_with(origin)) return std::nullopt;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is read as "/", which asset_path_for turns into index.html.
  return path ? std::string_view(path) : std::string_view("/");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* assets = static_cast<GResource*>(data);
  const auto path = own_path(request);
  // A request to another origin skips the mapping and goes straight to the 404.
  const auto relative = path ? asset_path_for(*path) : std::nullopt;
  if (!relative) {
    finish_not_found(request, path.value_or(""));
    return;
  }
  const std::string resource = kResourcePrefix + *relative;
  GBytes* body =
      g_resource_lookup_data(assets, resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A lookup that finds nothing returns null; no error detail is asked for.
  if (body == nullptr) {
    log_warn("[window] no built-in file for {}", *path);
    finish_not_found(request, *path);
    return;
  }
  finish(request, body, 200, "OK", mime_type_for(*relative));
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, GResource* assets) {
  // No destroy function is given, so registering never releases the resource.
  webkit_web_context_register_uri_scheme(context, shell::kScheme, serve, assets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kScheme);
}

}  // namespace marrowind
