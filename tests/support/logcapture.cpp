/*
 * Takes over the log sink while in scope and keeps each record as one line. The sink it replaced
 * is restored on destruction. Readers copy the lines under the mutex, so they may run while
 * logging continues.
 */
#include "support/logcapture.hpp"

namespace velk::testing {

LogCapture::LogCapture() {
  previous_ = log::setSink([this](std::string_view s) {
    std::lock_guard lock(mu_);
    // Only one trailing line feed is removed.
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    lines_.emplace_back(s);
  });
}

LogCapture::~LogCapture() { log::setSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  // The prefix is recognised by its shape: at least 20 characters, '/' at index 4 and a space at
  // index 19. Lines of any other shape are kept whole.
  for (auto& l : lines()) out.push_back(l.size() >= 20 && l[4] == '/' && l[19] == ' ' ? l.substr(20) : l);
  return out;
}

bool LogCapture::contains(std::string_view needle) const {
  std::lock_guard lock(mu_);
  for (auto& l : lines_) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string LogCapture::all() const {
  std::string out;
  for (auto& l : lines()) out += l + "\n";
  return out;
}

int LogCapture::count(std::string_view needle) const {
  int n = 0;
  // Unlike contains, this searches the messages with their prefixes stripped.
  for (auto& m : messages()) n += m.find(needle) != std::string::npos;
  return n;
}

std::vector<nlohmann::ordered_json> recordsNamed(const LogCapture& logs, std::string_view message) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& l : logs.lines()) {
    // Parsing without exceptions turns a non-JSON line into a discarded value, which the is_object
    // check skips.
    auto j = nlohmann::ordered_json::parse(l, nullptr, false);
    if (j.is_object() && j.value("message", "") == message) out.push_back(j);
  }
  return out;
}

}  // namespace velk::testing
