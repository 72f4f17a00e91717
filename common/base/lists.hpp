#pragma once
// List helpers the standard library lacks.

#include <iterator>
#include <list>

namespace velk {

/// Moves the elements of `from` for which `pred` holds into a list of their own, in
/// order and without copying: finished threads, say, taken out under a lock to be
/// joined once it is released.
template <class T, class Pred>
std::list<T> takeIf(std::list<T>& from, Pred pred) {
  std::list<T> taken;
  for (auto it = from.begin(); it != from.end();) {
    auto next = std::next(it);
    if (pred(*it)) taken.splice(taken.end(), from, it);
    it = next;
  }
  return taken;
}

}  // namespace velk
