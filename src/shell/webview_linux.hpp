#pragma once
// Chooses the web view's graphics path before any graphics library is loaded.

#include <cstdint>
#include <string>

namespace velk::webview {

/// Sets `key` to `value` only when it is unset or empty; failures are ignored.
void setEnvDefault(const char* key, const char* value);

/// True when a virtio display device is on the PCI bus under `sysRoot` ("/sys").
bool hasVirtioGPU(const std::string& sysRoot = "/sys");

/// True when `sysRoot`/module/nvidia exists.
bool hasNvidiaModule(const std::string& sysRoot = "/sys");

/// The software rendering path, variable by variable as `setEnvDefault` sets them.
void useSoftwarePath();
/// True when every variable of the software path is "1".
bool softwarePathInForce();

/// True when a painted picture (32-bit pixels, `strideWords` pixels a row) is one colour
/// only, or empty: what a web view shows when its rendering failed.
bool isBlankPaint(const std::uint32_t* pixels, int width, int height, int strideWords);

/// Picks the graphics path, sets the environment for it and logs one line.
void applyWebViewEnv(const std::string& sysRoot = "/sys");

}  // namespace velk::webview
