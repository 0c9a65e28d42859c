// The engine's background life over POSIX: fork and setsid, signals taken by
// sigwait in one thread.
#include "platform/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Blocking and waiting both use this set: sigwait needs its signals blocked beforehand, or they
// could act on the process instead.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool daemon_detach(const std::string& log_path, std::string* error) {
  // Text left in stdio's buffers would be copied by the fork and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (pid > 0) _exit(0);
  // Works because a forked child does not lead a process group, which setsid requires.
  setsid();
  // Every path the engine uses is absolute by now.
  error->clear();
  if (chdir("/") != 0) *error = std::string("cannot change to /: ") + std::strerror(errno);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
  }
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) dup2(log, 2);
  else if (null >= 0) dup2(null, 2);
  // A number up to 2 means the open itself took a standard descriptor's place, so it stays open.
  if (log > 2) close(log);
  if (null > 2) close(null);
  return true;
}

void daemon_hold_requests() {
  sigset_t set = held_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

DaemonRequest daemon_wait() {
  sigset_t set = held_signals();
  for (;;) {
    int sig = 0;
    // A failed wait brings no request, so it is tried again.
    if (sigwait(&set, &sig) != 0) continue;
    return sig == SIGHUP ? DaemonRebuild : DaemonStop;
  }
}
