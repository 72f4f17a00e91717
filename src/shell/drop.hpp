#pragma once
// Files dropped on the window from the desktop. The web view would take a drop itself
// and give the page only names; the shell takes drops of URI lists first, so the paths
// reach the application as the user's own choice and the page only hears of them.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/host.hpp"

namespace velk::shell {

/// Takes drops of files from other programs on `view`: while one is over it, the page
/// hears where ("velk:drag" through `emit`), and the drop's URIs go to `given`. Drags
/// that start in the page itself stay the web view's. Main thread only.
void acceptFileDrops(WebKitWebView* view, std::function<void(std::string_view, const nlohmann::ordered_json&)> emit,
                     std::function<void(const FilesGiven&)> given);

}  // namespace velk::shell
