#include "config/watch.hpp"

#include <gio/gio.h>

#include <utility>

#include "base/log.hpp"
#include "base/path.hpp"

namespace velk::config {

namespace {

constexpr const char* kFileName = "config.json";

bool namesTheFile(GFile* f) {
  if (f == nullptr) return false;
  gchar* base = g_file_get_basename(f);
  bool is = base != nullptr && std::string_view(base) == kFileName;
  g_free(base);
  return is;
}

}  // namespace

// Touched only on the watch's thread (its sources run there), after construction.
struct SessionFileWatch::State {
  std::string path;
  Changed changed;
  GMainContext* context = nullptr;
  GFileMonitor* monitor = nullptr;
  GSource* timer = nullptr;  // the pending read, if any
  int rereads = 0;           // reads left for a file that does not parse yet

  void schedule(std::chrono::milliseconds after) {
    if (timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    timer = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(timer, &State::fire, this, nullptr);
    g_source_attach(timer, context);
  }

  static gboolean fire(gpointer self) {
    auto* s = static_cast<State*>(self);
    g_source_unref(s->timer);
    s->timer = nullptr;
    s->read();
    return G_SOURCE_REMOVE;
  }

  void read() {
    auto loaded = usersession::LoadFrom(path);
    if (loaded) {
      changed(*loaded);
      return;
    }
    if (is(loaded.error(), usersession::ErrNotConfigured)) return;
    // Half-written by an editor or a tool that writes in place: the rest is coming.
    if (rereads-- > 0) schedule(kSessionFileReread);
  }

  static void onEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent, gpointer self) {
    auto* s = static_cast<State*>(self);
    // The sibling tool writes a temporary file and renames it onto ours; an editor
    // writes ours in place. Either way the name is ours, as the file or as the target.
    if (!namesTheFile(file) && !namesTheFile(other)) return;
    s->rereads = kSessionFileRereads;
    s->schedule(kSessionFileSettle);
  }
};

SessionFileWatch::SessionFileWatch(std::string path, Changed changed)
    : state_(std::make_unique<State>(State{.path = std::move(path), .changed = std::move(changed)})) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  state_->context = context_;
  // The monitor delivers to the thread-default context current where it is made.
  g_main_context_push_thread_default(context_);
  GFile* dir = g_file_new_for_path(path::dir(state_->path).c_str());
  GError* err = nullptr;
  state_->monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, &err);
  g_object_unref(dir);
  g_main_context_pop_thread_default(context_);
  if (state_->monitor == nullptr) {
    log::linef("velk-zuzo: watch session file: %s", err ? err->message : "failed");
    if (err) g_error_free(err);
    return;
  }
  g_signal_connect(state_->monitor, "changed", G_CALLBACK(&State::onEvent), state_.get());
  watching_ = true;
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Sources and the monitor go on the thread that served them.
    if (state_->timer != nullptr) {
      g_source_destroy(state_->timer);
      g_source_unref(state_->timer);
      state_->timer = nullptr;
    }
    g_file_monitor_cancel(state_->monitor);
    g_object_unref(state_->monitor);
    state_->monitor = nullptr;
    g_main_context_pop_thread_default(context_);
  });
}

SessionFileWatch::~SessionFileWatch() {
  if (thread_.joinable()) {
    // Quit from the loop's own thread, so a read in progress finishes first.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  } else if (state_->monitor != nullptr) {
    g_object_unref(state_->monitor);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

}  // namespace velk::config
