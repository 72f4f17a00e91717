// The floor velk-zuzo's start-up and bridge are measured against: a GTK window with
// one web view (hardware acceleration off, as in velk-zuzo), a page served from a
// custom scheme, and a script-message handler that answers at once on the main
// thread. Nothing else: no bridge table, no call threads, no session, no bus. The
// page marks its first call the way velk-zuzo's bridge does ("velk:call <op>"), so
// one runner reads both.
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bare window</title></head>
<body style="background:#111827;color:#f3f4f6"><p id="app">bare window</p>
<script>
  const handler = window.webkit.messageHandlers.bare;
  window.bare = (text) => handler.postMessage(text);
  performance.mark('velk:call GetSession');
  handler.postMessage('GetSession').then((text) => {
    performance.mark('velk:reply GetSession');
    document.getElementById('app').textContent = text;
  });
</script></body></html>)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// Every message gets the same small reply, so a loop of posts measures the bare
// round trip through WebKit's IPC.
gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":{"signed_in":false}})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(onMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  // The same rendering path as velk-zuzo's web view, so the two differ only in
  // what velk-zuzo adds: with GL the web process alone costs more than all of that.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
