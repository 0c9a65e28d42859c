#include "engine/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

#include "tests/support/search_fixture.h"
#include "platform/time.h"
#include "engine/walk.h"
#include "ipc/protocol.h"

namespace {

// File time of a local calendar time, computed as the engine must.
uint64_t local_file_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return (static_cast<uint64_t>(std::mktime(&tm)) + 11644473600ull) * 10000000ull;
}

constexpr uint32_t kFolder = kAttrFolder;
constexpr uint64_t kMb = 1 << 20;

// Entry numbers are the row numbers.
std::unique_ptr<Index> home() {
  return fixture_index(u"/home/ana", {
      {u"Docs", kFolder},                                                             // 0
      {u"Music", kFolder},                                                            // 1
      {u".bashrc", kAttrHidden, 50},                                                  // 2
      {u"notes.TXT", kAttrNormal, 100},                                               // 3
      {u"Docs/Report 2024.pdf", kAttrNormal, 2 * kMb, local_file_time(2024, 3, 10, 12, 0, 0)},   // 4
      {u"Docs/report-draft.docx", kAttrNormal, 1500, local_file_time(2024, 3, 9, 23, 59, 59)},  // 5
      {u"Docs/Café menu.txt", kAttrNormal, 10, local_file_time(2024, 3, 11, 0, 0, 0)},          // 6
      {u"Docs/old", kFolder},                                                         // 7
      {u"Docs/old/report.txt", kAttrReadOnly, 0},                                     // 8
      {u"Music/Beyoncé - Halo.mp3", kAttrNormal, 5 * kMb},                            // 9
      {u"Music/readme", kAttrNormal, 1},                                              // 10
      {u"Music/a*b.txt", kAttrNormal, 300},                                           // 11
      {u"Music/link.lnk", kAttrSymlink, 20},                                          // 12
      {u"Music/\U0001F3B5 song.mp3", kAttrNormal, 3 * kMb},                           // 13
  });
}

std::vector<uint32_t> collect(const Index& index, std::u16string_view query, uint32_t flags) {
  std::string error;
  Search* s = search_compile(query, flags, &error);
  EXPECT_NE(s, nullptr) << error;
  std::vector<uint32_t> matches;
  search_collect(index, s, &matches);
  // The per-entry rule and the collector agree.
  std::vector<uint32_t> one_by_one;
  for (uint32_t i = 0; i < index.count; ++i)
    if (search_match(index, s, i)) one_by_one.push_back(i);
  EXPECT_EQ(matches, one_by_one);
  search_free(s);
  return matches;
}

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '#');
  return out;
}

struct QueryRow {
  std::u16string query;
  uint32_t flags;
  std::vector<uint32_t> expected;
};

void check_rows(const Index& index, const std::vector<QueryRow>& rows) {
  for (const QueryRow& row : rows) {
    SCOPED_TRACE(narrow(row.query) + " flags " + std::to_string(row.flags));
    EXPECT_EQ(collect(index, row.query, row.flags), row.expected);
  }
}

