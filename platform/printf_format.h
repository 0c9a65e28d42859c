// The compiler's check of a printf-like function's format and arguments.
// MinGW-w64's plain "printf" check is that of Microsoft's C library, which
// knows no %zu; the C library the programs link there formats as GNU's does.
#pragma once

#if defined(__MINGW32__)
#define KQ_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define KQ_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif
