"""The harness keeps a failed road's logs (the program's, the driver's, the launcher's own) in
$ORVEX_ARTEFACTS/logs/ROAD before its temporary desktop goes, and nothing of a road that passed;
its driver gets past ports taken before it or the program could bind them, saying why, and stops
at its limit with the reason. Each road here runs in a child process, as CTest runs the real
ones: python3 harness_test.py"""

import contextlib
import http.server
import io
import json
import os
import shutil
import signal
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
        sys.path.insert(0, HERE)
        import harness
        done = subprocess.run([sys.executable, road, how], env=env, capture_output=True, text=True,
                              timeout=harness.for_load(120))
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


class SessionBus(unittest.TestCase):
    def test_the_accessibility_bus_lies_in_the_roads_own_folder_for_each_desktop(self):
        sys.path.insert(0, HERE)
        import harness

        for _ in range(2):  # a later desktop on the same bus finds it too
            desktop = harness.Desktop()
            try:
                asked = subprocess.run(
                    ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                     "org.a11y.Bus.GetAddress"], env=desktop.env, capture_output=True, text=True,
                    timeout=harness.for_load(harness.WAIT))
            finally:
                desktop.close()
            self.assertEqual(asked.returncode, 0, asked.stderr)
            path = asked.stdout.strip().split(",")[0].removeprefix("unix:path=")
            self.assertTrue(path.startswith(harness.bus_folder() + "/"), (path, harness.bus_folder()))
            self.assertTrue(os.path.exists(path), path)


# A stand-in for WebKitWebDriver that does, at its Nth start, the Nth step of FAKE_DRIVER_PLAN
# (the last one again past its end): "bind" finds its port taken and ends, "inspector" starts a
# program that can't take its inspector port (and so never answers), "other" leaves its port to a
# listening driver of someone else's (a process it doesn't own) while it never binds, "broken"
# ends for a reason of its own, and "works" works.
FAKE_DRIVER = textwrap.dedent("""\
    #!{python}
    import http.server, json, os, subprocess, sys, time
    folder = os.environ["FAKE_DRIVER_DIR"]
    with open(os.path.join(folder, "starts"), "a+") as f:
        f.write("x")
        f.seek(0)
        start = len(f.read())
    plan = os.environ["FAKE_DRIVER_PLAN"].split(",")
    step = plan[min(start, len(plan)) - 1]
    port = int(sys.argv[1].split("=")[1])
    if step == "bind":
        print(f"Failed to start HTTP server at port {{port}}: address in use", flush=True)
        sys.exit(1)
    if step == "broken":
        print("Cannot open display: :nowhere", flush=True)
        sys.exit(1)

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
            if self.path == "/session" and step == "inspector":
                program = subprocess.Popen(["sleep", "600"])
                with open(os.path.join(folder, "program"), "a") as f:
                    f.write(f"{{program.pid}}\\n")
                print("WARNING **: Failed to start remote inspector server on 127.0.0.1:1: "
                      "Error binding to address 127.0.0.1:1: Address already in use", flush=True)
                time.sleep(600)
            self.answer({{"sessionId": f"{{self.server.owner}}-{{start}}"}} if self.path == "/session" else True)

        def log_message(self, *args):
            pass

    if step == "other":
        # Another test's driver, not started by this one: its parent ends before it listens.
        if os.fork() == 0:
            os.setsid()
            if os.fork() == 0:
                server = http.server.HTTPServer(("127.0.0.1", port), Handler)
                server.owner = "someone-else"
                with open(os.path.join(folder, "other"), "a") as f:
                    f.write(f"{{os.getpid()}}\\n")
                server.serve_forever()
            os._exit(0)
        time.sleep(600)
    server = http.server.HTTPServer(("127.0.0.1", port), Handler)
    server.owner = "session"
    server.serve_forever()
""").format(python=sys.executable)


