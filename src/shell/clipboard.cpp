#include "shell/clipboard.hpp"

#include <gdk/gdkkeysyms.h>

#include <memory>

namespace velk::shell {

std::string copiedFilesURIs(std::string_view selection) {
  auto nl = selection.find('\n');
  return nl == std::string_view::npos ? std::string() : std::string(selection.substr(nl + 1));
}

namespace {

struct Paste {
  WebKitWebView* view;  // a reference is held while the clipboard answers
  std::shared_ptr<PasteHandlers> handlers;
};

constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";

bool offers(GdkAtom* targets, gint n, const char* name) {
  GdkAtom want = gdk_atom_intern_static_string(name);
  for (gint i = 0; i < n; ++i) {
    if (targets[i] == want) return true;
  }
  return false;
}

void done(Paste* p) {
  g_object_unref(p->view);
  delete p;
}

void onImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  auto* p = static_cast<Paste*>(data);
  gchar* buf = nullptr;
  gsize len = 0;
  if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", nullptr, nullptr)) {
    p->handlers->image(std::string(buf, len));
    g_free(buf);
  }
  done(p);
}

// A copied link is offered as a URI list too; only a list naming a local file is a paste
// of files, anything else pastes as the text it also is.
bool namesLocalFile(std::string_view uriList) {
  while (!uriList.empty()) {
    auto nl = uriList.find('\n');
    std::string line(uriList.substr(0, nl));
    uriList = nl == std::string_view::npos ? std::string_view() : uriList.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    gchar* scheme = g_uri_parse_scheme(line.c_str());
    bool file = scheme != nullptr && g_ascii_strcasecmp(scheme, "file") == 0;
    g_free(scheme);
    if (file) return true;
  }
  return false;
}

void onFiles(GtkClipboard*, GtkSelectionData* sel, gpointer data) {
  auto* p = static_cast<Paste*>(data);
  const guchar* raw = gtk_selection_data_get_data(sel);
  gint len = gtk_selection_data_get_length(sel);
  std::string uriList;
  if (raw != nullptr && len > 0) {
    std::string_view text(reinterpret_cast<const char*>(raw), len);
    bool gnome = gtk_selection_data_get_target(sel) == gdk_atom_intern_static_string(kGnomeFiles);
    uriList = gnome ? copiedFilesURIs(text) : std::string(text);
  }
  if (namesLocalFile(uriList)) {
    p->handlers->files(FilesGiven{.source = "paste", .x = 0, .y = 0, .uriList = std::move(uriList)});
  } else {
    webkit_web_view_execute_editing_command(p->view, WEBKIT_EDITING_COMMAND_PASTE);
  }
  done(p);
}

void onTargets(GtkClipboard* clipboard, GdkAtom* targets, gint n, gpointer data) {
  auto* p = static_cast<Paste*>(data);
  // Files first: a file manager offers their names as text too.
  if (offers(targets, n, kGnomeFiles) || offers(targets, n, "text/uri-list")) {
    const char* target = offers(targets, n, kGnomeFiles) ? kGnomeFiles : "text/uri-list";
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(target), onFiles, p);
    return;
  }
  if (targets != nullptr && gtk_targets_include_image(targets, n, FALSE)) {
    gtk_clipboard_request_image(clipboard, onImage, p);
    return;
  }
  webkit_web_view_execute_editing_command(p->view, WEBKIT_EDITING_COMMAND_PASTE);
  done(p);
}

gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer data) {
  auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK || (ev->keyval != GDK_KEY_v && ev->keyval != GDK_KEY_V)) return FALSE;
  auto* paste = static_cast<Paste*>(data);
  // The clipboard's owner answers later; the key is kept from the page meanwhile and
  // given back as a paste command when the clipboard holds neither files nor a picture.
  auto* p = new Paste{WEBKIT_WEB_VIEW(g_object_ref(paste->view)), paste->handlers};
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onTargets, p);
  return TRUE;
}

}  // namespace

void takePastes(GtkWindow* window, WebKitWebView* view, PasteHandlers handlers) {
  auto* base = new Paste{view, std::make_shared<PasteHandlers>(std::move(handlers))};
  g_object_set_data_full(G_OBJECT(window), "velk-paste", base, [](gpointer d) { delete static_cast<Paste*>(d); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), base);
}

}  // namespace velk::shell
