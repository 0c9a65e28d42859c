// The switch table and the walk of the command line. Every argument is tried
// against the rows of one table in order; the first row that matches acts.
// Dashes inside a name may be left out, so the order of the rows settles the
// ties: "-on" is the row before "-o-n".
#include "cli/switches.h"

#include <initializer_list>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/errors.h"
#include "base/help.h"
#include "base/run_options.h"
#include "base/search_text.h"
#include "cli/tokenizer.h"
#include "ipc/protocol.h"
#include "ipc/run_count.h"
#include "output/format.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace {

// A spelling and the sort id it stands for, in the direction that a bare name gets: names
// ascending, sizes and dates descending. A direction suffix does not change the id here. It sets
// run_options.sort_ascending, and the run sequence moves the id to its neighbour after the walk.
struct SortName {
  const char16_t* name;
  int32_t sort;
};

// Names of -sort <name> and of the -sort-<name> switches, tried in this order.
const SortName sort_names[] = {
    {u"name", SortNameAscending},
    {u"path", SortPathAscending},
    {u"size", SortSizeDescending},
    {u"extension", SortExtensionAscending},
    {u"ext", SortExtensionAscending},
    {u"date-created", SortDateCreatedDescending},
    {u"dc", SortDateCreatedDescending},
    {u"date-modified", SortDateModifiedDescending},
    {u"dm", SortDateModifiedDescending},
    {u"attributes", SortAttributesAscending},
    {u"attribs", SortAttributesAscending},
    {u"attrib", SortAttributesAscending},
    {u"file-list-file-name", SortFileListAscending},
    {u"run-count", SortRunCountDescending},
    {u"recent-change", SortDateChangedDescending},
    {u"date-recently-changed", SortDateChangedDescending},
    {u"rc", SortDateChangedDescending},
    {u"drc", SortDateChangedDescending},
    {u"date-accessed", SortDateAccessedDescending},
    {u"da", SortDateAccessedDescending},
    {u"date-run", SortDateRunDescending},
    {u"daterun", SortDateRunDescending},
};

// How the walk fetches the text for an effect: NoParam hands over the switch token itself, Param
// reads the next token with next_param, RawParam reads it with next_arg.
enum ParamKind { NoParam, Param, RawParam };
// Kept in a row's value for effect_path: the full path, the folder that holds it, or the full path
// behind a parent: prefix.
enum PathKind { PathFull, PathParentPath, PathParent };

struct SwitchRow;
// True when the token belongs to the row.
using Matcher = bool (*)(const SwitchRow& row, const char16_t* token);
// Acts on the row's parameter, or on the token for a row without one. True
// when the run ends at once.
using Effect = bool (*)(const SwitchRow& row, const char16_t* text);

struct Names {
  const char16_t* names[4];
};

// One switch, or one family of switches. The matcher and the effect both receive the row, so a
// single function serves many switches and finds its differences in the members below. Members
// that a row's effect does not read stay null or 0.
struct SwitchRow {
  Matcher matches;
  Names names;
  ParamKind param;
  Effect effect;
  // A member of RunOptions rather than an address; the effects apply it to the global run_options.
  // Only int32_t members fit, which is why the unsigned time-out and IPC version have effects of
  // their own.
  int32_t RunOptions::*field;
  int32_t value;
  // Null when the switch changes one option only.
  int32_t RunOptions::*other_field;
  int32_t other_value;
  // Read by the width, colour, show and hide effects. Other rows hold 0 here without meaning a
  // column.
  int32_t column;
  const char16_t* term;
};

// Concatenation into a short field (260 units).
void compose(char16_t* out, const char16_t* a, const char16_t* b, const char16_t* c = u"") {
  // Callers reuse one buffer for name after name, so the previous text has to go before the
  // appends.
  out[0] = 0;
  append_bounded(out, kShortText, a);
  append_bounded(out, kShortText, b);
  append_bounded(out, kShortText, c);
}

// prefix followed by text, of any length, as one search term.
void search_append_joined(const char16_t* prefix, const char16_t* text) {
  size_t a = text_length(prefix);
  size_t b = text_length(text);
  // On the heap because a parameter may be longer than any short field; the extra unit is for the
  // terminator.
  char16_t* joined = static_cast<char16_t*>(checked_alloc((a + b + 1) * sizeof(char16_t)));
  for (size_t i = 0; i < a; i++) joined[i] = prefix[i];
  // Runs to b inclusive, which copies the terminator too.
  for (size_t i = 0; i <= b; i++) joined[a + i] = text[i];
  search_append(joined);
  // Freed straight after the append, so search_append must not keep the pointer.
  checked_free(joined);
}

