#!/usr/bin/python3
"""Two real launchers on one settings store under Wine (see the rig package): both
start on the same store; A forgets an account and sets a one-time code
secret through its system menu while B logs in. Afterwards the store holds
exactly both changes, and a later start proves the secret and the password
are the ones given."""
import base64
import subprocess
import time
import urllib.parse

import rig
from rig import Answer, totp, wait_for_log, window_named, xdotool

SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
PASS_ALICE = "alice's new pass"
PASS_BOB = "pass-bob"
PASS_CAROL = "pass carol & <c>"
OTP_REFUSED = rig.OTP_REFUSED


def launcher_windows():
    """The X windows of every visible launcher form."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kestrune$"], capture_output=True,
                           text=True, timeout=rig.KEYBOARD_LIMIT).stdout.split()
    return set(found)


def new_launcher_window(known):
    """The one launcher form that is not among known, once it shows."""
    deadline = time.monotonic() + rig.KEYBOARD_LIMIT
    while True:
        new = launcher_windows() - set(known)
        if len(new) == 1:
            return new.pop()
        if time.monotonic() > deadline:
            raise AssertionError("no single new launcher window: %r besides %r" % (new, known))
        time.sleep(0.05)


def menu_of(form, key):
    """rig.system_menu for one of several launchers: its form's system menu,
    then key."""
    xdotool("windowfocus", "--sync", form)
    xdotool("key", "alt+space")
    time.sleep(0.3)  # the menu grabs the keyboard once it is up
    xdotool("key", key)


def carol_needs_her_code(sent):
    """The account service: carol's login must carry the code of SECRET for
    now or a neighbouring step (every code posted for her goes to sent);
    the others log in with any code."""
    def override(request, step, good):
        if step != "login":
            return None
        form = urllib.parse.parse_qs(request["body"].decode(), keep_blank_values=True)
        if form["sqexid"][0] != "carol":
            return None
        code = form["otppw"][0]
        sent.append(code)
        if code in {totp(SECRET, time.time() + d * 30) for d in (-1, 0, 1)}:
            return None
        return Answer(200, "<html><script>%s</script></html>" % OTP_REFUSED)
    return override


class TwoLaunchers(rig.EndToEndCase):
    def setUp(self):
        super().setUp()
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.close()
        self.evidence = "\n".join(run.describe() for run in self.runs)
        self.run_ = None
        super().tearDown()

    def launcher(self, name, appdata=None):
        """A launcher of its own (its copy, its log) on the store of appdata."""
        run = rig.Run(self.tmp + "/" + name, self.server)
        if appdata is not None:
            run.appdata = appdata
        self.runs.append(run)
        return run

    def test_a_forgets_and_sets_a_secret_while_b_logs_in(self):
        sent = []
        self.server.reset({"override": carol_needs_her_code(sent)})
        a = self.launcher("a")
        b = self.launcher("b", appdata=a.appdata)
        game = rig.win_path(a.game)
        a.write_store({"game_path": game, "user": "alice", "pass": "alice's pass", "dalamud": False,
                       "accounts": [{"user": "alice", "pass": "alice's pass", "otpSecret": ""},
                                    {"user": "bob", "pass": PASS_BOB, "otpSecret": ""},
                                    {"user": "carol", "pass": PASS_CAROL, "otpSecret": ""}]})

        # Both read the store before either changes it.
        b.open()
        self.assertEqual(b.look()["fields"]["user"], "alice")
        b_form = window_named("Kestrune")
        a.open()
        self.assertEqual(a.look()["fields"]["user"], "alice")
        a_form = new_launcher_window([b_form])

        # A: bob forgotten, a secret for carol.
        a.look(user="bob")
        menu_of(a_form, "f")
        question = window_named("Forget account")
        xdotool("windowfocus", "--sync", question)
        xdotool("key", "y")
        wait_for_log(a, 'account forgotten: "bob"')
        a.look(user="carol")
        menu_of(a_form, "o")
        dialog = window_named("One-time code secret")
        xdotool("windowfocus", "--sync", dialog)
        xdotool("type", "--delay", "15", SECRET.lower())
        xdotool("key", "Return")
        window_named("One-time code secret", present=False)
        wait_for_log(a, 'one-time code secret saved for "carol"')

        # B, still with bob and without the secret in memory, logs in.
        result = b.round(user="alice", password=PASS_ALICE, otp="123456")
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["notices"], [])
        self.assertIsNotNone(a.game_record(started=True), "B did not start the game")
        a.close()

        store = a.read_store()
        accounts = store.pop("accounts")
        self.assertEqual(store, {"game_path": game, "user": "alice", "pass": store["pass"], "dalamud": False})
        self.assertTrue(store["pass"])
        self.assertEqual([(x["user"], bool(x["pass"]), bool(x["otpSecret"])) for x in accounts],
                         [("alice", True, False), ("carol", True, True)])
        for protected in [store["pass"], accounts[0]["pass"], accounts[1]["otpSecret"]]:
            self.assertNotIn(b"GEZDGNBV", base64.b64decode(protected).upper())
            self.assertNotIn(PASS_ALICE.encode(), base64.b64decode(protected))

        # What the store holds opens to what was given: alice's new password
        # fills her fields, and carol logs in on the code of her secret.
        c = self.launcher("c", appdata=a.appdata)
        c.open()
        fields = c.look()["fields"]
        self.assertEqual((fields["user"], fields["pass"]), ("alice", PASS_ALICE))
        c.close()
        c.open(args=["--account", "carol"])
        result = c.round(user=None, password=None, otp="")
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["notices"], [])
        self.assertEqual(len(sent), 1)
        self.assertEqual(c.read_store()["user"], "carol")


if __name__ == "__main__":
    rig.main()
