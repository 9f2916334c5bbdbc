"""A new player's first start in the real window, through the whole setup: an empty config
folder, the community address and the browser sign-in by keyboard against the stand-alone fake
panel (the wizard then starts on its first field), then every step of the setup wizard answered
by the real core from a fake Steam home (Arma 3, Proton and its prefix, Arma profiles), ending on
the Servers tab with the chosen folders in settings.json. Then the Settings tab's panes as the
real core fills them, one change saved, and a restart that no longer offers the setup.
Each step and pane is kept as a screenshot in $ORVEX_ARTEFACTS/screenshots.
Run inside a private session bus:
  python3 wizard_road_e2e.py --program PATH --panel PATH --fake-steam PATH [--identifier ID]"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
from roads import (WAIT, Desktop, Driver, browser_sign_in, click_button, end_road, focused,  # noqa: E402
                   page_state, road_options, settings_file, start_panel, wait_for, window_keyboard)

PROFILE = "alpha"  # one of the fake Steam home's profiles, not the prefix's default one


def wizard(driver):
    """The shown step: its key, eyebrow, heading, the Next/Skip button's state and the error box."""
    return driver.script(
        "const card = document.querySelector('.wizard');"
        "if (!card) return null;"
        "const text = (q) => { const e = card.querySelector(q); return e ? e.textContent.trim() : null; };"
        "const primary = card.querySelector('.main > .foot .btn.primary');"
        "return {step: card.querySelector('.body').dataset.step, eyebrow: text('.eyebrow'), title: text('h2'),"
        " primary: primary && primary.textContent.trim(),"
        " ready: !!primary && !primary.matches(':disabled,[aria-disabled=true]'),"
        " error: text('.main > .error-box') || text('.body .error-box'), body: text('.body')};")


def wait_step(driver, key):
    return wait_for(f"the wizard's {key} step",
                    lambda: (lambda w: w if w and w["step"] == key else None)(wizard(driver)))


def fields(driver, scope):
    """The text fields of a section, in page order."""
    return driver.script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' input[type=text]')).map(e => e.value);",
        scope)


def type_into(driver, scope, index, text):
    """Types a whole value into a section's text field, as the page sees typing."""
    driver.script(
        "const field = document.querySelectorAll(arguments[0] + ' input[type=text]')[arguments[1]];"
        "field.value = arguments[2]; field.dispatchEvent(new Event('input', {bubbles: true}));",
        scope, index, text)


def choose(driver, scope, value):
    driver.script(
        "const field = document.querySelector(arguments[0] + ' select');"
        "field.value = arguments[1]; field.dispatchEvent(new Event('change', {bubbles: true}));", scope, value)


def click_in(driver, scope, label):
    clicked = driver.script(
        "const b = Array.from(document.querySelectorAll(arguments[0] + ' button'))"
        ".find(b => b.textContent.trim() === arguments[1]);"
        "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false; b.click(); return true;", scope, label)
    assert clicked, f"no usable button {label!r} in {scope}"


def has_button(driver, scope, label):
    return driver.script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' button'))"
        ".some(b => b.textContent.trim() === arguments[1]);", scope, label)


def screenshot_whole(driver, name):
    """A screenshot of the whole page: the window grows to the page's height for the shot."""
    rect = driver.window_rect()
    height = driver.script("return Math.ceil(document.documentElement.scrollHeight);")
    if height > rect["height"]:
        driver.set_window_rect(rect["width"], min(height, 4000))
        wait_for("the taller window", lambda: driver.script("return innerHeight;") >= min(height, 4000) - 1)
    try:
        driver.screenshot(name)
    finally:
        if height > rect["height"]:
            driver.set_window_rect(rect["width"], rect["height"])
            wait_for("the window back to its size", lambda: driver.script("return innerHeight;") <= rect["height"])


