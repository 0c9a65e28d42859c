/*
 * Tests the walk of the command line by feeding it whole argument strings and comparing what it
 * leaves in the shared run_options, search_text and filter_text. The fixture's walk() resets that
 * state, steps over the program name, tries a run-count command and then hands over to
 * switch_walk, in that order. The two big tables state expected options as changes to
 * initial_run_options, so a side effect on a compared field shows as well. Command lines that end
 * the process run in a child through quiet_walk, and the tests of exports and settings work on
 * files in a temporary folder.
 */
#include "cli/switches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/columns.h"
#include "base/run_options.h"
#include "base/search_text.h"
#include "cli/tokenizer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tests/support/saved_options.h"
#include "tests/support/temp_files.h"

namespace fs = std::filesystem;

namespace {

using Adjust = void (*)(RunOptions&);

// Widens each char to one UTF-16 unit without decoding, so it is right for ASCII only; the
// temporary paths passed through it must be ASCII too.
std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The saved fields and those that only a command line sets.
void expect_options(const RunOptions& want, const RunOptions& got) {
  // A field compared neither by this call nor below goes unnoticed when a switch changes it, so a
  // new option needs a line in one of the two places.
  expect_saved_options_equal(want, got);
  EXPECT_EQ(got.output_mode, want.output_mode);
  EXPECT_EQ(got.export_file, want.export_file);
  EXPECT_EQ(got.ipc_versions, want.ipc_versions);
  EXPECT_EQ(got.get_result_count, want.get_result_count);
  EXPECT_EQ(got.save_settings, want.save_settings);
  EXPECT_EQ(got.nul_rows, want.nul_rows);
}

// Replaces the default columns: the count goes back to 0 before the ids are appended in list
// order. Nothing here checks the room in ids, so the list has to fit it.
void set_columns(RunOptions& o, std::initializer_list<int32_t> list) {
  o.columns.count = 0;
  for (int32_t id : list) o.columns.ids[o.columns.count++] = id;
}

// Copies size() + 1 units so that the terminator goes along; c_str() guarantees that it is there.
// The text must fit the field, which is not checked here.
void set_instance(RunOptions& o, const std::u16string& text) {
  std::copy(text.c_str(), text.c_str() + text.size() + 1, o.instance);
}

// Fixture around global state: the options, the two text buffers and the tokenizer outlive a test,
// so each one sets them up and gives them back.
class Switches : public testing::Test {
 protected:
  std::u16string line;  // the walk keeps positions into it

