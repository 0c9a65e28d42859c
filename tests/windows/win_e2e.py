"""The fixture of kq.exe's end-to-end tests under Wine.

Every test of a run shares one Wine prefix (WINEPREFIX, made ready by
scripts/test-windows), since windows of one prefix cannot be seen from
another and a new prefix costs seconds; each test keeps to an engine
instance name of its own, so that no test meets another's windows (the
run-count commands reach only the unnamed instance: the tests that use it
hold the ctest lock "unnamed_instance"). Engine is the real kestrin.exe;
WinPeer is the scripted engine peer of tests/peer/kestrin_peer.py, its window
a Windows one (tests/peer/win_peer.exe) that asks the script for every
answer, for the engines that misbehave."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ.get("KQ_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BINARY = os.environ["KQ_BINARY_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "peer"))
# The test helpers that the Linux build's tests share (tmux_pane).
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import kestrin_peer as kp  # noqa: E402

ENV = dict(os.environ, WINEDEBUG="-all")
KESTRIN = os.path.join(BINARY, "engine", "kestrin.exe")
# The file list of the engine tests is the golden KFL export: four entries
# below /data with a quote, a comma and a non-ASCII name, a folder and a
# missing size and date; ALL finds them all.
LIST = os.path.join(SOURCE, "tests", "golden", "export.kfl")
ALL = "data/"


def crlf(text):
    """LF line ends as CR LF."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def golden(name):
    with open(os.path.join(SOURCE, "tests", "golden", name), "rb") as f:
        return f.read()


def error_text(code):
    """Error code's line of the golden error texts, with its CR LF."""
    return crlf(golden("errors.txt").splitlines(keepends=True)[code - 1])


ERROR_4, ERROR_6, ERROR_8, ERROR_9 = (error_text(code) for code in (4, 6, 8, 9))


class WinPeer(kp.Peer):
    """kestrin_peer's script and records, over win_peer.exe's window."""

    def start(self):
        self._process = subprocess.Popen(
            ["wine", os.path.join(BINARY, "win_peer.exe"), self.class_name], env=ENV,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = self._process.stdout.readline().split()
        if len(ready) != 2 or ready[0] != b"READY":
            raise RuntimeError("win_peer did not start")
        self.handle = int(ready[1])
        self._before = None
        self._thread = threading.Thread(target=self._drive, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait()
        self._thread.join()
        self._process.stdin.close()
        self._process.stdout.close()

    def _send_reply(self, target, reply_id, block, form=0, fault=None):
        # Asked for while the script answers a query: sent from the procedure,
        # always in the stream (win_peer has no memory-file form).
        self._before.append((target, reply_id, block))

    def _drive(self):
        for line in self._process.stdout:
            words = line.split()
            if words[0] == b"SENT":
                self.reply_results.append(int(words[1]))
                self.replies_sent += 1
                continue
            message, wparam, lparam, copy_id = (int(w) for w in words[1:5])
            payload = b"" if words[5] == b"-" else bytes.fromhex(words[5].decode())
            entry = {"message": message, "wparam": wparam, "lparam": lparam, "id": copy_id,
                     "payload": payload}
            self.messages.append(entry)
            self._before = []
            result, after = self._answer(entry)
            entry["result"] = result
            replies = [("before", r) for r in self._before] + [("after", r) for r in after]
            lines = ["RESULT %d %d" % (result or 0, len(replies))]
            for when, (target, reply_id, block, *_) in replies:
                lines.append("REPLY %s %d %d %s" % (when, target, reply_id, block.hex() or "-"))
            self._process.stdin.write(("\n".join(lines) + "\n").encode())
            self._process.stdin.flush()


class Engine:
    """kestrin.exe of a test's own, its run counts in the test's folder and
    its log in a file there, ended by killing it (a window of an ended
    process goes with it)."""

    def __init__(self, test, args, instance):
        self.log = os.path.join(test.tmp, "kestrin-%d.log" % len(test.engines))
        cmd = ["wine", KESTRIN, "--no-index-file", *args] + (["--instance", instance] if instance else [])
        env = dict(ENV, XDG_DATA_HOME=os.path.join(test.tmp, "data"))
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(cmd, env=env, cwd=test.tmp, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=log)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=60)

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read()


class KqWinTest(unittest.TestCase):
    """A temporary folder (kq.exe's working folder, with a private copy of
    kq.exe so that its settings file is the test's), and an instance name of
    the test's own, passed to kq.exe by run_kq."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kqwin", dir="/tmp")
        self.kq = os.path.join(self.tmp, "kq.exe")
        shutil.copy2(os.path.join(BINARY, "kq.exe"), self.kq)
        self.instance = "t%d_%d" % (os.getpid(), random.randint(0, 1 << 30))
        self.peers = []
        self.engines = []

    def tearDown(self):
        for p in self.peers:
            p.stop()
        for e in self.engines:
            e.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def peer(self, script=None):
        p = WinPeer(dict(script or {}, instance=self.instance))
        self.peers.append(p)
        return p

    def start_engine(self, *args, instance=True):
        """kestrin.exe with args, of the test's instance unless told otherwise,
        once it answers searches."""
        engine = Engine(self, args, self.instance if instance else None)
        self.engines.append(engine)
        ready = self.run_kq("-timeout", "30000", "-get-result-count", "nothing-is-called-this",
                            instance=instance)
        self.assertEqual(ready.returncode, 0, engine.read_log())
        return engine

    def run_kq(self, *args, instance=True):
        """kq.exe to its end, with the test's instance unless told otherwise."""
        extra = ["-instance", self.instance] if instance else []
        # Its output goes to files, not pipes: the first window of a desktop
        # makes Wine start its desktop process, which inherits the handles of
        # the program that made it and lives as long as any window does, so
        # that a pipe of kq.exe's would stay open while the engine runs.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(["wine", self.kq, *args, *extra], env=ENV, cwd=self.tmp,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=60)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def path(self, name):
        return os.path.join(self.tmp, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assert_run(self, result, code, out, err):
        self.assertEqual(result.stderr, err)
        self.assertEqual(result.stdout, out)
        self.assertEqual(result.returncode, code)
