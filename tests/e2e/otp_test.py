#!/usr/bin/python3
"""One-time codes from a stored secret, and several remembered accounts,
through the real launcher (see the rig package) and real X input: the account service
accepts only the code of the account's secret for the current 30-second step
(or a neighbour); the secret is set through the dialog of the system menu;
accounts are picked in that menu, named with --account and forgotten."""
import base64
import time

import rig
from rig import set_secret, system_menu, totp, totp_checker, wait_for_log, window_named, xdotool

# As a player types it from an authenticator's set-up page.
SECRET_A = "jbsw y3dp ehpk 3pxp jbsw y3dp ehpk 3pxp"
SECRET_B = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
PASS_A = "pass A & <ä>"
PASS_B = "pass-B"
GENERATED = "[kestrune] one-time code generated from the stored secret"


class OneTimeCodes(rig.EndToEndCase):
    def test_secret_from_the_dialog_logs_in_without_typing_the_code(self):
        sent = []
        self.server.reset({"override": totp_checker({"alice": SECRET_A}, sent)})
        run = self.new_run()
        # A store written before the list of accounts: its one account loads.
        run.write_store({"game_path": rig.win_path(run.game), "user": "alice", "pass": PASS_A, "dalamud": False})
        run.open()
        fields = run.look()["fields"]
        self.assertEqual((fields["user"], fields["pass"]), ("alice", PASS_A))
        set_secret(SECRET_A)
        wait_for_log(run, 'one-time code secret saved for "alice"')
        run.close()
        store = run.read_store()
        self.assertEqual([a["user"] for a in store["accounts"]], ["alice"])
        blob = base64.b64decode(store["accounts"][0]["otpSecret"])
        self.assertTrue(blob, "the secret was not stored")
        self.assertNotIn(b"JBSWY3DP", blob.upper())

        # After a restart: an empty code field logs in with the code of now.
        run.open()
        before = time.time()
        result = run.round(user=None, password=None, otp="")
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["notices"], [])
        self.assertIsNotNone(run.game_record(started=True), "the game was not started")
        self.assertEqual(len(sent), 1)
        self.assertIn(sent[0], {totp(SECRET_A, t) for t in (before, time.time())})
        self.assertEqual(run.log().count(GENERATED + "\n"), 1)

        # A typed code wins, sent as typed: the one of the next step, which
        # the service takes (it accepts a step either side) however late the
        # login reaches it within a minute. Had the launcher generated its own
        # code after the step's end instead, the log would say so.
        typed = totp(SECRET_A, time.time() + 30)
        run.open()
        result = run.round(user=None, password=None, otp=typed)
        self.assertTrue(result["exited"], result)
        self.assertEqual(sent[1:], [typed])
        self.assertNotIn(GENERATED, run.log())

    def test_two_accounts_switch_log_in_and_forget(self):
        sent = []
        self.server.reset({"override": totp_checker({"alice": SECRET_A, "bob": SECRET_B}, sent)})
        run = self.new_run()
        for user, password, secret in [("alice", PASS_A, SECRET_A), ("bob", PASS_B, SECRET_B)]:
            run.open()
            result = run.round(user=user, password=password, otp=totp(secret, time.time()))
            self.assertTrue(result["exited"], result)
        store = run.read_store()
        self.assertEqual([a["user"] for a in store["accounts"]], ["bob", "alice"])
        self.assertEqual(store["user"], "bob")

        # The menu lists B then A: its first account is bob, its second alice.
        run.open()
        self.assertEqual(run.look()["fields"]["user"], "bob")
        for key, user, password in [("2", "alice", PASS_A), ("1", "bob", PASS_B), ("2", "alice", PASS_A)]:
            # This pick's line, not that of an earlier pick of the same
            # account: the fields are read once the launcher has filled them.
            selected = 'remembered account selected: "%s"' % user
            picked_before = run.log().count(selected)
            system_menu(key)
            wait_for_log(run, selected, picked_before + 1)
            fields = run.look()["fields"]
            self.assertEqual((fields["user"], fields["pass"]), (user, password), key)
        # alice, picked, with her secret set: a login without typing anything.
        set_secret(SECRET_A)
        result = run.round(user=None, password=None, otp=None)
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["notices"], [])
        self.assertEqual(run.read_store()["user"], "alice")

        # --account picks bob at start; Forget (answered Yes) removes him.
        run.open(args=["--account", "bob"])
        fields = run.look()["fields"]
        self.assertEqual((fields["user"], fields["pass"]), ("bob", PASS_B))
        system_menu("f")
        window_named("Forget account")
        xdotool("key", "y")
        wait_for_log(run, 'account forgotten: "bob"')
        run.close()
        store = run.read_store()
        self.assertEqual([a["user"] for a in store["accounts"]], ["alice"])
        self.assertEqual(store["user"], "alice")

        # An unknown name stays in the name field, never with another
        # account's password.
        run.open(args=["--account", "bob"])
        fields = run.look()["fields"]
        self.assertEqual((fields["user"], fields["pass"]), ("bob", ""))
        run.close()
        self.assertIn('[kestrune] no remembered account "bob"', run.log())


if __name__ == "__main__":
    rig.main()