def teamspeak_step_in_the_smallest_window(driver):
    """In the smallest window the TeamSpeak step is taller than the card: it shows its scrollbar
    without the pointer over it, and scrolled, its identity link's button comes into the card
    while Next stays where it was."""
    rect = driver.window_rect()
    driver.set_window_rect(860, 560)
    try:
        wait_for("the smallest window", lambda: driver.script("return innerWidth <= 860 && innerHeight <= 560;"))
        measure = (
            "const body = document.querySelector('.wizard .body'); const box = body.getBoundingClientRect();"
            "const find = Array.from(body.querySelectorAll('button'))"
            " .find(b => b.textContent.trim() === 'Find me on TeamSpeak').getBoundingClientRect();"
            "const next = document.querySelector('.wizard .main > .foot .btn.primary').getBoundingClientRect();"
            "return {overflow: body.scrollHeight - body.clientHeight, bar: body.offsetWidth - body.clientWidth,"
            " top: box.top, bottom: box.bottom, find: [find.top, find.bottom], next: [next.left, next.top]};")
        shown = driver.script(measure)
        assert shown["overflow"] > 0, f"the step fits the smallest window: {shown}"
        assert shown["find"][0] >= shown["bottom"], f"Find me on TeamSpeak is in the card before scrolling: {shown}"
        assert shown["bar"] > 0, f"no scrollbar on the step without the pointer over it: {shown}"
        driver.screenshot("wizard-5-teamspeak-smallest-window")
        driver.script("const body = document.querySelector('.wizard .body'); body.scrollTop = body.scrollHeight;")
        scrolled = wait_for("the step scrolled to its foot", lambda: (lambda m: m if m["find"][1] <= m["bottom"] else None)(
            driver.script(measure)))
        assert scrolled["find"][0] >= scrolled["top"], scrolled
        assert scrolled["next"] == shown["next"], f"Next moved from {shown['next']} to {scrolled['next']}"
        driver.screenshot("wizard-5-teamspeak-smallest-window-scrolled")
        driver.script("document.querySelector('.wizard .body').scrollTop = 0;")
    finally:
        driver.set_window_rect(rect["width"], rect["height"])
        wait_for("the window back to its size", lambda: driver.script("return innerHeight > 560;"))


def next_step(driver, key):
    click_button(driver, "Next")
    return wait_step(driver, key)


# A key reaches the page through the X server, the toolkit and WebKit: soon, but not at once.
KEY_WAIT = 10


def keyboard_sign_in(driver, desktop, address, log_path):
    """A first start's welcome screen and browser sign-in with the keyboard, as a player who
    doesn't reach for the mouse goes through them; answers the page's state once signed in. The
    wizard that follows starts where its first step's work does: Return there stays in the step,
    and the first Tab goes into it rather than to Skip setup, a Return away from skipping it all."""
    wait_for("the welcome screen", lambda: page_state(driver)["mode"] == "community")
    keyboard = window_keyboard(desktop, "Orvex Launcher")
    try:
        arma = "input: Arma 3 (arma3_x64.exe)"
        wait_for("the keyboard on the address", lambda: focused(driver) == "input: Community address", KEY_WAIT)
        keyboard.chord("Control_L", "a")
        keyboard.type(address)
        wait_for("the typed address", lambda: driver.script(
            "return document.getElementById('community-address').value;") == address, KEY_WAIT)
        keyboard.key("Return")
        wait_for("the keyboard on the sign-in button", lambda: (
            page_state(driver)["mode"] == "signin" and focused(driver).startswith("button: Sign in")))
        state = browser_sign_in(driver, log_path, press=lambda: keyboard.key("Return"))
        assert state["wizard"], f"a first start signed in without the setup: {state}"
        wait_step(driver, "arma")
        # Taken as the wizard is made: no wait, so a wizard that leaves it on the page fails here.
        assert focused(driver) == arma, f"the wizard starts with the keyboard on {focused(driver)!r}"
        driver.screenshot("wizard-0-keyboard-after-sign-in")
        keyboard.key("Return")
        for keys, to in [(["Tab"], "button: Browse"), (["Shift_L", "Tab"], arma),
                         (["Shift_L", "Tab"], "button: Skip setup"), (["Tab"], arma)]:
            keyboard.chord(*keys)
            wait_for(f"{'+'.join(keys)} to {to}", lambda: focused(driver) == to, KEY_WAIT)
        shown = wizard(driver)
        assert shown["step"] == "arma" and not shown["error"], f"Return on the first field left the step: {shown}"
        assert page_state(driver)["wizard"], "Return on the first field ended the setup"
        return state
    finally:
        keyboard.close()


