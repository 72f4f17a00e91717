// velk-zuzo: the desktop command center for the Velk agent platform.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/heap.hpp"
#include "base/log.hpp"
#include "cli.hpp"
#include "shell/single_instance.hpp"
#include "shell/webview_linux.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"
#include "usersession/config.hpp"

namespace {

// Who this run is: the configuration directory it will use, as an absolute path. Each
// one has its own window and its own saved state.
std::string configIdentity(const std::string& configDir) {
  auto dir = velk::usersession::ResolveDir(configDir);
  gchar* abs = g_canonicalize_filename(dir ? dir->c_str() : configDir.c_str(), nullptr);
  std::string out = abs;
  g_free(abs);
  return out;
}

// The launcher's token that lets the window take the focus when it is raised.
std::string activationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  velk::keepFreedHeap();
  std::string configDir = velk::cli::parseCLI(std::vector<std::string>(argv + 1, argv + argc));
  velk::webview::applyWebViewEnv();  // before the toolkit and the web view load

  const std::string identity = configIdentity(configDir);
  velk::shell::SingleInstance instance(velk::shell::instanceName(VELK_APP_ID, identity));
  if (instance.claim(activationToken()) == velk::shell::SingleInstance::Outcome::Raised) {
    velk::log::line("velk-zuzo: already running for this configuration directory; its window was raised");
    return 0;
  }
  velk::shell::WindowState state(velk::shell::stateFilePath(identity), identity);

  velk::app::App app(configDir);
  app.useWindowState(&state);
  velk::shell::Bridge bridge;
  app.bind(bridge);

  velk::shell::WindowOptions options;
  options.title = "velk-zuzo";
  options.width = 1024;
  options.height = 768;
  options.background = {17, 24, 39, 1};
  options.pageResourceRoot = "/velk-zuzo/dist";
  options.iconResource = "/velk-zuzo/appicon.png";
  options.programName = "velk-zuzo";
  options.applicationId = VELK_APP_ID;
  options.gpuPolicy = velk::shell::GPUPolicy::Never;
  options.bridge = &bridge;
  options.state = &state;
  options.instance = &instance;
  options.onStartup = [&app](std::shared_ptr<velk::shell::Host> host) { app.startup(std::move(host)); };
  options.onFilesGiven = [&app](const velk::shell::FilesGiven& given) { app.filesGiven(given); };
  options.onPastedImage = [&app](std::string png) { app.pastedImage(std::move(png)); };
  options.onShutdown = [&app](std::shared_ptr<velk::shell::Host> host) { app.shutdown(std::move(host)); };

  if (auto status = velk::shell::Run(options); !status) {
    std::fprintf(stderr, "Error: %s\n", status.error().text().c_str());
  }
  return 0;
}
