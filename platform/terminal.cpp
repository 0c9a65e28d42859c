// The controlling terminal while the pager runs.
#include "platform/terminal.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/messaging.h"
#include "platform/sgr.h"
#include "platform/text.h"

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr int kLoneEscWaitMs = 50;
constexpr int kCursorAnswerWaitMs = 100;

// The key terminal: -2 not yet opened, -1 none, else its descriptor.
int tty_fd = -2;
termios saved_mode;
volatile sig_atomic_t keys_active = 0;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction old_actions[kSignalCount];
bool handler_installed[kSignalCount];

// The mode the pager runs in, set again when the process continues after a stop.
termios pager_mode;

// Stop, continue and resize while the pager runs: the mode goes back to the
// shell on a stop and comes back on continue; the pager learns of both, and
// of a new size, through terminal_take_changes.
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kJobSignalCount = sizeof kJobSignals / sizeof kJobSignals[0];
struct sigaction old_job_actions[kJobSignalCount];
bool job_handler_installed[kJobSignalCount];
volatile sig_atomic_t changes = 0;
volatile sig_atomic_t stopped_in_pager = 0;

// What a signal writes before the process ends: colour reset, cursor under
// the page, status line blanked.
char leave_bytes[160];
volatile sig_atomic_t leave_length = 0;

// Key bytes read from the terminal and not yet decoded.
unsigned char pending[256];
size_t pending_length = 0;

int colours_known = -1;

bool colours_on() {
  if (colours_known < 0) {
    colours_known = sgr_refused_by_environment() ? 0 : 1;
  }
  return colours_known == 1;
}

