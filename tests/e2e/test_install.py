#!/usr/bin/env python3
"""KQ as an installed tool: cmake --install of this build into a temporary
prefix (or, with KQ_INSTALLED_PREFIX, a KQ installed there, as CI does after
installing the package), the files it puts in place, the man pages, the user
unit, the bash completions, and the installed kq and kestrin end to end: a
private window directory, a small folder, settings in the user's XDG folder."""

import os
import shutil
import subprocess
import unittest

from kq_e2e import BINARY, work_dir, window_dir, xdg_folders

INSTALLED = os.environ.get("KQ_INSTALLED_PREFIX")

FILES = ["bin/kq", "bin/kestrin", "share/man/man1/kq.1", "share/man/man1/kestrin.1",
         "share/bash-completion/completions/kq", "share/zsh/vendor-completions/_kq",
         "share/fish/vendor_completions.d/kq.fish", "lib/systemd/user/kestrin.service",
         "share/doc/kq/README.md"]


def run(args, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = work_dir("kqinst")
        if INSTALLED:
            cls.prefix = INSTALLED
        else:
            cls.prefix = os.path.join(cls.top, "prefix")
            result = run(["cmake", "--install", BINARY, "--prefix", cls.prefix])
            assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.prefix, name)

    def man_page(self, name):
        """The installed page, plain or as the package compresses it."""
        plain = self.path("share/man/man1/" + name)
        return plain if os.path.exists(plain) else plain + ".gz"

    def test_every_file_is_in_place(self):
        for name in FILES:
            with self.subTest(name=name):
                self.assertTrue(os.path.exists(self.path(name)) or name.startswith("share/man") and
                                os.path.exists(self.path(name) + ".gz"))
        for program in ("kq", "kestrin"):
            result = run([self.path("bin/" + program), "--version"])
            self.assertEqual(result.returncode, 0)
            self.assertRegex(result.stdout, rb"^%s \d+\.\d+\.\d+\n$" % program.encode())

    def test_man_pages_format_without_warnings(self):
        if not shutil.which("man"):
            self.skipTest("no man")
        for page in ("kq.1", "kestrin.1"):
            with self.subTest(page=page):
                result = run(["man", "--warnings", "-l", self.man_page(page)],
                             env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                self.assertIn(b"EXIT STATUS", result.stdout)

    def test_the_unit_runs_the_installed_engine_and_verifies(self):
        unit = self.path("lib/systemd/user/kestrin.service")
        with open(unit) as f:
            text = f.read()
        self.assertIn("ExecStart=%s\n" % self.path("bin/kestrin"), text)
        self.assertIn("Type=notify\n", text)
        if not shutil.which("systemd-analyze"):
            self.skipTest("no systemd-analyze")
        result = run(["systemd-analyze", "verify", unit],
                     env=dict(os.environ, MANPATH=self.path("share/man")))
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_bash_completes_switches_sort_names_formats_and_files(self):
        folder = work_dir("kqcomp")
        open(os.path.join(folder, "report.csv"), "w").close()
        script = self.path("share/bash-completion/completions/kq")
        cases = [(["-highl"], ["-highlight-color", "-highlight"]),
                 (["/export-m3u"], ["/export-m3u", "/export-m3u8"]),
                 (["--"], ["--help", "--version"]),
                 (["-0"], ["-0"]),
                 (["-sort", "size-"], ["size-ascending", "size-descending"]),
                 (["-date-format", ""], ["0", "1", "2", "3"]),
                 (["-export-csv", "rep"], ["report.csv"]),
                 (["-instance", ""], [])]
        for words, want in cases:
            with self.subTest(words=words):
                line = " ".join("'%s'" % w for w in ["kq"] + words)
                # compopt only works inside a completion that bash itself runs.
                result = run(["bash", "-c", 'source "$1"; compopt() { :; }; COMP_WORDS=(%s); COMP_CWORD=%d; _kq; '
                              'printf "%%s\\n" "${COMPREPLY[@]}"' % (line, len(words)), "bash", script],
                             cwd=folder)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(sorted(result.stdout.decode().split()), sorted(want))
        shutil.rmtree(folder)

    def test_zsh_and_fish_completions_where_those_shells_are(self):
        zsh, fish = shutil.which("zsh"), shutil.which("fish")
        if not zsh and not fish:
            self.skipTest("neither zsh nor fish")
        if zsh:
            result = run([zsh, "-n", self.path("share/zsh/vendor-completions/_kq")])
            self.assertEqual((result.returncode, result.stderr), (0, b""))
        if fish:
            script = self.path("share/fish/vendor_completions.d/kq.fish")
            for line, want in (("kq -highl", ["-highlight", "-highlight-color"]),
                               ("kq /export-c", ["/export-csv"]),
                               ("kq --ver", ["--version"]),
                               ("kq -sort size-", ["size-ascending", "size-descending"]),
                               ("kq -size-format ", ["0", "1", "2", "3"])):
                with self.subTest(line=line):
                    result = run([fish, "--no-config", "-c", 'source $argv[1]; complete -C "%s"' % line, script])
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(sorted(result.stdout.decode().split()), want)

    def test_installed_programs_search_and_keep_settings_per_user(self):
        tmp = work_dir("kqrun")
        windows = window_dir()
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        for name in ("a report.txt", "sub/other report.txt", "sub/plain.md"):
            open(os.path.join(tree, name), "w").close()
        env = dict(os.environ, KESTRIN_WINDOW_DIR=windows, LC_ALL="C.UTF-8", **xdg_folders(tmp))
        kq = [self.path("bin/kq")]
        engine = subprocess.Popen([self.path("bin/kestrin"), tree], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            found = run(kq + ["-timeout", "60000", "-0", "report"], env=env)
            self.assertEqual((found.returncode, found.stderr), (0, b""))
            self.assertEqual(sorted(found.stdout.split(b"\0")),
                             [b"", os.path.join(tree, "a report.txt").encode(),
                              os.path.join(tree, "sub/other report.txt").encode()])
            # The settings are this user's, under XDG_CONFIG_HOME; another
            # user's folder never sees them.
            self.assertEqual(run(kq + ["-max-results", "1", "-save-settings"], env=env).returncode, 0)
            self.assertTrue(os.path.exists(os.path.join(env["XDG_CONFIG_HOME"], "kq", "kq.ini")))
            one = run(kq + ["report"], env=env)
            self.assertEqual(one.stdout.count(b"\n"), 1)
            other = dict(env, XDG_CONFIG_HOME=os.path.join(tmp, "other"))
            self.assertEqual(run(kq + ["report"], env=other).stdout.count(b"\n"), 2)
            self.assertEqual(run(kq + ["-clear-settings"], env=env).returncode, 0)
        finally:
            engine.terminate()
            _, err = engine.communicate(timeout=60)
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.rmtree(windows, ignore_errors=True)
        self.assertEqual(engine.returncode, 0, err)


if __name__ == "__main__":
    unittest.main()
