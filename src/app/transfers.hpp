#pragma once
// Uploads and downloads the page follows by an id of its own: each runs under a
// context the page can end (a staged file's "x") and reports how far it has come.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velk::app {

class Transfers {
 public:
  /// A running transfer; leaving it forgets the id.
  class Running {
   public:
    Running(Transfers* owner, std::string id, Context ctx) : owner_(owner), id_(std::move(id)), ctx_(std::move(ctx)) {}
    Running(Running&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), id_(std::move(o.id_)), ctx_(o.ctx_) {}
    Running(const Running&) = delete;
    ~Running();
    const Context& ctx() const { return ctx_; }

   private:
    Transfers* owner_;
    std::string id_;
    Context ctx_;
  };

  /// Starts the transfer `id` under `base`. Refused when the id is empty or already
  /// running; a transfer cancelled before it started starts cancelled.
  Result<Running> begin(const std::string& id, const Context& base);
  /// Ends the transfer `id` at once, or the one that will start under it.
  void cancel(const std::string& id);

 private:
  // Cancels that came before their transfer (the page's calls run side by side), the
  // oldest forgotten first.
  static constexpr std::size_t kEarlyCancels = 64;

  std::mutex mu_;  // guards running_, early_
  std::map<std::string, CancelFunc> running_;
  std::deque<std::string> early_;
};

}  // namespace velk::app