TEST(Search, OperatorsQuotesAndGroups) {
  auto index = home();
  check_rows(*index, {
      {u"", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {u"<>", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {u"report", 0, {4, 5, 8}},
      {u"report pdf", 0, {4}},
      {u"  report\tpdf  ", 0, {4}},
      {u"report|halo", 0, {4, 5, 8, 9}},
      {u"report | halo", 0, {4, 5, 8, 9}},
      {u"txt report|menu", 0, {6, 8}},          // OR binds tighter than AND
      {u"report|menu txt", 0, {6, 8}},
      {u"report !draft", 0, {4, 8}},
      {u"!!report", 0, {4, 5, 8}},
      {u"<report|cafe> txt", 0, {6, 8}},
      {u"!<docs/|music/>", 0, {0, 1, 2, 3}},
      {u"docs", 0, {0}},                        // a folder by its own name only
      {u"docs/", 0, {4, 5, 6, 7, 8}},           // a '/' matches on the full path
      {u"\"e m\"", 0, {6}},                     // blanks inside quotes are text
      {u"e m", 0, {6, 9, 10}},
      {u"\"report|halo\"", 0, {}},
      {u"re\"port 20\"24", 0, {4}},             // a quoted part inside a term
      {u"report |", 0, {4, 5, 8}},              // operators with nothing to act on are left out
      {u"| report", 0, {4, 5, 8}},
      {u"!", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {u"\"unclosed", 0, {}},
      {u"unknown:x", 0, {}},                    // no such function: plain text
      {u"hello!", 0, {}},
  });
}

TEST(Search, WildcardsOnTheWholeName) {
  auto index = home();
  check_rows(*index, {
      {u"*.txt", 0, {3, 6, 8, 11}},
      {u"report*", 0, {4, 5, 8}},
      {u"?otes.txt", 0, {3}},
      {u"*e*e*", 0, {6, 9, 10}},
      {u"*", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {u"\"? song.mp3\"", 0, {13}},             // '?' takes a whole surrogate pair
      {u"\"?? song.mp3\"", 0, {}},
      {u"r*t", 0, {8}},
      {u"eport*", 0, {}},                       // anchored at both ends
      {u"*draft", 0, {}},
      {u"*/docs/*.txt", 0, {6, 8}},              // on the full path, '*' spanning folders
      {u"*/docs/*", 0, {4, 5, 6, 7, 8}},
  });
}

TEST(Search, Functions) {
  auto index = home();
  check_rows(*index, {
      {u"file:", 0, {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
      {u"folder:", 0, {0, 1, 7}},
      {u"folder:o", 0, {0, 7}},
      {u"FILE:report", 0, {4, 5, 8}},
      {u"file:*.txt", 0, {3, 6, 8, 11}},
      {u"ext:txt", 0, {3, 6, 8, 11}},
      {u"ext:pdf;DOCX", 0, {4, 5}},
      {u"ext:", 0, {10}},                       // no extension; folders never count
      {u"ext:txt;", 0, {3, 6, 8, 10, 11}},
      {u"ext:bashrc", 0, {2}},
      {u"parent:/home/ana/Docs", 0, {4, 5, 6, 7}},
      {u"parent:/home/ana/docs/", 0, {4, 5, 6, 7}},
      {u"parent:\"/home/ana/Docs/\"", 0, {4, 5, 6, 7}},
      {u"parent:/home/ana", 0, {0, 1, 2, 3}},
      {u"parent:/home", 0, {}},
      {u"regex:^report", 0, {4, 5, 8}},
      {u"regex:\"^r.*t$\"", 0, {8}},
      {u"regex:\\d{4}", 0, {4}},
      {u"regex:ana/docs/r", 0, {4, 5}},         // a '/' in the pattern: on the full path
      {u"regex:a|b", 0, {2, 5, 6, 9, 10, 11}},
      {u"regex:\"o b\"", 0, {}},
      {u"attrib:h", 0, {2}},
      {u"attrib:D", 0, {0, 1, 7}},
      {u"attrib:rd", 0, {}},
      {u"attrib:r", 0, {8}},
      {u"attrib:l", 0, {12}},
      {u"attrib:q", 0, {}},                     // unknown letters match nothing
      {u"!attrib:d", 0, {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
      {u"<\"/home/ana/Docs/\" file:><report>", 0, {4, 5, 8}},  // the client's filter merge
      {u"<folder:><docs>", 0, {0}},
      {u"<regex:^rep>", 0, {4, 5, 8}},             // '>' closes the group after a pattern
  });
}

TEST(Search, SizesAndDates) {
  auto index = home();
  check_rows(*index, {
      {u"size:>1mb", 0, {4, 9, 13}},
      {u"size:1kb..2mb", 0, {4, 5}},            // both ends inclusive
      {u"size:<=10", 0, {6, 8, 10}},
      {u"size:<1", 0, {8}},
      {u"size:<0", 0, {}},
      {u"size:10", 0, {6}},
      {u"size:=1500", 0, {5}},
      {u"size:1.5KB..", 0, {4, 9, 13}},
      {u"size:..50", 0, {2, 6, 8, 10, 12}},
      {u"<size:>4mb>|size:50", 0, {2, 9}},
      {u"dm:2024-03-10", 0, {4}},               // the whole local day
      {u"dm:>=2024-03-10", 0, {4, 6}},
      {u"dm:>2024-03-10", 0, {6}},
      {u"dm:<2024-03-10", 0, {5}},
      {u"dm:<=2024-03-10", 0, {4, 5}},
      {u"dm:2024-03-09..2024-03-10", 0, {4, 5}},
      {u"dc:>=2000-01-01", 0, {}},              // entries without the date never match
      {u"da:<2100-01-01 rc:<2100-01-01", 0, {}},
      {u"size:2M", 0, {4}},                     // units of one letter, any case
      {u"size:>1.5m", 0, {4, 9, 13}},
      {u"size:2.5m..3M", 0, {13}},
      {u"size:1k..2mb", 0, {4, 5}},
      {u"size:>1.5g", 0, {}},
      {u"size:<0.001t", 0, {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
  });
}

// Entries dated around the edges of 2024 and of February 2024.
std::unique_ptr<Index> periods() {
  return fixture_index(u"/p", {
      {u"a", kAttrNormal, 0, local_file_time(2023, 12, 31, 23, 59, 59)},  // 0
      {u"b", kAttrNormal, 0, local_file_time(2024, 1, 1, 0, 0, 0)},       // 1
      {u"c", kAttrNormal, 0, local_file_time(2024, 1, 31, 23, 59, 59)},   // 2
      {u"d", kAttrNormal, 0, local_file_time(2024, 2, 1, 0, 0, 0)},       // 3
      {u"e", kAttrNormal, 0, local_file_time(2024, 2, 29, 23, 59, 59)},   // 4
      {u"f", kAttrNormal, 0, local_file_time(2024, 3, 1, 0, 0, 0)},       // 5
      {u"g", kAttrNormal, 0, local_file_time(2024, 12, 31, 23, 59, 59)},  // 6
      {u"h", kAttrNormal, 0, local_file_time(2025, 1, 1, 0, 0, 0)},       // 7
  });
}

TEST(Search, DatesNameWholePeriods) {
  auto index = periods();
  date_order_override(kDateOrderMonthFirst);
  check_rows(*index, {
      {u"dm:2024", 0, {1, 2, 3, 4, 5, 6}},
      {u"dm:=2024", 0, {1, 2, 3, 4, 5, 6}},
      {u"dm:>2024", 0, {7}},                    // after its end
      {u"dm:>=2024", 0, {1, 2, 3, 4, 5, 6, 7}}, // from its start
      {u"dm:<2024", 0, {0}},                    // before its start
      {u"dm:<=2024", 0, {0, 1, 2, 3, 4, 5, 6}}, // up to its end
      {u"dm:2024-02", 0, {3, 4}},
      {u"dm:>2024-02", 0, {5, 6, 7}},
      {u"dm:<=2024-01", 0, {0, 1, 2}},
      {u"dm:2024-01..2024-02", 0, {1, 2, 3, 4}},
      {u"dm:2023..2024-01-01", 0, {0, 1}},
      {u"dm:02/29/2024", 0, {4}},               // the short date KQ prints, month first here
      {u"dm:2/1/2024..3/1/2024", 0, {3, 4, 5}},
  });
  date_order_override(kDateOrderDayFirst);
  check_rows(*index, {{u"dm:29/02/2024", 0, {4}}});
  std::string error;
  EXPECT_EQ(search_compile(u"dm:02/29/2024", 0, &error), nullptr);
  date_order_override(kDateOrderYearFirst);
  check_rows(*index, {{u"dm:2024/02/29", 0, {4}}});
  time_settings_changed();
}

TEST(Search, DateWordsNameTheCurrentPeriods) {
  // Today's local date, and the Monday that starts this week.
  SystemTime today{};
  ASSERT_TRUE(file_time_to_local_system_time(file_time_from_unix(std::time(nullptr), 0), &today));
  int y = today.year, m = today.month, d = today.day;
  unsigned iso_weekday =
      std::chrono::weekday{std::chrono::sys_days{std::chrono::year{y} / m / d}}.iso_encoding();
  int monday = d - static_cast<int>(iso_weekday - 1);
  struct Row {
    const char* word;
    int from[3];
    int after[3];  // the first day after the period
  } rows[] = {
      {"today", {y, m, d}, {y, m, d + 1}},
      {"yesterday", {y, m, d - 1}, {y, m, d}},
      {"thisweek", {y, m, monday}, {y, m, monday + 7}},
      {"lastweek", {y, m, monday - 7}, {y, m, monday}},
      {"thismonth", {y, m, 1}, {y, m + 1, 1}},
      {"lastmonth", {y, m - 1, 1}, {y, m, 1}},
      {"thisyear", {y, 1, 1}, {y + 1, 1, 1}},
      {"LastYear", {y - 1, 1, 1}, {y, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    uint64_t start = local_file_time(row.from[0], row.from[1], row.from[2], 0, 0, 0);
    uint64_t end = local_file_time(row.after[0], row.after[1], row.after[2], 0, 0, 0);
    const uint64_t second = 10000000;
    auto index = fixture_index(u"/w", {{u"before", kAttrNormal, 0, start - second},
                                       {u"first", kAttrNormal, 0, start},
                                       {u"last", kAttrNormal, 0, end - second},
                                       {u"after", kAttrNormal, 0, end}});
    std::u16string word(row.word, row.word + std::strlen(row.word));
    EXPECT_EQ(collect(*index, u"dm:" + word, 0), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(collect(*index, u"dm:>" + word, 0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(collect(*index, u"dm:<" + word, 0), (std::vector<uint32_t>{0}));
  }
}

TEST(Search, PathTermsStartingWithASlashMatchFromTheStart) {
  auto index = fixture_index(u"", {
      {u"etc", kFolder},                                   // 0
      {u"etc/hosts", kAttrNormal},                         // 1
      {u"home", kFolder},                                  // 2
      {u"home/u", kFolder},                                // 3
      {u"home/u/etc", kFolder},                            // 4
      {u"home/u/etc/hosts", kAttrNormal},                  // 5
      {u"home/u/etcetera", kAttrNormal},                   // 6
  });
  check_rows(*index, {
      {u"\"/etc/\"", 0, {1}},                   // what kq -path /etc sends
      {u"/ETC/", 0, {1}},
      {u"/etc", 0, {0, 1}},
      {u"etc/", 0, {1, 5}},                       // no leading '/': anywhere
      {u"/home/u/etc", 0, {4, 5, 6}},
      {u"/u/", 0, {}},
      {u"/etc", kSearchMatchWholeWord, {0, 1}},
      {u"/home/u/etc", kSearchMatchWholeWord, {4, 5}},
      {u"/etc", kSearchMatchPath, {0, 1}},
      {u"/etc/*", 0, {1}},                        // a wildcard spans the whole path anyway
  });
  std::u16string out;
  std::string error;
  Search* s = search_compile(u"/etc", 0, &error);
  ASSERT_NE(s, nullptr);
  search_highlight(*index, s, 1, kFieldHighlightedFullPath, &out);
  EXPECT_EQ(narrow(out), "*/etc*/hosts");
  search_free(s);
}

TEST(Search, MatchFlags) {
  auto index = home();
  const uint32_t kCase = kSearchMatchCase, kMarks = kSearchMatchDiacritics;
  check_rows(*index, {
      {u"Report", kCase, {4}},
      {u"report", kCase, {5, 8}},
      {u"*.TXT", kCase, {3}},
      {u"Cafe", kCase, {6}},                    // case kept, diacritics still ignored
      {u"cafe", kCase, {}},
      {u"cafe", kMarks, {}},
      {u"CAFÉ", kMarks, {6}},
      {u"Café", kCase | kMarks, {6}},
      {u"café", kCase | kMarks, {}},
      {u"beyonce", 0, {9}},
      {u"regex:^report", kCase, {5, 8}},
      {u"regex:^REPORT", 0, {4, 5, 8}},        // case through the regex engine's own option
      {u"regex:^[[:upper:]]", kCase, {0, 1, 4, 6, 9}},
      {u"regex:^[[:upper:]]+\\.", kCase, {}},
      {u"regex:[[:upper:]]{3}$", kCase, {3}},
      {u"regex:cafe", kMarks, {}},
      {u"regex:cafe", 0, {}},                   // the name as it is: no diacritics folded
      {u"regex:CAFÉ", kMarks, {6}},
      {u"report", kSearchMatchWholeWord, {4, 5, 8}},
      {u"port", kSearchMatchWholeWord, {}},
      {u"2024", kSearchMatchWholeWord, {4}},
      {u"caf", kSearchMatchWholeWord, {}},
      {u"menu txt", kSearchMatchWholeWord, {6}},
      {u"e", kSearchMatchWholeWord, {}},
      {u"song", kSearchMatchWholeWord, {13}},   // a symbol before it is no letter
      {u"ana", kSearchMatchPath, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {u"docs", kSearchMatchPath, {0, 4, 5, 6, 7, 8}},
      {u"docs", kSearchMatchPath | kCase, {}},
  });
}

TEST(Search, TextsThatDoNotParseMatchNothing) {
  const std::u16string rows[] = {
      u"<report", u"report>", u"<<a>", u"a > b", u"regex:(", u"regex:\"[a\"", u"size:", u"size:abc",
      u"size:10xb", u"size:>", u"size:99999999999999999999", u"size:..", u"dm:2024-02-30",
      u"dm:2023-02-29", u"dm:24-01-01", u"dm:2024-1-1", u"dc:tomorrow", u"dm:13/01/2024",
      u"dm:2024-1", u"dm:20245", u"size:1.5q", u"size:1kbb", std::u16string(300, u'<') + u"a",
  };
  auto index = home();
  for (const std::u16string& query : rows) {
    SCOPED_TRACE(narrow(query));
    std::string error;
    Search* s = search_compile(query, 0, &error);
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(error.empty());
    std::vector<uint32_t> matches = {7};
    search_collect(*index, s, &matches);
    EXPECT_TRUE(matches.empty());
  }
  // The error names the term and what is wrong with it.
  const struct {
    std::u16string query;
    std::string error;
  } named[] = {
      {u"a size:>10zz b", "'size:>10zz': bad size"},
      {u"a <abc", "'<abc': unclosed '<'"},
      {u"regex:([ b", "'regex:([': bad regular expression at 2: "},
      {u"a> b", "'>': '>' without '<'"},
      {u"dm:2024-13-01", "'dm:2024-13-01': bad date"},
  };
  for (const auto& row : named) {
    SCOPED_TRACE(narrow(row.query));
    std::string why;
    EXPECT_EQ(search_compile(row.query, 0, &why), nullptr);
    EXPECT_EQ(why.substr(0, row.error.size()), row.error);
  }
  // Deep but within bounds is fine.
  std::string error;
  Search* s = search_compile(std::u16string(100, u'<') + u"report" + std::u16string(100, u'>'), 0, &error);
  ASSERT_NE(s, nullptr) << error;
  search_free(s);
}

struct HighlightRow {
  std::u16string query;
  uint32_t flags;
  uint32_t entry;
  uint32_t field;
  std::u16string expected;
};

TEST(Search, HighlightMarkup) {
  auto index = home();
  const uint32_t kName = kFieldHighlightedName, kPath = kFieldHighlightedPath;
  const uint32_t kFull = kFieldHighlightedFullPath;
  const HighlightRow rows[] = {
      {u"report", 0, 4, kName, u"*Report* 2024.pdf"},
      {u"report", 0, 4, kFull, u"/home/ana/Docs/*Report* 2024.pdf"},
      {u"report", 0, 4, kPath, u"/home/ana/Docs"},
      // A path term marks wherever it matched; touching marks merge.
      {u"docs/ report", 0, 5, kFull, u"/home/ana/*Docs/report*-draft.docx"},
      {u"docs/ report", 0, 5, kName, u"*report*-draft.docx"},
      {u"docs/ report", 0, 5, kPath, u"/home/ana/*Docs*"},
      {u"ana", kSearchMatchPath, 3, kName, u"notes.TXT"},
      {u"ana", kSearchMatchPath, 3, kFull, u"/home/*ana*/notes.TXT"},
      // A '*' of the text is doubled, inside a mark or out.
      {u"b.txt", 0, 11, kName, u"a***b.txt*"},
      {u"a*b.txt", 0, 11, kName, u"*a**b.txt*"},  // literal parts; marks never meet across stars
      {u"regex:\\*", 0, 11, kName, u"a**b.txt"},     // a mark of stars alone is dropped
      {u"*.txt", 0, 8, kName, u"report*.txt*"},
      {u"r?port.txt", 0, 8, kName, u"*r*e*port.txt*"},
      {u"e", 0, 9, kName, u"B*e*yonc*é* - Halo.mp3"},
      {u"cafe", 0, 6, kName, u"*Café* menu.txt"},
      {u"regex:\\d+", 0, 4, kName, u"Report *2024*.pdf"},
      {u"report !pdf", 0, 4, kName, u"*Report* 2024.pdf"},
      {u"!report", 0, 9, kName, u"Beyoncé - Halo.mp3"},
      {u"<halo|beyonce> file:mp3", 0, 9, kName, u"*Beyoncé* - *Halo*.*mp3*"},
      {u"e", kSearchMatchWholeWord, 9, kName, u"Beyoncé - Halo.mp3"},
      {u"size:>1mb", 0, 9, kName, u"Beyoncé - Halo.mp3"},
      {u"o", 0, 3, kName, u"n*o*tes.TXT"},
      {u"?so", 0, 13, kName, u"\U0001F3B5 song.mp3"},  // a wildcard that does not match marks nothing
      {u"*so*", 0, 13, kName, u"\U0001F3B5 *so*ng.mp3"},
  };
  std::u16string out;
  for (const HighlightRow& row : rows) {
    SCOPED_TRACE(narrow(row.query) + " field " + std::to_string(row.field));
    std::string error;
    Search* s = search_compile(row.query, row.flags, &error);
    ASSERT_NE(s, nullptr) << error;
    search_highlight(*index, s, row.entry, row.field, &out);
    EXPECT_EQ(narrow(out), narrow(row.expected));
    search_free(s);
  }
  search_highlight(*index, nullptr, 11, kName, &out);
  EXPECT_EQ(narrow(out), "a**b.txt");
}

// A generated index large enough for the collector to cut it into chunks
// and scan on several threads; every query must give exactly what testing
// each entry alone gives.
TEST(Search, CollectorAgreesWithTheRuleOnALargeIndex) {
  std::mt19937 random(7);
  const char16_t letters[] = u"abcXYZé. -";
  std::vector<FixtureEntry> rows;
  // Three folders, so that full path terms meet folder paths that hold them,
  // end in a part of them, or neither.
  const std::u16string folders[] = {u"d", u"d/ab c", u"d/ab c/zé.X"};
  for (const std::u16string& folder : folders) rows.push_back({folder, kFolder});
  for (int k = 0; k < 120000; ++k) {
    std::u16string name;
    size_t length = 1 + random() % 14;
    for (size_t j = 0; j < length; ++j) name.push_back(letters[random() % 10]);
    if (k % 1000 == 0) name = u"needle";  // an exact-length hit
    rows.push_back({folders[k % 3] + u"/" + name, kAttrNormal, static_cast<uint64_t>(k)});
  }
  auto index = fixture_index(u"", rows);
  const std::u16string queries[] = {u"ab", u"abc", u"needle", u"a", u"xyz", u"Xé", u"ab|zz", u"!ab",
                                    u"ab c", u"ab*", u"*.?", u"ab file:", u"d/ab", u"regex:^a.b$",
                                    u"ext:ab;c", u"ext:;b", u"ext:é", u"xyz|ab|é", u"b ext:c|a", u"!ab|c",
                                    u"b c/z", u"/d/a", u"ab c/", u"e.x/a", u"c/ab", u"/a"};
  std::vector<std::vector<uint32_t>> expected;
  for (uint32_t flags : {0u, kSearchMatchCase, kSearchMatchWholeWord, kSearchMatchDiacritics, kSearchMatchPath}) {
    for (const std::u16string& query : queries) {
      SCOPED_TRACE(narrow(query) + " flags " + std::to_string(flags));
      expected.push_back(collect(*index, query, flags));
      if (query == u"needle" && flags == 0) {
        EXPECT_EQ(expected.back().size(), 120u);
      }
    }
  }
  // Several queries at once share the search threads; each still gets its own
  // complete answer.
  std::vector<Search*> searches;
  for (const std::u16string& query : queries) {
    std::string error;
    searches.push_back(search_compile(query, 0, &error));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (size_t c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      std::vector<uint32_t> matches;
      for (size_t round = 0; round < 20; ++round) {
        size_t q = (c + round) % searches.size();
        search_collect(*index, searches[q], &matches);
        if (matches != expected[q]) ++wrong;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (Search* s : searches) search_free(s);
}

// A bounded collect takes only a search whose cost it can bound before any
// entry is read, and then finds what the plain collect finds.
TEST(Search, BoundedCollectTakesOnlySearchesItCanBound) {
  std::mt19937 random(11);
  std::vector<FixtureEntry> rows = {{u"d", kFolder}};
  for (int k = 0; k < 120000; ++k) {
    std::u16string name;
    for (size_t j = 0, length = 3 + random() % 10; j < length; ++j) name.push_back(u"abcxyz. -"[random() % 9]);
    if (k % 1000 == 0) name = u"needle";
    rows.push_back({u"d/" + name, kAttrNormal, static_cast<uint64_t>(k)});
  }
  auto large = fixture_index(u"", rows);
  search_prepare(*large);  // its gram filter
  auto small = home();
  struct Row {
    const Index* index;
    const char16_t* text;
    uint32_t max_entries;
    bool taken;
  } cases[] = {
      {large.get(), u"needle", 16384, true},  // the filter leaves at most 120 blocks
      {large.get(), u"needle", 1000, false},
      {large.get(), u"needle regex:e$", 16384, false},  // a regular expression has no bound
      {large.get(), u"regex:^needle$", 1u << 30, false},
      {large.get(), u"size:>5", 1u << 30, false},  // no scan of the names leads it
      {large.get(), u"", 1u << 30, false},
      {small.get(), u"report", 100, true},  // no filter, but few entries
      {small.get(), u"report", 5, false},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(narrow(row.text) + " within " + std::to_string(row.max_entries));
    std::string error;
    Search* search = search_compile(row.text, 0, &error);
    ASSERT_NE(search, nullptr) << error;
    std::vector<uint32_t> bounded = {7}, plain;
    EXPECT_EQ(search_collect_within(*row.index, search, row.max_entries, &bounded), row.taken);
    search_collect(*row.index, search, &plain);
    if (row.taken) {
      EXPECT_FALSE(plain.empty());
      EXPECT_EQ(bounded, plain);
    }
    search_free(search);
  }
}

// The scan reads one byte per unit, and more than a hundred letters beyond
// ASCII must share bytes: a name that holds only a letter of the same byte as
// the term's, or a term's first and last letters without the rest, is no
// match. Names are long enough to cross the scan's vectors.
TEST(Search, ScanTellsApartLettersThatShareAByte) {
  std::u16string letters = u"ab.";
  for (char16_t u = 0x3B1; u <= 0x3C9; ++u) letters.push_back(u);    // Greek
  for (char16_t u = 0x430; u <= 0x44F; ++u) letters.push_back(u);    // Cyrillic
  for (char16_t u = 0x4E00; u < 0x4E80; ++u) letters.push_back(u);   // CJK
  std::mt19937 random(11);
  std::vector<FixtureEntry> rows;
  rows.push_back({u"d", kFolder});
  for (int k = 0; k < 40000; ++k) {
    std::u16string name;
    size_t length = 1 + random() % 70;
    for (size_t j = 0; j < length; ++j) name.push_back(letters[random() % letters.size()]);
    rows.push_back({u"d/" + name, kAttrNormal, static_cast<uint64_t>(k)});
  }
  auto index = fixture_index(u"", rows);
  size_t hits = 0;
  for (size_t q = 0; q < 60; ++q) {
    std::u16string query;
    size_t length = 1 + q % 3;
    for (size_t j = 0; j < length; ++j) query.push_back(letters[random() % letters.size()]);
    SCOPED_TRACE("query " + std::to_string(q));
    hits += collect(*index, query, 0).size();
    collect(*index, u"a" + query, kSearchMatchCase);
  }
  EXPECT_GT(hits, 0u);
}

}  // namespace
