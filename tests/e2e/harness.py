"""Runs a program built on the shell in a private desktop (Xvfb, a temporary home) and
drives its window through WebKitWebDriver. Run inside a private session bus
(dbus-run-session), so single-instance tests meet only the programs they started."""

import atexit
import inspect
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folder_options import folder_options  # noqa: E402
from pace import for_load  # noqa: E402

WAIT = 60  # seconds for anything that should happen soon; generous for loaded machines


_bus_folder = None


def bus_folder():
    """The folder of the road's own that what its session bus starts (the web view's
    accessibility bus) takes as home and runtime folder, made the first time; None without a bus.
    With the bus's own environment, roads running side by side would all put the accessibility
    bus's socket at one place under the account's home and take each other's. One per bus, not
    per desktop: the bus starts that service once and it outlives the desktop."""
    global _bus_folder
    if _bus_folder is None and os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        folder = tempfile.mkdtemp(prefix="orvex-bus-")
        atexit.register(shutil.rmtree, folder, True)
        subprocess.run(["dbus-update-activation-environment"] +
                       [f"{key}={folder}" for key in ("HOME", "XDG_RUNTIME_DIR")] +
                       [f"{key}={os.path.join(folder, name)}" for key, name in
                        (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"))],
                       check=True, timeout=for_load(WAIT), stdout=subprocess.DEVNULL)
        _bus_folder = folder
    return _bus_folder


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1 at `port` now."""
    with socket.socket() as s:
        s.settimeout(WAIT)
        return s.connect_ex(("127.0.0.1", port)) == 0


def binds(pid, port):
    """Whether the process `pid` itself holds a socket listening at `port`, as the kernel's
    tables and the process's descriptors tell."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(f"socket:[{fields[9]}]")
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in inodes:
                return True
        except OSError:
            continue
    return False


def wait_for(what, fn, timeout=WAIT, interval=0.1):
    """Polls fn until it returns a true value; fails naming `what` after the timeout (stretched
    on a machine loaded beyond its processors)."""
    deadline = time.monotonic() + for_load(timeout)
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the thing polled may not be ready yet
            last_error = e
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def artefacts_folder(kind):
    """$ORVEX_ARTEFACTS/KIND (the working folder's artefacts/ when unset), made if missing."""
    folder = os.path.join(os.environ.get("ORVEX_ARTEFACTS") or os.path.join(os.getcwd(), "artefacts"), kind)
    os.makedirs(folder, exist_ok=True)
    return folder


def road_failed():
    """Whether the road now ending has failed: an exception on its way out (a script road's
    finally) or a failure already recorded for the unittest case that is running."""
    if sys.exc_info()[0] is not None:
        return True
    for info in inspect.stack():
        test = info.frame.f_locals.get("self")
        if isinstance(test, unittest.TestCase):
            result = getattr(getattr(test, "_outcome", None), "result", None)
            failed = list(getattr(result, "failures", [])) + list(getattr(result, "errors", []))
            return any(t is test or getattr(t, "test_case", None) is test for t, _ in failed)
    return False


def road_name():
    """The running unittest case's id, else the script's name."""
    for info in inspect.stack():
        test = info.frame.f_locals.get("self")
        if isinstance(test, unittest.TestCase):
            return test.id()
    return os.path.splitext(os.path.basename(sys.argv[0]))[0]


def run_road(into, *names):
    """Runs the road's unittest cases. Its required `--name PATH` options, made absolute, are set
    in `into` (the road's globals()) as NAME, dashes as underscores; the rest goes to unittest."""
    given, rest = folder_options(names)
    into.update(given)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


class Desktop:
    """An Xvfb display and a temporary home with its own XDG folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orvex-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        cache = os.path.join(self.home, ".cache")
        runtime = os.path.join(self.root, "runtime")
        for d in (self.config, self.data, cache):
            os.makedirs(d)
        os.makedirs(runtime, mode=0o700)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise AssertionError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "ORVEX_LAUNCHER_CONFIG", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.env.pop(key, None)
        self.env.update({
            "DISPLAY": self.display, "HOME": self.home, "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data, "XDG_CACHE_HOME": cache, "XDG_RUNTIME_DIR": runtime,
            "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        bus_folder()

    def close(self):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        if road_failed():
            self.keep_logs()
        shutil.rmtree(self.root, ignore_errors=True)

    def keep_logs(self):
        """Copies every log of this desktop (the program's, the driver's, the panel's, the
        launcher's own) to $ORVEX_ARTEFACTS/logs/ROAD, keeping their places; answers that folder."""
        kept = os.path.join(artefacts_folder("logs"), road_name())
        shutil.rmtree(kept, ignore_errors=True)
        for folder, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(folder, name)
                if not name.endswith(".log") or not os.path.isfile(path) or os.path.islink(path):
                    continue
                target = os.path.join(kept, os.path.relpath(path, self.root))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
        print(f"the road failed; its logs are kept in {kept}", file=sys.stderr)
        return kept

    def windows(self):
        """Top-level windows as (title, width, height, id) from the X server's own list."""
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True,
                             check=True).stdout
        found = []
        for line in out.splitlines():
            line = line.strip()
            if not line.startswith("0x") or '"' not in line:
                continue
            title = line.split('"')[1]
            geometry = line.rsplit(")", 1)[-1].split()
            if geometry:
                size = geometry[0].split("+")[0]
                if "x" in size:
                    w, h = size.split("x")
                    found.append((title, int(w), int(h), int(line.split()[0], 16)))
        return found

    def fake_steam(self, program):
        """Builds the fake Steam home (Arma 3, a Proton with its prefix) in this desktop's home;
        what the builder printed: its home, prefix user and the rest."""
        out = subprocess.run([program, self.root], capture_output=True, text=True, check=True, timeout=WAIT)
        steam = json.loads(out.stdout)
        if steam["home"] != self.home:
            raise AssertionError(f"the fake Steam home is {steam['home']}, not {self.home}")
        return steam


class ExitRecord:
    """A wrapper to start `program` through (the driver starts it as the browser), which keeps
    the program's exit status; 128 + N means the signal N ended it."""

    def __init__(self, desktop, program):
        import shlex
        self.log = os.path.join(desktop.root, "program.log")
        self.status_file = os.path.join(desktop.root, "program.status")
        self.program = os.path.join(desktop.root, "recorded-program")
        status, log = shlex.quote(self.status_file), shlex.quote(self.log)
        with open(self.program, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\n{shlex.quote(program)} "$@" 2>>{log}\n'
                    f'echo $? >{status}.part && mv {status}.part {status}\n')
        os.chmod(self.program, 0o755)

    def status(self):
        """Waits for the program to end; returns its status and the end of its error output."""
        wait_for("the program to end", lambda: os.path.exists(self.status_file), timeout=WAIT * 2)
        with open(self.status_file, encoding="utf-8") as f:
            status = int(f.read())
        report = sanitizer_report(self.log)
        if report:
            raise AssertionError("the program reported a fault:\n" + report)
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                tail = f.read()[-6000:]
        except FileNotFoundError:
            tail = ""
        return status, tail


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                   "runtime error: ")


def sanitizer_report(path):
    """In a sanitizer build's run, the first sanitizer report in a program's error output at
    `path`, or None; a fault found where no road looks (as the program ends) still counts."""
    if not any(k in os.environ for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")):
        return None
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    found = [text.find(mark) for mark in SANITIZER_MARKS if mark in text]
    if not found:
        return None
    start = text.rfind("\n", 0, min(found)) + 1
    return text[start:start + 20000]


class WebDriverError(Exception):
    pass


# What the program prints when the port WebKitWebDriver chose for its inspector was taken before
# the program could listen on it; the driver then waits for that program without end.
INSPECTOR_PORT_TAKEN = b"Failed to start remote inspector server"


def alive(pid):
    """Whether the process runs (an ended one not yet reaped doesn't)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def descendants(pid):
    """The processes started by `pid` and by them, deepest last."""
    found, look = [], [pid]
    while look:
        parent = look.pop()
        try:
            for task in os.listdir(f"/proc/{parent}/task"):
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    for child in map(int, f.read().split()):
                        found.append(child)
                        look.append(child)
        except OSError:
            continue
    return found


class Driver:
    """WebKitWebDriver on a free loopback port, and one session with the program.

    A free port is only free when it is looked at: any loopback connection of another test can
    take it before the driver (or the program, for the inspector port the driver chooses) binds
    it, and another test's driver may already listen there. Each is seen at once and the driver
    is started again on another port, with a line saying why; after ATTEMPTS drivers the road
    fails with the last one's reason."""

    ATTEMPTS = 4  # drivers started in all

    def __init__(self, desktop, log_path):
        self.env = desktop.env
        self.log = open(log_path, "ab")
        self.session = None
        self.proc = None
        self.started = 0
        self.launch()

    def launch(self):
        while True:
            why = self.launch_once()
            if why is None:
                return
            self.drop(why)

    def launch_once(self):
        """Starts one driver; None once it answers on its port itself, else why it doesn't."""
        self.started += 1
        self.proc = None
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        if listening(self.port):
            return f"port {self.port} was taken by another listener before the driver could bind it"
        self.log.flush()
        seen_from = os.path.getsize(self.log.name)
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("WebKitWebDriver to listen or end",
                 lambda: self.proc.poll() is not None or self.request("GET", "/status", timeout=5).get("ready"))
        if self.proc.poll() is not None:
            return f"it ended at once, saying {self.last_line_since(seen_from)!r}"
        # Another test's driver on the same port answers as well as this one would.
        if not binds(self.proc.pid, self.port):
            return f"port {self.port} answers for a driver of someone else's"
        return None

    def drop(self, why):
        """Ends the driver that failed for `why`; the road fails with `why` when it was the last
        one allowed, else a line says why another starts."""
        if self.proc:
            self.stop_driver()
        if self.started >= self.ATTEMPTS:
            self.log.close()
            raise AssertionError(f"WebKitWebDriver failed {self.started} times, the last because {why}; "
                                 f"see {self.log.name}")
        print(f"WebKitWebDriver starts again ({self.started + 1} of {self.ATTEMPTS}): {why}", file=sys.stderr,
              flush=True)

    def last_line_since(self, offset):
        """The driver's (or its program's) last line in the log after `offset`."""
        self.log.flush()
        with open(self.log.name, "rb") as f:
            f.seek(offset)
            lines = [line.strip() for line in f.read().decode(errors="replace").splitlines() if line.strip()]
        return lines[-1] if lines else "nothing"

    def stop_driver(self):
        """Ends the driver and every program it started."""
        ended = [*reversed(descendants(self.proc.pid)), self.proc.pid]
        for pid in ended:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.wait()
        # A kill is delivered when the program next runs: on a loaded machine it may still hold
        # its ports for a moment, which the next start must not find.
        wait_for("the driver's programs to end", lambda: not any(alive(pid) for pid in ended), timeout=10,
                 interval=0.02)

    def request(self, method, path, body=None, timeout=WAIT * 2):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def new_session(self, caps):
        """The new session's id, or None and the program's own line saying it couldn't take its
        inspector port."""
        self.log.flush()
        seen_from = os.path.getsize(self.log.name)
        outcome = {}

        def ask():
            try:
                outcome["value"] = self.request("POST", "/session", caps)["sessionId"]
            except BaseException as e:  # handed to the test's thread
                outcome["error"] = e

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        while asking.is_alive():
            asking.join(0.1)
            with open(self.log.name, "rb") as f:
                f.seek(seen_from)
                said = f.read()
            if INSPECTOR_PORT_TAKEN in said:
                line = next(line for line in said.splitlines() if INSPECTOR_PORT_TAKEN in line)
                return None, line.decode(errors="replace").strip()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"], None

    def start(self, program, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation", *args]}}}}
        while True:
            self.session, said = self.new_session(caps)
            if self.session:
                break
            self.drop(f"the program couldn't take its inspector port, saying {said!r}")
            self.launch()
        self.request("POST", f"/session/{self.session}/timeouts", {"script": WAIT * 1000})
        wait_for("the page and its channel", lambda: self.script(
            "return document.readyState === 'complete' && !!window.orvexShell"))

    def script(self, body, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": body, "args": list(args)})

    def invoke(self, name, args=None):
        """The page's invoke(): {"ok": value} or {"err": rejection}."""
        return self.async_script(
            "const [name, args, done] = arguments;"
            "window.orvexShell.invoke(name, args === null ? undefined : args)"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: e}));",
            name, args)

    def window_rect(self):
        return self.request("GET", f"/session/{self.session}/window/rect")

    def screenshot(self, name):
        """Keeps a PNG of the window as a test artefact: $ORVEX_ARTEFACTS/screenshots/NAME.png
        (the working folder's artefacts/ when unset). Returns its path."""
        import base64
        folder = os.path.join(os.environ.get("ORVEX_ARTEFACTS") or os.path.join(os.getcwd(), "artefacts"),
                              "screenshots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{name}.png")
        # The snapshot waits for the view's next paint, which an idle page never makes: a
        # pixel that flickers below what the eye sees keeps it painting until the shot is in.
        self.script(
            "const tick = document.createElement('div'); tick.id = '__orvex_shot_tick';"
            "tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;"
            "z-index:2147483647'; document.body.appendChild(tick); let on = false;"
            "window.__orvexShotTimer = setInterval(() => {"
            " on = !on; tick.style.background = on ? 'rgba(0,0,0,0.01)' : 'transparent'; }, 50);")
        try:
            picture = base64.b64decode(self.request("GET", f"/session/{self.session}/screenshot"))
        finally:
            self.script("clearInterval(window.__orvexShotTimer);"
                        "const tick = document.getElementById('__orvex_shot_tick'); if (tick) tick.remove();")
        with open(path, "wb") as f:
            f.write(picture)
        return path

    def set_window_rect(self, width, height):
        return self.request("POST", f"/session/{self.session}/window/rect", {"width": width, "height": height})

    def end_session(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            finally:
                self.session = None

    def close(self):
        try:
            self.end_session()
        except Exception:
            pass
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()
        report = sanitizer_report(self.log.name)
        if report:
            raise AssertionError("the program reported a fault:\n" + report)


class Keyboard:
    """Types on the X display through the XTEST extension (for native dialogs, which the
    WebDriver cannot reach)."""

    def __init__(self, display):
        import ctypes
        self.ctypes = ctypes
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # A window that went away between the lookup and the key press is not a failure.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(self._ignore)
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display}")

    NAMES = {"/": "slash", "-": "minus", "_": "underscore", ".": "period", " ": "space", "\n": "Return",
             "~": "asciitilde", ":": "colon"}

    def _press(self, keycode, shift):
        shift_code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(b"Shift_L"))
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 0, 0)
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 0, 0)
        self.x.XSync(self.display, 0)

    def focus(self, window):
        """Gives the keyboard to a window (there is no window manager to do it)."""
        self.x.XSetInputFocus.argtypes = [self.ctypes.c_void_p, self.ctypes.c_ulong, self.ctypes.c_int,
                                          self.ctypes.c_ulong]
        self.x.XSetInputFocus(self.display, window, 2, 0)
        self.x.XSync(self.display, 0)

    def key(self, name):
        keysym = self.x.XStringToKeysym(name.encode())
        keycode = self.x.XKeysymToKeycode(self.display, keysym)
        if not keycode:
            raise AssertionError(f"no key for {name}")
        shift = self.x.XKeycodeToKeysym(self.display, keycode, 0) != keysym
        self._press(keycode, shift)

    def type(self, text):
        for ch in text:
            self.key(self.NAMES.get(ch, ch))

    def chord(self, *names):
        """Presses keys together by their keysym names, as ("Shift_L", "Tab") for Shift+Tab:
        down in the order given, up in the reverse order."""
        codes = []
        for name in names:
            code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
            if not code:
                raise AssertionError(f"no key for {name}")
            codes.append(code)
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)


def window_keyboard(desktop, title):
    """A keyboard typing into the program's window named `title`, which it gives the X focus
    (there is no window manager to do it): key presses as a player makes them, arriving through
    the toolkit and WebKit rather than as events made up inside the page."""
    window = wait_for(f"the window {title!r}", lambda: next((w[3] for w in desktop.windows() if w[0] == title), None))
    keyboard = Keyboard(desktop.display)
    keyboard.focus(window)
    return keyboard
