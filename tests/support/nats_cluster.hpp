#pragma once
// Three real nats-servers with JetStream, clustered on loopback: for what must hold
// when a node, a stream's leader or a quorum goes away.

#include <memory>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "base/error.hpp"
#include "support/nats_server.hpp"

namespace velk::testing {

class NatsCluster {
 public:
  static constexpr int kNodes = 3;

  NatsCluster();
  /// Starts every node and waits until the cluster can create streams.
  Status Start();

  NatsServer& node(int i) { return *nodes_[static_cast<std::size_t>(i)]; }
  /// Every node's client URL, comma-separated.
  std::string url() const;
  /// The node whose server name is `name` ("n0", "n1", …), or -1.
  static int nodeNamed(const std::string& name);

  /// Creates (or updates) a stream on `js` with every node as replica; retried while
  /// the cluster has no leader yet.
  static Status AddReplicatedStream(jsCtx* js, const std::string& name, const std::vector<std::string>& subjects);
  /// The server name of the stream's leader, once it has one.
  static Result<std::string> StreamLeader(jsCtx* js, const std::string& stream);

 private:
  std::vector<int> clusterPorts_;
  std::vector<std::unique_ptr<NatsServer>> nodes_;
};

}  // namespace velk::testing
