#pragma once
// Runs the one window: a GTK window holding a WebKitGTK web view that shows the page
// embedded in the executable and reaches the bound operations through the bridge.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/bridge.hpp"
#include "shell/host.hpp"

namespace velk::shell {

class SingleInstance;
class WindowState;

struct RGBA {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class GPUPolicy { Always = 0, OnDemand = 1, Never = 2 };

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  RGBA background;
  std::string pageResourceRoot;  // GResource folder that holds index.html
  std::string iconResource;      // GResource path of a PNG
  std::string programName;
  /// Reverse-DNS id: the icon looked up in the theme and the desktop entry named as the
  /// source of notifications.
  std::string applicationId;
  GPUPolicy gpuPolicy = GPUPolicy::OnDemand;
  const Bridge* bridge = nullptr;
  /// Runs on a thread of its own while the page loads.
  std::function<void(std::shared_ptr<Host>)> onStartup;
  /// Runs on the main thread for each drop of files on the window and each paste of
  /// copied files; must not block.
  std::function<void(const FilesGiven&)> onFilesGiven;
  /// Runs on the main thread for each paste of a picture, with its PNG bytes; must not
  /// block.
  std::function<void(std::string png)> onPastedImage;
  /// Runs on the main thread after the window has closed.
  std::function<void(std::shared_ptr<Host>)> onShutdown;
  /// Where the window's size and place come from and go to when it closes; may be null.
  WindowState* state = nullptr;
  /// This run's claim to be the one window of its configuration; may be null. The
  /// window comes forward when a later start asks, and gives the claim up once closed.
  SingleInstance* instance = nullptr;
};

/// Returns when the window has closed and the stop callback has run, or when the
/// toolkit cannot start.
Status Run(const WindowOptions& options);

/// The origin the page is served from; only it may use the bridge.
inline constexpr const char* kAppOrigin = "app://velk-zuzo";

}  // namespace velk::shell
