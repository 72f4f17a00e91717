#pragma once
// The window's part in picking up where the user left off: its size, place and
// maximised state restored before it shows and followed while it runs, and a close
// that first lets the page save what it holds. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window_state.hpp"

namespace velk::shell {

/// Gives `window`, not yet shown, the saved geometry fitted to the monitor it was on
/// (or the primary one).
void restoreGeometry(GtkWindow* window, const Geometry& saved);

/// Keeps `state`'s geometry up to date while `window` is moved, resized, maximised or
/// restored. The size and place kept are those of the unmaximised window, so restoring
/// a maximised one leaves a sensible size to return to.
void trackGeometry(GtkWindow* window, WindowState& state);

/// A request to close `window` (the title bar's button, a signal) first delivers the
/// page event "velk:closing" to `view`, so the page saves its state, and closes once
/// the page has run its listeners or after a second at most; a second request while
/// waiting closes at once.
void saveBeforeClosing(GtkWindow* window, WebKitWebView* view);

}  // namespace velk::shell
