// The process: its command line and its ends.
#include "platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/heap.h"
#include "platform/messaging.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

char16_t* command_line = nullptr;

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An empty argument, or one with a blank and no double quote, is quoted so the
// tokenizer reads it back as the one argument it was.
bool needs_quotes(const char* arg) {
  if (!*arg) return true;
  bool blank = false;
  for (const char* p = arg; *p; p++) {
    if (*p == '"') return false;
    if (is_blank_byte(*p)) blank = true;
  }
  return blank;
}

void end_steps() {
  terminal_restore();
  windows_remove_all();
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the process still removes its window endpoints (unlink
// only: async-signal-safe), then ends it as the signal would have.
void on_ending_signal(int signal_number) {
  windows_remove_all();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_ending_signal_handlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) != 0) continue;
    // A signal the process was started to ignore stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

const bool kGnuCommandLine = true;

void process_init(int argc, char** argv) {
  // A send to a window whose process has gone, or a write to a closed pipe,
  // comes back as EPIPE instead of killing the process mid-way.
  signal(SIGPIPE, SIG_IGN);
  install_ending_signal_handlers();

  size_t units = 1;
  for (int i = 0; i < argc; i++) {
    units += utf8_to_utf16(argv[i], std::strlen(argv[i]), nullptr, 0) + 3;
  }
  char16_t* line = static_cast<char16_t*>(heap_alloc(units * sizeof(char16_t)));
  heap_free(command_line);
  command_line = nullptr;
  // Without its block the process has no command line; the caller ends the run.
  if (!line) return;
  size_t n = 0;
  for (int i = 0; i < argc; i++) {
    if (i > 0) line[n++] = u' ';
    bool quote = needs_quotes(argv[i]);
    if (quote) line[n++] = u'"';
    n += utf8_to_utf16(argv[i], std::strlen(argv[i]), line + n, units - n);
    if (quote) line[n++] = u'"';
  }
  line[n] = 0;
  command_line = line;
}

const char16_t* process_command_line() { return command_line; }

void process_exit(int code) {
  stdout_flush();
  end_steps();
  std::_Exit(code);
}

void process_exit_broken_pipe() {
  end_steps();
  signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

void process_cleanup() {
  stdout_flush();
  end_steps();
}

unsigned process_id() { return static_cast<unsigned>(getpid()); }

void process_raise_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
