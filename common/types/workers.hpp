#pragma once
// Local workers (processes with a checkout on the user's machines) and ACP bridges.

#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "types/codec.hpp"

namespace velk::types {

struct LocalWorkerItem {
  std::string WorkerID;
  std::string Host;
  std::string Root;           // omitted when empty
  std::string RepoOriginURL;  // omitted when empty
  std::string Branch;         // omitted when empty
  std::vector<std::string> Repos;  // omitted when empty
  bool Live = false;
  std::vector<std::string> Conversations;  // omitted when empty
};
VELK_TYPES_JSON(LocalWorkerItem);

struct LocalWorkerList {
  std::vector<LocalWorkerItem> Workers;
};
VELK_TYPES_JSON(LocalWorkerList);

struct ACPBridgeItem {
  std::string BridgeID;
  std::string Profile;     // omitted when empty
  std::string Host;        // omitted when empty
  std::string DefaultCwd;  // omitted when empty
  bool Live = false;
  std::optional<Time> LastUsedAt;
};
VELK_TYPES_JSON(ACPBridgeItem);

struct ACPBridgeList {
  std::vector<ACPBridgeItem> Bridges;
};
VELK_TYPES_JSON(ACPBridgeList);

}  // namespace velk::types
