"""scripts/run, scripts/setup and scripts/build as a newcomer meets them. scripts/run runs from a
copy of scripts/ whose set-up and build only note that they were called, against a build folder
holding the real sample panel and fake Steam and a stand-in launcher that notes what it was
given and what it found. Run as:

    python3 run_test.py --source SOURCE_TREE --panel FAKE_PANEL --fake-steam FAKE_STEAM
        --build BUILD_FOLDER [unittest arguments]"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True

SOURCE = PANEL = FAKE_STEAM = BUILD = None
WAIT = 120
LINK = "orvex://join?session=op-11&community=127.0.0.1"

# Notes each call; the stand-ins for scripts/setup and scripts/build.
NOTING_STEP = """#!/bin/sh
printf '%s %s\\n' "$(basename "$0")" "$*" >>"$RUN_TEST_CALLS"
"""

# Notes its arguments, its environment and, while the sample panel still serves, the servers
# and the Workshop items of the home it was given.
STAND_IN_LAUNCHER = """#!{python}
import glob, json, os, sys, urllib.request
home = os.environ["HOME"]
config = os.environ["ORVEX_LAUNCHER_CONFIG"]
with open(os.path.join(config, "settings.json")) as f:
    base = json.load(f)["base_url"]
request = urllib.request.Request(base + "/api/launcher/v1/servers", headers={{"Authorization": "Bearer test-token"}})
with urllib.request.urlopen(request, timeout=60) as reply:
    servers = json.load(reply)["servers"]
held = sorted(os.path.basename(p) for p in glob.glob(
    os.path.join(os.path.dirname(home), "**", "steamapps", "workshop", "content", "107410", "*"), recursive=True))
with open(os.environ["RUN_TEST_RECORD"], "w") as f:
    json.dump({{"args": sys.argv[1:], "servers": servers, "workshop": held}}, f)
