"""Today's session missions put in Arma's mission cache ahead of time, in the real window: signed
in against the stand-alone fake panel with a fake Steam home whose Arma 3 has a Proton prefix,
the player turns the setting (on from the start) off in the Settings tab, and no mission is
marked or fetched; turned on again, the Servers tab shows the session's
mission as being downloaded while the panel holds its body, then, once the panel lets it go,
"missions-cached" reaches the page and the mission shows as downloaded. The files in the
prefix's mission cache have the digests the community lists.
Screenshots before and after are kept in $ORVEX_ARTEFACTS/screenshots.
Run inside a private session bus:
  python3 missions_road_e2e.py --program PATH --panel PATH --fake-steam PATH [--identifier ID]"""

import hashlib
import json
import os
import signal
import sys
import urllib.request

sys.dont_write_bytecode = True
from roads import (WAIT, Desktop, Driver, end_road, first_sign_in, into_shell, road_options,  # noqa: E402
                   settings_file, start_panel, wait_for)

# The sample community: the evening session (on server 1) lists this mission, and the training
# session (on server 2) a generated one, which the panel sends without holding it.
HELD_SESSION, HELD_FILE = 11, "sorvik_op_sample.Altis.pbo"
TRAINING_FILE = "sorvik_training.Stratis.pbo"
EVENING_SERVER, TRAINING_SERVER = 1, 2


def listed_missions(address):
    """The installed missions the panel lists for today, as the community sends them."""
    request = urllib.request.Request(address + "/api/launcher/v1/sessions",
                                     headers={"Authorization": "Bearer test-token"})
    with urllib.request.urlopen(request, timeout=WAIT) as answer:
        sessions = json.load(answer)["sessions"]
    return {m["filename"]: m for s in sessions for m in s["missions"] if m.get("installed")}


def mission_marks(driver, session_id):
    """The shown session card's missions: title and the mark next to it."""
    return driver.script(
        "const card = document.querySelector(`.session[data-session='${arguments[0]}']`);"
        "if (!card) return null;"
        "return Array.from(card.querySelectorAll('.mission')).map(m => {"
        " const ok = m.querySelector('.badge.ok');"
        " const busy = Array.from(m.querySelectorAll('.muted')).find(e => e.textContent.trim() === 'Downloading…');"
        " return [m.querySelector('strong').textContent.trim(), ok ? ok.textContent.trim() : busy ? 'Downloading…' : null];"
        "});", session_id)


def select_server(driver, server_id, session_id):
    """Picks a server in the list, which shows its session's card whole."""
    wait_for(f"server {server_id} picked", lambda: driver.script(
        "const b = document.querySelectorAll('.server-list .server-button')[arguments[0] - 1];"
        "if (!b) return false; b.click(); return true;", server_id))
    wait_for(f"the session {session_id} shown whole", lambda: driver.script(
        "const card = document.querySelector(`.session[data-session='${arguments[0]}']`);"
        "return !!card && !card.classList.contains('compact');", session_id))


def click_when(driver, scope, label):
    """Clicks a button once the page shows it usable."""
    wait_for(f"{label!r} in {scope}", lambda: driver.script(
        "const b = Array.from(document.querySelectorAll(arguments[0] + ' button'))"
        ".find(b => b.textContent.trim() === arguments[1]);"
        "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false; b.click(); return true;", scope, label))


def set_prefetch(driver, config, on):
    """Sets the Settings tab's mission setting by clicking it; answers what it showed before."""
    click_when(driver, "header [role=tablist]", "Settings")
    click_when(driver, ".settings .rail", "Sessions and tools")
    box = "document.querySelector('.settings [data-pane=extras] input[type=checkbox]')"
    wait_for("the setting shown", lambda: driver.script(f"const c = {box}; return !!c && c.offsetHeight > 0;"))
    before = driver.script(f"return {box}.checked;")
    if before != on:
        driver.script(f"{box}.click();")
    wait_for(f"the setting saved as {on}", lambda: settings_file(config).get("prefetch_missions", True) is on)
    wait_for("the page's status to follow", lambda: driver.script(
        f"const c = {box}; return c.checked === arguments[0] && !c.matches(':disabled,[aria-disabled=true]');", on))
    return before


def show_servers(driver):
    """The Servers tab, freshly loaded, with the evening session shown whole."""
    click_when(driver, "header [role=tablist]", "Servers")
    wait_for("the Servers tab", lambda: driver.script(
        "const main = document.querySelector('main.content'); return !!main && main.dataset.tab === 'servers';"))
    wait_for("the Refresh button", lambda: driver.script(
        "const b = document.querySelector('.column-head .refresh');"
        "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false; b.click(); return true;"))
    wait_for("the refresh to end", lambda: driver.script(
        "const b = document.querySelector('.column-head .refresh');"
        "return !!b && !b.matches(':disabled,[aria-disabled=true]');"))
    select_server(driver, EVENING_SERVER, HELD_SESSION)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            digest.update(chunk)
    return digest.hexdigest()


