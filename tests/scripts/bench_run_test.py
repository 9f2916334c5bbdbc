"""The benchmarks' scripts read their arguments before they install or build anything, and every
install of the project's scripts waits a bounded time for another apt's lock. Stand-ins for
apt-get, dpkg-query, sudo and the tools after the install write down what they were asked. Run as:

    python3 bench_run_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)
from processes import for_load  # noqa: E402

SOURCE = None

# The bounded wait for another apt's lock every install carries.
LOCK_WAIT = "DPkg::Lock::Timeout=300"

# Every tool reads as missing, so a run that gets past its arguments installs. What comes after
# the install stops it (cmake as BENCH_TEST_CMAKE says, the others at once) or writes it down.
STAND_INS = {
    "dpkg-query": 'printf "deinstall ok config-files"\n',
    "apt-get": 'echo "apt-get $*" >> "$BENCH_TEST_LOG"\n',
    "sudo": 'exec "$@"\n',
    "cmake": 'echo "cmake $*" >> "$BENCH_TEST_LOG"\nexit "${BENCH_TEST_CMAKE:-0}"\n',
    "python3": 'echo "python3 $*" >> "$BENCH_TEST_LOG"\n',
    "npm": 'echo "npm $*" >> "$BENCH_TEST_LOG"\nexit 97\n',
    "openssl": 'echo "openssl $*" >> "$BENCH_TEST_LOG"\nexit 97\n',
}

USAGE = "usage: bench/"
# name, script under bench/, arguments, exit status (None: stopped by a stand-in after the
# install), what it prints (on either stream), whether it installs
CASES = [
    ("sync_help", "sync", ["--help"], 0, USAGE, False),
    ("sync_short_help", "sync", ["-h"], 0, USAGE, False),
    ("sync_help_after_other_arguments", "sync", ["--runs", "5", "--only=B3", "--help"], 0, USAGE, False),
    ("sync_unknown_argument", "sync", ["--frobnicate"], 2, "unknown argument: --frobnicate", False),
    ("sync_missing_value", "sync", ["--runs"], 2, "--runs needs a value", False),
    ("sync_runs_not_a_count", "sync", ["--runs", "0"], 2, "--runs takes a whole number", False),
    ("sync_scale_not_a_number", "sync", ["--scale=abc"], 2, "--scale takes a number", False),
    ("sync_scale_zero", "sync", ["--scale", "0.0"], 2, "--scale takes a number", False),
    ("sync_only_unknown_scenario", "sync", ["--only", "B3,B5"], 2, "--only takes names", False),
    ("sync_driver_is_the_scripts_own", "sync", ["--driver", "/bin/true"], 2, "unknown argument: --driver", False),
    ("sync_a_run", "sync", ["--only=B3", "--runs", "2", "--scale", "0.25"], 0, "installing:", True),
    ("hash_help", "hash", ["--help"], 0, USAGE, False),
    ("hash_unknown_option", "hash", ["--frobnicate"], 2, "unknown option: --frobnicate", False),
    ("hash_two_files", "hash", ["a", "b"], 2, "one file at most", False),
    ("hash_a_run", "hash", [], None, "", True),
    ("json_help", "json", ["--help"], 0, USAGE, False),
    ("json_unknown_option", "json", ["-x"], 2, "unknown option: -x", False),
    ("json_two_folders", "json", ["a", "b"], 2, "one folder at most", False),
    ("json_a_run", "json", [], None, "", True),
    ("startup_help", "startup", ["--help"], 0, USAGE, False),
    ("startup_runs_not_a_count", "startup", ["many"], 2, "RUNS is a whole number", False),
    ("startup_a_run", "startup", ["1"], None, "", True),
]


class BenchRun(unittest.TestCase):
    def run_bench(self, script, args):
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
        # Only the sync benchmark is let past its build: its body is a stand-in.
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "BENCH_TEST_LOG": str(log), "TMPDIR": str(folder),
               "ORVEX_BENCH_BUILD": str(folder / "build"), "HOME": str(folder),
               "BENCH_TEST_CMAKE": "0" if script == "sync" else "97"}
        done = subprocess.run([os.path.join(SOURCE, "bench", script, "run"), *args], env=env,
                              capture_output=True, text=True, timeout=for_load(30))
        return done, log.read_text().splitlines()

    def test_arguments_come_before_the_install(self):
        for name, script, args, status, says, installs in CASES:
            with self.subTest(name):
                done, asked = self.run_bench(script, args)
                said = done.stdout + done.stderr
                if status is not None:
                    self.assertEqual(done.returncode, status, said)
                self.assertIn(says, said)
                if not installs:
                    self.assertEqual(asked, [], f"bench/{script}/run {shlex.join(args)} started a tool")
                    continue
                installs = [line for line in asked if line.startswith("apt-get ") and " install " in line]
                self.assertEqual(len(installs), 1, asked)
                words = installs[0].split()
                self.assertIn(LOCK_WAIT, words, installs[0])
                self.assertLess(words.index(LOCK_WAIT), words.index("install"), installs[0])
                if script == "sync":
                    body = [line for line in asked if line.startswith("python3 ")]
                    self.assertEqual(len(body), 1, asked)
                    self.assertTrue(body[0].endswith(" --only B3 --runs 2 --scale 0.25"), body[0])

    def test_every_install_waits_for_the_lock(self):
        """Each apt-get install the scripts run on this machine (not those in a fresh root, where
        no other apt runs) waits a bounded time for another apt's lock."""
        command = re.compile(r"apt-get\b.*\binstall -y")
        found = []
        # The scripts themselves, not what a benchmark's run left in its folders.
        for path in sorted([*Path(SOURCE, "scripts").glob("*"), *Path(SOURCE, "bench").glob("*/*")]):
            if not path.is_file() or path.suffix in (".md", ".py", ".cpp", ".txt"):
                continue
            try:
                lines = path.read_text().splitlines()
            except UnicodeDecodeError:
                continue
            for number, line in enumerate(lines, 1):
                if command.search(line) and "inside '" not in line:
                    found.append((f"{path.relative_to(SOURCE)}:{number}", line))
        self.assertIn("bench/sync/run", " ".join(where for where, _line in found))
        for where, line in found:
            with self.subTest(where):
                self.assertIn(LOCK_WAIT, line)


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__])