// Widths follow UTF-8 rules whatever LC_CTYPE says, since the terminal is
// written in UTF-8; null when the system has no such locale.
locale_t width_locale() {
  static bool tried = false;
  static locale_t locale = nullptr;
  if (!tried) {
    tried = true;
    locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  return locale;
}

// Bounded output into a caller's buffer.
struct Out {
  char* p;
  size_t n;
  size_t capacity;
};

void put(Out* out, const char* bytes, size_t n) {
  if (n > out->capacity - out->n) n = out->capacity - out->n;
  std::memcpy(out->p + out->n, bytes, n);
  out->n += n;
}

void put_char(Out* out, char c) {
  if (out->n < out->capacity) out->p[out->n++] = c;
}

void put_number(Out* out, unsigned value) {
  char digits[12];
  put(out, digits, put_decimal(digits, value));
}

void put_cursor(Out* out, int column, int row) {
  put(out, "\x1b[", 2);
  put_number(out, static_cast<unsigned>(row < 0 ? 0 : row) + 1);
  put_char(out, ';');
  put_number(out, static_cast<unsigned>(column < 0 ? 0 : column) + 1);
  put_char(out, 'H');
}

void put_attribute(Out* out, uint16_t attribute, uint16_t default_attribute) {
  char seq[kSgrMax];
  put(out, seq, sgr_sequence(attribute, default_attribute, seq));
}

void put_utf8(Out* out, char32_t cp) {
  char bytes[4];
  put(out, bytes, utf8_encode(cp, bytes));
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Puts the mode back; async-signal-safe.
void restore_mode() {
  if (keys_active) {
    tcsetattr(tty_fd, TCSANOW, &saved_mode);
    keys_active = 0;
  }
}

void remove_handlers() {
  for (int i = 0; i < kSignalCount; i++) {
    if (handler_installed[i]) {
      sigaction(kHandledSignals[i], &old_actions[i], nullptr);
      handler_installed[i] = false;
    }
  }
  for (int i = 0; i < kJobSignalCount; i++) {
    if (job_handler_installed[i]) {
      sigaction(kJobSignals[i], &old_job_actions[i], nullptr);
      job_handler_installed[i] = false;
    }
  }
}

// Sets the pager's mode again after a stop; async-signal-safe.
void resume_mode() {
  if (stopped_in_pager) {
    stopped_in_pager = 0;
    if (tcsetattr(tty_fd, TCSANOW, &pager_mode) == 0) keys_active = 1;
  }
  changes = changes | kTerminalContinued;
}

void on_job_signal(int signal_number) {
  int saved_errno = errno;
  if (signal_number == SIGWINCH) {
    changes = changes | kTerminalResized;
  } else if (signal_number == SIGCONT) {
    // Also after a SIGSTOP, which no handler sees.
    stopped_in_pager = keys_active ? 1 : stopped_in_pager;
    resume_mode();
  } else if (keys_active) {
    // Ctrl-Z: the shell gets its terminal back as it was, then the process
    // stops as it would have; it goes on here once continued.
    if (leave_length > 0) file_write_all(1, leave_bytes, static_cast<size_t>(leave_length));
    restore_mode();
    stopped_in_pager = 1;
    struct sigaction stop{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    resume_mode();
  }
  errno = saved_errno;
}

void on_signal(int signal_number) {
  int saved_errno = errno;
  // file_write_all is write(2) in a loop, which a handler may call.
  if (keys_active && leave_length > 0) file_write_all(1, leave_bytes, static_cast<size_t>(leave_length));
  restore_mode();
  // The signal then does what it did before the pager: it is blocked while
  // this handler runs and arrives again as soon as the handler returns.
  for (int i = 0; i < kSignalCount; i++) {
    if (kHandledSignals[i] == signal_number && handler_installed[i]) {
      // The default action of these signals ends the process: its window
      // endpoints go first, as at every other exit.
      if (!(old_actions[i].sa_flags & SA_SIGINFO) && old_actions[i].sa_handler == SIG_DFL) windows_remove_all();
      sigaction(signal_number, &old_actions[i], nullptr);
      handler_installed[i] = false;
    }
  }
  raise(signal_number);
  errno = saved_errno;
}

// Installs handler for each of the count signals, all of them held while it
// runs, keeping what was there in old; a signal the process was started to
// ignore stays ignored.
void install_group(void (*handler)(int), const int* signals, int count, struct sigaction* old, bool* installed) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < count; i++) sigaddset(&action.sa_mask, signals[i]);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < count; i++) {
    if (installed[i]) continue;
    struct sigaction current;
    if (sigaction(signals[i], nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    if (sigaction(signals[i], &action, &old[i]) == 0) installed[i] = true;
  }
}

void install_handlers() {
  install_group(on_signal, kHandledSignals, kSignalCount, old_actions, handler_installed);
  install_group(on_job_signal, kJobSignals, kJobSignalCount, old_job_actions, job_handler_installed);
}

// Reads what the terminal has, waiting up to timeout_ms for the first byte.
// Returns the number of bytes added to pending.
size_t read_pending(int timeout_ms) {
  if (pending_length == sizeof pending) return 0;
  if (timeout_ms > 0) stdout_flush();
  pollfd pfd{tty_fd, POLLIN, 0};
  int ready = poll(&pfd, 1, timeout_ms);
  if (ready <= 0 || !(pfd.revents & POLLIN)) return 0;
  ssize_t r = ::read(tty_fd, pending + pending_length, sizeof pending - pending_length);
  if (r <= 0) return 0;
  pending_length += static_cast<size_t>(r);
  return static_cast<size_t>(r);
}

void drop_pending(size_t from, size_t n) {
  std::memmove(pending + from, pending + from + n, pending_length - from - n);
  pending_length -= n;
}

int milliseconds_left(uint32_t start, int budget) {
  uint32_t spent = tick_count() - start;
  return spent >= static_cast<uint32_t>(budget) ? 0 : budget - static_cast<int>(spent);
}

// A cursor position report, ESC [ row ; column R, in pending: its row, and
// the report taken out of pending; 0 when there is none.
int take_cursor_report() {
  for (size_t i = 0; i + 1 < pending_length; i++) {
    if (pending[i] != kEsc || pending[i + 1] != '[') continue;
    size_t j = i + 2;
    unsigned row = 0;
    size_t row_digits = 0;
    while (j < pending_length && pending[j] >= '0' && pending[j] <= '9') {
      if (row < 100000) row = row * 10 + (pending[j] - '0');
      j++;
      row_digits++;
    }
    if (row_digits == 0 || j >= pending_length || pending[j] != ';') continue;
    j++;
    while (j < pending_length && pending[j] >= '0' && pending[j] <= '9') j++;
    if (j >= pending_length || pending[j] != 'R') continue;
    drop_pending(i, j + 1 - i);
    return row == 0 ? 1 : static_cast<int>(row);
  }
  return 0;
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// The continuation bytes of the character at bytes, up to its length.
size_t utf8_taken(const unsigned char* bytes, size_t n) {
  size_t want = utf8_length(bytes[0]);
  size_t i = 1;
  while (i < want && i < n && (bytes[i] & 0xC0) == 0x80) i++;
  return i;
}

// The key a cursor key's final byte names, after SS3 or after CSI without
// parameters.
int cursor_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    default: return kKeyOther;
  }
}

int csi_key(const unsigned char* params, size_t n, unsigned char final_byte) {
  if (n == 0) return cursor_key(final_byte);
  if (final_byte == '~' && n == 1) {
    switch (params[0]) {
      case '5': return kKeyPageUp;
      case '6': return kKeyPageDown;
      case '1':
      case '7': return kKeyHome;
      case '4':
      case '8': return kKeyEnd;
      default: return kKeyOther;
    }
  }
  // A cursor position report that came too late for its query is no key.
  if (final_byte == 'R' && std::memchr(params, ';', n)) return kKeyNone;
  return kKeyOther;
}

int decode_escape(const unsigned char* b, size_t n, bool more_may_follow, size_t* used) {
  if (n == 1) {
    if (more_may_follow) return kKeyIncomplete;
    *used = 1;
    return kKeyEscape;
  }
  if (b[1] == '[') {
    size_t i = 2;
    while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) i++;  // parameter bytes
    size_t params_end = i;
    while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) i++;  // intermediate bytes
    if (i == n) {
      if (more_may_follow) return kKeyIncomplete;
      *used = n;
      return kKeyOther;
    }
    if (b[i] < 0x40 || b[i] > 0x7E) {
      // Broken off by something that cannot end it: the part so far is one
      // unknown key, the rest is decoded on its own.
      *used = i;
      return kKeyOther;
    }
    *used = i + 1;
    if (params_end != i) return kKeyOther;
    return csi_key(b + 2, params_end - 2, b[i]);
  }
  if (b[1] == 'O') {
    if (n == 2) {
      if (more_may_follow) return kKeyIncomplete;
      *used = 2;
      return kKeyOther;
    }
    *used = 3;
    return cursor_key(b[2]);
  }
  if (b[1] == kEsc) {
    // Esc pressed twice: the first one is the key.
    *used = 1;
    return kKeyEscape;
  }
  // Alt with a key: one unknown key.
  size_t rest = utf8_taken(b + 1, n - 1);
  if (more_may_follow && rest < utf8_length(b[1]) && rest == n - 1) return kKeyIncomplete;
  *used = 1 + rest;
  return kKeyOther;
}

}  // namespace

