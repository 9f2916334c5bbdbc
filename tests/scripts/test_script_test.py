"""scripts/test's run as an ordinary account, from a copy of scripts/ whose set-up and build only
note that they were called, against build folders whose CTest files hold small shell tests: one
notes who ran it, one fails only as an ordinary account, one skips for root. Needs root (the
account's runs):

    python3 test_script_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

SOURCE = None
WAIT = 120
ACCOUNT = "orvex-tests"

NOTING_STEP = """#!/bin/sh
echo "$(basename "$0") $*" >>"$TEST_SCRIPT_CALLS"
"""

# A shell test for a CTest file: its name, labels, script; with the variable RECORD set to a
# file any account may append to.
PASSES = ("notes_who_runs_it", "unit", 'echo "$(id -u) $HOME $TMPDIR" >>"$RECORD"; touch "$HOME/h" "$TMPDIR/t"')
FAILS_AS_ACCOUNT = ("fails_for_a_player", "integration", 'echo "a player may not"; [ "$(id -u)" = 0 ]')
SKIPS_FOR_ROOT = ("skips_for_root", "integration", '[ "$(id -u)" = 0 ] && exit 77; echo "$(id -u) skipped for root" >>"$RECORD"')
PAGE = ("a_page_test", "page", 'echo "page $(id -u)" >>"$RECORD"')


def ctest_file(folder, tests, record):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        for name, labels, script in tests:
            f.write(f'add_test([=[{name}]=] "/bin/sh" "-c" [=[RECORD={record}; {script}]=])\n'
                    f'set_tests_properties([=[{name}]=] PROPERTIES LABELS "{labels}" SKIP_RETURN_CODE 77'
                    f' WORKING_DIRECTORY "{folder}" TIMEOUT 60)\n')


def owners(folder):
    found = set()
    for at, folders, files in os.walk(folder):
        for name in [at, *(os.path.join(at, n) for n in files)]:
            found.add(os.lstat(name).st_uid)
    return found


class TestScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-test-script-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.record = os.path.join(self.root, "record")
        self.calls = os.path.join(self.root, "calls")

    def tree(self, parent, plain_tests):
        """A checkout under `parent` with scripts/test, its stand-ins and the build folders."""
        tree = os.path.join(parent, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        for name in ("test", "test-account"):
            shutil.copy2(os.path.join(SOURCE, "scripts", name), os.path.join(tree, "scripts", name))
        for name in ("setup", "build"):
            with open(os.path.join(tree, "scripts", name), "w") as f:
                f.write(NOTING_STEP)
            os.chmod(os.path.join(tree, "scripts", name), 0o755)
        ctest_file(os.path.join(tree, "build"), plain_tests, self.record)
        for folder in ("build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"):
            ctest_file(os.path.join(tree, folder), [("stress_e2e.a_road", "unit;e2e", f"echo {folder} >>$RECORD")], self.record)
        return tree

    def scripts_test(self, tree, **env):
        for path in (self.record, self.calls):
            with open(path, "w"):
                pass
            os.chmod(path, 0o666)
        done = subprocess.run([os.path.join(tree, "scripts", "test")], capture_output=True, text=True, timeout=WAIT,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, TEST_SCRIPT_CALLS=self.calls, **env))
        with open(self.record) as f:
            return done, f.read().splitlines()

    def test_the_plain_trees_tests_run_once_more_as_an_ordinary_account(self):
        said = "== tests (plain build as the ordinary account orvex-tests: unit, integration)"
        # name, the plain tree's tests, whether scripts/test passes, the failures listed at its end
        # name, the plain tree's tests, the mode of the tree's parent folder, whether scripts/test
        # passes, the failures listed at its end
        cases = [
            ("all pass", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o755, 0, []),
            ("a check only root passes", [PASSES, FAILS_AS_ACCOUNT, SKIPS_FOR_ROOT], 0o755, 1,
             ["== failed in build as orvex-tests:", "2:fails_for_a_player"]),
            # As a checkout under /root: the account sees the folder open in its run's own view.
            ("the tree in a folder closed to others", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o700, 0, []),
        ]
        for name, tests, mode, status, listed in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.root)
                os.chmod(parent, mode)
                tree = self.tree(parent, tests)
                done, record = self.scripts_test(tree)
                self.assertEqual(os.stat(parent).st_mode & 0o7777, mode)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(said, done.stdout)
                account = pwd.getpwnam(ACCOUNT).pw_uid
                self.assertNotEqual(account, 0)
                # Root's run, then the account's, which skips nothing of root's and runs what
                # root skips, with a HOME and TMPDIR of its own that go after; then the rest.
                by_root = [line for line in record if line.startswith("0 ") or line == "page 0"]
                by_account = [line for line in record if line.startswith(f"{account} ")]
                self.assertEqual(record[:len(by_root)], by_root)
                self.assertEqual(len(by_root), 2 if PAGE in tests else 1, record)
                self.assertEqual(record[len(by_root):len(by_root) + 2], by_account)
                self.assertEqual(len(by_account), 2, record)
                self.assertIn(f"{account} skipped for root", by_account)
                home, tmp = next(line for line in by_account if "skipped" not in line).split()[1:]
                self.assertNotEqual(home, tmp)
                self.assertFalse(os.path.exists(home) or os.path.exists(tmp))
                self.assertEqual(record[-4:], ["build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"])
                self.assertNotIn(f"page {account}", record)
                # The account's failures at the end, as the others'.
                end = done.stdout.splitlines()[-len(listed):] if listed else []
                self.assertEqual(end, listed)
                # The tree stays root's; the account writes only in a Testing folder of its own.
                self.assertEqual(owners(os.path.join(tree, "scripts")), {0})
                build = os.path.join(tree, "build")
                self.assertEqual(owners(os.path.join(build, "Testing")) - {0}, {account})
                self.assertEqual(owners(os.path.join(build, "Testing", ACCOUNT)), {account})
                self.assertEqual(os.stat(os.path.join(build, "Testing", "Temporary")).st_uid, 0)

    def test_where_no_account_can_run_them_it_says_so_and_goes_on(self):
        stand_ins = os.path.join(self.root, "stand-ins")
        os.mkdir(stand_ins)
        with open(os.path.join(stand_ins, "useradd"), "w") as f:
            f.write("#!/bin/sh\necho 'useradd: cannot lock /etc/passwd; try again later.' >&2\nexit 1\n")
        os.chmod(os.path.join(stand_ins, "useradd"), 0o755)
        missing = f"orvex-missing-{os.getpid()}"
        # name, the tree's parent folder, scripts/test's environment, what it says
        # name, a test program of the tree closed to others, scripts/test's environment, what it says
        cases = [
            ("a test program closed to others", "closed-program", {},
             "== the tests as an ordinary account are not run: {ACCOUNT} can't reach {program}: {program} (mode 700) "
             "is closed to other accounts"),
            ("no account, and none can be made", None,
             {"ORVEX_TEST_ACCOUNT": missing, "PATH": stand_ins + os.pathsep + os.environ["PATH"]},
             f"== the tests as an ordinary account are not run: there is no account {missing}, and useradd could not "
             "make it: useradd: cannot lock /etc/passwd; try again later."),
        ]
        for name, closed_program, env, said in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.root)
                os.chmod(parent, 0o755)
                tree = self.tree(parent, [PASSES, FAILS_AS_ACCOUNT])
                if closed_program:
                    program = os.path.join(tree, closed_program)
                    with open(program, "w") as f:
                        f.write("#!/bin/sh\nexit 0\n")
                    os.chmod(program, 0o700)
                    with open(os.path.join(tree, "build", "CTestTestfile.cmake"), "a") as f:
                        f.write(f'add_test([=[a_closed_program]=] "{program}")\n'
                                f'set_tests_properties([=[a_closed_program]=] PROPERTIES LABELS "unit" TIMEOUT 60)\n')
                    said = said.format(ACCOUNT=ACCOUNT, program=program)
                done, record = self.scripts_test(tree, **env)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(said + "\n", done.stdout)
                self.assertEqual(record[-4:], ["build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"])
                self.assertEqual(len(record), 5, record)

    def test_runs_at_once_make_the_account_once_and_each_runs_as_it(self):
        # Against a copy of /etc, in a mount namespace of this test's own: the machine's accounts
        # stay as they are.
        etc = os.path.join(self.root, "etc")
        subprocess.run(["cp", "-a", "/etc", etc], check=True, timeout=WAIT)
        build = os.path.join(self.root, "build")
        ctest_file(build, [], self.record)
        out = os.path.join(self.root, "out")
        os.mkdir(out)
        rounds, runs = 6, 4
        driver = r"""
            mount --bind "$1" /etc
            for ((round = 1; round <= $5; round++)); do
              for ((run = 1; run <= $6; run++)); do
                ORVEX_TEST_ACCOUNT=orvex-at-once-$round bash -c '
                  source "$1/scripts/test-account"
                  test_account_ready "$2" && test_account_run "$2" id -u || echo "not ready: $test_account_why"' \
                  bash "$2" "$3" >"$4/$round-$run" 2>&1 &
              done
              wait
              grep "^orvex-at-once-$round:" /etc/passwd | cut -d: -f3 >"$4/$round"
            done"""
        subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c", driver, "bash",
                        etc, SOURCE, build, out, str(rounds), str(runs)], check=True, timeout=WAIT)
        for round in range(1, rounds + 1):
            with self.subTest(round=round):
                with open(os.path.join(out, str(round))) as f:
                    made = f.read().split()
                self.assertEqual(len(made), 1, made)
                for run in range(1, runs + 1):
                    with open(os.path.join(out, f"{round}-{run}")) as f:
                        said = f.read()
                    self.assertEqual(said.splitlines()[-1:], made, said)


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__], needs_root="scripts/test's run as an ordinary account needs root")
