"""The harness keeps a failed road's logs (the program's, the driver's, the launcher's own) in
$ORVEX_ARTEFACTS/logs/ROAD before its temporary desktop goes, and nothing of a road that passed;
its driver gets past ports taken before it or the program could bind them. Each road here runs
in a child process, as CTest runs the real ones: python3 harness_test.py"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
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


# A stand-in for WebKitWebDriver whose first start finds its port taken, whose second starts a
# program that can't take its inspector port (and so never answers), and whose third works.
FAKE_DRIVER = textwrap.dedent("""\
    #!{python}
    import http.server, json, os, subprocess, sys, time
    count = os.path.join(os.environ["FAKE_DRIVER_DIR"], "starts")
    with open(count, "a+") as f:
        f.write("x")
        f.seek(0)
        start = len(f.read())
    if start == 1:
        print("Failed to start HTTP server at port", flush=True)
        sys.exit(1)
    port = int(sys.argv[1].split("=")[1])

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self, value):
            body = json.dumps({{"value": value}}).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.answer({{"ready": True}})

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if self.path == "/session" and start == 2:
                program = subprocess.Popen(["sleep", "600"])
                with open(os.path.join(os.environ["FAKE_DRIVER_DIR"], "program"), "w") as f:
                    f.write(str(program.pid))
                print("WARNING **: Failed to start remote inspector server on 127.0.0.1:1: "
                      "Error binding to address 127.0.0.1:1: Address already in use", flush=True)
                time.sleep(600)
            self.answer({{"sessionId": f"session-{{start}}"}} if self.path == "/session" else True)

        def log_message(self, *args):
            pass

    http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
""").format(python=sys.executable)


class TakenPorts(unittest.TestCase):
    def test_the_driver_starts_again_until_both_ports_are_its_own(self):
        sys.path.insert(0, HERE)
        from harness import Driver

        folder = tempfile.mkdtemp(prefix="orvex-harness-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "WebKitWebDriver"), "w") as f:
            f.write(FAKE_DRIVER)
        os.chmod(os.path.join(folder, "WebKitWebDriver"), 0o755)
        desktop = type("Desktop", (), {"env": dict(os.environ, FAKE_DRIVER_DIR=folder,
                                                   PATH=folder + os.pathsep + os.environ["PATH"])})
        started = {}

        def start():
            driver = started["driver"] = Driver(desktop, os.path.join(folder, "driver.log"))
            driver.start("program")
            started["session"] = driver.session

        # Each port taken is seen at once, not after a request's patience of minutes.
        starting = threading.Thread(target=start, daemon=True)
        starting.start()
        starting.join(15)
        if "driver" in started:
            self.addCleanup(started["driver"].stop_driver)
        self.assertFalse(starting.is_alive(), "the driver was still starting after 15 s")
        self.assertEqual(started.get("session"), "session-3")
        with open(os.path.join(folder, "program")) as f:
            program = int(f.read())
        self.assertFalse(running(program), "the program that couldn't take its port was left running")


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

if __name__ == "__main__":
    unittest.main(verbosity=2)
