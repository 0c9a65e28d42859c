// Text conversion at the edges. Inside, text is UTF-16; bytes from the system
// are UTF-8, each byte of an invalid sequence carried as U+DC80..U+DCFF and
// turned back into that byte on the way out.
//
// Every converter returns the number of output units the whole input needs;
// it writes at most capacity of them (nothing when out is nullptr).
#pragma once
#include <cstddef>

// The size in units (or bytes) of a short text buffer: 259 units of text and
// a terminator. Names, paths, settings values and formatted values are held
// in buffers of this size.
constexpr int kShortText = 260;

size_t utf8_to_utf16(const char* in, size_t in_bytes, char16_t* out, size_t capacity);
size_t utf16_to_utf8(const char16_t* in, size_t in_units, char* out, size_t capacity);
// Windows-1252; characters it lacks become '?'.
size_t utf16_to_cp1252(const char16_t* in, size_t in_units, char* out, size_t capacity);
// The charset of LC_CTYPE (C/POSIX counts as UTF-8); characters it lacks become '?'.
size_t utf16_to_console_charset(const char16_t* in, size_t in_units, char* out, size_t capacity);
// True when that charset is UTF-8, so that utf16_to_utf8 gives its bytes.
bool console_charset_is_utf8();
// The same for a named charset (nl_langinfo names; unknown ones as UTF-8).
size_t utf16_to_charset(const char* charset, const char16_t* in, size_t in_units, char* out,
                        size_t capacity);
// Length of a NUL-terminated UTF-16 text.
size_t text_length(const char16_t* text);
