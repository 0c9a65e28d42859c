#include "platform/terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/messaging.h"

namespace {

struct KeyCase {
  const char* bytes;
  bool more_may_follow;
  int code;
  size_t used;
};

TEST(TerminalDecodeKey, MapsBytesAndSequencesToKeyCodes) {
  const KeyCase cases[] = {
      {"\x1b[A", true, kKeyUp, 3},
      {"\x1b[B", true, kKeyDown, 3},
      {"\x1b[C", true, kKeyRight, 3},
      {"\x1b[D", true, kKeyLeft, 3},
      {"\x1bOA", true, kKeyUp, 3},
      {"\x1bOB", true, kKeyDown, 3},
      {"\x1bOC", true, kKeyRight, 3},
      {"\x1bOD", true, kKeyLeft, 3},
      {"\x1b[5~", true, kKeyPageUp, 4},
      {"\x1b[6~", true, kKeyPageDown, 4},
      {"\x1b[H", true, kKeyHome, 3},
      {"\x1bOH", true, kKeyHome, 3},
      {"\x1b[1~", true, kKeyHome, 4},
      {"\x1b[7~", true, kKeyHome, 4},
      {"\x1b[F", true, kKeyEnd, 3},
      {"\x1bOF", true, kKeyEnd, 3},
      {"\x1b[4~", true, kKeyEnd, 4},
      {"\x1b[8~", true, kKeyEnd, 4},
      // Only the first key of several is taken.
      {"\x1b[Bq", true, kKeyDown, 3},
      {"\r", true, kKeyEnter, 1},
      {"\n", true, kKeyEnter, 1},
      {" ", true, kKeySpace, 1},
      {"q", true, 81, 1},
      {"Q", true, 81, 1},
      {"z", true, 90, 1},
      {"7", true, 55, 1},
      // Everything else is one key that no pager key uses.
      {"\x1b[1;5A", true, kKeyOther, 6},  // Ctrl-Up
      {"\x1b[2~", true, kKeyOther, 4},    // Insert
      {"\x1b[15~", true, kKeyOther, 5},   // F5
      {"\x1bOP", true, kKeyOther, 3},     // F1
      {"\x1bx", true, kKeyOther, 2},      // Alt-x
      {"\x1b\xc3\xa9", true, kKeyOther, 3},
      {"\t", true, kKeyOther, 1},
      {"\x7f", true, kKeyOther, 1},
      {"-", true, kKeyOther, 1},
      {"\xc3\xa9z", true, kKeyOther, 2},      // é is one key
      {"\xe4\xb8\xad", true, kKeyOther, 3},   // 中
      {"\xff", true, kKeyOther, 1},
      // Esc pressed twice: the first is the key, the second follows.
      {"\x1b\x1b", true, kKeyEscape, 1},
      // A sequence broken off by a byte that cannot end it.
      {"\x1b[5\x1b[A", true, kKeyOther, 3},
      // A late cursor position report is no key at all.
      {"\x1b[12;40R", true, kKeyNone, 8},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    size_t used = 99;
    int code = terminal_decode_key(reinterpret_cast<const unsigned char*>(c.bytes), std::strlen(c.bytes),
                                   c.more_may_follow, &used);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(used, c.used);
  }
}

TEST(TerminalDecodeKey, TellsALoneEscFromTheStartOfASequence) {
  const KeyCase cases[] = {
      // While more bytes may still come, a prefix is not decided.
      {"\x1b", true, kKeyIncomplete, 0},
      {"\x1b[", true, kKeyIncomplete, 0},
      {"\x1b[6", true, kKeyIncomplete, 0},
      {"\x1bO", true, kKeyIncomplete, 0},
      {"\xe4\xb8", true, kKeyIncomplete, 0},
      {"\x1b\xe4", true, kKeyIncomplete, 0},
      // Once nothing more comes, the bytes stand as they are.
      {"\x1b", false, kKeyEscape, 1},
      {"\x1b[", false, kKeyOther, 2},
      {"\x1b[6", false, kKeyOther, 3},
      {"\x1bO", false, kKeyOther, 2},
      {"\xe4\xb8", false, kKeyOther, 2},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + (c.more_may_follow ? " more" : " final"));
    size_t used = 99;
    int code = terminal_decode_key(reinterpret_cast<const unsigned char*>(c.bytes), std::strlen(c.bytes),
                                   c.more_may_follow, &used);
    EXPECT_EQ(code, c.code);
    if (code != kKeyIncomplete) {
      EXPECT_EQ(used, c.used);
    }
  }
  size_t used = 99;
  EXPECT_EQ(terminal_decode_key(nullptr, 0, true, &used), kKeyNone);
  EXPECT_EQ(used, 0u);
}

// Cells from UTF-16 text, all in one attribute unless runs say otherwise.
std::vector<TerminalCell> cells_of(const std::u16string& text, uint16_t attribute = 7) {
  std::vector<TerminalCell> cells;
  for (char16_t c : text) cells.push_back({c, attribute});
  return cells;
}

