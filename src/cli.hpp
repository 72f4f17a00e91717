#pragma once
// The command line: one flag, `config-dir`, parsed with the usual single/double-hyphen
// flag rules.

#include <optional>
#include <string>
#include <vector>

namespace velk::cli {

/// The outcome of parsing: the directory override, or an exit with a status after
/// `output` has been written to standard error.
struct Parsed {
  std::string configDir;
  std::optional<int> exitStatus;
  std::string output;
};

/// Parses the arguments after the program name without side effects.
Parsed parseArgs(const std::vector<std::string>& args);

/// Parses the arguments after the program name; on a flag error or a help request it
/// writes to standard error and ends the process (status 2, or 0 for help).
std::string parseCLI(const std::vector<std::string>& args);

/// Expands a leading "~" or "~/" to the home directory ($HOME).
std::string expandHome(const std::string& path);

extern const char* const kUsage;

}  // namespace velk::cli
