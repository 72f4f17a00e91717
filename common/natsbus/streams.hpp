#pragma once
// The JetStream streams of the platform.

#include <chrono>
#include <string>
#include <vector>

namespace velk::natsbus {

struct StreamSpec {
  std::string Name;
  std::vector<std::string> Subjects;
  std::chrono::milliseconds MaxAge;
};

/// The fixed table, in the order `EnsureStreams` creates them.
const std::vector<StreamSpec>& Streams();

}  // namespace velk::natsbus