"""


class RunScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-run-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        tree = os.path.join(self.root, "tree")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(tree, "scripts"))
        for step in ("setup", "build"):
            self.write(os.path.join(tree, "scripts", step), NOTING_STEP)
        self.write(os.path.join(tree, "build", "orvex-launcher"), STAND_IN_LAUNCHER.format(python=sys.executable))
        for tool, program in (("fake-panel", PANEL), ("fake-steam", FAKE_STEAM)):
            os.makedirs(os.path.join(tree, "build", "tools", tool))
            os.symlink(program, os.path.join(tree, "build", "tools", tool, os.path.basename(program)))
        self.script = os.path.join(tree, "scripts", "run")
        self.temp = os.path.join(self.root, "temp")
        os.makedirs(self.temp)
        self.calls = os.path.join(self.root, "calls")
        self.record = os.path.join(self.root, "record.json")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ORVEX_", "WAYLAND_", "DBUS_SESSION"))}
        self.env.update({"DISPLAY": ":99", "TMPDIR": self.temp, "RUN_TEST_CALLS": self.calls,
                         "RUN_TEST_RECORD": self.record})

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_script(self, *args, env=None):
        return subprocess.run([self.script, *args], env=env or self.env, capture_output=True, text=True,
                              timeout=WAIT, stdin=subprocess.DEVNULL)

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().splitlines()

    def assert_nothing_started(self):
        self.assertEqual(self.called(), [])
        self.assertEqual(os.listdir(self.temp), [])
        self.assertFalse(os.path.exists(self.record))

    def test_help_and_refusals_come_before_anything_is_installed_or_built(self):
        scenarios = "sample, large-mods, no-sessions, staff-asks, markup, empty, evening"
        cases = [
            (["--help"], 0, "usage: scripts/run", ""),
            (["-h", LINK], 0, "usage: scripts/run", ""),
            (["--bogus"], 2, "", "run: unknown option --bogus\nusage: scripts/run"),
            ([LINK, "-x"], 2, "", "run: unknown option -x\nusage: scripts/run"),
            (["--scenario"], 2, "", "run: --scenario needs a name\nusage: scripts/run"),
            (["--scenario", "nosuch"], 2, "", f"run: unknown scenario nosuch; the scenarios are: {scenarios}\n"),
            (["--own", "--scenario", "nosuch"], 2, "", "run: unknown scenario nosuch;"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                done = self.run_script(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertTrue(done.stdout.startswith(out), done.stdout)
                self.assertTrue(done.stderr.startswith(err), done.stderr)
                self.assert_nothing_started()

    def test_the_scenarios_offered_are_the_panels(self):
        usage = self.run_script("--help").stdout.splitlines()
        offered = usage[usage.index(next(line for line in usage if line.strip().startswith("--scenario NAME"))) + 1].split()
        panel = subprocess.run([PANEL, "--scenario", "nosuch"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(panel.returncode, 2)
        line = next(line for line in panel.stderr.splitlines() if line.startswith("scenarios:"))
        self.assertEqual(offered, line.split()[1:])

    def test_without_a_display_it_says_so_at_once(self):
        env = dict(self.env)
        del env["DISPLAY"]
        for args in ([], ["--own"]):
            with self.subTest(args=args):
                done = self.run_script(*args, env=env)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("needs a graphical session", done.stderr)
                self.assertIn("xvfb-run -a scripts/run", done.stderr)
                self.assert_nothing_started()
        # Wayland alone is a graphical session.
        env["WAYLAND_DISPLAY"] = "wayland-0"
        self.assertEqual(self.run_script(env=env).returncode, 0)

    def test_it_sets_up_and_builds_for_running_and_hands_the_launcher_its_words(self):
        done = self.run_script(LINK, "--automation")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.called(), ["setup run", "build run build"])
        with open(self.record) as f:
            self.assertEqual(json.load(f)["args"], [LINK, "--automation"])
        # The sample's folders went with the launcher.
        self.assertEqual(os.listdir(self.temp), [])

        os.remove(self.calls)
        env = dict(self.env, ORVEX_RUN_NO_BUILD="1")
        self.assertEqual(self.run_script(env=env).returncode, 0)
        self.assertEqual(self.called(), [])

    def test_the_default_server_finds_its_workshop_mod_and_another_server_lacks_one(self):
        done = self.run_script()
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.record) as f:
            record = json.load(f)

        def missing(server):
            # A Workshop item's folder is named by its id.
            return [m["name"] for m in server["mods"] if not m["downloadable"] and str(m["id"]) not in record["workshop"]]

        servers = {s["id"]: s for s in record["servers"]}
        self.assertTrue(any(not m["downloadable"] for m in servers[1]["mods"]))
        self.assertEqual(missing(servers[1]), [])
        self.assertTrue(any(missing(s) for s in record["servers"]), record)


class SetupAndBuild(unittest.TestCase):
    """scripts/setup and scripts/build with apt-get, dpkg-query, cmake's build step and npm
    replaced by programs that note how they were called."""

    RUN_ONLY = {"cmake", "libwebkit2gtk-4.1-dev", "libcpp-httplib-dev", "g++-mingw-w64-x86-64-posix", "dbus", "curl"}
    TEST_ONLY = {"libgtest-dev", "libgmock-dev", "clang-16", "libclang-rt-16-dev", "chromium", "webkit2gtk-driver",
                 "xvfb"}

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-setup-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.bin = os.path.join(self.root, "bin")
        self.calls = os.path.join(self.root, "calls")
        os.makedirs(self.bin)
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], RUN_TEST_CALLS=self.calls)

    def stand_in(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [line.split() for line in f.read().splitlines()]

    def test_setup_installs_what_running_needs_and_the_tests_add_theirs(self):
        # A machine with nothing installed; a copy of scripts/ without the page to install.
        tree = os.path.join(self.root, "tree")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(tree, "scripts"))
        self.stand_in("dpkg-query", "exit 1\n")
        self.stand_in("apt-get", 'echo "$@" >>"$RUN_TEST_CALLS"\n')
        self.stand_in("sudo", 'exec "$@"\n')
        for args, wanted, unwanted in (
                (["run"], self.RUN_ONLY, self.TEST_ONLY),
                (["test"], self.RUN_ONLY | self.TEST_ONLY, set()),
                ([], self.RUN_ONLY | self.TEST_ONLY, set())):
            with self.subTest(args=args):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                done = subprocess.run([os.path.join(tree, "scripts", "setup"), *args], env=self.env,
                                      capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(done.returncode, 0, done.stderr)
                installs = [c for c in self.called() if "install" in c]
                self.assertEqual(len(installs), 1, self.called())
                installed = set(installs[0])
                self.assertLessEqual(wanted, installed)
                self.assertEqual(unwanted & installed, set())
        done = subprocess.run([os.path.join(tree, "scripts", "setup"), "bogus"], env=self.env, capture_output=True,
                              text=True, timeout=WAIT)
        self.assertEqual((done.returncode, done.stderr), (2, "usage: scripts/setup [run|test]\n"))

    def test_setup_refuses_a_node_older_than_the_pages_tools_need_before_it_installs_anything(self):
        with open(os.path.join(SOURCE, "ui", "package.json")) as f:
            oldest = json.load(f)["engines"]["node"].removeprefix(">=")
        # Only the tools setup uses, so the machine's own node stays out of sight.
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        for tool in ("bash", "sh", "dirname", "sed", "sort", "head", "cat", "cmp", "cp", "grep", "id", "mkdir"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        env = dict(self.env, PATH=self.bin + os.pathsep + tools)
        node = '#!/bin/sh\n[ "$1" = --version ] && echo v{}\n'
        self.stand_in("npm", 'mkdir -p node_modules; echo npm "$@" >>"$RUN_TEST_CALLS"\n')
        self.stand_in("sudo", 'exec "$@"\n')
        # found: the node on PATH before the set-up (None: none); installed: the one Debian's
        # package brings.
        for found, installed, refused in (
                ("16.20.2", None, True),
                ("18.18.2", None, True),
                ("18.20.4", None, False),  # Debian 12's own
                ("22.12.0", None, False),
                ("100.0.0", None, False),
                (None, "12.22.9", True),
                (None, "18.20.4", False)):
            with self.subTest(found=found, installed=installed):
                tree = tempfile.mkdtemp(dir=self.root)
                shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(tree, "scripts"))
                os.makedirs(os.path.join(tree, "ui"))
                shutil.copy(os.path.join(SOURCE, "ui", "package.json"), os.path.join(tree, "ui"))
                self.write_file(os.path.join(tree, "ui", "package-lock.json"), "{}\n")
                for name in ("node", "dpkg-query", "apt-get"):
                    if os.path.exists(os.path.join(self.bin, name)):
                        os.remove(os.path.join(self.bin, name))
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                if found:
                    self.stand_in("node", node.format(found))
                    self.stand_in("dpkg-query", "echo 'install ok installed'\n")
                else:
                    # Nothing is installed; apt-get brings Debian's node.
                    self.stand_in("dpkg-query", "exit 1\n")
                    self.stand_in("apt-get", 'echo apt-get "$@" >>"$RUN_TEST_CALLS"\n'
                                             f'cat >"{self.bin}/node" <<"EOF"\n{node.format(installed)}EOF\n'
                                             f'{shutil.which("chmod")} +x "{self.bin}/node"\n')
                done = subprocess.run([os.path.join(tree, "scripts", "setup"), "run"], env=env,
                                      capture_output=True, text=True, timeout=WAIT)
                calls = [c[0] for c in self.called()]
                if refused:
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(f"need Node.js {oldest} or newer", done.stderr)
                    self.assertIn(f"is {found or installed}.", done.stderr)
                    self.assertIn("apt-get install nodejs", done.stderr)
                    self.assertNotIn("npm", calls)
                    # A node found at the start is refused before anything is installed.
                    self.assertEqual(calls, [] if found else ["apt-get", "apt-get"])
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], self.called())

    @staticmethod
    def write_file(path, text):
        with open(path, "w") as f:
            f.write(text)

    def test_build_for_running_leaves_the_tests_out_of_a_new_tree_and_builds_the_three_programs(self):
        cmake = shutil.which("cmake")
        self.stand_in("cmake", f'case " $* " in *" --build "*) echo cmake "$@" >>"$RUN_TEST_CALLS"; exit 0 ;; esac\n'
                               f'exec "{cmake}" "$@"\n')
        self.stand_in("npm", 'echo npm "$@" >>"$RUN_TEST_CALLS"\n')
        tree = os.path.join(self.root, "run-tree")
        for attempt in ("new", "again"):
            with self.subTest(tree=attempt):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                done = subprocess.run([os.path.join(SOURCE, "scripts", "build"), "run", tree], env=self.env,
                                      capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stderr)
                builds = [c for c in self.called() if c[0] == "cmake"]
                self.assertEqual(len(builds), 1, builds)
                self.assertEqual(builds[0][1:3], ["--build", tree])
                self.assertEqual(builds[0][builds[0].index("--target"):],
                                 ["--target", "orvex-launcher", "orvex-fake-panel", "orvex-fake-steam"])
                listed = subprocess.run(["ctest", "--test-dir", tree, "-N"], capture_output=True, text=True,
                                        timeout=WAIT).stdout
                self.assertIn("Total Tests: 0", listed)
                with open(os.path.join(tree, "build.ninja")) as f:
                    ninja = f.read()
                self.assertNotIn("gtest", ninja.lower())
                for program in ("orvex-launcher", "tools/fake-panel/orvex-fake-panel",
                                "tools/fake-steam/orvex-fake-steam"):
                    self.assertIn(f"\nbuild {program}:", ninja)


def marked(mark):
    """The processes whose environment holds `mark`, as {pid: program}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark.encode() not in f.read().split(b"\0"):
                    continue
            found[int(pid)] = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
    found.pop(os.getpid(), None)
    return found