// Changes A to Z only; every other unit, accented letters included, passes through as it is.
char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// The -sort-<name>[-ascending|-descending] switches.
bool find_sort_switch(const char16_t* token, int32_t* sort, int32_t* ascending) {
  // These two tests come first because the loop may compose and compare 66 names, three for each
  // of the 22 entries. The s has to be lower case, so -Sort-size is turned away here.
  if (token[0] != u'-' && token[0] != u'/') return false;
  if (token[1] != u's') return false;
  char16_t name[kShortText];
  for (const SortName& s : sort_names) {
    compose(name, u"sort-", s.name, u"-ascending");
    if (match_switch(token, name)) {
      *sort = s.sort;
      *ascending = 1;
      return true;
    }
    compose(name, u"sort-", s.name, u"-descending");
    if (match_switch(token, name)) {
      *sort = s.sort;
      *ascending = -1;
      return true;
    }
    // A bare name reports direction 0, meaning not stated. The effect then leaves an earlier
    // choice alone: after -sort-ascending, -sort-size still ends up ascending.
    compose(name, u"sort-", s.name);
    if (match_switch(token, name)) {
      *sort = s.sort;
      *ascending = 0;
      return true;
    }
  }
  return false;
}

// Matchers.

bool match_names(const SwitchRow& row, const char16_t* token) {
  // No name begins with '-', so the unit after the switch character must be
  // the name's first; testing it first spares most of the comparisons.
  for (const char16_t* name : row.names.names)
    if (name && name[0] == token[1] && match_switch(token, name)) return true;
  // A lone "-" also ends here: its second unit is the terminator, and no name begins with that. It
  // falls through to the last row, which reports an unknown switch.
  return false;
}

// Only asks whether the token fits; the results are dropped, and effect_sort_switch looks them up
// again.
bool match_sort_switch(const SwitchRow&, const char16_t* token) {
  int32_t sort, ascending;
  return find_sort_switch(token, &sort, &ascending);
}

// DIR-style attribute letters: "-a" or "/a" (lower-case a) and at least one unit more.
bool match_attribute_letters(const SwitchRow&, const char16_t* token) {
  // Very broad, so its row must stay below every named switch that begins with a. -a, -attributes
  // and -ad are taken by earlier rows, while -ahs gets this far.
  return (token[0] == u'-' || token[0] == u'/') && token[1] == u'a' && token[2] != 0;
}

// Belongs to the last row and guarantees that each token finds one.
bool match_anything(const SwitchRow&, const char16_t*) { return true; }

// Effects.

bool effect_set(const SwitchRow& row, const char16_t*) {
  run_options.*row.field = row.value;
  // The second option keeps pairs consistent: -empty-search-help also clears
  // hide_empty_search_results, and -on stores the sort id together with its direction.
  if (row.other_field) run_options.*row.other_field = row.other_value;
  return false;
}

bool effect_number(const SwitchRow& row, const char16_t* text) {
  run_options.*row.field = parse_number(text);
  return false;
}

bool effect_regex(const SwitchRow&, const char16_t* text) {
  // The prefix is glued on without a space, so -regex ^a becomes the term regex:^a.
  search_append_joined(u"regex:", text);
  return false;
}

bool effect_instance(const SwitchRow&, const char16_t* text) {
  copy_bounded(run_options.instance, text);
  return false;
}

// -connect still takes its parameter, because the walk reads it before calling any effect. Without
// that, the value would be taken for a search word.
bool effect_ignore(const SwitchRow&, const char16_t*) { return false; }

bool effect_export(const SwitchRow& row, const char16_t* text) {
  // Created while the command line is still being read, so the file exists even when a later
  // argument ends the run with an error.
  int fd = file_create(text);
  if (fd < 0) fatal_error(ErrorCreateOutputFile);
  // An earlier export file stays as created, empty and open.
  run_options.export_file = fd;
  // The mode and the file are separate options. A later -txt after -export-csv changes the layout,
  // and the file stays the one opened here.
  run_options.output_mode = row.value;
  return false;
}

