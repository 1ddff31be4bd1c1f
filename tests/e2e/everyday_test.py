#!/usr/bin/python3
"""Everyday use of the real launcher under Wine (see the rig package), with
real X input: where the keyboard focus starts and where it comes back after
a message box and a dialog, the order Tab goes in, a press dragged off a
button, a password typed for one of the accounts switched through the system
menu, and an account named on the command line that is not remembered.

Where the focus is shows in where typed keys land, and in what a11y_probe
reports: a program of its own that asks the window's thread for its focus
(GetGUIThreadInfo) and names the control as a screen reader does."""
import time
import urllib.parse

import rig
from rig import (OTP_REFUSED, click_at, focus_window, press_drag_release, set_secret, settle, system_menu, totp,
                 totp_checker, wait_for_log, window_named, xdotool)

SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
READY = "[kestrune] entering main loop\n"


def account(user, password):
    return {"user": user, "pass": password, "otpSecret": ""}


def store(run, user="alice", password="pass-a", accounts=()):
    """A store with the run's game folder, user and password, and accounts."""
    record = {"game_path": rig.win_path(run.game), "user": user, "pass": password, "dalamud": False}
    if accounts:
        record["accounts"] = list(accounts)
    run.write_store(record)


def posted_logins(server):
    """(name, password, code) of every login form the account service got."""
    logins = []
    for request in server.seen("/oauth/ffxivarr/login/login.send"):
        form = urllib.parse.parse_qs(request["body"].decode(), keep_blank_values=True)
        logins.append((form["sqexid"][0], form["password"][0], form["otppw"][0]))
    return logins


def type_text(text):
    xdotool("type", "--delay", "40", text)


def status_line(run):
    """The text of the label at the top of the window."""
    labels = [c for c in run.probe("controls")["controls"] if c["class"] == "Static"]
    return min(labels, key=lambda c: c["center"][1])["text"]