int terminal_decode_key(const unsigned char* bytes, size_t n, bool more_may_follow, size_t* used) {
  *used = 0;
  if (n == 0) return kKeyNone;
  unsigned char b = bytes[0];
  if (b == kEsc) return decode_escape(bytes, n, more_may_follow, used);
  *used = 1;
  if (b == '\r' || b == '\n') return kKeyEnter;
  if (b == ' ') return kKeySpace;
  if (b >= 'a' && b <= 'z') return b - 'a' + 'A';
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return b;
  if (b >= 0x80) {
    // A character of several bytes is one key.
    size_t taken = utf8_taken(bytes, n);
    if (more_may_follow && taken < utf8_length(b) && taken == n) return kKeyIncomplete;
    *used = taken;
  }
  return kKeyOther;
}

size_t terminal_row_capacity(int count, int columns) {
  size_t cells = count > 0 ? static_cast<size_t>(count) : 0;
  size_t cols = columns > 0 ? static_cast<size_t>(columns) : 0;
  // Cursor move, a colour and at most 3 bytes per cell, the fill, the reset.
  return 64 + 12 * cells + cols;
}

size_t terminal_format_row(const TerminalCell* cells, int count, int column, int row, int columns,
                           uint16_t default_attribute, bool colours, char* out_bytes, size_t capacity) {
  Out out{out_bytes, 0, capacity};
  put_cursor(&out, column, row);

  locale_t locale = width_locale();
  locale_t previous = locale ? uselocale(locale) : nullptr;

  int shown = 0;  // display columns used
  int last_attribute = -1;
  int i = 0;
  while (i < count) {
    char32_t cp = cells[i].ch;
    int units = 1;
    if (is_high_surrogate(cp) && i + 1 < count && is_low_surrogate(cells[i + 1].ch)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (cells[i + 1].ch - 0xDC00u);
      units = 2;
    } else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
      cp = '?';  // half a pair, or a byte of an invalid name
    }
    // Control characters would reach the terminal as commands.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = '?';
    int w = cp < 0x7F ? 1 : wcwidth(static_cast<wchar_t>(cp));
    if (w < 0) {
      cp = '?';
      w = 1;
    }
    if (w == 0 && shown == 0) {
      // A combining mark with nothing before it in the row.
      i += units;
      continue;
    }
    if (shown + w > columns) break;
    if (colours && cells[i].attribute != last_attribute) {
      put_attribute(&out, cells[i].attribute, default_attribute);
      last_attribute = cells[i].attribute;
    }
    put_utf8(&out, cp);
    shown += w;
    i += units;
  }

  if (locale) uselocale(previous);

  // Double-width or zero-width characters leave columns over: spaces, in the
  // attribute of the cell that did not fit (or of the last one).
  if (shown < columns) {
    uint16_t fill = count > 0 ? cells[i < count ? i : count - 1].attribute : default_attribute;
    if (colours && fill != last_attribute) put_attribute(&out, fill, default_attribute);
    while (shown < columns) {
      put_char(&out, ' ');
      shown++;
    }
  }
  if (colours) put(&out, "\x1b[0m", 4);
  return out.n;
}

