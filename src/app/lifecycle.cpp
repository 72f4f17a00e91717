#include "app/app.hpp"

namespace velk::app {

void App::startup(std::shared_ptr<shell::Host> host) { ctx_.set(std::move(host)); }

void App::shutdown(std::shared_ptr<shell::Host>) {}

}  // namespace velk::app
