/*
 * Tracks running transfers by id, each with its cancel function. A Running handle erases its id on
 * destruction; a moved-from handle has a null owner and erases nothing. cancel either fires the
 * running function or records the id for a later begin.
 */
#include "app/transfers.hpp"

#include <algorithm>

namespace velk::app {

Transfers::Running::~Running() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  owner_->running_.erase(id_);
}

Result<Transfers::Running> Transfers::begin(const std::string& id, const Context& base) {
  if (id.empty()) return fail("empty transfer id");
  auto [ctx, cancelFn] = Context::WithCancel(base);
  std::lock_guard lock(mu_);
  if (running_.contains(id)) return fail("transfer " + id + " is already running");
  // An early cancel is used up by one begin, and the transfer is registered with its context
  // already cancelled.
  if (auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
    early_.erase(early);
    cancelFn();
  }
  running_.emplace(id, cancelFn);
  return Running(this, id, ctx);
}

void Transfers::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(id); it != running_.end()) {
    it->second();
    return;
  }
  early_.push_back(id);
  if (early_.size() > kEarlyCancels) early_.pop_front();
}

}  // namespace velk::app
