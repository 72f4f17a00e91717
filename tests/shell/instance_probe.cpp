// One start of the program as far as the single-instance rule goes, for the tests:
//   instance_probe NAME TOKEN
// claims NAME on the session bus (DBUS_SESSION_BUS_ADDRESS) and prints "first",
// "raised" or "alone". The first one then stays, printing "present TOKEN" for every
// later start that asks for its window, until its standard input says "release" (it
// gives the name up and prints "released") or closes.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "shell/single_instance.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  velk::shell::SingleInstance instance(argv[1]);
  auto outcome = instance.claim(argv[2]);
  using Outcome = velk::shell::SingleInstance::Outcome;
  say(outcome == Outcome::First ? "first" : outcome == Outcome::Raised ? "raised" : "alone");
  if (outcome != Outcome::First) return 0;
  instance.onPresent([](const std::string& token) { say("present " + token); });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Ctx {
    GMainLoop* loop;
    velk::shell::SingleInstance* instance;
  } ctx{loop, &instance};
  // Commands come one line at a time, read on the same loop that answers the bus.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](GIOChannel* ch, GIOCondition, gpointer p) -> gboolean {
    auto* c = static_cast<Ctx*>(p);
    gchar* line = nullptr;
    if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      g_main_loop_quit(c->loop);
      return G_SOURCE_REMOVE;
    }
    if (g_str_has_prefix(line, "release")) {
      c->instance->release();
      say("released");
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
  }, &ctx);
  g_main_loop_run(loop);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
