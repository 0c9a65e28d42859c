// Text conversion through the system's code-page calls.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

// The whole input converted by WideCharToMultiByte into code page; at most
// capacity bytes stored. The call converts all or nothing, so a short buffer
// gets the head of a full conversion. A character the code page lacks becomes
// '?', never a look-alike: a best fit can turn a full-width quote or slash
// into the ASCII one, which changes what a name in a playlist points at.
size_t from_utf16(UINT code_page, const char16_t* in, size_t in_units, char* out, size_t capacity) {
  if (in_units == 0) return 0;
  const wchar_t* w = reinterpret_cast<const wchar_t*>(in);
  int units = static_cast<int>(in_units);
  DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int needed = WideCharToMultiByte(code_page, flags, w, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0 || !out || capacity == 0) return needed > 0 ? static_cast<size_t>(needed) : 0;
  size_t need = static_cast<size_t>(needed);
  if (need <= capacity) {
    WideCharToMultiByte(code_page, flags, w, units, out, needed, nullptr, nullptr);
    return need;
  }
  char* whole = static_cast<char*>(std::malloc(need));
  if (!whole) return need;
  WideCharToMultiByte(code_page, flags, w, units, whole, needed, nullptr, nullptr);
  std::memcpy(out, whole, capacity);
  std::free(whole);
  return need;
}

// The code page of redirected output: the console's input code page, or the
// ANSI code page without a console.
UINT console_code_page() {
  UINT cp = GetConsoleCP();
  return cp ? cp : GetACP();
}

}  // namespace

size_t utf8_to_utf16(const char* in, size_t in_bytes, char16_t* out, size_t capacity) {
  if (in_bytes == 0) return 0;
  int bytes = static_cast<int>(in_bytes);
  int needed = MultiByteToWideChar(CP_UTF8, 0, in, bytes, nullptr, 0);
  if (needed <= 0 || !out || capacity == 0) return needed > 0 ? static_cast<size_t>(needed) : 0;
  size_t need = static_cast<size_t>(needed);
  if (need <= capacity) {
    MultiByteToWideChar(CP_UTF8, 0, in, bytes, reinterpret_cast<wchar_t*>(out), needed);
    return need;
  }
  wchar_t* whole = static_cast<wchar_t*>(std::malloc(need * sizeof(wchar_t)));
  if (!whole) return need;
  MultiByteToWideChar(CP_UTF8, 0, in, bytes, whole, needed);
  std::memcpy(out, whole, capacity * sizeof(char16_t));
  std::free(whole);
  return need;
}

size_t utf16_to_utf8(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  return from_utf16(CP_UTF8, in, in_units, out, capacity);
}

// M3U files are in the system's ANSI code page.
size_t utf16_to_cp1252(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  return from_utf16(CP_ACP, in, in_units, out, capacity);
}

size_t utf16_to_console_charset(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  return from_utf16(console_code_page(), in, in_units, out, capacity);
}

void console_charset_use(const char*) {}

bool console_charset_is_utf8() { return console_code_page() == CP_UTF8; }

size_t text_length(const char16_t* text) {
  return wcslen(reinterpret_cast<const wchar_t*>(text));
}
