#!/usr/bin/python3
"""The fault table, end to end: the fake services refuse, stall past the
test build's request limits, close mid-body, announce a shorter length than
they send, answer 5xx, garbage, a huge body, a deeply nested body or a 3xx
without Location, at every step of a login with the plugin framework:
launcher configuration, gate, login page, login, session registration, and
the framework's version info, each archive, the runtime hash list and the
asset meta.

One launcher per fault plays every step's cell in turn (each round ends
with its notice and the Log in button back). The framework's cells run in
the order of provisioning without clearing anything in between, so each
cell also shows that what the one before it left broken is fetched again
rather than taken for intact; a last good round shows it for the last one.
A cell whose step still gets a usable answer passes that step, and the
round then ends at a sentinel: the gate closed at its second check (the
game steps) or the injector exiting with an error (the framework steps).
"""
import io
import json
import os
import queue
import random
import shutil
import string
import threading
import time
import traceback
import zipfile

import rig
from rig import Answer, Framework, Run, Services, make_zip, win_path

FAULTS = ["refuse", "stall", "cut", "short", "5xx", "garbage", "huge", "nested", "3xx"]
GAME_STEPS = ["gate", "top", "login", "register"]
FRAMEWORK_STEPS = rig.FRAMEWORK_STEPS
COMPONENT = {"release": "release", "DotNet": "runtime", "WindowsDesktop": "runtime", "hashes": "runtime",
             "assets": "assets"}
HUGE = 2 * 1024 * 1024 + 1024  # twice the 1 MiB that some answers are read up to
DEPTH = 100000
GARBAGE = "".join(random.Random(3).choice(string.ascii_letters + string.digits + "!#$%&()*+-./:;<=>?@^_|~ ")
                  for _ in range(300))
ERROR_PAGE = "<html><body><h1>503 Service Unavailable</h1></body></html>"
PATCHES = "\n".join(["h1", "h2", "h3", "h4", "h5",
                     "a\tb\tc\td\t2024.08.01.0000.0000\thttp://patch.invalid/1.patch",
                     "a\tb\tc\td\t2024.08.02.0000.0000\thttp://patch.invalid/2.patch", "t1", "t2"])
SENTINEL_GATE = {"status": 0, "message": ["Closed after the step under test."]}
FRONTIER_LIMIT = 5  # the launcher configuration's own limit, not shortened

GATE_STATUS = "Could not reach the server-status service (maintenance or connection problem). Try again later."
GATE_NOTICE = ("Could not reach the FFXIV server-status service.\n\nThis happens during some maintenance windows, "
               "or when your internet connection is down.\nPlease check back later and try logging in again.")
INJECTOR_SENTINEL = ("Dalamud injector failed (injector exited with error: exit status 1); launch cancelled. "
                     "Fix the issue or turn Dalamud off.")
RUNTIME_CHECK = "runtime %s failed integrity check after download" % Framework.runtime


