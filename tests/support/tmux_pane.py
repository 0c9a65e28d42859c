"""A tmux server of the test's own, detached, with one pane of a fixed size
that runs a shell command: keys go in with send-keys, the screen comes back
with capture-pane. Used by the end-to-end tests of the Linux and the Windows
builds alike."""

import os
import subprocess
import time


_sockets = 0


def own_socket(prefix):
    """A tmux socket name that no other pane of this process, nor of another
    test process, takes: the prefix, the process id and a count."""
    global _sockets
    _sockets += 1
    return "%s%d_%d" % (prefix, os.getpid(), _sockets)


def wait_for(predicate, what, timeout=20.0, interval=0.02):
    """Polls predicate until it returns something true, and returns that;
    fails after timeout seconds (generous by default, for sanitizer builds on
    a loaded machine)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class TmuxPane:
    """The pane "main" of the tmux server on socket, width x height cells;
    env is the server's environment, and so its programs' (None: this
    process's). Its waits take timeout and interval (a subclass may set
    others)."""

    timeout = 20.0
    interval = 0.02

    def __init__(self, socket, width, height, env=None):
        self.socket = socket
        self.width = width
        self.height = height
        self.env = env

    def open(self, command, folder=None):
        """Starts the server with the pane running command (in folder). The
        status bar is switched off first, so the pane has the whole size from
        its start."""
        where = ["-c", folder] if folder else []
        self.tmux("set-option", "-g", "status", "off", ";",
                  "new-session", "-d", "-x", str(self.width), "-y", str(self.height), *where,
                  "-s", "main", command)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tmux(self, *args):
        out = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8")
        if out.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (args[0], out.stderr.strip()))
        return out.stdout

    def keys(self, *keys):
        """Keys by tmux's names, or bytes sent as they stand."""
        for key in keys:
            if isinstance(key, bytes):
                self.tmux("send-keys", "-t", "main", "-H", *("%02x" % b for b in key))
            else:
                self.tmux("send-keys", "-t", "main", key)

    def screen(self):
        """The visible rows, trailing blanks trimmed."""
        rows = self.tmux("capture-pane", "-p", "-t", "main").split("\n")[:self.height]
        return [r.rstrip() for r in rows] + [""] * (self.height - len(rows))

    def wait_screen(self, shown, what):
        """Waits until shown() is true; on a timeout the failure shows the screen."""
        try:
            wait_for(shown, what, self.timeout, self.interval)
        except AssertionError:
            raise AssertionError("%s not shown; screen:\n%s" % (what, "\n".join(self.screen())))

    def wait_exit(self, program="kq"):
        """The pane's program's exit code, once its shell has written it to
        self.rc_file (the subclass names the file and writes it)."""
        wait_for(lambda: os.path.exists(self.rc_file), program + " to end", self.timeout, self.interval)
        with open(self.rc_file) as f:
            return int(f.read().strip())

    def value(self, name):
        """One of tmux's format variables of the pane."""
        return self.tmux("display-message", "-p", "-t", "main", "#{%s}" % name).strip()

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "-t", "main", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def line_mode(self):
        """(icanon, echo) of the pane's terminal as stty shows them."""
        out = subprocess.run(["stty", "-a", "-F", self.value("pane_tty")], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, check=True)
        words = out.stdout.split()
        return "icanon" in words, "echo" in words