class TakenPorts(unittest.TestCase):
    def test_the_driver_starts_again_until_both_ports_are_its_own_and_stops_at_its_limit(self):
        sys.path.insert(0, HERE)
        import harness

        inspector_line = ("WARNING **: Failed to start remote inspector server on 127.0.0.1:1: "
                          "Error binding to address 127.0.0.1:1: Address already in use")
        limit = harness.Driver.ATTEMPTS
        cases = [
            # plan, a port already listening handed out first, the session or the failure's
            # words, the reasons of the restarts, drivers started
            ("bind,inspector,works", False, "session-3",
             ["'Failed to start HTTP server at port", f"{inspector_line!r}"], 3),
            ("other,works", False, "session-2", ["answers for a driver of someone else's"], 2),
            ("works", True, "session-1", ["taken by another listener before the driver could bind it"], 1),
            ("inspector", False, AssertionError(f"the last because the program couldn't take its inspector port, "
                                                f"saying {inspector_line!r}"), [inspector_line] * (limit - 1), limit),
            ("broken", False, AssertionError("the last because it ended at once, saying 'Cannot open display: :nowhere'"),
             ["'Cannot open display: :nowhere'"] * (limit - 1), limit),
        ]
        for plan, taken_first, outcome, reasons, starts in cases:
            with self.subTest(plan=plan, taken_first=taken_first):
                self.check_case(harness, plan, taken_first, outcome, reasons, starts)

    def check_case(self, harness, plan, taken_first, outcome, reasons, starts):
        folder = tempfile.mkdtemp(prefix="orvex-harness-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "WebKitWebDriver"), "w") as f:
            f.write(FAKE_DRIVER)
        os.chmod(os.path.join(folder, "WebKitWebDriver"), 0o755)
        desktop = type("Desktop", (), {"env": dict(os.environ, FAKE_DRIVER_DIR=folder, FAKE_DRIVER_PLAN=plan,
                                                   PATH=folder + os.pathsep + os.environ["PATH"])})
        self.addCleanup(end_each, os.path.join(folder, "other"))
        ports = []
        if taken_first:
            # Another test's driver took the port between the look and the start.
            other = http.server.HTTPServer(("127.0.0.1", 0), Ready)
            threading.Thread(target=other.serve_forever, daemon=True).start()
            self.addCleanup(other.server_close)
            self.addCleanup(other.shutdown)
            ports.append(other.server_address[1])
        real_free_port = harness.free_port
        harness.free_port = lambda: ports.pop(0) if ports else real_free_port()
        self.addCleanup(setattr, harness, "free_port", real_free_port)

        started = {}

        def start():
            try:
                driver = started["driver"] = harness.Driver(desktop, os.path.join(folder, "driver.log"))
                driver.start("program")
                started["session"] = driver.session
            except AssertionError as e:
                started["failure"] = str(e)

        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            # Each port taken is seen at once, not after a request's patience of minutes.
            starting = threading.Thread(target=start, daemon=True)
            starting.start()
            starting.join(20)
        if "driver" in started:
            self.addCleanup(started["driver"].log.close)
            if started["driver"].proc:
                self.addCleanup(started["driver"].stop_driver)
        self.assertFalse(starting.is_alive(), "the driver was still starting after 20 s")
        if isinstance(outcome, AssertionError):
            self.assertIn(str(outcome), started.get("failure", ""))
            self.assertNotIn("session", started)
        else:
            self.assertEqual(started.get("session"), outcome, started.get("failure"))
        lines = said.getvalue().splitlines()
        self.assertEqual(len(lines), len(reasons), said.getvalue())
        for n, (line, reason) in enumerate(zip(lines, reasons), start=2):
            self.assertIn(f"WebKitWebDriver starts again ({n} of {harness.Driver.ATTEMPTS})", line)
            self.assertIn(reason, line)
        with open(os.path.join(folder, "starts")) as f:
            self.assertEqual(len(f.read()), starts, "drivers started")
        for program in read_pids(os.path.join(folder, "program")):
            self.assertFalse(harness.alive(program), "a program that couldn't take its port was left running")
        for other in read_pids(os.path.join(folder, "other")):
            self.assertTrue(harness.alive(other), "the other driver was ended by this one")


class Ready(http.server.BaseHTTPRequestHandler):
    """A driver that is ready and has a session for anyone."""

    def do_GET(self):
        self.answer({"ready": True})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer({"sessionId": "someone-else"})

    def answer(self, value):
        body = json.dumps({"value": value}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def read_pids(path):
    try:
        with open(path) as f:
            return [int(line) for line in f.read().split()]
    except FileNotFoundError:
        return []


def end_each(path):
    for pid in read_pids(path):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