// Filename, Name and Path pass their setting on to the highlighted variant.
int32_t highlighted_variant(int32_t column) { return column <= Path ? column + 3 : -1; }

bool effect_width(const SwitchRow& row, const char16_t* text) {
  set_column_width(row.column, text);
  // Computed from the column's position: Filename, Name and Path have their variant three places
  // further on, and for Size the result is -1 and nothing is copied. The copy has to follow the
  // call above, which stores the new width.
  int32_t variant = highlighted_variant(row.column);
  if (variant >= 0) run_options.column_widths[variant] = run_options.column_widths[row.column];
  return false;
}

bool effect_color(const SwitchRow& row, const char16_t* text) {
  set_column_color(row.column, text);
  int32_t variant = highlighted_variant(row.column);
  if (variant >= 0) {
    run_options.column_colors[variant] = run_options.column_colors[row.column];
    // The flag travels with the colour, so the variant counts as coloured exactly when its column
    // does.
    run_options.column_color_set[variant] = run_options.column_color_set[row.column];
  }
  return false;
}

bool effect_show(const SwitchRow& row, const char16_t*) {
  column_add(row.column);
  return false;
}

bool effect_hide(const SwitchRow& row, const char16_t*) {
  column_remove(row.column);
  return false;
}

bool effect_clear_settings(const SwitchRow&, const char16_t*) {
  settings_clear();
  write_text(u"Settings saved.\r\n");
  // True ends the walk, and the run sequence then skips its later stages: arguments after
  // -clear-settings are not read and no search is made.
  return true;
}

// Tries each entry bare, then with -ascending, then with -descending, before moving to the next.
// With "size-ascending" the stored id is still the descending one and sort_ascending becomes 1;
// the id is moved after the walk. A bare name leaves sort_ascending as an earlier switch set it.
bool effect_sort_name(const SwitchRow&, const char16_t* text) {
  char16_t name[kShortText];
  for (const SortName& s : sort_names) {
    if (match_name(text, s.name)) {
      run_options.sort = s.sort;
      return false;
    }
    compose(name, s.name, u"-ascending");
    if (match_name(text, name)) {
      run_options.sort = s.sort;
      run_options.sort_ascending = 1;
      return false;
    }
    compose(name, s.name, u"-descending");
    if (match_name(text, name)) {
      run_options.sort = s.sort;
      run_options.sort_ascending = -1;
      return false;
    }
  }
  // A name that is not in the list ends the run with the same error as a missing parameter. No
  // return follows, as fatal_error ends the process.
  fatal_error(ErrorExpectedParameter);
}

bool effect_sort_switch(const SwitchRow&, const char16_t* token) {
  int32_t sort, ascending;
  if (find_sort_switch(token, &sort, &ascending)) {
    run_options.sort = sort;
    // 0 means that the switch named no direction, and an earlier -sort-descending must survive
    // that.
    if (ascending) run_options.sort_ascending = ascending;
  }
  return false;
}

bool effect_ipc_versions(const SwitchRow& row, const char16_t*) {
  // Replaces the earlier value, so the last of -ipc1 and -ipc2 counts.
  run_options.ipc_versions = static_cast<uint32_t>(row.value);
  return false;
}

// "<path>/" or parent:"<path>/": the full path of the parameter (its folder
// for -parent-path). When no full path of 259 units can be formed, the
// parameter itself stands in, so the filter still narrows the search.
bool effect_path(const SwitchRow& row, const char16_t* text) {
  char16_t full[kShortText];
  const char16_t* path = text;
  // Only a path that was formed in full is cut back to its folder. When this fails, -parent-path
  // uses the parameter whole.
  if (full_path(text, full)) {
    if (row.value == PathParentPath) remove_file_spec(full);
    path = full;
  }
  const char16_t* open = row.value == PathParent ? u"parent:\"" : u"\"";
  size_t open_units = text_length(open);
  size_t path_units = text_length(path);
  // Enough for every path that full_path can give: the longest opening is 8 units, the path at
  // most 259, then a separator, a quote and the terminator, 270 of the 276 units. The heap is
  // needed only when a long parameter stands in for its full path.
  char16_t stack_term[kShortText + 16];
  // The 2 covers the closing quote and a separator, which is counted even if the path already ends
  // with one.
  size_t term_units = open_units + path_units + 2;
  char16_t* term = stack_term;
  if (term_units + 1 > sizeof stack_term / sizeof stack_term[0])
    term = static_cast<char16_t*>(checked_alloc((term_units + 1) * sizeof(char16_t)));
  size_t n = 0;
  for (size_t i = 0; i < open_units; i++) term[n++] = open[i];
  for (size_t i = 0; i < path_units; i++) term[n++] = path[i];
  // Avoids a doubled separator: /home/u/docs becomes "/home/u/docs/", while the root stays "/". An
  // empty path gets none.
  if (path_units > 0 && path[path_units - 1] != kPathSeparator[0]) term[n++] = kPathSeparator[0];
  term[n++] = u'"';
  term[n] = 0;
  // Goes to the filter text, which is kept apart from the search words and merged with them after
  // the walk.
  filter_append(term);
  // The pointer tells where the term was built; the stack buffer must not reach checked_free.
  if (term != stack_term) checked_free(term);
  return false;
}