std::string format(const std::vector<TerminalCell>& cells, int columns, bool colours, int column = 0,
                   int row = 0) {
  size_t capacity = terminal_row_capacity(static_cast<int>(cells.size()), columns);
  std::string out(capacity, '\0');
  size_t n = terminal_format_row(cells.data(), static_cast<int>(cells.size()), column, row, columns, 7, colours,
                                 out.data(), capacity);
  EXPECT_LE(n, capacity);
  out.resize(n);
  return out;
}

struct RowCase {
  const char* name;
  std::u16string text;
  int columns;
  std::string expected;  // without colours, after the cursor move to 1;1
};

TEST(TerminalFormatRow, CutsAtTheLastColumnByDisplayWidth) {
  const RowCase cases[] = {
      {"cut", u"abcdefg", 5, "abcde"},
      {"short row filled", u"ab", 4, "ab  "},
      {"double width fits", u"a\u4e2d\u4e2d", 5, "a\u4e2d\u4e2d"},
      // A double-width character that would straddle the last column is
      // left out and its column blanked.
      {"double width cut", u"\u4e2d\u4e2d\u4e2d", 5, "\u4e2d\u4e2d "},
      {"double width from cells", u"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", 5, "\u4e2d\u4e2d "},
      {"pair", u"\U0001F600a", 5, "\U0001F600a  "},
      {"pair cut in the row", u"ab\xD83D", 4, "ab? "},
      {"invalid byte", u"a\xDC80" u"b", 3, "a?b"},
      {"controls", u"a\x1b[2J\n\t\x7f\x85", 8, "a?[2J???"},
      {"combining mark", u"e\u0301x", 2, "e\u0301x"},
      {"combining mark first", u"\u0301ab", 3, "ab "},
      {"zero columns", u"abc", 0, ""},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(cells_of(c.text), c.columns, false), "\x1b[1;1H" + c.expected);
  }
}

TEST(TerminalFormatRow, PlacesTheRowAndWritesColourRuns) {
  EXPECT_EQ(format(cells_of(u"ab"), 2, false, /*column=*/2, /*row=*/9), "\x1b[10;3Hab");

  std::vector<TerminalCell> cells = cells_of(u"abcde");
  cells[2].attribute = cells[3].attribute = 10;  // bright green
  cells[4].attribute = 0x1F;                     // bright white on blue
  EXPECT_EQ(format(cells, 5, true),
            "\x1b[1;1H\x1b[0mab\x1b[92;49mcd\x1b[97;44me\x1b[0m");
  EXPECT_EQ(format(cells, 5, false), "\x1b[1;1Habcde");

  // The blank left by a cut double-width character keeps that cell's colour.
  std::vector<TerminalCell> wide = cells_of(u"a\u4e2d", 7);
  wide[1].attribute = 0x47;  // grey on red
  EXPECT_EQ(format(wide, 2, true), "\x1b[1;1H\x1b[0ma\x1b[39;41m \x1b[0m");
}

// A child process whose controlling terminal is a fresh pseudo-terminal; the
// test plays the user at its master side.
struct PtyChild {
  int master = -1;
  int slave = -1;  // the test's own handle, so the settings outlive the child
  int results = -1;
  pid_t pid = -1;
  std::string screen;  // what the child wrote to the terminal
};

// Starts body in a child with the pty as controlling terminal and as
// standard input and output; body writes result lines to its fd.
template <typename Body>
bool start_child(PtyChild* c, Body body) {
  c->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c->master < 0 || grantpt(c->master) != 0 || unlockpt(c->master) != 0) return false;
  const char* name = ptsname(c->master);
  if (!name) return false;
  std::string slave_name = name;
  c->slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  int pipe_fds[2];
  if (c->slave < 0 || pipe(pipe_fds) != 0) return false;
  fflush(nullptr);
  c->pid = fork();
  if (c->pid < 0) return false;
  if (c->pid == 0) {
    close(pipe_fds[0]);
    setsid();
    int tty = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) _exit(2);
    dup2(tty, 0);
    dup2(tty, 1);
    body(pipe_fds[1]);
    _exit(0);
  }
  close(pipe_fds[1]);
  c->results = pipe_fds[0];
  return true;
}

void report(int fd, const std::string& line) {
  std::string l = line + "\n";
  ssize_t ignored = write(fd, l.data(), l.size());
  (void)ignored;
}

// Reads the next result line of the child, gathering its terminal output on
// the way; empty after 5 s without one.
std::string next_result(PtyChild* c) {
  std::string line;
  for (int waited = 0; waited < 5000;) {
    pollfd fds[2] = {{c->results, POLLIN, 0}, {c->master, POLLIN, 0}};
    if (poll(fds, 2, 10) <= 0) {
      waited += 10;
      continue;
    }
    char buffer[256];
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(c->master, buffer, sizeof buffer);
      if (n > 0) c->screen.append(buffer, static_cast<size_t>(n));
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char ch;
      ssize_t n = read(c->results, &ch, 1);
      if (n <= 0) return line;
      if (ch == '\n') return line;
      line += ch;
    }
  }
  return line;
}

