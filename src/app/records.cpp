/*
 * Turns the session and connection records into the JSON objects the page reads.
 */
#include "app/records.hpp"

#include "base/json.hpp"

namespace velk::app {

void to_json(nlohmann::ordered_json& j, const SessionStatus& s) {
  j = nlohmann::ordered_json::object();
  j["signed_in"] = s.signed_in;
  json::putNonEmpty(j, "brain_url", s.brain_url);
  json::putNonEmpty(j, "user_id", s.user_id);
  json::putNonEmpty(j, "origin_id", s.origin_id);
  // The two trouble flags mean something only for a signed-in session, so a signed-out one omits
  // them.
  if (s.signed_in) {
    j["sign_in_service_unreachable"] = s.sign_in_service_unreachable;
    j["session_expired"] = s.session_expired;
  }
}

void to_json(nlohmann::ordered_json& j, const ConnectionStatus& s) {
  j = {{"seq", s.seq}, {"bus_down", s.bus_down}, {"sign_in_down", s.sign_in_down}, {"brain_down", s.brain_down}};
}

}  // namespace velk::app
