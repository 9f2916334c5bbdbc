"""Real-window tests of the shell with its test program:
python3 shell_e2e.py --program PATH --page-root DIR [unittest arguments]"""

import argparse
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WAIT, Desktop, Driver, Keyboard, WebDriverError, wait_for  # noqa: E402

PROGRAM = None
PAGE_ROOT = None
IDENTIFIER = None
LINK = "orvex://join?server=12"


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.driver = self.new_driver()

    def new_driver(self):
        driver = Driver(self.desktop, os.path.join(self.desktop.root, "webdriver.log"))
        self.addCleanup(driver.close)
        return driver

    def ok(self, name, args=None, driver=None):
        reply = (driver or self.driver).invoke(name, args)
        self.assertIn("ok", reply, f"{name} was rejected: {reply}")
        return reply["ok"]

    def rejection(self, name, args=None):
        reply = self.driver.invoke(name, args)
        self.assertIn("err", reply, f"{name} was not rejected: {reply}")
        return reply["err"]

    def record_events(self, *names):
        """Listeners that keep every event of `names` in window.__events."""
        return self.driver.async_script(
            "const [names, done] = arguments; window.__events = [];"
            "Promise.all(names.map(n => window.orvexShell.listen(n, e => window.__events.push(e))))"
            ".then(fns => { window.__unlisten = fns; done(true); }, e => done(String(e)));",
            list(names))

    def events(self):
        return self.driver.script("return window.__events")

    def run_program(self, args, env=None):
        return subprocess.run([PROGRAM, *args], env=env or self.desktop.env, capture_output=True, text=True,
                              timeout=WAIT * 2)


class Window(ShellTest):
    def test_title_size_and_minimum_size(self):
        self.driver.start(PROGRAM)
        windows = wait_for("the window on the display",
                           lambda: [w for w in self.desktop.windows() if w[0] == "Orvex Launcher"])
        self.assertEqual(windows[0][1:3], (1180, 760))
        icon = subprocess.run(["xprop", "-id", str(windows[0][3]), "_NET_WM_ICON"], env=self.desktop.env,
                              capture_output=True, text=True).stdout
        self.assertIn("Icon (32 x 32)", icon)
        rect = self.driver.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1180, 760))

        self.driver.set_window_rect(400, 300)
        rect = self.driver.window_rect()
        self.assertGreaterEqual(rect["width"], 860)
        self.assertGreaterEqual(rect["height"], 560)
        self.driver.set_window_rect(1000, 700)
        rect = self.driver.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1000, 700))


    def test_closing_the_window_ends_the_program(self):
        self.driver.start(PROGRAM)
        pid = self.ok("pid")
        self.assertTrue(os.path.exists(f"/proc/{pid}"))
        # The page asks to close its window (the driver's own close would end the program itself).
        self.driver.script("setTimeout(() => window.close(), 0)")

        def ended():
            try:
                with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                    return f.read().split(") ")[1].startswith("Z")  # ended, not yet reaped
            except FileNotFoundError:
                return True
        wait_for("the program to end", ended)


