#!/usr/bin/python3
"""End to end: logins through the real launcher under Wine (see the rig package)."""
import base64
import hashlib
import json
import os
import re
import urllib.parse

import rig
from rig import PASSWORD, SESSION_ID, STORED, UNIQUE_ID, ALPHABET, BOOT, Framework, decode_argument, win_path


class EndToEnd(rig.EndToEndCase):
    @classmethod
    def make_framework(cls, injector):
        return Framework(injector, blob=3 * 1024 * 1024)  # incompressible: about 3 MB to download slowly

    def assertNoSecrets(self, log):
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn("hunter2", log)
        self.assertNotIn(SESSION_ID, log)
        self.assertNotIn(UNIQUE_ID, log)

    def test_login_starts_the_game_and_closes(self):
        run, result = self.run_with({})
        self.assertEqual(result.get("notices"), [], result)
        self.assertFalse(result["closedByUs"], result)
        self.assertEqual(result["exitCode"], 0)

        # The services saw what the game's own launcher sends.
        gates = self.server.seen("/worldStatus/gate_status.json")
        self.assertEqual(len(gates), 2, "the gate is asked before the login and before the launch")
        for g in gates:
            self.assertRegex(g["path"], r"^/worldStatus/gate_status\.json\?lang=en&_=\d{13}$")
            h = dict(g["headers"])
            self.assertRegex(h["User-Agent"], r"^SQEXAuthor/2\.0\.0\(Windows 6\.2; ja-jp; [0-9a-f]{10}\)$")
            self.assertRegex(h["Referer"], r"^http://127\.0\.0\.1:\d+/frontier/index\.html\?rc_lang=en_us&time="
                                           r"\d{4}-\d\d-\d\d-\d\d-\d\d$")
            self.assertEqual(h["Cookie"], '_rsid=""')
            self.assertEqual(h["Accept-Encoding"], "gzip, deflate")
        top = self.server.seen("/oauth/ffxivarr/login/top")
        self.assertEqual(len(top), 1)
        self.assertEqual(top[0]["path"],
                         "/oauth/ffxivarr/login/top?lng=en&rgn=1&isft=0&cssmode=1&isnew=1&launchver=3")
        send = self.server.seen("/oauth/ffxivarr/login/login.send")
        self.assertEqual(len(send), 1)
        self.assertEqual(send[0]["body"].decode(),
                         "_STORED_=" + urllib.parse.quote_plus(STORED, safe="-_.~") +
                         "&otppw=123456&password=" + urllib.parse.quote_plus(PASSWORD, safe="-_.~") +
                         "&sqexid=player1")
        h = dict(send[0]["headers"])
        self.assertEqual(h["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(h["Cache-Control"], "no-cache")
        self.assertEqual(h["Host"], urllib.parse.urlsplit(self.server.origin("game")).netloc)
        self.assertTrue(h["Referer"].endswith("/oauth/ffxivarr/login/top?lng=en&rgn=1&isft=0&cssmode=1&isnew=1"
                                              "&launchver=3"))
        reg = self.server.seen("/http/win32/")
        self.assertEqual(len(reg), 1)
        self.assertEqual(reg[0]["path"], "/http/win32/ffxivneo_release_game/2024.07.23.0000.0000/" + SESSION_ID)
        h = dict(reg[0]["headers"])
        self.assertEqual(h["User-Agent"], "FFXIV PATCH CLIENT")
        self.assertEqual(h["X-Hash-Check"], "enabled")
        self.assertNotIn("Content-Type", h)
        items = ",".join("%s/%d/%s" % (n, len(c), hashlib.sha1(c).hexdigest()) for n, c in BOOT.items())
        want = "2024.07.01.0000.0001=" + items + "\n" + "".join(
            "ex%d\t2024.07.0%d.0000.000%d\n" % (n, n, n) for n in range(1, 5))
        self.assertEqual(reg[0]["body"].decode(), want)

        # The game: started in its folder with one argument holding the nine pairs.
        rec = run.game_record(started=True)
        self.assertIsNotNone(rec, "the game was not started")
        self.assertEqual(rec["cwd"].rstrip("\\").lower(), (win_path(run.game) + "\\game").lower())
        self.assertEqual(len(rec["args"]), 1)
        key_tick, check, pairs = decode_argument(rec["args"][0], rec["tick"])
        self.assertEqual([k for k, _ in pairs], ["T", "DEV.DataPathType", "DEV.MaxEntitledExpansionID",
                                                 "DEV.TestSID", "DEV.UseSqPack", "SYS.Region", "language",
                                                 "resetConfig", "ver"])
        values = dict(pairs)
        tick = int(values["T"])
        self.assertEqual(tick & 0xFFFF0000, key_tick, "key from the tick with its low 16 bits cleared")
        self.assertEqual(check, ALPHABET[(tick >> 16) & 0xF])
        self.assertLessEqual(tick, rec["tick"])
        self.assertEqual(values["DEV.DataPathType"], "1")
        self.assertEqual(values["DEV.MaxEntitledExpansionID"], "4")
        self.assertEqual(values["DEV.TestSID"], UNIQUE_ID)
        self.assertEqual(values["DEV.UseSqPack"], "1")
        self.assertEqual(values["SYS.Region"], "2")
        self.assertEqual(values["language"], "1")
        self.assertEqual(values["resetConfig"], "0")
        self.assertEqual(values["ver"], "2024.07.23.0000.0000")

        # Remembered: the user, and the password only under DPAPI.
        stored = run.read_store()
        self.assertEqual(stored["user"], "player1")
        self.assertEqual(stored["game_path"], win_path(run.game))
        blob = base64.b64decode(stored["pass"])
        self.assertNotIn(b"hunter2", blob)
        self.assertNotIn("hunter2".encode("utf-16-le"), blob)
        # Windows' blobs carry the provider's GUID, Wine's its own marker.
        self.assertTrue(blob[4:20] == bytes.fromhex("d08c9ddf0115d1118c7a00c04fc297eb") or b"Wine Crypt32" in blob,
                        "not a DPAPI blob: %r" % blob[:32])

        log = run.log()
        self.assertRegex(log, r"\[kestrune\] starting kestrune \(windows/amd64\) build [0-9a-f]{7}\n")
        self.assertIn("[kestrune] config loaded (user set=false, path set=true, dalamud=false)\n", log)
        self.assertIn("[kestrune] login ok: session=SESS*** region=2 playable=1 maxex=4\n", log)
        self.assertIn("[kestrune] session registered: testsid=UNIQ*** (len %d)\n" % len(UNIQUE_ID), log)
        self.assertRegex(log, r"\[kestrune\] game started \(pid \d+\)\n")
        self.assertIn("[kestrune] closing app after launch\n", log)
        self.assertNoSecrets(log)

    def test_closed_gate_shows_the_notice_and_gives_the_button_back(self):
        # The gate answers slowly, so the second and third presses (Enter
        # again, then a click on Log in) arrive while busy.
        run, result = self.run_with({"gate_delay": 1.5, "gates": [
            {"status": 0, "message": ["Down for maintenance.", "Back at 10:00."], "news": ["See the news page."]}]},
            presses=2, click=True)
        self.assertEqual(result["notices"], [{"title": "FFXIV servers unavailable",
                                              "text": "Down for maintenance.\nBack at 10:00.\n\nSee the news page."}])
        self.assertEqual(result["statusAfterNotice"], "Down for maintenance.")
        self.assertTrue(result["loginEnabledAfterNotice"])
        self.assertEqual(result["exitCode"], 0)
        self.assertEqual(len(self.server.seen("/worldStatus/")), 1, "the second press started nothing")
        self.assertEqual(self.server.seen("/oauth/"), [])
        log = run.log()
        self.assertEqual(log.count("[kestrune] login starting from UI thread\n"), 1, log)
        self.assertIn("[kestrune] gate closed: Down for maintenance. | Back at 10:00.\n", log)
        self.assertIsNone(run.game_record())

    def test_rejected_login_shows_the_service_message(self):
        run, result = self.run_with(
            {"login": 'window.external.user("login=auth,ng,err,The ID or password is incorrect.");'})
        self.assertEqual(result["notices"], [{"title": "Login failed",
                                              "text": "The ID or password is incorrect."}])
        self.assertEqual(result["statusAfterNotice"], "login rejected: The ID or password is incorrect.")
        self.assertTrue(result["loginEnabledAfterNotice"])
        self.assertEqual(self.server.seen("/http/"), [])
        self.assertEqual(run.read_store()["user"], "", "nothing saved after a refused login")
        self.assertNoSecrets(run.log())

    def test_pending_patches_stop_before_the_game(self):
        patches = "\n".join(["h1", "h2", "h3", "h4", "h5",
                             "a\tb\tc\td\t2024.08.01.0000.0000\thttp://patch.invalid/1.patch",
                             "a\tb\tc\td\t2024.08.02.0000.0000\thttp://patch.invalid/2.patch",
                             "t1", "t2"])
        run, result = self.run_with({"patches": patches})
        self.assertEqual(len(result["notices"]), 1)
        self.assertEqual(result["notices"][0]["title"], "Updates available")
        self.assertIn("2024.08.02.0000.0000", result["notices"][0]["text"])
        self.assertEqual(result["statusAfterNotice"],
                         'Updates available (target 2024.08.02.0000.0000). Press "Open official launcher" to patch.')
        self.assertIsNone(run.game_record(), "the game must not start")
        self.assertEqual(len(self.server.seen("/worldStatus/")), 1)
        stored = run.read_store()
        self.assertEqual(stored["user"], "player1", "credentials are saved before the patch check")
        self.assertNotEqual(stored["pass"], "")

    def test_game_folder_without_the_client(self):
        run, result = self.run_with({}, with_game_exe=False)
        exe = win_path(run.game) + "\\game\\ffxiv_dx11.exe"
        self.assertEqual(result["notices"], [{"title": "Launch failed", "text": "stat %s: file does not exist" % exe}])
        self.assertIn("[kestrune] game exe not found at %s (is Game folder the one CONTAINING game/?)\n" % exe,
                      run.log())
        self.assertTrue(result["loginEnabledAfterNotice"])
        self.assertEqual(result["exitCode"], 0)

    # ------------------------------------------------------------ plugin framework
    def framework_requests(self):
        return [r for r in self.server.seen() if r["path"].startswith(("/Dalamud/", "/dl/"))]

    def injector_env(self):
        record = os.path.join(self.tmp, "injector.json")
        if os.path.exists(record):
            os.remove(record)
        return record, {"FAKE_CHILD_RECORD": win_path(record), "FAKE_CHILD_ENV": "DALAMUD_RUNTIME,DOTNET_ROOT",
                        "FAKE_CHILD_STDOUT": '{"pid":4242}\ninjecting into the game\n  done \r\n',
                        "DOTNET_ROOT": "C:\\Program Files\\dotnet"}

    def assertStartedThroughTheInjector(self, run, result):
        self.assertEqual(result["notices"], [], result)
        self.assertFalse(result["closedByUs"], result)
        self.assertEqual(result["exitCode"], 0)
        self.assertIsNone(run.game_record(), "the injector starts the game, never the launcher")
        log = run.log()
        self.assertIn("[dalamud] injecting into the game\n[dalamud] done\n", log)
        self.assertNotIn("4242}", log, "the injector's first line is never logged")
        self.assertIn("[dalamud] game started via dalamud injector (pid 4242)\n", log)
        self.assertIn("[kestrune] game started (pid 4242)\n", log)
        self.assertNoSecrets(log)
        return log

    def test_plugin_framework_is_provisioned_and_starts_the_game(self):
        self.server.reset({"slow_release": True})
        run = self.new_run()
        record, env = self.injector_env()
        result = run.start(tick_dalamud=True, env=env)
        self.assertTrue(result.get("dalamudTicked"), result)
        log = self.assertStartedThroughTheInjector(run, result)
        self.assertTrue(run.read_store()["dalamud"], "the ticked box is remembered")

        requests = self.framework_requests()
        self.assertEqual([r["path"] for r in requests], [
            "/Dalamud/Release/VersionInfo?track=release&bucket=Control", "/dl/release/9.1.0.7.zip",
            "/Dalamud/Release/Runtime/DotNet/8.0.9", "/Dalamud/Release/Runtime/WindowsDesktop/8.0.9",
            "/Dalamud/Release/Runtime/Hashes/8.0.9", "/Dalamud/Asset/Meta", "/dl/assets/12.zip"])
        for r in requests:
            h = dict(r["headers"])
            for name in ["Referer", "Cookie", "X-Hash-Check", "Cache-Control", "Content-Type", "X-Patch-Unique-Id"]:
                self.assertNotIn(name, h, r["path"])
            self.assertFalse(h.get("User-Agent", "").startswith(("SQEXAuthor", "FFXIV")), r["path"])

        # The status line follows the slowed download (the drive samples it, so
        # short-lived texts may be missed; a download of two seconds is not).
        progress = [t for t in result["statuses"]
                    if re.fullmatch(r"Preparing Dalamud: release \d+\.\d of 3\.\d MB \(\d+%\)", t)]
        self.assertTrue(progress, result["statuses"])

        with open(record) as f:
            rec = json.load(f)
        base = win_path(run.appdata) + "\\kestrune\\dalamud"
        exe = win_path(run.game) + "\\game\\ffxiv_dx11.exe"
        self.assertEqual(rec["self"].lower(), (base + "\\hooks\\9.1.0.7\\Dalamud.Injector.exe").lower())
        self.assertEqual(rec["args"][:12], [
            "launch", "--mode=inject", "--game=" + exe, "--dalamud-working-directory=" + base + "\\hooks\\9.1.0.7",
            "--dalamud-configuration-path=" + base + "\\config\\dalamudConfig.json", "--logpath=" + base + "\\logs",
            "--dalamud-plugin-directory=" + base + "\\config\\installedPlugins",
            "--dalamud-asset-directory=" + base + "\\assets\\12", "--dalamud-client-language=1",
            "--dalamud-delay-initialize=0", "--dalamud-tspack-b64=eyJsYXVuY2hlciI6Imtlc3RydW5lIn0=", "--"])
        self.assertEqual(len(rec["args"]), 13)
        _, _, pairs = decode_argument(rec["args"][12], rec["tick"])
        self.assertEqual(dict(pairs)["DEV.TestSID"], UNIQUE_ID)
        self.assertEqual(rec["env"], {"DALAMUD_RUNTIME": base + "\\runtime", "DOTNET_ROOT": base + "\\runtime"})
        self.assertEqual(rec["cwd"].rstrip("\\").lower(), win_path(os.getcwd()).rstrip("\\").lower())
        for d in ["config/installedPlugins", "logs", "runtime/host/fxr/8.0.9", "assets/12/UIRes"]:
            self.assertTrue(os.path.isdir(os.path.join(run.appdata, "kestrune", "dalamud", d)), d)

        # Everything is in place: only the two small questions are asked.
        self.server.reset({})
        record, env = self.injector_env()
        result = run.start(env=env)
        log = self.assertStartedThroughTheInjector(run, result)
        self.assertEqual([r["path"] for r in self.framework_requests()], [
            "/Dalamud/Release/VersionInfo?track=release&bucket=Control", "/Dalamud/Asset/Meta"])
        self.assertIn("[dalamud] hooks 9.1.0.7 already intact\n", log)
        self.assertIn("[dalamud] runtime 8.0.9 already intact\n", log)
        self.assertIn("[dalamud] assets %s\\assets\\12 already intact\n" % base, log)

        # One damaged file of the release: the release alone comes again.
        with open(os.path.join(run.appdata, "kestrune", "dalamud", "hooks", "9.1.0.7", "Dalamud.dll"), "ab") as f:
            f.write(b"damage")
        self.server.reset({})
        record, env = self.injector_env()
        result = run.start(env=env)
        log = self.assertStartedThroughTheInjector(run, result)
        self.assertEqual([r["path"] for r in self.framework_requests()], [
            "/Dalamud/Release/VersionInfo?track=release&bucket=Control", "/dl/release/9.1.0.7.zip",
            "/Dalamud/Asset/Meta"])
        self.assertIn("[dalamud] integrity: hash mismatch for Dalamud.dll\n", log)
        self.assertIn("[dalamud] hooks 9.1.0.7 downloaded and verified\n", log)

    def test_release_failing_its_check_twice_cancels_the_launch(self):
        self.server.reset({"bad_release": True})
        run = self.new_run(dalamud=True)
        record, env = self.injector_env()
        result = run.start(env=env)
        text = ("Dalamud failed to prepare (release zip failed integrity check after download); launch cancelled. "
                "Fix the issue or turn Dalamud off.")
        self.assertEqual(result["notices"], [{"title": "Launch failed", "text": text}])
        self.assertEqual(result["statusAfterNotice"], text)
        self.assertTrue(result["loginEnabledAfterNotice"])
        self.assertEqual(result["exitCode"], 0)
        self.assertEqual([r["path"] for r in self.framework_requests()], [
            "/Dalamud/Release/VersionInfo?track=release&bucket=Control", "/dl/release/9.1.0.7.zip",
            "/dl/release/9.1.0.7.zip"])
        self.assertIsNone(run.game_record(), "never started plainly")
        self.assertFalse(os.path.exists(record), "nor through the injector")
        self.assertIn("[kestrune] dalamud unavailable: release zip failed integrity check after download; "
                      "cancelling launch\n", run.log())



if __name__ == "__main__":
    rig.main()
