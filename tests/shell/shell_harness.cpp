// The real window shell and page with a small table of operations of its own, so
// end-to-end tests and benchmarks can make the native side emit page events from
// other threads and time round trips without a platform behind it.

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/window.hpp"

namespace {

class Harness {
 public:
  velk::Status Noop() { return {}; }
  velk::Result<std::string> Echo(const std::string& text) { return text; }
  velk::Result<nlohmann::ordered_json> Records(const std::string& kind) {
    if (kind == "empty-list") return nlohmann::ordered_json::array();
    return nlohmann::ordered_json{{"b", 1}, {"a", 2}};
  }
  velk::Status Fail(const std::string& text) { return velk::fail(text); }

  /// Emits `count` events named `name` from a new thread, numbered from 0.
  velk::Status EmitBurst(const std::string& name, const std::string& count) {
    auto host = host_.load();
    if (!host) return velk::fail("no window yet");
    int n = std::stoi(count);
    std::lock_guard lock(burstsMu_);
    bursts_.emplace_back([host, name, n] {
      for (int i = 0; i < n; ++i) host->emit(name, nlohmann::ordered_json{{"seq", i}, {"thread", "burst"}});
    });
    return {};
  }

  /// Joins the burst threads; the window has closed, so they end soon.
  void joinBursts() {
    std::lock_guard lock(burstsMu_);
    bursts_.clear();
  }

  /// The open-file dialog with the filters the application uses.
  velk::Result<std::string> PickFile(const std::string& title) {
    auto host = host_.load();
    if (!host) return velk::fail("no window yet");
    return host->openFileDialog(title, {{"All files", {"*.*"}}});
  }

  std::atomic<std::shared_ptr<velk::shell::Host>> host_;

 private:
  std::mutex burstsMu_;  // guards bursts_
  std::vector<std::jthread> bursts_;
};

}  // namespace

int main() {
  Harness h;
  velk::shell::Bridge bridge;
  bridge.bind("Noop", &h, &Harness::Noop);
  bridge.bind("Echo", &h, &Harness::Echo);
  bridge.bind("Records", &h, &Harness::Records);
  bridge.bind("Fail", &h, &Harness::Fail);
  bridge.bind("EmitBurst", &h, &Harness::EmitBurst);
  bridge.bind("PickFile", &h, &Harness::PickFile);

  velk::shell::WindowOptions options;
  options.title = "velk-zuzo shell harness";
  options.width = 800;
  options.height = 600;
  options.background = {17, 24, 39, 1};
  options.pageResourceRoot = "/velk-zuzo/dist";
  options.programName = "velk-zuzo-harness";
  options.gpuPolicy = velk::shell::GPUPolicy::Never;
  options.bridge = &bridge;
  options.onStartup = [&h](std::shared_ptr<velk::shell::Host> host) { h.host_.store(std::move(host)); };
  options.onShutdown = [&h](std::shared_ptr<velk::shell::Host> host) {
    h.host_.store(nullptr);
    h.joinBursts();
    std::fprintf(stderr, "harness: stopped, context %s\n", host->context().done() ? "ended" : "running");
  };
  if (auto s = velk::shell::Run(options); !s) {
    std::fprintf(stderr, "Error: %s\n", s.error().text().c_str());
    return 1;
  }
  return 0;
}
