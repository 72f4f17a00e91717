#pragma once
// Files the page offers for saving (an attachment handed over through a temporary link)
// become WebKit downloads: the user picks the place in the desktop's save dialog and the
// web view itself never navigates away.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace velk::shell {

/// True for URIs the page makes itself for a file it already holds (data: and blob:).
bool isPageFileURI(const char* uri);

/// The name the save dialog proposes: the last path component of `suggested`, or
/// "download" when that leaves nothing usable.
std::string proposedSaveName(std::string_view suggested);

/// Sends every download of `context` through the save dialog. Main thread only.
void handleDownloads(WebKitWebContext* context);

}  // namespace velk::shell
