#pragma once
// The page-facing record of the application as a whole.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velk::app {

struct SessionStatus {
  bool signed_in = false;
  std::string brain_url;
  std::string user_id;
  std::string origin_id;
  /// Signed in from the session file, but the issuer has not answered since start-up:
  /// a token that is due cannot be refreshed until it does.
  bool sign_in_service_unreachable = false;
  /// Signed in from the session file, but the issuer refused its refresh token: calls
  /// fail until the user signs in again ("velk login"), which the window picks up.
  bool session_expired = false;
};

void to_json(nlohmann::ordered_json& j, const SessionStatus& s);

/// Which of the window's links are down now; `seq` grows with every change, so the
/// page keeps the newest of what it hears.
struct ConnectionStatus {
  std::uint64_t seq = 0;
  bool bus_down = false;
  bool sign_in_down = false;
  bool brain_down = false;
};

void to_json(nlohmann::ordered_json& j, const ConnectionStatus& s);

}  // namespace velk::app
