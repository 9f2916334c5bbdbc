"""The first start as a new player takes it, in the real window against the stand-alone fake
panel: the welcome screen on an empty config folder, the address typed, the browser sign-in
(this test plays the browser by following the link the launcher prints), and the shell with the
signed-in player; a restart comes back signed in. Run inside a private session bus."""

import argparse
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import WAIT, Desktop, Driver, wait_for  # noqa: E402

IDENTIFIER_DEFAULT = "example.sorvik.orvex-launcher"


def start_panel(program, log_path):
    log = open(log_path, "wb")
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=log)
    deadline = time.monotonic() + WAIT
    seen = b""
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        seen += line
        match = re.search(rb"https?://127\.0\.0\.1:\d+", line)
        if match:
            return proc, match.group(0).decode()
    proc.kill()
    raise AssertionError(f"the fake panel printed no address: {seen!r}")


def page_state(driver):
    return driver.script(
        "const mode = document.querySelector('[data-mode]');"
        "const player = document.querySelector('header .player');"
        "const wizard = Array.from(document.querySelectorAll('button')).some(b => b.textContent.trim() === 'Skip setup');"
        "return {mode: mode && mode.dataset.mode, player: player && player.textContent.trim(), wizard};")


def click_button(driver, label):
    clicked = driver.script(
        "const b = Array.from(document.querySelectorAll('button')).find(b => b.textContent.trim() === arguments[0]);"
        "if (!b || b.disabled) return false; b.click(); return true;", label)
    assert clicked, f"no usable button {label!r}"


def sign_in_link(log_path, after):
    with open(log_path, "rb") as f:
        f.seek(after)
        text = f.read().decode(errors="replace")
    match = re.search(r"sign-in link: (\S+)", text)
    return match.group(1) if match else None


def first_sign_in(driver, address, log_path):
    """From the welcome screen of a first start to the signed-in page: types the panel's
    address, follows the printed sign-in link as the browser would, and answers the page's
    state once the wizard or the shell shows. The program runs with
    ORVEX_LAUNCHER_PRINT_SIGN_IN=1 and writes to log_path."""
    wait_for("the welcome screen", lambda: page_state(driver)["mode"] == "community")
    driver.script(
        "const field = document.getElementById('community-address');"
        "field.value = arguments[0]; field.dispatchEvent(new Event('input', {bubbles: true}));", address)
    click_button(driver, "Continue")
    wait_for("the sign-in mode", lambda: page_state(driver)["mode"] == "signin")

    # The browser sign-in: the launcher prints the link, the test follows it.
    log_size = os.path.getsize(log_path)
    signin = driver.script(
        "const b = document.querySelector('[data-mode=\"signin\"] .btn.primary');"
        "if (!b) return null; const label = b.textContent.trim(); b.click(); return label;")
    assert signin, "no sign-in button"
    link = wait_for("the printed sign-in link", lambda: sign_in_link(log_path, log_size))
    # The browser ends on the launcher's own page, and that page says the sign-in worked
    # (a failed one is answered with 200 too).
    with urllib.request.urlopen(link, timeout=WAIT) as answer:
        assert answer.status == 200, answer.status
        final_url = answer.geturl()
        seen = answer.read().decode(errors="replace")
    assert re.match(r"http://127\.0\.0\.1:\d+/callback\?", final_url), f"the browser ended at {final_url}"
    assert "<h1>Signed in</h1>" in seen, f"the browser was shown: {seen[:300]!r}"
    return wait_for("the wizard or the shell",
                    lambda: (lambda s: s if s["wizard"] or s["player"] else None)(page_state(driver)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--identifier", default=IDENTIFIER_DEFAULT)
    options = parser.parse_args()

    desktop = Desktop()
    panel = None
    driver = None
    try:
        panel, address = start_panel(options.panel, os.path.join(desktop.root, "panel.log"))
        config = os.path.join(desktop.config, options.identifier)
        assert not os.path.exists(config) or not os.listdir(config), "the config folder is not empty"
        desktop.env["ORVEX_LAUNCHER_PRINT_SIGN_IN"] = "1"
        log_path = os.path.join(desktop.root, "driver.log")
        driver = Driver(desktop, log_path)

        # First start: the welcome screen asks for the community.
        driver.start(options.program)
        state = first_sign_in(driver, address, log_path)
        if state["wizard"]:
            click_button(driver, "Skip setup")
        state = wait_for("the shell with the player", lambda: (lambda s: s if s["player"] else None)(page_state(driver)))
        player = state["player"]
        assert player != "Signed in", "the shell shows no player name"
        assert os.listdir(config), "nothing was stored in the config folder"

        # A restart comes back signed in, straight into the shell.
        driver.end_session()
        driver.start(options.program)
        state = wait_for("the shell after a restart",
                         lambda: (lambda s: s if s["player"] or s["mode"] or s["wizard"] else None)(page_state(driver)))
        assert state["player"] == player, f"after the restart: {state}"
        print(f"first start and restart signed in as {player}")
    finally:
        if driver:
            driver.close()
        if panel:
            panel.terminate()
            try:
                panel.wait(WAIT)
            except subprocess.TimeoutExpired:
                panel.kill()
        desktop.close()


if __name__ == "__main__":
    main()