// The option is unsigned, so this cannot be a number() row, and a negative number would wrap to a
// very large time-out.
bool effect_timeout(const SwitchRow&, const char16_t* text) {
  run_options.timeout = static_cast<uint32_t>(parse_number(text));
  return false;
}

bool effect_no_timeout(const SwitchRow&, const char16_t*) {
  run_options.timeout = 0;
  return false;
}

bool effect_filter(const SwitchRow& row, const char16_t*) {
  filter_append(row.term);
  return false;
}

// Splits the letters into wanted and unwanted ones, where a '-' applies to the single letter after
// it. For "-ah-s-r", h goes to the first list and s and r to the second, giving the terms attrib:h
// and !attrib:sr.
bool effect_attribute_letters(const SwitchRow&, const char16_t* token) {
  // "attrib:" / "!attrib:" and at most 259 letters each.
  char16_t include[8 + kShortText] = u"attrib:";
  char16_t exclude[9 + kShortText] = u"!attrib:";
  int included = 0, excluded = 0;
  // Just behind the 7 units of "attrib:"; the other list starts behind the 8 units of "!attrib:".
  char16_t* include_letters = include + 7;
  char16_t* exclude_letters = exclude + 8;
  for (const char16_t* p = token + 2; *p; p++) {
    if (*p != u'-') {
      // Letters beyond the 259th are dropped, which leaves room for the terminator.
      if (included < kShortText - 1) include_letters[included++] = ascii_lower(*p);
      continue;
    }
    if (!p[1]) break;  // a '-' at the end excludes nothing
    // Steps onto the excluded letter, so that the loop's own step passes it and it is not included
    // as well.
    p++;
    if (excluded < kShortText - 1) exclude_letters[excluded++] = ascii_lower(*p);
  }
  include_letters[included] = 0;
  exclude_letters[excluded] = 0;
  // A list without letters adds nothing; a bare "attrib:" would otherwise become a term of the
  // search.
  if (included) search_append(include);
  if (excluded) search_append(exclude);
  return false;
}

bool effect_help(const SwitchRow&, const char16_t*) {
  print_help();
  return true;
}

bool effect_search_word(const SwitchRow&, const char16_t* token) {
  // Only '-' is an error. A token with '/' that no row knew may be an absolute path, so it is
  // searched for. Words after a lone "--" do not come through here and may begin with '-'.
  if (token[0] == u'-') fatal_error(ErrorUnknownSwitch);
  search_append(token);
  return false;
}

// Row makers, so that the table reads as a list of switches.

constexpr SwitchRow set(Names names, int32_t RunOptions::*field, int32_t value,
                        int32_t RunOptions::*other_field = nullptr, int32_t other_value = 0) {
  return {match_names, names, NoParam, effect_set, field, value, other_field, other_value, 0, nullptr};
}

// For effects that do more than store a constant. The value tells rows with the same effect apart,
// such as the output mode of an export or the PathKind of a path filter.
constexpr SwitchRow act(Names names, Effect effect, ParamKind param = NoParam, int32_t value = 0) {
  return {match_names, names, param, effect, nullptr, value, nullptr, 0, 0, nullptr};
}

constexpr SwitchRow number(Names names, int32_t RunOptions::*field) {
  return {match_names, names, Param, effect_number, field, 0, nullptr, 0, 0, nullptr};
}

