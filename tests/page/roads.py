"""What the real-window roads share: the fake panel's start and stop, the page's state, the
browser sign-in and the stored settings. A road sets sys.dont_write_bytecode before importing
this, so the source tree stays clean."""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import WAIT, Desktop, Driver, run_road, wait_for, window_keyboard  # noqa: E402,F401

IDENTIFIER_DEFAULT = "example.sorvik.orvex-launcher"


def road_options(fake_steam=False):
    """The command line of a road: the launcher, the fake panel and, where asked, the fake Steam."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--panel", required=True)
    if fake_steam:
        parser.add_argument("--fake-steam", required=True)
    parser.add_argument("--identifier", default=IDENTIFIER_DEFAULT)
    return parser.parse_args()


def start_panel(program, log_path, args=(), env=None):
    """The fake panel program with `args`; gives the process and the address it printed."""
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([program, *args], stdout=subprocess.PIPE, stderr=log, env=env)
    deadline = time.monotonic() + WAIT
    seen = b""
    # A panel that dies prints nothing more and ends the read.
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        seen += line
        match = re.search(rb"https?://127\.0\.0\.1:\d+", line)
        if match:
            return proc, match.group(0).decode()
    proc.kill()
    proc.wait()
    raise AssertionError(f"the fake panel printed no address: {seen!r}")


def stop_panel(proc):
    proc.terminate()
    try:
        proc.wait(WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if proc.stdout:
        proc.stdout.close()


def page_state(driver):
    return driver.script(
        "const mode = document.querySelector('[data-mode]');"
        "const player = document.querySelector('header .player');"
        "const wizard = Array.from(document.querySelectorAll('button')).some(b => b.textContent.trim() === 'Skip setup');"
        "return {mode: mode && mode.dataset.mode, player: player && player.textContent.trim(), wizard};")


def focused(driver):
    """What the keyboard is on: the focused element's role (or tag) and its accessible text (a
    field's label), or "(nothing)" on the page body."""
    return driver.script(
        "const e = document.activeElement; if (!e || e === document.body) return '(nothing)';"
        "const shown = e.cloneNode(true); shown.querySelectorAll('[aria-hidden=true]').forEach(h => h.remove());"
        "const label = e.getAttribute('aria-label') || (e.labels && e.labels[0] ? e.labels[0].textContent : '')"
        " || shown.textContent || '';"
        "return `${e.getAttribute('role') || e.tagName.toLowerCase()}: ${label.replace(/\\s+/g, ' ').trim()}`;")


def menu_open(driver, scope):
    return driver.script("return !!document.querySelector(arguments[0] + ' [role=menu]');", scope)


def click_button(driver, label):
    clicked = driver.script(
        "const b = Array.from(document.querySelectorAll('button')).find(b => b.textContent.trim() === arguments[0]);"
        "if (!b || b.matches(':disabled,[aria-disabled=true]')) return false; b.click(); return true;", label)
    assert clicked, f"no usable button {label!r}"


def sign_in_link(log_path, after):
    with open(log_path, "rb") as f:
        f.seek(after)
        text = f.read().decode(errors="replace")
    match = re.search(r"sign-in link: (\S+)", text)
    return match.group(1) if match else None


def click_sign_in(driver):
    """Presses the sign-in mode's button; answers its label."""
    label = driver.script(
        "const b = document.querySelector('[data-mode=\"signin\"] .btn.primary');"
        "if (!b) return null; const label = b.textContent.trim(); b.click(); return label;")
    assert label, "no sign-in button"
    return label


def wizard_or_shell(driver):
    return wait_for("the wizard or the shell",
                    lambda: (lambda s: s if s["wizard"] or s["player"] else None)(page_state(driver)))


def browser_sign_in(driver, log_path, press=None):
    """From the sign-in mode to the signed-in page: presses the sign-in button (`press`, or a
    click), follows the printed sign-in link as the browser would, and answers the page's state
    once the wizard or the shell shows. The program runs with ORVEX_LAUNCHER_PRINT_SIGN_IN=1 and
    writes to log_path."""
    wait_for("the sign-in mode", lambda: page_state(driver)["mode"] == "signin")
    log_size = os.path.getsize(log_path)
    if press:
        press()
    else:
        click_sign_in(driver)
    link = wait_for("the printed sign-in link", lambda: sign_in_link(log_path, log_size))
    # The browser ends on the launcher's own page, and that page says the sign-in worked
    # (a failed one is answered with 200 too).
    with urllib.request.urlopen(link, timeout=WAIT) as answer:
        assert answer.status == 200, answer.status
        final_url = answer.geturl()
        seen = answer.read().decode(errors="replace")
    assert re.match(r"http://127\.0\.0\.1:\d+/callback\?", final_url), f"the browser ended at {final_url}"
    assert "<h1>Signed in</h1>" in seen, f"the browser was shown: {seen[:300]!r}"
    return wizard_or_shell(driver)


def first_sign_in(driver, address, log_path):
    """From the welcome screen of a first start to the signed-in page: types the panel's
    address, then signs in through the browser (see browser_sign_in)."""
    wait_for("the welcome screen", lambda: page_state(driver)["mode"] == "community")
    driver.script(
        "const field = document.getElementById('community-address');"
        "field.value = arguments[0]; field.dispatchEvent(new Event('input', {bubbles: true}));", address)
    click_button(driver, "Continue")
    return browser_sign_in(driver, log_path)


def into_shell(driver, state):
    """Skips the setup where the signed-in page offers it; answers the shell's state."""
    if state["wizard"]:
        click_button(driver, "Skip setup")
    return wait_for("the shell with the player", lambda: (lambda s: s if s["player"] else None)(page_state(driver)))


def settings_file(config):
    path = os.path.join(config, "settings.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def end_road(desktop, driver=None, panel=None):
    """Closes what a road started: the launcher, the panel, then the desktop."""
    if driver:
        driver.close()
    if panel:
        stop_panel(panel)
    desktop.close()
