#!/usr/bin/env python3
"""No peer can hold the engine up: silent, trickling, stopped and killed
clients beside normal ones, an engine that loses its window files, two
engines started at once, and the clean-up of stale window records."""

import os
import signal
import socket
import time
import unittest

from test_engine import Engine, EngineCase


class LivenessTest(EngineCase):
    def engine_socket(self):
        """The path of the engine's endpoint in the window directory."""
        for name in os.listdir(self.windows):
            if name.endswith(".class"):
                with open(os.path.join(self.windows, name), "rb") as f:
                    if f.read() == b"KESTRIN_TASKBAR_NOTIFICATION":
                        return os.path.join(self.windows, name[:-len(".class")] + ".sock")
        self.fail("no engine window")

    def connect(self, path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(path)
        return s

    def test_silent_and_trickling_connections_hold_up_no_query(self):
        self.start(self.make_tree())
        path = self.engine_socket()
        idle = [self.connect(path) for _ in range(200)]
        trickling = self.connect(path)
        trickling.send(b"KWM1")
        try:
            for _ in range(3):
                r = self.run_kq("-get-result-count", "song")
                self.assertEqual(r.stdout, b"1\n")
                trickling.send(b"\0")
            # Each of them used to hold the engine up to 5 s; side by side they
            # cost nothing. The margin is for a loaded machine.
            self.assertLess(r.elapsed, 4)
        finally:
            for s in idle + [trickling]:
                s.close()

    def remove_window_dir(self):
        for name in os.listdir(self.windows):
            os.unlink(os.path.join(self.windows, name))
        os.rmdir(self.windows)

    def test_sigterm_ends_the_engine_also_without_its_window_files(self):
        top = self.make_tree()
        engine = self.start(top)
        self.assertEqual(self.run_kq("-set-run-count", top + "/music/song.mp3", "5").returncode, 0)
        self.remove_window_dir()
        started = time.monotonic()
        code, _, err = engine.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)
        self.assertIn(b"stopped", err)
        self.assertLess(time.monotonic() - started, 10)  # at once, with room for a loaded machine
        with open(os.path.join(self.tmp, "data", "kestrin", "run-counts"), "rb") as f:
            self.assertIn(b"5\t\t" + top.encode() + b"/music/song.mp3\n", f.read())

    def test_the_window_comes_back_when_its_directory_is_removed(self):
        self.start(self.make_tree())
        self.remove_window_dir()
        r = self.run_kq("-timeout", "30000", "-get-result-count", "song")
        self.assertEqual((r.returncode, r.stdout), (0, b"1\n"), r.stderr)
        self.assertEqual(os.stat(self.windows).st_mode & 0o777, 0o700)

    def test_of_two_engines_started_at_once_exactly_one_serves(self):
        top = self.make_tree()
        for trial in range(8):
            with self.subTest(trial=trial):
                pair = [Engine(self, [top]) for _ in range(2)]
                self.engines += pair
                r = self.run_kq("-timeout", "20000", "-get-result-count", "song")
                self.assertEqual(r.stdout, b"1\n", r.stderr)
                deadline = time.monotonic() + 20
                while all(e.proc.poll() is None for e in pair) and time.monotonic() < deadline:
                    time.sleep(0.02)
                refused = [e for e in pair if e.proc.poll() is not None]
                self.assertEqual(len(refused), 1)
                code, _, err = refused[0].stop()
                self.assertEqual(code, 1, err)
                self.assertIn(b"already running", err)
                serving = [e for e in pair if e not in refused][0]
                self.assertEqual(serving.stop()[0], 0)
                self.assertEqual(os.listdir(self.windows), [])

    def test_stale_records_of_every_class_are_removed_at_start(self):
        for i in range(1000):
            handle = 0x10000000 + i
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(os.path.join(self.windows, "%08x.sock" % handle))
            s.close()  # the file stays, nobody listens: a killed process's window
            with open(os.path.join(self.windows, "%08x.class" % handle), "w") as f:
                f.write("IPCTEST" if i % 2 else "SOMETHING_ELSE")
        self.start(self.make_tree())
        names = os.listdir(self.windows)
        self.assertEqual(len(names), 2, names[:6])


if __name__ == "__main__":
    unittest.main()
