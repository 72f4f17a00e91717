#include "base/log.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string text;
};

// Main thread only, like everything WebKit.
void deliverReply(PendingReply* r) {
  JSCValue* value = jsc_value_new_string(r->js, r->text.c_str());
  webkit_script_message_reply_return_value(r->reply, value);
  g_object_unref(value);
}

void freeReply(PendingReply* r) {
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
  // WebKit does not say which frame posted a message; the key, which only the bridge
  // script in the top frame holds, does.
  std::string_view posted(raw);
  const bool keyed = posted.starts_with(callKey_);
  std::string text(keyed ? posted.substr(callKey_.size()) : std::string_view());
  g_free(raw);
  if (!keyed) {
    webkit_script_message_reply_return_error_message(reply, "velk bridge: call refused");
    return;
  }
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
  // Each call runs on a thread of its own, so a slow operation never holds up the
  // window or other calls.
  bool taken = calls_.run([bridge = bridge_, pending, text = std::move(text)] {
    // Whatever happens, the page gets an answer: an exception leaving this thread
    // would end the whole process.
    try {
      pending->text = bridge->dispatch(text);
    } catch (...) {
      log::line("velk bridge: call failed");
      pending->text = R"({"ok":false,"error":"velk bridge: call failed"})";
    }
    onMainThread([pending] {
      deliverReply(pending);
      freeReply(pending);
    });
  });
  if (!taken) {  // the window is closing
    webkit_script_message_reply_return_error_message(reply, "velk bridge: call refused");
    freeReply(pending);
  }
}

bool Shell::waitForCalls(std::chrono::milliseconds limit) { return calls_.waitIdle(limit); }

void Shell::endCalls() { calls_.close(); }

}  // namespace velk::shell
