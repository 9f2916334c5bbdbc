"""scripts/test's run as an ordinary account, from a copy of scripts/ whose set-up and build only
note that they were called, against build folders whose CTest files hold small shell tests: one
notes who ran it, one fails only as an ordinary account, one skips for root. Needs root (the
account's runs):

    python3 test_script_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

from processes import default_signals, for_load  # noqa: E402  (after the line above, so nothing is cached)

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
NEEDS_ROOT = ("needs_root", "unit", '[ "$(id -u)" = 0 ] || { echo "needs root to connect as another account"; exit 77; }')
SKIPS_FOR_A_PLAYER = ("skips_for_a_player", "unit", '[ "$(id -u)" = 0 ] || exit 77')
IN_A_FOLDER = ("in_a_folder", "integration", "true")
# scripts/test as root in a container: without CAP_SYS_ADMIN, so no mount namespace can be made.
NO_SYS_ADMIN = ["setpriv", "--bounding-set", "-sys_admin"]
# A signal ends scripts/test within this, on a machine not loaded beyond its processors
# (for_load stretches it on one that is); it takes well under a second.
ENDS_WITHIN = 10


def ctest_file(folder, tests, record):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        for name, labels, script in tests:
            f.write(f'add_test([=[{name}]=] "/bin/sh" "-c" [=[RECORD={record}; {script}]=])\n'
                    f'set_tests_properties([=[{name}]=] PROPERTIES LABELS "{labels}" SKIP_RETURN_CODE 77'
                    f' WORKING_DIRECTORY "{folder}" TIMEOUT 60)\n')


def left_by_another_account(tree):
    """The account's CTest folder as a run of an account of another uid left it."""
    folder = os.path.join(tree, "build", "Testing", ACCOUNT)
    os.makedirs(os.path.join(folder, "Testing", "Temporary"))
    with open(os.path.join(folder, "Testing", "Temporary", "LastTest.log"), "w") as f:
        f.write("an old run\n")
    for at, folders, files in os.walk(folder):
        for name in [at, *(os.path.join(at, n) for n in files)]:
            os.chown(name, 54321, 54321)


def closed_as_by_umask_026(folder):
    """`folder` as a build made with umask 026 leaves it: files 0640, folders 0751."""
    for at, folders, files in os.walk(folder):
        os.chmod(at, 0o751)
        for name in files:
            os.chmod(os.path.join(at, name), 0o640)


