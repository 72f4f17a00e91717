// velk-zuzo: the desktop command center for the Velk agent platform.

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cli.hpp"
#include "shell/webview_linux.hpp"
#include "shell/window.hpp"

int main(int argc, char** argv) {
  std::string configDir = velk::cli::parseCLI(std::vector<std::string>(argv + 1, argv + argc));
  velk::webview::applyWebViewEnv();  // before the toolkit and the web view load

  velk::app::App app(configDir);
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
  options.onStartup = [&app](std::shared_ptr<velk::shell::Host> host) { app.startup(std::move(host)); };
  options.onFilesGiven = [&app](const velk::shell::FilesGiven& given) { app.filesGiven(given); };
  options.onPastedImage = [&app](std::string png) { app.pastedImage(std::move(png)); };
  options.onShutdown = [&app](std::shared_ptr<velk::shell::Host> host) { app.shutdown(std::move(host)); };

  if (auto status = velk::shell::Run(options); !status) {
    std::fprintf(stderr, "Error: %s\n", status.error().text().c_str());
  }
  return 0;
}
