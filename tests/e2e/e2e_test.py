#!/usr/bin/python3
"""End-to-end tests: the real launcher, built with every service origin on a
loopback port, runs under Wine and Xvfb against fake services of ours and a
fake game client, driven through its window by e2e_drive.exe.

Run by CTest with: --wine-run --launcher --drive --fake-game --port --store-key
(Linux paths; DISPLAY and WINEPREFIX come from the environment). --port is the
port the launcher was built with; the fake services listen on a free port of
their own, which each run's copy of the launcher is given in its place.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

ARGS = None
SESSION_ID = "SESS0123456789abcdefSESSION"
UNIQUE_ID = "UNIQ9876543210fedcbaUNIQUEID"
PASSWORD = "hunter2 & <Pässwort>"
STORED = "aGVsbG8+d29ybGQ=&amp;token"
LOGIN_OK = ('window.external.user("login=auth,ok,sid,%s,terms,1,region,2,etmadd,0,playable,1,ps3pkg,0,maxex,4,'
            'product,1");' % SESSION_ID)
ALPHABET = "fX1pGtdS5CAP4_VL"
# How long a started game may take to write its record: a safety net only.
GAME_START_LIMIT = 60


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


# ---------------------------------------------------------------- decoding
def swap_halves(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def decode_argument(arg, tick_hint):
    """Decrypts the game's argument with OpenSSL's Blowfish: the key is the
    tick count with its low 16 bits cleared, in %08x; the window is found
    from the game's own tick count (never earlier than the launcher's)."""
    m = re.fullmatch(r"//\*\*sqex0003([A-Za-z0-9_*-]+)(.)\*\*//", arg)
    assert m, arg
    data = base64.b64decode(m.group(1).replace("-", "+").replace("_", "/").replace("*", "="))
    base = tick_hint & 0xFFFF0000
    for key_tick in (base, (base - 0x10000) & 0xFFFFFFFF):
        dec = Cipher(Blowfish(b"%08x" % key_tick), modes.ECB()).decryptor()
        plain = swap_halves(dec.update(swap_halves(data)) + dec.finalize()).rstrip(b"\0")
        if plain.startswith(b" /T ="):
            pairs = re.findall(rb" /(\S+) =(\S*)", plain)
            return key_tick, m.group(2), [(k.decode(), v.decode()) for k, v in pairs]
    raise AssertionError("argument does not decrypt: " + arg)


# ---------------------------------------------------------------- fake services
class Services(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.reset({})

    def reset(self, scenario):
        with self.lock:
            self.scenario = scenario
            self.requests = []
            self.gate_calls = 0

    def seen(self, prefix=""):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(prefix)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status=200, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        srv = self.server
        with srv.lock:
            srv.requests.append({"method": method, "path": self.path, "headers": list(self.headers.items()),
                                 "body": body})
            sc = srv.scenario
        path = urllib.parse.urlsplit(self.path).path
        origin = "http://127.0.0.1:%d" % ARGS.port
        if path == "/Launcher/GetLauncherClientConfig":
            return self.reply(200, json.dumps({"frontierUrl": origin + "/frontier/index.html?rc_lang={0}&time={1}"}))
        if path == "/worldStatus/gate_status.json":
            with srv.lock:
                srv.gate_calls += 1
                n = srv.gate_calls
            gates = sc.get("gates", [{"status": 1}])
            if sc.get("gate_delay"):
                threading.Event().wait(sc["gate_delay"])
            return self.reply(200, json.dumps(gates[min(n, len(gates)) - 1]))
        if path == "/oauth/ffxivarr/login/top":
            page = ("<html><form>\n\t<input type=\"hidden\" name=\"_STORED_\" value=\"%s\">\n</form></html>" % STORED)
            return self.reply(200, page)
        if path == "/oauth/ffxivarr/login/login.send":
            return self.reply(200, "<html><script>%s</script></html>" % sc.get("login", LOGIN_OK))
        if path.startswith("/http/win32/ffxivneo_release_game/"):
            return self.reply(200, sc.get("patches", ""), [("X-Patch-Unique-Id", UNIQUE_ID)])
        return self.reply(404, "not here")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


# ---------------------------------------------------------------- the rig
def copy_launcher(dest):
    """Copies the launcher with its origins moved to the port the services
    listen on. They are NUL-terminated strings in the program's data: a
    shorter port is padded with NULs."""
    with open(ARGS.launcher, "rb") as f:
        data = f.read()
    built = b"http://127.0.0.1:%d\0" % ARGS.built_port
    live = (b"http://127.0.0.1:%d" % ARGS.port).ljust(len(built), b"\0")
    if len(live) > len(built) or built not in data:
        raise AssertionError("cannot move the launcher's origin %r to port %d" % (built, ARGS.port))
    with open(dest, "wb") as f:
        f.write(data.replace(built, live))


BOOT = {name: ("%s fake boot program " % name).encode() * (i + 3) for i, name in
        enumerate(["ffxivboot.exe", "ffxivboot64.exe", "ffxivlauncher64.exe", "ffxivupdater64.exe"])}


class Run:
    """One start of the launcher in a fresh folder of its own."""

    def __init__(self, tmp, with_game_exe=True, dalamud=False):
        self.tmp = tmp
        self.bin = os.path.join(tmp, "bin")
        self.appdata = os.path.join(tmp, "appdata")
        self.game = os.path.join(tmp, "FFXIV Game")
        os.makedirs(self.bin)
        copy_launcher(os.path.join(self.bin, "kestrune.exe"))
        for d in ["game", "boot"] + ["game/sqpack/ex%d" % n for n in range(1, 5)]:
            os.makedirs(os.path.join(self.game, d))
        self.write("game/ffxivgame.ver", "2024.07.23.0000.0000\r\n")
        self.write("boot/ffxivboot.ver", "2024.07.01.0000.0001\n")
        for name, content in BOOT.items():
            self.write("boot/" + name, content)
        for n in range(1, 5):
            self.write("game/sqpack/ex%d/ex%d.ver" % (n, n), "2024.07.0%d.0000.000%d" % (n, n))
        if with_game_exe:
            shutil.copy(ARGS.fake_game, os.path.join(self.game, "game", "ffxiv_dx11.exe"))
        self.write_store({"game_path": win_path(self.game), "user": "", "pass": "", "dalamud": dalamud})

    def write(self, rel, content):
        with open(os.path.join(self.game, rel), "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)

    def store_path(self):
        return os.path.join(self.appdata, "kestrune", "config")

    def write_store(self, record):
        text = json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode()
        key = ARGS.store_key.encode()
        os.makedirs(os.path.dirname(self.store_path()), exist_ok=True)
        with open(self.store_path(), "w") as f:
            f.write(base64.b64encode(bytes(b ^ key[i % 23] for i, b in enumerate(text))).decode())

    def read_store(self):
        key = ARGS.store_key.encode()
        with open(self.store_path()) as f:
            raw = base64.b64decode(f.read())
        return json.loads(bytes(b ^ key[i % 23] for i, b in enumerate(raw)))

    def log(self):
        with open(os.path.join(self.bin, "launcher.log"), encoding="utf-8") as f:
            return f.read()

    def game_record(self, started=False):
        """The fake game's record, None when it never ran. started: the game
        is known to have been started; the launcher does not wait for it, so
        it may still be on its way to writing the record."""
        p = os.path.join(self.game, "game", "ffxiv_dx11.exe.record.json")
        deadline = time.monotonic() + (GAME_START_LIMIT if started else 0)
        while not os.path.exists(p) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(p):
            return None
        with open(p) as f:
            return json.load(f)

    def start(self, user="player1", password=PASSWORD, otp="123456", presses=1, click=False):
        script = os.path.join(self.tmp, "script.json")
        result = os.path.join(self.tmp, "result.json")
        with open(script, "w") as f:
            json.dump({"user": user, "pass": password, "otp": otp, "presses": presses, "click": click,
                       "timeoutMs": 90000}, f)
        with open(os.path.join(self.tmp, "wine.out"), "wb") as out:
            subprocess.run([ARGS.wine_run, ARGS.drive, win_path(os.path.join(self.bin, "kestrune.exe")),
                            win_path(self.appdata), win_path(script), win_path(result)],
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=180, check=True)
        with open(result) as f:
            return json.load(f)

    def describe(self):
        """What a failed test prints: the drive's answer and output, and the
        launcher's log."""
        parts = []
        for title, path in [("drive result", os.path.join(self.tmp, "result.json")),
                            ("drive output", os.path.join(self.tmp, "wine.out")),
                            ("launcher.log", os.path.join(self.bin, "launcher.log"))]:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    parts.append("--- %s:\n%s" % (title, f.read()))
            except OSError as e:
                parts.append("--- %s: %s" % (title, e.strerror))
        return "\n".join(parts)