class Page(ShellTest):
    def test_page_comes_from_the_stored_files(self):
        self.driver.start(PROGRAM)
        page = self.driver.script(
            "return {href: location.href, title: document.title, app: !!document.getElementById('app'),"
            " scripts: Array.from(document.scripts).map(s => s.src).filter(Boolean),"
            " sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]')).map(l => l.href)}")
        self.assertEqual(page["href"], "orvex-app://localhost/")
        self.assertEqual(page["title"], "Orvex Launcher")
        self.assertTrue(page["app"])
        with open(os.path.join(PAGE_ROOT, "index.html"), encoding="utf-8") as f:
            index = f.read()
        for url in page["scripts"] + page["sheets"]:
            self.assertTrue(url.startswith("orvex-app://localhost/"), url)
            path = url[len("orvex-app://localhost/"):]
            self.assertTrue(os.path.isfile(os.path.join(PAGE_ROOT, path)), url)
            self.assertIn("/" + path, index)
        if page["scripts"]:
            # The page's own script ran under the policy and built the interface.
            wait_for("the page's script to fill #app",
                     lambda: self.driver.script("return document.getElementById('app').childElementCount > 0"))

    def test_an_unknown_path_gets_the_entry_page(self):
        self.driver.start(PROGRAM)
        self.driver.request("POST", f"/session/{self.driver.session}/url",
                            {"url": "orvex-app://localhost/servers/12"})
        wait_for("the entry page at the route", lambda: self.driver.script(
            "return location.pathname === '/servers/12' && document.readyState === 'complete'"
            " && !!window.orvexShell && !!document.getElementById('app')"))
        self.assertEqual(self.ok("echo", {"after": "route"}), {"after": "route"})

    def test_other_origins_and_new_windows_are_refused(self):
        self.driver.start(PROGRAM)
        session = f"/session/{self.driver.session}"
        # A refused navigation never loads; the driver gives up on it after this.
        self.driver.request("POST", session + "/timeouts", {"pageLoad": 5000})
        for url in ("https://orvex.sorvik.example/", "file:///etc/hostname", "orvex://join?server=12"):
            with self.subTest(url=url):
                try:
                    self.driver.request("POST", session + "/url", {"url": url})
                except WebDriverError:
                    pass
                self.assertEqual(self.driver.script("return location.href"), "orvex-app://localhost/")
        self.assertEqual(self.driver.script("return String(window.open('orvex-app://localhost/'))"), "null")
        self.assertEqual(len(self.driver.request("GET", session + "/window/handles")), 1)
        self.assertEqual(self.ok("echo", {"still": "here"}), {"still": "here"})

    def test_https_fetch_is_refused_by_the_policy(self):
        self.driver.start(PROGRAM)
        outcome = self.driver.async_script(
            "const done = arguments[0];"
            "const violation = new Promise(r => document.addEventListener('securitypolicyviolation',"
            "  e => r({directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI}), {once: true}));"
            "const fetched = fetch('https://orvex.sorvik.example/api/launcher/v1/info')"
            "  .then(() => 'fetched', e => 'refused: ' + e);"
            "Promise.all([violation, fetched]).then(([v, f]) => done({violation: v, fetch: f}));")
        self.assertTrue(outcome["fetch"].startswith("refused"), outcome)
        self.assertEqual(outcome["violation"]["directive"], "connect-src")
        self.assertIn("orvex.sorvik.example", outcome["violation"]["blocked"])

    def test_local_storage_survives_a_restart(self):
        self.driver.start(PROGRAM)
        self.driver.script("localStorage.setItem('orvex.lastServers', '[12,7]')")
        storage = os.path.join(self.desktop.data, IDENTIFIER, "webview")

        def stored():
            # The web view writes local storage to its data folder shortly after the change.
            for root, _, files in os.walk(storage):
                for name in files:
                    with open(os.path.join(root, name), "rb") as f:
                        data = f.read()
                    if b"orvex.lastServers" in data or "orvex.lastServers".encode("utf-16-le") in data:
                        return True
            return False
        wait_for("local storage in the program's data folder", stored)
        self.driver.end_session()
        self.driver.start(PROGRAM)
        self.assertEqual(self.driver.script("return localStorage.getItem('orvex.lastServers')"), "[12,7]")


