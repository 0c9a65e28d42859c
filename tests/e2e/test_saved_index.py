#!/usr/bin/env python3
"""kestrin's saved index against a real engine: kept in the cache folder,
loaded at the next start and brought up to date with what changed while the
engine was stopped, bad files set aside, a kill in the middle of a save and a
full disk leaving the previous file whole, and one file per instance."""

import os
import resource
import signal
import subprocess
import time
import unittest

import test_engine


class SavedIndexTest(test_engine.EngineTest):
    def cache_file(self, instance=""):
        return os.path.join(self.tmp, "cache", "kestrin", "index" + ("-" + instance if instance else ""))

    def log_until(self, engine, text):
        """Reads the engine's log up to the first line holding text; the lines read."""
        lines = []
        while True:
            line = engine.proc.stderr.readline()
            self.assertTrue(line, "the log ended before %r: %r" % (text, lines))
            lines.append(line)
            if text in line:
                return lines

    def end(self, engine, lines=(), sig=signal.SIGTERM):
        """Stops an engine whose log was read with log_until: its code and whole log."""
        engine.proc.send_signal(sig)
        rest = engine.proc.stderr.read()
        engine.proc.wait(timeout=30)
        engine.proc.stderr.close()
        engine.proc.stdout.close()
        return engine.proc.returncode, b"".join(lines) + rest

    def every_row(self, top, instance=None):
        extra = ["-instance", instance] if instance else []
        return self.kfl(*extra, "-sort", "path", top[1:] + "/")

    def wait_for_count(self, term, count):
        deadline = time.time() + 30
        while self.run_kq("-timeout", "20000", "-get-result-count", term).stdout != b"%d\n" % count:
            self.assertLess(time.time(), deadline, "the index did not catch up with the folders")
            time.sleep(0.05)

    def wait_for_rows(self, top, expected):
        deadline = time.time() + 30
        while self.every_row(top) != expected:
            self.assertLess(time.time(), deadline, "the index did not catch up with the folders")
            time.sleep(0.05)

    def test_a_saved_index_is_loaded_then_brought_up_to_date(self):
        top = self.make_tree()
        first = self.start(top)
        before = self.every_row(top)
        self.assertEqual(first.stop()[0], 0)
        with open(self.cache_file(), "rb") as f:
            self.assertEqual(f.read(8), b"KESTRIX\n")
        # Changes while no engine runs: added, deleted, renamed, a folder moved.
        open(os.path.join(top, "music", "new.ogg"), "wb").close()
        os.remove(os.path.join(top, "docs", ".secret"))
        os.rename(os.path.join(top, "music", "song.mp3"), os.path.join(top, "music", "tune.mp3"))
        os.rename(os.path.join(top, "docs"), os.path.join(top, "empty", "docs"))
        again = self.start(top)
        fresh = self.start(top, "--no-index-file", instance="fresh")
        expected = self.every_row(top, "fresh")
        self.assertNotEqual(expected, before)
        self.wait_for_rows(top, expected)
        code, _, log = again.stop()
        self.assertEqual(code, 0)
        self.assertIn(b"loaded the saved index %s: 11 entries" % self.cache_file().encode(), log)
        self.assertIn(b"brought the saved index up to date: 11 entries", log)
        self.assertEqual(fresh.stop()[0], 0)
        self.assertFalse(os.path.exists(self.cache_file("fresh")))
        # What was brought up to date was saved: the next start loads it as it is.
        third = self.start(top)
        self.assertEqual(self.every_row(top), expected)
        code, _, log = third.stop()
        self.assertIn(b"loaded the saved index %s: 11 entries" % self.cache_file().encode(), log)

    def test_changes_seen_while_running_are_saved(self):
        top = self.make_tree()
        first = self.start(top)
        open(os.path.join(top, "music", "made-while-running.ogg"), "wb").close()
        self.wait_for_count("made-while-running", 1)
        self.assertEqual(first.stop()[0], 0)
        again = self.start(top, "--watch", "off")
        code, _, log = again.stop()
        self.assertEqual(code, 0)
        self.assertIn(b"loaded the saved index %s: 12 entries" % self.cache_file().encode(), log)

    def test_a_file_that_cannot_be_used_is_set_aside(self):
        top = self.make_tree()
        index_file = os.path.join(self.tmp, "saved", "the index")
        first = self.start("--index-file", index_file, top)
        expected = self.every_row(top)
        first.stop()
        with open(index_file, "rb") as f:
            good = f.read()

        def flip(b, at):
            return b[:at] + bytes([b[at] ^ 0x55]) + b[at + 1:]

        cases = [
            ("truncated", good[:len(good) // 2], [top]),
            ("a bad checksum", flip(good, len(good) - 20), [top]),
            ("another version", good[:8] + b"\x07" + good[9:], [top]),
            ("an offset outside the file", good[:48] + b"\xff" * 8 + good[56:], [top]),
            ("random bytes", os.urandom(5000), [top]),
            ("other folders", good, [top, os.path.join(self.tmp, "other")]),
        ]
        os.makedirs(os.path.join(self.tmp, "other"))  # a folder named must exist
        for what, data, folders in cases:
            with self.subTest(what):
                with open(index_file, "wb") as f:
                    f.write(data)
                engine = self.start("--index-file", index_file, *folders)
                if len(folders) == 1:
                    self.assertEqual(self.every_row(top), expected)
                code, _, log = engine.stop()
                self.assertEqual(code, 0)
                aside = [line for line in log.splitlines() if b"set aside" in line]
                self.assertEqual(len(aside), 1, log)
                self.assertIn(b"set aside as %s.bad" % index_file.encode(), aside[0])
                with open(index_file + ".bad", "rb") as f:
                    self.assertEqual(f.read(), data)
                with open(index_file, "rb") as f:
                    self.assertEqual(f.read(8), b"KESTRIX\n")  # a fresh one was saved

    def big_list(self, path, count):
        with open(path, "wb") as f:
            f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n")
            for i in range(count):
                f.write(b'"/big/folder %03d/file %06d.txt",%d,132078014440000000,,32\r\n' % (i % 500, i, i))

    def test_a_kill_during_a_save_leaves_the_previous_file_whole(self):
        listing = os.path.join(self.tmp, "big.kfl")
        index_file = os.path.join(self.tmp, "saved", "index")
        self.big_list(listing, 150_000)
        engine = self.start("--index-file", index_file, "--file-list", listing, wait=False)
        lines = self.log_until(engine, b"saved the index")
        self.assertEqual(self.end(engine, lines)[0], 0)
        for round_ in range(3):
            with self.subTest(round_):
                self.big_list(listing, 150_001 + round_)  # a change, so that it saves again
                engine = self.start("--index-file", index_file, "--file-list", listing, wait=False)
                self.log_until(engine, b"saving the index")
                time.sleep(round_ * 0.005)
                engine.proc.kill()
                engine.proc.communicate(timeout=30)
                # The previous file, or the new one when the kill came after the
                # rename: whole either way, so the next engine loads it.
                check = self.start("--index-file", index_file, "--file-list", listing, wait=False)
                lines = self.log_until(check, b"indexed")
                self.assertTrue(any(b"loaded the saved index" in line for line in lines), lines)
                self.wait_for_count("file", 150_001 + round_)
                code, log = self.end(check, lines)
                self.assertEqual(code, 0)
                self.assertNotIn(b"set aside", log)

    def test_a_full_disk_during_a_save_keeps_the_old_file(self):
        top = self.make_tree()
        self.start(top).stop()
        with open(self.cache_file(), "rb") as f:
            previous = f.read()
        open(os.path.join(top, "music", "new.ogg"), "wb").close()

        def small_disk():
            # A file size limit fails the writes as a full disk does.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(previous) // 2, len(previous) // 2))

        engine = self.start(top, preexec_fn=small_disk)
        self.wait_for_count("new.ogg", 1)
        code, _, log = engine.stop()
        self.assertEqual(code, 0)
        self.assertIn(b"cannot save the index: cannot write %s" % self.cache_file().encode(), log)
        self.assertIn(b"(the previous file stays)", log)
        with open(self.cache_file(), "rb") as f:
            self.assertEqual(f.read(), previous)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.cache_file()))), ["index", "index.lock"])

    def test_each_instance_has_a_file_of_its_own(self):
        top = self.make_tree()
        one = self.start(top, instance="One")
        two = self.start(top, instance="two")
        for e in (one, two):
            self.assertEqual(e.stop()[0], 0)
        self.assertTrue(os.path.exists(self.cache_file("one")))
        self.assertTrue(os.path.exists(self.cache_file("two")))
        self.assertFalse(os.path.exists(self.cache_file()))
        # Two engines named to one file: the second keeps none rather than share it.
        shared = os.path.join(self.tmp, "shared")
        first = self.start("--index-file", shared, top, instance="a")
        second = self.start("--index-file", shared, top, instance="b")
        code, _, log = second.stop()
        self.assertEqual(code, 0)
        self.assertIn(b"the saved index %s is in use by another engine" % shared.encode(), log)
        self.assertNotIn(b"saving", log)
        self.assertEqual(first.stop()[0], 0)

    def test_index_file_options(self):
        top = self.make_tree()
        r = self.run_engine("--index-file", "x", "--no-index-file", top)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"exclude each other", r.stderr)
        self.assertEqual(self.run_engine("--index-file").returncode, 2)
        self.assertEqual(self.run_engine("--index-file=", top).returncode, 2)
        self.start("--no-index-file", top).stop()
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "cache")))

    def run_engine(self, *args):
        return subprocess.run([test_engine.KESTRIN, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)


def load_tests(loader, tests, pattern):
    """Only this file's tests, not those of the engine tests it builds on."""
    names = sorted(n for n in SavedIndexTest.__dict__ if n.startswith("test_"))
    return unittest.TestSuite(SavedIndexTest(n) for n in names)


if __name__ == "__main__":
    unittest.main()
