#!/usr/bin/env python3
"""kq against a real kestrin: a small fixed tree and a KFL file list,
indexed and searched end to end, with exact sizes, dates, attributes and
names (non-ASCII, not valid UTF-8, hidden, a symbolic link), run counts,
sixteen clients at once, and the engine's own start and stop."""

import calendar
import os
import re
import signal
import socket
import struct
import subprocess
import time
import unittest

from kq_e2e import BINARY, ERROR_11, KqTest, kp, open_terminal

KESTRIN = os.path.join(BINARY, "engine", "kestrin")
if not os.path.exists(KESTRIN):
    KESTRIN = os.path.join(BINARY, "kestrin")

EPOCH_DIFF = 11644473600  # seconds from 1601 to 1970

# 2021-03-04 05:06:07 UTC, and the same as a file time.
MTIME = 1614834367
MTIME_FT = (MTIME + EPOCH_DIFF) * 10_000_000


def file_time(ns):
    return ns // 100 + EPOCH_DIFF * 10_000_000


class Engine:
    """A kestrin of the test's own, in its own window directory."""

    def __init__(self, test, args, instance=None, preexec_fn=None, env=None):
        self.test = test
        cmd = [KESTRIN, *args] + (["--instance", instance] if instance else [])
        self.proc = subprocess.Popen(cmd, env=dict(test.env, **(env or {})), stdin=subprocess.DEVNULL,
                                     preexec_fn=preexec_fn, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        out, err = self.proc.communicate(timeout=30)
        return self.proc.returncode, out, err


class EngineCase(KqTest):
    """The fixture of tests against a real kestrin, without tests of its own."""

    def setUp(self):
        super().setUp()
        self.env.update(TZ="UTC", XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_STATE_HOME=os.path.join(self.tmp, "state"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"))
        self.engines = []

    def tearDown(self):
        for e in self.engines:
            if e.proc.poll() is None:
                e.proc.kill()
                e.proc.communicate(timeout=30)
        super().tearDown()

    def start(self, *args, instance=None, wait=True, preexec_fn=None, env=None):
        """A kestrin with args, and env over the test's environment; with wait,
        once kq gets its answers."""
        e = Engine(self, list(args), instance, preexec_fn, env)
        self.engines.append(e)
        if wait:
            extra = ["-instance", instance] if instance else []
            r = self.run_kq(*extra, "-timeout", "20000", "-get-result-count", "nothing-is-called-this")
            self.assertEqual(r.returncode, 0, r.stderr)
        return e

    def kfl(self, *args):
        """Runs a search exported as KFL and returns its rows as tuples of bytes."""
        out = os.path.join(self.tmp, "out.kfl")
        r = self.run_kq("-export-kfl", out, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[0], b"Filename,Size,Date Modified,Date Created,Attributes")
        self.assertEqual(lines[-1], b"")
        return [self.split_row(line) for line in lines[1:-1]]

    @staticmethod
    def split_row(line):
        assert line.startswith(b'"')
        end = line.rindex(b'"')
        name = line[1:end].replace(b'""', b'"')
        return (name, *line[end + 2:].split(b","))

    # --- the fixed tree ---

    def make_tree(self):
        top = os.path.join(self.tmp, "tree")
        docs = os.path.join(top, "docs")
        os.makedirs(docs)
        os.makedirs(os.path.join(top, "music"))
        os.makedirs(os.path.join(top, "empty"))
        files = {
            "docs/report.txt": b"r" * 1234,
            "docs/Report Final.PDF": b"p" * 10,
            "docs/.secret": b"",
            "docs/readonly.txt": b"ro",
            "docs/caf\u00e9.txt".encode(): b"c" * 3,
            b"docs/bad\xff.bin": b"b" * 4,
            "music/song.mp3": b"s" * 77,
        }
        for name, data in files.items():
            path = os.path.join(top.encode(), name if isinstance(name, bytes) else name.encode())
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (MTIME, MTIME))
        os.chmod(os.path.join(docs, "readonly.txt"), 0o444)
        os.symlink("report.txt", os.path.join(docs, "link"))
        return top

    def expected_row(self, path):
        st = os.lstat(path)
        name = os.path.basename(path)
        attributes = 0
        if os.path.isdir(path) and not os.path.islink(path):
            attributes |= 0x10
        if os.path.islink(path):
            attributes |= 0x400
        if st.st_mode & 0o222 == 0:
            attributes |= 0x1
        if name.startswith(b"."):
            attributes |= 0x2
        regular = not os.path.islink(path) and os.path.isfile(path)
        if regular and st.st_blocks * 512 < st.st_size:
            attributes |= 0x200
        if regular and attributes == 0:
            attributes = 0x80
        size = b"" if attributes & 0x10 else str(st.st_size).encode()
        return (path, size, str(file_time(st.st_mtime_ns)).encode(), str(attributes).encode())



class EngineTest(EngineCase):
    def test_a_tree_is_indexed_with_every_field(self):
        top = self.make_tree()
        self.start(top)
        every = top[1:] + "/"  # a term with '/' matches full paths; a leading '/' would make a switch
        rows = self.kfl("-sort", "path", every)
        t = top.encode()
        order = [b"docs", b"empty", b"music", b"docs/.secret", b"docs/bad\xff.bin", b"docs/caf\xc3\xa9.txt",
                 b"docs/link", b"docs/readonly.txt", b"docs/Report Final.PDF", b"docs/report.txt",
                 b"music/song.mp3"]
        self.assertEqual([r[0] for r in rows], [t + b"/" + o for o in order])
        for row in rows:
            with self.subTest(path=row[0]):
                name, size, modified, created, attributes = row
                self.assertEqual((name, size, modified, attributes), self.expected_row(name))
                # Birth time where the file system keeps one: then no earlier than the test.
                if created:
                    self.assertGreater(int(created), file_time(int((time.time() - 600) * 1e9)))
        fixed = [r for r in rows if r[0].endswith(b"song.mp3")][0]
        self.assertEqual(fixed[1:3], (b"77", str(MTIME_FT).encode()))

        # Searches on names, folders and functions reach the same index.
        cases = [
            (["report"], [b"docs/Report Final.PDF", b"docs/report.txt"]),
            (["-i", "Report"], [b"docs/Report Final.PDF"]),
            (["cafe"], [b"docs/caf\xc3\xa9.txt"]),
            (["-a", "cafe"], []),
            (["/ad", every], [b"docs", b"empty", b"music"]),
            (["ext:txt;mp3"], [b"docs/caf\xc3\xa9.txt", b"docs/readonly.txt", b"docs/report.txt",
                               b"music/song.mp3"]),
            (["-sort", "size-descending", "ext:txt;pdf"],
             [b"docs/report.txt", b"docs/Report Final.PDF", b"docs/caf\xc3\xa9.txt", b"docs/readonly.txt"]),
            (["-n", "2", "-o", "1", "-sort", "name", every + "docs/"],
             [b"docs/bad\xff.bin", b"docs/caf\xc3\xa9.txt"]),
            (["attrib:L"], [b"docs/link"]),
            # Comparisons after a function's colon, also inside the groups of kq's filters.
            (["/a-d", "size:>1kb"], [b"docs/report.txt"]),
            (["size:10..77"], [b"docs/link", b"docs/Report Final.PDF", b"music/song.mp3"]),
            (["-path", top, "dm:<2021-03-05", "size:1kb..2mb"], [b"docs/report.txt"]),
            (["/ad", "dm:>=2021-03-05"], [b"docs", b"empty", b"music"]),
            (["/a-d", "!dm:2021-03-04"], [b"docs/link"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                sort = [] if "-sort" in args else ["-sort", "path"]
                self.assertEqual([r[0] for r in self.kfl(*sort, *args)], [t + b"/" + e for e in expected])

    def test_console_output_and_counts(self):
        top = self.make_tree()
        self.start(top)
        r = self.run_kq("-size-format", "1", "-no-digit-grouping", "-size", "-name", "-sort", "size", "ext:mp3;txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [line.split() for line in r.stdout.decode().splitlines()]
        self.assertEqual(lines, [["1234", "report.txt"], ["77", "song.mp3"], ["3", "caf\u00e9.txt"],
                                 ["2", "readonly.txt"]])
        r = self.run_kq("-get-result-count", top[1:] + "/")
        self.assertEqual(r.stdout, b"11\n")
        # Version 1: full names only, in the engine's order (by name).
        r = self.run_kq("-ipc1", top[1:] + "/music")
        self.assertEqual(r.stdout, (top + "/music\n" + top + "/music/song.mp3\n").encode())
        r = self.run_kq("-ipc1", "-get-result-count", "docs/")
        self.assertEqual(r.stdout, b"7\n")

    def test_a_file_list_is_indexed_as_it_stands(self):
        listing = os.path.join(self.tmp, "list.kfl")
        rows = [
            b'"/srv/a,b.txt",1234567,132078014440000000,131959953300000000,32',
            b'"/srv",,132077412000000000,131858784000000000,16',
            b'"/srv/say ""hi"".txt",0,132078014440000001,,128',
            b'"/srv/\xc3\xa9t\xc3\xa9/\xff",5,,,2',
        ]
        with open(listing, "wb") as f:
            f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n" + b"\r\n".join(rows) + b"\r\n")
        self.start("--file-list", listing)
        got = self.kfl("-sort", "path", "-p", "srv")
        self.assertEqual(got, [self.split_row(rows[i]) for i in (1, 0, 2, 3)])
        # Its entries name the list; it has no access or change dates.
        r = self.run_kq("-csv", "-file-list-file-name", "-date-accessed", "-name", "a,b")
        self.assertEqual(r.stdout.decode().splitlines(),
                         ["File List Filename,Date Accessed,Name", '"%s",,"a,b.txt"' % listing])

    def test_sizes_dates_and_anchored_paths_as_people_write_them(self):
        def ft(*day):  # a file time at noon UTC (the engine runs with TZ=UTC)
            return (calendar.timegm((*day, 12, 0, 0)) + EPOCH_DIFF) * 10_000_000
        rows = [
            ("/etc/hosts", 10 << 20, ft(2026, 12, 21)),
            ("/etc/big", 2 << 30, ft(2026, 11, 30)),
            ("/home/u/x/etc/hosts", 1536, ft(2025, 12, 31)),
            ("/home/u/x/etc/issue", 20, ft(2026, 1, 1)),
        ]
        listing = os.path.join(self.tmp, "dated.kfl")
        with open(listing, "w") as f:
            f.write("Filename,Size,Date Modified,Date Created,Attributes\r\n")
            f.writelines('"%s",%d,%d,,32\r\n' % row for row in rows)
        self.start("--file-list", listing)
        cases = [
            (["size:10M"], [0]),
            (["size:>1.5g"], [1]),
            (["size:1.5k"], [2]),
            (["dm:2026"], [0, 1, 3]),
            (["dm:2026-12"], [0]),
            (["dm:>=2026-11"], [0, 1]),
            (["dm:12/21/2026"], [0]),       # the date as kq prints it in the C locale
            (["dm:<2026"], [2]),
            (["-path", "/etc"], [0, 1]),    # not /home/u/x/etc
            (["etc/"], [0, 1, 2, 3]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_kq("-sort", "path", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode().splitlines(), sorted(rows[i][0] for i in expected))

    def test_a_file_list_without_dates_answers_the_field_probes_no(self):
        listing = os.path.join(self.tmp, "sizes.kfl")
        with open(listing, "wb") as f:
            f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n\"/x/f\",9,,,\r\n\"/x/d\",,,,\r\n")
        self.start("--file-list", listing)
        self.assertEqual(self.kfl("-sort", "path", "x/"), [(b"/x/d", b"", b"", b"", b"0"),
                                                            (b"/x/f", b"9", b"", b"", b"0")])

    def test_sixteen_clients_at_once_get_complete_answers(self):
        top = self.make_tree()
        for i in range(300):
            with open(os.path.join(top, "music", "track %03d.ogg" % i), "wb") as f:
                f.write(b"x" * i)
        self.start(top)
        searches = [["-sort", "size", "track"], ["-sort", "name-descending", top[1:] + "/"], ["ext:ogg", "-size"],
                    ["-n", "7", "track 1"]]
        expected = [self.run_kq("-full-path-and-name", *s).stdout for s in searches]
        self.assertEqual(len(expected[0].splitlines()), 300)
        procs = []
        for i in range(16):
            s = searches[i % len(searches)]
            procs.append((i % len(searches), self.start_kq("-full-path-and-name", *s, stdout=subprocess.PIPE,
                                                             stderr=subprocess.PIPE)))
        for which, p in procs:
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, err), (0, b""))
            self.assertEqual(out, expected[which])

    def test_clients_killed_while_they_hold_a_reply_leave_nothing_behind(self):
        # 4,000 long names make a reply of about 1 MB, which goes in a memory
        # file; each kq stops inside it, writing to a pipe nobody reads.
        top = os.path.join(self.tmp, "big")
        os.mkdir(top)
        stem = "a file name long enough to make the whole reply large, number "
        for i in range(4000):
            open(os.path.join(top, "%s%04d.txt" % (stem, i)), "wb").close()
        engine = self.start(top)
        pid = engine.proc.pid
        r = self.run_kq("-full-path-and-name", "number")
        self.assertEqual(len(r.stdout.splitlines()), 4000)

        def descriptors(pid):
            """(memory files, other descriptors) a process holds open."""
            links = []
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    links.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
                except OSError:
                    pass
            files = sum(1 for link in links if link.startswith("/memfd:"))
            return files, len(links) - files

        def resident(pid):
            with open("/proc/%d/status" % pid) as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

        _, others_before = descriptors(pid)
        rss_before = resident(pid)
        clients = [self.start_kq("number", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for _ in range(100)]
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            holding = sum(1 for c in clients if descriptors(c.pid)[0] == 1)
            if holding == len(clients):
                break
            time.sleep(0.05)
        self.assertEqual(holding, len(clients), "not every client got its reply's memory file")
        for c in clients:
            c.kill()
        for c in clients:
            c.wait(timeout=30)
            c.stdout.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            files, others = descriptors(pid)
            if others <= others_before and files <= 2:
                break
            time.sleep(0.05)
        self.assertLessEqual(others, others_before)  # one may have been a save of the index, done since
        self.assertLessEqual(files, 2)  # the few blocks kept for later replies
        self.assertLess(resident(pid), rss_before + 48 * 2**20)
        # And it goes on answering.
        r = self.run_kq("-full-path-and-name", "number")
        self.assertEqual(len(r.stdout.splitlines()), 4000)

    def test_run_counts_are_kept_in_their_file(self):
        top = self.make_tree()
        song = top + "/music/song.mp3"
        engine = self.start(top)
        self.assertEqual(self.run_kq("-set-run-count", song, "5").returncode, 0)
        self.run_kq("-inc-run-count", song)
        self.assertEqual(self.run_kq("-get-run-count", song).stdout, b"6")
        self.run_kq("-set-run-count", "/not/indexed/yet", "3")
        r = self.run_kq("-csv", "-run-count", "-date-run", "-date-format", "2", "-name", "song")
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Run Count,Date Run,Name")
        count, date_run, name = lines[1].split(",")
        self.assertEqual((count, name), ("6", '"song.mp3"'))
        self.assertLess(abs(int(date_run) - file_time(time.time_ns())), 600 * 10_000_000)
        self.assertEqual(engine.stop()[0], 0)
        counts = os.path.join(self.tmp, "data", "kestrin", "run-counts")
        with open(counts, "rb") as f:
            text = f.read()
        self.assertIn(b"\t" + song.encode() + b"\n", text)
        # A new engine reads them back, the count of the name not indexed too.
        self.start(top)
        self.assertEqual(self.run_kq("-get-run-count", song).stdout, b"6")
        self.assertEqual(self.run_kq("-get-run-count", "/not/indexed/yet").stdout, b"3")
        self.assertEqual(self.run_kq("-get-run-count", "/unknown").stdout, b"0")
        r = self.run_kq("-sort", "run-count", "-run-count", "-name", top[1:] + "/music/")
        self.assertEqual(r.stdout.decode().split()[:2], ["6", "song.mp3"])

    def test_start_refusal_and_a_clean_end(self):
        top = self.make_tree()
        first = self.start(top)
        second = Engine(self, [top])
        out, err = second.proc.communicate(timeout=30)
        self.assertEqual(second.proc.returncode, 1)
        self.assertIn(b"an engine of class KESTRIN_TASKBAR_NOTIFICATION is already running", err)
        # Another instance is another class.
        self.start(top, instance="other")
        r = self.run_kq("-instance", "other", "-get-result-count", "song")
        self.assertEqual(r.stdout, b"1\n")
        for engine in (first, self.engines[-1]):
            code, out, err = engine.stop()
            self.assertEqual(code, 0, err)
            self.assertIn(b"stopped", err)
        self.assertEqual(os.listdir(self.windows), [])
        r = self.run_kq("song")
        self.assertEqual(r.returncode, 8)

    def test_start_errors_name_what_is_wrong_before_the_engine_detaches(self):
        top = self.make_tree()
        missing = os.path.join(self.tmp, "no-such-folder")
        cases = [([missing], missing.encode() + b": No such file or directory"),
                 (["--daemon", top, missing], missing.encode() + b": No such file or directory"),
                 ([top + "/music/song.mp3"], b"song.mp3: Not a directory")]
        if os.geteuid() != 0:  # root reads any folder
            locked = os.path.join(self.tmp, "locked")
            os.mkdir(locked, 0)
            cases.append(([locked], locked.encode() + b": Permission denied"))
        for args, reason in cases:
            with self.subTest(args=args):
                r = subprocess.run([KESTRIN, *args], env=self.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"kestrin: cannot index ", r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertEqual(os.listdir(self.windows), [])
        # A window folder others may enter, or that is not the user's, is named with its fault.
        faults = [(0o755, None, b"has mode 0755: group and others must have no access")]
        if os.geteuid() == 0:
            faults.append((0o700, 65534, b"belongs to user 65534, not to this user (0)"))
        for mode, owner, reason in faults:
            with self.subTest(mode=oct(mode), owner=owner):
                os.chmod(self.windows, mode)
                if owner is not None:
                    os.chown(self.windows, owner, -1)
                r = subprocess.run([KESTRIN, top], env=self.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=30)
                if owner is not None:
                    os.chown(self.windows, 0, -1)
                os.chmod(self.windows, 0o700)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"cannot create the window of class KESTRIN_TASKBAR_NOTIFICATION: the window folder "
                              + self.windows.encode(), r.stderr)
                self.assertIn(reason, r.stderr)

    def test_log_lines_carry_time_and_pid_and_each_instance_has_its_own_log(self):
        top = self.make_tree()
        pids = {}
        for instance in (None, "beta"):
            args = [KESTRIN, "--daemon", top] + (["--instance", instance] if instance else [])
            r = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            extra = ["-instance", instance] if instance else []
            r = self.run_kq(*extra, "-timeout", "20000", "-get-result-count", "song")
            self.assertEqual(r.stdout, b"1\n")
        for instance in (None, "beta"):
            name = "kestrin-beta.log" if instance else "kestrin.log"
            path = os.path.join(self.tmp, "state", "kestrin", name)
            deadline = time.time() + 20
            while True:
                with open(path, "rb") as f:
                    lines = f.read().splitlines()
                if any(b"indexed" in line for line in lines) or time.time() > deadline:
                    break
                time.sleep(0.05)
            self.assertTrue(lines)
            for line in lines:
                m = re.match(rb"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) kestrin\[(\d+)\]: ", line)
                self.assertIsNotNone(m, line)
                self.assertLess(abs(calendar.timegm(time.strptime(m.group(1).decode(), "%Y-%m-%dT%H:%M:%SZ"))
                                    - time.time()), 600)
                pids.setdefault(instance, set()).add(int(m.group(2)))
            self.assertIn(b"serving KESTRIN_TASKBAR_NOTIFICATION" + (b"_(beta)" if instance else b""), b"\n".join(lines))
        self.assertEqual([len(p) for p in pids.values()], [1, 1])
        for p in pids.values():
            os.kill(p.pop(), signal.SIGTERM)
        deadline = time.time() + 20
        while os.listdir(self.windows):
            self.assertLess(time.time(), deadline)
            time.sleep(0.02)

    def test_a_file_list_named_twice_is_indexed_once(self):
        listing = os.path.join(self.tmp, "list.kfl")
        with open(listing, "wb") as f:
            f.write(b"Filename,Size\r\n\"/x/f\",9\r\n")
        self.start("--file-list", listing, "--file-list", os.path.join(self.tmp, ".", "list.kfl"))
        self.assertEqual(self.run_kq("-get-result-count", "f").stdout, b"1\n")

    def test_a_long_instance_name_is_served_under_the_class_kq_looks_for(self):
        # kq cuts the class name to 259 units, which here drops the closing ")".
        name = "n" * 240
        self.start(self.make_tree(), instance=name)
        r = self.run_kq("-instance", name, "-get-result-count", "song")
        self.assertEqual((r.returncode, r.stdout), (0, b"1\n"))

    def test_sigint_ends_it_cleanly_too(self):
        engine = self.start(self.make_tree())
        self.assertEqual(engine.stop(signal.SIGINT)[0], 0)
        self.assertEqual(os.listdir(self.windows), [])

    def test_usage_and_bad_options(self):
        r = subprocess.run([KESTRIN, "--help"], capture_output=True, env=self.env, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"Usage: kestrin [options] [FOLDER...]\n"))
        for args, message in ((["--nosuch"], b"unknown option '--nosuch'"),
                              (["--file-list"], b"option '--file-list' needs a value"),
                              (["--daemon=yes"], b"unknown option '--daemon=yes'")):
            with self.subTest(args=args):
                r = subprocess.run([KESTRIN, *args], capture_output=True, env=self.env, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertIn(b"--help", r.stderr)
                self.assertEqual(os.listdir(self.windows), [])

    def engine_window(self):
        names = [n for n in os.listdir(self.windows) if n.endswith(".class")]
        return int(names[0][:8], 16) if names else None

    def send(self, message, wparam=0, lparam=0, copy_id=0, payload=b""):
        return kp.send_message(self.engine_window(), message, wparam, lparam, copy_id, payload,
                               directory=self.windows)

    def test_the_window_comes_first_and_answers_not_loaded_meanwhile(self):
        # A file list on a pipe that stays open holds the build back.
        fifo = os.path.join(self.tmp, "slow.kfl")
        os.mkfifo(fifo)
        engine = self.start("--file-list", fifo, wait=False)
        deadline = time.time() + 20
        while self.engine_window() is None:
            self.assertLess(time.time(), deadline)
            time.sleep(0.01)
        self.assertEqual([self.send(0x400, p) for p in (0, 1, 401)], [1, 0, 0])
        self.assertEqual(self.send(0x400, 411, 1), 0)
        # A client with a time-out keeps waiting; one without sends at once,
        # and its query is answered once the index is there.
        waiting = self.start_kq("-timeout", "20000", "-get-result-count", "f",
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        early = self.start_kq("-get-result-count", "f", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.3)
        self.assertIsNone(waiting.poll())
        self.assertIsNone(early.poll())
        with open(fifo, "wb") as writer:
            writer.write(b"Filename,Size\r\n/x/f,1\r\n/x/g,2\r\n")
        for p in (waiting, early):
            out, err = p.communicate(timeout=30)
            self.assertEqual((p.returncode, out, err), (0, b"1\n", b""))
        self.assertEqual(self.send(0x400, 401), 1)
        self.assertEqual([self.send(0x400, 411, code) for code in (1, 3, 4, 6)], [1, 0, 0, 0])
        self.assertEqual(engine.stop()[0], 0)

    def test_records_that_do_not_pass_the_gate_are_answered_0(self):
        self.start(self.make_tree())
        text = "song".encode("utf-16-le")
        v2 = struct.pack("<7I", 0x7FFFFFF0, 1, 0, 0, 0xFFFFFFFF, 4, 1)
        cases = [
            ("too short", 18, v2[:20], 0),
            ("no terminator", 18, v2 + text, 0),
            ("half a terminator", 18, v2 + text + b"\0", 0),
            ("v1 too short", 2, v2[:21], 0),
            ("a whole record to a window that is gone", 18, v2 + text + b"\0\0", 1),
            ("a huge result limit and offset", 18, struct.pack("<7I", 0x7FFFFFF0, 1, 0, 0xFFFFFFF0, 0xFFFFFFFF,
                                                               0xFFFFFFFF, 0xFFFFFFFF) + b"\0\0", 1),
            ("run count without a terminator", 20, text, 0),
            ("set run count without a name", 22, b"\1\0\0\0", 0),
            ("an unknown copy-data id", 77, b"", 0),
        ]
        for what, copy_id, payload, answer in cases:
            with self.subTest(what):
                self.assertEqual(self.send(0x4A, 0, 0, copy_id, payload), answer)
        # The engine is still there and well.
        self.assertEqual(self.run_kq("-get-result-count", "song").stdout, b"1\n")

    def test_a_search_that_does_not_parse_is_error_11(self):
        engine = self.start(self.make_tree())
        bad = ["regex:([", "<abc", "size:>10zz", "song>", "dm:2021-02-30"]
        for text in bad:
            with self.subTest(text):
                r = self.run_kq(text)
                self.assert_run(r, 11, b"", ERROR_11)
        self.assertEqual(self.run_kq("-get-result-count", "song").stdout, b"1\n")
        _, _, err = engine.stop()
        for term in (b"'regex:([': bad regular expression", b"'<abc': unclosed '<'",
                     b"'size:>10zz': bad size", b"'>': '>' without '<'", b"'dm:2021-02-30': bad date"):
            self.assertIn(term, err)

    def names_found(self, *args):
        """The full paths of the entries a search finds, as text."""
        r = self.run_kq("-0", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return sorted(n.decode() for n in r.stdout.split(b"\0")[:-1])

    def test_excludes_from_the_command_line_and_the_configuration(self):
        top = self.make_tree()
        os.makedirs(os.path.join(top, "docs", "node_modules", "deep"))
        os.makedirs(os.path.join(top, "music", "node_modules"))
        self.start("--exclude", "node_modules", "--exclude", os.path.join(top, "docs") + "/", top)
        self.assertEqual(self.names_found(top[1:] + "/"), [top + "/empty", top + "/music",
                                                          top + "/music/song.mp3"])

        # Without folders on the command line, the configuration says what to
        # index; the command line's excludes still count.
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        open(os.path.join(home, "in-home.txt"), "w").close()
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "kestrin")
        os.makedirs(config)
        with open(os.path.join(config, "kestrin.conf"), "w") as f:
            f.write("# test\nfolder = ~\nfolder = %s/docs\nexclude = %s/docs/node_modules\n" % (top, top))
        self.env["HOME"] = home
        self.start("--exclude", "report.txt", instance="conf")
        found = self.names_found("-instance", "conf", "txt")
        self.assertEqual(found, [home + "/in-home.txt", top + "/docs/caf\u00e9.txt", top + "/docs/readonly.txt"])

    def test_a_configuration_that_does_not_parse_names_its_line(self):
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "kestrin")
        os.makedirs(config)
        with open(os.path.join(config, "kestrin.conf"), "w") as f:
            f.write("folder = /srv\n\nfolders = /home\n")
        r = subprocess.run([KESTRIN], capture_output=True, env=self.env, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b'kestrin: %s/kestrin.conf:3: unknown setting "folders"\n' % config.encode())
        self.assertEqual(os.listdir(self.windows), [])

    def test_the_first_walk_shows_its_progress_on_a_terminal(self):
        top = self.make_tree()
        master, slave = open_terminal(24, 80)
        engine = subprocess.Popen([KESTRIN, top], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        try:
            r = self.run_kq("-timeout", "20000", "-get-result-count", "x")
            self.assertEqual(r.returncode, 0, r.stderr)
            seen = b""
            deadline = time.time() + 20
            while b" indexed " not in seen or not seen.endswith(b"\r\x1b[K"):
                self.assertLess(time.time(), deadline, seen)
                seen += os.read(master, 4096)
        finally:
            engine.terminate()
            engine.wait(timeout=30)
            os.close(master)
        self.assertRegex(seen, rb"\rkestrin: indexing: \d+ entries, \d+ folders, \d+\.\d s\x1b\[K")

    def test_a_service_manager_learns_when_the_index_is_ready_and_when_it_reloads(self):
        path = os.path.join(self.tmp, "notify")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        manager.bind(path)
        manager.settimeout(30)
        self.env["NOTIFY_SOCKET"] = path
        engine = self.start(self.make_tree(), wait=False)
        self.assertEqual(manager.recv(64), b"READY=1")
        # Ready means searchable.
        self.assertEqual(self.run_kq("-get-result-count", "song").stdout, b"1\n")
        engine.proc.send_signal(signal.SIGHUP)
        self.assertEqual(manager.recv(64), b"RELOADING=1")
        self.assertEqual(manager.recv(64), b"READY=1")
        manager.close()

    def test_sighup_builds_the_index_anew(self):
        top = self.make_tree()
        engine = self.start(top)
        self.assertEqual(self.run_kq("-get-result-count", "fresh").stdout, b"0\n")
        open(os.path.join(top, "fresh.txt"), "w").close()
        engine.proc.send_signal(signal.SIGHUP)
        deadline = time.time() + 20
        while self.run_kq("-get-result-count", "fresh").stdout != b"1\n":
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)

    def test_daemon_detaches_once_it_can_be_reached(self):
        top = self.make_tree()
        r = subprocess.run([KESTRIN, "--daemon", top], env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        pid = None
        try:
            # The window exists as soon as the starter has returned.
            self.assertTrue(any(n.endswith(".class") for n in os.listdir(self.windows)))
            r = self.run_kq("-timeout", "20000", "-get-result-count", "song")
            self.assertEqual(r.stdout, b"1\n")
            pid = self.daemon_pid(top)
            self.assertIsNotNone(pid)
        finally:
            if pid:
                os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 20
        while os.listdir(self.windows):
            self.assertLess(time.time(), deadline)
            time.sleep(0.02)
        with open(os.path.join(self.tmp, "state", "kestrin", "kestrin.log"), "rb") as f:
            log = f.read()
        self.assertIn(b"indexed 11 entries", log)
        self.assertIn(b"stopped", log)

    def daemon_pid(self, top):
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if args[:1] == [KESTRIN.encode()] and top.encode() in args:
                return int(p)
        return None


if __name__ == "__main__":
    unittest.main()
