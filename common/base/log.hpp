#pragma once
// The program's two loggers. Both write whole lines to one sink (standard error by
// default) so that lines from different threads never interleave.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.hpp"

namespace velk::log {

/// Receives each finished line, with its line feed.
using Sink = std::function<void(std::string_view)>;

/// Replaces the sink; returns the previous one. An empty sink restores standard error.
Sink setSink(Sink sink);

/// "YYYY/MM/DD HH:MM:SS " in local time, followed by `text`.
void line(std::string_view text);

template <class... Args>
void linef(std::string_view format, const Args&... args) {
  line(strfmt(format, args...));
}

enum class Level { Info, Warn };

/// One named field of a structured record.
using Field = std::pair<std::string, nlohmann::ordered_json>;

/// One JSON object: "level", the fields in order, "time" (RFC 3339, whole seconds),
/// "message".
void record(Level level, std::string_view message, std::vector<Field> fields = {});

}  // namespace velk::log
