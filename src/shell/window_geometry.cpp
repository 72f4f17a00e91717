#include "shell/window_geometry.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>

namespace velk::shell {

namespace {

Rect workareaFor(const Geometry& g) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (g.hasPosition) monitor = gdk_display_get_monitor_at_point(display, g.x + g.width / 2, g.y + g.height / 2);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// Only X11 tells a window where it stands and lets it choose where it opens. Wayland
// does neither (the compositor places every window, and reads back 0,0): there the
// size and the maximised state are kept and restored, the position the last X11 run
// saved stays in the file untouched, and the compositor picks the place.
bool positionKnown() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

bool maximizedNow(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  return w != nullptr && (gdk_window_get_state(w) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = GTK_WINDOW(widget);
  if (maximizedNow(window)) return FALSE;
  auto* state = static_cast<WindowState*>(data);
  Geometry g = state->geometry();
  gtk_window_get_size(window, &g.width, &g.height);
  if (positionKnown()) {
    gtk_window_get_position(window, &g.x, &g.y);
    g.hasPosition = true;
  }
  state->setGeometry(g);
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  Geometry g = state->geometry();
  g.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  state->setGeometry(g);
  return FALSE;
}

// Shared by the page's answer and the time-out; whichever comes first closes.
struct PendingClose {
  GtkWindow* window;  // a reference of its own
  guint timer = 0;
  bool closed = false;
  int holders = 2;

  void close() {
    if (std::exchange(closed, true)) return;
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  void drop() {
    if (--holders > 0) return;
    g_object_unref(window);
    delete this;
  }
};

constexpr guint kPageSaveGraceMs = 1000;
constexpr const char* kClosingKey = "velk-closing";

gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer view) {
  if (g_object_get_data(G_OBJECT(widget), kClosingKey) != nullptr) return FALSE;  // asked twice: close now
  g_object_set_data(G_OBJECT(widget), kClosingKey, GINT_TO_POINTER(1));
  auto* pending = new PendingClose{GTK_WINDOW(g_object_ref(widget))};
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPageSaveGraceMs,
      +[](gpointer p) -> gboolean {
        auto* pc = static_cast<PendingClose*>(p);
        pc->timer = 0;
        pc->close();
        return G_SOURCE_REMOVE;
      },
      pending, +[](gpointer p) { static_cast<PendingClose*>(p)->drop(); });
  // The listeners run inside this evaluation, so the calls they make are posted before
  // its answer arrives, and the shell waits for calls still running when it closes.
  static constexpr const char* kScript = "window.velk && window.velk.__deliver([['velk:closing', null]]), true";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view), kScript, -1, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer p) {
        auto* pc = static_cast<PendingClose*>(p);
        if (pc->timer != 0) g_source_remove(pc->timer);  // drops the timer's hold
        pc->close();
        pc->drop();
      },
      pending);
  return TRUE;
}

}  // namespace

void restoreGeometry(GtkWindow* window, const Geometry& saved) {
  if (saved.width <= 0 || saved.height <= 0) return;
  Geometry g = clampToMonitor(saved, workareaFor(saved));
  gtk_window_set_default_size(window, g.width, g.height);
  if (g.hasPosition && positionKnown()) gtk_window_move(window, g.x, g.y);
  if (g.maximized) gtk_window_maximize(window);
}

void trackGeometry(GtkWindow* window, WindowState& state) {
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), &state);
  g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), &state);
}

void saveBeforeClosing(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), view);
}

}  // namespace velk::shell
