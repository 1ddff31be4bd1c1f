#!/usr/bin/python3
"""The end-to-end rig: the real launcher, built with its service origins on
loopback, runs under Wine and Xvfb against fake services of ours and a fake
game client, driven through its window by e2e_drive.exe.

The tests run with: --wine-run --launcher --drive --fake-game --port
--store-key --service-limit-ms --provision-limit-ms [--tls] (Linux paths;
DISPLAY and WINEPREFIX come from the environment). --port is the port the
launcher's game services were built with, the plugin framework's service
being on the next one; each run's copy of the launcher is moved to the ports
the fake services got. With --tls the origins are https://localhost and the
services serve a certificate from a test authority trusted in the prefix.

    rig.py --wine-run W --clean-prefix

takes out of the prefix whatever an earlier run put there and did not
remove (it was killed on its time limit).
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import io
import json
import os
import random
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile

ARGS = None
SESSION_ID = "SESS0123456789abcdefSESSION"
UNIQUE_ID = "UNIQ9876543210fedcbaUNIQUEID"
PASSWORD = "hunter2 & <Pässwort>"
STORED = "aGVsbG8+d29ybGQ=&amp;token"
LOGIN_OK = ('window.external.user("login=auth,ok,sid,%s,terms,1,region,2,etmadd,0,playable,1,ps3pkg,0,maxex,4,'
            'product,1");' % SESSION_ID)
ALPHABET = "fX1pGtdS5CAP4_VL"
GAME_VERSION = "2024.07.23.0000.0000"
# How long a started game may take to write its record: a safety net only.
GAME_START_LIMIT = 60


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def parse_args(argv=None):
    """The rig's arguments; what is left goes to unittest."""
    global ARGS
    p = argparse.ArgumentParser()
    for name in ["--wine-run", "--launcher", "--drive", "--fake-game", "--store-key"]:
        p.add_argument(name, required=True)
    for name in ["--port", "--service-limit-ms", "--provision-limit-ms"]:
        p.add_argument(name, type=int, required=True)
    p.add_argument("--tls", action="store_true")
    ARGS, rest = p.parse_known_args(argv)
    return rest


def main():
    """Entry of every test file: the rig's arguments, then unittest."""
    rest = parse_args()
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)