  // Reserves the buffers even though walk() does so again, so that the free at the start of the
  // first walk has something to match.
  void SetUp() override {
    run_options_reset();
    search_buffers_reserve();
  }
  // A negative export_file means that no file is open. A test that closes the handle itself has to
  // set the field to -1 afterwards, or the handle is closed a second time here.
  void TearDown() override {
    if (run_options.export_file >= 0) file_close(run_options.export_file);
    search_buffers_free();
    tokenizer_free();
  }
  // Walks args as the command line after the program name, the first argument
  // tried as a run-count command first. True when the run ends at once.
  bool walk(const std::u16string& args) {
    // One test runs many walks, so each starts from default options and newly reserved buffers.
    // Otherwise the words and filters of one row would still stand in front of those of the next.
    run_options_reset();
    search_buffers_free();
    search_buffers_reserve();
    // The first next_arg steps over "kq" and the second reads the first argument into
    // current_token. For "kq -n 5" the token is then "-n" and pos stands before the 5, which is
    // the state both functions called below expect.
    line = u"kq " + args;
    const char16_t* pos = next_arg(line.c_str());
    pos = next_arg(pos);
    // A null position means that there was no argument at all; there is no token to walk, and the
    // result is that of a run that goes on.
    if (!pos) return false;
    // Has to come before the walk, because the run-count commands count only as the first
    // argument: "x -get-run-count y" is expected to end with error 6, unknown switch.
    if (run_count_first_argument(pos)) return true;
    return switch_walk(pos);
  }
  // As walk, for a child that ends the process: the help it prints is kept
  // off the test log.
  void quiet_walk(const std::u16string& args) {
    // The capture is started and not collected, which is right only where the process ends inside
    // walk(). Called outside EXPECT_EXIT it would leave the capture open, and the next
    // CaptureStdout would abort the test program.
    testing::internal::CaptureStdout();
    walk(args);
  }
  // The text is read as a terminated string, so search_terminate has to run first; filter_text is
  // read as it stands.
  std::u16string search() {
    search_terminate();
    return search_text;
  }
  std::u16string filter() { return filter_text; }
};

// One command line with the three things it must produce. adjust names just the options that
// differ from the defaults; the other compared fields are thereby expected to be unchanged.
struct Row {
  const char16_t* args;
  const char16_t* search;
  const char16_t* filter;
  Adjust adjust;
};

// For rows whose switches must leave the options at their defaults. The comparison still runs, so
// this is a check and not a skip.
void none(RunOptions&) {}

TEST_F(Switches, WalkFillsOptionsColumnsAndTexts) {
  // Numbers are read up to the first character that does not fit: 12abc gives 12, 0x10 gives 16
  // and a bare 0x gives 0. The width 4294967295 has all 32 bits set, which is -1 as a signed
  // number, and so ends at 0 and not at the upper limit of 200. The colour 65537 is 65536 + 1, so
  // its low 16 bits leave 1.
  const Row rows[] = {
      // Parameters are simply the next token.
      {u"-n ", u"", u"", [](RunOptions& o) { o.max_results = 0; }},
      {u"-n -1", u"", u"", [](RunOptions& o) { o.max_results = 0; }},
      {u"-n 0x10", u"", u"", [](RunOptions& o) { o.max_results = 16; }},
      {u"-max-results 12abc", u"", u"", [](RunOptions& o) { o.max_results = 12; }},
      {u"-instance -size", u"", u"", [](RunOptions& o) { set_instance(o, u"-size"); }},
      {u"-instance \"a b\"", u"", u"", [](RunOptions& o) { set_instance(o, u"a b"); }},
      {u"-r \"a b\"", u"regex:\"a b\"", u"", none},
      {u"x -regex ^a.*b$ y", u"x regex:^a.*b$ y", u"", none},
      {u"-connect -size", u"", u"", none},
      // Search words: quotes kept, '/' words, the empty token.
      {u"a  b\tc", u"a b c", u"", none},
      {u"/foo", u"/foo", u"", none},
      {u"\"-size\"", u"\"-size\"", u"", none},
      {u"a ", u"a ", u"", none},
      {u"a \"\" b", u"a \"\" b", u"", none},
      // A lone "--" ends the switches: later ones, and "--" itself, are words.
      {u"-size -- -x /ad --help -- b", u"-x /ad --help -- b", u"", [](RunOptions& o) { set_columns(o, {Size}); }},
      {u"a \"--\" -0", u"a \"--\"", u"", [](RunOptions& o) { o.nul_rows = 1; }},
      // Sorting.
      {u"-sort size", u"", u"", [](RunOptions& o) { o.sort = 6; }},
      {u"-sort size-ascending", u"", u"", [](RunOptions& o) { o.sort = 6, o.sort_ascending = 1; }},
      {u"-sort datemodified", u"", u"", [](RunOptions& o) { o.sort = 14; }},
      {u"-sort dm-descending", u"", u"", [](RunOptions& o) { o.sort = 14, o.sort_ascending = -1; }},
      {u"-sort-dm-ascending", u"", u"", [](RunOptions& o) { o.sort = 14, o.sort_ascending = 1; }},
      {u"/sortsize", u"", u"", [](RunOptions& o) { o.sort = 6; }},
      {u"-sort-ascending -sort-name", u"", u"", [](RunOptions& o) { o.sort = 1, o.sort_ascending = 1; }},
      {u"-sort-descending", u"", u"", [](RunOptions& o) { o.sort_ascending = -1; }},
      {u"-on", u"", u"", [](RunOptions& o) { o.sort = 1, o.sort_ascending = 1; }},
      {u"-o-n", u"", u"", [](RunOptions& o) { o.sort = 2, o.sort_ascending = -1; }},
      {u"/os", u"", u"", [](RunOptions& o) { o.sort = 5, o.sort_ascending = 1; }},
      {u"/o-s", u"", u"", [](RunOptions& o) { o.sort = 6, o.sort_ascending = -1; }},
      {u"-oe", u"", u"", [](RunOptions& o) { o.sort = 7, o.sort_ascending = 1; }},
      {u"-o-e", u"", u"", [](RunOptions& o) { o.sort = 8, o.sort_ascending = -1; }},
      {u"-od", u"", u"", [](RunOptions& o) { o.sort = 13, o.sort_ascending = 1; }},
      {u"-o-d", u"", u"", [](RunOptions& o) { o.sort = 14, o.sort_ascending = -1; }},
      {u"-sort-ascending -s", u"", u"", [](RunOptions& o) { o.sort = 3, o.sort_ascending = 1; }},
      // DIR-style folder, file and attribute switches.
      {u"/ad", u"", u"folder:", none},
      {u"/a-d", u"", u"file:", none},
      {u"/adh", u"attrib:dh", u"", none},
      {u"/aR-h", u"attrib:r !attrib:h", u"", none},
      {u"-a-H-", u"!attrib:h", u"", none},
      {u"-a-", u"", u"", none},
      {u"-a--x", u"attrib:x !attrib:-", u"", none},
      {u"-aHS x", u"attrib:hs x", u"", none},
      {u"/A", u"/A", u"", none},
      {u"-a", u"", u"", [](RunOptions& o) { o.match_diacritics = 1; }},
      {u"/attrib", u"", u"", [](RunOptions& o) { set_columns(o, {Attributes}); }},
      // Path filters, in the order of the arguments, joined by spaces.
      {u"-path / -parent-path / -parent /", u"", u"\"/\" \"/\" parent:\"/\"", none},
      {u"-path /home/u/docs", u"", u"\"/home/u/docs/\"", none},
      {u"-path /home/u/docs/", u"", u"\"/home/u/docs/\"", none},
      {u"-path /a/../b/./c//d", u"", u"\"/b/c/d/\"", none},
      {u"-parent-path /home/u/a.txt", u"", u"\"/home/u/\"", none},
      {u"-parent-path /home/u/docs/", u"", u"\"/home/u/docs/\"", none},
      {u"-parent /x/y", u"", u"parent:\"/x/y/\"", none},
      {u"-path /E/Docs /ad report", u"report", u"\"/E/Docs/\" folder:", none},
      {u"-path \"\"", u"", u"\"\"", none},
      // Widths: parsed, clamped, passed on to the highlighted variant.
      {u"-filename-width 300", u"", u"", [](RunOptions& o) { o.column_widths[0] = o.column_widths[3] = 200; }},
      {u"-size-width 0x", u"", u"", [](RunOptions& o) { o.column_widths[Size] = 0; }},
      {u"-size-wide 4294967295", u"", u"", [](RunOptions& o) { o.column_widths[Size] = 0; }},
      {u"-path-wide 0x20", u"", u"", [](RunOptions& o) { o.column_widths[2] = o.column_widths[5] = 32; }},
      {u"-ext-width 9", u"", u"", [](RunOptions& o) { o.column_widths[Extension] = 9; }},
      // Colours: low 16 bits, no range check, set flag, variants too.
      {u"-name-color 12 -highlight", u"", u"",
       [](RunOptions& o) {
         // Columns 0 to 2 have their highlighted variants three places further on, at 3 to 5, so a
         // switch for column 1 must write entry 4 as well. Columns from 6 on have a single entry.
         o.column_colors[1] = o.column_colors[4] = 12;
         // The flag is compared apart from the number, so a switch that stores a colour without
         // marking it as set, or marks one of the two variants, fails the row.
         o.column_color_set[1] = o.column_color_set[4] = 1;
         o.highlight = 1;
       }},
      {u"-size-color 300", u"", u"", [](RunOptions& o) { o.column_colors[Size] = 300, o.column_color_set[Size] = 1; }},
      {u"-dm-color 65537", u"", u"", [](RunOptions& o) { o.column_colors[DateModified] = 1, o.column_color_set[DateModified] = 1; }},
      {u"-highlight-color 0x0c -no-highlight", u"", u"", [](RunOptions& o) { o.highlight_color = 12; }},
      // Columns: shown at the end, once; hidden wherever they stand.
      {u"-size -name -size", u"", u"", [](RunOptions& o) { set_columns(o, {Name, Size}); }},
      {u"-size -dm", u"", u"", [](RunOptions& o) { set_columns(o, {Size, DateModified}); }},
      {u"-size -name -no-size", u"", u"", [](RunOptions& o) { set_columns(o, {Name}); }},
      {u"-ext -dc -da -attribs -flfn -run-count -date-run -rc -path-column -path-and-name", u"", u"",
       [](RunOptions& o) {
         // The ids stand in the order of the switches, as each shown column goes to the end.
         // Repeating a switch moves its column: for -size -name -size the list is Size, then Size
         // Name, then Name Size.
         set_columns(o, {Extension, DateCreated, DateAccessed, Attributes, FileListFilename, RunCount, DateRun,
                         DateRecentlyChanged, Path, Filename});
       }},
      // Flags; the later switch wins.
      {u"-i -no-i -case", u"", u"", [](RunOptions& o) { o.match_case = 1; }},
      {u"-diacritics -ww -p", u"", u"", [](RunOptions& o) { o.match_diacritics = o.match_whole_word = o.match_path = 1; }},
      {u"-empty-search-help -hide-empty-search-results", u"", u"", [](RunOptions& o) { o.hide_empty_search_results = 1; }},
      {u"-hide-empty-search-results -empty-search-help", u"", u"", [](RunOptions& o) { o.empty_search_help = 1; }},
      {u"-size-leading-zero -run-count-leading-zero -no-digit-grouping", u"", u"",
       [](RunOptions& o) { o.size_leading_zero = o.run_count_leading_zero = 1, o.digit_grouping = 0; }},
      {u"-size-format 3 -date-format 0x2 -more", u"", u"", [](RunOptions& o) { o.size_format = 3, o.date_format = 2, o.pause = 1; }},
      {u"-o 5 -timeout 1000", u"", u"", [](RunOptions& o) { o.offset = 5, o.timeout = 1000; }},
      {u"-time-out 5 -no-timeout", u"", u"", none},
      {u"-ipc1", u"", u"", [](RunOptions& o) { o.ipc_versions = 1; }},
      {u"-ipc2 -get-result-count -save-settings", u"", u"",
       [](RunOptions& o) { o.ipc_versions = 2, o.get_result_count = 1, o.save_settings = 1; }},
      {u"-m3u -csv -kfl -txt -m3u8", u"", u"", [](RunOptions& o) { o.output_mode = OutputM3u8; }},
  };
  for (const Row& row : rows) {
    // All rows fail at the same source lines, so the trace names the command line concerned. Each
    // unit is narrowed to a char, which keeps the text readable because the rows are ASCII.
    SCOPED_TRACE(std::string(row.args, row.args + std::u16string(row.args).size()));
    EXPECT_FALSE(walk(row.args));
    // A copy is adjusted, so the defaults that the next walk and the next row start from are
    // untouched.
    RunOptions want = initial_run_options;
    row.adjust(want);
    expect_options(want, run_options);
    // Checked for rows without words too: a parameter that was not consumed by its switch could
    // turn up here as a search word.
    EXPECT_EQ(search(), row.search);
    EXPECT_EQ(filter(), row.filter);
  }
}

// Every name of every row, written with '-', with '/' and without its inner
// dashes. Names that fit an earlier row without their dashes are marked.
TEST_F(Switches, EveryNameIsAccepted) {
  // The names of a row are synonyms and must all give the same options. adjust describes the state
  // after the whole line, with the switches of before included: no-i after -i expects plain
  // defaults, and empty-search-help after -hide-empty-search-results expects the latter to be off
  // again.
  struct NameRow {
    std::vector<const char16_t*> names;
    const char16_t* before;  // switches that go first, so that a reset shows
    // An empty string stands for a switch without a parameter.
    const char16_t* param;
    Adjust adjust;
    // Set where dropping the dashes gives another switch. "/o-n" sorts by 2 descending, but "/on"
    // is the name of a row above it and sorts by 1 ascending, so the dashless form would fail
    // against this row.
    bool dashes_needed = false;
  } rows[] = {
      {{u"i", u"case"}, u"", u"", [](RunOptions& o) { o.match_case = 1; }},
      {{u"no-i", u"no-case"}, u"-i", u"", none},
      {{u"a", u"diacritics"}, u"", u"", [](RunOptions& o) { o.match_diacritics = 1; }},
      {{u"no-a", u"no-diacritics"}, u"-a", u"", none},
      {{u"instance"}, u"", u"x", [](RunOptions& o) { set_instance(o, u"x"); }},
      {{u"highlight-color"}, u"", u"3", [](RunOptions& o) { o.highlight_color = 3; }},
      {{u"highlight"}, u"", u"", [](RunOptions& o) { o.highlight = 1; }},
      {{u"no-highlight"}, u"-highlight", u"", none},
      {{u"m3u"}, u"", u"", [](RunOptions& o) { o.output_mode = OutputM3u; }},
      {{u"m3u8"}, u"", u"", [](RunOptions& o) { o.output_mode = OutputM3u8; }},
      {{u"csv"}, u"", u"", [](RunOptions& o) { o.output_mode = OutputCsv; }},
      {{u"kfl"}, u"", u"", [](RunOptions& o) { o.output_mode = OutputKfl; }},
      {{u"txt"}, u"", u"", [](RunOptions& o) { o.output_mode = OutputTxt; }},
      {{u"w", u"ww", u"whole-word", u"whole-words"}, u"", u"", [](RunOptions& o) { o.match_whole_word = 1; }},
      {{u"no-w", u"no-ww", u"no-whole-word", u"no-whole-words"}, u"-w", u"", none},
      {{u"p", u"match-path"}, u"", u"", [](RunOptions& o) { o.match_path = 1; }},
      {{u"no-p"}, u"-p", u"", none},
      {{u"file-name-width", u"file-name-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[0] = o.column_widths[3] = 9; }},
      {{u"name-width", u"name-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[1] = o.column_widths[4] = 9; }},
      {{u"path-width", u"path-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[2] = o.column_widths[5] = 9; }},
      {{u"extension-width", u"extension-wide", u"ext-width", u"ext-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[6] = 9; }},
      {{u"size-width", u"size-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[7] = 9; }},
      {{u"date-created-width", u"date-created-wide", u"dc-width", u"dc-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[8] = 9; }},
      {{u"date-modified-width", u"date-modified-wide", u"dm-width", u"dm-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[9] = 9; }},
      {{u"date-accessed-width", u"date-accessed-wide", u"da-width", u"da-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[10] = 9; }},
      {{u"attributes-width", u"attributes-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[11] = 9; }},
      {{u"file-list-file-name-width", u"file-list-file-name-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[12] = 9; }},
      {{u"run-count-width", u"run-count-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[13] = 9; }},
      {{u"date-run-width", u"date-run-wide"}, u"", u"9", [](RunOptions& o) { o.column_widths[14] = 9; }},
      {{u"date-recently-changed-width", u"date-recently-changed-wide", u"rc-width", u"rc-wide"}, u"", u"9",
       [](RunOptions& o) { o.column_widths[15] = 9; }},
      {{u"size-leading-zero"}, u"", u"", [](RunOptions& o) { o.size_leading_zero = 1; }},
      {{u"no-size-leading-zero"}, u"-size-leading-zero", u"", none},
      {{u"run-count-leading-zero"}, u"", u"", [](RunOptions& o) { o.run_count_leading_zero = 1; }},
      {{u"no-run-count-leading-zero"}, u"-run-count-leading-zero", u"", none},
      {{u"no-digit-grouping"}, u"", u"", [](RunOptions& o) { o.digit_grouping = 0; }},
      {{u"digit-grouping"}, u"-no-digit-grouping", u"", none},
      {{u"size-format"}, u"", u"4", [](RunOptions& o) { o.size_format = 4; }},
      {{u"date-format"}, u"", u"4", [](RunOptions& o) { o.date_format = 4; }},
      {{u"pause", u"more"}, u"", u"", [](RunOptions& o) { o.pause = 1; }},
      {{u"no-pause", u"no-more"}, u"-pause", u"", none},
      {{u"empty-search-help"}, u"-hide-empty-search-results", u"", [](RunOptions& o) { o.empty_search_help = 1; }},
      {{u"no-empty-search-help"}, u"-empty-search-help", u"", none},
      {{u"hide-empty-search-results"}, u"-empty-search-help", u"", [](RunOptions& o) { o.hide_empty_search_results = 1; }},
      {{u"no-hide-empty-search-results"}, u"-hide-empty-search-results", u"", none},
      {{u"save-settings"}, u"", u"", [](RunOptions& o) { o.save_settings = 1; }},
      {{u"filename-color"}, u"", u"9",
       [](RunOptions& o) { o.column_colors[0] = o.column_colors[3] = 9, o.column_color_set[0] = o.column_color_set[3] = 1; }},
      {{u"name-color"}, u"", u"9",
       [](RunOptions& o) { o.column_colors[1] = o.column_colors[4] = 9, o.column_color_set[1] = o.column_color_set[4] = 1; }},
      {{u"path-color"}, u"", u"9",
       [](RunOptions& o) { o.column_colors[2] = o.column_colors[5] = 9, o.column_color_set[2] = o.column_color_set[5] = 1; }},
      {{u"extension-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[6] = 9, o.column_color_set[6] = 1; }},
      {{u"size-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[7] = 9, o.column_color_set[7] = 1; }},
      {{u"date-created-color", u"dc-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[8] = 9, o.column_color_set[8] = 1; }},
      {{u"date-modified-color", u"dm-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[9] = 9, o.column_color_set[9] = 1; }},
      {{u"date-accessed-color", u"da-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[10] = 9, o.column_color_set[10] = 1; }},
      {{u"attributes-color", u"attribs-color", u"attrib-color"}, u"", u"9",
       [](RunOptions& o) { o.column_colors[11] = 9, o.column_color_set[11] = 1; }},
      {{u"file-list-filename-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[12] = 9, o.column_color_set[12] = 1; }},
      {{u"run-count-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[13] = 9, o.column_color_set[13] = 1; }},
      {{u"date-run-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[14] = 9, o.column_color_set[14] = 1; }},
      {{u"date-recently-changed-color", u"rc-color"}, u"", u"9", [](RunOptions& o) { o.column_colors[15] = 9, o.column_color_set[15] = 1; }},
      {{u"full-path-and-name", u"path-and-name", u"filename-column"}, u"", u"", [](RunOptions& o) { set_columns(o, {Filename}); }},
      {{u"no-full-path-and-name", u"no-path-and-name", u"no-filename-column"}, u"-filename-column", u"", none},
      {{u"name"}, u"", u"", [](RunOptions& o) { set_columns(o, {Name}); }},
      {{u"no-name"}, u"-name", u"", none},
      {{u"path-column"}, u"", u"", [](RunOptions& o) { set_columns(o, {Path}); }},
      {{u"no-path-column"}, u"-path-column", u"", none},
      {{u"extension", u"ext"}, u"", u"", [](RunOptions& o) { set_columns(o, {Extension}); }},
      {{u"no-extension", u"no-ext"}, u"-ext", u"", none},
      {{u"size"}, u"", u"", [](RunOptions& o) { set_columns(o, {Size}); }},
      {{u"no-size"}, u"-size", u"", none},
      {{u"date-created", u"dc"}, u"", u"", [](RunOptions& o) { set_columns(o, {DateCreated}); }},
      {{u"no-date-created", u"no-dc"}, u"-dc", u"", none},
      {{u"date-modified", u"dm"}, u"", u"", [](RunOptions& o) { set_columns(o, {DateModified}); }},
      {{u"no-date-modified", u"no-dm"}, u"-dm", u"", none},
      {{u"date-accessed", u"da"}, u"", u"", [](RunOptions& o) { set_columns(o, {DateAccessed}); }},
      {{u"no-date-accessed", u"no-da"}, u"-da", u"", none},
      {{u"attributes", u"attribs", u"attrib"}, u"", u"", [](RunOptions& o) { set_columns(o, {Attributes}); }},
      {{u"no-attributes", u"no-attribs", u"no-attrib"}, u"-attrib", u"", none},
      {{u"file-list-file-name", u"flfn"}, u"", u"", [](RunOptions& o) { set_columns(o, {FileListFilename}); }},
      {{u"no-file-list-file-name", u"no-flfn"}, u"-flfn", u"", none},
      {{u"run-count"}, u"", u"", [](RunOptions& o) { set_columns(o, {RunCount}); }},
      {{u"no-run-count"}, u"-run-count", u"", none},
      {{u"date-run"}, u"", u"", [](RunOptions& o) { set_columns(o, {DateRun}); }},
      {{u"no-date-run"}, u"-date-run", u"", none},
      {{u"date-recently-changed", u"rc", u"drc", u"recent-change"}, u"", u"", [](RunOptions& o) { set_columns(o, {DateRecentlyChanged}); }},
      {{u"no-date-recently-changed", u"no-rc", u"no-drc", u"no-recent-change"}, u"-rc", u"", none},
      {{u"sort-ascending"}, u"", u"", [](RunOptions& o) { o.sort_ascending = 1; }},
      {{u"sort-descending"}, u"", u"", [](RunOptions& o) { o.sort_ascending = -1; }},
      {{u"sort"}, u"", u"path", [](RunOptions& o) { o.sort = 3; }},
      {{u"ipc1"}, u"", u"", [](RunOptions& o) { o.ipc_versions = 1; }},
      {{u"ipc2"}, u"", u"", [](RunOptions& o) { o.ipc_versions = 2; }},
      {{u"on"}, u"", u"", [](RunOptions& o) { o.sort = 1, o.sort_ascending = 1; }},
      {{u"o-n"}, u"", u"", [](RunOptions& o) { o.sort = 2, o.sort_ascending = -1; }, true},
      {{u"os"}, u"", u"", [](RunOptions& o) { o.sort = 5, o.sort_ascending = 1; }},
      {{u"o-s"}, u"", u"", [](RunOptions& o) { o.sort = 6, o.sort_ascending = -1; }, true},
      {{u"oe"}, u"", u"", [](RunOptions& o) { o.sort = 7, o.sort_ascending = 1; }},
      {{u"o-e"}, u"", u"", [](RunOptions& o) { o.sort = 8, o.sort_ascending = -1; }, true},
      {{u"od"}, u"", u"", [](RunOptions& o) { o.sort = 13, o.sort_ascending = 1; }},
      {{u"o-d"}, u"", u"", [](RunOptions& o) { o.sort = 14, o.sort_ascending = -1; }, true},
      {{u"s"}, u"", u"", [](RunOptions& o) { o.sort = 3; }},
      {{u"n", u"max-results"}, u"", u"7", [](RunOptions& o) { o.max_results = 7; }},
      {{u"o", u"offset"}, u"", u"7", [](RunOptions& o) { o.offset = 7; }},
      {{u"time-out"}, u"", u"7", [](RunOptions& o) { o.timeout = 7; }},
      {{u"no-time-out"}, u"-timeout 7", u"", none},
      {{u"get-result-count"}, u"", u"", [](RunOptions& o) { o.get_result_count = 1; }},
  };
  // walk() runs in this process here, so a name with '-' that the table does not know ends the
  // whole test program with error 6 and not just one check.
  for (const NameRow& row : rows) {
    for (const char16_t* name : row.names) {
      std::u16string dashless;
      // Drops the dashes inside the name; the leading '-' or '/' is not part of it. no-run-count
      // becomes noruncount.
      for (const char16_t* p = name; *p; p++)
        if (*p != u'-') dashless += *p;
      // For no-run-count the forms are -no-run-count, /no-run-count and, from the next line,
      // /noruncount. A name without inner dashes gets its '/' form twice, which costs a walk and
      // changes nothing.
      std::vector<std::u16string> forms = {std::u16string(u"-").append(name), std::u16string(u"/").append(name)};
      if (!row.dashes_needed) forms.push_back(std::u16string(u"/").append(dashless));
      for (const std::u16string& form : forms) {
        // With an empty before the line starts with a space. That does no harm, because a run of
        // blanks between arguments separates them like a single one.
        std::u16string args = row.before;
        args.append(u" ").append(form);
        // Nothing is added for a switch without a parameter, not even the space: the row "a " in
        // the table above shows that a blank at the end can reach the search text.
        if (*row.param) args.append(u" ").append(row.param);
        SCOPED_TRACE(std::string(args.begin(), args.end()));
        EXPECT_FALSE(walk(args));
        RunOptions want = initial_run_options;
        row.adjust(want);
        expect_options(want, run_options);
        // An unknown word with '/' is no error but a search word, as /foo is. This check catches a
        // '/' form that the table misses even when its options happen to match the defaults.
        EXPECT_EQ(search(), u"");
      }
    }
  }
}

// Tries every name with three directions and in two spellings, as a parameter and as a switch of
// its own. "name" with -descending gives "-sort name-descending" and "-sort-name-descending", and
// both must leave sort 1 and direction -1.
TEST_F(Switches, SortNamesGiveTheirSortIds) {
  const struct {
    const char16_t* name;
    // The id belongs to the name alone and does not change with the suffix: size-ascending keeps 6
    // and sets the direction to 1, whereas the DIR-style /os gives 5.
    int32_t sort;
  } names[] = {
      {u"name", 1}, {u"path", 3}, {u"size", 6}, {u"extension", 7}, {u"ext", 7}, {u"date-created", 12},
      {u"dc", 12}, {u"date-modified", 14}, {u"dm", 14}, {u"attributes", 15}, {u"attribs", 15},
      {u"attrib", 15}, {u"file-list-file-name", 17}, {u"run-count", 20}, {u"recent-change", 22},
      {u"date-recently-changed", 22}, {u"rc", 22}, {u"drc", 22}, {u"date-accessed", 24}, {u"da", 24},
      {u"date-run", 26}, {u"daterun", 26},
  };
  const struct {
    const char16_t* suffix;
    // 0 means that the command line named no direction; 1 and -1 are ascending and descending.
    int32_t ascending;
  } directions[] = {{u"", 0}, {u"-ascending", 1}, {u"-descending", -1}};
  for (const auto& n : names) {
    for (const auto& d : directions) {
      std::u16string name = std::u16string(n.name) + d.suffix;
      for (const std::u16string& args : {u"-sort " + name, u"-sort-" + name}) {
        SCOPED_TRACE(std::string(args.begin(), args.end()));
        EXPECT_FALSE(walk(args));
        EXPECT_EQ(run_options.sort, n.sort);
        EXPECT_EQ(run_options.sort_ascending, d.ascending);
      }
    }
  }
}

// Errors end the process; the help follows 4 and 6 on standard output.
TEST_F(Switches, BadCommandLinesEndWithTheirError) {
  // Names are matched whole and by case, so -Size and -sizes are unknown although -size exists.
  // The first error ends the run: in "-nosuch -help" the help switch is not reached. A known
  // switch whose parameter is absent or not accepted gives 4 instead of 6.
  const struct {
    const char16_t* args;
    // Serves as the expected exit code and as the index into messages.
    int code;
  } rows[] = {
      {u"-Size", 6},
      {u"-sizes", 6},
      {u"--size", 6},
      {u"--helpx", 6},
      {u"--Version", 6},
      {u"---", 6},
      {u"-no-foo", 6},
      {u"-nosuch -help", 6},
      {u"-Ad", 6},
      {u"-", 6},
      {u"x -get-run-count y", 6},
      {u"-n", 4},
      {u"x -instance", 4},
      {u"-r", 4},
      {u"-export-csv", 4},
      {u"-sort Size", 4},
      {u"-sort \"date run\"", 4},
      {u"-sort nosuch", 4},
      {u"-get-run-count", 4},
      {u"--inc-run-count", 4},
      {u"/setruncount file", 4},
      {u"-export-txt /nonexistent-kq-folder/a.txt", 5},
      {u"-export-csv \"\"", 5},
  };
  // Indexed by exit code. Codes 0 to 3 have no row, and their empty patterns would match whatever
  // was printed, so a row with a new code needs a real pattern here. The anchors demand that the
  // message is all there is on standard error; help text printed there would fail the match.
  const char* messages[] = {"", "", "", "", "^Error 4: Expected switch parameter.\r?\n$",
                            "^Error 5: Failed to create output file.\r?\n$", "^Error 6: Unknown switch.\r?\n$"};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.args, row.args + std::u16string(row.args).size()));
    // The walk runs in a child process, so the exit can be observed and the options and buffers of
    // this process stay as they were.
    EXPECT_EXIT(quiet_walk(row.args), testing::ExitedWithCode(row.code), messages[row.code]);
  }
}

// The files are made while the walk meets the switches and not when output begins, so their state
// on disk can be checked right after walk() returns.
TEST_F(Switches, ExportSwitchesCreateTheirFilesAtOnce) {
  TempDir temp("kqsw");
  fs::path dir = temp.path;
  std::string a = (dir / "a.csv").string(), b = (dir / "b.txt").string();
  // Old content makes the truncation visible: the file must be empty later although nothing was
  // written to it. The unnamed stream closes at the end of the statement, before the walk opens
  // the same file.
  std::ofstream(a) << "old";
  // The second path is quoted to show that the quotes do not become part of the file name.
  EXPECT_FALSE(walk(utf16("-export-csv " + a + " -export-txt \"" + b + "\" x")));
  EXPECT_EQ(run_options.output_mode, OutputTxt);
  EXPECT_EQ(search(), u"x");
  // The last file receives the output; the earlier one stays empty.
  ASSERT_TRUE(file_write_all(run_options.export_file, "B", 1));
  // Read while the handle is still open, so the byte must have reached the file without waiting
  // for the close.
  EXPECT_EQ(read_file(b), "B");
  EXPECT_EQ(read_file(a), "");
  // Closed before the next walk puts a handle of its own into run_options.
  file_close(run_options.export_file);

  // A plain format switch after an export switch changes the format and keeps the file: a.csv
  // stays the target while the mode becomes text.
  EXPECT_FALSE(walk(utf16("-export-csv " + a + " -txt")));
  EXPECT_EQ(run_options.output_mode, OutputTxt);
  ASSERT_TRUE(file_write_all(run_options.export_file, "A", 1));
  EXPECT_EQ(read_file(a), "A");
  file_close(run_options.export_file);

  // Files made before a failure stay as created.
  std::string c = (dir / "c.m3u").string();
  // The child shares the disk but not the memory of this process, so the file it made can be
  // inspected here although its handle is gone.
  EXPECT_EXIT(quiet_walk(utf16("-export-m3u " + c + " -nosuch")), testing::ExitedWithCode(6), "Error 6");
  EXPECT_EQ(read_file(c), "");
  // The file a holds "A" from the step above, so finding it empty afterwards proves that the first
  // export was carried out before the second failed. That one fails because the folder "no" was
  // not created.
  EXPECT_EXIT(quiet_walk(utf16("-export-kfl " + a + " -export-m3u8 " + (dir / "no" / "x").string())),
              testing::ExitedWithCode(5), "Error 5");
  EXPECT_EQ(read_file(a), "");

  // The handle was closed above and the later walks ran in children, so this process still has the
  // old number in the field. Without the reset TearDown would close it again.
  run_options.export_file = -1;
}

TEST_F(Switches, HelpAndClearSettingsEndTheWalk) {
  TempDir temp("kqsw");
  fs::path dir = temp.path;
  fs::path ini = dir / "kq.ini";
  // Points the settings at a file in the temporary folder, because -clear-settings deletes the
  // file in use.
  settings_use_path(ini.string().c_str());

  // The file has to exist beforehand, or its absence after the walk would prove nothing.
  std::ofstream(ini) << "[KQ]\nsort=3\n";
  testing::internal::CaptureStdout();
  // -nosuch would end the process with error 6 if the walk went on past -clear-settings.
  // -save-settings before it only sets an option, so no settings file may be left.
  EXPECT_TRUE(walk(u"a -save-settings -clear-settings -nosuch"));
  // Pushes out what the console layer may still hold, so that the capture read next is complete.
  stdout_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings saved.\n");
  EXPECT_FALSE(fs::exists(ini));
  // Words in front of the ending switch have already been gathered.
  EXPECT_EQ(search(), u"a");

  // No file to delete is no error.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(walk(u"-clear-settings"));
  stdout_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings saved.\n");

  std::string csv = (dir / "a.csv").string();
  for (const char16_t* help : {u"-?", u"/help", u"-h", u"--help"}) {
    SCOPED_TRACE(std::string(help, help + std::u16string(help).size()));
    testing::internal::CaptureStdout();
    // The export switch stands before the help, so its file is created even though the run then
    // ends with the help text.
    EXPECT_TRUE(walk(utf16("-export-csv " + csv + " ") + help + u" -nosuch"));
    stdout_flush();
    std::string out = testing::internal::GetCapturedStdout();
    // Compares the opening 20 characters, exactly the length of the expected phrase, so the rest
    // of the help can change without touching this test.
    EXPECT_EQ(out.substr(0, 20), "KQ is a command line");
    EXPECT_TRUE(fs::exists(csv));
    file_close(run_options.export_file);
    // Marks the handle just closed as gone, so that TearDown leaves it alone after the last round.
    run_options.export_file = -1;
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(walk(u"-size --version -nosuch"));
  stdout_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kq " KQ_VERSION "\n");
  // Undoes the redirection, which would otherwise outlast this test and point later ones at its
  // kq.ini.
  settings_use_path(nullptr);
}

TEST_F(Switches, RelativePathFiltersUseTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end, while the temporary folder still exists.
  fs::path saved = fs::current_path();
  TempDir temp("kqsw");
  fs::path dir = temp.path;
  fs::create_directories(dir / "docs");
  fs::current_path(dir);
  // Asked of the system again instead of taken from dir, because the two can differ in spelling
  // when the temporary folder is reached through a symbolic link.
  std::string here = fs::current_path().string();
  // With /t/k as the current directory, docs gives /t/k/docs/, docs/a.txt gives its folder
  // /t/k/docs/, the dot gives /t/k/ and ../x gives /t/x/. Neither a.txt nor x is created, so the
  // filters are formed from the text of the path.
  EXPECT_FALSE(walk(u"-path docs -parent-path docs/a.txt -parent . -path ../x"));
  // Cuts the last component off. Directly below the root this leaves an empty string, and the
  // expected "/x/" is still right.
  std::string parent = here.substr(0, here.rfind('/'));
  EXPECT_EQ(filter(), utf16("\"" + here + "/docs/\" \"" + here + "/docs/\" parent:\"" + here + "/\" \"" +
                            parent + "/x/\""));
  fs::current_path(saved);
}

// Nothing overflows: SearchText and FilterText stop at 65,535 units, short
// fields at 259, whatever the command line holds.
TEST_F(Switches, OverlongCommandLinesAreCut) {
  std::u16string words;
  // 40,000 times 3 units make 120,000, well over the limit. 65,535 is 21,845 times 3, so the cut
  // falls just after a whole "ab ".
  for (int i = 0; i < 40000; i++) words += u"ab ";
  EXPECT_FALSE(walk(words));
  std::u16string text = search();
  EXPECT_EQ(text.size(), 65535u);
  EXPECT_EQ(text.substr(0, 6), u"ab ab ");

  std::u16string huge(70000, u'r');
  EXPECT_FALSE(walk(u"-r " + huge));
  // The prefix counts towards the limit: its 6 units leave room for 65,529 of the 70,000 letters.
  EXPECT_EQ(search(), (u"regex:" + huge).substr(0, 65535));

  EXPECT_FALSE(walk(u"-a" + std::u16string(400, u'h')));
  // The limit of 259 applies to the letters alone; "attrib:" comes on top of it.
  EXPECT_EQ(search(), u"attrib:" + std::u16string(259, u'h'));
  std::u16string excluded;
  // Each '-' excludes the letter after it, so 300 pairs collect 300 excluded letters, of which 259
  // are kept.
  for (int i = 0; i < 300; i++) excluded += u"-s";
  EXPECT_FALSE(walk(u"/a" + excluded));
  EXPECT_EQ(search(), u"!attrib:" + std::u16string(259, u's'));

  EXPECT_FALSE(walk(u"-instance " + std::u16string(300, u'i')));
  EXPECT_EQ(std::u16string(run_options.instance), std::u16string(259, u'i'));

  // A full path over 259 units cannot be formed: the parameter stands in.
  std::u16string deep = u"/" + std::u16string(300, u'd');
  // deep is 301 units long. The first filter gets the closing slash added and the second brings
  // its own, so both end up as the same text.
  EXPECT_FALSE(walk(u"-path " + deep + u" -parent-path " + deep + u"/"));
  EXPECT_EQ(filter(), u"\"" + deep + u"/\" \"" + deep + u"/\"");

  std::u16string filters;
  // Each filter takes 21 units and a separating space, so 3,000 of them need about 66,000 and fill
  // the buffer. The last filter, over-long by itself, then meets a buffer that is already full.
  for (int i = 0; i < 3000; i++) filters += u"-parent /abcdefghij ";
  EXPECT_FALSE(walk(filters + u"-parent /" + huge));
  std::u16string f = filter();
  EXPECT_EQ(f.size(), 65535u);
  EXPECT_EQ(f.substr(0, 23), u"parent:\"/abcdefghij/\" p");

  // Over-long switch names and sort names are compared, never copied whole.
  EXPECT_EXIT(quiet_walk(u"-sort-" + huge), testing::ExitedWithCode(6), "Error 6");
  // The code differs from the line above because -sort itself is known here and its parameter is
  // what fails, whereas -sort- with the letters attached is an unknown switch.
  EXPECT_EXIT(quiet_walk(u"-sort " + huge), testing::ExitedWithCode(4), "Error 4");
}

}  // namespace
