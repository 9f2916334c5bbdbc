"""The Play road in the real window: signed in to the sample community with Arma 3 set in a
fake Steam home whose Proton only records how it was started, the player opens a server and
presses Play before its mods are there (the page lists them and nothing starts), syncs the
mods and presses Play again. Arma 3 is started through Proton on the server with the server's
mods and password, and the page shows the command line with the password masked. Run inside a
private session bus."""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
from roads import (WAIT, Desktop, Driver, browser_sign_in, click_button, end_road, focused, into_shell,  # noqa: E402
                   menu_open, road_options, start_panel, wait_for, window_keyboard)

SERVER = "Private Event"  # port 2502, the shared password "sample-game", three mods
SERVER_MODS = ["@sorvik_core", "@sorvik_terrains", "@acre2"]
SERVER_MOD_NAMES = ["Sorvik Core", "Sorvik Terrains", "ACRE2"]
SYNC_WAIT = 240  # the three mods are 22 MB from the local panel; a loaded machine hashes slowly


def read_record(path):
    """The recording Proton's file: NUL-separated tags and values (see tests/support/fake_proton)."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        fields = f.read().split(b"\0")
    record = {"args": [], "env": {}}
    i = 0
    while i < len(fields):
        tag = fields[i]
        if tag == b"cwd":
            record["cwd"] = fields[i + 1].decode()
            i += 2
        elif tag == b"arg":
            record["args"].append(fields[i + 1].decode())
            i += 2
        elif tag == b"fd":
            i += 3
        elif tag == b"env":
            for entry in fields[i + 1:]:
                name, _, value = entry.decode(errors="replace").partition("=")
                if name:
                    record["env"][name] = value
            break
        else:
            i += 1
    return record


def windows(path):
    return "Z:" + path.replace("/", "\\")


def main():
    options = road_options(fake_steam=True)

    desktop = Desktop()
    panel = None
    driver = None
    try:
        # Steam "runs" as long as this test does.
        out = subprocess.run([options.fake_steam, desktop.root, "--running-pid", str(os.getpid())],
                             capture_output=True, text=True, check=True, timeout=WAIT)
        steam = json.loads(out.stdout)
        assert steam["home"] == desktop.home, steam
        arma_exe = steam["arma_exe"]
        proton_dir = next(p for p in steam["proton_dirs"] if p.endswith("Proton 9.0"))
        record_path = os.path.join(proton_dir, "started.record")

        mods = os.path.join(desktop.root, "mods")
        os.makedirs(mods)

        panel, address = start_panel(os.path.abspath(options.panel), os.path.join(desktop.root, "panel.log"))
        config = os.path.join(desktop.root, "config")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"base_url": address, "arma_exe": arma_exe, "mods_dir": mods, "open_teamspeak": True}, f)
        desktop.env["ORVEX_LAUNCHER_CONFIG"] = config
        desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(desktop.root, "driver.log")
        driver = Driver(desktop, log_path)
        driver.start(os.path.abspath(options.program))

        # Sign in: the launcher prints the link and the test follows it as a browser would.
        into_shell(driver, browser_sign_in(driver, log_path))

        # Open the server.
        wait_for(f"{SERVER} in the list", lambda: driver.script(
            "const b = Array.from(document.querySelectorAll('.server-button'))"
            ".find(b => b.querySelector('.server-name')?.textContent.trim() === arguments[0]);"
            "if (!b) return false; b.click(); return true;", SERVER))
        play_ready = ("const b = document.querySelector('.split .btn.primary.main');"
                      "return !!b && b.textContent.trim() === 'Play' && !b.matches(':disabled,[aria-disabled=true]');")
        wait_for("the Play button", lambda: driver.script(play_ready))
        strip_settled = ("const s = document.querySelector('[data-strip]');"
                         "return !!s && !s.querySelector('.spinner, .sync-head');")
        wait_for("the mods strip to finish checking", lambda: driver.script(strip_settled))

        # Play before the mods are there: the page lists them and nothing starts.
        click_button(driver, "Play")
        missing = wait_for("the missing mods", lambda: driver.script(
            "const l = document.querySelectorAll('ul.missing li');"
            "return l.length ? Array.from(l).map(e => e.textContent.trim()) : null;"))
        assert missing == SERVER_MOD_NAMES, missing
        assert not os.path.exists(record_path), "Arma was started although its mods are missing"
        click_button(driver, "Cancel")

        # Sync them through the page.
        click_button(driver, "Sync mods")
        wait_for("the sync to start", lambda: driver.script("return !!document.querySelector('[data-strip] .sync-head');"))
        wait_for("the mods to be in place", lambda: driver.script(
            strip_settled[:-1] + " && s.querySelector('.strip-icon')?.textContent.trim() === '\u2713';"),
            timeout=SYNC_WAIT)
        for folder in SERVER_MODS:
            assert os.path.isfile(os.path.join(mods, folder, "mod.cpp")), f"{folder} was not synced"
        wait_for("the Play button", lambda: driver.script(play_ready))
        print("server view:", driver.screenshot("play-road-server-view"))

        # Play, from the keyboard as a player presses it: the Play menu opens on its item, and
        # Shift+Tab out of it closes it, so Play then plays and keeps the keyboard.
        keyboard = window_keyboard(desktop, "Orvex Launcher")
        try:
            driver.script("document.querySelector('.split .btn.primary.caret').focus();")
            keyboard.key("Return")
            wait_for("the Play menu on its item", lambda: focused(driver).startswith("menuitem: Play without connecting"))
            keyboard.chord("Shift_L", "Tab")
            wait_for("the Play menu closed by Shift+Tab", lambda: not menu_open(driver, ".server-view"))
            assert focused(driver) == "button: More ways to play", focused(driver)
            keyboard.chord("Shift_L", "Tab")
            wait_for("the keyboard on Play", lambda: focused(driver) == "button: Play")
            keyboard.key("Return")
            wait_for("the launch result", lambda: driver.script("return !!document.querySelector('section.launched');"))
        finally:
            keyboard.close()
        assert focused(driver) == "button: Play", focused(driver)
        click_button(driver, "Details")
        shown = wait_for("the shown command line", lambda: driver.script(
            "const c = document.querySelector('section.launched code.command-line'); return c && c.textContent;"))
        print("launch result:", driver.screenshot("play-road-launch-result"))

        # What Proton was asked to run.
        record = wait_for("the recording Proton's record", lambda: read_record(record_path))
        args = record["args"]
        assert args[:2] == ["run", arma_exe], args
        game_args = args[2:]
        mod_arg = "-mod=" + ";".join(windows(os.path.join(mods, m)) for m in SERVER_MODS)
        for expected in ("-noSplash", "-skipIntro", "-connect=127.0.0.1", "-port=2502", "-password=sample-game",
                         mod_arg):
            assert expected in game_args, f"{expected} not in {game_args}"
        assert game_args.index("-connect=127.0.0.1") < game_args.index("-password=sample-game") < \
            game_args.index(mod_arg), game_args
        assert record["cwd"] == os.path.dirname(arma_exe), record["cwd"]
        assert record["env"].get("SteamAppId") == "107410", record["env"].get("SteamAppId")
        assert "ORVEX_EDEN" not in record["env"], "an online start got the editor bridge"

        # The page shows the same command with the password masked.
        masked = ["-password=********" if a.startswith("-password=") else a for a in game_args]
        assert shown == f'"{arma_exe}" ' + " ".join(masked), shown
        assert "sample-game" not in shown, shown
        print(f"Play started Arma 3 through Proton: {shown}")
    finally:
        end_road(desktop, driver, panel)


if __name__ == "__main__":
    main()
