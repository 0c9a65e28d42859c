/*
 * Checks that saved options survive the trip through kq.ini, and that damaged files, failed writes
 * and path choices end as settings.h promises. The fixture points the settings code at a file in a
 * temporary folder and resets the global run_options, the state that load fills and save reads.
 * Tests then write a file and load it, or set fields and save, and compare fields or file bytes
 * with golden files. Between a save and a load they reset run_options, so that what is compared
 * can only have come from the file.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "base/saved_fields.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tests/support/saved_options.h"
#include "tests/support/temp_files.h"

namespace fs = std::filesystem;

namespace {

std::u16string instance_text() { return run_options.instance; }

// Copies the terminator too, hence the + 1. The text with its terminator must fit
// run_options.instance, as no length is checked here.
void set_instance(const std::u16string& text) {
  std::copy(text.c_str(), text.c_str() + text.size() + 1, run_options.instance);
}

std::string golden(const char* name) {
  const char* source = std::getenv("KQ_SOURCE_DIR");
  fs::path top = source ? fs::path(source) : fs::path(__FILE__).parent_path().parent_path();
  return read_file(top / "tests/golden" / name);
}

// The settings file that a save without switches writes.
std::string golden_file() { return golden("kq.ini"); }

class Settings : public testing::Test {
 protected:
  // Declared first because dir and file are initialized from it in this order; it is also
  // destroyed last.
  TempDir temp{"kqset"};
  fs::path dir = temp.path;
  fs::path file = dir / "kq.ini";

  void SetUp() override {
    settings_use_path(file.c_str());
    run_options_reset();
  }
  // The override is global to the process, so it is dropped before the temporary folder goes away.
  void TearDown() override { settings_use_path(nullptr); }
  // Reads the stored text straight from the file, bypassing settings_load, so a test sees what the
  // save wrote and not what a load makes of it.
  std::string key(const char* name) {
    char out[1024];
    profile_read(file.c_str(), "KQ", name, out, sizeof out);
    return out;
  }
};

// Sets an environment variable for the life of the object (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied, because the setenv or unsetenv below may invalidate the pointer getenv returned.
    if (old) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  // Tells a variable that was unset from one that was empty, so the destructor restores the right
  // one of the two.
  bool had_;
  std::string old_;
};

std::string looked_up_path() {
  // Needs the full size even for a short path: with an override in place settings_path copies the
  // whole buffer.
  char path[kSettingsPathBytes];
  settings_path(path);
  return path;
}

TEST_F(Settings, PathIsTheUsersUnlessAFileSitsBesideTheExecutable) {
  // Undoes the override made by SetUp, since the look-up itself is under test.
  settings_use_path(nullptr);
  std::string config = (dir / "config").string();
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(looked_up_path(), config + "/kq/kq.ini");
  }
  std::string home = (dir / "home").string();
  ScopedEnv home_env("HOME", home.c_str());
  // An empty XDG_CONFIG_HOME counts as unset: both fall back to .config under HOME.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", empty);
    EXPECT_EQ(looked_up_path(), home + "/.config/kq/kq.ini");
  }

  // The first save makes the folders, the user's own.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  settings_save();
  EXPECT_EQ(read_file(config + "/kq/kq.ini"), golden_file());
  EXPECT_EQ(fs::status(config + "/kq").permissions() & fs::perms::all, fs::perms::owner_all);
  settings_clear();
  EXPECT_FALSE(fs::exists(config + "/kq/kq.ini"));
  {
    // /dev/null is not a directory, so no folder can be made below it, whatever the user's rights.
    ScopedEnv blocked("XDG_CONFIG_HOME", "/dev/null/config");
    // The exit happens in a child process, so this test carries on afterwards.
    EXPECT_EXIT(settings_save(), testing::ExitedWithCode(9), "Error 9");
  }

  // A copy with a kq.ini of its own keeps using it.
  char sibling[kSettingsPathBytes];
  ASSERT_TRUE(executable_sibling("kq.ini", sibling));
  // This lands beside the real test executable, outside the temporary folder. It has to be removed
  // below, or the path checks at the top would find it on the next run.
  write_file(sibling, "[KQ]\nsort=3\n");
  EXPECT_EQ(looked_up_path(), sibling);
  settings_load();
  EXPECT_EQ(run_options.sort, 3);
  fs::remove(sibling);
  EXPECT_EQ(looked_up_path(), config + "/kq/kq.ini");
}

TEST_F(Settings, SaveWithoutSwitchesWritesTheGoldenFile) {
  settings_save();
  EXPECT_EQ(read_file(file), golden_file());
}

// Every key with a value of its own: each one is read into its own field and
// written back from it.
TEST_F(Settings, EveryKeyIsLoadedIntoItsFieldAndSavedAgain) {
  const std::string every_key = golden("kq-every-key.ini");
  write_file(file, every_key);
  settings_load();
  // Starts from the defaults, so a field that is not listed here must come through the load
  // unchanged.
  RunOptions want = initial_run_options;
  want.sort = 3;
  want.sort_ascending = -1;
  std::u16string instance = u"every key";
  std::copy(instance.c_str(), instance.c_str() + instance.size() + 1, want.instance);
  want.highlight_color = 12;
  want.highlight = 2;
  want.match_whole_word = 3;
  want.match_path = 4;
  want.match_case = 5;
  want.match_diacritics = 6;
  // Deliberately not in id order: the list keeps the order in the file.
  want.columns = {3, {Size, Name, DateModified}};
  want.size_leading_zero = 7;
  want.run_count_leading_zero = 8;
  want.digit_grouping = 9;
  want.offset = 10;
  want.max_results = 11;
  want.timeout = 12000;
  want.column_colors[Path] = 3, want.column_color_set[Path] = 1;
  want.column_colors[Size] = 14, want.column_color_set[Size] = 1;
  want.size_format = 13;
  want.date_format = 14;
  want.pause = 15;
  want.empty_search_help = 16;
  want.hide_empty_search_results = 17;
  for (int i = 0; i < kColumnCount; i++) want.column_widths[i] = i + 1;
  expect_saved_options_equal(want, run_options);
  // A save keeps what it does not know in an existing file. With the file gone, the bytes compared
  // below come from the save alone.
  settings_clear();
  settings_save();
  EXPECT_EQ(read_file(file), every_key);
}

TEST_F(Settings, SaveWritesTheFieldsAsUnsignedDecimalsAndLists) {
  run_options.sort_ascending = -1;
  run_options.offset = -5;
  run_options.columns = {3, {Filename, Size, DateModified}};
  run_options.column_colors[Path] = 3;
  run_options.column_color_set[Path] = 1;
  run_options.column_colors[Size] = 12;
  run_options.column_color_set[Size] = 1;
  run_options.column_colors[Name] = 99;  // not set: not written
  set_instance(u"d\u00e9j\u00e0 vu");
  settings_save();
  EXPECT_EQ(key("sort_ascending"), "4294967295");
  // Negative numbers are written as their 32-bit unsigned form: -5 becomes 4294967296 - 5 =
  // 4294967291.
  EXPECT_EQ(key("offset"), "4294967291");
  EXPECT_EQ(key("columns"), "0,7,9");
  // One place for each of the 16 columns, thus 15 commas. Path is place 2 and Size place 7; places
  // without a set color stay empty, so the 99 given to Name does not appear.
  EXPECT_EQ(key("column_colors"), ",,3,,,,,12,,,,,,,,");
  EXPECT_EQ(key("instance"), "d\xC3\xA9j\xC3\xA0 vu");
}

TEST_F(Settings, LoadReadsHandEditedFiles) {
  using Adjust = void (*)(RunOptions&);
  // One file and the change it makes to the default options. Among the rows, a repeated column
  // moves to its last place (7,1,7 gives 1,7), id 16 is out of range and skipped, text that is no
  // number reads as 0, colors keep 16 bits (65537 gives 1) and widths are held to 0..200.
  struct Row {
    std::string content;
    Adjust adjust;
  } rows[] = {
      {"[KQ]\nmax_results=4294967295\n", [](RunOptions&) {}},
      {"[KQ]\nmax_results=-1\n", [](RunOptions& o) { o.max_results = 0; }},
      {"[KQ]\ntimeout=0x3E8\n", [](RunOptions& o) { o.timeout = 1000; }},
      {"[KQ]\nsort=abc\nsort_ascending=\n", [](RunOptions& o) { o.sort = 0; }},
      {"[kq]\r\n  SORT = 7 \r\nHighlight=1\r\n", [](RunOptions& o) { o.sort = 7, o.highlight = 1; }},
      {"[Other]\nsort=9\n", [](RunOptions&) {}},
      {"[KQ]\ncolumns=7,1,7\n", [](RunOptions& o) { o.columns = {2, {Name, Size}}; }},
      {"[KQ]\ncolumns=16,abc\n", [](RunOptions& o) { o.columns = {1, {Filename}}; }},
      {"[KQ]\ncolumns=,,3,,4294967295,\n", [](RunOptions& o) { o.columns = {1, {HighlightedFilename}}; }},
      {"[KQ]\ncolumn_colors=1,2\n",
       [](RunOptions& o) { o.column_colors[0] = 1, o.column_colors[1] = 2, o.column_color_set[0] = o.column_color_set[1] = 1; }},
      {"[KQ]\ncolumn_colors=,,3,,,,,12,,,,,,,,\n",
       [](RunOptions& o) { o.column_colors[2] = 3, o.column_colors[7] = 12, o.column_color_set[2] = o.column_color_set[7] = 1; }},
      {"[KQ]\ncolumn_colors=65537\n", [](RunOptions& o) { o.column_colors[0] = 1, o.column_color_set[0] = 1; }},
      {"[KQ]\ncolumn_colors=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,9,9\n",
       [](RunOptions& o) {
         for (int i = 0; i < kColumnCount; i++) o.column_colors[i] = 1, o.column_color_set[i] = 1;
       }},
      {"[KQ]\ncolumn_widths=500,,4294967295\n", [](RunOptions& o) { o.column_widths[0] = 200, o.column_widths[2] = 0; }},
      {"[KQ]\ncolumn_widths=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n",
       [](RunOptions& o) {
         for (int i = 0; i < kColumnCount; i++) o.column_widths[i] = i + 1;
       }},
      {"[KQ]\ninstance=" + std::string(300, 'x') + "\n",
       [](RunOptions& o) {
         // The value is read into a buffer of 260 with room for the terminator, so 259 of the 300
         // letters remain.
         for (int i = 0; i < 259; i++) o.instance[i] = u'x';
       }},
      // Cut at 259 bytes, in the middle of the two bytes of U+00E9: the lone
      // byte is carried as U+DCC3.
      {"[KQ]\ninstance=" + std::string(258, 'x') + "\xC3\xA9\n",
       [](RunOptions& o) {
         for (int i = 0; i < 258; i++) o.instance[i] = u'x';
         o.instance[258] = 0xDCC3;
       }},
      {"[KQ]\ninstance=\" \xE6\x97\xA5 \"\n", [](RunOptions& o) { o.instance[0] = u' ', o.instance[1] = 0x65E5, o.instance[2] = u' '; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    write_file(file, row.content);
    // The load leaves fields without a usable key alone, so without a reset the previous row would
    // show through.
    run_options_reset();
    settings_load();
    RunOptions want = initial_run_options;
    row.adjust(want);
    expect_saved_options_equal(want, run_options);
  }
}

TEST_F(Settings, SaveThenLoadGivesTheSameOptions) {
  std::mt19937 random(42);
  // Units that survive UTF-8 both ways: ASCII the file treats specially,
  // letters outside ASCII, a surrogate pair and raw bytes carried as
  // U+DC80..U+DCFF.
  const std::u16string pool[] = {u" ", u"\t", u"\"", u"=", u";", u"[", u"]", u"#", u"a", u"x",
                                 u"\u00e9", u"\u65e5", u"\U0001F600", u"\xDC80", u"\xDCFF"};
  for (int round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    run_options_reset();
    RunOptions& o = run_options;
    // Walks the table of saved fields, so a number added to it is covered without a change here;
    // the text and the lists are filled in below.
    for (const SavedField& field : saved_fields) {
      if (field.kind == SavedNumber) o.*field.number = static_cast<int32_t>(random());
      if (field.kind == SavedUnsigned) o.*field.unsigned_number = static_cast<uint32_t>(random());
    }
    std::u16string instance;
    // At most 59 pieces of up to 4 UTF-8 bytes make 236 bytes, under the 259 the load reads, so
    // nothing is cut.
    for (size_t n = random() % 60; n > 0; n--) instance += pool[random() % std::size(pool)];
    set_instance(instance);
    int ids[kColumnCount];
    for (int i = 0; i < kColumnCount; i++) ids[i] = i;
    // Shuffling gives distinct ids; a repeated one would be merged by the load and the lists would
    // differ.
    std::shuffle(ids, ids + kColumnCount, random);
    o.columns.count = static_cast<int32_t>(random() % (kColumnCount + 1));
    for (int i = 0; i < o.columns.count; i++) o.columns.ids[i] = ids[i];
    for (int i = 0; i < kColumnCount; i++) {
      o.column_color_set[i] = random() % 2;
      // A color that is not set is not written, so any value other than 0 would be lost on the
      // way.
      o.column_colors[i] = o.column_color_set[i] ? static_cast<uint16_t>(random()) : 0;
      // Stays within 0..200, the range that the load leaves unchanged.
      o.column_widths[i] = static_cast<int32_t>(random() % 201);
    }
    // A copy, because o refers to run_options itself, which the reset below overwrites.
    RunOptions saved = run_options;
    settings_save();
    run_options_reset();
    settings_load();
    expect_saved_options_equal(saved, run_options);
    if (HasFailure()) break;
  }
}

TEST_F(Settings, SaveKeepsUnknownKeysAndOtherSections) {
  write_file(file,
             "; my settings\n[Before]\nsort=2\n\n[KQ]\nunknown = keep me\nsort=9\n;note\n"
             "[After]\r\nb=2\r\n");
  settings_save();
  // The keys the file lacked follow the replaced sort line, in table order.
  std::string golden = golden_file();
  // The file already has the section line and a sort line, which is replaced in place, so just the
  // rest of the golden file is new. This relies on the golden file starting with exactly those two
  // lines.
  std::string new_keys = golden.substr(std::string("[KQ]\nsort=1\n").size());
  EXPECT_EQ(read_file(file), "; my settings\n[Before]\nsort=2\n\n[KQ]\nunknown = keep me\nsort=1\n" +
                                 new_keys + ";note\n[After]\r\nb=2\r\n");
}

TEST_F(Settings, BrokenFilesNeverCrashTheLoad) {
  settings_save();
  const std::string good = read_file(file);
  // Runs from the empty file up to and including the whole one.
  for (size_t cut = 0; cut <= good.size(); cut++) {
    write_file(file, good.substr(0, cut));
    run_options_reset();
    settings_load();
  }
  std::mt19937 random(1);
  for (int round = 0; round < 200; round++) {
    // Odd rounds open the section, so the junk is read as its keys; even rounds start with junk.
    std::string junk = round % 2 ? "[KQ]\n" : "";
    for (size_t n = random() % 600; n > 0; n--) junk += static_cast<char>(random());
    write_file(file, junk);
    run_options_reset();
    settings_load();
  }
  // Huge: a long line of junk before the section and a value far over any buffer.
  write_file(file, std::string(4 << 20, ',') + "\n[KQ]\ncolumns=" + std::string(1 << 20, '7') +
                       "\ninstance=" + std::string(1 << 20, 'i') + "\nsort=7\n");
  run_options_reset();
  settings_load();
  // The key after the oversized values is still found and read.
  EXPECT_EQ(run_options.sort, 7);
  EXPECT_EQ(instance_text(), std::u16string(259, u'i'));
}

TEST_F(Settings, FailedSaveIsErrorNineAndLeavesTheOldFile) {
  const std::string old = "[KQ]\nsort=3\n";
  write_file(file, old);
  // A line break cannot be stored in a value.
  set_instance(u"a\nb");
  EXPECT_EXIT(settings_save(), testing::ExitedWithCode(9), "^Error 9: Failed to write settings file.\r?\n$");
  // The child process worked on this same file, so its failed save would show here.
  EXPECT_EQ(read_file(file), old);

  settings_use_path(dir.c_str());  // a folder where the file should be
  // Removes the line break from instance, leaving the folder as the sole cause of the next
  // failure.
  run_options_reset();
  EXPECT_EXIT(settings_save(), testing::ExitedWithCode(9), "Error 9");
}

TEST_F(Settings, ClearDeletesTheFile) {
  settings_clear();  // no file: no error
  settings_save();
  ASSERT_TRUE(fs::exists(file));
  settings_clear();
  EXPECT_FALSE(fs::exists(file));

  // A folder exists but cannot be deleted as a file, so unlike a missing file it is an error.
  settings_use_path(dir.c_str());
  EXPECT_EXIT(settings_clear(), testing::ExitedWithCode(9), "Error 9");
}

}  // namespace