class EndsWithTheLauncher(unittest.TestCase):
    """The real launcher on a virtual screen and without a session bus, as `xvfb-run -a
    scripts/run` starts it; the processes started for it carry a mark in their environment."""

    def test_what_was_started_for_the_launcher_ends_with_it(self):
        root = tempfile.mkdtemp(prefix="orvex-run-ends-")
        self.addCleanup(shutil.rmtree, root, True)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            display = ":" + r.readline().strip()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait(WAIT)))

        mark = f"RUN_TEST_MARK={os.getpid()}-{os.path.basename(root)}"
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ORVEX_", "WAYLAND_", "DBUS_SESSION", "XAUTHORITY"))
               and k not in ("NO_AT_BRIDGE", "GTK_A11Y")}
        env.update({"DISPLAY": display, "TMPDIR": root, "ORVEX_RUN_NO_BUILD": "1", "ORVEX_RUN_BUILD_DIR": BUILD,
                    mark.split("=")[0]: mark.split("=")[1]})
        # Whatever is still there at the end was started here, and goes.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in marked(mark)])
        with open(os.path.join(root, "run.log"), "wb") as log:
            run = subprocess.Popen([os.path.join(SOURCE, "scripts", "run")], env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log)
        launcher = os.path.realpath(os.path.join(BUILD, "orvex-launcher"))
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            started = marked(mark)
            if any(p.endswith("/at-spi-bus-launcher") for p in started.values()):
                break
            self.assertIsNone(run.poll(), "scripts/run ended early")
            time.sleep(0.2)
        else:
            self.fail(f"no accessibility bus came up for the launcher: {started}")

        # The launcher ends (as when its window is closed), and scripts/run with it.
        for pid in [pid for pid, program in started.items() if program == launcher]:
            os.kill(pid, signal.SIGTERM)
        run.wait(WAIT)
        self.assertEqual(marked(mark), {})
        self.assertEqual(glob.glob(os.path.join(root, "orvex-sample-*")), [])


def main():
    global SOURCE, PANEL, FAKE_STEAM, BUILD
    parser = argparse.ArgumentParser()
    for name in ("source", "panel", "fake-steam", "build"):
        parser.add_argument(f"--{name}", required=True)
    ns, rest = parser.parse_known_args()
    SOURCE, PANEL, FAKE_STEAM, BUILD = (os.path.abspath(p) for p in (ns.source, ns.panel, ns.fake_steam, ns.build))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
