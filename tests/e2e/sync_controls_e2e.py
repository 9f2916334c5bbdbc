"""Cancel and Pause of a running sync, pressed in the real window, while the sample panel holds
what the sync waits for: every download before its headers or after them, or a mod's file
list. The panel never lets go before the sync has ended, so only the button can end it.

    python3 sync_controls_e2e.py --program LAUNCHER --panel FAKE_PANEL [unittest arguments]

Run inside a private session bus (dbus-run-session)."""

import json
import os
import signal
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page"))
from roads import (WAIT, Desktop, Driver, browser_sign_in, into_shell, run_road, start_panel,  # noqa: E402
                   stop_panel, wait_for)

PROGRAM = PANEL = None
SERVER = "Main Operations"  # four mods, ten files to fetch: every stream has one
STREAMS = 10
# The buttons answer within a second; the bound is generous for a loaded machine, and a sync
# that waits for the panel instead never ends here at all.
ANSWER_MS = 5000

# Keeps, in the page's own clock, when a strip button was pressed and when each record arrived.
WATCH = (
    "const done = arguments[0]; window.__records = []; window.__pressed = {};"
    "document.addEventListener('click', e => { const b = e.target.closest && e.target.closest('.sync-buttons button');"
    " if (b) window.__pressed[b.textContent.trim()] = performance.now(); }, true);"
    "Promise.all(['sync-progress', 'sync-finished', 'sync-error'].map(n => window.orvexShell.listen(n,"
    " e => window.__records.push({event: n, at: performance.now(), record: e.payload}))))"
    ".then(() => done(true), e => done(String(e)));")


