#include "base/format.hpp"
#include "base/handoff.hpp"
#include "shell/downloads.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

constexpr const char* kWindowClosed = "file dialog: window closed";

// Shared by the asking call thread and the main thread that shows the dialog, so an
// answer that comes after the call gave up (the window closed) still finds it.
struct DialogRequest {
  std::weak_ptr<Shell> shell;
  std::string title;
  std::vector<FileFilter> filters;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string saveName;  // proposed by a save dialog
  Handoff<Result<std::string>> answer;
};

using RequestRef = std::shared_ptr<DialogRequest>;

namespace {

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& req = *static_cast<RequestRef*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  req->answer.give(path);
  g_object_unref(dialog);
}

// On the main thread, the only one that reads the window.
void showDialog(const RequestRef& req) {
  auto shell = req->shell.lock();
  GtkWindow* parent = shell ? shell->window() : nullptr;
  if (parent == nullptr) {
    req->answer.give(fail(kWindowClosed));
    return;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(req->title.c_str(), parent, req->action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (req->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), req->saveName.c_str());
  }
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
}

}  // namespace

Result<std::string> Shell::openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) {
  auto req = std::make_shared<DialogRequest>();
  req->title = title;
  req->filters = filters;
  return runDialog(req);
}

Result<std::string> Shell::saveFileDialog(const std::string& title, const std::string& name) {
  auto req = std::make_shared<DialogRequest>();
  req->title = title;
  req->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  req->saveName = proposedSaveName(name);
  return runDialog(req);
}

Result<std::string> Shell::runDialog(const std::shared_ptr<DialogRequest>& req) {
  if (g_main_context_is_owner(g_main_context_default())) return fail("file dialog: called on the main thread");
  {
    std::lock_guard lock(eventsMu_);
    if (closed_) return fail(kWindowClosed);
  }
  req->shell = weak_from_this();
  onMainThread([req] { showDialog(req); });
  // Closing the window ends the context, which wakes this wait.
  auto answer = req->answer.take(ctx_);
  if (!answer) return fail(kWindowClosed);
  return std::move(*answer);
}

}  // namespace velk::shell
