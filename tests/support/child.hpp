#pragma once
// Real peers run as child processes of a test: started with their output in a log
// file, never outliving the test process, ended and reaped.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velk::testing {

struct Child {
  pid_t pid = -1;
  int input = -1;  // the write end of the child's standard input, when piped
};

/// Starts `args[0]` (looked up in PATH) with `args`, its standard output and error
/// appended to `logPath`; with `pipeInput` its standard input is a pipe the caller
/// writes to, else it inherits ours. The child is killed when the test process dies.
Result<Child> spawnChild(const std::vector<std::string>& args, const std::string& logPath, bool pipeInput = false);

/// Reaps `pid` when it has exited; true when it is gone.
bool reaped(pid_t pid);

/// Sends `signal`, then SIGKILL after five seconds, and reaps the child.
void endChild(pid_t pid, int signal);

/// True when something accepts TCP connections on 127.0.0.1:`port` now.
bool acceptsConnections(int port);

}  // namespace velk::testing
