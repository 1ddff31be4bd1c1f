"""The fake game services and plugin framework service: which step of a
login a request is, and what a scenario answers it."""
import json
import threading
import urllib.parse

from .doors import Answer, Door

SESSION_ID = "SESS0123456789abcdefSESSION"
UNIQUE_ID = "UNIQ9876543210fedcbaUNIQUEID"
STORED = "aGVsbG8+d29ybGQ=&amp;token"
LOGIN_OK = ('window.external.user("login=auth,ok,sid,%s,terms,1,region,2,etmadd,0,playable,1,ps3pkg,0,maxex,4,'
            'product,1");' % SESSION_ID)
GAME_VERSION = "2024.07.23.0000.0000"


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