def walk_the_wizard(driver, steam, config, home):
    arma_exe = steam["arma_exe"]
    next_to_arma = os.path.dirname(arma_exe) + "/!Orvex"
    arma = ".wizard .folders"

    # Step 1: the Folders section finds Arma 3 in Steam's libraries by itself and offers the
    # folder next to it for mods.
    shown = wait_step(driver, "arma")
    assert shown["eyebrow"] == "Step 1 of 7", shown
    assert shown["title"] == "Arma 3", shown
    wait_for("Arma 3 found from the Steam home", lambda: fields(driver, arma) == [arma_exe, next_to_arma])
    assert wizard(driver)["ready"], "Next is off with both folders filled"
    driver.screenshot("wizard-1-arma")
    # The rail's titles that wrap in this window stay beside their numbers.
    lines = driver.script(
        "return Array.from(document.querySelectorAll('.wizard .steps li')).map(li => {"
        " const r = document.createRange(); r.selectNodeContents(li.lastChild);"
        " return {mark: li.querySelector('.mark').getBoundingClientRect().right,"
        "  lefts: Array.from(r.getClientRects()).map(c => Math.round(c.left))}; });")
    assert any(len(line["lefts"]) > 1 for line in lines), f"no title wraps in the rail: {lines}"
    for line in lines:
        assert len(set(line["lefts"])) == 1 and line["lefts"][0] >= line["mark"], lines

    # Without a mods folder Next stays off, and the page offers the folder next to Arma 3.
    type_into(driver, arma, 1, "")
    wait_for("Next off without a mods folder", lambda: not wizard(driver)["ready"])
    assert has_button(driver, arma, "Use a folder next to Arma 3")

    # Folders the core refuses keep the step, with the reason shown, and nothing is saved.
    a_file = os.path.join(home, "notes.txt")
    with open(a_file, "w", encoding="utf-8") as f:
        f.write("not a folder\n")
    refusals = [
        ("ArmaMods", "choose a full folder path for mods, like /home/you/ArmaMods"),
        (a_file, f"{a_file} isn't a folder"),
    ]
    for typed, reason in refusals:
        type_into(driver, arma, 1, typed)
        wait_for("Next on with a mods folder typed", lambda: wizard(driver)["ready"])
        click_button(driver, "Next")
        refused = wait_for(f"the refusal of {typed!r}", lambda: (lambda w: w if w["step"] != "arma" or (
            w["error"] == reason and w["ready"]) else None)(wizard(driver)))
        assert refused["step"] == "arma" and refused["eyebrow"] == "Step 1 of 7", refused
        assert refused["error"] == reason, refused
        assert settings_file(config).get("mods_dir") is None, settings_file(config)
    driver.screenshot("wizard-1-arma-refused")

    type_into(driver, arma, 1, "")
    wait_for("the offer of a folder next to Arma 3", lambda: has_button(driver, arma, "Use a folder next to Arma 3"))
    click_in(driver, arma, "Use a folder next to Arma 3")
    wait_for("the folder next to Arma 3", lambda: fields(driver, arma) == [arma_exe, next_to_arma])

    # Step 2: Proton from the prefix Steam made for Arma, ready to play.
    shown = next_step(driver, "proton")
    assert shown["eyebrow"] == "Step 2 of 7", shown
    saved = settings_file(config)
    assert (saved.get("arma_exe"), saved.get("mods_dir")) == (arma_exe, next_to_arma), saved
    proton_dir = os.path.join(steam["arma_library"], "steamapps", "common", "Proton 9.0")
    wait_for("Proton found", lambda: fields(driver, ".wizard .proton") == [proton_dir])
    wait_for("Proton ready", lambda: "Arma's Proton prefix is ready" in wizard(driver)["body"])
    assert "You can carry on and fix this later" not in wizard(driver)["body"]
    driver.screenshot("wizard-2-proton")

    # Step 3: the Workshop folder is found; no other folder is added.
    shown = next_step(driver, "folders")
    workshop = os.path.join(steam["arma_library"], "steamapps", "workshop", "content", "107410")
    wait_for("the Workshop folder listed", lambda: workshop in wizard(driver)["body"])
    driver.screenshot("wizard-3-mod-folders")

    # Step 4: the profiles in Arma's prefix; the player picks one that isn't the default.
    shown = next_step(driver, "profile")
    profiles = wait_for("the profiles from the prefix", lambda: (lambda names: names if len(names) > 1 else None)(
        driver.script("return Array.from(document.querySelectorAll('.wizard .profile option')).map(o => o.value);")))
    assert profiles == ["", "steamuser", "alpha", "Bravo", "Charlie Two"], profiles
    choose(driver, ".wizard .profile", PROFILE)
    driver.screenshot("wizard-4-profile")

    # Step 5: TeamSpeak; step 6: the speed test is optional and skipped.
    shown = next_step(driver, "teamspeak")
    assert settings_file(config).get("arma_profile") == PROFILE, settings_file(config)
    # The sample community offers the identity link, and linking stays optional.
    wait_for("the identity section", lambda: "Your TeamSpeak identity" in wizard(driver)["body"])
    assert "Linking is optional, and you can do it later from Settings." in wizard(driver)["body"]
    driver.screenshot("wizard-5-teamspeak")
    teamspeak_step_in_the_smallest_window(driver)
    shown = next_step(driver, "speed")
    assert shown["primary"] == "Skip", shown
    driver.screenshot("wizard-6-speed")
    click_button(driver, "Skip")

    # Step 7: the summary of what was saved.
    shown = wait_step(driver, "done")
    assert shown["eyebrow"] == "Step 7 of 7" and shown["primary"] == "Start", shown
    summary = dict(driver.script(
        "return Array.from(document.querySelectorAll('.wizard .summary > div'))"
        ".map(d => [d.querySelector('dt').textContent.trim(), d.querySelector('dd').textContent.trim()]);"))
    assert summary["Arma 3"] == arma_exe, summary
    assert summary["Mods folder"] == next_to_arma, summary
    assert summary["Proton"] == "Ready", summary
    assert summary["Other mod folders"] == "None besides the Steam Workshop", summary
    assert summary["Arma profile"] == PROFILE, summary
    assert summary["Download speed"] == "Automatic", summary
    assert summary["TeamSpeak identity"] == "Not linked", summary
    driver.screenshot("wizard-7-summary")
    click_button(driver, "Start")
    return arma_exe, next_to_arma


