"""Real-window tests of the game set-up commands against a fake Steam installation in the
temporary home: python3 game_e2e.py --program PATH --fake-steam PATH [unittest arguments]"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, Driver, run_road  # noqa: E402

PROGRAM = None
FAKE_STEAM = None


class Game(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        # The builder puts its home at <folder>/home: the desktop's own home.
        self.steam = self.desktop.fake_steam(FAKE_STEAM)
        self.driver = Driver(self.desktop, os.path.join(self.desktop.root, "webdriver.log"))
        self.addCleanup(self.driver.close)

    def ok(self, name, args=None):
        reply = self.driver.invoke(name, args)
        self.assertIn("ok", reply, f"{name}: {reply}")
        return reply["ok"]

    def test_set_up_commands_answer_from_the_fake_steam_home(self):
        self.driver.start(PROGRAM)
        library = os.path.join(self.desktop.root, "games", "SteamLibrary")
        self.assertEqual(self.ok("detect_arma"), self.steam["arma_exe"])
        self.assertEqual(self.ok("workshop_dirs"), [os.path.join(library, "steamapps/workshop/content/107410")])

        status = self.ok("proton_status")
        self.assertIsNone(status["proton"])
        self.assertEqual(status["error"], "set where Arma 3 is installed first")
        self.assertEqual(self.ok("list_profiles"), [])

        self.ok("set_paths", {"armaExe": self.steam["arma_exe"]})
        status = self.ok("proton_status")
        self.assertEqual(status["proton"]["proton_dir"], os.path.join(library, "steamapps/common/Proton 9.0"))
        self.assertEqual(status["proton"]["version"], "9.0-4")
        self.assertTrue(status["prefix_ready"])
        self.assertTrue(status["battleye_runtime"])
        self.assertIsNone(status["error"])
        names = [(p["name"], p["default"]) for p in self.ok("list_profiles")]
        self.assertEqual(names, [("steamuser", True), ("alpha", False), ("Bravo", False), ("Charlie Two", False)])

        chosen = os.path.join(self.steam["root"], "steamapps/common/Proton 8.0")
        settings = self.ok("set_proton_dir", {"path": chosen + "/proton"})
        self.assertEqual(settings["proton_dir"], chosen)
        self.assertEqual(self.ok("proton_status")["proton"]["version"], "proton-8.0")
        refused = self.driver.invoke("set_proton_dir", {"path": self.desktop.root})
        self.assertEqual(refused, {"err": {"kind": "error", "message":
                                           f"{self.desktop.root} isn't a Proton folder (it has no `proton` script)"}})


if __name__ == "__main__":
    run_road(globals(), "program", "fake-steam")