# ---------------------------------------------------------------- hostile bodies
def padded_json(members):
    """A JSON object of HUGE bytes whose padding comes before its members."""
    pad = ",".join(['"spam"'] * (HUGE // 7))
    return '{"padding":[%s],%s' % (pad, json.dumps(members)[1:])


def nested_zip(depth=20):
    body = make_zip({"core.bin": b"innermost"})
    for i in range(depth):
        body = make_zip({"layer%d.zip" % i: body})
    return body


_padding_entry = random.Random(11).randbytes(HUGE)


def huge_answer(step, good):
    if step == "config" or step in ("gate", "version", "meta"):
        return Answer(good.status, padded_json(json.loads(good.body)), good.headers)
    if step in ("top", "login"):
        return Answer(good.status, b"<!-- padding -->\n" * (HUGE // 17) + good.body, good.headers)
    if step == "register":
        rows = ["a\tb\tc\td\t2024.09.%010d\thttp://patch.invalid/%d.patch" % (i, i) for i in range(HUGE // 50)]
        return Answer(200, "\n".join(["h1", "h2", "h3", "h4", "h5"] + rows + ["t1", "t2"]), good.headers)
    if step == "hashes":
        return Answer(200, good.body + b" " * HUGE)
    # An archive: the good one with a big file more.
    with zipfile.ZipFile(io.BytesIO(good.body)) as z:
        files = {n: z.read(n) for n in z.namelist()}
    return Answer(200, make_zip(dict(files, **{"padding.bin": _padding_entry})))


def nested_answer(step, good):
    lists = "[" * DEPTH + "]" * DEPTH
    if step == "gate":
        return Answer(200, '{"status":%s1%s}' % ("[" * DEPTH, "]" * DEPTH))
    if step in ("top", "login"):
        return Answer(200, "<div>" * DEPTH + "</div>" * DEPTH)
    if step in ("release", "DotNet", "WindowsDesktop", "assets"):
        return Answer(200, nested_zip())
    return Answer(200, lists, good.headers if step == "register" else ())


def fault_answer(fault, step, good, limit):
    """The answer of a step made to fail in this way (None: the door does it)."""
    if step == "register" and fault in ("cut", "short"):
        good = Answer(200, PATCHES, good.headers)  # a body to cut
    if fault == "stall":
        return Answer(how="stall", stall_seconds=limit + 2)
    if fault in ("cut", "short"):
        return Answer(good.status, good.body, good.headers, how=fault)
    if fault == "5xx":
        return Answer(503, ERROR_PAGE)
    if fault == "garbage":
        return Answer(200, GARBAGE, good.headers if step == "register" else ())
    if fault == "huge":
        return huge_answer(step, good)
    if fault == "nested":
        return nested_answer(step, good)
    if fault == "3xx":
        return Answer(302, "Found")
    return None


# ---------------------------------------------------------------- what each cell gives
class Expect:
    """What a round shows: its notice, its status text, a line of the log."""

    def __init__(self, title, text, status, log=None):
        self.title, self.text, self.status, self.log = title, text, status, log


def outcome(step, inner, extra_log=None):
    """The notice, status and log line of a step failing with error inner."""
    if step == "gate":
        return Expect("FFXIV servers unavailable", GATE_NOTICE, GATE_STATUS,
                      "[kestrune] server status check failed: %s\n" % inner)
    if step in ("top", "login"):
        shown = inner[len("login rejected: "):] if inner.startswith("login rejected: ") else inner
        return Expect("Login failed", shown, inner, "[kestrune] login failed: %s\n" % inner)
    if step == "register":
        return Expect("Login failed", inner, inner, "[kestrune] session registration failed: %s\n" % inner)
    text = "Dalamud failed to prepare (%s); launch cancelled. Fix the issue or turn Dalamud off." % inner
    return Expect("Launch failed", text, text, extra_log or "[kestrune] dalamud unavailable: %s; cancelling launch\n"
                  % inner)


def passed(step):
    if step in GAME_STEPS:
        message = SENTINEL_GATE["message"][0]
        return Expect("FFXIV servers unavailable", message, message, "[kestrune] gate closed: %s\n" % message)
    return Expect("Launch failed", INJECTOR_SENTINEL, INJECTOR_SENTINEL)


class Table:
    """The expected outcome of every cell, from the services' answers and
    the launcher's rules; each row names why it fails where it does."""

    def __init__(self, services, answers):
        self.g = services.origin("game")
        self.d = services.origin("framework")
        self.service_limit = "%ds" % (rig.ARGS.service_limit_ms // 1000)
        self.provision_limit = "%ds" % (rig.ARGS.provision_limit_ms // 1000)
        self.answers = answers  # (step, fault) -> Answer the services give

    def length(self, step, fault):
        return len(self.answers[(step, fault)].body)

    def inner(self, step, fault):
        """The error the step fails with (None: the step passes)."""
        g, d = self.g, self.d
        game, fw = step in GAME_STEPS, step in FRAMEWORK_STEPS
        origin = g if game else d
        transport = {"refuse": "request to %s: connection refused" % origin,
                     "stall": "request to %s: timed out after %s" % (origin, self.service_limit if game
                                                                    else self.provision_limit)}
        n = self.length(step, fault) if fault in ("cut", "short") else 0
        cut_body = "request to %s: body ended after %d of %d bytes" % (origin, n // 2, n)
        truncated = "truncated download: got %d of %d bytes" % (n // 2, n)
        status = {"5xx": 503, "3xx": 302}.get(fault)
        half = self.answers[(step, fault)].body[:n // 2].decode(errors="replace") if n else ""
        if step == "gate":
            if fault in transport:
                return "gate status: " + transport[fault]
            if status:
                return "gate status: HTTP %d" % status
            if fault == "nested":
                return "gate status: unrecognized status value " + "[" * 200 + "..."
            return "gate status: " + JSON_ERRORS[(step, fault)]
        if step == "top":
            if fault in transport:
                return "fetching login page: " + transport[fault]
            return None if fault == "huge" else "fetching login page: could not find _STORED_ token on login page"
        if step == "login":
            if fault in transport:
                return "login request: " + transport[fault]
            return None if fault == "huge" else "unrecognized login response"
        if step == "register":
            if fault in transport:
                return "version registration request: " + transport[fault]
            if fault == "cut":  # a list cut short is never read as the whole one
                return "version registration request: " + cut_body
            body = self.answers[(step, fault)].body.decode()
            if status:
                return "version registration returned no X-Patch-Unique-Id (HTTP %d: %.200s)" % (status, body)
            if fault == "huge":
                return None
            listed = half if fault == "short" else body
            return ("server reported pending patches but the list could not be parsed (HTTP 200): "
                    "patch list too short (%d lines); raw:\n%.2000s" % (len(listed.split("\n")), listed))
        if step == "version":
            if fault in transport:
                why = transport[fault]
            elif status:
                why = "status %d" % status
            elif fault == "cut":
                why = cut_body
            elif fault == "nested":
                why = "json: want object, got list"
            else:
                why = JSON_ERRORS[(step, fault)]
            return "fetching version info: " + why
        if step in ("release", "DotNet", "WindowsDesktop", "assets"):
            what = {"release": "release zip", "assets": "asset zip"}.get(step, "runtime %s zip" % step)
            if fault == "refuse" and step in ("WindowsDesktop",):
                return "runtime DotNet zip: " + transport[fault]  # the second attempt, door still closed
            if fault in transport:
                return "%s: %s" % (what, transport[fault])
            if status:
                return "%s: status %d" % (what, status)
            if fault == "cut":
                return "%s: %s" % (what, truncated)
            if fault in ("short", "garbage"):
                return "extracting %s: %s" % (what, ZIP_ERRORS[(step, fault)])
            if fault == "nested":
                return {"release": "release zip failed integrity check after download", "assets": None}.get(
                    step, RUNTIME_CHECK)
            return None  # huge: still a good archive
        if step == "hashes":
            if fault == "refuse":
                return "runtime DotNet zip: " + transport[fault]  # the second attempt, door still closed
            if fault in transport:
                return transport[fault]
            if status:
                return "status %d" % status
            if fault == "cut":
                return cut_body
            return None if fault == "huge" else RUNTIME_CHECK
        if step == "meta":
            if fault in transport:
                return "fetching asset meta: " + transport[fault]
            if status:
                return "asset meta status %d" % status
            if fault == "cut":
                return cut_body
            if fault == "nested":
                return "json: want object, got list"
            return JSON_ERRORS[(step, fault)]
        raise AssertionError(step)

    def first_attempt(self, step, fault):
        """The retried components' first error, when it differs from the last."""
        if fault == "refuse" and step == "WindowsDesktop":
            return "runtime WindowsDesktop zip: request to %s: connection refused" % self.d
        if fault == "refuse" and step == "hashes":
            return "request to %s: connection refused" % self.d
        return self.inner(step, fault)

    def expect(self, step, fault):
        inner = self.inner(step, fault)
        if inner is None:
            if step == "register":  # a huge list of pending patches, all read
                target = "2024.09.%010d" % (HUGE // 50 - 1)
                return Expect("Updates available",
                              "Your game client is out of date \u2014 the server requires version %s.\n\nPress "
                              "\"Open official launcher\", let it finish updating, then log in again here." % target,
                              "Updates available (target %s). Press \"Open official launcher\" to patch." % target)
            return passed(step)
        if step == "release":
            return outcome(step, inner, "[dalamud] download attempt 1 failed (%s); retrying once\n"
                           % self.first_attempt(step, fault))
        if COMPONENT.get(step) == "runtime":
            return outcome(step, inner, "[dalamud] runtime attempt 1 failed (%s); retrying once\n"
                           % self.first_attempt(step, fault))
        return outcome(step, inner)


# Texts of the JSON reader and the zip reader for these bodies, as the
# launcher words them (they come from the libraries, not from the design).
GARBAGE_JSON = "json: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'E'"
# The 1 MiB that the gate, version and meta answers are read up to ends in
# the middle of the padding.
CAPPED_JSON = "json: parse error at line 1, column 1048577: syntax error while parsing array - unexpected end of input; expected ']'"
HALF_GATE = ("json: parse error at line 1, column 7: syntax error while parsing object key - invalid string: missing "
             "closing quote; last read: '\"stat'; expected string literal")
JSON_ERRORS = {("gate", "garbage"): GARBAGE_JSON, ("version", "garbage"): GARBAGE_JSON, ("meta", "garbage"): GARBAGE_JSON,
               ("gate", "huge"): CAPPED_JSON, ("version", "huge"): CAPPED_JSON, ("meta", "huge"): CAPPED_JSON,
               ("gate", "cut"): HALF_GATE, ("gate", "short"): HALF_GATE,
               ("version", "short"): "json: parse error at line 1, column 96: syntax error while parsing object key - "
                                     "invalid string: missing closing quote; last read: '\"supportedGa'; expected string "
                                     "literal",
               ("meta", "short"): "json: parse error at line 1, column 37: syntax error while parsing value - invalid "
                                  "string: missing closing quote; last read: '\"http:'"}
ZIP_ERRORS = {(step, fault): "zip: not a valid zip file" for step in ("release", "DotNet", "WindowsDesktop", "assets")
              for fault in ("garbage", "short")}


# ---------------------------------------------------------------- one launcher per fault
class FaultRun:
    """One launcher that plays every step's cell of one fault."""

    def __init__(self, fault, folder, framework):
        self.fault = fault
        self.services = Services(framework, close_connections=True)
        self.run = Run(folder, self.services, dalamud=True)
        self.answers = {}
        self.table = None
        self.mismatches = []
        self.cells = 0
        self.intact = {"release": False, "runtime": False, "assets": False}
        self.referers = []

    def limit(self, step):
        if step == "config":
            return FRONTIER_LIMIT
        return (rig.ARGS.service_limit_ms if step in GAME_STEPS else rig.ARGS.provision_limit_ms) // 1000

    def override(self, target):
        fault = self.fault

        def answer(request, step, good):
            if step in (target, "config"):
                a = fault_answer(fault, step, good, self.limit(step))
                if a is not None:
                    self.answers.setdefault((step, fault), a)
                return a
            return None
        return answer

    def sequence(self, target):
        """The framework's requests of a round up to target (or all)."""
        seq = ["version"]
        if not self.intact["release"]:
            seq.append("release")
        if not self.intact["runtime"]:
            seq += ["DotNet", "WindowsDesktop", "hashes"]
        seq.append("meta")
        if not self.intact["assets"]:
            seq.append("assets")
        return seq if target is None else seq[:seq.index(target) + 1]

    def refuse(self, target):
        """Closes the target's door right before the target is asked."""
        if target == "gate":
            return self.services.close_door_after("game", None)
        if target in GAME_STEPS:
            before = GAME_STEPS[GAME_STEPS.index(target) - 1]
            return self.services.close_door_after("game", PREFIXES[before])
        seq = self.sequence(target)
        if len(seq) == 1:
            return self.services.close_door_after("framework", PREFIXES["gate"], nth=2)
        return self.services.close_door_after("framework", PREFIXES[seq[-2]])

    def play(self):
        fault = self.fault
        env = {"FAKE_CHILD_EXIT": "1", "FAKE_CHILD_RECORD": win_path(os.path.join(self.run.tmp, "injector.json"))}
        try:
            self.run.open(env)
            for target in GAME_STEPS + FRAMEWORK_STEPS:
                self.cell(target)
            self.good_round()
        finally:
            self.run.close()
            self.services.shutdown()
        self.check_config()

    def cell(self, target):
        fault = self.fault
        game = target in GAME_STEPS
        if not game and target in COMPONENT and self.intact[COMPONENT[target]]:
            # A fault shows only where the component is fetched.
            shutil.rmtree(self.run.dalamud_dir(COMPONENT[target] if target != "release" else "hooks"))
            self.intact[COMPONENT[target]] = False
        expected_seq = None if game else self.sequence(target)
        self.services.reset({"override": self.override(target),
                             "gates": [{"status": 1}, SENTINEL_GATE] if game else [{"status": 1}]})
        if fault == "refuse":
            if self.cells == 0:
                self.services.close_door_after("framework", None)  # the launcher configuration, asked first
            self.refuse(target)
        out_before = len(self.run.wine_output())
        result = self.run.round(timeout_ms=120000)
        self.cells += 1
        seen = [rig.step_of(r["path"]) for r in self.services.seen()]
        self.referers += [dict(r["headers"]).get("Referer") for r in self.services.seen()
                          if rig.step_of(r["path"]) in ("gate", "top")]
        output = self.run.wine_output()[out_before:].decode("utf-8", errors="replace")
        if self.table is None:
            self.table = Table(self.services, self.answers)
        self.compare(target, result, output, seen, expected_seq)

    def compare(self, target, result, output, seen, expected_seq):
        fault = self.fault
        name = "%s at %s" % (fault, target)
        try:
            want = self.table.expect(target, fault)
        except KeyError:
            self.mismatches.append("%s: no expected text for this cell; saw %r / %r" % (
                name, result.get("notices"), result.get("statusAfterNotice")))
            want = None
        got = result.get("notices", [])
        if want is not None:
            if got != [{"title": want.title, "text": want.text}]:
                self.mismatches.append("%s: notices %r, want %r" % (name, got, [want.title, want.text]))
            if result.get("statusAfterNotice") != want.status:
                self.mismatches.append("%s: status %r, want %r" % (name, result.get("statusAfterNotice"),
                                                                  want.status))
            if want.log and want.log not in output:
                self.mismatches.append("%s: log lacks %r" % (name, want.log))
        if not result.get("loginEnabledAfterNotice"):
            self.mismatches.append("%s: the Log in button did not come back" % name)
        if result.get("exited"):
            self.mismatches.append("%s: the launcher ended" % name)
        if self.run.temp_archives():
            self.mismatches.append("%s: left %r in the temporary folder" % (name, self.run.temp_archives()))
        if expected_seq is not None:
            # What came before the target was fetched again where it was not
            # intact, and skipped where it was; then the target was asked.
            fetched = list(dict.fromkeys(s for s in seen if s in FRAMEWORK_STEPS))
            want_first = expected_seq if fault != "refuse" else expected_seq[:-1]
            if fetched[:len(want_first)] != want_first:
                self.mismatches.append("%s: framework requests %r, want %r first" % (name, fetched, want_first))
            self.settle(target, want is not None and self.table.inner(target, fault) is None)

    def settle(self, target, passed_through):
        if passed_through:
            self.intact = {k: True for k in self.intact}
            return
        order = ["release", "runtime", "assets"]
        comp = COMPONENT.get(target)
        if comp is None:  # version info or meta: nothing fetched at or after them
            for c in order[:order.index("assets") if target == "meta" else 0]:
                self.intact[c] = True
            return
        for c in order[:order.index(comp)]:
            self.intact[c] = True
        self.intact[comp] = False

    def good_round(self):
        """A good round after the last cell: what is broken comes again."""
        want = self.sequence(None)
        self.services.reset({})
        result = self.run.round(timeout_ms=120000)
        fetched = [rig.step_of(r["path"]) for r in self.services.seen() if rig.step_of(r["path"]) in FRAMEWORK_STEPS]
        if fetched != want:
            self.mismatches.append("%s, good round: framework requests %r, want %r" % (self.fault, fetched, want))
        if result.get("notices") != [{"title": "Launch failed", "text": INJECTOR_SENTINEL}]:
            self.mismatches.append("%s, good round: notices %r" % (self.fault, result.get("notices")))
        if self.run.temp_archives():
            self.mismatches.append("%s, good round: left %r" % (self.fault, self.run.temp_archives()))

    def check_config(self):
        served = self.fault == "huge"
        path = "/frontier/index.html?" if served else "/v740/index.html?"
        want = self.table.g + path + "rc_lang=en_us&time="
        if not self.referers or any(not (r or "").startswith(want) for r in self.referers):
            self.mismatches.append("%s at config: referers %r, want %s..." % (self.fault, self.referers[:2], want))


PREFIXES = {"gate": "/worldStatus/", "top": "/oauth/ffxivarr/login/top", "login": "/oauth/ffxivarr/login/login.send",
            "register": "/http/win32/", "version": "/Dalamud/Release/VersionInfo", "release": "/dl/release/",
            "DotNet": "/Dalamud/Release/Runtime/DotNet/", "WindowsDesktop": "/Dalamud/Release/Runtime/WindowsDesktop/",
            "hashes": "/Dalamud/Release/Runtime/Hashes/", "meta": "/Dalamud/Asset/Meta", "assets": "/dl/assets/"}


class FaultTable(rig.EndToEndCase):
    def test_every_fault_at_every_step(self):
        faults = os.environ.get("KESTRUNE_E2E_FAULTS", ",".join(FAULTS)).split(",")
        runs = [FaultRun(f, os.path.join(self.tmp, f), self.framework) for f in faults]
        started = time.monotonic()
        errors = []

        def play(r):
            try:
                r.play()
            except Exception:  # reported with the table
                errors.append("%s: %s" % (r.fault, traceback.format_exc()))
        # A few launchers at a time: most of a round is waiting.
        todo = queue.Queue()
        for r in runs:
            todo.put(r)

        def worker():
            while True:
                try:
                    r = todo.get_nowait()
                except queue.Empty:
                    return
                play(r)
        threads = [threading.Thread(target=worker) for _ in range(int(os.environ.get("KESTRUNE_E2E_PARALLEL", "3")))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("fault table: %d launchers, %.0f s" % (len(runs), time.monotonic() - started), flush=True)
        report = errors + [m for r in runs for m in r.mismatches]
        if report:
            for r in runs:
                if r.mismatches or errors:
                    self.evidence += "\n=== %s\n%s" % (r.fault, r.run.describe())
        self.assertEqual(report, [], "\n".join(report))


if __name__ == "__main__":
    rig.main()
