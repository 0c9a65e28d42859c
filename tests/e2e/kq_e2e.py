"""The fixture of kq's end-to-end tests against the scripted engine peer.

KqTest gives each test a temporary folder of its own (also kq's working
folder), a private window directory (KESTRIN_WINDOW_DIR, mode 0700), a
private copy of kq, the XDG folders (XDG_CONFIG_HOME and the others) in the
temporary folder, so that no settings file of another run applies, and
peers in that window directory that are stopped at the end of the test at
the latest. The functions below it build the same pieces for tests that are
not a KqTest (the tmux sessions)."""

import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

SOURCE = os.environ.get("KQ_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BINARY = os.environ["KQ_BINARY_DIR"]
PEER = os.path.join(SOURCE, "tests", "peer", "kestrin_peer.py")
sys.path.insert(0, os.path.dirname(PEER))
# The test helpers that the Windows build's tests share (tmux_pane).
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import kestrin_peer as kp  # noqa: E402


def golden(name):
    """The bytes of tests/golden/name."""
    with open(os.path.join(SOURCE, "tests", "golden", name), "rb") as f:
        return f.read()


HELP = golden("help.txt")


def error_text(code):
    """What kq writes to a pipe for Error code: line code of tests/golden/errors.txt."""
    return golden("errors.txt").splitlines(keepends=True)[code - 1]


ERROR_4 = error_text(4)
ERROR_5 = error_text(5)
ERROR_6 = error_text(6)
ERROR_7 = error_text(7)
ERROR_8 = error_text(8)
ERROR_9 = error_text(9)
ERROR_10 = error_text(10)
ERROR_11 = error_text(11)
ERROR_12 = error_text(12)


def work_dir(prefix="kq"):
    """A fresh temporary folder under /tmp."""
    return tempfile.mkdtemp(prefix=prefix, dir="/tmp")


def window_dir():
    """A fresh, short window directory that only this user may enter."""
    d = tempfile.mkdtemp(prefix="kw", dir="/tmp")
    os.chmod(d, 0o700)
    return d


def xdg_folders(folder):
    """XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME inside
    folder, so that a program under test never meets the real home's."""
    return {"XDG_%s_HOME" % kind.upper(): os.path.join(folder, "xdg-" + kind)
            for kind in ("config", "data", "cache", "state")}


def private_kq(folder):
    """A copy of this build's kq in folder; its path."""
    kq = os.path.join(folder, "kq")
    shutil.copy2(os.path.join(BINARY, "kq"), kq)
    return kq


def endpoint_files(handle):
    """The names of a window's two files in the window directory."""
    return ("%08x.sock" % handle, "%08x.class" % handle)


def leftovers(directory, own=()):
    """Files in the window directory other than the names in own."""
    return sorted(set(os.listdir(directory)) - set(own))


def open_terminal(rows, columns):
    """A new pseudo-terminal of the given size: (master, slave) descriptors."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return master, slave


class KqTest(unittest.TestCase):
    KQ_FOLDER = ""  # where inside self.tmp the private copy of kq goes

    def setUp(self):
        self.tmp = work_dir()
        self.windows = window_dir()
        folder = os.path.join(self.tmp, self.KQ_FOLDER)
        os.makedirs(folder, exist_ok=True)
        self.kq = private_kq(folder)
        self.env = dict(os.environ, KESTRIN_WINDOW_DIR=self.windows, LC_ALL="C.UTF-8",
                        **xdg_folders(self.tmp))
        # The settings file kq uses when none sits beside it.
        self.user_ini = os.path.join(self.env["XDG_CONFIG_HOME"], "kq", "kq.ini")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        shutil.rmtree(self.windows, ignore_errors=True)

    def peer(self, script=None):
        """A peer in the test's window directory, not started yet: for a with
        block, or start() it."""
        p = kp.Peer(script or {}, window_dir=self.windows)
        self.peers.append(p)
        return p

    def start_peer(self, script=None):
        return self.peer(script).start()

    def run_kq(self, *args):
        """Runs kq to its end; the result also has the time it took (elapsed)."""
        start = time.monotonic()
        r = subprocess.run([self.kq, *args], env=self.env, cwd=self.tmp,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        r.elapsed = time.monotonic() - start
        return r

    def start_kq(self, *args, **popen):
        """Starts kq and leaves it running; popen as for subprocess.Popen."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen([self.kq, *args], env=self.env, cwd=self.tmp, **popen)

    def read_then_close(self, count, *args):
        """Runs kq, reads count bytes of its output and closes the pipe, as a
        reader that goes away does; returns (bytes read, standard error, exit code)."""
        kq = self.start_kq(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = kq.stdout.read(count)
        kq.stdout.close()
        err = kq.stderr.read()
        kq.stderr.close()
        kq.wait(timeout=60)
        return first, err, kq.returncode

    def leftovers(self):
        """Files in the window directory that are not a peer's."""
        return leftovers(self.windows, [f for p in self.peers for f in endpoint_files(p.handle)])

    def assert_run(self, result, code, out, err):
        self.assertEqual(result.stderr, err)
        self.assertEqual(result.stdout, out)
        self.assertEqual(result.returncode, code)

    def assert_ok(self, result):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
