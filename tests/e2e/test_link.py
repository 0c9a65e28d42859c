"""kq against the scripted engine peer: lookup, time-out, probes, the query
records, version fallback, replies before or after the query's result."""

import os
import signal
import struct
import subprocess
import time
import unittest

import socket

from kq_e2e import ERROR_7, ERROR_8, ERROR_11, ERROR_12, KqTest, kp

ITEMS = [{"full": "/data/a.txt", "size": 5}, {"full": "/data/b.txt", "size": 7}]


class Lookup(KqTest):
    def test_no_engine_is_error_8_at_once(self):
        r = self.run_kq("abc")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (8, b"", ERROR_8))
        self.assertLess(r.elapsed, 2.0)  # no retries: far below a second of waiting
        self.assertEqual(self.leftovers(), [])  # the fatal exit removed the reply window

    def test_time_out_keeps_looking_then_error_8(self):
        r = self.run_kq("-timeout", "1000", "abc")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (8, b"", ERROR_8))
        self.assertGreaterEqual(r.elapsed, 0.99)  # a second is charged before giving up
        self.assertLess(r.elapsed, 15.0)

    def test_engine_that_starts_late_is_found_within_the_time_out(self):
        kq = self.start_kq("-timeout", "20000", "abc", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.3)
        p = self.start_peer({"reply": {"items": ITEMS}})
        out, err = kq.communicate(timeout=60)
        self.assertEqual((kq.returncode, out, err), (0, b"/data/a.txt\n/data/b.txt\n", b""))
        self.assertEqual(p.probes(), [(0, 0), (1, 0), (401, 0)])

    def test_stale_record_of_the_engine_class_is_removed(self):
        stale = os.path.join(self.windows, "0000beef.class")
        with open(stale, "w") as f:
            f.write(kp.ENGINE_CLASS)
        r = self.run_kq("abc")
        self.assertEqual(r.returncode, 8)
        self.assertFalse(os.path.exists(stale))

    def test_instance_selects_its_engine(self):
        plain = self.start_peer({"reply": {"items": [{"full": "/plain"}]}})
        beta = self.start_peer({"instance": "beta", "reply": {"items": [{"full": "/beta"}]}})
        r = self.run_kq("-instance", "beta", "x")
        self.assertEqual((r.returncode, r.stdout), (0, b"/beta\n"))
        self.assertEqual((len(plain.messages), len(beta.queries())), (0, 1))
        r = self.run_kq("x")
        self.assertEqual((r.returncode, r.stdout), (0, b"/plain\n"))


