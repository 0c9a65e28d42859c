/*
 * Builds small trees under /tmp, walks them for real and checks the finished index against what
 * was put on disk. Most tests go through walked, which finishes the one part from walk_folders
 * into an index and maps each full path to its entry number; values are then looked up by path in
 * the index the caller keeps. Permission checks run in a forked child that has given up root,
 * since root reads folders whatever their mode. The exclusions are shared by the whole process, so
 * the test that sets them clears them again. The last two tests check the time and path
 * conversions without a walk.
 */
#include "engine/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/index_build.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"
#include "platform/text.h"

namespace {

// mkdtemp writes the chosen name over the X's, so name must be a writable array; the return copies
// it into a string before the array goes.
std::string make_temp_folder() {
  char name[] = "/tmp/kq-walk-XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  return name;
}

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before any walk starts. Empty bytes still create the file.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// rm cannot empty a folder that lacks write or search permission, so chmod goes first. The ';'
// drops its result and only rm's is checked. The path stands in single quotes and must hold none
// itself.
void remove_tree(const std::string& path) {
  std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The first call has no buffer and only measures; the second fills the string of that size. A unit
// such as 0xdcff, which stands for a byte that was not UTF-8, comes back as that byte, so the
// paths compare equal to those on disk.
std::string bytes_of(const std::u16string& text) {
  std::string out(utf16_to_utf8(text.data(), text.size(), nullptr, 0), '\0');
  utf16_to_utf8(text.data(), text.size(), out.data(), out.size());
  return out;
}

// Full path (bytes) -> entry of an index built from one walk.
std::map<std::string, uint32_t> walked(const std::vector<std::string>& folders, IndexPtr* keep) {
  // One walk gives one part even for several folders, as each of them is a base of that part.
  std::vector<Index> parts;
  parts.push_back(walk_folders(folders));
  *keep = index_finish(std::move(parts));
  // Sorted by path, which lets the tests compare with a plain ordered list. An entry recorded
  // twice would fall onto one key here, so a test for duplicates has to look at the index's count
  // as well.
  std::map<std::string, uint32_t> entries;
  for (uint32_t e = 0; e < (*keep)->count; ++e) entries[bytes_of(full_path_of(**keep, e))] = e;
  return entries;
}

TEST(Walk, EntriesCarryWhatTheFileSystemSays) {
  std::string top = make_temp_folder();
  write_file(top + "/plain.txt", "abc");
  write_file(top + "/.hidden", "");
  write_file(top + "/ro.txt", "r");
  // With no write bit left for anyone the file is expected to be kAttrReadOnly.
  chmod((top + "/ro.txt").c_str(), 0444);
  ASSERT_EQ(mkdir((top + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/empty").c_str(), 0755), 0);
  write_file(top + "/dir/inner", "12345");
  // The size expected of the link is 3, the length of its target "dir", which shows that the link
  // itself is recorded and not what it points to.
  ASSERT_EQ(symlink("dir", (top + "/link").c_str()), 0);
  write_file(top + "/bad\xff", "");
  write_file(top + "/\xc3\xa9t\xc3\xa9.txt", "");
  int fd = open((top + "/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Gives the file a length of 1 MiB without writing any data, so a file system that supports
  // holes has nothing to allocate.
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  close(fd);
  struct timespec times[2] = {{1500000000, 0}, {1600000000, 123456789}};  // accessed, modified
  // Set after the content is written, because a later write would move the modified time again.
  // The two times differ so that a mix-up of accessed and modified would show.
  ASSERT_EQ(utimensat(AT_FDCWD, (top + "/plain.txt").c_str(), times, 0), 0);

  IndexPtr index;
  std::map<std::string, uint32_t> e = walked({top}, &index);
  std::vector<std::string> names;
  for (const auto& [path, entry] : e) names.push_back(path.substr(top.size()));
  // The map orders names by unsigned bytes: '.' comes first, the name starting with 0xc3 last, and
  // a folder stands directly before what is in it.
  EXPECT_EQ(names, (std::vector<std::string>{"/.hidden", "/bad\xff", "/dir", "/dir/inner", "/empty", "/link",
                                             "/plain.txt", "/ro.txt", "/sparse.bin", "/\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(index_name(*index, e[top + "/bad\xff"]), u"bad\xdcff");

  struct stat sparse;
  ASSERT_EQ(stat((top + "/sparse.bin").c_str(), &sparse), 0);
  // st_blocks counts units of 512 bytes. Whether the hole is kept depends on the file system below
  // /tmp, so the expected attribute is worked out from what stat reports.
  uint32_t sparse_attributes = sparse.st_blocks * 512 < sparse.st_size ? kAttrSparse : kAttrNormal;
  struct Case {
    std::string path;
    uint32_t attributes;
    uint64_t size;
  } cases[] = {
      {"/plain.txt", kAttrNormal, 3},       {"/.hidden", kAttrHidden, 0},
      {"/ro.txt", kAttrReadOnly, 1},        {"/dir", kAttrFolder, kNoValue},
      {"/empty", kAttrFolder, kNoValue},    {"/dir/inner", kAttrNormal, 5},
      {"/link", kAttrSymlink, 3},           {"/sparse.bin", sparse_attributes, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t entry = e.at(top + c.path);
    EXPECT_EQ(index->attributes[entry], c.attributes);
    EXPECT_EQ(index->size[entry], c.size);
    EXPECT_NE(index->date_changed[entry], kNoValue);
    EXPECT_EQ(index_file_list_name(*index, entry), u"");
  }
  uint32_t plain = e.at(top + "/plain.txt");
  // The 123456789 ns become 1234567 units of 100 ns; the last 89 ns are cut off. Equality here
  // shows that the fraction of a second survives the walk.
  EXPECT_EQ(index->date_modified[plain], file_time_from_unix(1600000000, 123456789));
  EXPECT_EQ(index->date_accessed[plain], file_time_from_unix(1500000000, 0));
  uint64_t created = index->date_created[plain];
  EXPECT_TRUE(created == kNoValue || created > file_time_from_unix(1600000000, 0));  // birth: now
  EXPECT_EQ(index->available_fields & (kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes),
            kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes);

  // A symbolic link given as the folder to walk is followed; the root of the
  // walk is no entry.
  IndexPtr through;
  // The paths keep the name of the link that was given, not that of the folder it leads to.
  std::map<std::string, uint32_t> t = walked({top + "/link"}, &through);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.begin()->first, top + "/link/inner");
  remove_tree(top);
}

// Runs body in a child process of an ordinary user (nobody, when the tests
// run as root, so that permissions hold) with standard error in a file; the
// test fails when body returns false.
void as_ordinary_user(const std::string& stderr_file, bool (*body)(const std::string& top)) {
  // A process that gives up root cannot take it back, so this happens in a child and the tests
  // that follow keep their rights.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first: once the user id is no longer root's, setgid would be
    // refused. The exit codes 3 to 6 tell which step of the child failed, 1 that body returned
    // false.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) _exit(4);
    dup2(fd, 2);
    char name[] = "/tmp/kq-walk-XXXXXX";
    if (!mkdtemp(name)) _exit(5);
    // A failed EXPECT in the child would not reach the parent's test result, so body reports
    // through its return value and the exit code carries it over.
    bool ok = body(name);
    std::string command = std::string("chmod -R u+rwx ") + name + "; rm -rf " + name;
    if (std::system(command.c_str()) != 0) _exit(6);
    // _exit skips the exit handlers and the unflushed output inherited from the parent, which
    // would otherwise run or appear twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(Walk, FoldersThatCannotBeReadAreSkippedWithOneWarningEach) {
  std::string log = "/tmp/kq-walk-log-" + std::to_string(getpid());
  as_ordinary_user(log, [](const std::string& top) {
    mkdir((top + "/locked").c_str(), 0755);
    write_file(top + "/locked/secret", "s");
    write_file(top + "/locked/other", "s");
    // Locked only after its files are made, as nothing could be created in it afterwards.
    chmod((top + "/locked").c_str(), 0);
    // Listable but not searchable: the names are known, nothing else.
    mkdir((top + "/listed").c_str(), 0755);
    write_file(top + "/listed/a", "s");
    write_file(top + "/listed/b", "s");
    chmod((top + "/listed").c_str(), 0444);
    write_file(top + "/fine", "f");
    std::vector<Index> parts;
    parts.push_back(walk_folders({top, top + "/missing"}));
    IndexPtr index = index_finish(std::move(parts));
    std::map<std::string, uint32_t> e;
    for (uint32_t i = 0; i < index->count; ++i) e[bytes_of(full_path_of(*index, i))] = i;
    // locked is an entry because its parent could be read, but its two files stay unknown. The
    // missing folder is a base of the walk and so gives no entry at all.
    std::vector<std::string> expected = {top + "/fine", top + "/listed", top + "/listed/a", top + "/listed/b",
                                         top + "/locked"};
    std::vector<std::string> got;
    for (const auto& [path, entry] : e) got.push_back(path);
    if (got != expected) return false;
    uint32_t a = e[top + "/listed/a"];
    return index->size[a] == kNoValue && index->date_modified[a] == kNoValue &&
           index_is_folder(*index, e[top + "/locked"]);
  });
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  unlink(log.c_str());
  std::string s = text.str();
  int warnings = 0;
  // Each search starts one past the last match; without the ++at it would find the same warning
  // for ever.
  for (size_t at = 0; (at = s.find("cannot read folder", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 3) << s;  // locked, listed, missing
  EXPECT_NE(s.find("/locked: Permission denied"), std::string::npos) << s;
  EXPECT_NE(s.find("/missing: No such file or directory"), std::string::npos) << s;
}

TEST(Walk, DepthIsNoLimit) {
  // 21 levels of 250-byte names: a path of over 5,000 bytes, more than one
  // system call takes.
  std::string top = make_temp_folder();
  const std::string name(250, 'd');
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string deepest = top;
  // Each folder is made relative to the descriptor of the one above, since the full path outgrows
  // what a system call accepts: 21 times 251 bytes is 5271, besides the top. Only one level is
  // held open at a time.
  for (int level = 0; level < 21; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deepest += "/" + name;
  }
  int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "12345", 5), 5);
  close(file);
  close(fd);
  ASSERT_GT(deepest.size(), 5000u);

  IndexPtr index;
  std::map<std::string, uint32_t> e = walked({top}, &index);
  // 21 folders and the file at the bottom; the top is the base and no entry.
  EXPECT_EQ(e.size(), 22u);
  ASSERT_EQ(e.count(deepest + "/bottom.txt"), 1u);
  EXPECT_EQ(index->size[e[deepest + "/bottom.txt"]], 5u);
  remove_tree(top);
}

TEST(Walk, AFolderTooLargeForOneWorkerIsReadWholeAndOnce) {
  // Its entries past the first few thousand are looked at by the workers
  // that wait, subfolders among them.
  std::string top = make_temp_folder();
  std::string big = top + "/big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  std::map<std::string, uint64_t> want;  // full path -> size (kNoValue for a folder)
  want[big] = kNoValue;
  for (int i = 0; i < 6000; ++i) {
    std::string name = big + "/f" + std::to_string(i);
    // True for 7, 307 and so on up to 5707: 20 subfolders spread over the whole listing, so that
    // some lie in any large stretch of it. With big itself and the 20 inner files, 6021 entries
    // are wanted.
    if (i % 300 == 7) {
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
      want[name] = kNoValue;
      write_file(name + "/inner", "xy");
      want[name + "/inner"] = 2;
    } else {
      // Sizes run from 0 to 4 in turn, so values swapped between neighbouring entries would be
      // noticed.
      write_file(name, std::string(static_cast<size_t>(i % 5), 'a'));
      want[name] = static_cast<uint64_t>(i % 5);
    }
  }
  IndexPtr index;
  std::map<std::string, uint32_t> e = walked({top}, &index);
  ASSERT_EQ(e.size(), want.size());
  // The map hides an entry that was read twice, the count does not.
  EXPECT_EQ(index->count, want.size());
  for (const auto& [path, size] : want) {
    SCOPED_TRACE(path);
    ASSERT_EQ(e.count(path), 1u);
    EXPECT_EQ(index->size[e[path]], size);
    EXPECT_EQ(index_is_folder(*index, e[path]), size == kNoValue && path.find("/inner") == std::string::npos);
  }
  remove_tree(top);
}

TEST(Walk, ExcludedNamesAndPathsAreLeftOutWithAllBelowThem) {
  std::string top = make_temp_folder();
  for (const char* folder : {"/node_modules", "/node_modules/x", "/src", "/src/node_modules", "/src/keep",
                             "/build"})
    ASSERT_EQ(mkdir((top + folder).c_str(), 0755), 0);
  for (const char* file : {"/node_modules/x/a", "/src/node_modules/b", "/src/keep/c", "/build/d", "/src/build",
                           "/node_modules.txt"})
    write_file(top + file, "");
  // The name applies at every depth, the path to one place only: the file /src/build stays. Names
  // are compared whole, so node_modules.txt stays too.
  walk_set_excludes({"node_modules"}, {top + "/build"});
  IndexPtr keep;
  auto e = walked({top, top + "/src/node_modules"}, &keep);
  // Cleared before the checks, as the lists would also hold for the walks of later tests.
  walk_set_excludes({}, {});
  std::vector<std::string> got;
  for (const auto& [path, entry] : e) got.push_back(path.substr(top.size()));
  // A folder given itself is walked, whatever its name.
  EXPECT_EQ(got, (std::vector<std::string>{"/node_modules.txt", "/src", "/src/build", "/src/keep", "/src/keep/c",
                                           "/src/node_modules/b"}));
  remove_tree(top);
}

TEST(Walk, VirtualFileSystemsBelowTheFoldersGivenAreListedNotRead) {
  // /dev/pts is the devpts mount inside /dev wherever there are terminals.
  int fd = open("/dev/pts", O_RDONLY | O_DIRECTORY);
  if (fd < 0) GTEST_SKIP() << "no /dev/pts";
  struct stat dev, pts;
  // A device number different from that of /dev shows that /dev/pts is a mount of its own.
  bool mounted = stat("/dev", &dev) == 0 && fstat(fd, &pts) == 0 && dev.st_dev != pts.st_dev;
  close(fd);
  if (!mounted) GTEST_SKIP() << "/dev/pts is no mount of its own";
  IndexPtr keep;
  auto e = walked({"/dev"}, &keep);
  EXPECT_EQ(e.count("/dev/pts"), 1u);
  EXPECT_EQ(e.count("/dev/pts/ptmx"), 0u);
  e = walked({"/dev/pts"}, &keep);
  EXPECT_EQ(e.count("/dev/pts/ptmx"), 1u);
}

TEST(Walk, FileTimes) {
  // 11644473600 seconds lie between 1601 and 1970, so that many before 1970 give 0 and one more
  // gives kNoValue. 500 ns are 5 units; 999999999 ns are cut to 9999999, not rounded up to the
  // next second.
  struct Case {
    int64_t seconds;
    uint32_t nanoseconds;
    uint64_t file_time;
  } cases[] = {
      {0, 0, 116444736000000000ull},
      {1, 500, 116444736010000005ull},
      {-1, 0, 116444735990000000ull},
      {-11644473600, 0, 0},
      {-11644473601, 0, kNoValue},
      {INT64_MAX, 0, kNoValue},
      {1600000000, 999999999, 132444736009999999ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(file_time_from_unix(c.seconds, c.nanoseconds), c.file_time);
  }
}

TEST(Walk, AbsolutePaths) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The root is "" in the engine's form, so that a relative "x" becomes "/x" there and not "//x".
  std::string here = std::string(cwd) == "/" ? "" : cwd;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a/b/", "/a/b"},  {"/", ""},          {"/a/./b/../c", "/a/c"}, {"//a//b", "/a/b"},
      {"/..", ""},        {"x", here + "/x"}, {".", here},             {"/a/b/../..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(absolute_path(c.in), c.out);
  }
}

}  // namespace
