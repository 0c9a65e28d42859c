"""kq -pause in a detached tmux session of a fixed size, against the scripted
engine peer: keys go in with send-keys, the screen comes back with
capture-pane."""

import json
import os
import shutil
import subprocess
import sys

from kq_e2e import PEER, endpoint_files, leftovers, private_kq, window_dir, work_dir
from tmux_pane import TmuxPane, own_socket, wait_for  # noqa: E402  found through kq_e2e's path

STATUS = "ESC=Quit; Up,Down,Left,Right,Page Up,Page Down,Home,End=Scroll"

def item_names(count, wide=None):
    """Full paths of count items; wide maps an index to a long name."""
    names = ["/data/file-%03d.txt" % i for i in range(count)]
    for index, name in (wide or {}).items():
        names[index] = name
    return names


class PagerSession(TmuxPane):
    """One tmux server with one pane that prints `before` lines, then runs
    kq with args against a peer that replies with the given full paths."""

    def __init__(self, names, before=0, args=("-pause",), width=80, height=25, wrapper="", job_control=False):
        super().__init__(own_socket("kqpager"), width, height)
        self.names = names
        self.before = before
        self.args = list(args)
        self.wrapper = wrapper
        # With job control the shell runs kq as a job of its own: Ctrl-Z stops
        # it, the shell writes the file `stopped` and waits for a line, then
        # brings kq back with fg.
        self.job_control = job_control
        self.peer = None
        self.dir = None
        self.window_dir = None

    # --- set-up and tear-down -------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.dir = work_dir("kqp")
        self.window_dir = window_dir()
        kq = private_kq(self.dir)
        script = os.path.join(self.dir, "peer.json")
        with open(script, "w") as f:
            json.dump({"reply": {"items": [{"full": n} for n in self.names]}}, f)
        ready = os.path.join(self.dir, "ready")
        self.peer = subprocess.Popen(
            [sys.executable, PEER, "--script", script, "--window-dir", self.window_dir,
             "--ready-file", ready],
            stdin=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(ready) or self.peer.poll() is not None, "the peer")
        if self.peer.poll() is not None:
            raise AssertionError("the peer did not start")
        with open(ready) as f:
            self.peer_handle = int(f.read(), 16)

        self.rc_file = os.path.join(self.dir, "rc")
        command = " ".join(_quote(a) for a in [kq] + self.args + ["file"])
        self.stopped_file = os.path.join(self.dir, "stopped")
        lines = [
            "set -m" if self.job_control else ":",
            # The shell outlives a Ctrl-C meant for kq, to report kq's exit code.
            "trap ':' INT",
            "i=0",
            'while [ "$i" -lt %d ]; do echo "before $i"; i=$((i+1)); done' % self.before,
            "KESTRIN_WINDOW_DIR=%s %s %s" % (_quote(self.window_dir), self.wrapper, command),
            "st=$?",
            'if [ "$st" -eq 148 ]; then : > %s; read go; fg > /dev/null; st=$?; fi' % _quote(self.stopped_file),
            "echo $st > %s.tmp && mv %s.tmp %s" % ((_quote(self.rc_file),) * 3),
            "exec sleep 600",
        ]
        shell = os.path.join(self.dir, "run.sh")
        with open(shell, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.open("sh " + _quote(shell))

    def __exit__(self, *exc):
        self.close()
        if self.peer is not None and self.peer.poll() is None:
            self.peer.terminate()
            try:
                self.peer.wait(10)
            except subprocess.TimeoutExpired:
                self.peer.kill()
                self.peer.wait()
        for d in (self.dir, self.window_dir):
            if d:
                shutil.rmtree(d, ignore_errors=True)
        return False

    # --- talking to tmux ----------------------------------------------------

    def history(self):
        """The rows scrolled off the top of the pane."""
        if self.value("history_size") == "0":
            return []
        text = self.tmux("capture-pane", "-p", "-t", "main", "-S", "-", "-E", "-1")
        return [r.rstrip() for r in text.rstrip("\n").split("\n")]

    # --- screen states ------------------------------------------------------

    def page(self, top, offset=0, rows=None):
        """The rows a page from item top shows, cut to the window."""
        if rows is None:
            rows = min(self.height - 1, len(self.names))
        return [n[offset:offset + self.width].rstrip() for n in self.names[top:top + rows]]

    def wait_page(self, top, offset=0, first_row=0):
        """Waits for the page from top at first_row with the status line under it."""
        expected = self.page(top, offset)

        def shown():
            s = self.screen()
            return (s[first_row:first_row + len(expected)] == expected
                    and s[first_row + len(expected)] == STATUS)
        self.wait_screen(shown, "the page from item %d, offset %d" % (top, offset))

    def running(self):
        return not os.path.exists(self.rc_file)

    def foreign_windows(self):
        """Files in the window directory that are not the peer's window."""
        return leftovers(self.window_dir, endpoint_files(self.peer_handle))


def _quote(text):
    return "'" + text.replace("'", "'\\''") + "'"
