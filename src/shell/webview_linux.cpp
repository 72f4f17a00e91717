/*
 * Picks WebKit and Mesa rendering through environment variables, which the graphics libraries read
 * when they load; applyWebViewEnv must therefore run first. The order of decisions:
 * VELK_ZUZO_GPU=1 leaves everything alone; VELK_ZUZO_SOFT_GL=1 or a virtio display device selects
 * the software path; an NVIDIA module turns off only the DMA-BUF renderer; otherwise the hardware
 * path stays. setEnvDefault never replaces a non-empty value the user set.
 */
#include "shell/webview_linux.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "base/log.hpp"
#include "base/strings.hpp"

namespace velk::webview {

namespace {

std::string envOf(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

// Sysfs values end in a line feed, which the trim removes. A file that cannot be opened or read
// gives nullopt.
std::optional<std::string> readTrimmed(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::string(trimSpace(ss.str()));
}

}  // namespace

void setEnvDefault(const char* key, const char* value) {
  if (envOf(key).empty()) ::setenv(key, value, 1);
}

bool hasVirtioGPU(const std::string& sysRoot) {
  std::error_code ec;
  std::vector<std::filesystem::path> devices;
  // The error_code overloads make a missing or unreadable directory return false instead of
  // throwing.
  for (std::filesystem::directory_iterator it(sysRoot + "/bus/pci/devices", ec), end; !ec && it != end; it.increment(ec)) {
    devices.push_back(it->path());
  }
  if (ec) return false;
  std::sort(devices.begin(), devices.end());
  for (auto& dev : devices) {
    auto vendor = readTrimmed(dev / "vendor");
    // A device counts only when both its vendor and class files read and match. An unreadable file
    // skips that device.
    if (!vendor || *vendor != "0x1af4") continue;
    auto cls = readTrimmed(dev / "class");
    if (cls && cls->starts_with("0x03")) return true;
  }
  return false;
}

bool hasNvidiaModule(const std::string& sysRoot) {
  struct stat st;
  return ::stat((sysRoot + "/module/nvidia").c_str(), &st) == 0;
}

void useSoftwarePath() {
  setEnvDefault("LIBGL_ALWAYS_SOFTWARE", "1");
  setEnvDefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  setEnvDefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

// A user value other than "1", such as "0", makes this false even after useSoftwarePath, because
// setEnvDefault leaves that value in place.
bool softwarePathInForce() {
  return envOf("LIBGL_ALWAYS_SOFTWARE") == "1" && envOf("WEBKIT_DISABLE_DMABUF_RENDERER") == "1" &&
         envOf("WEBKIT_DISABLE_COMPOSITING_MODE") == "1";
}

// Every pixel is compared with the first. Words past `width` in each row are skipped: with width 2
// and stride 4, rows are read at offsets 0–1 and 4–5.
bool isBlankPaint(const std::uint32_t* pixels, int width, int height, int strideWords) {
  if (pixels == nullptr || width <= 0 || height <= 0) return true;
  const std::uint32_t first = pixels[0];
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * strideWords;
    for (int x = 0; x < width; ++x) {
      if (row[x] != first) return false;
    }
  }
  return true;
}

void applyWebViewEnv(const std::string& sysRoot) {
  if (envOf("VELK_ZUZO_GPU") == "1") {
    log::line("velk-zuzo: WebKit/Mesa env left alone (VELK_ZUZO_GPU=1)");
    return;
  }
  bool softGL = envOf("VELK_ZUZO_SOFT_GL") == "1";
  bool virtio = hasVirtioGPU(sysRoot);  // probed even when the variable decides
  if (softGL || virtio) {
    useSoftwarePath();
    log::linef("velk-zuzo: WebKit/Mesa software path (%s); VELK_ZUZO_GPU=1 to force hardware",
               softGL ? "VELK_ZUZO_SOFT_GL=1" : "virtio GPU (KVM guest)");
    return;
  }
  if (!hasNvidiaModule(sysRoot)) {
    log::line("velk-zuzo: WebKit/Mesa hardware path (production default)");
    return;
  }
  // With the NVIDIA module, GL stays on hardware and only the DMA-BUF renderer is turned off.
  setEnvDefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  log::line("velk-zuzo: WebKit DMA-BUF disabled (NVIDIA module present)");
}

}  // namespace velk::webview
