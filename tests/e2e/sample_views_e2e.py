"""The sample community's views in the real window: the recruit's Getting started card, the
Tracker with a session on now, the radio transcripts banner and its settings, the TeamSpeak
settings, and scripts/run showing them from a throw-away home. Each keeps screenshots of what
it looked at in $ORVEX_ARTEFACTS/screenshots. Run inside a private session bus:

    python3 sample_views_e2e.py --program LAUNCHER --panel FAKE_PANEL --fake-steam FAKE_STEAM
        --source SOURCE_TREE --build BUILD_FOLDER [unittest arguments]"""

import datetime
import glob
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page"))
from roads import (WAIT, Desktop, Driver, browser_sign_in, click_sign_in, end_road, into_shell,  # noqa: E402
                   page_state, run_road, settings_file, start_panel, stop_panel, wait_for,
                   wizard_or_shell)

PROGRAM = PANEL = FAKE_STEAM = SOURCE = BUILD = None


def operation_title():
    """The evening's operation is named after the day it is on by the machine's clock, which the
    panel started here keeps: "Monday Operation"."""
    days = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
    return days[datetime.date.today().weekday()] + " Operation"
SYNC_WAIT = 240  # a few MB from the local panel; a loaded machine hashes slowly
TRACKER = "https://sorvik.example/sessions/11/tracker"

# Stands in for the desktop's opener: keeps each address it is asked to open, one a line.
OPENER = """#!/bin/sh
printf '%s\\n' "$1" >>"$ORVEX_OPENED"
"""


class Page:
    """What a road does with the page: find by text, click, read."""

    def __init__(self, driver):
        self.driver = driver

    def script(self, body, *args):
        return self.driver.script(body, *args)

    def text(self, selector):
        return self.script("const e = document.querySelector(arguments[0]); return e && e.textContent.trim();",
                           selector)

    def texts(self, selector):
        return self.script(
            "return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent.trim());", selector)

    def shown(self, selector):
        return self.script(
            "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;", selector)

    def buttons(self, scope="body"):
        return self.script(
            "const root = document.querySelector(arguments[0]); if (!root) return [];"
            "return Array.from(root.querySelectorAll('button')).map(b => b.textContent.trim());", scope)

    def click(self, label, scope="body"):
        """Clicks the usable button with exactly this text inside `scope` (a selector)."""
        assert wait_for(f"a usable button {label!r} in {scope}", lambda: self.script(
            "const root = document.querySelector(arguments[0]); if (!root) return false;"
            "const b = Array.from(root.querySelectorAll('button')).find(b => b.textContent.trim() === arguments[1]);"
            "if (!b || b.disabled) return false; b.click(); return true;", scope, label))

    def tab(self, label):
        self.click(label, "[role=tablist]")
        key = {"Servers": "servers", "Tracker": "tracker", "Settings": "settings"}[label]
        wait_for(f"the {label} tab", lambda: self.script(
            "const m = document.querySelector('main.content'); return !!m && m.dataset.tab === arguments[0];", key))

    def pane(self, title, key):
        self.click(title, ".settings .rail")
        wait_for(f"the {title} pane", lambda: self.shown(f".settings [data-pane={key}]"))
        return f".settings [data-pane={key}]"

    def checklist(self):
        """The card's eyebrow and its items as (mark, text) while it is shown, else None."""
        return self.script(
            "const card = document.querySelector('.checklist'); if (!card) return null;"
            "return {eyebrow: card.querySelector('.eyebrow').textContent.trim(),"
            " items: Array.from(card.querySelectorAll('li')).map(li => ["
            "  li.querySelector('.mark').textContent.trim(),"
            "  li.textContent.replace(li.querySelector('.mark').textContent, '').replace(/\\s+/g, ' ').trim()]),"
            " buttons: Array.from(card.querySelectorAll('button')).map(b => b.textContent.trim())};")

    def radio(self, mode):
        return self.script(
            "const r = document.querySelector(`[data-radio-mode=\"${arguments[0]}\"]`); if (!r) return null;"
            "const box = r.querySelector('input[type=checkbox]'); const line = r.querySelector('.status-line');"
            "return {heading: r.querySelector('h3').textContent.trim(), eyebrow: r.querySelector('.eyebrow').textContent.trim(),"
            " buttons: Array.from(r.querySelectorAll('button')).map(b => b.textContent.trim()),"
            " ticked: box ? box.checked : null, usable: box ? !box.disabled : null,"
            " line: line ? line.textContent.trim() : null};", mode)


