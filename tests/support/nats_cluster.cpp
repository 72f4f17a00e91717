/*
 * Runs a kNodes-node NATS cluster with JetStream on loopback ports. The constructor only reserves
 * ports and configures the NatsServer nodes, and Start launches them in order. The stream helpers
 * take a JetStream context from the caller. They retry for up to 30 s, because the cluster needs
 * time after startup to agree on leaders.
 */
#include "support/nats_cluster.hpp"

#include <chrono>
#include <thread>

#include "base/format.hpp"
#include "support/scratch.hpp"

namespace velk::testing {

using namespace std::chrono_literals;

NatsCluster::NatsCluster() {
  std::vector<int> clientPorts;
  for (int i = 0; i < kNodes; ++i) {
    clientPorts.push_back(FreeLoopbackPort());
    clusterPorts_.push_back(FreeLoopbackPort());
  }
  std::string routes;
  for (int p : clusterPorts_) routes += strfmt("%snats-route://127.0.0.1:%d", routes.empty() ? "" : ",", p);
  for (int i = 0; i < kNodes; ++i) {
    nodes_.push_back(std::make_unique<NatsServer>(
        clientPorts[static_cast<std::size_t>(i)],
        std::vector<std::string>{"--server_name", strfmt("n%d", i), "--cluster_name", "velk-test", "--cluster",
                                 strfmt("nats://127.0.0.1:%d", clusterPorts_[static_cast<std::size_t>(i)]),
                                 "--routes", routes}));
  }
}

Status NatsCluster::Start() {
  for (auto& n : nodes_) {
    // Stops at the first node that fails and returns its status; nodes already started stay up.
    if (auto st = n->Start(); !st) return st;
  }
  return {};
}

std::string NatsCluster::url() const {
  std::string out;
  // A comma-separated list of every node's URL.
  for (auto& n : nodes_) out += (out.empty() ? "" : ",") + n->url();
  return out;
}

int NatsCluster::nodeNamed(const std::string& name) {
  for (int i = 0; i < kNodes; ++i) {
    // Matches the "n%d" server names given in the constructor; an unknown name gives -1.
    if (name == strfmt("n%d", i)) return i;
  }
  return -1;
}

Status NatsCluster::AddReplicatedStream(jsCtx* js, const std::string& name, const std::vector<std::string>& subjects) {
  // cfg points into subs, and subs points into subjects, so both must outlive js_AddStream.
  std::vector<const char*> subs;
  for (auto& s : subjects) subs.push_back(s.c_str());
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = name.c_str();
  cfg.Subjects = subs.data();
  cfg.SubjectsLen = static_cast<int>(subs.size());
  // One replica per node, so every node holds the stream.
  cfg.Replicas = kNodes;
  cfg.Storage = js_FileStorage;
  natsStatus last = NATS_OK;
  jsErrCode jerr{};
  // The cluster elects its JetStream leader a moment after the nodes meet.
  bool ok = eventually(
      [&] {
        jsStreamInfo* info = nullptr;
        // last and jerr keep the latest failure for the error message.
        last = js_AddStream(&info, js, &cfg, nullptr, &jerr);
        if (last == NATS_OK) jsStreamInfo_Destroy(info);
        return last == NATS_OK;
      },
      30s);
  if (!ok) return fail(strfmt("add stream %s: %s (%d)", name, natsStatus_GetText(last), static_cast<int>(jerr)));
  return {};
}

Result<std::string> NatsCluster::StreamLeader(jsCtx* js, const std::string& stream) {
  std::string leader;
  bool ok = eventually(
      [&] {
        jsStreamInfo* info = nullptr;
        jsErrCode jerr{};
        if (js_GetStreamInfo(&info, js, stream.c_str(), nullptr, &jerr) != NATS_OK) return false;
        // The leader can be absent while the election is still running; an empty leader makes
        // eventually try again.
        if (info->Cluster != nullptr && info->Cluster->Leader != nullptr) leader = info->Cluster->Leader;
        jsStreamInfo_Destroy(info);
        return !leader.empty();
      },
      30s);
  if (!ok) return fail("stream " + stream + " has no leader");
  return leader;
}

}  // namespace velk::testing
