#pragma once
// A real nats-server with JetStream for the bus tests: started on a free loopback
// port with a store directory of its own, restartable on the same port and store,
// and never outliving the test process.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velk::testing {

class NatsServer {
 public:
  NatsServer();
  /// A server on a port chosen beforehand (0: any free one) with `extraArgs` after the
  /// usual ones: a cluster's node.
  NatsServer(int port, std::vector<std::string> extraArgs);
  ~NatsServer();  // stops the server and removes the store
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  /// The server of this test binary, started on first use and stopped at exit.
  /// Fails the calling test (fatally) when the server cannot be started.
  static NatsServer& Shared();

  /// Starts the server and waits until it accepts connections.
  Status Start();
  /// Stops the server (terminate, then kill) and waits for it; the store stays.
  void Stop();
  /// Ends the server at once (SIGKILL), as a crash would; the store stays.
  void Kill();
  /// Stop, then Start on the same port with the same store.
  Status Restart();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string url() const;
  const std::string& storeDir() const { return dir_; }
  /// The server's own output so far (for failure messages).
  std::string output() const;

 private:
  Status launch();
  void end(int signal);
  std::vector<std::string> extraArgs_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

/// A loopback port nobody listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace velk::testing
