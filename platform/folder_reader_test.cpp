/*
 * Runs the folder reader on real Linux folders and compares what it tells with statx called
 * directly, with a second way through the same API, or with known facts. A reader is closed before
 * the anchor taken from it. Names handed out are borrowed from the reader, so they are copied
 * before the next read.
 */
#include "platform/folder_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

// Whatever the entries of "/" are, the reader tells a birth time exactly when
// the file system reports one that is not 0: a file system that keeps none
// may report the field as the epoch itself (here, often "/tmp" or "/run").
TEST(FolderReader, ABirthTimeOfZeroIsNone) {
  FolderError error;
  std::string message;
  FolderReader* reader = folder_open("/", /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  FolderEntry entry;
  // Counts real comparisons, so that a run in which the loop skipped everything does not pass.
  int seen = 0;
  while (folder_next(reader, &entry, &error, &message)) {
    if (entry.details != FolderOk) continue;
    struct statx st{};
    std::string path = std::string("/") + entry.name;
    // Asks with the reader's own flags, so that both look at a link itself; an entry gone since
    // the listing is skipped.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &st) != 0) continue;
    SCOPED_TRACE(path);
    bool reported = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    EXPECT_EQ(entry.created.known, reported);
    if (reported) {
      EXPECT_EQ(entry.created.seconds, st.stx_btime.tv_sec);
    }
    ++seen;
  }
  folder_close(reader);
  EXPECT_GT(seen, 0);
}

// A subfolder opens by name relative to its kept parent, after the parent's
// reader is gone; a symbolic link in its place is not followed.
TEST(FolderReader, SubfoldersOpenRelativeToTheirAnchor) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char top[] = "/tmp/kq-folder-XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  std::string t = top;
  ASSERT_EQ(mkdir((t + "/sub").c_str(), 0755), 0);
  // The target is a real folder beside the link, so opening it below fails for being a link and
  // not for a dangling target.
  ASSERT_EQ(symlink("sub", (t + "/link").c_str()), 0);
  FolderError error;
  std::string message;
  FolderReader* reader = folder_open(top, /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr);
  // The first anchor takes over the reader's descriptor; closing the reader then leaves it open,
  // and folder_anchor_close ends it.
  FolderAnchor* anchor = folder_anchor(reader, &message);
  ASSERT_NE(anchor, nullptr) << message;
  folder_close(reader);
  FolderReader* sub = folder_open_at(anchor, "sub", &error, &message);
  EXPECT_NE(sub, nullptr) << message;
  folder_close(sub);
  EXPECT_EQ(folder_open_at(anchor, "link", &error, &message), nullptr);
  EXPECT_EQ(error, FolderVanished);
  EXPECT_EQ(folder_open_at(anchor, "missing", &error, &message), nullptr);
  EXPECT_EQ(error, FolderVanished);
  folder_anchor_close(anchor);
  std::string command = "rm -rf '" + t + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(FolderReader, ANameAndALookAtItTellWhatTheReaderTells) {
  char top[] = "/tmp/kq-folder-XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  std::string t = top;
  ASSERT_EQ(mkdir((t + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (t + "/link").c_str()), 0);
  int fd = open((t + "/file").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  FolderError error;
  std::string message;
  struct Seen {
    FolderEntryKind kind;
    uint64_t size;
    int64_t modified;
  };
  // told is filled through folder_next, named through folder_next_name plus folder_entry_at.
  std::map<std::string, Seen> told, named;
  FolderReader* reader = folder_open(top, /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  FolderEntry entry;
  while (folder_next(reader, &entry, &error, &message))
    told[entry.name] = {entry.kind, entry.size, entry.modified.seconds};
  folder_close(reader);
  // The first reader has run to its end, so a second listing needs a new one.
  reader = folder_open(top, /*follow_link=*/false, &error, &message);
  ASSERT_NE(reader, nullptr) << message;
  FolderAnchor* anchor = folder_anchor(reader, &message);
  ASSERT_NE(anchor, nullptr) << message;
  const char* name;
  FolderEntryKind kind;
  while (folder_next_name(reader, &name, &kind, &error, &message)) {
    std::string kept = name;
    // The listing reports an unknown type as EntryFile, so this relies on a file system that gives
    // types for folders and links.
    EXPECT_EQ(kind, kept == "sub" ? EntryFolder : kept == "link" ? EntryLink : EntryFile) << kept;
    ASSERT_TRUE(folder_entry_at(anchor, kept.c_str(), kind, &entry, &message)) << kept;
    // Compares addresses: the entry borrows the caller's string, so its name must not be used once
    // kept is gone.
    EXPECT_EQ(entry.name, kept.c_str());
    named[kept] = {entry.kind, entry.size, entry.modified.seconds};
  }
  EXPECT_EQ(error, FolderOk);
  folder_close(reader);
  ASSERT_EQ(named.size(), 3u);
  for (const auto& [n, s] : told) {
    SCOPED_TRACE(n);
    ASSERT_EQ(named.count(n), 1u);
    EXPECT_EQ(named[n].kind, s.kind);
    EXPECT_EQ(named[n].size, s.size);
    EXPECT_EQ(named[n].modified, s.modified);
  }
  EXPECT_FALSE(folder_entry_at(anchor, "missing", EntryFile, &entry, &message));  // gone
  folder_anchor_close(anchor);
  std::string command = "rm -rf '" + t + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(FolderReader, KernelFoldersAreVirtualAndTheTemporaryFolderIsNot) {
  const struct {
    const char* folder;
    bool is_virtual;
  } cases[] = {{"/proc", true}, {"/sys", true}, {"/proc/self/fd", true}, {"/tmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    FolderError error;
    std::string message;
    // Following is allowed here, so a folder whose path is itself a symbolic link still opens.
    FolderReader* reader = folder_open(c.folder, true, &error, &message);
    if (!reader) continue;  // a container without it
    EXPECT_EQ(folder_on_virtual_file_system(reader), c.is_virtual);
    // 0 is what folder_device returns when statx fails.
    EXPECT_NE(folder_device(reader), 0u);
    folder_close(reader);
  }
}

}  // namespace
