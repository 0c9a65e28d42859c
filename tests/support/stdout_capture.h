// A standard descriptor pointed at a temporary file, or standard output at a
// raw pseudo-terminal, for one test, and the bytes that arrived read back.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"

// Everything in the file, from its start.
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Redirect {
  int target;
  int saved;
  int file;  // -1 when no temporary file could be made
};

// Points target (1 or 2) at a fresh, already unlinked temporary file.
inline Redirect redirect_to_file(int target) {
  fflush(stdout);
  char name[] = "/tmp/kqoutXXXXXX";
  int file = mkstemp(name);
  unlink(name);
  Redirect r{target, dup(target), file};
  dup2(file, target);
  return r;
}

// Puts the descriptor back; what the file received. Output the layer still
// holds is not written out first.
inline std::string restore(Redirect r) {
  dup2(r.saved, r.target);
  close(r.saved);
  std::string out = read_all(r.file);
  close(r.file);
  return out;
}

// A pseudo-terminal in raw mode as standard output, so the bytes the layer
// writes can be read back unchanged from the master side.
struct Pty {
  int master;
  int saved;
};

inline Pty open_pty_stdout(unsigned short cols, unsigned short rows) {
  fflush(stdout);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ioctl(slave, TIOCSWINSZ, &ws);
  Pty p{master, dup(1)};
  dup2(slave, 1);
  close(slave);
  return p;
}

// Writes out what the layer holds, puts standard output back and returns
// what reached the terminal.
inline std::string close_pty(Pty p) {
  stdout_flush();
  dup2(p.saved, 1);
  close(p.saved);
  std::string out;
  char buf[4096];
  pollfd pfd{p.master, POLLIN, 0};
  while (poll(&pfd, 1, 50) > 0) {
    ssize_t n = read(p.master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(p.master);
  return out;
}
