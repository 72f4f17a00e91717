#include <gio/gio.h>

#include <cstring>
#include <string_view>

#include "shell/shell.hpp"

namespace velk::shell {

namespace {

// Only the app origin may load anything; answers may show data: images. No frames at
// all (a same-origin frame would run beside the bridge), and no inline styles: style
// attributes and <style> elements in markup are refused, while styles set through the
// CSSOM (element.style, Svelte's style: directives) still apply.
constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

const char* contentTypeOf(std::string_view path) {
  struct Ext {
    const char* ext;
    const char* type;
  } static constexpr types[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".woff2", "font/woff2"}, {".ico", "image/x-icon"},
  };
  for (auto& t : types) {
    if (path.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* root = static_cast<const std::string*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (!isAppURI(uri.data()) || path.find("..") != std::string_view::npos) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not part of the page");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  std::string resource = *root + std::string(path);
  GError* err = nullptr;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
  if (bytes == nullptr) {
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, contentTypeOf(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentTypeOf(path));
  soup_message_headers_append(headers, "Content-Security-Policy", kCSP);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Module scripts are fetched in CORS mode even from their own origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool isAppURI(const char* uri) {
  std::string_view u = uri ? uri : "";
  std::string_view origin = kAppOrigin;
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

void registerAppScheme(WebKitWebContext* context, const std::string& resourceRoot) {
  auto* root = new std::string(resourceRoot);  // lives as long as the context
  webkit_web_context_register_uri_scheme(context, "app", serve, root, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace velk::shell
