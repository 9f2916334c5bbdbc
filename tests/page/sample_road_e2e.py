"""The README's run command on a fresh machine, in the real window: scripts/run starts the
sample community and the launcher against it in a throw-away config folder with the address
already saved, and follows the printed sign-in link itself. The launcher comes up signed in
to the sample community and lists its servers. With the Arma 3 the setup's first step finds in
the throw-away home, Play on the Hardcore server (BattlEye, and a Workshop mod the home's Steam
doesn't hold) lists that mod as missing. Run inside a private session bus."""

import argparse
import os
import sys

sys.dont_write_bytecode = True
from roads import (Desktop, Driver, click_button, click_sign_in, end_road, into_shell, page_state,  # noqa: E402
                   wait_for, wizard_or_shell)

SAMPLE_SERVERS = ["Main Operations", "Training Grounds", "Private Event", "Hardcore", "Vietnam", "Members Only"]
# The server kept to show a Workshop mod that isn't there: it uses BattlEye, and of its two
# Workshop mods the home's Steam is subscribed to CBA_A3 only.
WORKSHOP_SERVER = "Hardcore"


def play_on_the_workshop_server(driver):
    """Opens the server and presses Play; answers the mods Play lists as missing."""
    wait_for(f"{WORKSHOP_SERVER} in the list", lambda: driver.script(
        "const b = Array.from(document.querySelectorAll('.server-button'))"
        ".find(b => b.querySelector('.server-name')?.textContent.trim() === arguments[0]);"
        "if (!b) return false; b.click(); return true;", WORKSHOP_SERVER))
    wait_for("the Play button", lambda: driver.script(
        "const b = document.querySelector('.split .btn.primary.main');"
        "return !!b && b.textContent.trim() === 'Play' && !b.matches(':disabled,[aria-disabled=true]');"))
    wait_for("the mods strip to finish checking", lambda: driver.script(
        "const s = document.querySelector('[data-strip]'); return !!s && !s.querySelector('.spinner, .sync-head');"))
    click_button(driver, "Play")
    outcome = wait_for("Play's outcome", lambda: driver.script(
        "const l = document.querySelectorAll('ul.missing li');"
        "if (l.length) return {missing: Array.from(l).map(e => e.textContent.trim())};"
        "const e = document.querySelector('.server-view .error-box'); return e ? {error: e.textContent.trim()} : null;"))
    assert "error" not in outcome, f"Play on {WORKSHOP_SERVER}: {outcome['error']}"
    return outcome["missing"]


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
        click_sign_in(driver)
        state = wizard_or_shell(driver)
        # The setup's first step finds Arma 3 in the throw-away home and offers a mods folder;
        # Next saves both, and the rest of the setup is skipped.
        assert state["wizard"], state
        wait_for("Arma 3 and a mods folder found", lambda: driver.script(
            "const f = Array.from(document.querySelectorAll('.wizard .folders input[type=text]'));"
            "const b = document.querySelector('.wizard .main > .foot .btn.primary');"
            "return f.length === 2 && f.every(e => e.value) && !!b && !b.matches(':disabled,[aria-disabled=true]');"))
        click_button(driver, "Next")
        wait_for("the setup's next step", lambda: driver.script(
            "const b = document.querySelector('.wizard .body'); return !!b && b.dataset.step !== 'arma';"))
        state = into_shell(driver, page_state(driver))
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

        # Play reaches the Workshop mod the server is kept for: ACE3 is missing, the subscribed
        # CBA_A3 is found.
        missing = play_on_the_workshop_server(driver)
        assert "ACE3" in missing and "CBA_A3" not in missing, missing
        assert driver.script(
            "const row = Array.from(document.querySelectorAll('.row.mod'))"
            ".find(r => r.querySelector('.mod-name').textContent.trim() === 'ACE3');"
            "return !!row && row.textContent.includes('Subscribe on the Workshop');"), "no Workshop offer for ACE3"
        print(f"Play on {WORKSHOP_SERVER} lists as missing: {', '.join(missing)}")

        # The sample processes end with the launcher.
        folders = [d for d in os.listdir(desktop.root) if d.startswith("orvex-sample-")]
        assert len(folders) == 1, folders
        driver.end_session()
        # The script removes its folder only after the launcher and the panel have ended.
        wait_for("the throw-away config folder to go", lambda: not os.path.exists(os.path.join(desktop.root, folders[0])))
    finally:
        end_road(desktop, driver)


if __name__ == "__main__":
    main()
