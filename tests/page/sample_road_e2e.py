"""The README's run command on a fresh machine, in the real window: scripts/run starts the
sample community and the launcher against it in a throw-away config folder with the address
already saved, and follows the printed sign-in link itself. The launcher comes up signed in
to the sample community and lists its servers. Run inside a private session bus."""

import argparse
import os
import sys

sys.dont_write_bytecode = True
from roads import (Desktop, Driver, click_sign_in, end_road, into_shell, page_state,  # noqa: E402
                   wait_for, wizard_or_shell)

SAMPLE_SERVERS = ["Main Operations", "Training Grounds", "Private Event", "Hardcore", "Vietnam", "Members Only"]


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
        state = into_shell(driver, wizard_or_shell(driver))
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
        end_road(desktop, driver)


if __name__ == "__main__":
    main()
