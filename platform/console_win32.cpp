// Standard output and standard error through the system's handles: WriteFile
// for bytes (gathered in a buffer), WriteConsoleW and SetConsoleTextAttribute
// when standard output is a console. Line ends pass as the program writes them.
#include <windows.h>

#include <cstring>

#include "platform/console.h"
#include "platform/console_buffer.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

int console_known = -1;  // -1 not yet asked, else 0 or 1
// After a failed write to standard output nothing more goes there.
bool stdout_failed = false;
void (*write_failure_handler)() = nullptr;

HANDLE out_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool stdout_console() {
  if (console_known < 0) {
    DWORD mode;
    console_known = GetConsoleMode(out_handle(), &mode) ? 1 : 0;
  }
  return console_known == 1;
}

bool pipe_closed(DWORD error) { return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE; }

// Writes all bytes to the handle. A reader that has gone ends the run
// quietly; any other failure of standard output drops the bytes, and the
// handler hears of it once.
void write_handle(HANDLE h, const char* p, size_t n, bool is_stdout) {
  if (is_stdout && stdout_failed) return;
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
      if (!is_stdout) return;
      out->length = 0;
      if (pipe_closed(GetLastError())) process_exit_broken_pipe();
      stdout_failed = true;
      if (write_failure_handler) write_failure_handler();
      return;
    }
    p += written;
    n -= written;
  }
}

// Control characters would reach the console as commands, and show as '?';
// CR and LF pass only where the program writes its own line ends.
bool shows_as_question_mark(char16_t u, bool line_ends_pass) {
  if (line_ends_pass && (u == u'\r' || u == u'\n')) return false;
  return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

void write_console(const char16_t* text, size_t n, bool line_ends_pass) {
  stdout_flush();
  wchar_t chunk[2048];
  size_t i = 0;
  while (i < n) {
    DWORD m = 0;
    while (i < n && m < 2048) {
      char16_t u = text[i++];
      chunk[m++] = shows_as_question_mark(u, line_ends_pass) ? L'?' : static_cast<wchar_t>(u);
    }
    DWORD written;
    WriteConsoleW(out_handle(), chunk, m, &written, nullptr);
  }
}

}  // namespace

void out_write_through(const char* p, size_t n) { write_handle(out_handle(), p, n, true); }

bool console_probe(int* width, int* rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!stdout_console() || !GetConsoleScreenBufferInfo(out_handle(), &info)) return false;
  *width = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return true;
}

void stdout_write(const void* bytes, size_t n) { out_append(static_cast<const char*>(bytes), n); }

void stdout_write_utf16_as_utf8(const char16_t* text, size_t n) {
  char local[4096];
  size_t i = 0;
  while (i < n) {
    // Pieces that end before a high surrogate, so that no pair is split.
    size_t take = n - i < 1024 ? n - i : 1024;
    if (i + take < n && text[i + take - 1] >= 0xD800 && text[i + take - 1] <= 0xDBFF) take--;
    size_t m = utf16_to_utf8(text + i, take, local, sizeof local);
    out_append(local, m < sizeof local ? m : sizeof local);
    i += take;
  }
}

size_t stdout_write_utf16_as_utf8_to_nul(const char16_t* text, size_t n) {
  size_t units = 0;
  while (units < n && text[units]) units++;
  stdout_write_utf16_as_utf8(text, units);
  return units;
}

void stdout_flush() {
  if (out->length > 0) out_drain();
}

void stdout_on_write_failure(void (*handler)()) { write_failure_handler = handler; }

bool stderr_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void stderr_write(const void* bytes, size_t n) {
  stdout_flush();
  write_handle(GetStdHandle(STD_ERROR_HANDLE), static_cast<const char*>(bytes), n, false);
}

void console_write_utf16(const char16_t* text, size_t n) { write_console(text, n, true); }

void console_write_field_utf16(const char16_t* text, size_t n) { write_console(text, n, false); }

void console_set_attribute(uint16_t attribute, uint16_t) {
  if (!stdout_console()) return;
  stdout_flush();
  SetConsoleTextAttribute(out_handle(), attribute);
}

void console_reset_for_tests() {
  out->length = 0;
  console_known = -1;
  stdout_failed = false;
}
