"""The evening road in the real window against the stand-alone fake panel: the Servers tab
with the community's servers and today's sessions, a server's view, a sync from the first
byte to done, and the banners the core raises. Every journey starts from the same signed-in
set-up and keeps a screenshot of what it looked at ($ORVEX_ARTEFACTS/screenshots).

    python3 servers_road_e2e.py --program LAUNCHER --panel FAKE_PANEL [unittest arguments]

Run inside a private session bus (dbus-run-session)."""

import datetime
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import unittest
import urllib.request
import zoneinfo

sys.dont_write_bytecode = True
from roads import (WAIT, Desktop, Driver, focused, menu_open, run_road, sign_in_link, start_panel,  # noqa: E402
                   stop_panel, wait_for, window_keyboard)

PROGRAM = None
PANEL = None

# The panel's zone and the player's: a player five hours behind the community (and without
# summer time) sees the 17:00 session at noon.
PANEL_ZONE = "UTC"
PLAYER_ZONE = "America/Bogota"
MARKUP_NAME = "<img src=x onerror=window.orvexMarkupRan=1> Night Ops"
SAMPLE_SERVERS = ["Main Operations", "Training Grounds", "Private Event", "Hardcore", "Vietnam", "Members Only"]


def operation_title():
    """The sample's operation is named after the panel's day: "Monday Operation"."""
    days = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
    return days[datetime.datetime.now(zoneinfo.ZoneInfo(PANEL_ZONE)).weekday()] + " Operation"

# Reads the X clipboard of a display through GTK (the test's own process never opens one).
CLIPBOARD_READER = r"""
import ctypes, sys
gtk = ctypes.CDLL("libgtk-3.so.0")
gdk = ctypes.CDLL("libgdk-3.so.0")
if not gtk.gtk_init_check(None, None):
    sys.exit("no display")
gdk.gdk_atom_intern.restype = ctypes.c_void_p
gdk.gdk_atom_intern.argtypes = [ctypes.c_char_p, ctypes.c_int]
gtk.gtk_clipboard_get.restype = ctypes.c_void_p
gtk.gtk_clipboard_get.argtypes = [ctypes.c_void_p]
gtk.gtk_clipboard_wait_for_text.restype = ctypes.c_char_p
gtk.gtk_clipboard_wait_for_text.argtypes = [ctypes.c_void_p]
text = gtk.gtk_clipboard_wait_for_text(gtk.gtk_clipboard_get(gdk.gdk_atom_intern(b"CLIPBOARD", 0)))
sys.stdout.write((text or b"").decode())
"""


