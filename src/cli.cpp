/*
 * Parses the only supported flag, config-dir, in single- or double-hyphen form, taking its value
 * either after '=' or from the next argument. Parsing stops at the first non-flag or at a lone
 * "--". parseArgs reports errors and help requests as a Parsed value with an exit status and text.
 * parseCLI writes that text to standard error and exits, and otherwise returns the directory with
 * a leading ~ expanded.
 */
#include "cli.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/path.hpp"

namespace velk::cli {

const char* const kUsage =
    "Usage: velk-zuzo [flags]\n"
    "\n"
    "Desktop command center for Velk. Session auth is shared with\n"
    "velk-cli (config.json from `velk login`).\n"
    "\n"
    "Flags:\n"
    "  -config-dir string\n"
    "    \tVelk config directory containing config.json (default: $VELK_CONFIG_DIR or ~/.config/velk)\n"
    "\n"
    "Environment:\n"
    "  VELK_CONFIG_DIR   Same as --config-dir when the flag is omitted\n"
    "\n"
    "Examples:\n"
    "  velk-zuzo\n"
    "  velk-zuzo --config-dir ~/.config/velk-devorg\n"
    "  VELK_CONFIG_DIR=~/.config/velk-devorg velk-zuzo\n";

namespace {
// Exit status 2, with the message followed by the usage text.
Parsed failWith(const std::string& message) { return {"", 2, message + "\n" + kUsage}; }
}  // namespace

Parsed parseArgs(const std::vector<std::string>& args) {
  std::string value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // For example, a bare "-" or "config" stops parsing, and the remaining arguments are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends parsing
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // a lone "--" ends parsing
      minuses = 2;
    }
    std::string_view name = arg.substr(minuses);
    // Rejects forms such as "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + std::string(arg));
    std::optional<std::string_view> inlineValue;
    // For example, "--config-dir=/tmp" gives the name config-dir and the value /tmp; an empty
    // value after '=' is accepted.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A repeated flag overwrites value, so the last one wins.
    if (name == "config-dir") {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // Takes the next argument even if it starts with '-'.
        value = args[++i];
      } else {
        return failWith("flag needs an argument: -config-dir");
      }
      continue;
    }
    // Help exits with status 0, and parseCLI still writes the usage text to standard error.
    if (name == "h" || name == "help") return {"", 0, kUsage};
    return failWith("flag provided but not defined: -" + std::string(name));
  }
  // When the flag is absent, value is empty, and expandHome returns it unchanged.
  return {expandHome(value), std::nullopt, ""};
}

std::string parseCLI(const std::vector<std::string>& args) {
  Parsed p = parseArgs(args);
  if (p.exitStatus) {
    std::string_view out = p.output;
    while (!out.empty()) {
      // Loops because write may write fewer bytes than asked; it gives up on an error or on zero
      // bytes written.
      ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
      if (n <= 0) break;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
    std::exit(*p.exitStatus);
  }
  return p.configDir;
}

std::string expandHome(const std::string& p) {
  if (p.empty()) return p;
  const char* home = std::getenv("HOME");
  bool haveHome = home != nullptr && *home != '\0';
  // Without a non-empty HOME, the path is returned unexpanded; forms such as "~user" are never
  // expanded.
  if (p == "~") return haveHome ? std::string(home) : p;
  if (p.starts_with("~/")) return haveHome ? path::join(home, p.substr(2)) : p;
  return p;
}

}  // namespace velk::cli
