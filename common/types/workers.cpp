/*
 * Maps the worker and bridge records to and from JSON objects with snake_case keys, using one
 * encode/decode template pair per record. The keys "worker_id", "host" (for workers), "bridge_id"
 * and "live" are always written. The other strings and string lists are written only when
 * non-empty, and a bridge's last-use time only when set. The two list records wrap their items
 * under "workers" and "bridges", and each item goes through its own pair above.
 */
#include "types/workers.hpp"

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const LocalWorkerItem& v) {
  j = J::object();
  j["worker_id"] = v.WorkerID;
  j["host"] = v.Host;
  json::putNonEmpty(j, "root", v.Root);
  json::putNonEmpty(j, "repo_origin_url", v.RepoOriginURL);
  json::putNonEmpty(j, "branch", v.Branch);
  // Repos is a list, so an empty one writes no key at all rather than []; the same holds for
  // Conversations below.
  json::putNonEmpty(j, "repos", v.Repos);
  j["live"] = v.Live;
  json::putNonEmpty(j, "conversations", v.Conversations);
}

template <class J>
void decode(const J& j, LocalWorkerItem& v) {
  if (!beginRecord(j, "LocalWorkerItem")) return;
  json::get(j, "worker_id", v.WorkerID);
  json::get(j, "host", v.Host);
  json::get(j, "root", v.Root);
  json::get(j, "repo_origin_url", v.RepoOriginURL);
  json::get(j, "branch", v.Branch);
  json::get(j, "repos", v.Repos);
  json::get(j, "live", v.Live);
  json::get(j, "conversations", v.Conversations);
}

template <class J>
void encode(J& j, const LocalWorkerList& v) {
  j = J::object();
  json::putList(j, "workers", v.Workers);
}

template <class J>
void decode(const J& j, LocalWorkerList& v) {
  if (!beginRecord(j, "LocalWorkerList")) return;
  json::get(j, "workers", v.Workers);
}

template <class J>
void encode(J& j, const ACPBridgeItem& v) {
  j = J::object();
  j["bridge_id"] = v.BridgeID;
  json::putNonEmpty(j, "profile", v.Profile);
  json::putNonEmpty(j, "host", v.Host);
  json::putNonEmpty(j, "default_cwd", v.DefaultCwd);
  j["live"] = v.Live;
  // LastUsedAt is an optional rather than a zero Time, so its absence goes through putOptional on
  // the way out and json::get reads it back into the optional.
  json::putOptional(j, "last_used_at", v.LastUsedAt);
}

template <class J>
void decode(const J& j, ACPBridgeItem& v) {
  if (!beginRecord(j, "ACPBridgeItem")) return;
  json::get(j, "bridge_id", v.BridgeID);
  json::get(j, "profile", v.Profile);
  json::get(j, "host", v.Host);
  json::get(j, "default_cwd", v.DefaultCwd);
  json::get(j, "live", v.Live);
  json::get(j, "last_used_at", v.LastUsedAt);
}

template <class J>
void encode(J& j, const ACPBridgeList& v) {
  j = J::object();
  json::putList(j, "bridges", v.Bridges);
}

template <class J>
void decode(const J& j, ACPBridgeList& v) {
  if (!beginRecord(j, "ACPBridgeList")) return;
  json::get(j, "bridges", v.Bridges);
}

}  // namespace

VELK_TYPES_JSON_DEFINE(LocalWorkerItem)
VELK_TYPES_JSON_DEFINE(LocalWorkerList)
VELK_TYPES_JSON_DEFINE(ACPBridgeItem)
VELK_TYPES_JSON_DEFINE(ACPBridgeList)

}  // namespace velk::types
