#!/usr/bin/python3
"""End to end: the launcher used from the keyboard, through real X input
(xdotool) on the running program (see the rig package). The mouse only puts the focus
into the account field; Tab moves it from there (account, password, code,
"...", Log in, "Enable Dalamud", official launcher) and Space presses. A
button that disables itself when pressed gets the focus back with its
enabling."""
import os
import subprocess
import time

import rig
from rig import wait_for_log, win_path

# Tab presses from the account field to each control.
TABS = {"loginBtn": 4, "dlmChk": 5, "seBtn": 6}


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdin=subprocess.DEVNULL)


class Keyboard(rig.EndToEndCase):
    def press_space_on(self, result, control, times=1):
        """Focuses control from the account field, then Space."""
        x, y = result["userCenter"]
        xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        time.sleep(0.3)  # the click's focus change goes through Wine first
        keys = ["Tab"] * TABS[control] + ["space"] * times
        xdotool("key", "--delay", "80", *keys)

    def test_space_presses_buttons_and_ticks_the_box(self):
        # A closed gate first: a login then ends in a notice and the
        # launcher stays for the next key.
        self.server.reset({"gates": [{"status": 0}]})
        run = self.new_run()
        record = os.path.join(self.tmp, "injector.json")
        run.open(env={"FAKE_CHILD_RECORD": win_path(record), "FAKE_CHILD_STDOUT": '{"pid":4242}\ndone\n'})
        typed = run.round(presses=0, wait=False)
        self.assertTrue(typed["started"], typed)

        # Space on Log in: exactly one attempt, which meets the closed gate.
        self.press_space_on(typed, "loginBtn")
        answered = run.round(presses=0, timeout_ms=60000)
        self.assertEqual(len(answered["notices"]), 1, answered)
        self.assertTrue(answered["loginEnabledAfterNotice"], answered)
        log = run.log()
        self.assertEqual(log.count("[kestrune] native click: Space on loginBtn -> acting\n"), 1, log)
        self.assertEqual(log.count("[kestrune] login starting from UI thread\n"), 1, log)
        self.assertNotIn("login requested while busy", log)
        self.assertEqual(len(self.server.seen("/worldStatus/gate_status.json")), 1)

        # Space twice on the official-launcher button: the second meets the
        # cooldown. Once the button is back, it has the focus back too, and
        # Space alone presses it again.
        self.press_space_on(typed, "seBtn", times=2)
        wait_for_log(run, "[kestrune] official-launcher button re-enabled\n")
        log = run.log()
        self.assertEqual(log.count("[kestrune] official-launcher button disabled for 3000 ms cooldown\n"), 1, log)
        self.assertEqual(log.count("[kestrune] native click: Space on seBtn -> acting\n"), 1, log)
        xdotool("key", "space")
        wait_for_log(run, "[kestrune] official-launcher button disabled for 3000 ms cooldown\n", 2)

        # Space on "Enable Dalamud": ticked and saved, as a click does.
        self.assertFalse(run.read_store()["dalamud"])
        self.press_space_on(typed, "dlmChk")
        wait_for_log(run, "[kestrune] native click: dalamud enabled=true\n")
        self.assertTrue(run.read_store()["dalamud"], "the ticked box is saved")

        # The next login (Space on Log in again, the gate open) uses it: the
        # game starts through the plugin framework.
        self.server.reset({})
        self.press_space_on(typed, "loginBtn")
        finished = run.round(presses=0, timeout_ms=90000)
        self.assertTrue(finished["exited"], finished)
        self.assertEqual(finished["notices"], [], finished)
        self.assertTrue(self.server.seen("/Dalamud/Release/VersionInfo"), "the framework was not asked for")
        log = run.log()
        self.assertIn("[kestrune] game started (pid 4242)\n", log)
        self.assertIsNone(run.game_record(), "the injector starts the game, never the launcher")
        self.assertEqual(log.count("[kestrune] native click: Space on loginBtn -> acting\n"), 2, log)


if __name__ == "__main__":
    rig.main()
