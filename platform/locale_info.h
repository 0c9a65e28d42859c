// One item of a locale object's data (nl_langinfo's items).
#pragma once
#include <langinfo.h>
#include <locale.h>

// Asked through the calling thread's locale: in a statically linked program
// nl_langinfo_l answers from the process's locale, whatever locale it is given.
inline const char* locale_info(locale_t locale, nl_item item) {
  locale_t previous = uselocale(locale);
  const char* value = nl_langinfo(item);
  uselocale(previous);
  return value;
}