class Commands(ShellTest):
    def test_replies_reach_the_promise(self):
        self.driver.start(PROGRAM)
        self.assertEqual(self.ok("echo", {"text": "a\u00e9\"b", "n": [1, None, True]}),
                         {"text": "a\u00e9\"b", "n": [1, None, True]})
        self.assertEqual(self.ok("echo"), {})
        self.assertEqual(self.ok("later", {"from": "another thread"}), {"from": "another thread"})
        self.assertEqual(self.ok("needs_number", {"n": -5}), -5)

    def test_command_errors_reject_with_the_object(self):
        self.driver.start(PROGRAM)
        self.assertEqual(self.rejection("fail"), {"kind": "setup", "message": "choose a mods folder first"})
        crashed = self.rejection("crash")
        self.assertEqual(crashed["kind"], "error")
        self.assertIn("the test command broke", crashed["message"])

    def test_framework_failures_reject_with_a_plain_string(self):
        self.driver.start(PROGRAM)
        cases = [
            ("nope", None, "Command nope not found"),
            ("drop", None, "the launcher gave no reply"),
            ("Echo", None, "Command Echo not found"),
            ("echo ", None, "Command echo  not found"),
            ("plugin:dialog|save", {}, "Command plugin:dialog|save not allowed by ACL"),
            ("plugin:dialog|message", {"message": "x"}, "Command plugin:dialog|message not allowed by ACL"),
            ("plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"),
            ("plugin:deep-link|get_current", {}, "Command plugin:deep-link|get_current not allowed by ACL"),
            ("needs_number", {}, "invalid args `n` for command `needs_number`: "
                                 "command needs_number missing required key n"),
            ("plugin:event|listen", {"handler": 1}, "invalid args `event` for command `plugin:event|listen`: "
                                                    "command plugin:event|listen missing required key event"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name):
                self.assertEqual(self.rejection(name, args), text)
        wrong_type = self.rejection("needs_number", {"n": "12"})
        self.assertTrue(wrong_type.startswith("invalid args `n` for command `needs_number`: "), wrong_type)
        bad_dialog = self.rejection("plugin:dialog|open", {"directory": "yes"})
        self.assertTrue(bad_dialog.startswith("invalid args `directory` for command `plugin:dialog|open`: "),
                        bad_dialog)


class Events(ShellTest):
    def test_events_reach_page_listeners_until_unlisten(self):
        self.driver.start(PROGRAM)
        self.assertTrue(self.record_events("sync-progress", "join-link"))
        self.ok("emit", {"event": "sync-progress", "payload": {"done": 3, "total": 10}})
        got = wait_for("the event from another thread", self.events)
        self.assertEqual(got[0]["event"], "sync-progress")
        self.assertEqual(got[0]["payload"], {"done": 3, "total": 10})

        self.driver.async_script("const done = arguments[0]; window.__unlisten[0]().then(() => done(true));")
        self.ok("emit_now", {"event": "sync-progress", "payload": 1})
        self.ok("emit_now", {"event": "join-link", "payload": {"server": "12"}})
        got = wait_for("the second event", lambda: len(self.events()) == 2 and self.events())
        self.assertEqual([e["event"] for e in got], ["sync-progress", "join-link"])


class Dialogs(ShellTest):
    def answer_dialog(self, title, args, key):
        """Opens the chooser from the page and presses `key` in it until the page has its answer."""
        self.driver.script(
            "window.__dialog = undefined;"
            "window.orvexShell.invoke('plugin:dialog|open', arguments[0])"
            ".then(v => window.__dialog = {ok: v}, e => window.__dialog = {err: e});",
            dict(args, title=title))
        keyboard = Keyboard(self.desktop.display)
        self.addCleanup(keyboard.close)

        def press():
            for window in self.desktop.windows():
                if window[0] == title:
                    keyboard.focus(window[3])
                    keyboard.key(key)
            return self.driver.script("return window.__dialog")
        return wait_for(f"an answer from the chooser {title!r}", press, interval=0.5)

    def test_open_chooses_a_file_a_folder_or_nothing(self):
        self.driver.start(PROGRAM)
        game = os.path.join(self.desktop.home, "Arma 3", "arma3_x64.EXE")
        os.makedirs(os.path.dirname(game))
        open(game, "w").close()
        mods = os.path.join(self.desktop.home, "mods")
        os.makedirs(os.path.join(mods, "@ace"))

        picked = self.answer_dialog("Find Arma 3", {
            "defaultPath": game, "filters": [{"name": "Programs", "extensions": ["exe"]}]}, "Return")
        self.assertEqual(picked, {"ok": game})
        picked = self.answer_dialog("Mods folder", {"directory": True, "defaultPath": mods}, "Return")
        self.assertEqual(picked, {"ok": mods})
        picked = self.answer_dialog("Cancelled folder", {"directory": True}, "Escape")
        self.assertEqual(picked, {"ok": None})


    def test_alert_and_confirm_are_the_web_view_dialogs(self):
        self.driver.start(PROGRAM)
        session = f"/session/{self.driver.session}"
        for action, expected in (("accept", True), ("dismiss", False)):
            with self.subTest(action=action):
                self.driver.script("window.__answer = undefined;"
                                   "setTimeout(() => { window.__answer = confirm('Remove the mod folder?'); }, 0);")
                text = wait_for("the confirm dialog", lambda: self.driver.request("GET", session + "/alert/text"))
                self.assertEqual(text, "Remove the mod folder?")
                self.driver.request("POST", session + f"/alert/{action}", {})
                self.assertEqual(wait_for("the answer", lambda: self.driver.script(
                    "return window.__answer === undefined ? null : {answer: window.__answer}")), {"answer": expected})


class SingleInstance(ShellTest):
    def test_second_start_hands_its_link_to_the_running_program(self):
        self.driver.start(PROGRAM)
        self.assertTrue(self.record_events("deep-link://new-url", "second-start"))
        cwd = self.desktop.home
        second = subprocess.run([PROGRAM, LINK], env=self.desktop.env, cwd=cwd, capture_output=True, text=True,
                                timeout=WAIT * 2)
        self.assertEqual(second.returncode, 0, second.stderr)
        starts = wait_for("the second start's hook", lambda: self.ok("second_starts"))
        self.assertEqual(starts, [[PROGRAM, LINK, cwd]])
        self.assertEqual([json.loads(p) for p in self.ok("deep_links")], [[LINK]])
        got = wait_for("both events", lambda: len(self.events()) == 2 and self.events())
        by_name = {e["event"]: e["payload"] for e in got}
        self.assertEqual(by_name["deep-link://new-url"], [LINK])
        self.assertEqual(by_name["second-start"], [PROGRAM, LINK])
        self.assertEqual(self.ok("startup_links"), [LINK])

    def test_second_start_without_a_link_raises_no_link_event(self):
        self.driver.start(PROGRAM)
        second = self.run_program(["https://example.com/x"])
        self.assertEqual(second.returncode, 0, second.stderr)
        starts = wait_for("the second start's hook", lambda: self.ok("second_starts"))
        self.assertEqual(starts[0][:2], [PROGRAM, "https://example.com/x"])
        self.assertEqual(self.ok("deep_links"), [])
        self.assertEqual(self.ok("startup_links"), [])

    def test_start_up_link_and_arguments(self):
        self.driver.start(PROGRAM, [LINK])
        self.assertEqual(self.ok("startup_links"), [LINK])
        self.assertEqual(self.ok("process_args"), [PROGRAM, LINK])
        self.assertEqual(self.ok("config_dir"), os.path.join(self.desktop.config, IDENTIFIER))

    def test_link_scheme_is_registered_with_the_desktop(self):
        # The player's own associations stay as they are.
        with open(os.path.join(self.desktop.config, "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("# mine\n[Default Applications]\ntext/html=browser.desktop;\n")
        self.driver.start(PROGRAM)
        self.assertEqual(self.ok("registered"), "ok")
        entry_path = os.path.join(self.desktop.data, "applications", IDENTIFIER + ".desktop")
        with open(entry_path, encoding="utf-8") as f:
            entry = f.read()
        self.assertIn(f'Exec="{os.path.realpath(PROGRAM)}" %u\n', entry)
        self.assertIn("MimeType=x-scheme-handler/orvex;\n", entry)
        with open(os.path.join(self.desktop.config, "mimeapps.list"), encoding="utf-8") as f:
            mimeapps = f.read()
        self.assertIn(f"x-scheme-handler/orvex={IDENTIFIER}.desktop;", mimeapps)
        self.assertIn("text/html=browser.desktop;", mimeapps)
        self.assertIn("# mine", mimeapps)

        # The desktop opens a join link with the program, which hands it to the running one.
        opened = subprocess.run(["gio", "open", LINK], env=self.desktop.env, capture_output=True, text=True,
                                timeout=WAIT * 2)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        starts = wait_for("the link opened by the desktop", lambda: self.ok("second_starts"))
        self.assertEqual(starts[0][:2], [os.path.realpath(PROGRAM), LINK])

    def test_without_a_session_bus_it_starts_as_a_first_instance(self):
        self.desktop.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.desktop.root, "no-bus")
        driver = self.new_driver()
        driver.start(PROGRAM)
        self.assertEqual(self.ok("echo", {"alone": True}, driver=driver), {"alone": True})


class Start(ShellTest):
    def test_failing_set_up_ends_with_status_101(self):
        env = dict(self.desktop.env, ORVEX_TEST_SETUP_FAILS="1")
        result = self.run_program([], env=env)
        self.assertEqual(result.returncode, 101)
        self.assertIn("the test set-up failed", result.stderr)


def main():
    global PROGRAM, PAGE_ROOT, IDENTIFIER
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--page-root", required=True)
    parser.add_argument("--identifier", required=True)
    ns, rest = parser.parse_known_args()
    PROGRAM, PAGE_ROOT, IDENTIFIER = os.path.abspath(ns.program), ns.page_root, ns.identifier
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