def read_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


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
        # The clang whose symbolizer scripts/test names, whatever the machine has.
        self.llvm = os.path.join(self.root, "llvm")
        for tool in ("usr/lib/llvm-16/bin/llvm-symbolizer", "usr/bin/clang++-16"):
            os.makedirs(os.path.dirname(os.path.join(self.llvm, tool)), exist_ok=True)
            with open(os.path.join(self.llvm, tool), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(self.llvm, tool), 0o755)

    def tree(self, parent, plain_tests):
        """A checkout under `parent` with scripts/test, its stand-ins and the build folders."""
        tree = os.path.join(parent, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        for name in ("test", "test-account", "process-group", "llvm"):
            shutil.copy2(os.path.join(SOURCE, "scripts", name), os.path.join(tree, "scripts", name))
        for name in ("setup", "build"):
            with open(os.path.join(tree, "scripts", name), "w") as f:
                f.write(NOTING_STEP)
            os.chmod(os.path.join(tree, "scripts", name), 0o755)
        ctest_file(os.path.join(tree, "build"), plain_tests, self.record)
        for folder in ("build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"):
            ctest_file(os.path.join(tree, folder), [("stress_e2e.a_road", "unit;e2e", f"echo {folder} >>$RECORD")], self.record)
        return tree

    def scripts_test(self, tree, wrapper=(), **env):
        for path in (self.record, self.calls):
            with open(path, "w"):
                pass
            os.chmod(path, 0o666)
        done = subprocess.run([*wrapper, os.path.join(tree, "scripts", "test")], capture_output=True, text=True,
                              timeout=for_load(WAIT), stdin=subprocess.DEVNULL,
                              env=dict(os.environ, TEST_SCRIPT_CALLS=self.calls, llvm_prefix=self.llvm, **env))
        with open(self.record) as f:
            return done, f.read().splitlines()

    def test_the_plain_trees_tests_run_once_more_as_an_ordinary_account(self):
        said = "== tests (plain build as the ordinary account orvex-tests: unit, integration)"
        # name, the plain tree's tests, the mode of the tree's parent folder, what else the tree
        # holds, what scripts/test runs under, whether it passes, the failures listed at its end
        cases = [
            ("all pass", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o755, None, (), 0, []),
            ("a check only root passes", [PASSES, FAILS_AS_ACCOUNT, SKIPS_FOR_ROOT], 0o755, None, (), 1,
             ["== failed in build as orvex-tests:", "2:fails_for_a_player"]),
            # As a checkout under /root: the account sees the folder open in its run's own view.
            ("the tree in a folder closed to others", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o700, None, (), 0, []),
            # A root container: with no folder to open, no mount namespace is needed.
            ("without CAP_SYS_ADMIN", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o755, None, NO_SYS_ADMIN, 0, []),
            # The account made again, or a build reused: its CTest folder is made anew.
            ("a CTest folder left by an account of another uid", [PASSES, SKIPS_FOR_ROOT, PAGE], 0o755,
             left_by_another_account, (), 0, []),
        ]
        for name, tests, mode, prepare, wrapper, status, listed in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.root)
                os.chmod(parent, mode)
                tree = self.tree(parent, tests)
                if prepare:
                    prepare(tree)
                done, record = self.scripts_test(tree, wrapper)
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

    def test_the_account_running_fewer_tests_than_root_fails_the_phase(self):
        def closed_folder(tree):
            # A folder's CTest file the account can't read: its tests are not found.
            build = os.path.join(tree, "build")
            ctest_file(os.path.join(build, "folder"), [IN_A_FOLDER], self.record)
            with open(os.path.join(build, "CTestTestfile.cmake"), "a") as f:
                f.write('subdirs("folder")\n')
            os.chmod(os.path.join(build, "folder", "CTestTestfile.cmake"), 0o640)

        fewer = "== 1 of the tests root ran did not run as the ordinary account, and none of them said it needs root:"
        # name, the plain tree's tests, what else is done to the tree, whether scripts/test passes,
        # what it says
        cases = [
            ("the tree built with umask 026", [PASSES, FAILS_AS_ACCOUNT], lambda tree: closed_as_by_umask_026(
                os.path.join(tree, "build")), 1, ["No tests were found!!!", "== 2 of the tests root ran did not run",
                                                  "  notes_who_runs_it", "  fails_for_a_player"]),
            ("a folder's CTest file closed to others", [PASSES], closed_folder, 1, [fewer, "  in_a_folder"]),
            ("a test that skips for a player without a word why", [PASSES, SKIPS_FOR_A_PLAYER], None, 1,
             [fewer, "  skips_for_a_player"]),
            ("a test that says it needs root", [PASSES, NEEDS_ROOT], None, 0, []),
            ("a test that skips for root", [PASSES, SKIPS_FOR_ROOT], None, 0, []),
        ]
        for name, tests, prepare, status, said in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.root)
                os.chmod(parent, 0o755)
                tree = self.tree(parent, tests)
                if prepare:
                    prepare(tree)
                done, record = self.scripts_test(tree)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                for line in said:
                    self.assertIn(line, done.stdout + done.stderr)
                if status:
                    self.assertIn(f"== failed in build as {ACCOUNT}:", done.stdout)
                else:
                    self.assertNotIn("did not run as the ordinary account", done.stdout)
                self.assertEqual(record[-4:], ["build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"])

    def test_a_signal_ends_the_phase_all_it_started_and_its_folders(self):
        # name, the phase the signal comes in, the signal, scripts/test's status
        cases = [
            ("TERM during root's phase", "root", signal.SIGTERM, 143),
            ("TERM during the account's", "account", signal.SIGTERM, 143),
            ("INT during the account's", "account", signal.SIGINT, 130),
            ("HUP during the account's", "account", signal.SIGHUP, 129),
        ]
        for name, phase, sig, status in cases:
            with self.subTest(name):
                tree, token, _ = self.waiting_tree(phase)
                test, home, tmp = self.started(tree, token, stdout=subprocess.PIPE, text=True)
                started = time.monotonic()
                test.send_signal(sig)
                ends_within = for_load(ENDS_WITHIN)
                try:
                    output, _ = test.communicate(timeout=ends_within)
                except subprocess.TimeoutExpired:
                    self.fail(f"scripts/test did not end within {ends_within:.1f} s of {sig.name}")
                took = time.monotonic() - started
                self.assertEqual(test.returncode, status, output)
                self.assertEqual(self.with_token(token), [], "left running")
                if phase == "account":
                    self.assertFalse(os.path.exists(os.path.dirname(home)) or os.path.exists(tmp), (home, tmp))
                print(f"{sig.name} during {phase}'s phase: scripts/test ended in {took:.2f} s", file=sys.stderr)

    def test_a_phase_whose_first_process_dies_takes_what_it_started_with_it(self):
        # Its first process killed from outside (a stray kill, the out-of-memory killer) while its
        # ctest and test run on: the phase fails, and nothing of it outlives scripts/test.
        for phase in ("root", "account"):
            with self.subTest(phase):
                tree, token, parent = self.waiting_tree(phase)
                # Its output goes to a file: a pipe would stay open while anything of the phase lives on.
                output_path = os.path.join(parent, "output")
                with open(output_path, "w") as output_file:
                    test, home, tmp = self.started(tree, token, stdout=output_file)
                # The phase's first process leads the group its test's own child is in. The test
                # notes its start as it forks that child, which may not have become sleep yet.
                def sleeping():
                    return [pid for pid in self.with_token(token)
                            if read_cmdline(pid).split(b"\0")[:2] == [b"sleep", f"601.{token}".encode()]]
                child = sleeping()
                deadline = time.monotonic() + for_load(ENDS_WITHIN)
                while not child and time.monotonic() < deadline:
                    time.sleep(0.05)
                    child = sleeping()
                self.assertEqual(len(child), 1, child)
                os.kill(os.getpgid(child[0]), signal.SIGKILL)
                ends_within = for_load(ENDS_WITHIN)
                try:
                    test.wait(ends_within)
                except subprocess.TimeoutExpired:
                    self.fail(f"scripts/test did not end within {ends_within:.1f} s of its phase's end")
                with open(output_path) as f:
                    output = f.read()
                self.assertNotEqual(test.returncode, 0, output)
                deadline = time.monotonic() + 2
                while self.with_token(token) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.with_token(token), [], "left running")
                if phase == "account":
                    self.assertFalse(os.path.exists(os.path.dirname(home)) or os.path.exists(tmp), (home, tmp))

    def test_the_end_of_a_run_looks_again_while_an_exec_is_under_way(self):
        # A process of the run inside its exec (a test's child started as the signal came) shows
        # no mark for an instant. Stand-ins: the first look for the mark finds none while such a
        # process is inside its exec, which then shows the mark.
        token = f"{os.getpid()}{len(os.listdir(self.root))}"
        script = r"""
            source "$1/scripts/test-account"
            folder=$2 token=$3
            grep() {
              if [[ ! -e $folder/looked ]]; then
                touch "$folder/looked"
                ( exec env "$test_account_mark" sleep "602.$token" ) >/dev/null 2>&1 &
                until command grep -qzxF -- "$test_account_mark" "/proc/$!/environ" 2>/dev/null; do sleep 0.01; done
                return 1
              fi
              command grep "$@"
            }
            eval "seen_$(declare -f exec_under_way)"
            exec_under_way() {
              [[ ! -e $folder/asked ]] || { seen_exec_under_way; return; }
              touch "$folder/asked"
            }
            test_account_end "$test_account_mark"
            [[ -e $folder/looked ]] || echo "the stand-in look was not asked"
            """
        self.addCleanup(self.end_token, token)
        folder = tempfile.mkdtemp(dir=self.root)
        try:
            done = subprocess.run(["bash", "-c", script, "bash", SOURCE, folder, token],
                                  capture_output=True, text=True, timeout=for_load(ENDS_WITHIN))
        except subprocess.TimeoutExpired:
            self.fail("the run's end did not end")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(self.with_token(token), [], "left running")

    def waiting_tree(self, phase):
        """A tree whose one test, in PHASE ("root" or "account"), notes who runs it, its HOME and
        TMPDIR, and the processes it starts (one in a session of its own), then waits; in the other
        phase it passes. The tree, the token its processes carry and the folder that holds it."""
        token = f"{os.getpid()}{len(os.listdir(self.root))}"
        waits = '[ "$(id -u)" = 0 ]' if phase == "root" else '[ "$(id -u)" != 0 ]'
        waiting = ("waits", "unit", f'{waits} || exit 0; echo "$(id -u) $HOME $TMPDIR" >>"$RECORD"; '
                                    f'setsid sleep 600.{token} & sleep 601.{token} & echo started >>"$RECORD"; wait')
        parent = tempfile.mkdtemp(dir=self.root)
        os.chmod(parent, 0o755)
        tree = self.tree(parent, [waiting])
        for path in (self.record, self.calls):
            with open(path, "w"):
                pass
            os.chmod(path, 0o666)
        return tree, token, parent

    def started(self, tree, token, **output):
        """Starts the tree's scripts/test and waits until its test started: the process, and the
        HOME and TMPDIR the test noted."""
        test = subprocess.Popen([os.path.join(tree, "scripts", "test")], stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL,
                                env=dict(os.environ, TEST_SCRIPT_CALLS=self.calls, llvm_prefix=self.llvm),
                                preexec_fn=default_signals, **output)
        self.addCleanup(self.end_token, token)
        self.addCleanup(test.kill)
        deadline = time.monotonic() + for_load(WAIT)
        while "started" not in self.read_record() and test.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("started", self.read_record(), "the test never started")
        home, tmp = self.read_record().split()[1:3]
        return test, home, tmp

    def read_record(self):
        with open(self.record) as f:
            return f.read()

    @staticmethod
    def with_token(token):
        """The processes whose command line holds `token`."""
        return [int(pid) for pid in filter(str.isdigit, os.listdir("/proc")) if token.encode() in read_cmdline(pid)]

    def end_token(self, token):
        for pid in self.with_token(token):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def test_where_no_account_can_run_them_it_says_so_and_goes_on(self):
        stand_ins = os.path.join(self.root, "stand-ins")
        os.mkdir(stand_ins)
        with open(os.path.join(stand_ins, "useradd"), "w") as f:
            f.write("#!/bin/sh\necho 'useradd: cannot lock /etc/passwd; try again later.' >&2\nexit 1\n")
        os.chmod(os.path.join(stand_ins, "useradd"), 0o755)
        missing = f"orvex-missing-{os.getpid()}"
        # name, a test program of the tree closed to others, the mode of the tree's parent folder,
        # what scripts/test runs under, its environment, what it says
        cases = [
            ("a test program closed to others", "closed-program", 0o755, (), {},
             "== the tests as an ordinary account are not run: {ACCOUNT} can't reach {program}: {program} (mode 700) "
             "is closed to other accounts"),
            ("no account, and none can be made", None, 0o755, (),
             {"ORVEX_TEST_ACCOUNT": missing, "PATH": stand_ins + os.pathsep + os.environ["PATH"]},
             f"== the tests as an ordinary account are not run: there is no account {missing}, and useradd could not "
             "make it: useradd: cannot lock /etc/passwd; try again later."),
            # A root container with the checkout under /root: what failed is named.
            ("a folder to open, without CAP_SYS_ADMIN", None, 0o700, NO_SYS_ADMIN, {},
             "== the tests as an ordinary account are not run: {ACCOUNT} can't reach {build}: {parent} (mode 700) is "
             "closed to other accounts, and no mount namespace can be made to open it in: unshare: unshare failed: "
             "Operation not permitted"),
        ]
        for name, closed_program, mode, wrapper, env, said in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(dir=self.root)
                os.chmod(parent, mode)
                tree = self.tree(parent, [PASSES, FAILS_AS_ACCOUNT])
                if closed_program:
                    program = os.path.join(tree, closed_program)
                    with open(program, "w") as f:
                        f.write("#!/bin/sh\nexit 0\n")
                    os.chmod(program, 0o700)
                    with open(os.path.join(tree, "build", "CTestTestfile.cmake"), "a") as f:
                        f.write(f'add_test([=[a_closed_program]=] "{program}")\n'
                                f'set_tests_properties([=[a_closed_program]=] PROPERTIES LABELS "unit" TIMEOUT 60)\n')
                said = said.format(ACCOUNT=ACCOUNT, program=closed_program and program, parent=parent,
                                   build=os.path.join(tree, "build"))
                done, record = self.scripts_test(tree, wrapper, **env)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(said + "\n", done.stdout)
                self.assertEqual(record[-4:], ["build-asan", "build-asan/tests/e2e", "build-tsan", "build-tsan/tests/e2e"])
                self.assertEqual(len(record), 5, record)

    def test_runs_at_once_make_the_account_once_and_each_runs_as_it(self):
        # Against a copy of /etc, in a mount namespace of this test's own: the machine's accounts
        # stay as they are.
        etc = os.path.join(self.root, "etc")
        subprocess.run(["cp", "-a", "/etc", etc], check=True, timeout=for_load(WAIT))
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
                  test_account_ready "$2" && test_account_run id -u || echo "not ready: $test_account_why"' \
                  bash "$2" "$3" >"$4/$round-$run" 2>&1 &
              done
              wait
              grep "^orvex-at-once-$round:" /etc/passwd | cut -d: -f3 >"$4/$round"
            done"""
        subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c", driver, "bash",
                        etc, SOURCE, build, out, str(rounds), str(runs)], check=True, timeout=for_load(WAIT))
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
