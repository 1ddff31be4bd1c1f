"""Runs of the launcher under Wine, each in a folder of its own, driven
through its window by e2e_drive.exe."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from .options import ARGS
from .services import GAME_VERSION
from .wine import win_path

PASSWORD = "hunter2 & <Pässwort>"
# How long a started game may take to write its record: a safety net only.
GAME_START_LIMIT = 60
# How long the launcher may take to log a line: a safety net only.
LOG_LIMIT = 30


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
        self.env = None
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
        self.env = dict(os.environ, **(env or {}))
        self.out = open(os.path.join(self.tmp, "wine.out"), "wb")
        self.drive = subprocess.Popen(
            [ARGS.wine_run, ARGS.drive, win_path(os.path.join(self.bin, "kestrune.exe")), win_path(self.appdata),
             win_path(self.temp), win_path(self.control)] + list(args),
            stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env)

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

    def wait_for_fields(self, **want):
        """The fields once each one named (user, pass, otp) holds its text,
        or as they are when LOG_LIMIT has passed: keys typed with X input
        reach the window some time after xdotool returns."""
        return settle(lambda: self.look()["fields"], lambda fields: all(fields[k] == v for k, v in want.items()))

    def probe(self, mode, *args):
        """What a11y_probe (--probe) reports of the running launcher's window
        in mode ("names", "focus" [NAME], "controls"): it runs as a program
        of its own beside the launcher, in the same prefix."""
        out = os.path.join(self.control, "probe.json")
        if os.path.exists(out):
            os.remove(out)
        with open(os.path.join(self.tmp, "probe.out"), "ab") as log:
            code = subprocess.run([ARGS.wine_run, ARGS.probe, win_path(out), mode, *args], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, env=self.env, timeout=LOG_LIMIT + 30).returncode
        if code != 0 or not os.path.exists(out):
            raise AssertionError("the probe (%s) failed with %d" % (mode, code))
        with open(out, encoding="utf-8") as f:
            return json.load(f)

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


def settle(read, done, limit=LOG_LIMIT):
    """read() again and again until done(what it gave), at most limit
    seconds; then what it gave last, for the caller's assertion to show."""
    deadline = time.monotonic() + limit
    while True:
        value = read()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def wait_for_log(run, line, count=1):
    """Waits until the run's log holds line count times."""
    def log():
        try:
            return run.log()
        except OSError:
            return ""  # not there yet
    deadline = time.monotonic() + LOG_LIMIT
    while log().count(line) < count:
        if time.monotonic() > deadline:
            raise AssertionError("never logged %d times: %r" % (count, line))
        time.sleep(0.05)
