#pragma once
// The classic WebKitGTK failure on some GPUs and Wayland sessions: the page loads and
// runs, but the window shows nothing. A first paint of one colour only is taken for that
// and the page is started once more in a fresh web process on the software path.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velk::shell {

/// Looks at what the view shows a while after its first load and retries at most once,
/// with one log line. Main thread only; the window's run owns it, and a view that goes
/// first, or a watch ended early, leaves nothing behind.
class FirstPaintWatch {
 public:
  explicit FirstPaintWatch(WebKitWebView* view);
  ~FirstPaintWatch();
  FirstPaintWatch(const FirstPaintWatch&) = delete;
  FirstPaintWatch& operator=(const FirstPaintWatch&) = delete;

 private:
  static gboolean look(gpointer self);

  WebKitWebView* view_;  // weak: null once the view is gone
  gulong loaded_ = 0;    // the load-changed handler, until the first load finishes
  guint timer_ = 0;      // the next look, while one is due
  int blankLooks_ = 0;
};

}  // namespace velk::shell