class SampleViews(unittest.TestCase):
    def road(self, scenario, arma=False):
        """A fresh home with a fake Steam, the sample panel with `scenario`, and the launcher
        signed in to it on the Servers tab, set up (with Arma 3 and a mods folder when `arma`).
        The desktop's opener records what it is given."""
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.steam = self.desktop.fake_steam(FAKE_STEAM)

        tools = os.path.join(self.desktop.root, "bin")
        os.makedirs(tools)
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write(OPENER)
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        self.opened_file = os.path.join(self.desktop.root, "opened")
        self.desktop.env["PATH"] = tools + os.pathsep + self.desktop.env.get("PATH", "/usr/bin:/bin")
        self.desktop.env["ORVEX_OPENED"] = self.opened_file

        self.panel, address = start_panel(PANEL, os.path.join(self.desktop.root, "panel.log"),
                                          ["--scenario", scenario], self.desktop.env)
        self.addCleanup(stop_panel, self.panel)
        self.config = os.path.join(self.desktop.root, "config")
        os.makedirs(self.config, mode=0o700)
        self.mods_dir = os.path.join(self.desktop.root, "mods")
        os.makedirs(self.mods_dir)
        settings = {"base_url": address, "setup_version": 2}
        if arma:
            settings.update({"arma_exe": self.steam["arma_exe"], "mods_dir": self.mods_dir})
        with open(os.path.join(self.config, "settings.json"), "w") as f:
            json.dump(settings, f)
        self.desktop.env["ORVEX_LAUNCHER_CONFIG"] = self.config
        self.desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(self.desktop.root, "driver.log")
        self.driver = Driver(self.desktop, log_path)
        self.addCleanup(self.driver.close)
        self.driver.start(PROGRAM)
        # The same size on every run, so the screenshots compare.
        self.driver.set_window_rect(1280, 900)
        into_shell(self.driver, browser_sign_in(self.driver, log_path))
        page = Page(self.driver)
        wait_for("the servers", lambda: len(page.texts(".server-list .server-name")) == 6)
        return page

    def radio_banner(self, driver, page):
        """Waits for the radio link's first answer from the community, then for the banner of
        the section made at start, with no visit elsewhere that would make it anew: a section
        made before that answer must still show it."""
        wait_for("the community's radio transcripts", lambda: driver.invoke("radio_transcripts")
                 .get("ok", {}).get("orvex_enabled"), timeout=WAIT * 2)
        return wait_for("the radio transcripts banner", lambda: page.radio("banner"))

    def opened(self):
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file, encoding="utf-8") as f:
            return f.read().splitlines()

    # ---- the Getting started card ----

    def test_getting_started_card_ticks_what_the_launcher_reports(self):
        page = self.road("sample", arma=True)
        card = wait_for("the Getting started card", page.checklist)
        self.assertEqual(card["eyebrow"], "Getting started · 2 of 8 done")
        self.assertEqual(card["items"], [
            ["✓", "Read the community rules"],
            ["✓", "Link your Steam account"],
            ["○", "Set up Arma 3 in the launcher How"],
            ["○", "Download a server's mods"],
            ["○", "Install TeamSpeak 3 How"],
            ["○", "Add the radio plug-in to TeamSpeak"],
            ["○", "Play the walkthrough"],
            ["○", "Attend three sessions 1 of 3 How"],
        ])
        self.assertEqual(card["buttons"], ["Start here", "Hide", "How", "How", "How", "Play the walkthrough"])
        self.assertIn("The walkthrough takes about 20 minutes, on your own, whenever suits you.", page.text(".checklist"))
        self.driver.screenshot("sample-getting-started")

        page.click("Start here", ".checklist")
        wait_for("the start page opened", lambda: self.opened() == ["https://sorvik.example/start"])
        page.click("Hide", ".checklist")
        wait_for("the items folded away", lambda: page.checklist()["items"] == [])
        self.assertEqual(page.checklist()["buttons"], ["Start here", "Show"])
        page.click("Show", ".checklist")
        wait_for("the items back", lambda: len(page.checklist()["items"]) == 8)

        # The Training Grounds' mods synced: the sync's end reports what the launcher sees, and
        # the community ticks Arma 3 and the mods.
        self.assertTrue(self.driver.script(
            "const b = Array.from(document.querySelectorAll('.server-list .server-button'))"
            ".find(b => b.querySelector('.server-name').textContent === 'Training Grounds');"
            "if (!b) return false; b.click(); return true;"))
        wait_for("the Training Grounds' view", lambda: page.text(".server-view h2") == "Training Grounds")
        page.click("Sync mods", ".server-view")
        card = wait_for("Arma 3 and the mods ticked", lambda: (lambda c: c if c and c["items"][2][0] == "✓"
                        and c["items"][3][0] == "✓" else None)(page.checklist()), timeout=SYNC_WAIT)
        for folder in ("@sorvik_core", "@acre2"):
            self.assertTrue(os.path.isfile(os.path.join(self.mods_dir, folder, "mod.cpp")), folder)
        done = sum(1 for mark, _ in card["items"] if mark == "✓")
        self.assertEqual(card["eyebrow"], f"Getting started · {done} of 8 done")
        self.assertEqual(card["items"][4], ["○", "Install TeamSpeak 3 How"])
        self.driver.screenshot("sample-getting-started-after-sync")

    # ---- the Tracker ----

    def test_tracker_opens_the_tracker_of_the_session_on_now(self):
        page = self.road("evening")
        page.tab("Tracker")
        self.assertEqual(page.text(".tracker .intro .eyebrow"), "Friendly forces tracker")
        card = wait_for("the session's card", lambda: page.script(
            "const c = document.querySelector('.tracker-session'); if (!c) return null;"
            "return {eyebrow: c.querySelector('.eyebrow').textContent.trim(),"
            " start: c.querySelector('p').textContent.trim(), count: document.querySelectorAll('.tracker-session').length};"))
        self.assertEqual(card["eyebrow"], f"Session on now · \u2068{operation_title()}\u2069")
        self.assertRegex(card["start"], r"^Starts \S.* your time$")
        self.assertEqual(card["count"], 1)
        self.assertNotIn("No session is running right now.", page.text(".tracker"))
        self.driver.screenshot("sample-tracker")

        page.click("Open the tracker", ".tracker-session")
        wait_for("the tracker opened", lambda: self.opened() == [TRACKER])
        wait_for("the note under the cards", lambda: page.text(".tracker .opened") ==
                 "Opened in your browser. Keep it open beside the game: it updates about once a second.")
        self.driver.screenshot("sample-tracker-opened")

    # ---- radio transcripts ----

    def test_radio_banner_asks_once_and_the_settings_keep_the_choice(self):
        page = self.road("evening")
        banner = self.radio_banner(self.driver, page)
        self.assertEqual((banner["eyebrow"], banner["heading"]), ("Replays", "Radio transcripts"))
        self.assertEqual(banner["buttons"], ["Turn it off", "Keep it on"])
        self.driver.screenshot("sample-radio-banner")
        page.tab("Tracker")
        self.assertIsNotNone(page.radio("banner"))
        # The Settings tab has the section instead of the banner.
        page.tab("Settings")
        self.assertIsNone(page.radio("banner"))
        pane = page.pane("Sessions and tools", "extras")
        section = wait_for("the radio section in the settings", lambda: page.radio("settings"))
        self.assertEqual((section["ticked"], section["usable"]), (False, True))
        self.assertEqual(section["line"], "Not sending yet: choose below.")
        self.assertTrue(page.shown(pane + " [data-radio-mode=settings]"))

        page.tab("Servers")
        page.click("Keep it on", "[data-radio-mode=banner]")
        wait_for("the banner gone", lambda: page.radio("banner") is None)
        self.assertIs(settings_file(self.config).get("radio_notice_seen"), True)
        self.driver.screenshot("sample-radio-answered")

        page.tab("Settings")
        page.pane("Sessions and tools", "extras")
        section = wait_for("the choice in the settings", lambda: (lambda s: s if s and s["ticked"] else None)(
            page.radio("settings")))
        self.assertEqual(section["line"], "On. Sends your radio calls while you play on a server.")
        self.driver.screenshot("sample-radio-settings")
        self.driver.script("document.querySelector('[data-radio-mode=settings] input[type=checkbox]').click();")
        section = wait_for("the switch turned off", lambda: (lambda s: s if s and s["line"].startswith("Off") else None)(
            page.radio("settings")))
        self.assertEqual((section["ticked"], section["line"]), (False, "Off. Nothing is kept or sent."))
        self.driver.screenshot("sample-radio-settings-off")

    # ---- TeamSpeak ----

    def test_teamspeak_settings_find_the_client_and_link_the_identity(self):
        page = self.road("sample", arma=True)
        page.tab("Settings")
        pane = page.pane("TeamSpeak", "teamspeak")
        client = pane + " section.teamspeak"
        wait_for("the client looked for", lambda: page.script(
            "return document.querySelector(arguments[0] + ' input').placeholder;", client) == "Not found")
        self.assertIn("TeamSpeak 3 isn't in Arma's Proton prefix yet. Install it here, or the launcher offers to "
                      "when a server needs it.", page.text(client))
        self.assertEqual(page.buttons(client), ["Browse…", "Install TeamSpeak 3"])
        self.driver.screenshot("sample-teamspeak-not-found")

        # A TeamSpeak 3 in Arma's prefix is found when the section is made again.
        program = os.path.join(self.steam["compat_data"], "pfx", "drive_c", "Program Files", "TeamSpeak 3 Client",
                               "ts3client_win64.exe")
        os.makedirs(os.path.dirname(program))
        open(program, "wb").close()
        page.tab("Servers")
        page.tab("Settings")
        pane = page.pane("TeamSpeak", "teamspeak")
        wait_for("the client found", lambda: page.script(
            "return document.querySelector(arguments[0] + ' input').value;", client) == program)
        text = page.text(client)
        self.assertIn("Found automatically. If that's the wrong TeamSpeak, browse to the right ts3client_win64.exe.",
                      text)
        self.assertIn("It's the Windows TeamSpeak 3 in Arma's Proton prefix", text)
        self.assertEqual(page.buttons(client), ["Browse…"])

        # Linking: the player is online under the profile's or the player's name and is
        # chosen at once; any code links in the sample.
        identity = pane + " section.ts-identity"
        page.click("Find me on TeamSpeak", identity)
        chosen = wait_for("the player chosen", lambda: page.script(
            "const s = document.querySelector(arguments[0] + ' select');"
            "return s && s.selectedOptions[0] && s.selectedOptions[0].textContent.trim();", identity))
        self.assertEqual(chosen, "Test Pilot")
        self.driver.screenshot("sample-teamspeak-find-me")
        page.click("Send code", identity)
        wait_for("the code field", lambda: page.script("return !!document.querySelector(arguments[0] + ' input');",
                                                       identity))
        self.driver.script(
            "const f = document.querySelector(arguments[0] + ' input'); f.value = '482916';"
            "f.dispatchEvent(new Event('input', {bubbles: true}));", identity)
        page.click("Link", identity)
        wait_for("the identity linked", lambda: page.text(identity + " p") ==
                 "Linked to \u2068Test Pilot\u2069. Your community's groups give you TeamSpeak server groups automatically.")
        self.driver.screenshot("sample-teamspeak-linked")
        page.click("Unlink", identity)
        wait_for("the identity unlinked", lambda: "Find me on TeamSpeak" in page.buttons(identity))

    # ---- scripts/run ----

    def test_scripts_run_shows_the_sample_from_a_throw_away_home(self):
        desktop = Desktop()
        driver = None
        try:
            desktop.env.update({"ORVEX_RUN_NO_BUILD": "1", "ORVEX_RUN_BUILD_DIR": BUILD, "TMPDIR": desktop.root})
            driver = Driver(desktop, os.path.join(desktop.root, "driver.log"))
            driver.start(os.path.join(SOURCE, "scripts", "run"))
            driver.set_window_rect(1280, 900)
            page = Page(driver)
            wait_for("the sign-in mode", lambda: page_state(driver)["mode"] == "signin")
            click_sign_in(driver)
            state = wizard_or_shell(driver)
            self.assertTrue(state["wizard"], state)

            # The setup's first step finds Arma 3 in the throw-away home's Steam.
            work = glob.glob(os.path.join(desktop.root, "orvex-sample-*"))
            self.assertEqual(len(work), 1, work)
            arma = wait_for("Arma 3 found", lambda: page.script(
                "const f = document.querySelector('.wizard input[type=text]'); return f && f.value;"))
            self.assertTrue(arma.startswith(os.path.join(work[0], "steam") + "/"), arma)
            self.assertTrue(arma.endswith("/arma3_x64.exe"), arma)
            self.assertTrue(os.path.isfile(arma), arma)
            driver.screenshot("run-wizard-arma")
            # Its Proton, prefix and a running Steam, so Play can start the recording Proton.
            page.click("Next", ".wizard")
            wait_for("the Proton step ready", lambda: all(
                line in (page.text(".wizard .body") or "") for line in
                ("Proton \u20689.0-4\u2069 (the one Arma's prefix was made with)", "Arma's Proton prefix is ready",
                 "Steam is running")))
            driver.screenshot("run-wizard-proton")
            # The player's own home is left alone: the launcher's data went to the other one.
            self.assertEqual(glob.glob(os.path.join(desktop.data, "*orvex*")), [])
            self.assertNotEqual(glob.glob(os.path.join(work[0], "steam", "home", ".local", "share", "*orvex*")), [])
            into_shell(driver, state)

            banner = self.radio_banner(driver, page)
            card = wait_for("the Getting started card", page.checklist)
            self.assertTrue(card["eyebrow"].startswith("Getting started · "), card)
            self.assertEqual(banner["heading"], "Radio transcripts")
            driver.screenshot("run-servers")
            page.tab("Tracker")
            wait_for("the session on now", lambda: page.text(".tracker-session .eyebrow") ==
                     f"Session on now · \u2068{operation_title()}\u2069")
            driver.screenshot("run-tracker")

            driver.end_session()
            wait_for("the throw-away folder and home to go", lambda: not os.path.exists(work[0]))
        finally:
            end_road(desktop, driver)


if __name__ == "__main__":
    run_road(globals(), "program", "panel", "fake-steam", "source", "build")
