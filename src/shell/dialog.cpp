#include <future>

#include "base/format.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

namespace {

struct DialogRequest {
  GtkWindow* parent;
  std::string title;
  std::vector<FileFilter> filters;
  std::promise<std::string> answer;
};

using RequestRef = std::shared_ptr<DialogRequest>;

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& req = *static_cast<RequestRef*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  req->answer.set_value(path);
  g_object_unref(dialog);
}

gboolean showDialog(gpointer data) {
  auto& req = *static_cast<RequestRef*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(req->title.c_str(), req->parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  for (auto& f : req->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (auto& pattern : f.patterns) {
      // "*.*" means every file, also those without an extension.
      gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new RequestRef(req),
                        [](gpointer p, GClosure*) { delete static_cast<RequestRef*>(p); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::string> Shell::openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) {
  if (g_main_context_is_owner(g_main_context_default())) return fail("file dialog: called on the main thread");
  {
    std::lock_guard lock(eventsMu_);
    if (closed_ || window_ == nullptr) return fail("file dialog: window closed");
  }
  auto req = std::make_shared<DialogRequest>(DialogRequest{window_, title, filters, {}});
  auto answer = req->answer.get_future();
  // The request is shared with the dialog, so an answer that comes after this call
  // gave up (the window closed) still finds it.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT, showDialog, new RequestRef(req), [](gpointer p) { delete static_cast<RequestRef*>(p); });
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (ctx_.done()) return fail("file dialog: window closed");
  }
  return answer.get();
}

}  // namespace velk::shell
