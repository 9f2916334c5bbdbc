"""bench/sync/run reads its arguments before it installs or builds anything, and its install
waits a bounded time for another apt's lock. Stand-ins for apt-get, dpkg-query, sudo, cmake and
python3 write down what they were asked. Run as:

    python3 bench_run_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

SOURCE = None

# Every tool reads as missing, so a run that gets past its arguments installs.
STAND_INS = {
    "dpkg-query": 'printf "deinstall ok config-files"\n',
    "apt-get": 'echo "apt-get $*" >> "$BENCH_TEST_LOG"\n',
    "sudo": 'exec "$@"\n',
    "cmake": 'echo "cmake $*" >> "$BENCH_TEST_LOG"\n',
    "python3": 'echo "python3 $*" >> "$BENCH_TEST_LOG"\n',
}

# name, arguments, exit status, what it prints (on either stream), whether it installs
CASES = [
    ("help", ["--help"], 0, "usage: bench/sync/run", False),
    ("short_help", ["-h"], 0, "usage: bench/sync/run", False),
    ("help_after_other_arguments", ["--runs", "5", "--only=B3", "--help"], 0, "usage: bench/sync/run", False),
    ("unknown_argument", ["--frobnicate"], 2, "unknown argument: --frobnicate", False),
    ("missing_value", ["--runs"], 2, "--runs needs a value", False),
    ("runs_not_a_count", ["--runs", "0"], 2, "--runs takes a whole number", False),
    ("scale_not_a_number", ["--scale=abc"], 2, "--scale takes a number", False),
    ("scale_zero", ["--scale", "0.0"], 2, "--scale takes a number", False),
    ("only_unknown_scenario", ["--only", "B3,B5"], 2, "--only takes names", False),
    ("driver_is_the_scripts_own", ["--driver", "/bin/true"], 2, "unknown argument: --driver", False),
    ("a_run", ["--only=B3", "--runs", "2", "--scale", "0.25"], 0, "installing:", True),
]


class BenchRun(unittest.TestCase):
    def run_bench(self, args):
        folder = Path(tempfile.mkdtemp(prefix="bench-run-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(folder)])
        bin_dir = folder / "bin"
        bin_dir.mkdir()
        for name, body in STAND_INS.items():
            path = bin_dir / name
            path.write_text("#!/bin/sh\n" + body)
            path.chmod(0o755)
        log = folder / "asked"
        log.touch()
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "BENCH_TEST_LOG": str(log),
               "ORVEX_BENCH_BUILD": str(folder / "build"), "HOME": str(folder)}
        done = subprocess.run(["sh", os.path.join(SOURCE, "bench", "sync", "run"), *args], env=env,
                              capture_output=True, text=True, timeout=30)
        return done, log.read_text().splitlines()

    def test_arguments_come_before_the_install(self):
        for name, args, status, says, installs in CASES:
            with self.subTest(name):
                done, asked = self.run_bench(args)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(says, done.stdout + done.stderr)
                if not installs:
                    self.assertEqual(asked, [], f"{shlex.join(args)} started a tool")
                    continue
                apt = [line for line in asked if line.startswith("apt-get ")]
                self.assertEqual(len(apt), 1, asked)
                words = apt[0].split()
                self.assertIn("install", words)
                # A bounded wait for another apt's lock, given before the command.
                self.assertIn("DPkg::Lock::Timeout=300", words, apt[0])
                self.assertLess(words.index("DPkg::Lock::Timeout=300"), words.index("install"), apt[0])
                body = [line for line in asked if line.startswith("python3 ")]
                self.assertEqual(len(body), 1, asked)
                self.assertTrue(body[0].endswith(" --only B3 --runs 2 --scale 0.25"), body[0])


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__])
