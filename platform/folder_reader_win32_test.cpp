#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/folder_reader.h"
#include "platform/system_path_win32.h"
#include "tests/support/temp_files.h"

namespace {

const std::string kSmiley = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units
const std::string kLongName(120, 'd');

void make_folder(const std::string& path) { ASSERT_TRUE(CreateDirectoryW(system_path(path.c_str()).c_str(), nullptr)); }

void make_file(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(system_path(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// A junction at link to the folder target, as the system's own tools make
// one: a folder with a mount-point reparse record.
bool make_junction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(system_path(link.c_str()).c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(system_path(link.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + system_path(target.c_str()).substr(4);
  std::wstring print = substitute.substr(4);
  size_t sub_bytes = substitute.size() * 2, print_bytes = print.size() * 2;
  // Tag, length, reserved; the offsets and lengths of both names; both names, each terminated.
  std::string buffer(8 + 8 + sub_bytes + 2 + print_bytes + 2, '\0');
  auto put16 = [&](size_t at, size_t v) {
    buffer[at] = static_cast<char>(v & 0xff);
    buffer[at + 1] = static_cast<char>(v >> 8);
  };
  uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, sub_bytes);
  put16(12, sub_bytes + 2);
  put16(14, print_bytes);
  std::memcpy(buffer.data() + 16, substitute.data(), sub_bytes);
  std::memcpy(buffer.data() + 16 + sub_bytes + 2, print.data(), print_bytes);
  DWORD returned;
  bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0,
                            &returned, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(system_path(link.c_str()).c_str());
  return ok;
}

// Where the system makes no junctions (Wine), a symbolic link of the host
// system is what it lists as one: made by the host's own ln, which Wine
// starts like any program. False when neither can be had.
bool make_host_link(const std::string& link, const std::string& target) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unix_name) return false;
  std::wstring target_path = system_path(target.c_str()), link_path = system_path(link.c_str());
  char* unix_target = unix_name(target_path.c_str());
  char* unix_link = unix_name(link_path.c_str());
  std::wstring command = L"/bin/ln -s \"" + wide_of(unix_target) + L"\" \"" + wide_of(unix_link) + L"\"";
  HeapFree(GetProcessHeap(), 0, unix_target);
  HeapFree(GetProcessHeap(), 0, unix_link);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return false;
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  // The handle of a host program may end before the program does: the link
  // is awaited itself, with a wide margin for a loaded machine.
  for (int waited = 0; waited < 30000; waited += 20) {
    if (GetFileAttributesW(link_path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

struct Seen {
  uint32_t attributes;
  FolderEntryKind kind;
  bool size_known;
  uint64_t size;
  bool read_only;
  bool times_known;
};

std::map<std::string, Seen> list(FolderReader* reader) {
  std::map<std::string, Seen> seen;
  FolderEntry entry;
  FolderError error;
  std::string message;
  while (folder_next(reader, &entry, &error, &message)) {
    EXPECT_EQ(entry.details, FolderOk);
    seen[entry.name] = {entry.attributes, entry.kind, entry.size_known, entry.size, entry.read_only,
                        entry.created.known && entry.modified.known && entry.accessed.known};
  }
  EXPECT_EQ(error, FolderOk) << message;
  return seen;
}

// A tree with a name outside the BMP, a read-only file, a path far longer
// than the classic limit and a junction: each entry comes with its kind, size
// and times, subfolders open through the anchor, and the junction is listed
// as a link that a walk does not enter.
TEST(FolderReaderWin32, ListsATreeWithLongPathsAndJunctions) {
  TempDir temp("kqfr");
  std::string root = temp.path + "\\tree";
  make_folder(root);
  make_file(root + "\\" + kSmiley + ".txt", "12345");
  make_file(root + "\\locked", "");
  SetFileAttributesW(system_path((root + "\\locked").c_str()).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  std::string deep = root;
  for (int level = 0; level < 3; level++) {
    deep += "\\" + kLongName;
    make_folder(deep);
  }
  ASSERT_GT(deep.size(), 360u);
  make_file(deep + "\\bottom.bin", std::string(70000, 'x'));
  bool junction = make_junction(root + "\\link", deep) || make_host_link(root + "\\link", deep);

  FolderError error;
  std::string message;
  FolderReader* reader = folder_open(root.c_str(), /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  std::map<std::string, Seen> seen = list(reader);
  EXPECT_EQ(seen.size(), junction ? 4u : 3u);
  EXPECT_EQ(seen[kSmiley + ".txt"].kind, EntryFile);
  EXPECT_EQ(seen[kSmiley + ".txt"].size, 5u);
  EXPECT_TRUE(seen[kSmiley + ".txt"].times_known);
  EXPECT_TRUE(seen["locked"].read_only);
  // The system's own attribute bits come as they are.
  EXPECT_EQ(seen["locked"].attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(seen[kLongName].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(seen[kSmiley + ".txt"].read_only);
  EXPECT_EQ(seen[kLongName].kind, EntryFolder);
  EXPECT_FALSE(seen[kLongName].size_known);
  if (junction) {
    EXPECT_EQ(seen["link"].kind, EntryLink);
    EXPECT_NE(seen["link"].attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  }

  // Down the long path by anchors, the way a walk goes, after the first
  // reader is closed.
  FolderAnchor* anchor = folder_anchor(reader, &message);
  ASSERT_NE(anchor, nullptr);
  uint64_t device = folder_device(reader);
  EXPECT_FALSE(folder_on_virtual_file_system(reader));
  folder_close(reader);
  for (int level = 0; level < 3; level++) {
    reader = folder_open_at(anchor, kLongName.c_str(), &error, &message);
    ASSERT_NE(reader, nullptr) << message;
    folder_anchor_close(anchor);
    anchor = folder_anchor(reader, &message);
    if (level < 2) folder_close(reader);
  }
  seen = list(reader);
  EXPECT_EQ(seen["bottom.bin"].size, 70000u);
  EXPECT_EQ(folder_device(reader), device);
  folder_close(reader);
  folder_anchor_close(anchor);

  // The same file by its whole path, and the long folder by its own.
  FolderEntry entry;
  std::string bottom = deep + "\\bottom.bin";
  ASSERT_TRUE(path_entry(bottom.c_str(), &entry, &error, &message)) << message;
  EXPECT_STREQ(entry.name, "bottom.bin");
  EXPECT_EQ(entry.size, 70000u);
  EXPECT_EQ(entry.device, device);
  reader = folder_open(deep.c_str(), /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  folder_close(reader);

  if (!junction) GTEST_SKIP() << "this system makes no junctions";
  ASSERT_TRUE(path_entry((root + "\\link").c_str(), &entry, &error, &message)) << message;
  EXPECT_EQ(entry.kind, EntryLink);
  // Not entered from its parent; followed only when named as a base itself.
  reader = folder_open(root.c_str(), false, &error, &message);
  anchor = folder_anchor(reader, &message);
  folder_close(reader);
  EXPECT_EQ(folder_open_at(anchor, "link", &error, &message), nullptr);
  EXPECT_EQ(error, FolderVanished);
  folder_anchor_close(anchor);
  EXPECT_EQ(folder_open((root + "\\link").c_str(), /*follow_link=*/false, &error, &message), nullptr);
  reader = folder_open((root + "\\link").c_str(), /*follow_link=*/true, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  EXPECT_EQ(list(reader).count("bottom.bin"), 1u);
  folder_close(reader);
}

TEST(FolderReaderWin32, WhatIsNoFolderIsVanishedAndTimesAreUnixTimes) {
  TempDir temp("kqfr");
  std::string file = temp.path + "\\plain.txt";
  make_file(file, "x");
  FolderError error;
  std::string message;
  for (const std::string& path : {temp.path + "\\missing", temp.path + "\\missing\\below", file}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(folder_open(path.c_str(), true, &error, &message), nullptr);
    EXPECT_EQ(error, FolderVanished);
    EXPECT_FALSE(message.empty());
  }
  FolderEntry entry;
  EXPECT_FALSE(path_entry((temp.path + "\\missing").c_str(), &entry, &error, &message));
  EXPECT_EQ(error, FolderVanished);

  // A known write time comes back as seconds and nanoseconds since 1970.
  HANDLE h = CreateFileW(system_path(file.c_str()).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint64_t units = 116444736000000000ull + 1700000000ull * 10000000 + 1234567;  // 2023-11-14, + 0.1234567 s
  FILETIME written = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  ASSERT_TRUE(path_entry(file.c_str(), &entry, &error, &message)) << message;
  EXPECT_EQ(entry.kind, EntryFile);
  EXPECT_TRUE(entry.modified.known);
  EXPECT_EQ(entry.modified.seconds, 1700000000);
  EXPECT_EQ(entry.modified.nanoseconds, 123456700u);
  EXPECT_FALSE(entry.changed.known);
}

}  // namespace