class SyncControls(unittest.TestCase):
    def road(self, panel_args, status_waits=False):
        """The sample panel with `panel_args`, the launcher signed in to it with a mods folder
        and ten streams, and the server's view open with its mods to download (or, when
        `status_waits`, with the view's own check of the mods still waiting for the panel)."""
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.panel, address = start_panel(PANEL, os.path.join(self.desktop.root, "panel.log"), panel_args,
                                          self.desktop.env)
        self.addCleanup(stop_panel, self.panel)
        self.mods_dir = os.path.join(self.desktop.root, "mods")
        os.makedirs(self.mods_dir)
        config = os.path.join(self.desktop.root, "config")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"base_url": address, "setup_version": 2, "mods_dir": self.mods_dir,
                       "download_streams": STREAMS}, f)
        self.desktop.env["ORVEX_LAUNCHER_CONFIG"] = config
        self.desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(self.desktop.root, "driver.log")
        self.driver = Driver(self.desktop, log_path)
        self.addCleanup(self.driver.close)
        self.driver.start(PROGRAM)
        self.driver.set_window_rect(1280, 860)
        into_shell(self.driver, browser_sign_in(self.driver, log_path))
        assert self.script(
            "const b = Array.from(document.querySelectorAll('.server-list .server-button'))"
            ".find(b => b.querySelector('.server-name').textContent === arguments[0]);"
            "if (!b) return false; b.click(); return true;", SERVER), f"no server {SERVER!r}"
        if not status_waits:
            wait_for("the mods to download", lambda: "to download" in (self.script(
                "const s = document.querySelector('.server-view [data-strip] .strip-text');"
                "return s ? s.textContent : '';")))
        self.assertIs(self.driver.async_script(WATCH), True)

    def script(self, body, *args):
        return self.driver.script(body, *args)

    def press(self, label):
        """Presses a usable button of the server view as a player does (the driver's own click)."""
        wait_for(f"a usable button {label!r}", lambda: self.script(
            "document.querySelectorAll('[data-road-press]').forEach(b => b.removeAttribute('data-road-press'));"
            "const b = Array.from(document.querySelectorAll('.server-view button'))"
            ".find(b => b.textContent.trim() === arguments[0]);"
            "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false;"
            "b.setAttribute('data-road-press', ''); return true;", label))
        d = self.driver
        found = d.request("POST", f"/session/{d.session}/element",
                          {"using": "css selector", "value": "[data-road-press]"})
        d.request("POST", f"/session/{d.session}/element/{next(iter(found.values()))}/click", {})

    def records(self):
        return self.script("return window.__records")

    def last(self):
        records = self.records()
        return records[-1]["record"] if records else None

    def answered_after(self, label, ok):
        """Milliseconds from pressing `label` to the first record that `ok` accepts."""
        wait_for(f"the answer to {label}", lambda: any(ok(r) for r in self.records()), timeout=WAIT)
        pressed = self.script("return window.__pressed[arguments[0]]", label)
        self.assertIsNotNone(pressed, f"{label} was not pressed")
        return next(r["at"] for r in self.records() if ok(r) and r["at"] >= pressed) - pressed

    def bytes_on_disk(self):
        total = 0
        for folder, _, files in os.walk(self.mods_dir):
            total += sum(os.path.getsize(os.path.join(folder, n)) for n in files if n != ".orvex-sync.json")
        return total

    def start_sync_until_every_stream_waits(self):
        self.press("Sync mods")
        wait_for("every stream waiting on the panel", lambda: (lambda r: r and r["phase"] == "downloading"
                 and len(r["current_files"]) == STREAMS)(self.last()))
        time.sleep(1)  # the requests have reached the panel
        self.assertEqual(self.last()["bytes_done"], 0)

    def cancel_and_check(self):
        self.press("Cancel")
        took = self.answered_after("Cancel", lambda r: r["event"] == "sync-progress"
                                   and r["record"]["phase"] == "cancelled")
        self.assertLess(took, ANSWER_MS, f"the sync ended {took:.0f} ms after Cancel")
        finished = wait_for("the run's end", lambda: [r for r in self.records() if r["event"] != "sync-progress"])
        self.assertEqual([(r["event"], r["record"]["phase"]) for r in finished], [("sync-finished", "cancelled")])
        self.assertIsNone(finished[0]["record"]["error"])
        wait_for("the strip without the sync", lambda: self.script(
            "return !document.querySelector('.server-view .sync-title')"))
        self.assertEqual(self.panel.poll(), None, "the panel must still hold what it held")
        return finished[0]["record"]

    def test_cancel_ends_a_sync_whose_downloads_are_held_before_their_headers(self):
        self.road(["--hold-downloads", "0"])
        self.start_sync_until_every_stream_waits()
        self.driver.screenshot("sync-held-before-cancel")
        end = self.cancel_and_check()
        self.assertEqual(end["bytes_done"], 0)
        self.assertEqual(self.bytes_on_disk(), 0)

    def test_cancel_ends_a_sync_whose_downloads_are_stalled_after_their_headers(self):
        self.road(["--stall-downloads", "0"])
        self.start_sync_until_every_stream_waits()
        end = self.cancel_and_check()
        self.assertEqual(end["bytes_done"], 0)
        # The partial files the streams opened stay, empty, for the next run to resume.
        self.assertEqual(self.bytes_on_disk(), 0)

    def test_cancel_ends_a_sync_waiting_for_a_held_file_list(self):
        # The view's check of the mods asks first and is held too; the sync's request is the second.
        self.road(["--stall", "/mods/102/manifest", "--stall", "/mods/102/manifest"], status_waits=True)
        self.press("Sync mods")
        wait_for("the sync checking", lambda: self.script(
            "const t = document.querySelector('.server-view .sync-title'); return !!t && t.textContent === 'Checking files';"))
        time.sleep(1)  # the file lists are asked for, one is held
        self.assertEqual(self.last()["phase"], "checking")
        end = self.cancel_and_check()
        self.assertEqual([m["phase"] for m in end["mods"]], ["waiting"] * 4)

    def test_pause_drops_every_waiting_download_and_resume_goes_on(self):
        self.road(["--stall-downloads", "0"])
        self.start_sync_until_every_stream_waits()
        self.press("Pause")
        took = self.answered_after("Pause", lambda r: r["record"].get("paused") is True)
        self.assertLess(took, ANSWER_MS, f"the sync was paused {took:.0f} ms after Pause")
        wait_for("the strip paused", lambda: self.script(
            "const t = document.querySelector('.server-view .sync-title'); return !!t && t.textContent === 'Paused';"))
        time.sleep(1)  # the streams see the pause and drop their connections
        # The panel lets every body go: a paused sync has hung up and takes none of it.
        self.panel.send_signal(signal.SIGUSR1)
        time.sleep(3)
        self.assertEqual(self.bytes_on_disk(), 0)
        self.assertEqual(self.last()["bytes_done"], 0)
        self.assertEqual(self.last()["phase"], "downloading")

        self.press("Resume")
        wait_for("the sync done", lambda: any(r["event"] == "sync-finished" for r in self.records()),
                 timeout=WAIT * 4)
        end = [r for r in self.records() if r["event"] == "sync-finished"][0]["record"]
        self.assertEqual(end["phase"], "done")
        self.assertEqual(end["bytes_done"], end["bytes_total"])


if __name__ == "__main__":
    run_road(globals(), "program", "panel")
