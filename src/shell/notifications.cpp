// Desktop notifications of the window: shown only while the user looks elsewhere, and a
// click brings the window back with the page told which notification it was.
#include "shell/shell.hpp"

namespace velk::shell {

bool Shell::notify(const std::string& key, const std::string& title, const std::string& body) {
  return notifier_ ? notifier_->show(key, title, body) : false;
}

void Shell::withdrawNotification(const std::string& key) {
  if (notifier_) notifier_->withdraw(key);
}

void Shell::notificationClicked(const std::string& key, const std::string& activationToken) {
  if (window_ == nullptr) return;
  present(activationToken);
  emit("velk:notification", nlohmann::ordered_json{{"key", key}});
}

void Shell::present(const std::string& activationToken) {
  if (window_ == nullptr) return;
  // The token proves the user asked for the window, so the desktop lets it take the
  // focus instead of only flagging it.
  if (!activationToken.empty()) gtk_window_set_startup_id(window_, activationToken.c_str());
  gtk_window_present(window_);
}

}  // namespace velk::shell