constexpr SwitchRow on_column(Names names, Effect effect, int32_t column) {
  // Derived from the effect, so a row cannot disagree with it: widths and colours need a value,
  // showing and hiding a column do not.
  ParamKind param = effect == effect_width || effect == effect_color ? Param : NoParam;
  return {match_names, names, param, effect, nullptr, 0, nullptr, 0, column, nullptr};
}

constexpr SwitchRow filter(Names names, const char16_t* term) {
  return {match_names, names, NoParam, effect_filter, nullptr, 0, nullptr, 0, 0, term};
}

constexpr SwitchRow special(Matcher matches, Effect effect) {
  // All four names stay null because the matcher does not read them. It also keeps these rows out
  // of list_switch_names.
  return {matches, {}, NoParam, effect, nullptr, 0, nullptr, 0, 0, nullptr};
}

using O = RunOptions;

// Position is part of the meaning. The attribute letters must come after all named switches with
// a, and the row that matches anything must be last, since find_row returns the last row directly
// for search words. A new switch belongs above both.
const SwitchRow switch_table[] = {
    // Regex, quotes kept.
    act({u"r", u"regex"}, effect_regex, RawParam),
    // Match flags.
    set({u"i", u"case"}, &O::match_case, 1),
    set({u"no-i", u"no-case"}, &O::match_case, 0),
    set({u"a", u"diacritics"}, &O::match_diacritics, 1),
    set({u"no-a", u"no-diacritics"}, &O::match_diacritics, 0),
    // Engine instance and connection.
    act({u"instance"}, effect_instance, Param),
    act({u"connect"}, effect_ignore, Param),
    // Highlighting.
    number({u"highlight-color"}, &O::highlight_color),
    set({u"highlight"}, &O::highlight, 1),
    set({u"no-highlight"}, &O::highlight, 0),
    // Layouts and exports.
    set({u"m3u"}, &O::output_mode, OutputM3u),
    act({u"export-m3u"}, effect_export, Param, OutputM3u),
    set({u"m3u8"}, &O::output_mode, OutputM3u8),
    act({u"export-m3u8"}, effect_export, Param, OutputM3u8),
    set({u"csv"}, &O::output_mode, OutputCsv),
    act({u"export-csv"}, effect_export, Param, OutputCsv),
    set({u"kfl"}, &O::output_mode, OutputKfl),
    act({u"export-kfl"}, effect_export, Param, OutputKfl),
    set({u"txt"}, &O::output_mode, OutputTxt),
    act({u"export-txt"}, effect_export, Param, OutputTxt),
    // Rows that end with NUL, for xargs -0.
    set({u"0"}, &O::nul_rows, 1),
    // Whole word.
    set({u"w", u"ww", u"whole-word", u"whole-words"}, &O::match_whole_word, 1),
    set({u"no-w", u"no-ww", u"no-whole-word", u"no-whole-words"}, &O::match_whole_word, 0),
    // Match path.
    set({u"p", u"match-path"}, &O::match_path, 1),
    set({u"no-p"}, &O::match_path, 0),
    // Widths, in the order of the columns.
    on_column({u"file-name-width", u"file-name-wide"}, effect_width, Filename),
    on_column({u"name-width", u"name-wide"}, effect_width, Name),
    on_column({u"path-width", u"path-wide"}, effect_width, Path),
    on_column({u"extension-width", u"extension-wide", u"ext-width", u"ext-wide"}, effect_width, Extension),
    on_column({u"size-width", u"size-wide"}, effect_width, Size),
    on_column({u"date-created-width", u"date-created-wide", u"dc-width", u"dc-wide"}, effect_width, DateCreated),
    on_column({u"date-modified-width", u"date-modified-wide", u"dm-width", u"dm-wide"}, effect_width, DateModified),
    on_column({u"date-accessed-width", u"date-accessed-wide", u"da-width", u"da-wide"}, effect_width, DateAccessed),
    on_column({u"attributes-width", u"attributes-wide"}, effect_width, Attributes),
    on_column({u"file-list-file-name-width", u"file-list-file-name-wide"}, effect_width, FileListFilename),
    on_column({u"run-count-width", u"run-count-wide"}, effect_width, RunCount),
    on_column({u"date-run-width", u"date-run-wide"}, effect_width, DateRun),
    on_column({u"date-recently-changed-width", u"date-recently-changed-wide", u"rc-width", u"rc-wide"}, effect_width, DateRecentlyChanged),
    // Number formats.
    set({u"size-leading-zero"}, &O::size_leading_zero, 1),
    set({u"no-size-leading-zero"}, &O::size_leading_zero, 0),
    set({u"run-count-leading-zero"}, &O::run_count_leading_zero, 1),
    set({u"no-run-count-leading-zero"}, &O::run_count_leading_zero, 0),
    set({u"no-digit-grouping"}, &O::digit_grouping, 0),
    set({u"digit-grouping"}, &O::digit_grouping, 1),
    number({u"size-format"}, &O::size_format),
    number({u"date-format"}, &O::date_format),
    // Pager.
    set({u"pause", u"more"}, &O::pause, 1),
    set({u"no-pause", u"no-more"}, &O::pause, 0),
    // Empty search.
    set({u"empty-search-help"}, &O::empty_search_help, 1, &O::hide_empty_search_results, 0),
    set({u"no-empty-search-help"}, &O::empty_search_help, 0),
    set({u"hide-empty-search-results"}, &O::hide_empty_search_results, 1, &O::empty_search_help, 0),
    set({u"no-hide-empty-search-results"}, &O::hide_empty_search_results, 0),
    // Settings.
    set({u"save-settings"}, &O::save_settings, 1),
    act({u"clear-settings"}, effect_clear_settings),
    // Colours, in the order of the columns.
    on_column({u"filename-color"}, effect_color, Filename),
    on_column({u"name-color"}, effect_color, Name),
    on_column({u"path-color"}, effect_color, Path),
    on_column({u"extension-color"}, effect_color, Extension),
    on_column({u"size-color"}, effect_color, Size),
    on_column({u"date-created-color", u"dc-color"}, effect_color, DateCreated),
    on_column({u"date-modified-color", u"dm-color"}, effect_color, DateModified),
    on_column({u"date-accessed-color", u"da-color"}, effect_color, DateAccessed),
    on_column({u"attributes-color", u"attribs-color", u"attrib-color"}, effect_color, Attributes),
    on_column({u"file-list-filename-color"}, effect_color, FileListFilename),
    on_column({u"run-count-color"}, effect_color, RunCount),
    on_column({u"date-run-color"}, effect_color, DateRun),
    on_column({u"date-recently-changed-color", u"rc-color"}, effect_color, DateRecentlyChanged),
    // Shown and hidden columns: Name, Path, Filename, then the others.
    on_column({u"name"}, effect_show, Name),
    on_column({u"no-name"}, effect_hide, Name),
    on_column({u"path-column"}, effect_show, Path),
    on_column({u"no-path-column"}, effect_hide, Path),
    on_column({u"full-path-and-name", u"path-and-name", u"filename-column"}, effect_show, Filename),
    on_column({u"no-full-path-and-name", u"no-path-and-name", u"no-filename-column"}, effect_hide, Filename),
    on_column({u"extension", u"ext"}, effect_show, Extension),
    on_column({u"no-extension", u"no-ext"}, effect_hide, Extension),
    on_column({u"size"}, effect_show, Size),
    on_column({u"no-size"}, effect_hide, Size),
    on_column({u"date-created", u"dc"}, effect_show, DateCreated),
    on_column({u"no-date-created", u"no-dc"}, effect_hide, DateCreated),
    on_column({u"date-modified", u"dm"}, effect_show, DateModified),
    on_column({u"no-date-modified", u"no-dm"}, effect_hide, DateModified),
    on_column({u"date-accessed", u"da"}, effect_show, DateAccessed),
    on_column({u"no-date-accessed", u"no-da"}, effect_hide, DateAccessed),
    on_column({u"attributes", u"attribs", u"attrib"}, effect_show, Attributes),
    on_column({u"no-attributes", u"no-attribs", u"no-attrib"}, effect_hide, Attributes),
    on_column({u"file-list-file-name", u"flfn"}, effect_show, FileListFilename),
    on_column({u"no-file-list-file-name", u"no-flfn"}, effect_hide, FileListFilename),
    on_column({u"run-count"}, effect_show, RunCount),
    on_column({u"no-run-count"}, effect_hide, RunCount),
    on_column({u"date-run"}, effect_show, DateRun),
    on_column({u"no-date-run"}, effect_hide, DateRun),
    on_column({u"date-recently-changed", u"rc", u"drc", u"recent-change"}, effect_show, DateRecentlyChanged),
    on_column({u"no-date-recently-changed", u"no-rc", u"no-drc", u"no-recent-change"}, effect_hide, DateRecentlyChanged),
    // Sort direction and sort by name.
    set({u"sort-ascending"}, &O::sort_ascending, 1),
    set({u"sort-descending"}, &O::sort_ascending, -1),
    act({u"sort"}, effect_sort_name, Param),
    // IPC versions.
    act({u"ipc1"}, effect_ipc_versions, NoParam, 1),
    act({u"ipc2"}, effect_ipc_versions, NoParam, 2),
    // -sort-<name>[-ascending|-descending].
    special(match_sort_switch, effect_sort_switch),
    // DIR-style sorts.
    set({u"on"}, &O::sort, SortNameAscending, &O::sort_ascending, 1),
    set({u"o-n"}, &O::sort, SortNameDescending, &O::sort_ascending, -1),
    set({u"os"}, &O::sort, SortSizeAscending, &O::sort_ascending, 1),
    set({u"o-s"}, &O::sort, SortSizeDescending, &O::sort_ascending, -1),
    set({u"oe"}, &O::sort, SortExtensionAscending, &O::sort_ascending, 1),
    set({u"o-e"}, &O::sort, SortExtensionDescending, &O::sort_ascending, -1),
    set({u"od"}, &O::sort, SortDateModifiedAscending, &O::sort_ascending, 1),
    set({u"o-d"}, &O::sort, SortDateModifiedDescending, &O::sort_ascending, -1),
    set({u"s"}, &O::sort, SortPathAscending),
    // Result window.
    number({u"n", u"max-results"}, &O::max_results),
    number({u"o", u"offset"}, &O::offset),
    // Path filters.
    act({u"path"}, effect_path, Param, PathFull),
    act({u"parent-path"}, effect_path, Param, PathParentPath),
    act({u"parent"}, effect_path, Param, PathParent),
    // Time-out.
    act({u"time-out"}, effect_timeout, Param),
    act({u"no-time-out"}, effect_no_timeout),
    // DIR-style folder and file filters.
    filter({u"ad"}, u"folder:"),
    filter({u"a-d"}, u"file:"),
    set({u"get-result-count"}, &O::get_result_count, 1),
    special(match_attribute_letters, effect_attribute_letters),
    act({u"?", u"help", u"h"}, effect_help),
    // Anything else: an unknown switch or a search word.
    special(match_anything, effect_search_word),
};