void terminal_draw_row(const TerminalCell* cells, int count, int column, int row, int columns,
                       uint16_t default_attribute, char* scratch, size_t capacity) {
  size_t n = terminal_format_row(cells, count, column, row, columns, default_attribute, colours_on(),
                                 scratch, capacity);
  stdout_write(scratch, n);
}

void terminal_set_cursor(int column, int row) {
  char bytes[32];
  Out out{bytes, 0, sizeof bytes};
  put_cursor(&out, column, row);
  stdout_write(bytes, out.n);
}

void terminal_clear_window() { stdout_write("\x1b[0m\x1b[H\x1b[2J", 11); }

void terminal_set_leave_position(int column, int row, int blank_cells) {
  leave_length = 0;
  char bytes[sizeof leave_bytes];
  Out out{bytes, 0, sizeof bytes};
  if (colours_on()) put(&out, "\x1b[0m", 4);
  put_cursor(&out, column, row);
  if (blank_cells > 80) blank_cells = 80;
  for (int i = 0; i < blank_cells; i++) put_char(&out, ' ');
  put_cursor(&out, column, row);
  std::memcpy(leave_bytes, bytes, out.n);
  leave_length = static_cast<sig_atomic_t>(out.n);
}

bool terminal_keys_available() {
  if (tty_fd == -2) {
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (tty_fd >= 0 && tcgetattr(tty_fd, &mode) != 0) {
      close(tty_fd);
      tty_fd = -1;
    }
    if (tty_fd < 0) tty_fd = -1;
  }
  return tty_fd >= 0;
}

bool terminal_keys_begin() {
  if (!terminal_keys_available()) return false;
  if (keys_active) return true;
  if (tcgetattr(tty_fd, &saved_mode) != 0) return false;
  termios mode = saved_mode;
  // Ctrl-C still raises SIGINT (ISIG stays), whose handler restores the mode.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  pager_mode = mode;
  changes = 0;
  install_handlers();
  keys_active = 1;
  if (tcsetattr(tty_fd, TCSANOW, &mode) != 0) {
    keys_active = 0;
    remove_handlers();
    return false;
  }
  return true;
}

void terminal_restore() {
  restore_mode();
  remove_handlers();
  stopped_in_pager = 0;
  leave_length = 0;
}

int terminal_take_changes() {
  // Read and cleared with the job signals held, so that none is lost between.
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal_number : kJobSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &before);
  int taken = changes;
  changes = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken;
}

int terminal_read_key() {
  if (!keys_active) return kKeyNone;
  read_pending(0);
  while (pending_length > 0) {
    size_t used = 0;
    int code = terminal_decode_key(pending, pending_length, pending_length < sizeof pending, &used);
    if (code == kKeyIncomplete) {
      uint32_t start = tick_count();
      for (;;) {
        int left = milliseconds_left(start, kLoneEscWaitMs);
        if (left == 0 || read_pending(left) == 0) break;
        code = terminal_decode_key(pending, pending_length, pending_length < sizeof pending, &used);
        if (code != kKeyIncomplete) break;
      }
      if (code == kKeyIncomplete) code = terminal_decode_key(pending, pending_length, false, &used);
    }
    drop_pending(0, used);
    if (code != kKeyNone) return code;
  }
  return kKeyNone;
}

int terminal_cursor_row(int rows) {
  int last = rows > 0 ? rows - 1 : 0;
  if (!keys_active) return last;
  stdout_write("\x1b[6n", 4);
  stdout_flush();
  uint32_t start = tick_count();
  for (;;) {
    int row = take_cursor_report();
    if (row > 0) return row - 1 < last ? row - 1 : last;
    int left = milliseconds_left(start, kCursorAnswerWaitMs);
    if (left == 0) return last;
    if (read_pending(left) == 0 && pending_length == sizeof pending) return last;
  }
}
