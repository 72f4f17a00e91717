#include "shell/drop.hpp"

namespace velk::shell {

namespace {

struct DropHandlers {
  std::function<void(std::string_view, const nlohmann::ordered_json&)> emit;
  std::function<void(const FilesGiven&)> given;
};

constexpr const char* kOurs = "velk-file-drop";  // set on a drag context the shell took

GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files from another program; a drag that started in this window (text or a link in
// the page) is the web view's.
bool offersFiles(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriList()) return true;
  }
  return false;
}

gboolean onMotion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  if (!offersFiles(ctx)) return FALSE;
  g_object_set_data(G_OBJECT(ctx), kOurs, GINT_TO_POINTER(1));
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  static_cast<DropHandlers*>(data)->emit("velk:drag", {{"over", true}, {"x", x}, {"y", y}});
  return TRUE;
}

void onLeave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer data) {
  if (g_object_get_data(G_OBJECT(ctx), kOurs) == nullptr) return;
  g_signal_stop_emission_by_name(w, "drag-leave");
  static_cast<DropHandlers*>(data)->emit("velk:drag", {{"over", false}});
}

gboolean onDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!offersFiles(ctx)) return FALSE;
  g_object_set_data(G_OBJECT(ctx), kOurs, GINT_TO_POINTER(1));
  gtk_drag_get_data(w, ctx, uriList(), time);
  return TRUE;
}

void onData(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint, guint time, gpointer data) {
  if (g_object_get_data(G_OBJECT(ctx), kOurs) == nullptr) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  FilesGiven given{.source = "drop", .x = static_cast<double>(x), .y = static_cast<double>(y), .uriList = {}};
  const guchar* raw = gtk_selection_data_get_data(sel);
  gint len = gtk_selection_data_get_length(sel);
  if (raw != nullptr && len > 0) given.uriList.assign(reinterpret_cast<const char*>(raw), len);
  gtk_drag_finish(ctx, !given.uriList.empty(), FALSE, time);
  auto* h = static_cast<DropHandlers*>(data);
  h->emit("velk:drag", {{"over", false}});
  if (!given.uriList.empty()) h->given(given);
}

}  // namespace

void acceptFileDrops(WebKitWebView* view, std::function<void(std::string_view, const nlohmann::ordered_json&)> emit,
                     std::function<void(const FilesGiven&)> given) {
  auto* h = new DropHandlers{std::move(emit), std::move(given)};
  g_object_set_data_full(G_OBJECT(view), "velk-drop-handlers", h, [](gpointer p) { delete static_cast<DropHandlers*>(p); });
  // Connected before the web view's own handlers run (they are the class's), so a drop
  // of files never reaches the page as a DOM drop.
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), h);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onLeave), h);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), h);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onData), h);
}

}  // namespace velk::shell
