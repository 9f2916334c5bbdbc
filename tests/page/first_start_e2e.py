"""The first start as a new player takes it, in the real window against the stand-alone fake
panel: the welcome screen on an empty config folder, the address typed, the browser sign-in
(this test plays the browser by following the link the launcher prints), and the shell with the
signed-in player; a restart comes back signed in. Run inside a private session bus."""

import os
import sys

sys.dont_write_bytecode = True
from roads import (Desktop, Driver, end_road, first_sign_in, into_shell, page_state,  # noqa: E402
                   road_options, start_panel, wait_for)


def main():
    options = road_options()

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
        state = into_shell(driver, first_sign_in(driver, address, log_path))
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
        end_road(desktop, driver, panel)


if __name__ == "__main__":
    main()
