"""The harness keeps a failed road's logs (the program's, the driver's, the launcher's own) in
$ORVEX_ARTEFACTS/logs/ROAD before its temporary desktop goes, and nothing of a road that passed.
Each road here runs in a child process, as CTest runs the real ones: python3 harness_test.py"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# A road that writes logs where the real ones do, then passes or fails as its argument says.
ROAD = textwrap.dedent("""
    import os, sys, unittest
    sys.path.insert(0, {here!r})
    from harness import Desktop

    def write_logs(desktop):
        for relative, text in [("program.log", "the program said this"), ("driver.log", "the driver said that"),
                               (".local/share/x/logs/launcher.log", "the launcher's own line"),
                               ("home/notes.txt", "not a log")]:
            path = os.path.join(desktop.root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    class Road(unittest.TestCase):
        def test_road(self):
            desktop = Desktop()
            self.addCleanup(desktop.close)
            write_logs(desktop)
            if sys.argv[1] == "fails":
                self.fail("the road failed on purpose")

    if sys.argv[1] == "script":
        desktop = Desktop()
        try:
            write_logs(desktop)
            raise SystemExit("the script road failed on purpose")
        finally:
            desktop.close()
    unittest.main(argv=[sys.argv[0], "Road"])
""").format(here=HERE)


class KeptLogs(unittest.TestCase):
    def run_road(self, how):
        folder = tempfile.mkdtemp(prefix="orvex-harness-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        road = os.path.join(folder, "a_road.py")
        with open(road, "w") as f:
            f.write(ROAD)
        artefacts = os.path.join(folder, "artefacts")
        env = dict(os.environ, ORVEX_ARTEFACTS=artefacts, PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run([sys.executable, road, how], env=env, capture_output=True, text=True, timeout=120)
        kept = {}
        for root, _, files in os.walk(os.path.join(artefacts, "logs")):
            for name in files:
                with open(os.path.join(root, name)) as f:
                    kept[os.path.relpath(os.path.join(root, name), os.path.join(artefacts, "logs"))] = f.read()
        return done, kept

    def test_what_each_road_leaves(self):
        logs = {"program.log": "the program said this", "driver.log": "the driver said that",
                ".local/share/x/logs/launcher.log": "the launcher's own line"}
        cases = [
            ("fails", 1, {os.path.join("__main__.Road.test_road", k): v for k, v in logs.items()}),
            ("script", 1, {os.path.join("a_road", k): v for k, v in logs.items()}),
            ("passes", 0, {}),
        ]
        for how, status, expected in cases:
            with self.subTest(how):
                done, kept = self.run_road(how)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(kept, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
