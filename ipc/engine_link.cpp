// The engine link: the ReplyWindow, the lookup of the EngineWindow, the wait
// for the engine within the time-out, and the message pump.
#include "ipc/engine_link.h"

#include "base/errors.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "platform/clock.h"
#include "platform/messaging.h"

uint32_t reply_window = 0;
uint32_t engine_window = 0;

namespace {

constexpr uint32_t kRetryMs = 10;
constexpr uint32_t kEngineCheckMs = 1000;  // how often a wait for the reply looks for the engine
// The attempt made once the time-out is used up still needs a moment for the
// engine to answer; a stopped one is given up after it.
constexpr uint32_t kLastAttemptMs = 250;

// While a time-out is in force, the tick count by which the current attempt's
// sends must have their results.
bool sends_bounded = false;
uint32_t send_deadline = 0;

struct FieldProbe {
  int64_t field_code;
  int32_t column;
};

// Asked in this order; each available field's column moves to the end.
constexpr FieldProbe field_probes[] = {
    {kFieldCodeSize, Size},
    {kFieldCodeDateModified, DateModified},
    {kFieldCodeDateCreated, DateCreated},
    {kFieldCodeAttributes, Attributes},
};

// Probes 0 and 1, then 401 when the engine's version knows it: false while
// the engine says its database is still loading.
bool engine_ready() {
  int32_t major = static_cast<int32_t>(engine_send(WM_USER, kProbeVersionMajor, 0));
  engine_send(WM_USER, kProbeVersionMinor, 0);
  if (major < 1) return true;
  return engine_send(WM_USER, kProbeDatabaseLoaded, 0) != 0;
}

// Serves the reply window until the reply has come (quit). The wait has no
// time-out, but about once a second it looks whether the engine's window
// still exists: once it is gone, no reply can come any more.
void pump_messages() {
  Message message;
  uint32_t checked = tick_count();
  for (;;) {
    int got = message_get_timeout(&message, kEngineCheckMs);
    if (got == 0 || got == -1) return;
    message_dispatch(&message);
    // Not while a message or the quit waits: the reply may be in already.
    if (tick_count() - checked >= kEngineCheckMs && !message_peek()) {  // unsigned: a wrap does no harm
      if (!window_alive(engine_window)) fatal_error(ErrorEngineEnded);
      checked = tick_count();
    }
  }
}

}  // namespace

uint32_t create_reply_window(WindowProc procedure) {
  // The layer registers no window classes, so there is no registration to
  // fail (Error 1); and it checks every peer's user id itself, so there is no
  // message filter to open for the copy-data message.
  reply_window = window_create(kReplyWindowClassName, procedure);
  if (reply_window == 0) fatal_error(ErrorCreateWindow);
  return reply_window;
}

uint32_t find_engine_window() {
  char16_t class_name[kClassNameUnits + 1];
  engine_class_name(run_options.instance, class_name);
  return window_find(class_name);
}

int64_t engine_send(uint32_t message, uint64_t wparam, int64_t lparam) {
  if (!sends_bounded) return window_send(engine_window, message, wparam, lparam);
  int32_t left = static_cast<int32_t>(send_deadline - tick_count());  // signed: a wrap does no harm
  if (left <= 0) return 0;
  return window_send_limited(engine_window, message, wparam, lparam, left);
}

void send_field_probes() {
  for (const FieldProbe& probe : field_probes)
    if (engine_send(WM_USER, kProbeFieldAvailable, probe.field_code) != 0) column_add(probe.column);
}

void query_engine(uint32_t reply) {
  uint32_t remaining = run_options.timeout;
  uint32_t start = tick_count();
  bool probed = false;
  sends_bounded = remaining != 0;
  for (;;) {
    // Every send of the attempt shares what is left of the time-out, so a
    // stopped or hung engine cannot hold the run past it.
    send_deadline = tick_count() + (remaining > kLastAttemptMs ? remaining : kLastAttemptMs);
    engine_window = find_engine_window();
    if (engine_window == 0 && remaining == 0) fatal_error(ErrorWindowNotFound);
    // With no time left the attempt is the last one: no probes, the query goes
    // out as it stands. The wait for the database is charged like any other,
    // so an engine that never loads cannot hold a run with a time-out.
    if (engine_window != 0 && (remaining == 0 || engine_ready())) {
      if (!probed) {
        if (run_options.output_mode == OutputKfl) send_field_probes();
        probed = true;
      }
      if (((run_options.ipc_versions & 2) && send_query_v2(reply)) ||
          ((run_options.ipc_versions & 1) && send_query_v1(reply))) {
        pump_messages();
        return;
      }
      if (remaining == 0) fatal_error(ErrorSendMessage);
    }
    sleep_ms(kRetryMs);
    uint32_t now = tick_count();
    uint32_t elapsed = now - start;  // unsigned: a wrap of the tick count does no harm
    remaining = elapsed > remaining ? 0 : remaining - elapsed;
    start = now;
  }
}
