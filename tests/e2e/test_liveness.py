#!/usr/bin/env python3
"""No peer can hold the engine up: silent, trickling, stopped and killed
clients beside normal ones, an engine that loses its window files, two
engines started at once, and the clean-up of stale window records."""

import os
import select
import signal
import socket
import struct
import subprocess
import time
import unittest

from kq_e2e import kp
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

    def big_list(self, count=200000):
        """A file list of count files in 500 folders; its path."""
        listing = os.path.join(self.tmp, "big.kfl")
        with open(listing, "w") as f:
            f.write("Filename,Size,Date Modified,Date Created,Attributes\r\n")
            for i in range(count):
                f.write('"/data/d%d/file%06d.txt",%d,,,32\r\n' % (i % 500, i, i))
        return listing

    def cpu_seconds(self, engine):
        with open("/proc/%d/stat" % engine.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_a_client_killed_during_a_long_search_stops_costing_the_cores(self):
        engine = self.start("--file-list", self.big_list())
        # Thousands of terms over every entry: seconds of work on all cores.
        terms = ["!zz%d" % i for i in range(8000)]
        kq = self.start_kq("-get-result-count", "file", *terms, stdout=subprocess.DEVNULL)
        time.sleep(1.5)
        self.assertIsNone(kq.poll(), "the search should still run")
        kq.kill()
        kq.wait()
        time.sleep(1.5)
        before = self.cpu_seconds(engine)
        time.sleep(1.0)
        self.assertLess(self.cpu_seconds(engine) - before, 0.5, "the engine still searches for nobody")
        _, _, err = engine.stop()
        self.assertIn(b"query abandoned", err)

    def test_stopped_clients_hold_up_no_other_client(self):
        engine = self.start("--file-list", self.big_list())
        stopped = []
        for _ in range(6):
            kq = self.start_kq("-full-path-and-name", "-size", "file", stdout=subprocess.DEVNULL)
            stopped.append(kq)
        time.sleep(0.5)
        for kq in stopped:
            kq.send_signal(signal.SIGSTOP)
        try:
            for _ in range(3):
                r = self.run_kq("-get-result-count", "file000123")
                self.assertEqual(r.stdout, b"1\n")
                self.assertLess(r.elapsed, 10)
        finally:
            for kq in stopped:
                kq.kill()
                kq.wait()
        # The queries of the killed clients end; the engine goes on serving.
        r = self.run_kq("-get-result-count", "file")
        self.assertEqual(r.stdout, b"200000\n")
        self.assertEqual(engine.stop()[0], 0)

    def test_reply_windows_that_never_take_their_replies_refuse_nobody(self):
        self.start(self.make_tree())
        engine = int(os.path.basename(self.engine_socket())[:8], 16)
        deaf = []
        try:
            for i in range(300):
                handle = 0x20000000 + i
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.bind(os.path.join(self.windows, "%08x.sock" % handle))
                s.listen(4096)  # never accepted: the reply is never taken
                deaf.append(s)
                query = struct.pack("<7I", handle, 1, 0, 0, 0xFFFFFFFF, 1, 1) + kp.utf16("song\0")
                answer = kp.send_message(engine, 0x004A, handle, 0, 18, query, directory=self.windows)
                self.assertEqual(answer, 1, "query %d" % i)
            r = self.run_kq("-get-result-count", "song")
            self.assertEqual(r.stdout, b"1\n", r.stderr)
        finally:
            for s in deaf:
                s.close()

    def reply_frame(self, window):
        """The first whole request frame a connection to window brings (connections
        that close without one are passed over), answered 1: (copy id, payload)."""
        window.settimeout(30)
        while True:
            c, _ = window.accept()
            with c:
                c.settimeout(30)
                header = c.recv(40, socket.MSG_WAITALL)
                if len(header) < 40:
                    continue
                copy_id, size = struct.unpack_from("<QI", header, 24)
                payload = c.recv(size, socket.MSG_WAITALL) if size else b""
                c.sendall(b"KWR1" + struct.pack("<Iq", 0, 1))
                return copy_id, payload

    def test_a_cheap_reply_waits_at_its_window_before_the_result_and_a_full_backlog_still_gets_it(self):
        self.start(self.make_tree())
        engine = int(os.path.basename(self.engine_socket())[:8], 16)
        for backlog_full in (False, True):
            with self.subTest(backlog_full=backlog_full):
                handle = 0x30000000 + backlog_full
                window = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                path = os.path.join(self.windows, "%08x.sock" % handle)
                window.bind(path)
                window.listen(0)
                filler = self.connect(path) if backlog_full else None  # the one connection a backlog of 0 holds
                try:
                    query = struct.pack("<7I", handle, 7, 0, 0, 0xFFFFFFFF, 1, 1) + kp.utf16("song\0")
                    self.assertEqual(kp.send_message(engine, 0x004A, handle, 0, 18, query, directory=self.windows), 1)
                    if not backlog_full:
                        # Sent before the query's result: the client is woken once, not twice.
                        ready, _, _ = select.select([window], [], [], 0)
                        self.assertEqual(ready, [window], "the reply was not waiting")
                    else:
                        window.accept()[0].close()  # the filler's, first in the queue
                    copy_id, payload = self.reply_frame(window)
                    self.assertEqual(copy_id, 7)
                    self.assertEqual(struct.unpack_from("<II", payload, 0), (1, 1))  # total and items
                finally:
                    if filler:
                        filler.close()
                    window.close()
                    os.unlink(path)

    def test_a_long_search_text_is_cut_in_the_log(self):
        engine = self.start(self.make_tree())
        r = self.run_kq("<" + "x" * 5000)  # does not parse: logged as refused
        self.assertEqual(r.returncode, 11)
        _, _, err = engine.stop()
        refused = [line for line in err.split(b"\n") if b"refused" in line]
        self.assertEqual(len(refused), 1, err[-500:])
        self.assertIn(b"xxx...", refused[0])
        self.assertLess(len(refused[0]), 1200)  # not the 5,000 characters


if __name__ == "__main__":
    unittest.main()
