#!/usr/bin/python3
"""No secret in what the launcher writes: a failed login and a whole one
through the real launcher (see rig.py), then every byte it wrote (its log
file, its standard error, the settings store, the login debug dump, its
temporary folder and the per-user folder) is searched for the password, the
one-time code and the full session identifiers, in the encodings the program
could write them in. Only the store's protected password member holds the
password, and only protected."""
import base64
import json
import os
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
        written = {"standard error": run.wine_output()}
        for folder in (run.bin, run.appdata, run.temp):
            for root, _, files in os.walk(folder):
                for name in files:
                    if name == "kestrune.exe":
                        continue
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        written[os.path.relpath(path, self.tmp)] = f.read()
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


if __name__ == "__main__":
    rig.main()
