#!/usr/bin/env python3
"""kestrin keeps its index current: random creates, renames, moves, deletes
and changes of size, dates and modes over a tree, in both watch modes, end
with the same index, field for field, as a fresh engine's; run counts follow
their file; a lost queue, a watch limit and an indexed folder that goes and
comes back are all recovered from."""

import os
import random
import shutil
import subprocess
import time
import unittest

from test_engine import KESTRIN, EngineCase

# Every column, dates as file times, in full path order.
DUMP = ["-csv", "-size", "-dc", "-dm", "-da", "-rc", "-attributes", "-run-count", "-date-run",
        "-date-format", "2", "-sort", "path"]


class LiveTest(EngineCase):
    def setUp(self):
        super().setUp()
        self.top = os.path.join(self.tmp, "tree")
        os.makedirs(self.top)

    def stop(self, engine):
        """Stops engine; its log."""
        return engine.stop()[2].decode(errors="replace")

    def dump(self, instance=None):
        extra = ["-instance", instance] if instance else []
        r = self.run_kq(*extra, *DUMP, "")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode(errors="replace").splitlines()

    def fresh_dump(self):
        """The index a new engine builds of the tree now."""
        fresh = self.start("--watch", "off", "--no-index-file", self.top, instance="fresh")
        rows = self.dump("fresh")
        self.stop(fresh)
        return rows

    @staticmethod
    def comparable(rows):
        # A folder's access time moves when anything lists it (a walk
        # included) and the kernel tells no one: it is left out for folders.
        out = []
        for row in rows:
            cells = row.split(",")
            if len(cells) > 5 and "D" in cells[5]:
                cells[3] = "-"
            out.append(",".join(cells))
        return out

    def wait_for(self, condition, seconds=20):
        deadline = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), deadline, "not reached in time")
            time.sleep(0.05)

    def count(self, *search):
        r = self.run_kq("-get-result-count", *search)
        self.assertEqual(r.returncode, 0, r.stderr)
        return int(r.stdout)

    def assert_settles_to_fresh(self):
        """Waits until the live index equals a fresh engine's, which it must
        once the changes are quiet."""
        want = self.comparable(self.fresh_dump())
        deadline = time.monotonic() + 20
        while True:
            got = self.comparable(self.dump())
            if got == want:
                return
            if time.monotonic() > deadline:
                self.assertEqual(got, want)
            time.sleep(0.2)
            want = self.comparable(self.fresh_dump())

    def random_operations(self, seed, count):
        """Creates, renames, moves (within, out and back in), deletes, and
        changes of size, times and mode, with no pause between them."""
        rng = random.Random(seed)
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside, exist_ok=True)
        names = ["a", "b", "c.txt", "D.txt", "e e", "caf\u00e9", ".hidden", "f-1.bin"]

        def folders():
            out = [self.top]
            for root, dirs, _ in os.walk(self.top):
                out.extend(os.path.join(root, d) for d in dirs)
            return out

        def entries():
            out = []
            for root, dirs, files in os.walk(self.top):
                out.extend(os.path.join(root, n) for n in dirs + files)
            return out

        for _ in range(count):
            what = rng.random()
            try:
                if what < 0.30 or not entries():
                    target = os.path.join(rng.choice(folders()), rng.choice(names) + str(rng.randrange(20)))
                    if rng.random() < 0.3:
                        os.makedirs(target, exist_ok=True)
                    else:
                        with open(target, "wb") as f:
                            f.write(b"x" * rng.randrange(5000))
                    continue
                victim = rng.choice(entries())
                if what < 0.45:
                    if os.path.isdir(victim) and not os.path.islink(victim):
                        shutil.rmtree(victim)
                    else:
                        os.unlink(victim)
                elif what < 0.70:
                    folder = rng.choice(folders())
                    if folder == victim or folder.startswith(victim + "/"):
                        continue
                    os.rename(victim, os.path.join(folder, rng.choice(names) + str(rng.randrange(20))))
                elif what < 0.75:
                    away = os.path.join(outside, str(rng.randrange(1 << 30)))
                    os.rename(victim, away)
                    if rng.random() < 0.5:  # and back, elsewhere, with all it holds
                        os.rename(away, os.path.join(rng.choice(folders()), "back" + str(rng.randrange(9))))
                elif what < 0.85 and os.path.isfile(victim):
                    with open(victim, "ab") as f:
                        f.write(b"y" * rng.randrange(1, 3000))
                elif what < 0.92:
                    t = rng.randrange(1_000_000_000, 1_700_000_000)
                    os.utime(victim, (t, t), follow_symlinks=False)
                else:
                    os.chmod(victim, rng.choice([0o444, 0o644, 0o755, 0o555]))
            except (FileNotFoundError, IsADirectoryError, NotADirectoryError, OSError):
                pass  # a rename over a folder that is not empty, and the like
        for root, dirs, _ in os.walk(self.top):  # no folder left that the fresh walk cannot read
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)

    def test_random_operations_end_equal_to_a_fresh_index(self):
        for seed, mode in ((11, "inotify"), (12, "fanotify")):
            with self.subTest(mode=mode):
                shutil.rmtree(self.top)
                os.makedirs(os.path.join(self.top, "start", "deep"))
                engine = self.start("--watch", mode, self.top)
                try:
                    self.random_operations(seed, 2500)
                    self.assert_settles_to_fresh()
                finally:
                    log = self.stop(engine)
                self.assertIn("watching changes with " + mode, log)

    def test_a_change_is_seen_by_the_next_searches_and_run_counts_follow_a_move(self):
        for mode in ("inotify", "fanotify"):
            with self.subTest(mode=mode):
                shutil.rmtree(self.top)
                os.makedirs(os.path.join(self.top, "docs"))
                engine = self.start("--watch", mode, self.top)
                path = os.path.join(self.top, "docs", "plan.txt")
                open(path, "w").close()
                self.wait_for(lambda: self.count("plan.txt") == 1)
                self.assertEqual(self.run_kq("-set-run-count", path, "5").returncode, 0)
                os.rename(os.path.join(self.top, "docs"), os.path.join(self.top, "papers"))
                moved = os.path.join(self.top, "papers", "plan.txt")
                self.wait_for(lambda: self.count("parent:" + os.path.join(self.top, "papers")) == 1)
                self.assertEqual(self.count("parent:" + os.path.join(self.top, "docs")), 0)
                r = self.run_kq("-get-run-count", moved)
                self.assertEqual(r.stdout.strip(), b"5")
                self.assertIn(",5,", self.dump()[-1])
                os.unlink(moved)
                self.wait_for(lambda: self.count("plan.txt") == 0)
                self.stop(engine)

    def test_what_is_excluded_stays_out_when_it_is_made(self):
        engine = self.start("--watch", "inotify", "--exclude", "node_modules", self.top)
        os.makedirs(os.path.join(self.top, "app", "node_modules", "lib"))
        open(os.path.join(self.top, "app", "node_modules", "lib", "left-out.js"), "w").close()
        open(os.path.join(self.top, "app", "kept.js"), "w").close()
        self.wait_for(lambda: self.count("kept.js") == 1)
        self.assertEqual(self.count("node_modules"), 0)
        self.assertEqual(self.count("left-out"), 0)
        self.stop(engine)

    def test_a_lost_queue_is_read_again_and_logged_once(self):
        open(os.path.join(self.top, "old.txt"), "w").close()
        engine = self.start("--watch", "inotify", self.top, env={"KESTRIN_DROP_EVENTS": "1"})
        for name in ("one.txt", "two.txt"):
            open(os.path.join(self.top, name), "w").close()
            self.wait_for(lambda: self.count(name) == 1)
        os.unlink(os.path.join(self.top, "old.txt"))
        self.wait_for(lambda: self.count("old.txt") == 0)
        log = self.stop(engine)
        self.assertEqual(log.count("queue overflowed"), 1, log)

    def test_folders_past_the_watch_limit_are_read_again_at_an_interval(self):
        for k in range(4):
            os.makedirs(os.path.join(self.top, "f%d" % k))
        engine = self.start("--watch", "inotify", self.top,
                            env={"KESTRIN_WATCH_LIMIT": "2", "KESTRIN_RESCAN_SECONDS": "1"})
        for k in range(4):
            open(os.path.join(self.top, "f%d" % k, "late%d.txt" % k), "w").close()
        self.wait_for(lambda: self.count("late") == 4)
        log = self.stop(engine)
        self.assertEqual(log.count("fs.inotify.max_user_watches"), 1, log)

    def test_an_indexed_folder_that_goes_takes_its_entries_and_comes_back(self):
        for mode in ("inotify", "fanotify"):
            with self.subTest(mode=mode):
                shutil.rmtree(self.top)
                os.makedirs(os.path.join(self.top, "sub"))
                open(os.path.join(self.top, "sub", "x.txt"), "w").close()
                # Without a saved index, so the first answers come from this walk
                # and not from the index the last round left.
                engine = self.start("--watch", mode, "--no-index-file", self.top,
                                    env={"KESTRIN_RESCAN_SECONDS": "1"})
                self.assertEqual(self.count(""), 2)
                shutil.rmtree(self.top)
                self.wait_for(lambda: self.count("") == 0)
                os.makedirs(self.top)
                open(os.path.join(self.top, "y.txt"), "w").close()
                self.wait_for(lambda: self.count("y.txt") == 1)
                log = self.stop(engine)
                self.assertEqual(log.count("is gone"), 1, log)

    def test_watch_takes_only_its_four_modes(self):
        r = subprocess.run([KESTRIN, "--watch", "sometimes", self.top], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"auto, fanotify, inotify or off", r.stderr)


if __name__ == "__main__":
    unittest.main()