def visit_settings(driver, config):
    """The Settings tab's panes as the real core fills them, and one change saved."""
    click_in(driver, "header [role=tablist]", "Settings")
    wait_for("the Settings tab", lambda: driver.script("return !!document.querySelector('.settings [data-pane]')"))
    panes = driver.script(
        "return Array.from(document.querySelectorAll('.settings .rail-button')).map(b => b.textContent.trim());")
    keys = driver.script(
        "return Array.from(document.querySelectorAll('.settings [data-pane]')).map(p => p.dataset.pane);")
    assert len(panes) == len(keys), (panes, keys)
    saved = settings_file(config)
    for title, key in zip(panes, keys):
        click_in(driver, ".settings .rail", title)
        scope = f".settings [data-pane={key}]"
        wait_for(f"the {title} pane", lambda: driver.script(
            "const p = document.querySelector(arguments[0]); return !!p && !p.hidden && p.offsetHeight > 0;", scope))
        if key == "game":
            wait_for("the saved folders", lambda: fields(driver, scope + " .folders") ==
                     [saved["arma_exe"], saved["mods_dir"]])
            wait_for("Proton checked", lambda: "Arma's Proton prefix is ready" in driver.script(
                "return document.querySelector(arguments[0]).textContent;", scope))
            wait_for("the chosen profile", lambda: driver.script(
                "return document.querySelector(arguments[0] + ' .profile select').value;", scope) == PROFILE)
            # The launch options' advanced part shown too, with its threads group and command line.
            driver.script("document.querySelector(arguments[0] + ' .launch details').open = true;", scope)
        screenshot_whole(driver, f"settings-{key}")

    # One change, saved by the mods pane's own Save and kept in settings.json.
    mods = ".settings [data-pane=mods] .mod-folders"
    click_in(driver, ".settings .rail", "Mods and downloads")
    choose(driver, mods, "4")
    click_in(driver, mods, "Save")
    wait_for("the change in settings.json", lambda: settings_file(config).get("download_streams") == 4)
    wait_for("the confirmation", lambda: driver.script(
        "const ok = document.querySelector(arguments[0] + ' .ok'); return ok && ok.textContent.trim();", mods)
        == "Saved.")
    driver.screenshot("settings-mods-saved")


def main():
    options = road_options(fake_steam=True)

    desktop = Desktop()
    panel = None
    driver = None
    try:
        panel, address = start_panel(options.panel, os.path.join(desktop.root, "panel.log"))
        # The fake Steam installation puts its home at <folder>/home: the desktop's own home.
        out = subprocess.run([options.fake_steam, desktop.root], capture_output=True, text=True, check=True,
                             timeout=WAIT)
        steam = json.loads(out.stdout)
        assert steam["home"] == desktop.home, steam
        config = os.path.join(desktop.config, options.identifier)
        assert not os.path.exists(config) or not os.listdir(config), "the config folder is not empty"

        desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(desktop.root, "driver.log")
        driver = Driver(desktop, log_path)
        driver.start(options.program)
        keyboard_sign_in(driver, desktop, address, log_path)

        arma_exe, mods_dir = walk_the_wizard(driver, steam, config, desktop.home)

        wait_for("the Servers tab", lambda: driver.script(
            "const main = document.querySelector('main.content');"
            "return !document.querySelector('.wizard') && !!main && main.dataset.tab === 'servers';"))
        saved = settings_file(config)
        assert (saved.get("arma_exe"), saved.get("mods_dir")) == (arma_exe, mods_dir), saved
        assert saved.get("setup_version") == 2, saved
        driver.screenshot("servers-after-setup")

        visit_settings(driver, config)

        # The finished setup is not offered again: a restart opens straight on the Servers tab.
        driver.end_session()
        driver.start(options.program)
        state = wait_for("the page after a restart", lambda: (
            lambda s: s if s["player"] or s["mode"] or s["wizard"] else None)(page_state(driver)))
        assert state["player"] and not state["wizard"], f"after the restart: {state}"
        assert driver.script("return document.querySelector('main.content').dataset.tab") == "servers"
        assert settings_file(config).get("download_streams") == 4, settings_file(config)
        print(f"set up in the wizard: {arma_exe}, mods in {mods_dir}, profile {PROFILE}")
    finally:
        end_road(desktop, driver, panel)


if __name__ == "__main__":
    main()
