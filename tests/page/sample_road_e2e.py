"""The README's run command on a fresh machine, in the real window: scripts/run starts the
sample community and the launcher against it in a throw-away config folder with the address
already saved, and follows the printed sign-in link itself. The launcher comes up signed in
to the sample community and lists its servers. Run inside a private session bus."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Desktop, Driver, wait_for  # noqa: E402

SAMPLE_SERVERS = ["Main Operations", "Training Grounds", "Private Event", "Hardcore", "Vietnam", "Members Only"]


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the source tree with scripts/run")
    parser.add_argument("--build", required=True, help="the build folder with the launcher and the panel")
    options = parser.parse_args()

    desktop = Desktop()
    driver = None
    try:
        desktop.env.update({
            "ORVEX_RUN_NO_BUILD": "1",
            "ORVEX_RUN_BUILD_DIR": os.path.abspath(options.build),
            "ORVEX_RUN_FOLLOW_SIGN_IN": "1",
            "TMPDIR": desktop.root,
        })
        driver = Driver(desktop, os.path.join(desktop.root, "driver.log"))
        driver.start(os.path.join(os.path.abspath(options.source), "scripts", "run"))

        # The address is saved already: the page asks only for the sign-in.
        wait_for("the sign-in mode", lambda: page_state(driver)["mode"] == "signin")
        assert driver.script(
            "const b = document.querySelector('[data-mode=\"signin\"] .btn.primary');"
            "if (!b) return false; b.click(); return true;"), "no sign-in button"
        state = wait_for("the wizard or the shell",
                         lambda: (lambda s: s if s["wizard"] or s["player"] else None)(page_state(driver)))
        if state["wizard"]:
            click_button(driver, "Skip setup")
        state = wait_for("the shell with the player", lambda: (lambda s: s if s["player"] else None)(page_state(driver)))
        assert state["player"] != "Signed in", f"the shell shows no player name: {state}"

        answer = driver.invoke("servers")
        assert "ok" in answer, f"servers: {answer}"
        view = answer["ok"]
        names = [s["name"] for s in view["servers"]]
        assert view["community"] == "Sorvik Test Community", view["community"]
        assert names == SAMPLE_SERVERS, names
        for s in view["servers"]:
            assert s["password"] is None, s
            assert s["teamspeak"] is None or s["teamspeak"]["password"] is None, s
        print(f"signed in as {state['player']}; servers: {', '.join(names)}")

        # The sample processes end with the launcher.
        folders = [d for d in os.listdir(desktop.root) if d.startswith("orvex-sample-")]
        assert len(folders) == 1, folders
        driver.end_session()
        # The script removes its folder only after the launcher and the panel have ended.
        wait_for("the throw-away config folder to go", lambda: not os.path.exists(os.path.join(desktop.root, folders[0])))
    finally:
        if driver:
            driver.close()
        desktop.close()


if __name__ == "__main__":
    main()