// Waits until the child has written text to the terminal.
bool wait_screen(PtyChild* c, const std::string& text) {
  for (int waited = 0; waited < 5000 && c->screen.find(text) == std::string::npos; waited += 10) {
    pollfd fd{c->master, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) {
      char buffer[256];
      ssize_t n = read(c->master, buffer, sizeof buffer);
      if (n > 0) c->screen.append(buffer, static_cast<size_t>(n));
    }
  }
  return c->screen.find(text) != std::string::npos;
}

void type(PtyChild* c, const char* bytes) { ASSERT_EQ(write(c->master, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes))); }

bool mode_is_line_mode(int fd) {
  termios mode;
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

int wait_child(PtyChild* c) {
  int status = 0;
  waitpid(c->pid, &status, 0);
  close(c->master);
  close(c->slave);
  close(c->results);
  return status;
}

// Entries of a directory besides "." and "..".
int directory_entries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) n++;
  closedir(dir);
  return n;
}

void remove_directory(const char* path) {
  if (DIR* dir = opendir(path)) {
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((std::string(path) + "/" + e->d_name).c_str());
    closedir(dir);
  }
  rmdir(path);
}

// Reads keys until one arrives (5 s at most) and reports its code.
void report_next_key(int fd) {
  for (int i = 0; i < 5000; i++) {
    int key = terminal_read_key();
    if (key != kKeyNone) {
      report(fd, std::to_string(key));
      return;
    }
    usleep(1000);
  }
  report(fd, "none");
}

TEST(TerminalKeys, ReadsKeysFromTheControllingTerminalAndRestoresItsMode) {
  PtyChild c;
  ASSERT_TRUE(start_child(&c, [](int out) {
    report(out, terminal_keys_begin() ? "begun" : "failed");
    report(out, mode_is_line_mode(0) ? "line mode" : "key mode");
    for (int i = 0; i < 4; i++) report_next_key(out);
    report(out, "row " + std::to_string(terminal_cursor_row(25)));
    report_next_key(out);
    terminal_restore();
    report(out, mode_is_line_mode(0) ? "line mode" : "key mode");
  }));
  EXPECT_EQ(next_result(&c), "begun");
  EXPECT_EQ(next_result(&c), "key mode");
  // A sequence that arrives in two writes is still one key.
  type(&c, "\x1b[");
  usleep(10000);
  type(&c, "B");
  EXPECT_EQ(next_result(&c), "40");
  type(&c, "q");
  EXPECT_EQ(next_result(&c), "81");
  // A lone Esc stands on its own once nothing follows it.
  type(&c, "\x1b");
  EXPECT_EQ(next_result(&c), "27");
  type(&c, "[A");
  EXPECT_EQ(next_result(&c), "255");  // "[" is no pager key ...
  // ... and the "A" after it is read next, by the cursor query below.
  ASSERT_TRUE(wait_screen(&c, "\x1b[6n"));
  type(&c, "\x1b[7;3R");
  EXPECT_EQ(next_result(&c), "row 6");
  EXPECT_EQ(next_result(&c), "65");  // the key typed before the answer
  EXPECT_EQ(next_result(&c), "line mode");
  int status = wait_child(&c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TerminalKeys, CursorRowWithoutAnAnswerIsTheLastRow) {
  PtyChild c;
  ASSERT_TRUE(start_child(&c, [](int out) {
    report(out, std::to_string(terminal_cursor_row(25)));  // not in key mode: no query
    terminal_keys_begin();
    report(out, std::to_string(terminal_cursor_row(25)));
    terminal_restore();
  }));
  EXPECT_EQ(next_result(&c), "24");
  EXPECT_EQ(next_result(&c), "24");
  wait_child(&c);
}

TEST(TerminalKeys, ASignalRestoresTheModeLeavesTheCursorAndEndsTheProcess) {
  char window_dir[] = "/tmp/kwXXXXXX";
  ASSERT_NE(mkdtemp(window_dir), nullptr);
  setenv("KESTRIN_WINDOW_DIR", window_dir, 1);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    PtyChild c;
    ASSERT_TRUE(start_child(&c, [](int out) {
      // A window of the child's own, whose endpoint files the signal removes.
      if (window_create(u"TerminalTestWindow", window_default_proc) == 0) report(out, "no window");
      terminal_keys_begin();
      terminal_set_leave_position(0, 4, 3);
      report(out, "ready");
      for (;;) pause();
    }));
    EXPECT_EQ(next_result(&c), "ready");
    EXPECT_FALSE(mode_is_line_mode(c.slave));
    kill(c.pid, sig);
    EXPECT_TRUE(wait_screen(&c, "\x1b[5;1H   \x1b[5;1H"));
    int status = 0;
    waitpid(c.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_TRUE(mode_is_line_mode(c.slave));
    EXPECT_EQ(directory_entries(window_dir), 0);
    close(c.master);
    close(c.slave);
    close(c.results);
  }
  unsetenv("KESTRIN_WINDOW_DIR");
  remove_directory(window_dir);
}

TEST(TerminalKeys, WithoutAControllingTerminalThereAreNoKeys) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal from here on
    bool none = !terminal_keys_available() && !terminal_keys_begin() && terminal_read_key() == kKeyNone;
    terminal_restore();
    _exit(none ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
