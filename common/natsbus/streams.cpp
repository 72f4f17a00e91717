/*
 * Defines the fixed set of JetStream streams and makes sure each one exists on the server with the
 * table's subjects and maximum age. `Bus::EnsureStreams` walks `Streams()` in order and hands each
 * spec to `ensureStream`, which updates the stream and creates it only when the server says it
 * does not exist. The first failure ends the walk, wrapped with that stream's name, and each
 * stream that is ready is logged. The context's remaining time bounds every JetStream API call.
 */
#include "natsbus/streams.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "natsbus/internal.hpp"
#include "natsbus/natsbus.hpp"

namespace velk::natsbus {

using namespace std::chrono_literals;

const std::vector<StreamSpec>& Streams() {
  // A function-local static, so it is built once on first use and every call returns the same
  // vector.
  static const std::vector<StreamSpec> table = {
      {"VELK_INPUT", {"velk.conv.*.*.input"}, 15min},
      {"VELK_ATTENTION", {"velk.conv.*.*.attention"}, 15min},
      {"VELK_LIFECYCLE", {"velk.conv.*.*.lifecycle"}, 15min},
      {"VELK_INGEST", {"velk.ingest.*"}, 168h},
      {"VELK_MM_RAW", {"velk.mm.raw"}, 168h},
      {"VELK_DEV",
       {"velk.dev.mission.*", "velk.dev.result.*", "velk.dev.mission.local.*", "velk.dev.result.local.*"},
       4h},
      {"VELK_TASK", {"velk.task.mission.*", "velk.task.result.*"}, 4h},
  };
  return table;
}

namespace {

Status ensureStream(jsCtx* js, const Context& ctx, const StreamSpec& spec) {
  if (auto e = ctx.err()) return fail(*e);
  // The config only borrows these `c_str()` pointers, so `spec` must outlive the API calls below.
  std::vector<const char*> subjects;
  for (auto& s : spec.Subjects) subjects.push_back(s.c_str());
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = spec.Name.c_str();
  cfg.Subjects = subjects.data();
  cfg.SubjectsLen = static_cast<int>(subjects.size());
  // JetStream takes the maximum age in nanoseconds: 15min becomes 900,000,000,000.
  cfg.MaxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(spec.MaxAge).count();
  jsOptions o;
  jsOptions_Init(&o);
  if (auto left = detail::remainingMs(ctx)) o.Wait = *left;

  jsStreamInfo* si = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  // Updating first brings an existing stream up to the table's subjects and age. Only the
  // stream-not-found code leads to creation; any other error is returned.
  natsStatus s = js_UpdateStream(&si, js, &cfg, &o, &code);
  if (s != NATS_OK && code == JSStreamNotFoundErr) {
    // Cleared so that the add call's code is not mixed up with the failed update's.
    code = static_cast<jsErrCode>(0);
    s = js_AddStream(&si, js, &cfg, &o, &code);
  }
  if (si != nullptr) jsStreamInfo_Destroy(si);
  if (s != NATS_OK) return fail(detail::clientError(s, code));
  return {};
}

}  // namespace

Status Bus::EnsureStreams(const Context& ctx) const {
  auto c = detail::connOf(s_.get());
  for (auto& spec : Streams()) {
    // Without a connection the loop still stops at the first spec, so the closed-connection error
    // is reported against the first stream.
    Status st = c ? ensureStream(c->js, ctx, spec) : Status(fail(detail::clientError(NATS_CONNECTION_CLOSED)));
    if (!st) return fail(wrapf(st.error(), "ensure stream %s: %w", spec.Name, st.error()));
    log::record(log::Level::Info, "jetstream stream ready",
                {{"stream", spec.Name}, {"subjects", spec.Subjects}, {"max_age", spec.MaxAge.count()}});
  }
  return {};
}

}  // namespace velk::natsbus
