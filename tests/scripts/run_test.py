"""scripts/run, scripts/setup and scripts/build as a newcomer meets them. scripts/run runs from a
copy of scripts/ whose set-up and build only note that they were called, against a build folder
holding the real sample panel and fake Steam and a stand-in launcher that notes what it was
given and what it found. Run as:

    python3 run_test.py --source SOURCE_TREE --panel FAKE_PANEL --fake-steam FAKE_STEAM
        --build BUILD_FOLDER [unittest arguments]"""

import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True

import script_tests  # noqa: E402  (after the line above, so nothing is cached)

from processes import default_signals, for_load, kill_marked, marked  # noqa: E402  (after the line above, so nothing is cached)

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


def start_xvfb():
    """An Xvfb on a free display; gives the process and the display's name (":N")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait(for_load(WAIT))
        raise AssertionError("Xvfb did not start")
    return xvfb, ":" + number


def stop_xvfb(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(for_load(WAIT))
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait(for_load(WAIT))


def write_file(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, 0o755)


def listening_unix_socket(path):
    """A Unix socket listening at `path`, as a display server's is; closed when the test ends."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.listen()
    return sock


def left_unix_socket(path):
    """A socket file that nothing listens on, as a display server that ended leaves behind."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.close()
    return path


def free_x_display():
    """A display number no X server has: neither its socket file nor its abstract socket."""
    with open("/proc/net/unix") as f:
        taken = f.read()
    for n in range(600, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and f"@/tmp/.X11-unix/X{n}\n" not in taken:
            return f":{n}"
    raise AssertionError("no free display number")


class RunScript(unittest.TestCase):
    """The stand-in launcher needs no screen, but scripts/run checks that one is there: the
    tests give it a real one."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        stop_xvfb(cls.xvfb)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-run-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        tree = os.path.join(self.root, "tree")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(tree, "scripts"))
        for step in ("setup", "build"):
            write_file(os.path.join(tree, "scripts", step), NOTING_STEP, executable=True)
        write_file(os.path.join(tree, "build", "orvex-launcher"), STAND_IN_LAUNCHER.format(python=sys.executable),
                   executable=True)
        for tool, program in (("fake-panel", PANEL), ("fake-steam", FAKE_STEAM)):
            os.makedirs(os.path.join(tree, "build", "tools", tool))
            os.symlink(program, os.path.join(tree, "build", "tools", tool, os.path.basename(program)))
        self.script = os.path.join(tree, "scripts", "run")
        self.temp = os.path.join(self.root, "temp")
        os.makedirs(self.temp)
        self.calls = os.path.join(self.root, "calls")
        self.record = os.path.join(self.root, "record.json")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ORVEX_", "WAYLAND_", "DBUS_SESSION", "XDG_RUNTIME_DIR"))}
        self.env.update({"DISPLAY": self.display, "TMPDIR": self.temp, "RUN_TEST_CALLS": self.calls,
                         "RUN_TEST_RECORD": self.record})

    def run_script(self, *args, env=None):
        return subprocess.run([self.script, *args], env=env or self.env, capture_output=True, text=True,
                              timeout=for_load(WAIT), stdin=subprocess.DEVNULL)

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
        panel = subprocess.run([PANEL, "--scenario", "nosuch"], capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(panel.returncode, 2)
        line = next(line for line in panel.stderr.splitlines() if line.startswith("scenarios:"))
        self.assertEqual(offered, line.split()[1:])

    def test_without_a_display_it_says_so_at_once(self):
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        wayland = os.path.join(runtime, "wayland-1")
        self.addCleanup(listening_unix_socket(wayland).close)
        a_file = os.path.join(self.root, "not-a-socket")
        open(a_file, "w").close()
        # An X server over TCP, as ssh -X gives one: something listening on 6000 + N.
        tcp = socket.socket()
        self.addCleanup(tcp.close)
        tcp.bind(("127.0.0.1", 0))
        tcp.listen()
        tcp_display = f"127.0.0.1:{tcp.getsockname()[1] - 6000}"
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_display = f"127.0.0.1:{closed.getsockname()[1] - 6000}"
        closed.close()
        # What a crashed compositor and a crashed X server leave: their socket files, nothing
        # listening.
        left_wayland = left_unix_socket(os.path.join(runtime, "wayland-2"))
        left_x = free_x_display()
        self.addCleanup(os.remove, left_unix_socket(f"/tmp/.X11-unix/X{left_x[1:]}"))
        # An X server with its socket in the abstract namespace only.
        abstract_x = free_x_display()
        abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(abstract.close)
        abstract.bind(f"\0/tmp/.X11-unix/X{abstract_x[1:]}")
        abstract.listen()
        stale_x = free_x_display()

        no_display = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": None}
        refused = [
            ({}, "neither DISPLAY nor\nWAYLAND_DISPLAY is set"),
            ({"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": runtime},
             f"WAYLAND_DISPLAY=wayland-0, but there is no socket at {runtime}/wayland-0"),
            ({"WAYLAND_DISPLAY": "wayland-1"}, "WAYLAND_DISPLAY=wayland-1, but XDG_RUNTIME_DIR"),
            ({"WAYLAND_DISPLAY": a_file}, f"WAYLAND_DISPLAY={a_file}, but there is no socket at {a_file}"),
            ({"DISPLAY": stale_x}, f"DISPLAY={stale_x}, but no X server has its socket at /tmp/.X11-unix/X{stale_x[1:]}"),
            ({"DISPLAY": stale_x + ".0", "WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": runtime},
             "WAYLAND_DISPLAY=wayland-0, but there is no socket"),
            ({"DISPLAY": closed_display}, f"DISPLAY={closed_display}, but no X server answers on 127.0.0.1 port"),
            ({"WAYLAND_DISPLAY": "wayland-2", "XDG_RUNTIME_DIR": runtime},
             f"WAYLAND_DISPLAY=wayland-2, but nothing answers at its socket {left_wayland}"),
            ({"WAYLAND_DISPLAY": left_wayland}, f"WAYLAND_DISPLAY={left_wayland}, but nothing answers at its socket"),
            ({"DISPLAY": left_x}, f"DISPLAY={left_x}, but nothing answers at its socket /tmp/.X11-unix/X{left_x[1:]}"),
            ({"DISPLAY": left_x + ".0", "WAYLAND_DISPLAY": "wayland-2", "XDG_RUNTIME_DIR": runtime},
             f"DISPLAY={left_x}.0, but nothing answers at its socket"),
        ]
        for change, message in refused:
            env = {k: v for k, v in {**self.env, **no_display, **change}.items() if v is not None}
            for args in ([], ["--own"]):
                with self.subTest(display=change, args=args):
                    done = self.run_script(*args, env=env)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn("needs a graphical session", done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertIn("xvfb-run -a scripts/run", done.stderr)
                    self.assert_nothing_started()

        # Either display that is there is a graphical session, given by name or by path.
        there = [
            {"WAYLAND_DISPLAY": "wayland-1", "XDG_RUNTIME_DIR": runtime},
            {"WAYLAND_DISPLAY": wayland},
            {"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": runtime, "DISPLAY": self.display},
            {"WAYLAND_DISPLAY": "wayland-1", "XDG_RUNTIME_DIR": runtime, "DISPLAY": stale_x},
            {"DISPLAY": self.display + ".0"},
            {"DISPLAY": tcp_display},
            {"DISPLAY": abstract_x},
            {"WAYLAND_DISPLAY": "wayland-2", "XDG_RUNTIME_DIR": runtime, "DISPLAY": self.display},
        ]
        for change in there:
            with self.subTest(display=change):
                env = {k: v for k, v in {**self.env, **no_display, **change}.items() if v is not None}
                done = self.run_script(env=dict(env, ORVEX_RUN_NO_BUILD="1"))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.path.exists(self.record))
                os.remove(self.record)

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

    # What a bare Debian 12 lacks without them, since the set-up installs no recommended package:
    # the accessibility bus and the SVG loader of the window's icon; the symbolizer and ld.so's
    # symbols the leak check's suppressions are matched with.
    RUN_ONLY = {"cmake", "libwebkit2gtk-4.1-dev", "libcpp-httplib-dev", "g++-mingw-w64-x86-64-posix", "dbus", "curl",
                "at-spi2-core", "librsvg2-common"}
    # The clang is the one apt offers (here as Debian 13's does), whatever the machine has.
    TEST_ONLY = {"libgtest-dev", "libgmock-dev", "libicu-dev", "clang-19", "libclang-rt-19-dev", "chromium",
                 "webkit2gtk-driver", "xvfb", "llvm-19", "libc6-dbg", "gpg", "gpg-agent"}
    APT_CACHE = """case $1 in
  depends) printf 'clang\\n  Depends: clang-19\\n' ;;
  pkgnames) printf 'clang-16\\nclang-19\\n' ;;
  policy) printf '%s:\\n  Installed: (none)\\n  Candidate: 1:1.0-1\\n' "$2" ;;
esac
"""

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
        self.stand_in("apt-cache", self.APT_CACHE)
        self.stand_in("sudo", 'exec "$@"\n')
        for args, wanted, unwanted in (
                (["run"], self.RUN_ONLY, self.TEST_ONLY),
                (["test"], self.RUN_ONLY | self.TEST_ONLY, set()),
                ([], self.RUN_ONLY | self.TEST_ONLY, set())):
            with self.subTest(args=args):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                done = subprocess.run([os.path.join(tree, "scripts", "setup"), *args], env=self.env,
                                      capture_output=True, text=True, timeout=for_load(WAIT))
                self.assertEqual(done.returncode, 0, done.stderr)
                installs = [c for c in self.called() if "install" in c]
                self.assertEqual(len(installs), 1, self.called())
                installed = set(installs[0])
                self.assertLessEqual(wanted, installed)
                self.assertEqual(unwanted & installed, set())
        done = subprocess.run([os.path.join(tree, "scripts", "setup"), "bogus"], env=self.env, capture_output=True,
                              text=True, timeout=for_load(WAIT))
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
                write_file(os.path.join(tree, "ui", "package-lock.json"), "{}\n")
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
                                      capture_output=True, text=True, timeout=for_load(WAIT))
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
                                      capture_output=True, text=True, timeout=for_load(600))
                self.assertEqual(done.returncode, 0, done.stderr)
                builds = [c for c in self.called() if c[0] == "cmake"]
                self.assertEqual(len(builds), 1, builds)
                self.assertEqual(builds[0][1:3], ["--build", tree])
                self.assertEqual(builds[0][builds[0].index("--target"):],
                                 ["--target", "orvex-launcher", "orvex-fake-panel", "orvex-fake-steam"])
                listed = subprocess.run(["ctest", "--test-dir", tree, "-N"], capture_output=True, text=True,
                                        timeout=for_load(WAIT)).stdout
                self.assertIn("Total Tests: 0", listed)
                with open(os.path.join(tree, "build.ninja")) as f:
                    ninja = f.read()
                self.assertNotIn("gtest", ninja.lower())
                for program in ("orvex-launcher", "tools/fake-panel/orvex-fake-panel",
                                "tools/fake-steam/orvex-fake-steam"):
                    self.assertIn(f"\nbuild {program}:", ninja)

    def test_a_second_build_of_a_built_tree_does_nothing(self):
        # The tests' own tree is built: building it for running again must neither rebuild the
        # page nor relink anything. (A dry run can't tell: it stops at the globs' re-check.)
        if not os.access(BUILD, os.W_OK):
            self.skipTest(f"{BUILD} is another account's: only its owner builds there")
        self.stand_in("npm", 'echo npm "$@" >>"$RUN_TEST_CALLS"; exit 1\n')
        done = subprocess.run([os.path.join(SOURCE, "scripts", "build"), "run", BUILD], env=self.env,
                              capture_output=True, text=True, timeout=for_load(600))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.called(), [])
        # (The Windows modules' own build is always asked, and finds nothing to do.)
        work = [line for line in done.stdout.splitlines()
                if any(word in line for word in ("Building", "Linking", "Embedding"))]
        self.assertEqual(work, [], done.stdout)

        # The page is built again when what it is built from changes.
        query = subprocess.run(["ninja", "-C", BUILD, "-t", "query", os.path.join(SOURCE, "ui", "dist", "index.html")],
                               capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(query.returncode, 0, query.stderr)
        inputs = {os.path.relpath(os.path.realpath(os.path.join(BUILD, line.strip())), SOURCE)
                  for line in query.stdout.split("outputs:")[0].splitlines()[2:]}
        # (The list of the inputs' names is one too, so the page is also built again when one goes.)
        listed = os.path.relpath(os.path.join(BUILD, "src", "shell", "page-inputs.txt"), SOURCE)
        for name in ("ui/package.json", "ui/package-lock.json", "ui/vite.config.ts", "ui/index.html",
                     "ui/src/main.ts", "ui/src/App.svelte", "ui/public/logo.svg", listed):
            self.assertIn(name, inputs)


# Installs as `npm ci` does (node_modules made afresh) and builds as the page's `vite build` does:
# ui/dist emptied first, then index.html, the public files and one asset per source.
STAND_IN_NPM = """#!/bin/sh
echo npm "$@" >>"$RUN_TEST_CALLS"
case $1 in
  ci) rm -rf node_modules && mkdir node_modules && touch node_modules/vite ;;
  run)
    [ -e node_modules/vite ] || { echo "sh: 1: vite: not found" >&2; exit 127; }
    rm -rf dist && mkdir -p dist/assets && cp index.html dist/ && cp -R public/. dist/
    for f in src/*; do cp "$f" "dist/assets/$(basename "$f").js"; done ;;
esac
"""

# Lists what it embeds, as the real packer packs it: every file below the folder.
STAND_IN_PACKER = """#!/bin/sh
cd "$1" && find . -type f | sed 's|^[.]||' | sort >"$2"
"""

# A project of its own holding only the page step, as src/shell calls it.
PAGE_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(page_step NONE)
include(cmake/orvex_embed_page.cmake)
orvex_embed_page(${CMAKE_BINARY_DIR}/embedded.txt ${CMAKE_SOURCE_DIR}/ui ROOT ${CMAKE_SOURCE_DIR}/pack)
add_custom_target(page ALL DEPENDS ${CMAKE_BINARY_DIR}/embedded.txt)
"""


class PageBuild(unittest.TestCase):
    """The build's page step (cmake/orvex_embed_page.cmake and scripts/page-packages) in a small
    CMake project of its own built by the real CMake and Ninja, with a stand-in npm that notes its
    calls and a packer that lists what it embeds. PATH holds only the tools the build uses, so
    npm is there only when the test puts it there."""

    TOOLS = ("sh", "bash", "cmake", "ninja", "dirname", "basename", "cmp", "cp", "rm", "mkdir", "touch", "cat",
             "find", "sed", "sort")

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-page-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.tree = os.path.join(self.root, "tree")
        self.ui = os.path.join(self.tree, "ui")
        self.out = os.path.join(self.tree, "build")
        for part in ("cmake/orvex_embed_page.cmake", "scripts/page-packages"):
            os.makedirs(os.path.dirname(os.path.join(self.tree, part)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, part), os.path.join(self.tree, part))
        write_file(os.path.join(self.tree, "CMakeLists.txt"), PAGE_PROJECT)
        write_file(os.path.join(self.tree, "pack"), STAND_IN_PACKER, executable=True)
        for name, text in (("package.json", "{}\n"), ("package-lock.json", '{"v": 1}\n'), ("index.html", "<html>\n"),
                           ("src/main.ts", "main\n"), ("src/extra.ts", "extra\n"), ("public/a.svg", "<svg/>\n"),
                           ("public/b.svg", "<svg/>\n"), ("vite.config.ts", "vite\n"), ("svelte.config.js", "svelte\n"),
                           ("tsconfig.json", "{}\n")):
            write_file(os.path.join(self.ui, name), text)
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        for tool in self.TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.calls = os.path.join(self.root, "calls")
        self.env = dict(os.environ, PATH=self.bin, RUN_TEST_CALLS=self.calls)

    def npm_installed(self, there=True):
        path = os.path.join(self.bin, "npm")
        if there:
            write_file(path, STAND_IN_NPM, executable=True)
        elif os.path.exists(path):
            os.remove(path)

    def configure(self):
        # CMake looks for programs on PATH alone, as it would on a machine without npm.
        done = subprocess.run(["cmake", "-S", self.tree, "-B", self.out, "-G", "Ninja",
                               "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"], env=self.env,
                              capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def build(self, succeeds=True, timeout=None):
        """Builds the tree as `cmake --build` does and gives what it printed and the calls npm had."""
        if os.path.exists(self.calls):
            os.remove(self.calls)
        done = subprocess.run(["cmake", "--build", self.out], env=self.env, capture_output=True, text=True,
                              timeout=timeout or for_load(WAIT))
        self.assertEqual(done.returncode == 0, succeeds, done.stdout + done.stderr)
        return done.stdout + done.stderr, self.npm_calls()

    def page_packages(self):
        """What scripts/setup runs for the page's packages."""
        done = subprocess.run([os.path.join(self.tree, "scripts", "page-packages")], env=self.env,
                              capture_output=True, text=True, timeout=for_load(WAIT))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def npm_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [line.split()[1] for line in f.read().splitlines()]

    def embedded(self):
        with open(os.path.join(self.out, "embedded.txt")) as f:
            return f.read().split()

    def test_npm_is_looked_up_when_the_page_is_built_not_when_the_tree_was_configured(self):
        self.npm_installed(False)
        self.configure()
        printed, _ = self.build(succeeds=False)
        self.assertIn("npm, which is not installed", printed)
        self.assertIn("run scripts/setup", printed)
        self.assertFalse(os.path.exists(os.path.join(self.out, "embedded.txt")))

        # npm installed afterwards: the next build builds the page, though the tree isn't
        # configured again.
        self.npm_installed()
        printed, calls = self.build()
        self.assertEqual(calls, ["ci", "run"], printed)
        self.assertEqual(self.embedded(), ["/a.svg", "/assets/extra.ts.js", "/assets/main.ts.js", "/b.svg",
                                           "/index.html"])
        self.assertEqual(self.build()[1], [])

    def test_the_page_packages_are_installed_when_missing_or_when_the_lock_file_changed(self):
        # A fresh clone: npm there, the packages not.
        self.npm_installed()
        self.configure()
        lock = os.path.join(self.ui, "package-lock.json")
        steps = [
            ("a fresh clone's build", None, ["ci", "run"]),
            ("a second build", None, []),
            ("a changed lock file", lambda: write_file(lock, '{"v": 2}\n'), ["ci", "run"]),
            ("packages gone, nothing else changed", lambda: shutil.rmtree(os.path.join(self.ui, "node_modules")), []),
            ("a changed page with the packages gone",
             lambda: write_file(os.path.join(self.ui, "src", "main.ts"), "main 2\n"), ["ci", "run"]),
            # scripts/setup installs them by the same rule: the build then installs nothing.
            ("the lock file changed and scripts/setup run",
             lambda: (write_file(lock, '{"v": 3}\n'), self.page_packages()),
             ["run"]),
        ]
        for name, change, wanted in steps:
            with self.subTest(step=name):
                if change:
                    change()
                printed, calls = self.build()
                self.assertEqual(calls, wanted, printed)
                self.assertIn("/index.html", self.embedded())
        # What setup itself then finds: nothing to do.
        os.remove(self.calls)
        self.page_packages()
        self.assertEqual(self.npm_calls(), [])

    def test_the_page_is_built_again_when_an_input_goes_and_embeds_only_what_the_build_made(self):
        self.npm_installed()
        self.configure()
        self.build()
        public, src = os.path.join(self.ui, "public"), os.path.join(self.ui, "src")
        added = os.path.join(public, "d.svg")
        old = (946684800, 946684800)  # older than any build: only its name can tell
        steps = [
            ("nothing changed", lambda: None, False, {"/a.svg", "/b.svg", "/assets/extra.ts.js"}, set()),
            ("a public file removed", lambda: os.remove(os.path.join(public, "b.svg")), True, {"/a.svg"}, {"/b.svg"}),
            ("a source removed", lambda: os.remove(os.path.join(src, "extra.ts")), True, {"/assets/main.ts.js"},
             {"/assets/extra.ts.js"}),
            ("a public file renamed", lambda: os.rename(os.path.join(public, "a.svg"), os.path.join(public, "c.svg")),
             True, {"/c.svg"}, {"/a.svg"}),
            ("an old file added",
             lambda: (write_file(added, "<svg/>\n"), os.utime(added, old)),
             True, {"/c.svg", "/d.svg"}, set()),
            # A configuration file a commit removes: the build configures itself again.
            ("the Svelte configuration removed", lambda: os.remove(os.path.join(self.ui, "svelte.config.js")), True,
             {"/c.svg"}, set()),
            ("the TypeScript and Vite configurations removed",
             lambda: (os.remove(os.path.join(self.ui, "tsconfig.json")), os.remove(os.path.join(self.ui, "vite.config.ts"))),
             True, {"/c.svg"}, set()),
            ("a configuration file added back", lambda: write_file(os.path.join(self.ui, "svelte.config.js"), "svelte\n"),
             True, {"/c.svg"}, set()),
        ]
        for name, change, built, present, absent in steps:
            with self.subTest(step=name):
                change()
                printed, calls = self.build()
                self.assertEqual(calls, ["run"] if built else [], printed)
                embedded = set(self.embedded())
                self.assertLessEqual(present, embedded)
                self.assertEqual(absent & embedded, set())
                # The embedded set is what the build made.
                made = {"/" + os.path.relpath(p, os.path.join(self.ui, "dist"))
                        for p in glob.glob(os.path.join(self.ui, "dist", "**"), recursive=True) if os.path.isfile(p)}
                self.assertEqual(embedded, made)

    def test_the_page_tests_run_the_npm_found_when_they_run(self):
        # The tests' own tree was configured with npm; each page test runs whichever npm PATH
        # then gives, and without one fails saying what to do.
        listed = subprocess.run(["ctest", "--test-dir", BUILD, "--show-only=json-v1"], capture_output=True,
                                text=True, timeout=for_load(WAIT), check=True).stdout
        tests = {t["name"]: t["command"] for t in json.loads(listed)["tests"] if t["name"].startswith("page_")}
        for name, script in (("page_logic", "test:unit"), ("page_browser_policy", "test:browser:policy")):
            for there in (False, True):
                with self.subTest(test=name, npm=there):
                    write_file(os.path.join(self.bin, "npm"), '#!/bin/sh\necho npm "$@" >>"$RUN_TEST_CALLS"\n', executable=True)
                    if not there:
                        os.remove(os.path.join(self.bin, "npm"))
                    if os.path.exists(self.calls):
                        os.remove(self.calls)
                    done = subprocess.run(tests[name], env=self.env, cwd=self.ui, capture_output=True, text=True,
                                          timeout=for_load(WAIT))
                    if there:
                        self.assertEqual(done.returncode, 0, done.stderr)
                        with open(self.calls) as f:
                            self.assertEqual(f.read().split(), ["npm", "run", "--silent", script])
                    else:
                        self.assertEqual(done.returncode, 1, done.stderr)
                        self.assertIn("node and npm are needed for the page tests: run scripts/setup", done.stderr)

    def test_the_real_page_build_keeps_no_file_of_an_earlier_build(self):
        # The real page and its tools (the source tree's packages, lent and never installed
        # over), for Vite's own emptying of ui/dist.
        packages = os.path.join(SOURCE, "ui", "node_modules")
        self.assertTrue(os.path.isdir(os.path.join(packages, "vite")), "the page's packages are not installed")
        shutil.rmtree(self.ui)
        shutil.copytree(os.path.join(SOURCE, "ui"), self.ui,
                        ignore=lambda folder, names: [n for n in names if folder == os.path.join(SOURCE, "ui")
                                                      and n in ("node_modules", "dist", "test-results")])
        os.symlink(packages, os.path.join(self.ui, "node_modules"))
        npm, node = shutil.which("npm"), shutil.which("node")
        self.assertTrue(npm and node, "node and npm are not installed")
        write_file(os.path.join(self.bin, "npm"),
                   '#!/bin/sh\necho npm "$@" >>"$RUN_TEST_CALLS"\n[ "$1" = run ] || exit 1\n'
                   f'PATH={os.path.dirname(node)}:$PATH exec "{npm}" "$@"\n', executable=True)
        # What an earlier build made from a file since removed.
        write_file(os.path.join(self.ui, "dist", "left-behind.txt"), "an earlier build's file\n")
        self.configure()
        # (Vite takes a minute on a loaded machine.)
        printed, calls = self.build(timeout=4 * for_load(WAIT))
        self.assertEqual(calls, ["run"], printed)
        self.assertNotIn("/left-behind.txt", self.embedded())
        self.assertFalse(os.path.exists(os.path.join(self.ui, "dist", "left-behind.txt")))
        self.assertIn("/index.html", self.embedded())


class EndsWithTheLauncher(unittest.TestCase):
    """The real launcher on a virtual screen and without a session bus, as `xvfb-run -a
    scripts/run` starts it; the processes started for it carry a mark in their environment."""

    REGISTRY_LINE = "SpiRegistry daemon is running"
    # scripts/run gives what it started 5 s to end before it kills it; the rest is room for a
    # loaded machine.
    ENDS_WITHIN = 30

    def setUp(self):
        self.xvfb, self.display = start_xvfb()
        self.addCleanup(stop_xvfb, self.xvfb)

    def start(self, root, mark):
        """scripts/run in a session of its own (a signal to it reaches it alone), once the
        launcher's accessibility bus is up and its registry has announced itself: all that
        scripts/run starts has started by then."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ORVEX_", "WAYLAND_", "DBUS_SESSION", "XAUTHORITY"))
               and k not in ("NO_AT_BRIDGE", "GTK_A11Y")}
        env.update({"DISPLAY": self.display, "TMPDIR": root, "ORVEX_RUN_NO_BUILD": "1", "ORVEX_RUN_BUILD_DIR": BUILD,
                    mark.split("=")[0]: mark.split("=")[1]})
        # Whatever is still there at the end was started here, and goes.
        self.addCleanup(kill_marked, mark)
        self.log = os.path.join(root, "terminal.log")
        with open(self.log, "wb") as log:
            run = subprocess.Popen([os.path.join(SOURCE, "scripts", "run")], env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True, preexec_fn=default_signals)
        self.addCleanup(lambda: run.poll() is None and (run.kill(), run.wait(for_load(WAIT))))

        def announced():
            # On the terminal, or in the buses' own log in the sample's folder.
            logs = [self.log] + glob.glob(os.path.join(root, "orvex-sample-*", "bus.log"))
            for path in logs:
                try:
                    with open(path, errors="replace") as f:
                        if self.REGISTRY_LINE in f.read():
                            return True
                except OSError:
                    pass
            return False

        deadline = time.monotonic() + for_load(WAIT)
        while time.monotonic() < deadline:
            started = marked(mark)
            if any(p.endswith("/at-spi-bus-launcher") for p in started.values()) and announced():
                return run, started
            if run.poll() is not None:
                self.fail(f"scripts/run ended early:\n{self.terminal()}")
            time.sleep(0.2)
        self.fail(f"no accessibility bus came up for the launcher: {started}\n{self.terminal()}")

    def terminal(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def test_what_scripts_run_started_ends_with_it_or_with_the_launcher(self):
        launcher = os.path.realpath(os.path.join(BUILD, "orvex-launcher"))
        # How the sample road ends: the terminal's signals to scripts/run itself, and the
        # launcher's own end (its window closed).
        cases = [("TERM", signal.SIGTERM, 143), ("INT", signal.SIGINT, 130), ("HUP", signal.SIGHUP, 129),
                 ("the launcher ends", None, None)]
        for name, sig, status in cases:
            with self.subTest(end=name):
                root = tempfile.mkdtemp(prefix="orvex-run-ends-")
                self.addCleanup(shutil.rmtree, root, True)
                mark = f"RUN_TEST_MARK={os.getpid()}-{os.path.basename(root)}"
                run, started = self.start(root, mark)
                self.assertIn(launcher, started.values())
                if sig is None:
                    for pid in [pid for pid, program in started.items() if program == launcher]:
                        os.kill(pid, signal.SIGTERM)
                else:
                    run.send_signal(sig)
                try:
                    ended = run.wait(self.ENDS_WITHIN)
                except subprocess.TimeoutExpired:
                    ended = None
                deadline = time.monotonic() + self.ENDS_WITHIN
                while marked(mark) and time.monotonic() < deadline:
                    time.sleep(0.2)
                left = marked(mark)
                kill_marked(mark)
                self.assertEqual(left, {}, "still there after scripts/run, which " +
                                 (f"ended with {ended}" if ended is not None else "did not end"))
                self.assertIsNotNone(ended, "scripts/run did not end")
                if status is not None:
                    self.assertEqual(ended, status)
                self.assertEqual(glob.glob(os.path.join(root, "orvex-sample-*")), [])
                # The accessibility registry's greeting stayed in the buses' log.
                self.assertNotIn(self.REGISTRY_LINE, self.terminal())


if __name__ == "__main__":
    script_tests.run(sys.modules[__name__], folders=("source", "panel", "fake-steam", "build"))
