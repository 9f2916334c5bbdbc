"""scripts/process-group's view of a process group: which groups still run, and a wait on one
that ends when the group does, or when its time is up by the clock; and whether some process is
inside an exec. Run as:

    python3 process_group_test.py --source SOURCE_TREE [unittest arguments]"""

import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

from processes import for_load  # noqa: E402  (after the line above, so nothing is cached)

SOURCE = None
# What a group that has ended takes to be seen as ended, and what a wait may take past its time.
PROMPTLY = 3

# A process whose main thread ends while another thread waits until its standard input closes.
MAIN_THREAD_ENDS = """
import ctypes, sys, threading
threading.Thread(target=sys.stdin.read).start()
ctypes.CDLL(None).pthread_exit(None)
"""


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rpartition(") ")[2].split()[0]


class ProcessGroup(unittest.TestCase):
    def helper(self, script, timeout):
        """`script` run by bash with scripts/process-group sourced; its status and how long it took."""
        started = time.monotonic()
        try:
            done = subprocess.run(["bash", "-c", f'source "$1"/scripts/process-group\n{script}', "bash", SOURCE],
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"still waiting after {timeout:.1f} s: {script}")
        self.assertEqual(done.stderr, "")
        return done.returncode, time.monotonic() - started

    def group(self, commands, **kwargs):
        """The processes of `commands` in one new process group; the group's id. They are ended and
        reaped after the test."""
        started = []
        for command in commands:
            started.append(subprocess.Popen(command, process_group=started[0].pid if started else 0, **kwargs))
        for process in started:
            self.addCleanup(process.wait, 60)
            self.addCleanup(lambda p=process: p.poll() is None and p.kill())
            if process.stdin:
                self.addCleanup(process.stdin.close)
        return started[0].pid, started

    def until(self, what, test):
        deadline = time.monotonic() + for_load(PROMPTLY)
        while not test():
            self.assertLess(time.monotonic(), deadline, f"no {what}")
            time.sleep(0.01)

    def test_a_group_runs_while_any_thread_of_it_does(self):
        sleeper = ["sleep", "600"]
        ends = ["true"]
        thread_stays = [sys.executable, "-c", MAIN_THREAD_ENDS]

        def zombies(processes):
            return all(state(p.pid) == "Z" for p in processes)

        def reaped(processes):
            for p in processes:
                p.wait(60)
            return True

        def main_thread_ended(processes):
            return state(processes[0].pid) == "Z" and len(os.listdir(f"/proc/{processes[0].pid}/task")) == 2

        # name, the group's commands, what is so before the test looks, whether the group runs
        cases = [
            ("one member sleeps", [ends, sleeper, ends], None, True),
            ("every member ended but none is reaped", [ends, ends, ends], zombies, False),
            ("every member ended and was reaped", [ends, ends], reaped, False),
            ("a main thread ended while another thread runs", [thread_stays], main_thread_ended, True),
        ]
        for name, commands, ready, runs in cases:
            with self.subTest(name):
                group, processes = self.group(commands, stdin=subprocess.PIPE)
                if ready:
                    self.until(ready.__name__, lambda: ready(processes))
                status, _ = self.helper(f"group_runs {group}", for_load(PROMPTLY))
                self.assertEqual(status, 0 if runs else 1)
                # A wait of a second: to its end for a group that runs, at once for one that ended.
                status, took = self.helper(f"wait_group_ended {group} 1", for_load(1 + PROMPTLY))
                self.assertEqual(status, 1 if runs else 0)
                if runs:
                    self.assertGreaterEqual(took, 1)
                if commands == [thread_stays]:
                    # Its last thread ends, and with it the process.
                    processes[0].stdin.close()
                    status, _ = self.helper(f"wait_group_ended {group} 5", for_load(PROMPTLY))
                    self.assertEqual(status, 0)

    def test_a_wait_ends_when_its_time_is_up_however_slow_each_look_is(self):
        group, _ = self.group([["sleep", "600"]])
        # A loaded machine: each pause between looks takes far longer than asked.
        # Counted in looks, a wait of 1 s would take 50 of them, 25 s.
        status, took = self.helper(f"sleep() {{ command sleep 0.5; }}\nwait_group_ended {group} 1", for_load(2.5))
        self.assertEqual(status, 1)
        self.assertGreaterEqual(took, 1)
        print(f"a wait of 1 s with slow pauses took {took:.2f} s", file=sys.stderr)

    def test_a_process_inside_its_exec_is_seen_so(self):
        # Processes that exec again and again: a look finds one of them inside its exec soon.
        again = 'exec sh -c "$0" "$0"'
        self.group([["sh", "-c", again, again]] * 4)
        status, took = self.helper("until exec_under_way; do :; done", for_load(PROMPTLY))
        self.assertEqual(status, 0)
        print(f"an exec under way was seen in {took:.2f} s", file=sys.stderr)

    def test_a_process_that_ends_as_it_is_looked_at_is_passed_over_quietly(self):
        # One ends right after the look read its state: its other files are gone by the next read.
        script = r"""
            sleep 600 &
            ending=$!
            read() {
              builtin read "$@"
              local status=$?
              if [[ $line == "$ending "* ]]; then
                kill -KILL "$ending" && wait "$ending"
              fi 2>/dev/null
              return $status
            }
            # A look that finds another process inside its exec ends before it reaches this one.
            while [[ -e /proc/$ending ]]; do exec_under_way || true; done"""
        status, _ = self.helper(script, for_load(PROMPTLY))
        self.assertEqual(status, 0)

    def test_no_process_outside_an_exec_is_seen_so(self):
        # In a process namespace of its own, where nothing but what the test starts runs: a zombie
        # and a process started without an environment show none for good, and are no exec.
        script = r"""
            source "$1"/scripts/process-group
            env -i sleep 600 &
            sh -c 'sleep 0 & exec sleep 600' &
            zombie=
            for round in {1..1000}; do
              for stat in /proc/[0-9]*/stat; do
                read -r line <"$stat" && [[ ${line##*) } == Z* ]] && zombie=1
              done
              [[ -z $zombie ]] || break
              sleep 0.01
            done
            [[ -n $zombie ]] || { echo "no zombie"; exit 2; }
            exec_under_way && echo "an exec under way" || echo "none"
            kill %1 %2"""
        command = ["bash", "-c", script, "bash", SOURCE]
        done = None
        for user in ([], ["--user", "--map-root-user"]):
            try:
                done = subprocess.run(["unshare", *user, "--pid", "--fork", "--mount-proc", *command],
                                      capture_output=True, text=True, timeout=for_load(30))
            except subprocess.TimeoutExpired:
                self.fail("the look in a namespace of its own did not end")
            if done.returncode == 0:
                break
        if done.returncode != 0 and "unshare" in done.stderr:
            self.skipTest(f"no process namespace can be made here: {done.stderr.strip()}")
        self.assertEqual((done.returncode, done.stdout), (0, "none\n"), done.stderr)


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__])
