// The page's saved state: read once after its start-up, written whenever it changes.
#include "app/page_state.hpp"

#include "app/app.hpp"
#include "shell/window_state.hpp"

namespace velk::app {

void to_json(nlohmann::ordered_json& j, const PageState& s) { j = s.doc; }
void from_json(const nlohmann::ordered_json& j, PageState& s) { s.doc = j; }

void App::useWindowState(shell::WindowState* state) { windowState_ = state; }

Result<PageState> App::LoadPageState() {
  if (windowState_ == nullptr) return PageState{};
  return PageState{windowState_->page()};
}

Status App::SavePageState(const PageState& state) {
  if (windowState_ == nullptr) return fail("saved state: not available");
  return windowState_->setPage(state.doc);
}

}  // namespace velk::app