class Queries(KqTest):
    def test_example_record_goes_out_as_36_bytes(self):
        p = self.start_peer({"reply": {"items": ITEMS}})
        r = self.run_kq("-i", "-p", "-n", "100", "-size", "abc")
        self.assertEqual(r.returncode, 0, r.stderr)
        [m] = p.messages
        self.assertEqual((m["message"], m["id"]), (kp.WM_COPYDATA, kp.QUERY_V2))
        self.assertEqual(len(m["payload"]), 36)
        self.assertEqual(m["payload"][:4], struct.pack("<I", m["wparam"]))  # reply window, in both places
        self.assertEqual(m["payload"][4:].hex(" "),
                         "01 00 00 00 05 00 00 00 00 00 00 00 64 00 00 00 "
                         "14 00 00 00 01 00 00 00 61 00 62 00 63 00 00 00")
        self.assertEqual(self.leftovers(), [])  # the reply window went with kq

    def test_without_time_out_no_probe_is_sent(self):
        p = self.start_peer({"reply": {"items": ITEMS}})
        r = self.run_kq("abc")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(p.probes(), [])

    def test_probes_under_a_time_out(self):
        cases = [
            ("engine of version 1", {"0": 1}, [(0, 0), (1, 0), (401, 0)]),
            ("engine of version 0: no 401", {"0": 0}, [(0, 0), (1, 0)]),
            ("database loading", {"401": [0, 0, 1]}, [(0, 0), (1, 0), (401, 0)] * 3),
        ]
        for name, probes, expected in cases:
            with self.subTest(name):
                p = self.start_peer({"probes": probes, "reply": {"items": ITEMS}})
                r = self.run_kq("-timeout", "5000", "abc")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(p.probes(), expected)
                self.assertEqual(len(p.queries()), 1)
                p.stop()
                self.peers.remove(p)

    def test_database_that_never_loads_ends_with_the_time_out(self):
        p = self.start_peer({"probes": {"401": 0}, "reply": {"items": ITEMS}})
        r = self.run_kq("-timeout", "300", "abc")
        self.assertEqual((r.returncode, r.stdout), (0, b"/data/a.txt\n/data/b.txt\n"))
        kinds = ["Q" if m["message"] == kp.WM_COPYDATA else m["wparam"] for m in p.messages]
        self.assertEqual(kinds[-2:], [401, "Q"])  # the last attempt sends no probes

    def test_version_fallback_and_refusals(self):
        cases = [
            ("refused version 2, then version 1", [], [0, 1], 0, [2, 1]),
            ("a result of 2 is a refusal", [], [2, 1], 0, [2, 1]),
            ("version 2 only", ["-ipc2"], [0, 1], 7, [2]),
            ("version 1 only", ["-ipc1"], [1], 0, [1]),
            ("both refused", [], [0], 7, [2, 1]),
            ("closed without a result", [], [None], 7, [2, 1]),
        ]
        for name, switches, results, code, versions in cases:
            with self.subTest(name):
                p = self.start_peer({"query_results": results, "reply": {"items": ITEMS}})
                r = self.run_kq(*switches, "abc")
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual([q["version"] for q in p.queries()], versions)
                if code == 7:
                    self.assertEqual((r.stdout, r.stderr), (b"", ERROR_7))
                else:
                    self.assertEqual(r.stdout, b"/data/a.txt\n/data/b.txt\n")
                p.stop()
                self.peers.remove(p)

    def test_refusal_is_retried_within_the_time_out(self):
        p = self.start_peer({"query_results": [0, 0, 0, 1], "reply": {"items": ITEMS}})
        r = self.run_kq("-timeout", "5000", "abc")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([q["version"] for q in p.queries()], [2, 1, 2, 1])

    def test_invalid_search_is_error_11_with_no_fallback_or_retry(self):
        for switches in ([], ["-timeout", "5000"]):
            with self.subTest(switches=switches):
                p = self.start_peer({"query_results": 400, "reply": {"items": ITEMS}})
                r = self.run_kq(*switches, "regex:([")
                self.assert_run(r, 11, b"", ERROR_11)
                self.assertEqual([q["version"] for q in p.queries()], [2])
                p.stop()
                self.peers.remove(p)

    def test_hung_engine_is_given_up_with_the_time_out(self):
        # A window that listens but never answers, as a stopped engine does.
        handle = 0x0badf00d
        hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(hung.close)
        hung.bind(os.path.join(self.windows, "%08x.sock" % handle))
        hung.listen(64)
        with open(os.path.join(self.windows, "%08x.class" % handle), "w") as f:
            f.write(kp.ENGINE_CLASS)
        r = self.run_kq("-timeout", "500", "abc")
        self.assert_run(r, 7, b"", ERROR_7)
        self.assertGreaterEqual(r.elapsed, 0.49)
        self.assertLess(r.elapsed, 5.0)  # well under a second past the limit, with room for a loaded machine

    def test_count_only_asks_for_no_items_and_prints_the_total(self):
        p = self.start_peer({"query_results": [0, 1], "reply": {"items": ITEMS, "total": 4000000000}})
        r = self.run_kq("-get-result-count", "-o", "3", "abc")
        self.assertEqual((r.returncode, r.stdout), (0, b"4000000000\n"))
        v2, v1 = p.queries()
        self.assertEqual((v2["max_results"], v2["fields"], v2["offset"]), (0, 0, 3))
        self.assertEqual((v1["max_results"], v1["offset"]), (0, 0))

    def test_kfl_probes_fields_once_and_requests_what_the_engine_has(self):
        p = self.start_peer({"probes": {"411": {"4": 1, "3": 1}}, "query_results": [0, 0, 1],
                             "reply": {"items": ITEMS}})
        r = self.run_kq("-kfl", "-size", "-timeout", "5000", "abc")
        self.assertEqual(r.returncode, 0, r.stderr)
        field_probes = [lp for wp, lp in p.probes() if wp == 411]
        self.assertEqual(field_probes, [1, 4, 3, 6])
        self.assertEqual([q["fields"] for q in p.queries() if q["version"] == 2], [0x74, 0x74])

    def test_no_field_probes_outside_kfl(self):
        p = self.start_peer({"reply": {"items": ITEMS}})
        for switches in (["-csv"], ["-txt"], []):
            self.run_kq(*switches, "-timeout", "1000", "abc")
        self.assertNotIn(411, [wp for wp, _ in p.probes()])