constexpr size_t kRowCount = sizeof switch_table / sizeof switch_table[0];

const SwitchRow& find_row(const char16_t* token) {
  // Every row but the last wants a switch character: a search word goes
  // straight to the last row.
  if (token[0] != u'-' && token[0] != u'/') return switch_table[kRowCount - 1];
  // A token with '/' has to try the rows as well, because /size is a switch just like -size.
  for (const SwitchRow& row : switch_table)
    if (row.matches(row, token)) return row;
  // Not reached as long as the last row matches anything; the function still needs a result on
  // this path.
  return switch_table[kRowCount - 1];
}

bool equal_text(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) a++, b++;
  // The loop stops at the first difference or at the end of a. The texts are equal only if both
  // stand on their terminators, so "--" does not equal "--help". No dash is optional here, unlike
  // in match_switch.
  return *a == *b;
}

// These commands are kept out of the switch table because they count only as the first argument
// and replace the search.
struct RunCountName {
  const char16_t* name;
  RunCountCommand command;
};

// Their own leading '-' is optional like any other dash of a name.
const RunCountName run_count_names[] = {
    {u"-set-run-count", RunCountSet},
    {u"-inc-run-count", RunCountIncrement},
    {u"-get-run-count", RunCountGet},
};

}  // namespace

// Classifies the parameter from what the row already holds, its effect or the option it fills, so
// the table needs no extra member. Rows without a parameter must leave first. Colours, widths,
// paths and the instance name end up as plain text.
static SwitchValue row_value(const SwitchRow& row) {
  if (row.param == NoParam) return ValueNone;
  if (row.effect == effect_export) return ValueFile;
  if (row.effect == effect_sort_name) return ValueSortName;
  if (row.field == &O::size_format) return ValueSizeFormat;
  if (row.field == &O::date_format) return ValueDateFormat;
  return ValueText;
}

