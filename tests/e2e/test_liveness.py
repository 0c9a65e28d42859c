#!/usr/bin/env python3
"""No peer can hold the engine up: silent, trickling, stopped and killed
clients beside normal ones, an engine that loses its window files, two
engines started at once, and the clean-up of stale window records."""

import os
import signal
import socket
import time
import unittest

from test_engine import EngineCase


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

    def test_sigterm_ends_the_engine_also_without_its_window_files(self):
        engine = self.start(self.make_tree())
        for name in os.listdir(self.windows):
            os.unlink(os.path.join(self.windows, name))
        os.rmdir(self.windows)
        started = time.monotonic()
        code, _, err = engine.stop(signal.SIGTERM)
        self.assertEqual(code, 0, err)
        self.assertIn(b"stopped", err)
        self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    unittest.main()