class Everyday(rig.EndToEndCase):
    def setUp(self):
        super().setUp()
        self.server.reset({})

    def open_ready(self, run, args=()):
        """Starts the launcher and, once its message loop runs, gives its
        window the X input focus. Returns its fields."""
        run.open(args=args)
        run.look()
        wait_for_log(run, READY)
        focus_window("Kestrune")
        return run.look()["fields"]

    def test_focus_starts_in_the_first_field_to_fill(self):
        run = self.new_run()
        for name, user, password, field in [("fresh store", "", "", "user"),
                                             ("name and password", "alice", "pass-a", "otp")]:
            with self.subTest(name):
                store(run, user, password)
                try:
                    before = self.open_ready(run)
                    type_text("k7x")
                    want = dict(before, **{field: before[field] + "k7x"})
                    self.assertEqual(run.wait_for_fields(**want), want)
                finally:
                    run.close()

    def test_with_a_stored_secret_the_focus_is_on_log_in(self):
        sent = []
        self.server.reset({"override": totp_checker({"alice": SECRET}, sent)})
        run = self.new_run()
        store(run)
        self.open_ready(run)
        set_secret(SECRET)
        wait_for_log(run, 'one-time code secret saved for "alice"')
        run.close()
        # The key presses the focused button; in a field Enter would log in
        # as well, but through the field ("Log in via Enter key").
        for key, pressed in [("Return", "Enter"), ("space", "Space")]:
            with self.subTest(key):
                self.open_ready(run)
                before = time.time()
                xdotool("key", key)
                result = run.round(user=None, password=None, otp=None, presses=0)
                self.assertTrue(result["exited"], result)
                self.assertEqual(result["notices"], [])
                self.assertIn("[kestrune] native click: %s on loginBtn -> acting\n" % pressed, run.log())
                self.assertIn(sent[-1], {totp(SECRET, t) for t in (before, time.time())})
        self.assertEqual(len(sent), 2)

    def test_focus_comes_back_after_a_message_box_and_the_secret_dialog(self):
        self.server.reset({"login": OTP_REFUSED})
        run = self.new_run()
        store(run)
        self.open_ready(run)
        # From the code field, where it starts, back to the password, typed
        # anew; Enter there logs in, which the account service refuses.
        xdotool("key", "shift+Tab")
        type_text("wrong")
        self.assertEqual(run.wait_for_fields(**{"pass": "wrong"})["pass"], "wrong")
        xdotool("key", "Return")
        focus_window("Login failed")
        xdotool("key", "Return")
        window_named("Login failed", present=False)
        wait_for_log(run, "[kestrune] notice acknowledged\n")
        focus_window("Kestrune")
        type_text("1")
        self.assertEqual(run.wait_for_fields(**{"pass": "wrong1"}), {"user": "alice", "pass": "wrong1", "otp": ""})
        self.assertEqual(posted_logins(self.server), [("alice", "wrong", "")])

        system_menu("o")
        focus_window("One-time code secret")
        xdotool("key", "Escape")
        window_named("One-time code secret", present=False)
        focus_window("Kestrune")
        type_text("2")
        self.assertEqual(run.wait_for_fields(**{"pass": "wrong12"}), {"user": "alice", "pass": "wrong12", "otp": ""})

    def test_a_press_dragged_off_a_button_does_nothing(self):
        run = self.new_run()
        store(run)
        self.open_ready(run)
        controls = run.probe("controls")["controls"]
        at = {c.get("text"): c["center"] for c in controls}
        login, box = at["Log in"], at["Enable Dalamud"]
        code = [c for c in controls if c["class"] == "Edit"][2]["center"]  # in creation order
        off_buttons = at["Enter your credentials and press Log in."]
        # Released over the form beside the button, and outside the window.
        for pressed in (login, box):
            for released in (off_buttons, (2, 2)):
                press_drag_release(pressed, released)
        # Input is taken in the order given: once a key typed afterwards
        # shows in the code field, every release before it has been seen.
        click_at(code)
        type_text("5")
        self.assertEqual(run.wait_for_fields(otp="5")["otp"], "5")
        log = run.log()
        self.assertNotIn("LBUTTONUP on loginBtn", log)
        self.assertNotIn("LBUTTONUP on dlmChk", log)
        self.assertNotIn("login starting", log)
        self.assertEqual(self.server.seen(), [], "a request reached the services")
        self.assertFalse(run.read_store()["dalamud"])

        click_at(login)
        result = run.round(user=None, password=None, otp=None, presses=0)
        self.assertTrue(result["exited"], result)
        self.assertEqual(run.log().count("[kestrune] native click: LBUTTONUP on loginBtn -> acting\n"), 1)
        self.assertEqual(posted_logins(self.server), [("alice", "pass-a", "5")])

    def test_tab_goes_in_screen_order(self):
        run = self.new_run()  # a fresh store: the focus starts in the name field
        self.open_ready(run)
        stops = ["Username", "Password", "2FA code", "Choose the game folder", "Log in", "Enable Dalamud", "Open official launcher",
                 "Username"]
        # What is typed at a stop lands there: the probe's word is the
        # keyboard's.
        keys = {"Username": "n", "Password": "p", "2FA code": "c"}
        seen = []
        for i, want in enumerate(stops):
            if i > 0:
                xdotool("key", "Tab")
            seen.append(run.probe("focus", want)["name"])
            if i < len(stops) - 1 and want in keys:
                type_text(keys[want])
        self.assertEqual(seen, stops)
        self.assertEqual(run.wait_for_fields(user="n", otp="c"), {"user": "n", "pass": "p", "otp": "c"})
        # Space ticks the check box the focus passed on the way.
        xdotool("key", "shift+Tab", "shift+Tab", "space")
        self.assertEqual(run.probe("focus", "Enable Dalamud")["name"], "Enable Dalamud")
        wait_for_log(run, "[kestrune] native click: dalamud enabled=true\n")
        self.assertTrue(run.read_store()["dalamud"])

    def test_a_password_typed_for_an_account_comes_back_with_it(self):
        run = self.new_run()
        store(run, accounts=[account("alice", "pass-a"), account("bob", "pass-b")])
        with open(run.store_path(), "rb") as f:
            stored = f.read()
        self.open_ready(run)
        picks = {"alice": 0, "bob": 0}

        def pick(key, user):
            """An account from the system menu, which lists alice (1), bob (2)."""
            picks[user] += 1
            system_menu(key)
            wait_for_log(run, 'remembered account selected: "%s"' % user, picks[user])
            return run.look()["fields"]

        self.assertEqual(pick("2", "bob"), {"user": "bob", "pass": "pass-b", "otp": ""})
        # From the code field back to bob's password, typed anew.
        xdotool("key", "shift+Tab")
        type_text("bob-typed")
        self.assertEqual(run.wait_for_fields(**{"pass": "bob-typed"})["pass"], "bob-typed")
        self.assertEqual(pick("1", "alice"), {"user": "alice", "pass": "pass-a", "otp": ""})
        self.assertEqual(pick("2", "bob"), {"user": "bob", "pass": "bob-typed", "otp": ""})
        with open(run.store_path(), "rb") as f:
            self.assertEqual(f.read(), stored, "the store changed before a login")

        # Enter in the code field logs bob in with it; from then on the
        # store has it.
        xdotool("key", "Return")
        result = run.round(user=None, password=None, otp=None, presses=0)
        self.assertTrue(result["exited"], result)
        self.assertEqual(posted_logins(self.server), [("bob", "bob-typed", "")])
        self.assertEqual(self.open_ready(run), {"user": "bob", "pass": "bob-typed", "otp": ""})

    def test_an_account_not_remembered_starts_with_its_name_alone(self):
        run = self.new_run()
        store(run, accounts=[account("alice", "pass-a")])
        self.assertEqual(self.open_ready(run, args=["--account", "zed"]), {"user": "zed", "pass": "", "otp": ""})
        want = 'No remembered account "zed": type its password and log in.'
        self.assertEqual(settle(lambda: status_line(run), lambda text: text == want), want)
        self.assertIn('[kestrune] no remembered account "zed"\n', run.log())


if __name__ == "__main__":
    rig.main()
