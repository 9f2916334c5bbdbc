"""Real-window tests of the launcher program itself on the shell:
python3 launcher_e2e.py --program PATH [unittest arguments]"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WAIT, Desktop, Driver, run_road, wait_for  # noqa: E402

PROGRAM = None
LINK = "orvex://join?server=12"


class Launcher(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.driver = Driver(self.desktop, os.path.join(self.desktop.root, "webdriver.log"))
        self.addCleanup(self.driver.close)

    def test_window_shows_the_page_and_the_core_answers(self):
        self.driver.start(PROGRAM)
        self.assertEqual(self.driver.script("return document.title"), "Orvex Launcher")
        reply = self.driver.invoke("app_state")
        self.assertIn("ok", reply, reply)
        self.assertEqual(reply["ok"]["version"], "1.0.0")
        self.assertEqual(self.driver.invoke("App_state"), {"err": "Command App_state not found"})

    def test_second_start_hands_a_join_link_to_the_running_launcher(self):
        self.driver.start(PROGRAM)
        self.assertTrue(self.driver.async_script(
            "const done = arguments[0]; window.__links = [];"
            "window.orvexShell.listen('join-link', e => window.__links.push(e.payload)).then(() => done(true));"))
        second = subprocess.run([PROGRAM, LINK], env=self.desktop.env, capture_output=True, text=True,
                                timeout=WAIT * 2)
        self.assertEqual(second.returncode, 0, second.stderr)
        # Once through the link-scheme event and once through the second start's own arguments.
        links = wait_for("two join-link events",
                         lambda: len(self.driver.script("return window.__links")) == 2
                         and self.driver.script("return window.__links"))
        for link in links:
            self.assertEqual(link, {"session": None, "server": "12", "community": None})


if __name__ == "__main__":
    run_road(globals(), "program")
