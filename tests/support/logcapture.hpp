#pragma once
// Captures what the program logs while in scope.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace velk::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Every line so far, without line feeds.
  std::vector<std::string> lines() const;
  /// The lines without the date-time prefix of the line logger.
  std::vector<std::string> messages() const;
  /// True when some line contains `needle`.
  bool contains(std::string_view needle) const;
  std::string all() const;
  /// How many messages contain `needle`.
  int count(std::string_view needle) const;

 private:
  mutable std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
  log::Sink previous_;
};

/// The structured records captured so far whose message is `message`.
std::vector<nlohmann::ordered_json> recordsNamed(const LogCapture& logs, std::string_view message);

}  // namespace velk::testing