class EndToEnd(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        # A port of the system's choosing: a fixed one can be taken by anything
        # else on the machine, even by a connection that ended a minute ago.
        cls.server = Services(0)
        ARGS.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrune-e2e-")
        self.run_ = None
        self.evidence = ""

    def tearDown(self):
        if self.run_ is not None:
            self.evidence = self.run_.describe()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, result=None):
        # A failure shows what the launcher and the drive did, not only the
        # assertion that stopped the test.
        failed = (lambda: len(result.failures) + len(result.errors)) if result is not None else (lambda: 0)
        before = failed()
        outcome = super().run(result)
        if failed() > before and self.evidence:
            print("\n=== %s\n%s" % (self.id(), self.evidence), flush=True)
        return outcome

    def run_with(self, scenario, **kw):
        self.server.reset(scenario)
        self.run_ = Run(self.tmp, with_game_exe=kw.pop("with_game_exe", True), dalamud=kw.pop("dalamud", False))
        return self.run_, self.run_.start(**kw)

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
        self.assertEqual(h["Host"], "127.0.0.1:%d" % ARGS.port)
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

    def test_plugin_framework_ticked_never_starts_the_game_plainly(self):
        run, result = self.run_with({}, dalamud=True)
        self.assertEqual(result["notices"], [{
            "title": "Launch failed",
            "text": "Dalamud failed to prepare (the plugin framework is not available in this build); launch "
                    "cancelled. Fix the issue or turn Dalamud off."}])
        self.assertIsNone(run.game_record(), "the game must not start without the plugin framework")
        self.assertIn("[kestrune] dalamud unavailable: the plugin framework is not available in this build; "
                      "cancelling launch\n", run.log())
        self.assertEqual(run.read_store()["user"], "player1")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ["--wine-run", "--launcher", "--drive", "--fake-game", "--store-key"]:
        p.add_argument(name, required=True)
    p.add_argument("--port", type=int, required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.built_port = ARGS.port
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
