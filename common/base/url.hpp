#pragma once
// URLs as they may appear in a log line, an error text or on the page.

#include <string>
#include <string_view>

namespace velk {

/// The URL with its credentials masked: "nats://alice:xxxxx@host" for a user and a
/// password, "nats://xxxxx@host" for a user part alone (which for a bus server is a
/// token). A comma-separated list of URLs is masked element by element.
std::string redactURL(std::string_view url);

}  // namespace velk
