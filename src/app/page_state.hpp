#pragma once
// The page's own document as it crosses the bridge: a JSON object whose shape and
// version belong to the page, kept by the native side with the window's state.

#include <nlohmann/json.hpp>

namespace velk::app {

struct PageState {
  nlohmann::ordered_json doc;  // an object, or null when nothing was saved
};

void to_json(nlohmann::ordered_json& j, const PageState& s);
void from_json(const nlohmann::ordered_json& j, PageState& s);

}  // namespace velk::app
