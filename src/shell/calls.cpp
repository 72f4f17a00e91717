#include "base/log.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string text;
};

gboolean deliverReply(gpointer p) {
  auto* r = static_cast<PendingReply*>(p);
  JSCValue* value = jsc_value_new_string(r->js, r->text.c_str());
  webkit_script_message_reply_return_value(r->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

void freeReply(gpointer p) {
  auto* r = static_cast<PendingReply*>(p);
  webkit_script_message_reply_unref(r->reply);
  g_object_unref(r->js);
  delete r;
}

}  // namespace

void Shell::handleCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (view_ == nullptr || !isAppURI(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "velk bridge: call refused");
    return;
  }
  char* raw = jsc_value_to_string(message);
  std::string text = raw;
  g_free(raw);
  // WebKit does not say which frame posted a message; the key, which only the bridge
  // script in the top frame holds, does.
  if (!text.starts_with(callKey_)) {
    webkit_script_message_reply_return_error_message(reply, "velk bridge: call refused");
    return;
  }
  text.erase(0, callKey_.size());
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
  // Each call runs on a thread of its own, so a slow operation never holds up the
  // window or other calls.
  calls_->run([bridge = bridge_, pending, text = std::move(text)] {
    // Whatever happens, the page gets an answer: an exception leaving this thread
    // would end the whole process.
    try {
      pending->text = bridge->dispatch(text);
    } catch (...) {
      log::line("velk bridge: call failed");
      pending->text = R"({"ok":false,"error":"velk bridge: call failed"})";
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliverReply, pending, freeReply);
  });
}

bool Shell::waitForCalls(std::chrono::milliseconds limit) { return calls_->waitIdle(limit); }

}  // namespace velk::shell