// Hands out every spelling without its switch character: the table's names, the composed sort
// switches, the run-count commands and the two GNU ones. The composed names share one local buffer
// that the next round overwrites, so emit must copy a name that it wants to keep.
void list_switch_names(void (*emit)(const char16_t* name, SwitchValue value)) {
  for (const SwitchRow& row : switch_table)
    for (const char16_t* name : row.names.names)
      if (name) emit(name, row_value(row));
  char16_t name[kShortText];
  for (const SortName& s : sort_names)
    for (const char16_t* suffix : {u"", u"-ascending", u"-descending"}) {
      compose(name, u"sort-", s.name, suffix);
      emit(name, ValueNone);
    }
  // The leading '-' of a run-count name is one of its optional dashes.
  for (const RunCountName& command : run_count_names) emit(command.name + 1, ValueFile);
  if (kGnuCommandLine) {
    // One dash remains because the switch character is left off: this stands for --help.
    emit(u"-help", ValueNone);
    emit(u"-version", ValueNone);
  }
}

// The names that effect_sort_name accepts, in the same order. They too are built in one reused
// buffer and last only for the call of emit.
void list_sort_names(void (*emit)(const char16_t* name)) {
  char16_t name[kShortText];
  for (const SortName& s : sort_names)
    for (const char16_t* suffix : {u"", u"-ascending", u"-descending"}) {
      compose(name, s.name, suffix);
      emit(name);
    }
}