def main():
    options = road_options(fake_steam=True)

    desktop = Desktop()
    panel = None
    driver = None
    try:
        # The panel holds the body of the evening mission's next GET until SIGUSR1.
        panel, address = start_panel(options.panel, os.path.join(desktop.root, "panel.log"),
                                     ["--stall", f"/sessions/{HELD_SESSION}/missions/{HELD_FILE}"])
        steam = desktop.fake_steam(options.fake_steam)
        assert steam["prefix_user"], steam
        # Arma makes its folder in the prefix on its first start; the cache folder comes later.
        os.makedirs(os.path.join(steam["prefix_user"], "AppData", "Local", "Arma 3"))
        cache = os.path.join(steam["prefix_user"], "AppData", "Local", "Arma 3", "MPMissionsCache")
        config = os.path.join(desktop.config, options.identifier)
        listed = listed_missions(address)
        assert sorted(listed) == sorted([HELD_FILE, TRAINING_FILE]), sorted(listed)

        desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(desktop.root, "driver.log")
        driver = Driver(desktop, log_path)
        driver.start(options.program)
        into_shell(driver, first_sign_in(driver, address, log_path))
        # The setting is on from the start; the player turns it off first.
        assert set_prefetch(driver, config, False) is True

        # Arma 3 from the fake Steam home, as the setup would choose it.
        reply = driver.invoke("set_paths", {"armaExe": steam["arma_exe"], "modsDir": None})
        assert "ok" in reply, reply
        assert settings_file(config).get("arma_exe") == steam["arma_exe"], settings_file(config)

        # With the setting off, the missions carry no mark and nothing is fetched.
        show_servers(driver)
        marks = wait_for("the evening session's missions", lambda: mission_marks(driver, HELD_SESSION))
        assert marks == [["Operation Sample", None], ["Night Raid", None]], marks
        assert not os.path.exists(cache), os.listdir(cache)

        # The player turns it back on.
        assert set_prefetch(driver, config, True) is False

        # Back on the Servers tab, the page asks for the sessions again: the evening mission
        # shows as being downloaded while the panel holds it, half-way into the cache.
        driver.script(
            "window.__missionsCached = [];"
            "window.orvexShell.listen('missions-cached', e => window.__missionsCached.push(e.payload));")
        show_servers(driver)
        marks = wait_for("the mission shown as being downloaded", lambda: (
            lambda m: m if m and m[0][1] == "Downloading…" else None)(mission_marks(driver, HELD_SESSION)))
        assert marks == [["Operation Sample", "Downloading…"], ["Night Raid", None]], marks
        partial = os.path.join(cache, HELD_FILE + ".orvex-part")
        wait_for("the download under way", lambda: os.path.exists(partial))
        assert not os.path.exists(os.path.join(cache, HELD_FILE))
        assert driver.script("return window.__missionsCached.length;") == 0
        driver.screenshot("missions-downloading")

        # The panel lets the body go: the pass ends, the page hears of it and asks again.
        panel.send_signal(signal.SIGUSR1)
        payloads = wait_for("missions-cached in the page", lambda: driver.script(
            "return window.__missionsCached.length ? window.__missionsCached : null;"))
        names = payloads[0] if isinstance(payloads[0], list) else json.loads(payloads[0])
        assert names == [HELD_FILE, TRAINING_FILE], payloads
        marks = wait_for("the mission shown as downloaded", lambda: (
            lambda m: m if m and m[0][1] == "Downloaded" else None)(mission_marks(driver, HELD_SESSION)))
        assert marks == [["Operation Sample", "Downloaded"], ["Night Raid", None]], marks
        driver.screenshot("missions-downloaded")
        select_server(driver, TRAINING_SERVER, 12)
        marks = wait_for("the training mission shown as downloaded", lambda: mission_marks(driver, 12))
        assert marks == [["Basic Training", "Downloaded"]], marks
        driver.screenshot("missions-downloaded-training")

        # The cache holds the listed files, whole, and nothing half-done.
        assert sorted(os.listdir(cache)) == sorted([HELD_FILE, TRAINING_FILE]), os.listdir(cache)
        for name, mission in listed.items():
            path = os.path.join(cache, name)
            assert os.path.getsize(path) == mission["size"], (name, os.path.getsize(path))
            assert sha256_of(path) == mission["sha256"].lower(), name
        assert driver.script("return window.__missionsCached.length;") == 1, driver.script(
            "return window.__missionsCached;")
        print(f"fetched ahead into {cache}: {', '.join(names)}")
    finally:
        end_road(desktop, driver, panel)


if __name__ == "__main__":
    main()
