/*
 * Loads and saves the per-configuration key file that holds the window's geometry and the page's
 * JSON document. The constructor reads the file once through load, which fills both from the
 * "window" and "page" groups; a corrupt file is renamed aside or, failing that, marks the state
 * unwritable. Getters and setters copy values under the mutex, and setPage checks the document
 * before writing through saveLocked, which rebuilds the whole file from memory on every call.
 * clampToMonitor and stateFilePath are free helpers that touch no instance.
 */
#include "shell/window_state.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"

namespace velk::shell {

namespace {

constexpr const char* kWindow = "window";
constexpr const char* kPage = "page";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;
using GText = std::unique_ptr<gchar, decltype(&g_free)>;

// Frees `err` and keeps its message, or "failed" when no error was given.
std::string takeMessage(GError* err) {
  std::string text = err ? err->message : "failed";
  if (err) g_error_free(err);
  return text;
}

// A page document is an object that says which version of the page wrote it.
bool validPage(const nlohmann::ordered_json& doc) {
  if (!doc.is_object()) return false;
  auto v = doc.find("version");
  // Floating-point versions such as 1.5 are rejected because only integer JSON numbers pass, and 0
  // or negatives fail the lower bound.
  return v != doc.end() && v->is_number_integer() && v->get<long long>() >= 1;
}

// The integer `key` of the window group into `out` when it is there; anything but a
// whole number is an error.
Status windowInt(GKeyFile* kf, const char* key, int& out) {
  // A missing key is not an error and leaves `out` at its default, so an absent width stays 0.
  if (!g_key_file_has_key(kf, kWindow, key, nullptr)) return {};
  GError* err = nullptr;
  int v = g_key_file_get_integer(kf, kWindow, key, &err);
  if (err) return fail(takeMessage(err));
  out = v;
  return {};
}

struct Parsed {
  Geometry geometry;
  nlohmann::ordered_json page;
};

Result<Parsed> parse(GKeyFile* kf) {
  Parsed p;
  Geometry& g = p.geometry;
  // Keys are read in this order, and the first malformed one ends the parse.
  const std::pair<const char*, int*> ints[] = {{"width", &g.width}, {"height", &g.height}, {"x", &g.x}, {"y", &g.y}};
  for (auto [key, out] : ints) {
    if (auto st = windowInt(kf, key, *out); !st) return fail(st.error());
  }
  // Zero is allowed because it means nothing was saved.
  if (g.width < 0 || g.height < 0) return fail("negative window size");
  // A position counts only when both x and y are present; one alone is read but ignored.
  g.hasPosition = g_key_file_has_key(kf, kWindow, "x", nullptr) && g_key_file_has_key(kf, kWindow, "y", nullptr);
  if (g_key_file_has_key(kf, kWindow, "maximized", nullptr)) {
    GError* err = nullptr;
    g.maximized = g_key_file_get_boolean(kf, kWindow, "maximized", &err);
    if (err) return fail(takeMessage(err));
  }
  if (g_key_file_has_key(kf, kPage, "state", nullptr)) {
    // A null string from the key file is handed to the parser as empty text.
    GText text(g_key_file_get_string(kf, kPage, "state", nullptr), g_free);
    auto doc = json::parse<json::Ordered>(text ? text.get() : "");
    if (!doc) return fail(wrap("page state", doc.error()));
    if (!validPage(*doc)) return fail("page state: not an object with a version");
    p.page = std::move(*doc);
  }
  return p;
}

// The rename target sits next to the file, suffixed with the local time to the second.
std::string asideName(const std::string& path) {
  GDateTime* now = g_date_time_new_now_local();
  GText stamp(g_date_time_format(now, "%Y%m%dT%H%M%S"), g_free);
  g_date_time_unref(now);
  return path + ".bad-" + stamp.get();
}

}  // namespace

Geometry clampToMonitor(Geometry g, const Rect& workarea) {
  // An unsaved size or an empty work area is returned unchanged.
  if (g.width <= 0 || g.height <= 0 || workarea.width <= 0 || workarea.height <= 0) return g;
  g.width = std::min(g.width, workarea.width);
  g.height = std::min(g.height, workarea.height);
  if (g.hasPosition) {
    // Width is already at most the work area's, so the bounds never cross: a 1000-wide window at
    // x=1500 on a 1920-wide area from 0 moves to x=920.
    g.x = std::clamp(g.x, workarea.x, workarea.x + workarea.width - g.width);
    g.y = std::clamp(g.y, workarea.y, workarea.y + workarea.height - g.height);
  }
  return g;
}

std::string stateFilePath(const std::string& configDir, const std::string& stateHome) {
  // The first 12 hex digits of the SHA-256 of the directory string, so the same string always maps
  // to the same file.
  GText digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, configDir.c_str(), -1), g_free);
  std::string name = "state-" + std::string(digest.get(), 12) + ".ini";
  const std::string home = stateHome.empty() ? g_get_user_state_dir() : stateHome;
  GText path(g_build_filename(home.c_str(), "velk-zuzo", name.c_str(), nullptr), g_free);
  return path.get();
}