# ---------------------------------------------------------------- decoding
def swap_halves(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def decode_argument(arg, tick_hint):
    """Decrypts the game's argument with OpenSSL's Blowfish: the key is the
    tick count with its low 16 bits cleared, in %08x; the window is found
    from the game's own tick count (never earlier than the launcher's)."""
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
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


# ---------------------------------------------------------------- answers
class Answer:
    """One answer of the fake services and how it goes on the wire.

    how: "whole" (the body with its length); "slow" (the whole length, then
    the body in pieces over about two seconds); "stall" (nothing until the
    client has given up, then the connection is dropped); "cut" (the whole
    length announced, half the body, then the connection is closed); "short"
    (half the length announced, then the whole body)."""

    def __init__(self, status=200, body=b"", headers=(), how="whole", stall_seconds=0):
        self.status = status
        self.stall_seconds = stall_seconds
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)
        self.how = how


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        services = self.server.services
        request = {"method": method, "path": self.path, "headers": list(self.headers.items()), "body": body,
                   "door": self.server.door.name}
        answer, after = services.route(request)
        self.send(answer, services, after)

    def send(self, a, services, after):
        if a.how == "stall":
            services.stalls.wait(a.stall_seconds)
            self.close_connection = True
            return
        length = len(a.body) // 2 if a.how == "short" else len(a.body)
        sent = a.body[:len(a.body) // 2] if a.how == "cut" else a.body
        self.send_response(a.status)
        for k, v in a.headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        if services.close_connections or a.how in ("cut", "short"):
            self.send_header("Connection", "close")
            self.close_connection = True
        # Doors close before the answer is complete: the client cannot have
        # started its next request yet.
        if after is not None:
            after()
        self.end_headers()
        if a.how == "slow":
            piece = 64 * 1024
            pause = 2.0 / max(1, len(sent) // piece)
            for i in range(0, len(sent), piece):
                self.wfile.write(sent[i:i + piece])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(sent)
        self.wfile.flush()


class Door:
    """One listening port of the fake services. While it is closed, a
    connection to its port is refused; it opens again on the same port."""

    def __init__(self, services, name, context):
        self.services = services
        self.name = name
        self.context = context
        self.port = 0
        self.server = None
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            if self.server is not None:
                return
            server = _Server(("127.0.0.1", self.port), self) if self.port else _bind_below_ephemeral(self)
            self.port = server.server_address[1]
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()
            self.server = server

    def close(self):
        with self.lock:
            server, self.server = self.server, None
        if server is not None:
            server.shutdown()
            server.server_close()

    def origin(self):
        return ("https://localhost:%d" if self.context else "http://127.0.0.1:%d") % self.port


def _bind_below_ephemeral(door):
    """A server on a free port below the range the system hands to outgoing
    connections: while its door is closed, no connection of the launcher's
    can take the port, so the door always opens again on it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    rng = random.Random()
    for _ in range(200):
        try:
            return _Server(("127.0.0.1", rng.randrange(max(1024, low - 12000), low)), door)
        except OSError:
            continue
    raise AssertionError("no free port below %d" % low)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, door):
        self.door = door
        self.services = door.services
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread.
        if self.door.context is not None:
            try:
                request = self.door.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients hang up on stalled and cut answers


class Services:
    """The fake game services (one door) and plugin framework service
    (another door), answering from a scenario the test sets.

    A scenario is a dict: "gates" (the gate's answers in turn), "gate_delay",
    "login" (the login page's script), "patches", "bad_release",
    "slow_release", and "override": a function (request, step, good answer)
    -> Answer or None, through which a test answers any step otherwise."""

    def __init__(self, framework, context=None, close_connections=False):
        self.framework = framework
        self.close_connections = close_connections
        self.lock = threading.Lock()
        self.stalls = threading.Event()
        self.doors = {name: Door(self, name, context) for name in ("game", "framework")}
        for door in self.doors.values():
            door.open()
        self.triggers = []
        self.reset({})

    def origin(self, door):
        return self.doors[door].origin()

    def reset(self, scenario):
        """A new scenario: stalled answers give up, closed doors open."""
        self.stalls.set()
        self.stalls = threading.Event()
        for door in self.doors.values():
            door.open()
        with self.lock:
            self.scenario = scenario
            self.requests = []
            self.gate_calls = 0
            self.triggers = []

    def close_door_after(self, door, prefix, nth=1):
        """Closes door while answering the nth request whose path starts with
        prefix (None: now)."""
        if prefix is None:
            self.doors[door].close()
            return
        with self.lock:
            self.triggers.append({"door": door, "prefix": prefix, "left": nth})

    def seen(self, prefix=""):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(prefix)]

    def shutdown(self):
        self.stalls.set()
        for door in self.doors.values():
            door.close()

    def route(self, request):
        with self.lock:
            self.requests.append(request)
            sc = self.scenario
            after = None
            for t in self.triggers:
                if request["path"].startswith(t["prefix"]) and t["left"] > 0:
                    t["left"] -= 1
                    if t["left"] == 0:
                        after = self.doors[t["door"]].close
        path = urllib.parse.urlsplit(request["path"]).path
        step = step_of(request["path"])
        good = self.good_answer(path, step, sc)
        answer = sc["override"](request, step, good) if "override" in sc else None
        return (answer or good), after

    def good_answer(self, path, step, sc):
        game = self.origin("game")
        framework = self.origin("framework")
        if step == "config":
            return Answer(200, json.dumps({"frontierUrl": game + "/frontier/index.html?rc_lang={0}&time={1}"}))
        if step == "gate":
            with self.lock:
                self.gate_calls += 1
                n = self.gate_calls
            gates = sc.get("gates", [{"status": 1}])
            if sc.get("gate_delay"):
                threading.Event().wait(sc["gate_delay"])
            return Answer(200, json.dumps(gates[min(n, len(gates)) - 1]))
        if step == "top":
            return Answer(200, "<html><form>\n\t<input type=\"hidden\" name=\"_STORED_\" value=\"%s\">\n</form></html>"
                          % STORED)
        if step == "login":
            return Answer(200, "<html><script>%s</script></html>" % sc.get("login", LOGIN_OK))
        if step == "register":
            return Answer(200, sc.get("patches", ""), [("X-Patch-Unique-Id", UNIQUE_ID)])
        fw = self.framework
        if step == "version":
            return Answer(200, json.dumps({
                "assemblyVersion": fw.assembly, "runtimeVersion": fw.runtime, "runtimeRequired": True,
                "supportedGameVer": GAME_VERSION, "downloadUrl": framework + "/dl/release/%s.zip" % fw.assembly}))
        if step == "release":
            body = fw.bad_release if sc.get("bad_release") else fw.release
            return Answer(200, body, how="slow" if sc.get("slow_release") else "whole")
        if step in ("DotNet", "WindowsDesktop"):
            return Answer(200, fw.runtime_zips[step])
        if step == "hashes":
            return Answer(200, fw.runtime_hashes)
        if step == "meta":
            return Answer(200, json.dumps({"version": fw.asset_version,
                                           "packageUrl": framework + "/dl/assets/%d.zip" % fw.asset_version}))
        if step == "assets":
            return Answer(200, fw.assets)
        return Answer(404, "not here")


FRAMEWORK_STEPS = ["version", "release", "DotNet", "WindowsDesktop", "hashes", "meta", "assets"]


def step_of(path_and_query):
    """Which step of a login a request is, by its path."""
    path = urllib.parse.urlsplit(path_and_query).path
    fixed = {"/Launcher/GetLauncherClientConfig": "config", "/worldStatus/gate_status.json": "gate",
             "/oauth/ffxivarr/login/top": "top", "/oauth/ffxivarr/login/login.send": "login",
             "/Dalamud/Asset/Meta": "meta"}
    if path in fixed:
        return fixed[path]
    if path.startswith("/http/win32/ffxivneo_release_game/"):
        return "register"
    if path == "/Dalamud/Release/VersionInfo" and path_and_query.endswith("?track=release&bucket=Control"):
        return "version"
    if path.startswith("/dl/release/"):
        return "release"
    if path.startswith("/Dalamud/Release/Runtime/Hashes/"):
        return "hashes"
    for kind in ("DotNet", "WindowsDesktop"):
        if path.startswith("/Dalamud/Release/Runtime/%s/" % kind):
            return kind
    if path.startswith("/dl/assets/"):
        return "assets"
    return None


# ---------------------------------------------------------------- the framework's files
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
    asset bundle. blob: the size of an incompressible file in the release
    (a download that takes its time)."""
    assembly = "9.1.0.7"
    runtime = "8.0.9"
    asset_version = 12

    def __init__(self, injector, blob=0):
        self.release_files = {"Dalamud.Injector.exe": injector, "Dalamud.dll": b"framework core " * 4096,
                              "lib/Helper.dll": b"helper " * 999}
        if blob:
            self.release_files["Dalamud.bin"] = random.Random(7).randbytes(blob)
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


# ---------------------------------------------------------------- the prefix
LEDGER = "kestrune-e2e-ledger.json"


class Prefix:
    """Registry keys the tests put into the shared Wine prefix: listed in a
    ledger inside the prefix before they are written, and deleted again by
    remove_all (which a later run, or the cleanup test, also does for keys a
    killed run left behind)."""

    def __init__(self, wine_run):
        self.wine_run = wine_run
        prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(wine_run), "wineprefix")
        self.ledger = os.path.join(prefix, LEDGER)

    def _keys(self):
        try:
            with open(self.ledger) as f:
                return json.load(f)
        except (OSError, ValueError):
            return []

    def _wine(self, *args):
        return subprocess.run([self.wine_run, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    def add(self, key, values, folder):
        """values: REGEDIT4 lines under key ("\"Name\"=...")."""
        keys = self._keys()
        if key not in keys:
            with open(self.ledger, "w") as f:
                json.dump(keys + [key], f)
        reg = os.path.join(folder, "kestrune-e2e.reg")
        with open(reg, "w", encoding="ascii") as f:
            f.write("REGEDIT4\n\n[%s]\n%s\n" % (key, "\n".join(values)))
        if self._wine("reg", "import", win_path(reg)) != 0:
            raise AssertionError("could not write %s in the Wine prefix" % key)

    def remove_all(self):
        for key in self._keys():
            self._wine("reg", "delete", key, "/f")
        try:
            os.remove(self.ledger)
        except FileNotFoundError:
            pass


# Without a window manager, Wine waits two seconds for every hidden or
# destroyed window of a managed program (each message box, the form at the
# end); the launcher's windows are left unmanaged instead.
UNMANAGED_KEY = r"HKEY_CURRENT_USER\Software\Wine\AppDefaults\kestrune.exe\X11 Driver"
TRUST_ROOT = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"


def trust_values(der):
    # Certificate property 0x20 (the encoded certificate): id, flags, length.
    data = (0x20).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    return ["\"Blob\"=hex:" + ",".join("%02x" % b for b in data)]


def make_tls(folder):
    """A test authority made for this run, and a server context whose
    certificate for localhost it signs: (context, DER of the authority)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import tls_rig
    from cryptography.hazmat.primitives import serialization
    ca = tls_rig.make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "trusted.pem"))
    return context, ca.public_bytes(serialization.Encoding.DER)


# ---------------------------------------------------------------- the launcher
def copy_launcher(dest, origins):
    """Copies the launcher with its origins moved to the ports the services
    listen on. They are NUL-terminated strings in the program's data: a
    shorter port is padded with NULs."""
    with open(ARGS.launcher, "rb") as f:
        data = f.read()
    scheme_host = "https://localhost" if ARGS.tls else "http://127.0.0.1"
    for built_port, live in [(ARGS.port, origins["game"]), (ARGS.port + 1, origins["framework"])]:
        built = b"%s:%d\0" % (scheme_host.encode(), built_port)
        live = live.encode().ljust(len(built), b"\0")
        if len(live) > len(built) or built not in data:
            raise AssertionError("cannot move the launcher's origin %r to %r" % (built, live))
        data = data.replace(built, live)
    with open(dest, "wb") as f:
        f.write(data)


BOOT = {name: ("%s fake boot program " % name).encode() * (i + 3) for i, name in
        enumerate(["ffxivboot.exe", "ffxivboot64.exe", "ffxivlauncher64.exe", "ffxivupdater64.exe"])}


class Run:
    """Starts of the launcher in a folder of its own (the same one each time):
    its copy, its AppData, its temporary folder and a game folder."""

    def __init__(self, tmp, services, with_game_exe=True, dalamud=False):
        self.tmp = tmp
        self.bin = os.path.join(tmp, "bin")
        self.appdata = os.path.join(tmp, "appdata")
        self.temp = os.path.join(tmp, "temp")
        self.game = os.path.join(tmp, "FFXIV Game")
        self.control = None
        os.makedirs(self.bin)
        os.makedirs(self.temp)
        copy_launcher(os.path.join(self.bin, "kestrune.exe"),
                      {name: services.origin(name) for name in ("game", "framework")})
        for d in ["game", "boot"] + ["game/sqpack/ex%d" % n for n in range(1, 5)]:
            os.makedirs(os.path.join(self.game, d))
        self.write("game/ffxivgame.ver", GAME_VERSION + "\r\n")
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

    def wine_output(self):
        with open(os.path.join(self.tmp, "wine.out"), "rb") as f:
            return f.read()

    def dalamud_dir(self, *parts):
        return os.path.join(self.appdata, "kestrune", "dalamud", *parts)

    def temp_archives(self):
        return sorted(n for n in os.listdir(self.temp) if re.fullmatch(r"ffxiv-dalamud-.*\.zip", n))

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

    # A session: one launcher, many rounds.
    def open(self, env=None, args=()):
        """Starts the drive and with it the launcher (given args), which then
        waits for rounds."""
        log = os.path.join(self.bin, "launcher.log")
        if os.path.exists(log):
            os.remove(log)  # each start's own lines
        self.control = tempfile.mkdtemp(prefix="control-", dir=self.tmp)
        self.rounds = 0
        self.out = open(os.path.join(self.tmp, "wine.out"), "wb")
        self.drive = subprocess.Popen(
            [ARGS.wine_run, ARGS.drive, win_path(os.path.join(self.bin, "kestrune.exe")), win_path(self.appdata),
             win_path(self.temp), win_path(self.control)] + list(args),
            stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=dict(os.environ, **(env or {})))

    def round(self, user="player1", password=PASSWORD, otp="123456", presses=1, click=False, tick_dalamud=False,
              close=False, timeout_ms=90000, wait=True):
        """One round: the fields typed (None: left as they are), Log in
        pressed, the notice answered (close: the window closed afterwards;
        without wait the round ends once the fields are typed). Returns what
        the drive saw."""
        self.rounds += 1
        base = os.path.join(self.control, "round-%d" % self.rounds)
        with open(base + ".json.part", "w") as f:
            json.dump({"user": user, "pass": password, "otp": otp, "presses": presses, "click": click,
                       "tickDalamud": tick_dalamud, "timeoutMs": timeout_ms, "close": close, "wait": wait}, f)
        os.rename(base + ".json.part", base + ".json")
        deadline = time.monotonic() + timeout_ms / 1000 + 60
        while not os.path.exists(base + ".result.json"):
            if self.drive.poll() is not None and not os.path.exists(base + ".result.json"):
                raise AssertionError("the drive ended (%s) without answering round %d" % (self.drive.returncode,
                                                                                         self.rounds))
            if time.monotonic() > deadline:
                raise AssertionError("the drive did not answer round %d" % self.rounds)
            time.sleep(0.02)
        with open(base + ".result.json") as f:
            result = json.load(f)
        if result.get("exited"):
            self.finish()
        return result

    def look(self, user=None, password=None, otp=None):
        """A round without a press: types the fields given, then reports
        every field ("fields" of the result)."""
        return self.round(user=user, password=password, otp=otp, presses=0, wait=False)

    def finish(self):
        """Waits for the drive (and so the launcher) to end."""
        if self.control is None:
            return
        try:
            self.drive.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.drive.kill()
            self.drive.wait()
        self.out.close()
        self.control = None

    def close(self):
        """Closes the window if the launcher still runs, and waits for it."""
        if self.control is not None and self.drive.poll() is None:
            self.rounds += 1
            base = os.path.join(self.control, "round-%d" % self.rounds)
            # A round without a press: it only closes the window.
            with open(base + ".json.part", "w") as f:
                json.dump({"presses": 0, "timeoutMs": 1, "close": True}, f)
            os.rename(base + ".json.part", base + ".json")
        self.finish()

    def start(self, env=None, **kw):
        """One launcher, one round, then the window closed (unless the
        launcher closed itself)."""
        self.open(env)
        try:
            return self.round(close=True, **kw)
        finally:
            self.close()

    def describe(self):
        """What a failed test prints: the drive's answers and output, and the
        launcher's log."""
        parts = []
        paths = []
        if os.path.isdir(os.path.join(self.tmp)):
            for d in sorted(os.listdir(self.tmp)):
                if d.startswith("control-"):
                    paths += [("drive " + n, os.path.join(self.tmp, d, n))
                              for n in sorted(os.listdir(os.path.join(self.tmp, d))) if n.endswith(".result.json")]
        paths += [("drive output", os.path.join(self.tmp, "wine.out")),
                  ("launcher.log", os.path.join(self.bin, "launcher.log"))]
        for title, path in paths:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    parts.append("--- %s:\n%s" % (title, f.read()[-20000:]))
            except OSError as e:
                parts.append("--- %s: %s" % (title, e.strerror))
        return "\n".join(parts)


# ---------------------------------------------------------------- one-time codes
def totp(secret, when, digits=6, period=30):
    """RFC 6238 over SHA-1, from a Base32 secret (spaces and case allowed)."""
    key = secret.replace(" ", "").upper()
    key = base64.b32decode(key + "=" * (-len(key) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(when) // period), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%0*d" % (digits, (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 10 ** digits)


OTP_REFUSED = 'window.external.user("login=auth,ng,err,The one-time password is incorrect.");'


def totp_checker(secrets, sent):
    """A scenario override for the account service: the posted otppw must be
    the code of the account's secret (secrets: name -> Base32) for the
    current 30-second step or a neighbour, else the login is refused. Every
    code posted is appended to sent."""
    def override(request, step, good):
        if step != "login":
            return None
        form = urllib.parse.parse_qs(request["body"].decode(), keep_blank_values=True)
        user, code = form["sqexid"][0], form["otppw"][0]
        sent.append(code)
        now = time.time()
        if user in secrets and code in {totp(secrets[user], now + d * 30) for d in (-1, 0, 1)}:
            return None
        return Answer(200, "<html><script>%s</script></html>" % OTP_REFUSED)
    return override


# ---------------------------------------------------------------- the keyboard
# Real X input (xdotool) into the launcher's windows, as a player gives it.
KEYBOARD_LIMIT = 30  # seconds a window may take to appear: a safety net only


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), check=True, capture_output=True, text=True,
                          timeout=KEYBOARD_LIMIT).stdout


def window_named(title, present=True):
    """The X window of the visible top-level titled title, which must be the
    only one; with present False, waits until there is none."""
    deadline = time.monotonic() + KEYBOARD_LIMIT
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                               capture_output=True, text=True, timeout=KEYBOARD_LIMIT).stdout.split()
        if len(found) > 1:
            raise AssertionError("%d windows titled %r: another launcher still runs" % (len(found), title))
        if bool(found) == present:
            return found[0] if found else None
        if time.monotonic() > deadline:
            raise AssertionError("window %r %s" % (title, "never came" if present else "never went"))
        time.sleep(0.05)


def system_menu(key):
    """Opens the launcher's system menu with Alt+Space and presses key there
    (an item's mnemonic)."""
    form = window_named("Kestrune")
    xdotool("windowfocus", "--sync", form)
    xdotool("key", "alt+space")
    time.sleep(0.3)  # the menu grabs the keyboard once it is up
    xdotool("key", key)


def set_secret(secret):
    """Sets the current account's one-time code secret through the dialog:
    the system menu's "One-time code secret...", the secret typed, Save."""
    system_menu("o")
    dialog = window_named("One-time code secret")
    xdotool("windowfocus", "--sync", dialog)
    xdotool("type", "--delay", "15", secret)
    xdotool("key", "Return")
    window_named("One-time code secret", present=False)


def wait_for_log(run, line):
    def log():
        try:
            return run.log()
        except OSError:
            return ""
    deadline = time.monotonic() + KEYBOARD_LIMIT
    while line not in log():
        if time.monotonic() > deadline:
            raise AssertionError("no log line %r" % line)
        time.sleep(0.05)


# ---------------------------------------------------------------- test cases
class EndToEndCase(unittest.TestCase):
    """Fake services for the class, a folder per test, and on failure what
    the launcher and the drive did. framework: the Framework the services
    serve (made by the class's make_framework)."""
    server = None
    close_connections = False

    @classmethod
    def make_framework(cls, injector):
        return Framework(injector)

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(ARGS.wine_run)
        cls.prefix.remove_all()  # whatever a killed run left behind
        cls.folder = tempfile.mkdtemp(prefix="kestrune-e2e-class-")
        context = None
        try:
            cls.prefix.add(UNMANAGED_KEY, ['"Managed"="N"'], cls.folder)
            if ARGS.tls:
                context, der = make_tls(cls.folder)
                thumbprint = hashlib.sha1(der).hexdigest().upper()
                cls.prefix.add(TRUST_ROOT + "\\" + thumbprint, trust_values(der), cls.folder)
            with open(ARGS.fake_game, "rb") as f:
                cls.framework = cls.make_framework(f.read())
            cls.server = Services(cls.framework, context, cls.close_connections)
        except BaseException:
            cls.prefix.remove_all()
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.server is not None:
                cls.server.shutdown()
        finally:
            cls.prefix.remove_all()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrune-e2e-")
        self.run_ = None
        self.evidence = ""

    def tearDown(self):
        if self.run_ is not None:
            self.run_.close()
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

    def new_run(self, **kw):
        self.run_ = Run(self.tmp, self.server, **kw)
        return self.run_

    def run_with(self, scenario, **kw):
        self.server.reset(scenario)
        run = self.new_run(with_game_exe=kw.pop("with_game_exe", True), dalamud=kw.pop("dalamud", False))
        return run, run.start(**kw)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--wine-run", required=True)
    p.add_argument("--clean-prefix", action="store_true", required=True)
    Prefix(p.parse_args().wine_run).remove_all()
