#!/usr/bin/python3
"""One click to the game, through the real launcher under Wine (see the rig
package): an account that logs in by itself at start, Shift held to reach
the window instead, a desktop shortcut per account written from the system
menu and started as a double click starts it, and the game's language
chosen in the system menu on its way to the gate, the game and the
injector."""
import json
import os
import subprocess
import time

import rig
from rig import ARGS, PASSWORD, decode_argument, system_menu, totp_checker, wait_for_log, win_path, window_named, xdotool

SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
LOGIN_SEND = "/oauth/ffxivarr/login/login.send"
GATE = "/worldStatus/gate_status.json"


def one_click_store(run, user, **account):
    """A store as a player leaves it who logged in as user, saved a secret and
    chose automatic login (plain texts: a store from before the data
    protection is read as it is)."""
    entry = {"user": user, "pass": PASSWORD, "otpSecret": SECRET, "autoLogin": True}
    entry.update(account)
    run.write_store({"game_path": win_path(run.game), "user": user, "pass": entry["pass"], "dalamud": False,
                     "accounts": [entry]})


def gate_languages(server):
    return [r["path"].split("lang=")[1].split("&")[0] for r in server.seen(GATE)]


class HeldShift:
    """Shift held on the X display, as a player holds it while starting the
    launcher. Wine learns of a key only from its own windows, so a window of
    Wine's (notepad) has the keyboard when it goes down."""

    def __enter__(self):
        self.notepad = subprocess.Popen([ARGS.wine_run, "notepad"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            xdotool("windowfocus", "--sync", window_named("Untitled - Notepad"))
            xdotool("keydown", "shift")
        except BaseException:
            self.notepad.kill()
            self.notepad.wait()
            raise
        return self

    def __exit__(self, *exc):
        try:
            xdotool("keyup", "shift")
        finally:
            self.notepad.kill()
            self.notepad.wait()


class AutomaticLogin(rig.EndToEndCase):
    def test_starts_the_game_with_no_input(self):
        sent = []
        self.server.reset({"override": totp_checker({"alice": SECRET}, sent)})
        run = self.new_run()
        one_click_store(run, "alice")
        run.open()
        result = run.round(user=None, password=None, otp=None, presses=0)
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["exitCode"], 0)
        self.assertEqual(result["notices"], [])
        self.assertFalse(result["closedByUs"])
        self.assertIsNotNone(run.game_record(started=True), "the game was not started")
        self.assertEqual(len(sent), 1, "one login, with the code of the stored secret")
        log = run.log()
        # The window first, then the login exactly as "Log in" starts it.
        shown = log.index("[kestrune] UI ready; showing form\n")
        auto = log.index('[kestrune] automatic login for "alice"\n')
        self.assertLess(shown, auto)
        self.assertEqual(log[auto:].split("\n")[1:3], [
            "[kestrune] login button enabled=false", "[kestrune] login starting from UI thread"])
        self.assertIn('[kestrune] login start: user="alice" region=1\n', log[auto:])
        self.assertTrue(run.read_store()["accounts"][0]["autoLogin"])

    def test_a_failed_one_shows_the_notice_once_and_keeps_the_choice(self):
        self.server.reset({"login": 'window.external.user("login=auth,ng,err,The ID or password is incorrect.");'})
        run = self.new_run()
        one_click_store(run, "alice")
        run.open()
        result = run.round(user=None, password=None, otp=None, presses=0)
        self.assertEqual(result["notices"], [{"title": "Login failed", "text": "The ID or password is incorrect."}])
        self.assertTrue(result["loginEnabledAfterNotice"], result)
        # Nothing more happens until the player acts: a look at the window,
        # then closed.
        self.assertEqual(run.look()["fields"]["user"], "alice")
        run.close()
        self.assertEqual(len(self.server.seen(LOGIN_SEND)), 1, "not retried")
        self.assertEqual(run.log().count("[kestrune] automatic login for"), 1)
        self.assertTrue(run.read_store()["accounts"][0]["autoLogin"], "the choice stays")

    def test_shift_held_shows_the_window_and_asks_nothing(self):
        self.server.reset({})
        run = self.new_run()
        one_click_store(run, "alice")
        with HeldShift():
            run.open(args=["--after-shift"])
            look = run.look()  # the drive starts the launcher with its first round
            wait_for_log(run, "[kestrune] automatic login skipped: Shift held\n")
        self.assertEqual((look["fields"]["user"], look["fields"]["pass"]), ("alice", PASSWORD))
        self.assertEqual(look["status"], "Enter your credentials and press Log in.")
        run.close()
        self.assertEqual(self.server.seen(), [], "no request at all")
        log = run.log()
        self.assertNotIn("automatic login for", log)
        self.assertNotIn("login starting from UI thread", log)
        self.assertTrue(run.read_store()["accounts"][0]["autoLogin"])


class GameLanguage(rig.EndToEndCase):
    def injector_env(self):
        record = os.path.join(self.tmp, "injector.json")
        if os.path.exists(record):
            os.remove(record)
        return record, {"FAKE_CHILD_RECORD": win_path(record), "FAKE_CHILD_STDOUT": '{"pid":4242}\n'}

    def assertLanguage(self, args, number, code):
        """The gate was asked in code (both times) and the game's argument
        says number."""
        self.assertEqual(gate_languages(self.server), [code, code])
        _, _, pairs = decode_argument(args[-1], self.game_tick)
        self.assertEqual(dict(pairs)["language"], str(number))

    def test_the_menus_choice_reaches_the_gate_the_game_and_the_injector(self):
        self.server.reset({})
        run = self.new_run()
        # German, picked with the keys: Alt+Space, "l", "g".
        run.open()
        run.look()
        system_menu("l")
        time.sleep(0.3)  # the submenu opens
        xdotool("key", "g")
        wait_for_log(run, "[kestrune] game language set to 2\n")
        self.assertEqual(run.read_store()["language"], 2)
        result = run.round()
        self.assertTrue(result["exited"], result)
        rec = run.game_record(started=True)
        self.game_tick = rec["tick"]
        self.assertLanguage(rec["args"], 2, "de")

        # Through the plugin framework: the injector is told the same.
        store = run.read_store()
        store["dalamud"] = True
        run.write_store(store)
        for env_lang, number, code in [(None, 2, "de"), ("3", 3, "fr")]:
            self.server.reset({})
            record, env = self.injector_env()
            if env_lang is not None:
                env["FFXIV_LANG"] = env_lang  # the environment still wins
            run.open(env=env)
            result = run.round()
            self.assertTrue(result["exited"], result)
            self.assertEqual(result["notices"], [], result)
            with open(record) as f:
                rec = json.load(f)
            self.assertIn("--dalamud-client-language=%d" % number, rec["args"])
            self.game_tick = rec["tick"]
            self.assertLanguage(rec["args"], number, code)
        self.assertEqual(run.read_store()["language"], 2)


def shortcut_file(account):
    return "Kestrune - " + "".join("_" if c in '<>:"/\\|?*' or ord(c) < 0x20 else c for c in account) + ".lnk"


class DesktopShortcut(rig.EndToEndCase):
    """In a prefix of the test's own, whose desktop is in a home folder of the
    test's own: a shortcut must never reach the real home."""

    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "Desktop"))
        self.env = {"WINEPREFIX": os.path.join(self.tmp, "prefix"), "HOME": self.home,
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
        with open(os.path.join(self.tmp, "wineboot.log"), "wb") as out:
            for command in (["wineboot", "-i"], ["reg", "add", rig.UNMANAGED_KEY, "/v", "Managed", "/d", "N", "/f"]):
                subprocess.run([ARGS.wine_run] + command, env=dict(os.environ, **self.env), stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.STDOUT, check=True)

    def tearDown(self):
        try:
            if self.run_ is not None:
                self.run_.close()
        finally:
            env = dict(os.environ, **self.env)
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
            super().tearDown()

    def test_the_menu_writes_it_and_it_starts_with_the_account(self):
        # name, the link's arguments exactly (quoted for the system's
        # splitting), its password
        accounts = [('Zoë "Z" & co', '--account "Zoë \\"Z\\" & co"', "pass one"),
                    ('a\\"b c\\', '--account "a\\\\\\"b c\\\\"', "pass two")]
        self.server.reset({})
        run = self.new_run()
        exe = win_path(os.path.join(run.bin, "kestrune.exe"))
        for name, arguments, password in accounts:
            with self.subTest(name):
                one_click_store(run, name, **{"pass": password, "autoLogin": False})
                run.open(env=self.env)
                run.look()
                system_menu("h")
                link = os.path.join(self.home, "Desktop", shortcut_file(name))
                wait_for_log(run, "[kestrune] desktop shortcut created: ")
                self.assertEqual(run.look()["status"], "Shortcut created on the desktop: " + shortcut_file(name)[:-4])
                run.close()
                self.assertTrue(os.path.isfile(link), os.listdir(os.path.join(self.home, "Desktop")))
                self.assertFalse(os.path.exists(os.path.expanduser(os.path.join("~", "Desktop", shortcut_file(name)))))

                # Started as a double click starts it, with a store whose most
                # recent account is another one.
                run.write_store({"game_path": win_path(run.game), "user": "someone else", "pass": "x",
                                 "dalamud": False, "accounts": [
                                     {"user": "someone else", "pass": "x", "otpSecret": ""},
                                     {"user": name, "pass": password, "otpSecret": ""}]})
                run.open(env=self.env, args=["--from-link", win_path(link)])
                read_by_drive = os.path.join(run.control, "link.json")
                fields = run.look()["fields"]
                run.close()
                with open(read_by_drive) as f:
                    read = json.load(f)
                self.assertEqual(read, {"read": True, "target": exe, "arguments": arguments,
                                        "workDir": exe.rsplit("\\", 1)[0], "icon": exe, "iconIndex": 0})
                self.assertEqual((fields["user"], fields["pass"]), (name, password))
                self.assertIn('[kestrune] remembered account selected: %s\n' % json.dumps(name, ensure_ascii=False),
                              run.log())
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "Desktop"))),
                         sorted(shortcut_file(name) for name, _, _ in accounts))


if __name__ == "__main__":
    rig.main()
