#pragma once
// The page events queued for the next delivery, kept as the script that delivers
// them. Each event is written into the script once: its JSON text escaped straight
// into the string the page hands to JSON.parse (parsed, not evaluated as a literal,
// where an untrusted "__proto__" key would set a payload's prototype). Pure text
// work, so it is measured and tested without a window; the owner guards it.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::shell {

class EventBatch {
 public:
  /// Adds the event `name` whose payload is `json`, one valid JSON value.
  void add(std::string_view name, std::string_view json);
  bool empty() const { return script_.empty(); }
  /// The script handing every event added since the last take to the page's
  /// `window.velk.__deliver`, in order; empties the batch.
  std::string take();
  void clear() { script_.clear(); }

 private:
  std::string script_;       // the script so far, without its end
  std::size_t lastSize_ = 0;  // the size of the script last taken
};

}  // namespace velk::shell
