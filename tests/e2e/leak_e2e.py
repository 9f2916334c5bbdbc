"""The leak check of the AddressSanitizer build, which runs as the window's program ends (the
program ends with _Exit, which skips the sanitizer's own check): a block the test program leaks
on purpose is reported when its window closes, and so is a string JavaScriptCore handed over and
the program dropped; a program that leaked nothing ends cleanly.

    python3 leak_e2e.py --program SHELL_TEST_PROGRAM [--sanitized] [unittest arguments]"""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, Driver, ExitRecord  # noqa: E402

PROGRAM = None
SANITIZED = False


class LeakCheck(unittest.TestCase):
    def setUp(self):
        if not SANITIZED:
            self.skipTest("only the AddressSanitizer build checks for leaks")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.record = ExitRecord(self.desktop, PROGRAM)
        self.driver = Driver(self.desktop, os.path.join(self.desktop.root, "webdriver.log"))
        self.addCleanup(self.driver.close)
        self.driver.start(self.record.program)

    def close_and_read(self):
        """Closes the window; the program's status and everything it wrote to standard error."""
        self.driver.script("setTimeout(() => window.close(), 0);")
        try:
            status, _ = self.record.status()
        except AssertionError as e:  # the harness reads sanitizer reports as faults
            if "LeakSanitizer" not in str(e):
                raise
            with open(self.record.status_file, encoding="utf-8") as f:
                status = int(f.read())
        with open(self.record.log, encoding="utf-8", errors="replace") as f:
            return status, f.read()

    def test_a_leak_is_reported_as_the_window_closes(self):
        self.assertEqual(self.driver.invoke("leak"), {"ok": None})
        status, log = self.close_and_read()
        self.assertIn("ERROR: LeakSanitizer: detected memory leaks", log)
        self.assertNotEqual(status, 0)

    def test_a_leak_through_a_javascriptcore_call_is_reported(self):
        # The suppressions let the library's own caches pass, never what its callers drop.
        self.assertEqual(self.driver.invoke("leak_through_javascriptcore"), {"ok": None})
        status, log = self.close_and_read()
        self.assertIn("ERROR: LeakSanitizer: detected memory leaks", log)
        self.assertIn("jsc_value_to_string", log)
        self.assertNotEqual(status, 0)

    def test_without_a_leak_the_program_ends_cleanly(self):
        self.assertEqual(self.driver.invoke("echo", {"n": 1}), {"ok": {"n": 1}})
        status, log = self.close_and_read()
        self.assertNotIn("LeakSanitizer", log)
        self.assertEqual(status, 0, log[-6000:])


def main():
    global PROGRAM, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ns, rest = parser.parse_known_args()
    PROGRAM, SANITIZED = os.path.abspath(ns.program), ns.sanitized
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
