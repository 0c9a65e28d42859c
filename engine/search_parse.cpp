// The search text parser: terms separated by blanks (AND), '|' (OR, binding
// tighter), '!' (NOT), '<' '>' (grouping), double quotes (plain text), and
// the functions name:value. Builds the node tree of a Search.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/fold.h"
#include "engine/search_internal.h"
#include "engine/text_convert.h"
#include "engine/walk.h"
#include "ipc/protocol.h"
#include "platform/path_form.h"
#include "platform/time.h"

namespace {

// Groups nested deeper than this are refused: the parser and the matcher
// recurse once per level, and no sane search needs more.
constexpr int kMaxDepth = 200;

constexpr uint64_t kMaxValue = kNoValue - 1;

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

struct Parser {
  std::u16string_view text;
  size_t pos = 0;
  int depth = 0;
  Search* search = nullptr;
  std::string error;

  bool at_end() const { return pos >= text.size(); }
  char16_t peek() const { return text[pos]; }
};

// Fails the parse, naming the term that starts at start (cut, so that a huge
// text cannot flood the log) and what is wrong with it.
uint32_t fail(Parser* p, size_t start, const std::string& what) {
  constexpr size_t kTermShown = 200;
  std::u16string_view term = p->text.substr(start, p->pos > start ? p->pos - start : 1);
  bool cut = term.size() > kTermShown;
  std::string message = "'";
  message.append(utf8_of(term.substr(0, kTermShown)));
  message.append(cut ? "...': " : "': ");
  message.append(what);
  p->error = std::move(message);
  return UINT32_MAX;
}

uint32_t add_node(Parser* p, NodeKind kind, uint32_t arg = 0) {
  p->search->nodes.push_back(Node{kind, arg, {}});
  return static_cast<uint32_t>(p->search->nodes.size() - 1);
}

uint32_t add_parent_node(Parser* p, NodeKind kind, std::vector<uint32_t> kids) {
  uint32_t n = add_node(p, kind);
  p->search->nodes[n].kids = std::move(kids);
  return n;
}

void skip_blanks(Parser* p) {
  while (!p->at_end() && is_blank(p->peek())) ++p->pos;
}

// Reads plain text up to a blank, '|', '<' or '>' outside quotes; quotes
// are removed. Sets *read when anything at all (a quote included) was taken.
std::u16string read_plain(Parser* p, bool* read) {
  std::u16string out;
  bool quoted = false;
  while (!p->at_end()) {
    char16_t c = p->peek();
    if (quoted) {
      if (c == u'"') quoted = false;
      else out.push_back(c);
    } else if (is_blank(c) || c == u'|' || c == u'<' || c == u'>') {
      break;
    } else if (c == u'"') {
      quoted = true;
    } else {
      out.push_back(c);
    }
    ++p->pos;
    *read = true;
  }
  return out;
}

// A regular expression as typed: quotes kept, up to a blank outside quotes,
// or a '>' that closes the group the term stands in ('|' and '<' are part of
// the pattern).
std::u16string read_regex(Parser* p) {
  std::u16string out;
  bool quoted = false;
  while (!p->at_end()) {
    char16_t c = p->peek();
    if (!quoted && (is_blank(c) || (c == u'>' && p->depth > 0))) break;
    if (c == u'"') quoted = !quoted;
    out.push_back(c);
    ++p->pos;
  }
  return out;
}

// The function whose name stands at the parser's position followed by ':',
// unquoted; the position moves past the colon when there is one.
uint32_t text_node(Parser* p, std::u16string_view given) {
  if (given.empty()) return add_node(p, NodeKind::All);
  // A path the system writes with '\' is searched for in the engine's form.
  std::u16string own(given);
  inside_path_units(own.data(), own.size());
  std::u16string_view raw = own;
  Search* s = p->search;
  TextTerm term;
  term.on_path = (s->flags & kSearchMatchPath) || raw.find(u'/') != std::u16string_view::npos;
  term.wildcard = raw.find_first_of(u"*?") != std::u16string_view::npos;
  term.anchored = term.on_path && raw[0] == u'/';
  fold_text_mode(raw, s->mode, &term.text);
  // The needle is what every match holds: the whole text, or a pattern's
  // longest literal run.
  std::u16string_view key = raw;
  if (term.wildcard) {
    key = {};
    for (size_t at = 0; at < raw.size();) {
      size_t end = raw.find_first_of(u"*?", at);
      if (end == std::u16string_view::npos) end = raw.size();
      if (end - at > key.size()) key = raw.substr(at, end - at);
      at = end + 1;
    }
  }
  fold_text_mode(key, kFoldAll, &term.needle);
  s->terms.push_back(std::move(term));
  return add_node(p, NodeKind::Text, static_cast<uint32_t>(s->terms.size() - 1));
}

// ---- values of size: and the date functions --------------------------------

bool parse_size(std::u16string_view v, uint64_t* out) {
  size_t k = 0;
  uint64_t whole = 0;
  bool digits = false;
  while (k < v.size() && v[k] >= u'0' && v[k] <= u'9') {
    if (whole > (UINT64_MAX - 9) / 10) return false;
    whole = whole * 10 + (v[k] - u'0');
    ++k;
    digits = true;
  }
  // An optional fraction, kept to 6 digits (1.5mb).
  uint64_t fraction = 0, scale = 1;
  if (k < v.size() && v[k] == u'.') {
    ++k;
    while (k < v.size() && v[k] >= u'0' && v[k] <= u'9') {
      if (scale < 1000000) {
        fraction = fraction * 10 + (v[k] - u'0');
        scale *= 10;
      }
      ++k;
      digits = true;
    }
  }
  if (!digits) return false;
  std::u16string unit;
  for (; k < v.size(); ++k) unit.push_back(ascii_upper(v[k]));
  uint64_t multiplier;
  if (unit.size() == 2 && unit[1] == u'B') unit.pop_back();  // "kb" is "k"
  if (unit.empty() || unit == u"B") multiplier = 1;
  else if (unit == u"K") multiplier = uint64_t{1} << 10;
  else if (unit == u"M") multiplier = uint64_t{1} << 20;
  else if (unit == u"G") multiplier = uint64_t{1} << 30;
  else if (unit == u"T") multiplier = uint64_t{1} << 40;
  else return false;
  if (whole > kMaxValue / multiplier) return false;
  // fraction / scale < 1, so fraction * multiplier / scale < multiplier; the
  // product fits since multiplier <= 2^40 and fraction < 10^6 < 2^20.
  *out = whole * multiplier + fraction * multiplier / scale;
  return *out <= kMaxValue;
}

// File time of local midnight at the start of year-month-day. Month and day
// may lie outside their ranges (day 0, month 13): the calendar carries them,
// so a period's end is simply the start of the next one.
bool local_midnight(int year, int month, int day, uint64_t* out) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  *out = file_time_from_unix(t, 0);
  return *out != kNoValue;
}

