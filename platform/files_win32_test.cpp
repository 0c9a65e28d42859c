/*
 * Checks the Windows side of the path, file, profile and text helpers against the running system:
 * expected values are either written out or asked of Win32 directly. Tests that write do so under
 * a TempDir of their own. Later steps of a test read the file or buffer that earlier ones left, so
 * their order matters.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/system_path_win32.h"
#include "platform/text.h"
#include "platform/user_dirs.h"
#include "tests/support/temp_files.h"

namespace {

// Copies each char to one UTF-16 unit without decoding, so it fits ASCII text only.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string full(const std::u16string& name) {
  char16_t out[260];
  return full_path(name.c_str(), out) ? std::u16string(out) : u"<fails>";
}

}  // namespace

TEST(FilesWin32, PathsAsTheSystemFormsThem) {
  EXPECT_EQ(full(u"C:\\a\\..\\b\\.\\c"), u"C:\\b\\c");
  EXPECT_EQ(full(u"C:\\" + std::u16string(300, u'x')), u"<fails>");
  // A relative name is taken from the current folder.
  char16_t here[260];
  GetCurrentDirectoryW(260, reinterpret_cast<wchar_t*>(here));
  EXPECT_EQ(full(u"docs"), std::u16string(here) + u"\\docs");

  struct Row {
    std::u16string path, parent;
  } rows[] = {{u"C:\\a\\b", u"C:\\a"}, {u"C:\\a", u"C:\\"}, {u"C:\\", u"C:\\"}, {u"name", u""}};
  for (Row& row : rows) {
    // remove_file_spec edits in place and is given no length. The added zeros end the string, and
    // c_str() below stops at the first, so padding does not count.
    row.path.resize(260);
    remove_file_spec(row.path.data());
    EXPECT_EQ(std::u16string(row.path.c_str()), row.parent);
  }
  EXPECT_EQ(kPathSeparator, std::u16string(u"\\"));

  char sibling[260];
  ASSERT_TRUE(executable_sibling("kq.ini", sibling));
  char exe[260];
  GetModuleFileNameA(nullptr, exe, 260);
  std::string expected = exe;
  expected = expected.substr(0, expected.rfind('\\')) + "\\kq.ini";
  EXPECT_EQ(std::string(sibling), expected);
}

TEST(FilesWin32, CreateWriteAndDelete) {
  TempDir temp("kqfw");
  std::string name = temp.path + "\\out.txt";
  // The 12 old bytes outnumber the 4 written below, so leftovers would show if file_create did not
  // empty the file.
  write_file(name, "old contents");
  int fd = file_create(u16(name).c_str());
  ASSERT_NE(fd, -1);
  // A descriptor in text mode would add a second \r before the \n.
  EXPECT_TRUE(file_write_all(fd, "a\r\nb", 4));
  EXPECT_TRUE(file_close(fd));
  EXPECT_EQ(read_file(name), "a\r\nb");
  EXPECT_EQ(file_create(u16(temp.path + "\\no\\x.txt").c_str()), -1);
  EXPECT_TRUE(file_delete(name.c_str()));
  // Deleting a file that is already gone counts as success.
  EXPECT_TRUE(file_delete(name.c_str()));
}

// The engine's files: UTF-8 paths of any length, folders made on the way,
// contents replaced whole or not at all.
TEST(FilesWin32, EngineFilesInLongPaths) {
  TempDir temp("kqfe");
  // Adds 244 characters, which takes the whole past MAX_PATH (260) for a temporary path of 16 or
  // more; both kinds of separator occur.
  std::string folder = temp.path + "/" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "/c";
  ASSERT_TRUE(folder_create_all(folder.c_str(), 0700));
  ASSERT_TRUE(folder_create_all(folder.c_str(), 0700));  // there already
  char why[256] = "";
  EXPECT_TRUE(folder_readable(folder.c_str(), why, sizeof why)) << why;

  std::string file = folder + "/counts \xF0\x9F\x98\x80";
  ASSERT_TRUE(file_replace_with(file.c_str(), 0600, /*durable=*/true, "one\r\n"));
  ASSERT_TRUE(file_replace_with(file.c_str(), 0600, /*durable=*/false, "two"));
  std::string bytes, error;
  EXPECT_EQ(file_read_all(file.c_str(), &bytes, &error), FileReadOk) << error;
  EXPECT_EQ(bytes, "two");
  // A write that fails leaves the old contents and no new file.
  auto refuse = [](int, void*) {
    // The cause travels as the last error and must come out as errno ENOSPC, so cleaning up after
    // the failure must not lose it.
    SetLastError(ERROR_DISK_FULL);
    return false;
  };
  EXPECT_FALSE(file_replace(file.c_str(), 0600, true, refuse, nullptr));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(file_read_all(file.c_str(), &bytes, &error), FileReadOk);
  EXPECT_EQ(bytes, "two");
  WIN32_FIND_DATAW record;
  HANDLE h = FindFirstFileW(path_join(system_path(folder.c_str()), L"*.tmp").c_str(), &record);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);

  EXPECT_EQ(file_read_all((folder + "/none").c_str(), &bytes, &error), FileReadMissing);
  EXPECT_EQ(file_read_all((folder + "/no/none").c_str(), &bytes, &error), FileReadMissing);
  EXPECT_EQ(file_read_all(folder.c_str(), &bytes, &error), FileReadFailed);  // a folder
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(folder_readable((folder + "/none").c_str(), why, sizeof why));
  EXPECT_STRNE(why, "");
  EXPECT_FALSE(folder_create_all((file + "/below").c_str(), 0700));  // under a file

  wchar_t here[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
  EXPECT_EQ(current_folder(), utf8_of_wide(here, n));
  ASSERT_NE(user_home_folder(), nullptr);
  EXPECT_NE(GetFileAttributesW(system_path(user_home_folder()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ProfileWin32, WritesReadBackAndKeepsOtherLines) {
  TempDir temp("kqpw");
  std::string ini = temp.path + "\\kq.ini";
  write_file(ini, "; mine\r\n[KQ]\r\nsort=1\r\nother=x\r\n");
  ProfileEntry entries[] = {{"sort", "3"}, {"instance", "d\xc3\xa9j\xc3\xa0"}};
  // sort changes in its place, while instance, which the section lacks, is added at its end.
  ASSERT_TRUE(profile_write(ini.c_str(), "KQ", entries, 2));
  EXPECT_EQ(read_file(ini), "; mine\r\n[KQ]\r\nsort=3\r\nother=x\r\ninstance=d\xc3\xa9j\xc3\xa0\r\n");

  char out[260];
  EXPECT_EQ(profile_read(ini.c_str(), "kq", "SORT", out, sizeof out), 1u);
  EXPECT_STREQ(out, "3");
  ProfileText text;
  profile_load(ini.c_str(), &text);
  // The count is in bytes without the terminator: 1 + 2 + 1 + 2 = 6 for four characters.
  EXPECT_EQ(profile_find(&text, "KQ", "instance", out, sizeof out), 6u);
  EXPECT_STREQ(out, "d\xc3\xa9j\xc3\xa0");
  // Cut to the buffer, terminator included.
  EXPECT_EQ(profile_find(&text, "KQ", "other", out, 1), 0u);
  EXPECT_EQ(profile_find(&text, "KQ", "missing", out, sizeof out), 0u);
  profile_release(&text);

  // Written as it is, this value would become a second line with a key of its own, so the write is
  // refused.
  ProfileEntry broken{"sort", "1\r\nsort_ascending=1"};
  EXPECT_FALSE(profile_write(ini.c_str(), "KQ", &broken, 1));
  EXPECT_EQ(profile_read(ini.c_str(), "KQ", "sort", out, sizeof out), 1u);
}

TEST(TextWin32, ConversionsCountTheWholeInputAndStoreWhatFits) {
  const char16_t text[] = u"d\u00e9j\u00e0 \U0001F600";
  size_t units = text_length(text);
  // Five characters of one unit each and a surrogate pair for the last: 5 + 2 = 7.
  EXPECT_EQ(units, 7u);
  char utf8[32];
  size_t n = utf16_to_utf8(text, units, utf8, sizeof utf8);
  EXPECT_EQ(std::string(utf8, n), "d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80");
  // The return value is still the full 11 bytes. The three stored equal the ones already there, so
  // utf8 keeps the whole text for the way back.
  EXPECT_EQ(utf16_to_utf8(text, units, utf8, 3), n);
  EXPECT_EQ(std::string(utf8, 3), "d\xc3\xa9");
  EXPECT_EQ(utf16_to_utf8(text, units, nullptr, 0), n);

  char16_t back[16];
  EXPECT_EQ(utf8_to_utf16(utf8, n, back, 16), units);
  EXPECT_EQ(std::u16string(back, units), std::u16string(text));
  EXPECT_EQ(utf8_to_utf16(utf8, n, back, 2), units);
  EXPECT_EQ(std::u16string(back, 2), u"d\u00e9");

  // What the ANSI code page lacks becomes '?', never a look-alike.
  char ansi[16];
  // Only the first has a cp1252 byte. Best-fit mapping would turn the fullwidth quotation mark
  // U+FF02 into a plain one.
  const char16_t wide[] = u"\u00e9\u03a9\uff02";
  n = utf16_to_cp1252(wide, 3, ansi, sizeof ansi);
  EXPECT_EQ(std::string(ansi, n), "\xe9??");
}
