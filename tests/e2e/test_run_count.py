#!/usr/bin/env python3
"""The run-count commands as the first argument: the exact blocks sent to the
engine, the get result printed without a line end, missing parameters and a
missing engine."""

import struct
import unittest

from kq_e2e import ERROR_4, ERROR_8, HELP, KqTest, kp


class RunCount(KqTest):
    def command(self, *args, results=None):
        """Runs kq against a peer; returns the result and the run-count messages."""
        script = {"copydata_results": results} if results else {}
        with self.peer(script) as peer:
            result = self.run_kq(*args)
        return result, [m for m in peer.messages if m["message"] == kp.WM_COPYDATA]

    def test_blocks_of_the_three_commands(self):
        long_name = "/l/" + "\u00e9" * 300
        name = kp.utf16("/d/a b.txt") + b"\0\0"
        cases = [
            (["-get-run-count", "/d/a b.txt"], 20, name, b"7"),
            (["-inc-run-count", "/d/a b.txt"], 24, name, b""),
            (["-set-run-count", "/d/a b.txt", "0x10"], 22, struct.pack("<I", 16) + name, b""),
            (["-set-run-count", "/d/a b.txt", "abc"], 22, struct.pack("<I", 0) + name, b""),
            (["-set-run-count", "/d/a b.txt", "4294967295"], 22, b"\xff\xff\xff\xff" + name, b""),
            # Carried whole, however long; the parameter as the tokenizer gave it.
            (["-get-run-count", long_name], 20, kp.utf16(long_name) + b"\0\0", b"7"),
            (["--inc-run-count", "rel/x"], 24, kp.utf16("rel/x") + b"\0\0", b""),
        ]
        for args, copy_id, payload, out in cases:
            with self.subTest(args=args[:1] + args[2:]):
                result, sent = self.command(*args, results={"20": 7})
                self.assert_ok(result)
                # The get result is printed without a line end; nothing else is.
                self.assertEqual(result.stdout, out)
                self.assertEqual(len(sent), 1)
                self.assertEqual((sent[0]["id"], sent[0]["wparam"], sent[0]["payload"]),
                                 (copy_id, 0, payload))

    def test_get_prints_the_result_as_unsigned(self):
        for answer, out in ((0, b"0"), (4294967295, b"4294967295"), (-1, b"4294967295")):
            with self.subTest(answer=answer):
                result, _ = self.command("-get-run-count", "/x", results={"20": answer})
                self.assert_ok(result)
                self.assertEqual(result.stdout, out)

    def test_missing_parameters_are_error_4(self):
        for args in (["-get-run-count"], ["-inc-run-count"], ["-set-run-count"],
                     ["-set-run-count", "/x"]):
            with self.subTest(args=args):
                result, sent = self.command(*args)
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (4, ERROR_4, HELP))
                self.assertEqual(sent, [])

    def test_no_engine_is_error_8_at_once(self):
        # A time-out after the parameters is never read.
        for args in (["-get-run-count", "/x", "-timeout", "5000"],
                     ["-set-run-count", "/x", "3", "-timeout", "5000"]):
            with self.subTest(args=args):
                result = self.run_kq(*args)
                self.assertLess(result.elapsed, 2.5)
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (8, ERROR_8, b""))


if __name__ == "__main__":
    unittest.main()
