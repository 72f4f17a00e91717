#include "shell/first_paint.hpp"

#include <cstdint>
#include <string>

#include "base/log.hpp"
#include "shell/webview_linux.hpp"

namespace velk::shell {

namespace {

// The page shows its placeholder text in the first paint after its load, and its header
// soon after: one colour over the whole view, twice in a row, is no slow paint.
constexpr guint kLookAfterMs = 2000;
constexpr int kBlankLooks = 2;

// What the widget shows, drawn as GTK draws it on screen: the web process's output as it
// reached the window, not a fresh rendering of the page.
bool showsNothing(GtkWidget* widget) {
  int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  if (w <= 1 || h <= 1) return false;  // not laid out: nothing to judge
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  bool blank = webview::isBlankPaint(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface)), w, h,
                                     cairo_image_surface_get_stride(surface) / 4);
  cairo_surface_destroy(surface);
  return blank;
}

}  // namespace

FirstPaintWatch::FirstPaintWatch(WebKitWebView* view) : view_(view) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  loaded_ = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<FirstPaintWatch*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handler_disconnect(v, self->loaded_);
    self->loaded_ = 0;
    self->timer_ = g_timeout_add(kLookAfterMs, look, self);
  }), this);
}

FirstPaintWatch::~FirstPaintWatch() {
  if (timer_ != 0) g_source_remove(timer_);
  if (view_ == nullptr) return;
  if (loaded_ != 0) g_signal_handler_disconnect(view_, loaded_);
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean FirstPaintWatch::look(gpointer data) {
  auto* self = static_cast<FirstPaintWatch*>(data);
  self->timer_ = 0;
  if (self->view_ == nullptr || !showsNothing(GTK_WIDGET(self->view_))) return G_SOURCE_REMOVE;
  if (++self->blankLooks_ < kBlankLooks) {
    self->timer_ = g_timeout_add(kLookAfterMs, look, self);
    return G_SOURCE_REMOVE;
  }
  if (webview::softwarePathInForce()) return G_SOURCE_REMOVE;  // nothing left to try
  log::line("velk-zuzo: blank first paint; retrying once in software rendering");
  // A web process takes the environment of the moment it starts.
  webview::useSoftwarePath();
  const char* current = webkit_web_view_get_uri(self->view_);
  std::string uri = current ? current : "";
  webkit_web_view_terminate_web_process(self->view_);
  if (!uri.empty()) webkit_web_view_load_uri(self->view_, uri.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace velk::shell
