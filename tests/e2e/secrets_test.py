#!/usr/bin/python3
"""No secret in what the launcher writes: a failed login and a whole one
through the real launcher (see the rig package), then every byte it wrote (its log
file, its standard error, the settings store, the login debug dump, its
temporary folder and the per-user folder) is searched for the password, the
one-time code and the full session identifiers, in the encodings the program
could write them in. Only the store's protected password member holds the
password, and only protected. The same for a one-time code secret set
through the dialog and the codes made from it."""
import base64
import json
import os
import re
import time
import urllib.parse

import rig
from rig import Answer, SESSION_ID, UNIQUE_ID, win_path

OTP = "otp-7Zq4x"


def encodings(secret):
    """The forms a text can take on its way out of the program."""
    raw = secret.encode()
    forms = {
        "utf-8": raw,
        "utf-16": secret.encode("utf-16-le"),
        "form": urllib.parse.quote_plus(secret, safe="-_.~").encode(),
        "percent": urllib.parse.quote(secret, safe="").encode(),
        "json": json.dumps(secret)[1:-1].encode(),
        "json-ascii": json.dumps(secret, ensure_ascii=True)[1:-1].encode(),
        "html-escaped json": json.dumps(secret)[1:-1].replace("<", "\\u003c").replace(">", "\\u003e")
        .replace("&", "\\u0026").encode(),
        "quoted": json.dumps(secret)[1:-1].encode(),
        "base64": base64.b64encode(raw),
    }
    return {name: form for name, form in forms.items() if form}


def everything_written(run, tmp):
    """Every file the launcher's run wrote (but the launcher itself), and
    its standard error, by name."""
    written = {"standard error": run.wine_output()}
    for folder in (run.bin, run.appdata, run.temp):
        for root, _, files in os.walk(folder):
            for name in files:
                if name == "kestrune.exe":
                    continue
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    written[os.path.relpath(path, tmp)] = f.read()
    return written


class Secrets(rig.EndToEndCase):
    def test_nothing_written_holds_a_secret(self):
        password = rig.PASSWORD
        # The registration fails with an error page that echoes what it was
        # sent: the session identifier in the address, as sent and escaped.
        def echo(request, step, good):
            if step == "register" and self.failing:
                return Answer(500, "<html>no such session %s (%s)</html>" % (
                    request["path"], urllib.parse.unquote(request["path"])))
            return None
        self.failing = True
        self.server.reset({"override": echo})
        run = self.new_run()
        dump = os.path.join(run.bin, "login-dump.html")
        run.open(env={"FFXIV_DEBUG_LOGIN": win_path(dump)})
        failed = run.round(password=password, otp=OTP)
        self.assertEqual([n["title"] for n in failed["notices"]], ["Login failed"], failed)
        self.assertIn("SESS***", failed["notices"][0]["text"])

        self.failing = False
        whole = run.round(password=password, otp=OTP)
        self.assertTrue(whole["exited"], whole)
        self.assertEqual(whole["notices"], [])
        self.assertIsNotNone(run.game_record(started=True), "the game was not started")
        self.assertTrue(os.path.exists(dump), "the debug dump was not written")

        # Everything the program wrote: its folder (log, dump), the per-user
        # folder (store), its temporary folder, and its standard error.
        store = run.read_store()
        written = everything_written(run, self.tmp)
        # The store once unscrambled, without its protected member.
        unprotected = dict(store, **{"pass": ""})
        written["store, unscrambled"] = json.dumps(unprotected, ensure_ascii=False).encode()
        self.assertIn("bin/launcher.log", written)
        self.assertIn("appdata/kestrune/config", written)

        found = []
        for label, secret in [("password", password), ("one-time code", OTP), ("session identifier", SESSION_ID),
                              ("unique session identifier", UNIQUE_ID)]:
            for form_name, form in encodings(secret).items():
                for where, data in written.items():
                    if form in data:
                        found.append("%s (%s) in %s" % (label, form_name, where))
        self.assertEqual(found, [])

        # The protected member: DPAPI's, never the password itself.
        blob = base64.b64decode(store["pass"])
        self.assertTrue(blob, "the password was not remembered")
        for form_name, form in encodings(password).items():
            self.assertNotIn(form, blob, form_name)
        self.assertEqual(store["user"], "player1")
        # What the scan looked at was worth looking at.
        self.assertIn(b"SESS***", written["bin/launcher.log"])
        self.assertIn(b"SESS***", written["bin/login-dump.html"])

    def test_nothing_written_holds_a_one_time_code_secret_or_code(self):
        secret = "mfrg gzdf mztw q2lk nnwg 23tp obyx e43u"  # as typed into the dialog
        key = base64.b32decode(secret.replace(" ", "").upper())
        sent = []
        self.server.reset({"override": rig.totp_checker({"player1": secret}, sent)})
        run = self.new_run()
        dump = os.path.join(run.bin, "login-dump.html")
        run.open(env={"FFXIV_DEBUG_LOGIN": win_path(dump)})
        run.look(user="player1", password=rig.PASSWORD)
        rig.set_secret(secret)
        rig.wait_for_log(run, 'one-time code secret saved for "player1"')
        # A wrong code typed: refused, with a notice; then the made one.
        refused = run.round(user=None, password=None, otp="000000")
        self.assertEqual([n["title"] for n in refused["notices"]], ["Login failed"], refused)
        whole = run.round(user=None, password=None, otp="")
        self.assertTrue(whole["exited"], whole)
        self.assertEqual(len(sent), 2)
        made = sent[1]
        now = time.time()
        self.assertIn(made, {rig.totp(secret, now + d) for d in (-60, -30, 0)})
        self.assertTrue(os.path.exists(dump), "the debug dump was not written")

        written = everything_written(run, self.tmp)
        store = run.read_store()
        self.assertEqual([a["user"] for a in store["accounts"]], ["player1"])
        # The store unscrambled, its protected members emptied.
        unprotected = dict(store, **{"pass": "", "accounts": [dict(a, **{"pass": "", "otpSecret": ""})
                                                                for a in store["accounts"]]})
        written["store, unscrambled"] = json.dumps(unprotected, ensure_ascii=False).encode()
        secret_forms = {"as typed": secret, "Base32": secret.replace(" ", "").upper(),
                        "lower case": secret.replace(" ", ""), "first group": "MFRGGZDF"}
        found = []
        for label, text in secret_forms.items():
            for form_name, form in encodings(text).items():
                for where, data in written.items():
                    if form in data or form.lower() in data.lower():
                        found.append("secret %s (%s) in %s" % (label, form_name, where))
        for where, data in written.items():
            if key in data or key.hex().encode() in data.lower():
                found.append("the secret's bytes in %s" % where)
            # The scrambled store's Base64 is random text, where digits in a
            # row come by chance: its plain JSON above stands for it.
            if where == "appdata/kestrune/config":
                continue
            if re.search(rb"(?<![0-9])%s(?![0-9])" % made.encode(), data):
                found.append("the made code in %s" % where)
        self.assertEqual(found, [])
        blob = base64.b64decode(store["accounts"][0]["otpSecret"])
        self.assertTrue(blob, "the secret was not stored")
        self.assertNotIn(key, blob)
        self.assertIn(b"one-time code generated from the stored secret", written["bin/launcher.log"])


if __name__ == "__main__":
    rig.main()
