#pragma once
// Ctrl+V in the window: a picture on the clipboard (a screenshot) is taken as PNG bytes
// and copied files as their URIs, both handed to the application, never the page; any
// other paste goes to the web view as the paste it would have been.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/host.hpp"

namespace velk::shell {

struct PasteHandlers {
  std::function<void(std::string png)> image;     // the clipboard's picture, as PNG
  std::function<void(const FilesGiven&)> files;   // copied files (source "paste")
};

/// Takes Ctrl+V on `window` (whose content is `view`) first. Main thread only.
void takePastes(GtkWindow* window, WebKitWebView* view, PasteHandlers handlers);

/// The URI list of a x-special/gnome-copied-files selection: its first line says
/// "copy" or "cut", the rest are URIs.
std::string copiedFilesURIs(std::string_view selection);

}  // namespace velk::shell