// Expects current_token to be the first argument and pos to stand behind it. False leaves both
// untouched, so switch_walk can start from the same token.
bool run_count_first_argument(const char16_t* pos) {
  if (!current_token || !pos) return false;
  for (const RunCountName& command : run_count_names) {
    if (!match_switch(current_token, command.name)) continue;
    pos = next_param(pos);
    if (!pos) fatal_error(ErrorExpectedParameter);
    // Copied because -set-run-count reads one more parameter, and current_token then no longer
    // gives the file.
    char16_t* file_name = dup_text(current_token);
    uint32_t count = 0;
    if (command.command == RunCountSet) {
      pos = next_param(pos);
      if (!pos) fatal_error(ErrorExpectedParameter);
      count = static_cast<uint32_t>(parse_number(current_token));
    }
    uint32_t result = run_count_command(command.command, file_name, count);
    // Only the get command prints its result; setting and incrementing write nothing here.
    if (command.command == RunCountGet) write_unsigned(result);
    checked_free(file_name);
    // The run is over after one command, and further arguments are not looked at.
    return true;
  }
  return false;
}

// Enters with current_token on the first argument and pos behind it. For "-n 100 report", -n finds
// a row with a parameter, next_param moves current_token to 100, the effect stores it in
// max_results, and next_arg brings report, which becomes a search word. Returns true when an
// argument ended the run.
bool switch_walk(const char16_t* pos) {
  bool switches_ended = false;
  while (current_token) {
    // Two dashes as other command-line tools have them: a lone "--" makes
    // every later argument a search word; "--help" and "--version" end the run.
    if (kGnuCommandLine && switches_ended) {
      // Passes by the table and its unknown-switch error, so "-- -size" searches for the text
      // -size.
      search_append(current_token);
      if (!pos) break;
      pos = next_arg(pos);
      continue;
    }
    // These exact comparisons come before the table, where a token with two dashes would match no
    // name and be reported as unknown.
    if (kGnuCommandLine && equal_text(current_token, u"--")) {
      switches_ended = true;
      if (!pos) break;
      pos = next_arg(pos);
      continue;
    }
    if (kGnuCommandLine && equal_text(current_token, u"--help")) {
      print_help();
      return true;
    }
    if (kGnuCommandLine && equal_text(current_token, u"--version")) {
      write_text(u"kq " KQ_VERSION "\r\n");
      return true;
    }
    const SwitchRow& row = find_row(current_token);
    const char16_t* text = current_token;
    if (row.param != NoParam) {
      // The row is already held by reference, so current_token may move on to the parameter. A
      // null pos, before or after this read, means that the parameter is missing.
      if (pos) pos = row.param == RawParam ? next_arg(pos) : next_param(pos);
      if (!pos) fatal_error(ErrorExpectedParameter);
      text = current_token;
    }
    if (row.effect(row, text)) return true;
    // A null pos must not reach next_arg; the token just handled was the last one.
    if (!pos) break;
    pos = next_arg(pos);
  }
  // The command line is used up and the run goes on to its decisions and the query.
  return false;
}
