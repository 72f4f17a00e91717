/*
 * Picks where downloads are saved and logs how they end. handleDownloads hooks each new download
 * of a web context: a modal native save dialog, placed over the view's window when it has one,
 * proposes a cleaned-up name. Accepting sets that destination with overwrite allowed; any other
 * answer cancels the download. A failure marks the download so the later "finished" handler logs
 * only downloads that were actually saved, and a user's cancel is not logged.
 */
#include "shell/downloads.hpp"

#include "base/log.hpp"

namespace velk::shell {

// True for data: and blob: URIs, whose content comes from the page itself; a null URI counts as
// empty and gives false.
bool isPageFileURI(const char* uri) {
  std::string_view u = uri ? uri : "";
  return u.starts_with("data:") || u.starts_with("blob:");
}

// Example: " x/ report.pdf " is cut after the last slash, trimmed to "report.pdf" and returned
// unchanged, while "a/.." leaves ".." and gives "download".
std::string proposedSaveName(std::string_view suggested) {
  // The name comes from the service: only its last component is proposed, so it can
  // never point the dialog at another folder.
  auto cut = suggested.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  while (!base.empty() && (base.front() == ' ' || base.front() == '\t')) base.remove_prefix(1);
  while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.remove_suffix(1);
  std::string name;
  // Control bytes and DEL become '_', so "a\tb" gives "a_b"; bytes of 0x80 and up pass through, as
  // the unsigned cast keeps them above 0x20.
  for (char c : base) name += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '_' : c;
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

namespace {

void onSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  char* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (uri != nullptr) {
    // The dialog already asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  // Releases the download reference taken when this handler was connected, then the dialog, which
  // is not used again after its response.
  g_object_unref(download);
  g_object_unref(dialog);
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposedSaveName(suggested ? suggested : "").c_str());
  // The download waits, without blocking the main loop, until the dialog answers.
  g_signal_connect(dialog, "response", G_CALLBACK(onSaveResponse), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // TRUE tells WebKit the destination is decided here, later, in onSaveResponse.
  return TRUE;
}

// "finished" follows "failed" as well; only a download that did not fail was saved.
constexpr const char* kFailedKey = "velk-download-failed";

void onFinished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr) return;
  const char* dest = webkit_download_get_destination(download);
  if (dest == nullptr) return;  // cancelled before a destination was set
  char* path = g_filename_from_uri(dest, nullptr, nullptr);
  log::linef("velk-zuzo: download saved to %s", path ? path : dest);
  g_free(path);
}

void onFailed(WebKitDownload* download, GError* err, gpointer) {
  // Set before "finished" fires, so onFinished can skip downloads that failed.
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (g_error_matches(err, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  log::linef("velk-zuzo: download: %s", err ? err->message : "failed");
}

void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), nullptr);
}

}  // namespace

void handleDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(onStarted), nullptr);
}

}  // namespace velk::shell
