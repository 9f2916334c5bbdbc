"""Real-window stress roads: many long commands at once from several threads while memory is
allocated and freed heavily, events and replies crossing to the window's loop, and the window
closing while answers are still owed. The program must end cleanly (status 0).
python3 stress_e2e.py --shell-program PATH --launcher PATH --fake-steam PATH [unittest arguments]"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WAIT, Desktop, Driver, ExitRecord, run_road, wait_for  # noqa: E402

SHELL_PROGRAM = None
LAUNCHER = None
FAKE_STEAM = None
ROUNDS = 4

# Fires every call of `calls` ([name, args] pairs) at once and answers, in order, each one's
# {"ok": value} or {"err": rejection}.
ALL_AT_ONCE = (
    "const [calls, done] = arguments;"
    "Promise.all(calls.map(([n, a]) => window.orvexShell.invoke(n, a === null ? undefined : a)"
    "  .then(v => ({ok: v === undefined ? null : v}), e => ({err: e})))).then(done);")

# Fires the calls without waiting for them, then closes the window from the page.
FIRE_AND_CLOSE = (
    "const [calls] = arguments;"
    "for (const [n, a] of calls) window.orvexShell.invoke(n, a === null ? undefined : a).catch(() => {});"
    "setTimeout(() => window.close(), 0);")


class Churn:
    """Other processes that allocate, touch and free memory in a loop, as a busy desktop does."""

    CODE = ("import sys\n"
            "size = int(sys.argv[1]) << 20\n"
            "while True:\n"
            "    block = bytearray(size)\n"
            "    for i in range(0, size, 4096): block[i] = 1\n"
            "    del block\n")

    def __init__(self, workers=2, megabytes=256):
        self.procs = [subprocess.Popen([sys.executable, "-c", self.CODE, str(megabytes)])
                      for _ in range(workers)]

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()


class StressTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start(self, program):
        record = ExitRecord(self.desktop, program)
        self.driver = Driver(self.desktop, os.path.join(self.desktop.root, "webdriver.log"))
        self.addCleanup(self.driver.close)
        self.driver.start(record.program)
        return record

    def all_at_once(self, calls):
        return self.driver.async_script(ALL_AT_ONCE, calls)

    def close_with_calls_owed(self, record, calls):
        self.driver.script(FIRE_AND_CLOSE, calls)
        status, log = record.status()
        self.assertEqual(status, 0, f"the program ended with status {status}:\n{log}")


class ShellStress(StressTest):
    def test_replies_and_events_cross_to_the_window_while_the_core_churns(self):
        record = self.start(SHELL_PROGRAM)
        self.assertTrue(self.driver.async_script(
            "const done = arguments[0]; window.__churn = 0; window.__bursts = [];"
            "Promise.all([window.orvexShell.listen('churn', () => window.__churn++),"
            " window.orvexShell.listen('burst', e => window.__bursts.push(e.payload))]).then(() => done(true));"))
        self.assertEqual(self.all_at_once([["churn", {"threads": 6}]]), [{"ok": None}])
        sent = 0
        for round_ in range(ROUNDS):
            calls = []
            for i in range(60):
                calls.append(["later", {"round": round_, "i": i, "ms": i % 7}])
                calls.append(["echo", {"round": round_, "i": i}])
                calls.append(["emit", {"event": "burst", "payload": sent}])
                sent += 1
            replies = self.all_at_once(calls)
            for (name, args), reply in zip(calls, replies):
                self.assertEqual(reply, {"ok": None if name == "emit" else args}, name)
        wait_for("every burst event", lambda: self.driver.script("return window.__bursts.length") == sent)
        self.assertEqual(sorted(self.driver.script("return window.__bursts")), list(range(sent)))
        self.assertGreater(self.driver.script("return window.__churn"), 0)
        # The window closes with answers owed and the churning threads still running.
        self.close_with_calls_owed(record, [["later", {"ms": i % 50}] for i in range(80)])


class LauncherStress(StressTest):
    def setUp(self):
        super().setUp()
        self.steam = self.desktop.fake_steam(FAKE_STEAM)
        churn = Churn()
        self.addCleanup(churn.close)

    def test_many_long_commands_at_once_while_memory_churns(self):
        record = self.start(LAUNCHER)
        library = os.path.join(self.desktop.root, "games", "SteamLibrary")
        expected = {
            "detect_arma": self.steam["arma_exe"],
            "workshop_dirs": [os.path.join(library, "steamapps/workshop/content/107410")],
            "list_profiles": [],
        }
        names = ["detect_arma", "workshop_dirs", "proton_status", "list_profiles", "sessions", "app_state"]
        first = {}
        for _ in range(ROUNDS):
            calls = [[name, None] for _ in range(15) for name in names]
            for (name, _), reply in zip(calls, self.all_at_once(calls)):
                if name in expected:
                    self.assertEqual(reply, {"ok": expected[name]}, name)
                else:
                    # The same question gets the same answer however many are asked at once.
                    self.assertEqual(reply, first.setdefault(name, reply), name)
        self.assertIn("ok", first["proton_status"])
        self.close_with_calls_owed(record, [[name, None] for _ in range(15) for name in names])


if __name__ == "__main__":
    run_road(globals(), "shell-program", "launcher", "fake-steam")
