// Desktop notifications of the window: shown only while the user looks elsewhere, and a
// click brings the window back with the page told which notification it was. The title
// and the urgency hint say how many conversations wait on the user.
#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

namespace {

// Buttons that answer in the window's place: the user stays where they are.
bool answersInPlace(const std::string& action) { return action == "allow" || action == "deny"; }

constexpr std::size_t kWindowTitleLimit = 200;

}  // namespace

bool Shell::notify(const Notification& n) {
  return notifier_ ? notifier_->show(n) : false;
}

void Shell::withdrawNotification(const std::string& key) {
  if (notifier_) notifier_->withdraw(key);
}

void Shell::notificationClicked(const std::string& key, const std::string& action, const std::string& activationToken) {
  if (window_ == nullptr) return;
  if (!answersInPlace(action)) present(activationToken);
  emit("velk:notification", nlohmann::ordered_json{{"key", key}, {"action", action}});
}

void Shell::present(const std::string& activationToken) {
  if (window_ == nullptr) return;
  // The token proves the user asked for the window, so the desktop lets it take the
  // focus instead of only flagging it.
  if (!activationToken.empty()) gtk_window_set_startup_id(window_, activationToken.c_str());
  gtk_window_present(window_);
}

void Shell::setActive(bool active) {
  active_ = active;
  // Main thread (the window's own signal): the user is back, nothing left to flag.
  if (active && window_ != nullptr) gtk_window_set_urgency_hint(window_, FALSE);
}

void Shell::setAttention(const std::string& title, bool urgent) {
  std::string text = notificationText(title, kWindowTitleLimit, false);
  onMainThread([weak = weak_from_this(), text = std::move(text), urgent] {
    auto self = weak.lock();
    if (!self || self->window_ == nullptr) return;
    if (!text.empty()) gtk_window_set_title(self->window_, text.c_str());
    if (urgent && !gtk_window_is_active(self->window_)) gtk_window_set_urgency_hint(self->window_, TRUE);
  });
}

}  // namespace velk::shell
