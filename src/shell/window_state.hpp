#pragma once
// What this computer remembers between runs of one configuration directory: the
// window's size, place and maximised state, and the page's own document (its panes,
// drafts and preferences, versioned by the page). One small key file under the user's
// state directory, written whole and atomically. Needs GLib only, no display.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velk::shell {

struct Geometry {
  int width = 0;   // 0: nothing saved
  int height = 0;
  int x = 0;
  int y = 0;
  bool hasPosition = false;  // not every window system tells a window where it is
  bool maximized = false;

  bool operator==(const Geometry&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

/// A saved geometry made to fit `workarea` (the monitor it will open on): a size larger
/// than the monitor shrinks to it, and a position is moved so the whole window is on it.
Geometry clampToMonitor(Geometry g, const Rect& workarea);

/// The state file of `configDir` (absolute) under `stateHome` (empty: the user's state
/// directory, $XDG_STATE_HOME or ~/.local/state): "velk-zuzo/state-<digest>.ini", a
/// digest of the directory, so each configuration keeps its own.
std::string stateFilePath(const std::string& configDir, const std::string& stateHome = {});

/// The largest page document kept; drafts are the page's to bound.
inline constexpr std::size_t kPageStateLimit = 2 << 20;

class WindowState {
 public:
  /// Reads `path` at once (a small file, read before the window shows). No file is a
  /// blank start; an unreadable or corrupt one is logged once, moved aside next to
  /// itself and never overwritten. `configDir` is written into the file as a comment.
  WindowState(std::string path, std::string configDir);

  const std::string& path() const { return path_; }

  Geometry geometry() const;
  void setGeometry(const Geometry& g);

  /// The page's document as last saved (a JSON object with a "version"), or null.
  nlohmann::ordered_json page() const;
  /// Keeps `doc` and writes the file; refuses what is not an object with a whole
  /// "version" of at least 1, or what is larger than kPageStateLimit.
  Status setPage(nlohmann::ordered_json doc);

  /// Writes the file atomically (0600 in a 0700 directory). The first failure is
  /// logged; later ones are only returned, so an unwritable directory says so once.
  Status save();

 private:
  Status saveLocked();
  void load();

  const std::string path_;
  const std::string configDir_;

  mutable std::mutex mu_;  // guards everything below, and is held while the file is written, so writes keep their order
  Geometry geometry_;
  nlohmann::ordered_json page_;
  bool writable_ = true;        // false when a bad file could not be moved aside: it is not replaced
  bool failureLogged_ = false;  // a failed write has been logged
};

}  // namespace velk::shell