// A local calendar day; periods are given by their first day and the first
// day after them.
struct Day {
  int year, month, day;
};

bool period_range(Day from, Day after, uint64_t* first, uint64_t* last) {
  uint64_t start, next;
  if (!local_midnight(from.year, from.month, from.day, &start) ||
      !local_midnight(after.year, after.month, after.day, &next) || next <= start)
    return false;
  *first = start;
  *last = next - 1;
  return true;
}

// Reads a run of exactly digits digits (or 1 to -digits digits when negative)
// at v[*at]; false when there is none.
bool read_number(std::u16string_view v, size_t* at, int digits, int* out) {
  size_t most = static_cast<size_t>(digits < 0 ? -digits : digits), k = *at;
  int n = 0;
  while (k < v.size() && k - *at < most && v[k] >= u'0' && v[k] <= u'9') n = n * 10 + (v[k++] - u'0');
  size_t got = k - *at;
  if (got == 0 || (digits > 0 && got != most)) return false;
  *at = k;
  *out = n;
  return true;
}

bool valid_day(const Day& d) {
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1601 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return !(d.month == 2 && d.day == 29 && !leap);
}

// YYYY-MM-DD, YYYY-MM or YYYY; *parts says how many were given.
bool parse_iso(std::u16string_view v, Day* d, int* parts) {
  size_t at = 0;
  *d = {0, 1, 1};
  if (!read_number(v, &at, 4, &d->year)) return false;
  *parts = 1;
  if (at < v.size() && v[at] == u'-') {
    ++at;
    if (!read_number(v, &at, 2, &d->month)) return false;
    *parts = 2;
    if (at < v.size() && v[at] == u'-') {
      ++at;
      if (!read_number(v, &at, 2, &d->day)) return false;
      *parts = 3;
    }
  }
  return at == v.size() && valid_day(*d);
}

