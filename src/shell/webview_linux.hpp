#pragma once
// Chooses the web view's graphics path before any graphics library is loaded.

#include <string>

namespace velk::webview {

/// Sets `key` to `value` only when it is unset or empty; failures are ignored.
void setEnvDefault(const char* key, const char* value);

/// True when a virtio display device is on the PCI bus under `sysRoot` ("/sys").
bool hasVirtioGPU(const std::string& sysRoot = "/sys");

/// True when `sysRoot`/module/nvidia exists.
bool hasNvidiaModule(const std::string& sysRoot = "/sys");

/// Picks the graphics path, sets the environment for it and logs one line.
void applyWebViewEnv(const std::string& sysRoot = "/sys");

}  // namespace velk::webview