WindowState::WindowState(std::string path, std::string configDir) : path_(std::move(path)), configDir_(std::move(configDir)) {
  load();
}

void WindowState::load() {
  KeyFile kf(g_key_file_new(), g_key_file_free);
  GError* err = nullptr;
  // Starts as a failure, so each branch below must either set it or return.
  Result<Parsed> parsed = fail("");
  if (g_key_file_load_from_file(kf.get(), path_.c_str(), G_KEY_FILE_NONE, &err)) {
    parsed = parse(kf.get());
  } else if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT) || g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOTDIR)) {
    g_error_free(err);
    return;  // the first run, or no directory to run in: saving says so
  } else {
    parsed = fail(takeMessage(err));
  }
  if (parsed) {
    geometry_ = parsed->geometry;
    page_ = std::move(parsed->page);
    return;
  }
  // Kept for whoever wants to look at it; the next save starts a new file.
  std::string aside = asideName(path_);
  // Once moved aside, the next save writes a fresh file; if the move fails, writable_ turns false
  // so the bad file is never replaced.
  if (g_rename(path_.c_str(), aside.c_str()) == 0) {
    log::linef("velk-zuzo: saved state %s unreadable (%s); starting blank, the file is kept as %s", path_,
               parsed.error().text(), aside);
  } else {
    writable_ = false;
    log::linef("velk-zuzo: saved state %s unreadable (%s); starting blank, and it is left as it is (%s)", path_,
               parsed.error().text(), std::strerror(errno));
  }
}

Geometry WindowState::geometry() const {
  std::lock_guard lock(mu_);
  return geometry_;
}

void WindowState::setGeometry(const Geometry& g) {
  std::lock_guard lock(mu_);
  geometry_ = g;
}

nlohmann::ordered_json WindowState::page() const {
  std::lock_guard lock(mu_);
  return page_;
}

Status WindowState::setPage(nlohmann::ordered_json doc) {
  if (!validPage(doc)) return fail("saved state: the page's state must be an object with a version");
  // Measured in the same compact, replacement-escaped form saveLocked writes.
  std::string text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The limit is 2 << 20, that is 2,097,152 bytes.
  if (text.size() > kPageStateLimit) return fail("saved state: the page's state is too large");
  // Validation and dumping run before the lock, so a large document does not hold it up.
  std::lock_guard lock(mu_);
  page_ = std::move(doc);
  // setGeometry never writes; only setPage and save touch the file.
  return saveLocked();
}

Status WindowState::save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

Status WindowState::saveLocked() {
  if (!writable_) return fail("saved state: an unreadable file is in the way");
  KeyFile kf(g_key_file_new(), g_key_file_free);
  std::string comment = " velk-zuzo: window and page state for the configuration directory " + configDir_;
  g_key_file_set_comment(kf.get(), nullptr, nullptr, comment.c_str(), nullptr);
  // A zero size writes no window keys, matching parse's default of nothing saved.
  if (geometry_.width > 0 && geometry_.height > 0) {
    g_key_file_set_integer(kf.get(), kWindow, "width", geometry_.width);
    g_key_file_set_integer(kf.get(), kWindow, "height", geometry_.height);
    if (geometry_.hasPosition) {
      g_key_file_set_integer(kf.get(), kWindow, "x", geometry_.x);
      g_key_file_set_integer(kf.get(), kWindow, "y", geometry_.y);
    }
    g_key_file_set_boolean(kf.get(), kWindow, "maximized", geometry_.maximized);
  }
  // A null page writes no page group, so the next load leaves page_ null.
  if (!page_.is_null()) {
    std::string text = page_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    g_key_file_set_string(kf.get(), kPage, "state", text.c_str());
  }
  gsize size = 0;
  GText data(g_key_file_to_data(kf.get(), &size, nullptr), g_free);

  std::string failure;
  GText dir(g_path_get_dirname(path_.c_str()), g_free);
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    failure = std::strerror(errno);
  } else {
    GError* err = nullptr;
    // The consistent mode writes to a temporary file and renames it over the old one.
    if (!g_file_set_contents_full(path_.c_str(), data.get(), static_cast<gssize>(size), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &err)) {
      failure = takeMessage(err);
    }
  }
  if (failure.empty()) return {};
  // std::exchange returns the previous flag, so only the first failure is logged.
  if (!std::exchange(failureLogged_, true)) log::linef("velk-zuzo: saved state not written to %s: %s", path_, failure);
  return fail("saved state not written: " + failure);
}

}  // namespace velk::shell