// The day as KQ prints it in this locale: MM/DD/YYYY, DD/MM/YYYY or
// YYYY/MM/DD (day and month of one or two digits).
bool parse_short_date(std::u16string_view v, Day* d) {
  int order = locale_date_order();
  int* fields[3];
  int widths[3] = {-2, -2, 4};
  if (order == kDateOrderMonthFirst) fields[0] = &d->month, fields[1] = &d->day, fields[2] = &d->year;
  else if (order == kDateOrderYearFirst) fields[0] = &d->year, fields[1] = &d->month, fields[2] = &d->day, widths[0] = 4, widths[2] = -2;
  else fields[0] = &d->day, fields[1] = &d->month, fields[2] = &d->year;
  size_t at = 0;
  for (int f = 0; f < 3; ++f) {
    if (f > 0 && (at >= v.size() || v[at++] != u'/')) return false;
    if (!read_number(v, &at, widths[f], fields[f])) return false;
  }
  return at == v.size() && valid_day(*d);
}

// The day carried into its month and year, and its day of the week (0
// Monday .. 6 Sunday). Through mktime alone, which is safe on any thread.
bool normalize_day(Day* d, int* weekday) {
  std::tm tm{};
  tm.tm_year = d->year - 1900;
  tm.tm_mon = d->month - 1;
  tm.tm_mday = d->day;
  tm.tm_hour = 12;  // away from any change of the clock
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return false;
  *d = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  *weekday = (tm.tm_wday + 6) % 7;
  return true;
}

// Today in local time: the day whose local midnights hold now, found from
// the UTC date, which lies at most a day away.
bool local_today(Day* today, int* weekday) {
  uint64_t now = file_time_from_unix(static_cast<int64_t>(std::time(nullptr)), 0);
  SystemTime utc;
  if (!file_time_to_system_time(now, &utc)) return false;
  Day d{utc.year, utc.month, utc.day};
  uint64_t start, next;
  if (!local_midnight(d.year, d.month, d.day, &start) || !local_midnight(d.year, d.month, d.day + 1, &next))
    return false;
  if (now < start) d.day--;
  else if (now >= next) d.day++;
  *today = d;
  return normalize_day(today, weekday);
}