class Window:
    """What a journey does with the page: find by text, click, read."""

    def __init__(self, driver):
        self.driver = driver

    def script(self, body, *args):
        return self.driver.script(body, *args)

    def mode(self):
        return self.script("const m = document.querySelector('[data-mode]'); return m && m.dataset.mode;")

    def has_button(self, label, scope="document"):
        return self.script(
            f"const root = {scope}; if (!root) return false;"
            "return Array.from(root.querySelectorAll('button')).some(b => b.textContent.trim() === arguments[0]);",
            label)

    def click(self, label, scope="document"):
        """Clicks the usable button with exactly this text (inside `scope`, a JS expression)."""
        clicked = wait_for(f"a usable button {label!r}", lambda: self.script(
            f"const root = {scope}; if (!root) return false;"
            "const b = Array.from(root.querySelectorAll('button')).find(b => b.textContent.trim() === arguments[0]);"
            "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false; b.click(); return true;", label))
        assert clicked

    def type_into(self, selector, text):
        assert self.script(
            "const field = document.querySelector(arguments[0]); if (!field) return false;"
            "field.value = arguments[1]; field.dispatchEvent(new Event('input', {bubbles: true})); return true;",
            selector, text), f"no field {selector}"

    def texts(self, selector):
        return self.script(
            "return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent.trim());", selector)

    def text(self, selector):
        return self.script("const e = document.querySelector(arguments[0]); return e && e.textContent.trim();",
                           selector)

    def server_names(self):
        return self.texts(".server-list .server-name")

    def select_server(self, name):
        assert self.script(
            "const b = Array.from(document.querySelectorAll('.server-list .server-button'))"
            ".find(b => b.querySelector('.server-name').textContent === arguments[0]);"
            "if (!b) return false; b.click(); return true;", name), f"no server {name!r} in the list"
        return wait_for(f"the view of {name}", lambda: self.script(
            "const h = document.querySelector('.server-view h2'); return !!h && h.textContent === arguments[0];",
            name))

    def strip(self):
        return self.text(".server-view [data-strip] .strip-text")

    def mod_rows(self):
        """(name, folder, badge or progress text) for each mod row of the open server."""
        return self.script(
            "return Array.from(document.querySelectorAll('.server-view li.mod')).map(r => ["
            "r.querySelector('.mod-name').textContent.trim(), r.querySelector('.folder').textContent.trim(),"
            "r.querySelector('.mod-state').textContent.trim().replace(/\\s+/g, ' ')]);")

    def button_state(self, label, scope="document.querySelector('.server-view')"):
        """None without such a button, else whether it is enabled."""
        return self.script(
            f"const root = {scope}; if (!root) return null;"
            "const b = Array.from(root.querySelectorAll('button')).find(b => b.textContent.trim() === arguments[0]);"
            "return b ? !b.matches(':disabled,[aria-disabled=true]') : null;", label)

    def real_click(self, selector):
        """Clicks like a player (WebDriver's own click, with the user activation a script's
        click() lacks)."""
        d = self.driver
        found = d.request("POST", f"/session/{d.session}/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        d.request("POST", f"/session/{d.session}/element/{element}/click", {})

    def record_events(self, *names):
        """Starts keeping the payloads of these core events in window.__events[name]."""
        assert self.driver.async_script(
            "const [names, done] = arguments; window.__events = window.__events || {};"
            "Promise.all(names.map(n => { window.__events[n] = [];"
            "  return window.orvexShell.listen(n, e => window.__events[n].push(e.payload)); }))"
            ".then(() => done(true), () => done(false));", list(names))

    def events(self, name):
        return self.script("return (window.__events || {})[arguments[0]] || [];", name)


class ServersRoad(unittest.TestCase):
    def signed_in(self, panel_args=(), wizard_done=True):
        """A fresh home, the fake panel with `panel_args`, and the launcher signed in to it
        through the welcome screen and the browser sign-in, on the Servers tab."""
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.env["TZ"] = PLAYER_ZONE
        self.desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        panel_env = dict(self.desktop.env, TZ=PANEL_ZONE)
        self.panel, self.address = start_panel(PANEL, os.path.join(self.desktop.root, "panel.log"),
                                               list(panel_args), panel_env)
        self.addCleanup(stop_panel, self.panel)
        self.driver_log = os.path.join(self.desktop.root, "driver.log")
        self.driver = Driver(self.desktop, self.driver_log)
        self.addCleanup(self.driver.close)
        self.driver.start(PROGRAM)
        # The same size on every run, so the screenshots compare.
        self.driver.set_window_rect(1280, 860)
        page = Window(self.driver)

        wait_for("the welcome screen", lambda: page.mode() == "community")
        page.type_into("#community-address", self.address)
        page.click("Continue")
        wait_for("the sign-in mode", lambda: page.mode() == "signin")
        log_size = os.path.getsize(self.driver_log)
        assert self.driver.script(
            "const b = document.querySelector('[data-mode=\"signin\"] .btn.primary');"
            "if (!b) return false; b.click(); return true;"), "no sign-in button"
        link = wait_for("the printed sign-in link", lambda: sign_in_link(self.driver_log, log_size))
        with urllib.request.urlopen(link, timeout=WAIT) as answer:
            assert "<h1>Signed in</h1>" in answer.read().decode(errors="replace")
        wait_for("the set-up wizard", lambda: page.has_button("Skip setup"))
        if wizard_done:
            page.click("Skip setup")
            wait_for("the Servers tab with its servers",
                     lambda: page.script("return document.querySelector('main[data-tab=\"servers\"]') !== null")
                     and len(page.server_names()) > 0)
        return page

    def api(self, path):
        req = urllib.request.Request(self.address + "/api/launcher/v1" + path,
                                     headers={"Authorization": "Bearer test-token"})
        with urllib.request.urlopen(req, timeout=WAIT) as answer:
            return json.loads(answer.read())

    def choose_mods_folder(self, page, folder):
        """Sets the mods folder the way a player does: Settings, type it, Save."""
        page.click("Settings", "document.querySelector('[role=tablist]')")
        wait_for("the folders section", lambda: page.script("return !!document.querySelector('section.folders')"))
        field = page.script(
            "const label = Array.from(document.querySelectorAll('section.folders label'))"
            ".find(l => l.textContent.trim() === 'Mods folder');"
            "return label && label.control ? label.control.id : null;")
        assert field, "no Mods folder field"
        page.type_into(f'[id="{field}"]', folder)
        page.click("Save", "document.querySelector('section.folders')")
        wait_for("the settings saved", lambda: page.text("section.folders .ok") == "Saved.")
        page.click("Servers", "document.querySelector('[role=tablist]')")
        wait_for("the Servers tab", lambda: len(page.server_names()) > 0)

    # ---- the server list ----

    def test_server_list_shows_servers_and_todays_sessions_in_the_players_time(self):
        page = self.signed_in(["--scenario", "markup"])
        names = wait_for("every server", lambda: (lambda n: n if len(n) == 7 else None)(page.server_names()))
        self.assertEqual(names, SAMPLE_SERVERS + [MARKUP_NAME])
        self.assertEqual(page.text("header .community .name"), "Sorvik Test Community")
        # Each row's second line: the mission, or the state when there is none.
        seconds = page.texts(".server-list .server-second")
        self.assertEqual(seconds[0], "Operation Sample (Altis)")
        self.assertEqual(seconds[6], "<b>Bold</b> & Co")

        # Today's sessions, at the community's 17:00 and 19:00, in the player's own zone.
        cards = wait_for("two session cards", lambda: (lambda c: c if len(c) == 2 else None)(
            page.script("return Array.from(document.querySelectorAll('section.session')).map(s => ["
                        "s.querySelector('.eyebrow').textContent.trim(), s.querySelector('.start').textContent.trim()]);")))
        titles = sorted(re.sub(r"^.* · ", "", eyebrow) for eyebrow, _ in cards)
        operation = operation_title()
        # Outside titles stand isolated in the page's own line.
        self.assertEqual(titles, ["\u2068Basic Training\u2069", f"\u2068{operation}\u2069"])
        today = datetime.datetime.now(zoneinfo.ZoneInfo(PANEL_ZONE)).date()
        expected = {}
        for title, hour in (("Basic Training", 17), (operation, 19)):
            at = datetime.datetime(today.year, today.month, today.day, hour, tzinfo=zoneinfo.ZoneInfo(PANEL_ZONE))
            local = at.astimezone(zoneinfo.ZoneInfo(PLAYER_ZONE))
            expected[f"\u2068{title}\u2069"] = "12 noon" if local.hour == 12 else f"{local.hour % 12 or 12}{'am' if local.hour < 12 else 'pm'}"
        for eyebrow, start in cards:
            self.assertEqual(start, expected[re.sub(r"^.* · ", "", eyebrow)], cards)

        # The community's markup is shown as text: no element made, no handler run.
        self.assertFalse(page.script(
            "return document.querySelectorAll('img[src=\"x\"], .server-list img, .server-list b').length > 0"))
        page.select_server(MARKUP_NAME)
        self.assertEqual(page.script("return document.querySelector('.server-view h2').children.length"), 0)
        self.assertEqual(page.text(".server-view .facts dd[title]"), "<b>Bold</b> & Co")
        # A handler on a broken image runs once the load fails; a clean page still has none
        # after the image it would have made was given every chance to fail.
        self.assertTrue(self.driver.async_script(
            "const done = arguments[0]; const probe = new Image(); probe.onerror = () => done(true); probe.src = 'x';"))
        self.assertIsNone(page.script("return window.orvexMarkupRan === undefined ? null : window.orvexMarkupRan"))
        page.select_server("Main Operations")
        self.driver.screenshot("servers-list")

    # ---- a server's view ----

    def test_server_view_shows_mods_badges_play_and_copies_the_address(self):
        page = self.signed_in()
        mods_dir = os.path.join(self.desktop.home, "ArmaMods")
        os.makedirs(mods_dir)
        self.choose_mods_folder(page, mods_dir)
        page.select_server("Main Operations")
        self.assertEqual(page.text(".server-view .hostname"), "Main Operations | Sorvik")
        self.assertEqual(page.text(".server-view .address .mono"), "\u2068127.0.0.1\u2069:2302")
        self.assertEqual(page.text(".server-view .hero .eyebrow"), "Online")

        # Every mod checked against the empty folder: the four the server hands out are to
        # download, the Workshop one is the player's to get.
        manifests = {m: self.api(f"/mods/{m}/manifest") for m in (101, 102, 103, 104)}
        rows = wait_for("the mods checked", lambda: (lambda r: r if r and all(
            not s.startswith("Checking") and s != "—" for _, _, s in r) else None)(page.mod_rows()))
        self.assertEqual([(n, f) for n, f, _ in rows], [
            ("Sorvik Core", "@sorvik_core"), ("Sorvik Terrains", "@sorvik_terrains"), ("ACRE2", "@acre2"),
            ("Sorvik Units", "@sorvik_units"), ("CBA_A3", "@CBA_A3")])
        for (_, _, state), mod in zip(rows, (101, 102, 103, 104)):
            self.assertTrue(state.startswith("Download "), rows)
            self.assertGreater(manifests[mod]["size"], 0)
        self.assertTrue(rows[4][2].startswith("Not installed"), rows)
        self.assertIn("Subscribe on the Workshop", page.text(".server-view li.mod[data-mod='450814997'] .mod-note"))
        self.assertEqual(page.strip().split("·")[0].strip(), "4 mods to download")
        facts = dict(zip(page.texts(".server-view .facts dt"), page.texts(".server-view .facts dd")))
        self.assertEqual(facts["Radio"], "ACRE2 · TeamSpeak")
        self.assertEqual(facts["Mission"], "Operation Sample (Altis)")

        # Sync is offered; Play waits for Arma 3 to be set, and says so.
        self.assertTrue(page.button_state("Sync mods"))
        self.assertFalse(page.button_state("Play"))
        self.assertIn("Set where Arma 3 is installed before playing.", page.texts(".server-view .notes li span"))

        # The copy button is drawn by the page, not a character Debian's fonts may lack.
        self.assertEqual(page.script(
            "const b = document.querySelector('.server-view .address button');"
            "return [b.textContent.trim(), !!b.querySelector('svg')]"), ["", True])
        # Copy address: the button says so, and the address is on the desktop's clipboard.
        page.script(
            "const b = document.querySelector('.server-view .address button'); window.__copied = false;"
            "new MutationObserver(() => { if (b.getAttribute('aria-label') === 'Copied') window.__copied = true; })"
            ".observe(b, {attributes: true});")
        page.real_click(".server-view .address button")
        wait_for("the address copied", lambda: page.script(
            "return window.__copied || document.querySelector('.server-view .error-box')?.textContent || false"))
        self.assertTrue(page.script("return window.__copied"), page.text(".server-view .error-box"))
        clipboard = subprocess.run([sys.executable, "-c", CLIPBOARD_READER], env=self.desktop.env,
                                   capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(clipboard.returncode, 0, clipboard.stderr)
        self.assertEqual(clipboard.stdout, "127.0.0.1:2302")

        # The caret's menu closes on a click outside it.
        caret = ".server-view .split button.caret"
        page.real_click(caret)
        wait_for("the sync menu", lambda: menu_open(self.driver, ".server-view"))
        page.real_click(".server-view h2")
        wait_for("the sync menu to close on a click outside", lambda: not menu_open(self.driver, ".server-view"))
        self.driver.screenshot("server-view")

        # From the keyboard, with real key presses: a menu takes the keyboard when it opens and
        # gives it back to its button on Escape; Shift+Tab out of it closes it.
        keyboard = window_keyboard(self.desktop, "Orvex Launcher")
        self.addCleanup(keyboard.close)
        verify = "menuitem: Verify all files Re-check every file and repair anything that changed. Slower."
        page.script(f"document.querySelector('{caret}').focus();")
        keyboard.key("Return")
        wait_for("the first item focused", lambda: focused(self.driver) == verify)
        self.driver.screenshot("server-view-sync-menu")
        keyboard.key("Escape")
        wait_for("the menu closed on Escape", lambda: not menu_open(self.driver, ".server-view"))
        self.assertEqual(focused(self.driver), "button: More ways to sync")
        keyboard.key("Return")
        wait_for("the menu open again", lambda: focused(self.driver) == verify)
        keyboard.chord("Shift_L", "Tab")
        wait_for("the sync menu closed by Shift+Tab", lambda: not menu_open(self.driver, ".server-view"))
        self.assertEqual(focused(self.driver), "button: More ways to sync")

        player = page.text("header .player")
        page.script("document.querySelector('header .account-button').focus();")
        keyboard.key("Return")
        wait_for("the account menu on its item", lambda: focused(self.driver) == "menuitem: Sign out")
        keyboard.chord("Shift_L", "Tab")
        wait_for("the account menu closed by Shift+Tab", lambda: not menu_open(self.driver, "header"))
        self.assertEqual(focused(self.driver), f"button: {player}")

        # In the smallest window, scrolled to the foot of the view: the header and the server
        # column stay in view.
        rect = self.driver.window_rect()
        self.driver.set_window_rect(860, 560)
        try:
            wait_for("the small window", lambda: page.script("return innerWidth <= 860;"))
            page.script("window.scrollTo(0, document.documentElement.scrollHeight);")
            wait_for("the view scrolled", lambda: page.script("return scrollY > 0;"))
            self.assertEqual(page.script("return document.querySelector('header').getBoundingClientRect().top;"), 0)
            self.assertTrue(page.script(
                "const r = document.querySelector('.server-list').getBoundingClientRect();"
                "return r.top >= 52 && r.top < innerHeight;"))
            self.driver.screenshot("server-view-small-window-scrolled")
        finally:
            self.driver.set_window_rect(rect["width"], rect["height"])

    # ---- a sync from start to done ----

    def training_grounds_to_sync(self):
        """Signed in with downloads held after the first three, an empty mods folder chosen and
        Training Grounds open with its mods to download."""
        page = self.signed_in(["--hold-downloads", "3"])
        mods_dir = os.path.join(self.desktop.home, "ArmaMods")
        os.makedirs(mods_dir)
        self.choose_mods_folder(page, mods_dir)
        page.select_server("Training Grounds")
        wait_for("the mods to download", lambda: (page.strip() or "").startswith("2 mods to download"))
        return page, mods_dir


    def test_sync_shows_progress_and_ends_done_with_the_files_in_the_mods_folder(self):
        # Three files are served at once; the rest wait for SIGUSR1, so the window is looked
        # at half way through without racing the transfer.
        page, mods_dir = self.training_grounds_to_sync()

        page.record_events("sync-progress", "sync-finished")
        page.click("Sync mods", "document.querySelector('.server-view')")
        wait_for("the sync downloading with bytes done", lambda: page.script(
            "const title = document.querySelector('.server-view .sync-title');"
            "const bar = document.querySelector('.server-view [data-strip] progress');"
            "return !!title && title.textContent === 'Downloading' && !!bar && bar.value > 0;"))
        detail = page.text(".server-view .sync-detail")
        self.assertRegex(detail, r"^\S+ \S+ of \S+ \S+")
        self.assertFalse(page.button_state("Sync mods"))
        self.assertFalse(page.button_state("Play"))
        self.assertTrue(page.button_state("Pause"))
        self.driver.screenshot("sync-progress")

        self.panel.send_signal(signal.SIGUSR1)
        wait_for("the sync done and the mods checked again", lambda: (page.strip() or "").startswith("Ready to play"),
                 timeout=WAIT * 3)
        self.assertEqual([s for _, _, s in page.mod_rows()], ["Up to date", "Up to date"])
        progress = page.events("sync-progress")
        finished = page.events("sync-finished")
        self.assertIn("downloading", [p["phase"] for p in progress])
        self.assertTrue(any(0 < p["bytes_done"] < p["bytes_total"] for p in progress), "no progress half way")
        self.assertEqual(len(finished), 1, finished)
        self.assertEqual(finished[0]["phase"], "done")
        self.assertEqual(finished[0]["bytes_done"], finished[0]["bytes_total"])

        # What the server hands out is in the mods folder, byte for byte.
        for mod in (101, 103):
            manifest = self.api(f"/mods/{mod}/manifest")
            for f in manifest["files"]:
                path = os.path.join(mods_dir, manifest["folder"], *f["path"].split("/"))
                with open(path, "rb") as data:
                    self.assertEqual(hashlib.sha256(data.read()).hexdigest(), f["sha256"], path)
        self.driver.screenshot("sync-done")

    # ---- banners ----

    def test_join_link_banner_selects_the_sessions_server(self):
        page = self.signed_in()
        link = "orvex://join?session=op-11&community=127.0.0.1"
        second = subprocess.run([PROGRAM, link], env=self.desktop.env, capture_output=True, text=True,
                                timeout=WAIT * 2)
        self.assertEqual(second.returncode, 0, second.stderr)
        notice = wait_for("the join notice", lambda: page.text(".banner.join .text"))
        self.assertEqual(notice, f"Joining \u2068{operation_title()}\u2069 from the website…")
        wait_for("the session's server open",
                 lambda: page.text(".server-view h2") == "Main Operations")
        self.driver.screenshot("banner-join-link")

    def test_join_link_during_another_servers_sync_waits_for_it(self):
        page, mods_dir = self.training_grounds_to_sync()
        page.record_events("sync-finished")
        page.click("Sync mods", "document.querySelector('.server-view')")
        wait_for("the sync downloading", lambda: page.text(".server-view .sync-title") == "Downloading")

        # The link's server opens at once, but its road waits for the other sync.
        second = subprocess.run([PROGRAM, "orvex://join?session=op-11&community=127.0.0.1"], env=self.desktop.env,
                                capture_output=True, text=True, timeout=WAIT * 2)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for("the session's server open", lambda: page.text(".server-view h2") == "Main Operations")
        waiting = "Another server's mods are syncing; joining when it finishes."
        wait_for("the waiting note", lambda: waiting in page.texts(".server-view .notes li span"))
        self.assertIsNone(page.text(".server-view .error-box"))
        self.assertEqual(page.events("sync-finished"), [])
        self.driver.screenshot("join-link-waiting")

        # Once that sync is done the road goes on: without Arma 3 it stops and says why.
        self.panel.send_signal(signal.SIGUSR1)
        wait_for("the road to go on", lambda: page.text(".server-view .error-box"), timeout=WAIT * 3)
        self.assertEqual(page.text(".server-view .error-box"), "Set where Arma 3 is installed in Settings, then press Play.")
        finished = wait_for("the other sync's end", lambda: page.events("sync-finished"))
        self.assertEqual([(e["server_id"], e["phase"]) for e in finished], [(2, "done")])
        self.assertNotIn(waiting, page.texts(".server-view .notes li span"))

    def test_update_banner_offers_a_newer_release(self):
        page = self.signed_in(["--release", "9.1.0"])
        text = wait_for("the update banner", lambda: page.text(".banner.update .text"))
        self.assertIn("9.1.0", text)
        self.assertTrue(page.has_button("Later", "document.querySelector('.banner.update')"))
        self.driver.screenshot("banner-update")
        page.click("Later", "document.querySelector('.banner.update')")
        wait_for("the banner dismissed", lambda: not page.script("return !!document.querySelector('.banner.update')"))


if __name__ == "__main__":
    run_road(globals(), "program", "panel")
