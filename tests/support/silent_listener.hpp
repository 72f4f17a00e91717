#pragma once
// A loopback port that takes connections and never says a word: the kernel completes
// each handshake from the listen backlog, nothing ever reads or writes. A hung peer,
// as a client sees it.

#include <string>

namespace velk::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  /// "SCHEME://127.0.0.1:PORT".
  std::string url(const std::string& scheme) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velk::testing
