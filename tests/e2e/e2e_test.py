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
import random
import re
import shutil
import subprocess
import sys
import tempfile
import io
import threading
import time
import unittest
import urllib.parse
import zipfile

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
        if path.startswith("/Dalamud/") or path.startswith("/dl/"):
            return self.framework(path, sc, origin)
        return self.reply(404, "not here")

    def framework(self, path, sc, origin):
        fw = FRAMEWORK
        if path == "/Dalamud/Release/VersionInfo" and self.path.endswith("?track=release&bucket=Control"):
            return self.reply(200, json.dumps({
                "assemblyVersion": fw.assembly, "runtimeVersion": fw.runtime, "runtimeRequired": True,
                "supportedGameVer": GAME_VERSION, "downloadUrl": origin + "/dl/release/%s.zip" % fw.assembly}))
        if path == "/dl/release/%s.zip" % fw.assembly:
            body = fw.bad_release if sc.get("bad_release") else fw.release
            return self.reply_slowly(body) if sc.get("slow_release") else self.reply(200, body)
        for kind in ("DotNet", "WindowsDesktop"):
            if path == "/Dalamud/Release/Runtime/%s/%s" % (kind, fw.runtime):
                return self.reply(200, fw.runtime_zips[kind])
        if path == "/Dalamud/Release/Runtime/Hashes/" + fw.runtime:
            return self.reply(200, fw.runtime_hashes)
        if path == "/Dalamud/Asset/Meta":
            return self.reply(200, json.dumps({"version": fw.asset_version,
                                               "packageUrl": origin + "/dl/assets/%d.zip" % fw.asset_version}))
        if path == "/dl/assets/%d.zip" % fw.asset_version:
            return self.reply(200, fw.assets)
        return self.reply(404, "not here")

    def reply_slowly(self, body):
        """The whole length announced, then the body in pieces over about two seconds."""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        piece = 64 * 1024
        pause = 2.0 / max(1, len(body) // piece)
        for i in range(0, len(body), piece):
            self.wfile.write(body[i:i + piece])
            self.wfile.flush()
            time.sleep(pause)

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


GAME_VERSION = "2024.07.23.0000.0000"


def make_zip(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in files.items():
            z.writestr(name, content)
    return out.getvalue()


def md5_list(files, names=None):
    """A hash list over files; names maps a file to the name the list gives it."""
    names = names or {}
    return json.dumps({names.get(n, n): hashlib.md5(c).hexdigest() for n, c in files.items()})


class Framework:
    """What the fake framework service serves: a release whose injector is
    our fake program, the two runtime archives with their hash list, and an
    asset bundle."""
    assembly = "9.1.0.7"
    runtime = "8.0.9"
    asset_version = 12

    def __init__(self, injector):
        blob = random.Random(7).randbytes(3 * 1024 * 1024)  # incompressible: about 3 MB to download slowly
        self.release_files = {"Dalamud.Injector.exe": injector, "Dalamud.dll": b"framework core " * 4096,
                              "lib/Helper.dll": b"helper " * 999, "Dalamud.bin": blob}
        hashes = md5_list(self.release_files, {"lib/Helper.dll": "lib\\Helper.dll"})
        self.release = make_zip(dict(self.release_files, **{"hashes.json": hashes}))
        wrong = json.loads(hashes)
        wrong["Dalamud.dll"] = "0" * 32
        self.bad_release = make_zip(dict(self.release_files, **{"hashes.json": json.dumps(wrong)}))
        dotnet = {"host/fxr/%s/hostfxr.dll" % self.runtime: b"hostfxr " * 500, "dotnet.exe": b"dotnet host " * 300,
                  "shared/Microsoft.NETCore.App/%s/System.Private.CoreLib.dll" % self.runtime: b"corelib " * 2000}
        desktop = {"shared/Microsoft.WindowsDesktop.App/%s/PresentationCore.dll" % self.runtime: b"wpf " * 1500}
        self.runtime_zips = {"DotNet": make_zip(dotnet), "WindowsDesktop": make_zip(desktop)}
        self.runtime_hashes = md5_list(dict(dotnet, **desktop),
                                       {n: n.replace("/", "\\") for n in desktop})
        self.assets = make_zip({"UIRes/fonts.bin": b"font " * 800, "UIRes/icons.tex": b"icons " * 700})


FRAMEWORK = None


class Run:
    """Starts of the launcher in a folder of its own (the same one each time)."""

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

    def start(self, user="player1", password=PASSWORD, otp="123456", presses=1, click=False, tick_dalamud=False,
              env=None):
        script = os.path.join(self.tmp, "script.json")
        result = os.path.join(self.tmp, "result.json")
        with open(script, "w") as f:
            json.dump({"user": user, "pass": password, "otp": otp, "presses": presses, "click": click,
                       "tickDalamud": tick_dalamud, "timeoutMs": 90000}, f)
        log = os.path.join(self.bin, "launcher.log")
        if os.path.exists(log):
            os.remove(log)  # each start's own lines
        with open(os.path.join(self.tmp, "wine.out"), "wb") as out:
            subprocess.run([ARGS.wine_run, ARGS.drive, win_path(os.path.join(self.bin, "kestrune.exe")),
                            win_path(self.appdata), win_path(script), win_path(result)],
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=180, check=True,
                           env=dict(os.environ, **(env or {})))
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
        run = Run(self.tmp)
        record, env = self.injector_env()
        result = run.start(tick_dalamud=True, env=env)
        self.assertTrue(result.get("dalamudTicked"), result)
        log = self.assertStartedThroughTheInjector(run, result)
        self.assertTrue(run.read_store()["dalamud"], "the ticked box is remembered")

        origin = "http://127.0.0.1:%d" % ARGS.port
        fw = FRAMEWORK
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
        run = Run(self.tmp, dalamud=True)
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


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ["--wine-run", "--launcher", "--drive", "--fake-game", "--store-key"]:
        p.add_argument(name, required=True)
    p.add_argument("--port", type=int, required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.built_port = ARGS.port
    global FRAMEWORK
    with open(ARGS.fake_game, "rb") as f:
        FRAMEWORK = Framework(f.read())
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