class Signals(KqTest):
    def kq_waiting_for_a_reply(self, stdout):
        """A peer that accepts the query and never replies, and a kq that has
        sent it its query."""
        p = self.start_peer({"reply": []})
        kq = self.start_kq("abc", stdout=stdout, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not p.queries() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(p.queries(), "kq never sent its query")
        return p, kq

    def test_ending_signal_while_waiting_removes_the_reply_window(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                p, kq = self.kq_waiting_for_a_reply(stdout=subprocess.DEVNULL)
                self.assertTrue(self.leftovers(), "kq's window should exist while it waits")
                kq.send_signal(sig)
                kq.communicate(timeout=10)
                self.assertEqual(kq.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                p.stop()
                self.peers.remove(p)

    def test_engine_that_ends_while_kq_waits_is_error_12(self):
        # Killed (its files stay, nobody listens) or gone with its files.
        for files_stay in (True, False):
            with self.subTest(files_stay=files_stay):
                p, kq = self.kq_waiting_for_a_reply(stdout=subprocess.PIPE)
                time.sleep(1.5)  # an engine that is there but silent is waited for
                self.assertIsNone(kq.poll())
                if files_stay:
                    p.kill()
                else:
                    p.stop()
                ended = time.monotonic()
                out, err = kq.communicate(timeout=30)
                self.assertEqual((kq.returncode, out, err), (12, b"", ERROR_12))
                self.assertLess(time.monotonic() - ended, 5)  # about a second, with room for a loaded machine
                self.assertEqual(self.leftovers(), [])  # kq's own window is gone
                p.stop()
                self.peers.remove(p)


class Replies(KqTest):
    def test_reply_before_or_after_the_query_result(self):
        for when in ("before", "after"):
            with self.subTest(when):
                p = self.start_peer({"reply_when": when, "reply": {"items": ITEMS}})
                r = self.run_kq("-size", "abc")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout, b"             5 /data/a.txt\n             7 /data/b.txt\n")
                self.assertTrue(p.wait_for_replies(1, timeout=30))
                self.assertEqual(p.reply_results, [1])
                p.stop()
                self.peers.remove(p)

    def test_silent_connections_to_the_reply_window_hold_up_no_reply(self):
        self.start_peer({"delay_ms": 1500, "reply": {"items": ITEMS}})
        kq = self.start_kq("-size", "abc", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started = time.monotonic()
        record = None
        while record is None and time.monotonic() - started < 10:
            for name in self.leftovers():  # kq's window: the one that is not the peer's
                if name.endswith(".class"):
                    record = name
            time.sleep(0.01)
        self.assertIsNotNone(record, "kq's reply window never came")
        idle = []
        for _ in range(100):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(os.path.join(self.windows, record[:8] + ".sock"))
            idle.append(s)
        try:
            out, err = kq.communicate(timeout=60)
        finally:
            for s in idle:
                s.close()
        self.assertEqual((kq.returncode, err), (0, b""))
        self.assertEqual(out, b"             5 /data/a.txt\n             7 /data/b.txt\n")
        # Each of them used to hold the window up to 5 s before the reply.
        self.assertLess(time.monotonic() - started, 10)

    def test_reader_that_closes_the_pipe_ends_kq_without_leftovers(self):
        # More than a pipe holds, so kq is still writing when the reader goes.
        self.start_peer({"reply": {"items": [{"full": "/d/%05d" % i} for i in range(20000)]}})
        first, err, code = self.read_then_close(8, "x")
        self.assertEqual(first, b"/d/00000")
        self.assertEqual((code, err), (-signal.SIGPIPE, b""))
        self.assertEqual(self.leftovers(), [])

    def kq_descriptors(self, kq):
        """Where kq's open descriptors lead."""
        folder = "/proc/%d/fd" % kq.pid
        links = []
        for fd in os.listdir(folder):
            try:
                links.append(os.readlink(os.path.join(folder, fd)))
            except FileNotFoundError:
                pass
        return links

    def test_reply_in_a_memory_file(self):
        p = self.start_peer({"reply": {"items": ITEMS, "form": 1}})
        r = self.run_kq("abc")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"/data/a.txt\n/data/b.txt\n", b""))
        # The peer records kq's answer after kq may have ended.
        self.assertTrue(p.wait_for_replies(1, timeout=30))
        self.assertEqual(p.reply_results, [1])

    def test_bad_memory_file_reply_is_dropped_and_its_descriptor_closed(self):
        # A bad frame is closed without a result and never reaches the
        # procedure: kq goes on waiting for a reply, holding no memory file,
        # until the engine goes away.
        for fault in kp.FILE_FAULTS:
            with self.subTest(fault):
                p = self.start_peer({"reply": {"items": ITEMS, "form": 1, "fault": fault}})
                kq = self.start_kq("abc", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(p.wait_for_replies(1, timeout=30))
                self.assertEqual(p.reply_results, [None])
                self.assertIsNone(kq.poll())
                self.assertEqual([link for link in self.kq_descriptors(kq) if link.startswith("/memfd:")], [])
                p.stop()
                self.peers.remove(p)
                out, err = kq.communicate(timeout=30)
                self.assertEqual((kq.returncode, out, err), (12, b"", ERROR_12))
                self.assertEqual(self.leftovers(), [])

    def test_other_copy_data_does_not_end_the_run(self):
        p = self.start_peer({"reply": [{"id": 5, "raw": b"\x01\x00\x00\x00" * 5}, {"items": ITEMS}]})
        r = self.run_kq("abc")
        self.assertEqual((r.returncode, r.stdout), (0, b"/data/a.txt\n/data/b.txt\n"))
        self.assertTrue(p.wait_for_replies(2, timeout=30))
        self.assertEqual(p.reply_results, [0, 1])

    def test_version_1_reply_sorted_for_sort_id_3(self):
        items = [{"path": "b", "name": "x"}, {"path": "A", "name": "y"}, {"path": "a", "name": "x"},
                 {"path": "zz", "name": "D:", "flags": 2}]
        p = self.start_peer({"reply": {"items": items}})
        r = self.run_kq("-ipc1", "-sort", "path", "abc")
        self.assertEqual((r.returncode, r.stdout), (0, b"a/x\nA/y\nb/x\nD:\n"))
        self.assertEqual(p.queries()[0]["version"], 1)

    def test_truncated_lists_show_the_items_that_fit(self):
        items = [{"full": "/data/%d-%s.txt" % (i, "x" * i), "size": i} for i in range(6)]
        sound = kp.build_list_v2(items, 0x0014, sort=1)
        lines = [("/data/%d-%s.txt" % (i, "x" * i)).encode() for i in range(6)]
        for cut in list(range(0, 40, 3)) + list(range(40, len(sound), 11)) + [len(sound) - 1, len(sound)]:
            with self.subTest(cut=cut):
                p = self.start_peer({"reply": {"raw": sound[:cut]}})
                r = self.run_kq("abc")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                got = r.stdout.splitlines()
                self.assertEqual(got, lines[:len(got)])
                if cut == len(sound):
                    self.assertEqual(len(got), 6)
                p.stop()
                self.peers.remove(p)

    def test_hostile_lists_end_normally(self):
        good = kp.build_list_v2([{"full": "/ok", "size": 1}] * 2, 0x0014)

        def patched(at, value, block=good):
            b = bytearray(block)
            struct.pack_into("<I", b, at, value)
            return bytes(b)

        cases = [
            ("item count far beyond the block", patched(4, 0xFFFFFFFF), b"/ok\n/ok\n"),
            ("second data offset outside", patched(28 + 4, 0xFFFFFFF0), b"/ok\n"),
            ("first data offset odd", patched(24, 37), b""),
            ("string length wraps", patched(36, 0x80000000), b""),
            ("all mask bits set", patched(12, 0xFFFFFFFF), b""),
            ("only garbage", bytes(range(256)) * 4, None),
            ("version-1 list of garbage", None, b""),
        ]
        for name, block, expected in cases:
            with self.subTest(name):
                entry = {"raw": block} if block is not None else {"raw": b"\xff" * 200, "id": 0}
                p = self.start_peer({"reply": entry})
                r = self.run_kq("abc")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                if expected is not None:
                    self.assertEqual(r.stdout, expected)
                self.assertTrue(p.wait_for_replies(1, timeout=30))
                self.assertEqual(p.reply_results, [1])
                p.stop()
                self.peers.remove(p)


if __name__ == "__main__":
    unittest.main()