bool same_word(std::u16string_view v, const char* word) {
  size_t n = std::strlen(word);
  if (v.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if ((v[k] | 0x20) != static_cast<char16_t>(word[k])) return false;
  return true;
}

// today, yesterday, thisweek, lastweek (weeks start on Monday), thismonth,
// lastmonth, thisyear, lastyear.
bool parse_date_word(std::u16string_view v, Day* from, Day* after) {
  Day t;
  int weekday;
  struct Word {
    const char* word;
    int kind;  // 0 day, 1 week, 2 month, 3 year
    int back;  // how many periods before the current one
  };
  static const Word kWords[] = {{"today", 0, 0},     {"yesterday", 0, 1}, {"thisweek", 1, 0}, {"lastweek", 1, 1},
                                {"thismonth", 2, 0}, {"lastmonth", 2, 1}, {"thisyear", 3, 0}, {"lastyear", 3, 1}};
  for (const Word& w : kWords) {
    if (!same_word(v, w.word)) continue;
    if (!local_today(&t, &weekday)) return false;
    switch (w.kind) {
      case 0: *from = {t.year, t.month, t.day - w.back}, *after = {t.year, t.month, t.day - w.back + 1}; break;
      case 1: {
        int monday = t.day - weekday - 7 * w.back;
        *from = {t.year, t.month, monday}, *after = {t.year, t.month, monday + 7};
        break;
      }
      case 2: *from = {t.year, t.month - w.back, 1}, *after = {t.year, t.month - w.back + 1, 1}; break;
      default: *from = {t.year - w.back, 1, 1}, *after = {t.year - w.back + 1, 1, 1}; break;
    }
    return true;
  }
  return false;
}

// A date as the range of file times of the local period it names: a day
// (YYYY-MM-DD or the locale's short date), a month (YYYY-MM), a year (YYYY)
// or one of the words.
bool parse_date(std::u16string_view v, uint64_t* first, uint64_t* last) {
  Day from, after;
  int parts = 0;
  if (parse_iso(v, &from, &parts)) {
    after = from;
    if (parts == 3) after.day++;
    else if (parts == 2) after.month++;
    else after.year++;
  } else if (parse_short_date(v, &from)) {
    after = {from.year, from.month, from.day + 1};
  } else if (!parse_date_word(v, &from, &after)) {
    return false;
  }
  return period_range(from, after, first, last);
}

// One value of a comparison as the range it stands for: a size is itself,
// a date the whole period it names.
bool parse_point(std::u16string_view v, bool date, uint64_t* first, uint64_t* last) {
  if (date) return parse_date(v, first, last);
  if (!parse_size(v, first)) return false;
  *last = *first;
  return true;
}

// "=v", "v", "<v", "<=v", ">v", ">=v", "a..b", "a..", "..b" as an inclusive range.
bool parse_comparison(std::u16string_view v, bool date, uint64_t* low, uint64_t* high) {
  uint64_t first, last;
  auto starts = [&](const char16_t* op) {
    size_t n = std::char_traits<char16_t>::length(op);
    if (v.substr(0, n) != op) return false;
    v.remove_prefix(n);
    return true;
  };
  if (starts(u"<=")) {
    if (!parse_point(v, date, &first, &last)) return false;
    *low = 0, *high = last;
  } else if (starts(u">=")) {
    if (!parse_point(v, date, &first, &last)) return false;
    *low = first, *high = kMaxValue;
  } else if (starts(u"<")) {
    if (!parse_point(v, date, &first, &last)) return false;
    if (first == 0) *low = 1, *high = 0;  // nothing is below 0
    else *low = 0, *high = first - 1;
  } else if (starts(u">")) {
    if (!parse_point(v, date, &first, &last)) return false;
    if (last >= kMaxValue) *low = 1, *high = 0;
    else *low = last + 1, *high = kMaxValue;
  } else if (size_t dots = v.find(u".."); dots != std::u16string_view::npos) {
    std::u16string_view a = v.substr(0, dots), b = v.substr(dots + 2);
    if (a.empty() && b.empty()) return false;
    *low = 0, *high = kMaxValue;
    if (!a.empty() && !parse_point(a, date, low, &last)) return false;
    if (!b.empty() && !parse_point(b, date, &first, high)) return false;
  } else {
    starts(u"=");
    if (!parse_point(v, date, low, high)) return false;
  }
  return true;
}

// ---- functions --------------------------------------------------------------

// Each parser reads the value of its function, whose name and colon have been
// read; the term began at start. It returns the node, or UINT32_MAX with
// p->error set.

// file: and folder: keep items of one kind, and with a value also match it.
uint32_t parse_only(Parser* p, NodeKind only_kind) {
  bool read = false;
  std::u16string value = read_plain(p, &read);
  uint32_t only = add_node(p, only_kind);
  if (value.empty()) return only;
  uint32_t text = text_node(p, value);
  return add_parent_node(p, NodeKind::And, {only, text});
}

uint32_t parse_ext(Parser* p, size_t) {
  Search* s = p->search;
  bool read = false;
  std::u16string value = read_plain(p, &read);
  ExtTerm ext;
  size_t start = 0;
  for (;;) {
    size_t end = value.find(u';', start);
    size_t length = end == std::u16string::npos ? std::u16string::npos : end - start;
    std::u16string_view item = std::u16string_view(value).substr(start, length);
    std::u16string folded;
    fold_text_mode(item, s->mode | kFoldCase, &folded);
    ext.items.push_back(std::move(folded));
    std::u16string dotted(1, u'.'), needle;
    dotted.append(item);
    fold_text_mode(dotted, kFoldAll, &needle);
    needle.push_back(0);
    ext.needles.push_back(std::move(needle));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  for (const std::u16string& item : ext.items)
    if (item.empty()) ext.needles.clear();
  s->exts.push_back(std::move(ext));
  return add_node(p, NodeKind::Ext, static_cast<uint32_t>(s->exts.size() - 1));
}

uint32_t parse_parent(Parser* p, size_t) {
  Search* s = p->search;
  bool read = false;
  std::u16string value = read_plain(p, &read);
  inside_path_units(value.data(), value.size());
  while (!value.empty() && value.back() == u'/') value.pop_back();
  std::u16string folded;
  fold_text_mode(value, s->mode, &folded);
  s->parents.push_back(std::move(folded));
  return add_node(p, NodeKind::Parent, static_cast<uint32_t>(s->parents.size() - 1));
}

uint32_t parse_regex(Parser* p, size_t start) {
  Search* s = p->search;
  std::u16string pattern = read_regex(p);
  if (pattern.size() >= 2 && pattern.front() == u'"' && pattern.back() == u'"')
    pattern = pattern.substr(1, pattern.size() - 2);
  RegexTerm term;
  term.on_path = (s->flags & kSearchMatchPath) || pattern.find(u'/') != std::u16string::npos;
  // The subject is the name as it is; case goes through the regex
  // engine's own option, so classes such as [[:upper:]] keep their meaning.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP;
  if (!(s->flags & kSearchMatchCase)) options |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  term.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                            &code, &offset, nullptr);
  if (!term.code) {
    PCRE2_UCHAR message[256];
    int n = pcre2_get_error_message(code, message, 256);
    std::string what = "bad regular expression at " + std::to_string(offset) + ": ";
    for (int k = 0; k < n; ++k) what.push_back(message[k] < 0x80 ? static_cast<char>(message[k]) : '?');
    return fail(p, start, what);
  }
  pcre2_jit_compile(term.code, PCRE2_JIT_COMPLETE);  // without JIT it still matches, slower
  s->regexes.push_back(term);
  return add_node(p, NodeKind::Regex, static_cast<uint32_t>(s->regexes.size() - 1));
}

uint32_t parse_attrib(Parser* p, size_t) {
  bool read = false;
  std::u16string value = read_plain(p, &read);
  uint32_t mask = 0;
  for (char16_t c : value) {
    uint32_t bit = 0;
    for (const AttributeLetter& a : kAttributeLetters)
      if (a.letter == ascii_upper(c)) bit = a.bit;
    if (bit == 0) return add_node(p, NodeKind::None);  // an unknown letter matches nothing
    mask |= bit;
  }
  return add_node(p, NodeKind::Attrib, mask);
}

// size: and the dates: a comparison of one field with a value or a range.
uint32_t parse_compare(Parser* p, CompareField field, size_t start) {
  Search* s = p->search;
  // A leading comparison belongs to the value, so "size:>1mb" is no group.
  std::u16string value;
  auto comparison = [](char16_t c) { return c == u'<' || c == u'>' || c == u'='; };
  while (!p->at_end() && comparison(p->peek()) && value.size() < 2) value.push_back(p->text[p->pos++]);
  bool read = false;
  value += read_plain(p, &read);
  CompareTerm term{};
  bool date = field != CompareField::Size;
  term.field = field;
  if (!parse_comparison(value, date, &term.low, &term.high))
    return fail(p, start, date ? "bad date (want YYYY-MM-DD, YYYY-MM, YYYY, the short date, or a word such as today "
                                 "or lastweek, after <, <=, >, >= or =, or a range a..b)"
                               : "bad size (want a number, a fraction allowed, with b, k, kb, m, mb, g, gb, t "
                                 "or tb, after <, <=, >, >= or =, or a range a..b)");
  if (term.low > term.high) return add_node(p, NodeKind::None);
  s->compares.push_back(term);
  return add_node(p, NodeKind::Compare, static_cast<uint32_t>(s->compares.size() - 1));
}

// The functions by name (matched without regard to case), each with the
// parser of its value.
struct FunctionEntry {
  const char* name;
  uint32_t (*parse)(Parser* p, size_t start);
};

constexpr FunctionEntry kFunctions[] = {
    {"file", [](Parser* p, size_t) { return parse_only(p, NodeKind::FilesOnly); }},
    {"folder", [](Parser* p, size_t) { return parse_only(p, NodeKind::FoldersOnly); }},
    {"ext", parse_ext},
    {"parent", parse_parent},
    {"regex", parse_regex},
    {"attrib", parse_attrib},
    {"size", [](Parser* p, size_t start) { return parse_compare(p, CompareField::Size, start); }},
    {"dm", [](Parser* p, size_t start) { return parse_compare(p, CompareField::DateModified, start); }},
    {"dc", [](Parser* p, size_t start) { return parse_compare(p, CompareField::DateCreated, start); }},
    {"da", [](Parser* p, size_t start) { return parse_compare(p, CompareField::DateAccessed, start); }},
    {"rc", [](Parser* p, size_t start) { return parse_compare(p, CompareField::DateChanged, start); }},
};

// The function whose name and colon stand at p->pos, read past; nullptr (and
// nothing read) when there is none.
const FunctionEntry* read_function_name(Parser* p) {
  size_t end = p->pos;
  auto letter = [](char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; };
  while (end < p->text.size() && end - p->pos < 8 && letter(p->text[end])) ++end;
  if (end >= p->text.size() || p->text[end] != u':' || end == p->pos) return nullptr;
  size_t length = end - p->pos;
  for (const FunctionEntry& f : kFunctions) {
    if (std::strlen(f.name) != length) continue;
    bool same = true;
    for (size_t k = 0; k < length && same; ++k)
      same = (p->text[p->pos + k] | 0x20) == static_cast<char16_t>(f.name[k]);
    if (same) {
      p->pos = end + 1;
      return &f;
    }
  }
  return nullptr;
}

// ---- the grammar ------------------------------------------------------------
// and   := or (blanks or)*
// or    := unary ('|' unary)*
// unary := '!'* (group | term)
// group := '<' and '>'
// Each returns the node, UINT32_MAX on an error, or kEmpty for an operand
// that holds nothing (a lone '!' or a trailing '|'), which is left out.

constexpr uint32_t kEmpty = UINT32_MAX - 1;

uint32_t parse_and(Parser* p, bool in_group);

uint32_t parse_unary(Parser* p) {
  bool negate = false;
  while (!p->at_end() && p->peek() == u'!') {
    negate = !negate;
    ++p->pos;
  }
  uint32_t n;
  size_t start = p->pos;
  if (!p->at_end() && p->peek() == u'<') {
    if (p->depth >= kMaxDepth) return fail(p, start, "groups nested too deep");
    ++p->pos;
    ++p->depth;
    n = parse_and(p, /*in_group=*/true);
    --p->depth;
    if (n == UINT32_MAX && p->error.empty()) return fail(p, start, "unclosed '<'");
  } else {
    const FunctionEntry* function = p->at_end() ? nullptr : read_function_name(p);
    if (function) {
      n = function->parse(p, start);
    } else {
      bool read = false;
      std::u16string text = read_plain(p, &read);
      n = read ? text_node(p, text) : kEmpty;
    }
  }
  if (n == UINT32_MAX || n == kEmpty || !negate) return n;
  return add_parent_node(p, NodeKind::Not, {n});
}

uint32_t parse_or(Parser* p) {
  std::vector<uint32_t> kids;
  uint32_t first = parse_unary(p);
  if (first == UINT32_MAX) return first;
  if (first != kEmpty) kids.push_back(first);
  for (;;) {
    size_t save = p->pos;
    skip_blanks(p);
    if (p->at_end() || p->peek() != u'|') {
      p->pos = save;
      break;
    }
    ++p->pos;
    skip_blanks(p);
    if (p->at_end() || p->peek() == u'>' || p->peek() == u'|') continue;
    uint32_t n = parse_unary(p);
    if (n == UINT32_MAX) return n;
    if (n != kEmpty) kids.push_back(n);
  }
  if (kids.empty()) return kEmpty;
  if (kids.size() == 1) return kids[0];
  return add_parent_node(p, NodeKind::Or, std::move(kids));
}

uint32_t parse_and(Parser* p, bool in_group) {
  std::vector<uint32_t> kids;
  for (;;) {
    skip_blanks(p);
    if (p->at_end()) {
      if (in_group) return UINT32_MAX;  // the group names its start
      break;
    }
    char16_t c = p->peek();
    if (c == u'>') {
      if (!in_group) {
        ++p->pos;
        return fail(p, p->pos - 1, "'>' without '<'");
      }
      ++p->pos;
      break;
    }
    if (c == u'|') {  // an OR with nothing before it
      ++p->pos;
      continue;
    }
    uint32_t n = parse_or(p);
    if (n == UINT32_MAX) return n;
    if (n != kEmpty) kids.push_back(n);
  }
  if (kids.empty()) return add_node(p, NodeKind::All);
  if (kids.size() == 1) return kids[0];
  return add_parent_node(p, NodeKind::And, std::move(kids));
}

// ---- simplification ---------------------------------------------------------

// Flattens nested ANDs and ORs and folds All/None, so that the matcher does
// less and the collector can find a driver term at the top.
uint32_t simplify(Search* s, uint32_t n) {
  NodeKind kind = s->nodes[n].kind;
  if (kind == NodeKind::Not) {
    uint32_t kid = simplify(s, s->nodes[n].kids[0]);
    NodeKind k = s->nodes[kid].kind;
    if (k == NodeKind::All || k == NodeKind::None) {
      s->nodes[n] = Node{k == NodeKind::All ? NodeKind::None : NodeKind::All, 0, {}};
      return n;
    }
    if (k == NodeKind::Not) return s->nodes[kid].kids[0];
    s->nodes[n].kids[0] = kid;
    return n;
  }
  if (kind != NodeKind::And && kind != NodeKind::Or) return n;
  NodeKind absorbing = kind == NodeKind::And ? NodeKind::None : NodeKind::All;
  NodeKind neutral = kind == NodeKind::And ? NodeKind::All : NodeKind::None;
  std::vector<uint32_t> kids;
  std::vector<uint32_t> old = s->nodes[n].kids;
  for (uint32_t kid : old) {
    uint32_t k = simplify(s, kid);
    const Node& node = s->nodes[k];
    if (node.kind == absorbing) {
      s->nodes[n] = Node{absorbing, 0, {}};
      return n;
    }
    if (node.kind == neutral) continue;
    if (node.kind == kind) kids.insert(kids.end(), node.kids.begin(), node.kids.end());
    else kids.push_back(k);
  }
  if (kids.empty()) {
    s->nodes[n] = Node{neutral, 0, {}};
    return n;
  }
  if (kids.size() == 1) return kids[0];
  s->nodes[n].kids = std::move(kids);
  return n;
}

bool is_driver_candidate(const Search& s, uint32_t n) {
  const Node& node = s.nodes[n];
  if (node.kind != NodeKind::Text) return false;
  const TextTerm& t = s.terms[node.arg];
  return !t.on_path && !t.needle.empty();
}

// The needles of which every entry matching node n holds one in its folded
// name, or none when n offers no such set: a name term, an OR of name terms,
// an ext: list.
std::vector<std::u16string> node_needles(const Search& s, uint32_t n) {
  const Node& node = s.nodes[n];
  if (is_driver_candidate(s, n)) return {s.terms[node.arg].needle};
  if (node.kind == NodeKind::Ext) return s.exts[node.arg].needles;
  std::vector<std::u16string> all;
  if (node.kind == NodeKind::Or) {
    for (uint32_t kid : node.kids) {
      if (!is_driver_candidate(s, kid)) return {};
      all.push_back(s.terms[s.nodes[kid].arg].needle);
    }
  }
  return all;
}

// Of the terms that every match must satisfy, the one whose needles prune
// best: the longer its shortest needle the fewer the hits, and of equals the
// one with fewer needles, since each is a pass over the names.
void choose_driver(Search* s) {
  const Node& root = s->nodes[s->root];
  size_t best_shortest = 0;
  auto consider = [&](uint32_t n) {
    std::vector<std::u16string> needles = node_needles(*s, n);
    if (needles.empty()) return;
    size_t shortest = SIZE_MAX;
    for (const std::u16string& needle : needles) shortest = std::min(shortest, needle.size());
    if (shortest > best_shortest ||
        (shortest == best_shortest && needles.size() < s->scan_needles.size())) {
      best_shortest = shortest;
      s->scan_needles = std::move(needles);
      s->driver = is_driver_candidate(*s, n) ? static_cast<int>(s->nodes[n].arg) : -1;
    }
  };
  auto consider_path = [&](uint32_t n) {
    const Node& node = s->nodes[n];
    if (node.kind != NodeKind::Text) return;
    const TextTerm& t = s->terms[node.arg];
    if (!t.on_path || t.needle.empty()) return;
    if (s->path_driver < 0 || t.needle.size() > s->terms[s->path_driver].needle.size())
      s->path_driver = static_cast<int>(node.arg);
  };
  std::vector<uint32_t> musts = root.kind == NodeKind::And ? root.kids : std::vector<uint32_t>{s->root};
  for (uint32_t n : musts) consider(n);
  if (s->scan_needles.empty())
    for (uint32_t n : musts) consider_path(n);
}

}  // namespace

Search::~Search() {
  for (RegexTerm& r : regexes) pcre2_code_free(r.code);
}

Search* search_compile(std::u16string_view text, uint32_t flags, std::string* error) {
  Search* s = new Search;
  s->flags = flags;
  s->mode = fold_mode_for_search_flags(flags);
  s->whole_word = (flags & kSearchMatchWholeWord) != 0;
  Parser p;
  p.text = text;
  p.search = s;
  uint32_t root = parse_and(&p, /*in_group=*/false);
  if (root == UINT32_MAX) {
    if (error) *error = p.error;
    delete s;
    return nullptr;
  }
  s->root = simplify(s, root);
  choose_driver(s);
  return s;
}

void search_free(Search* search) { delete search; }
