#!/usr/bin/env python3
"""Time to game under Wine, for bench/to-game.sh: the launcher built for the
end-to-end tests (every service origin on loopback) starts with
--account NAME, a stored password and one-time code secret and automatic
login, against the end-to-end tests' fake services (tests/e2e/rig.py), each
answer held back 50 ms; the reference is bare_window.exe GAME, the
launcher's window and nothing else, which starts the same stand-in game at
once. to_game.exe times both inside Wine, from CreateProcessW to the start
of the stand-in game; the time the services spent answering during each
start is that start's services' share, and the rest the program's own.

usage: to_game.py --build BUILD_DIR --work WORK_DIR --rounds N
"""
import argparse
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import rig  # noqa: E402

ANSWER_DELAY = 0.050
USER = "bench-player"
PASSWORD = "bench password & more"
SECRET = "JBSWY3DPEHPK3PXP"  # Base32, 80 bits
GOAL = 1.3
AUTOMATIC_LOGIN = '[kestrune] automatic login for "%s"'
LINE_LIMIT = 120  # seconds without a line from to_game: a safety net only


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if m:
                return m.group(1)
    raise SystemExit("%s not in %s/CMakeCache.txt" % (name, build))


class Busy:
    """When the fake services were answering: one (start, end) per request,
    from its arrival to its last byte."""

    def __init__(self):
        self.lock = threading.Lock()
        self.spans = []

    def wrap(self, handle_any):
        def timed(handler, method):
            start = time.monotonic()
            try:
                handle_any(handler, method)
            finally:
                with self.lock:
                    self.spans.append((start, time.monotonic()))
        return timed

    def within(self, begin, end):
        """Seconds in [begin, end] during which at least one request was
        being answered."""
        with self.lock:
            spans = sorted((max(s, begin), min(e, end)) for s, e in self.spans if e > begin and s < end)
        total, reach = 0.0, begin
        for s, e in spans:
            if e > reach:
                total += e - max(s, reach)
                reach = e
        return total


def wine(wine_run, *args, **kw):
    return subprocess.run([wine_run, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--rounds", type=int, required=True)
    a = p.parse_args()
    build = os.path.abspath(a.build)
    wine_run = os.path.join(build, "wine-run.sh")
    to_game = os.path.join(build, "bench", "to_game.exe")
    rig.parse_args(["--wine-run", wine_run, "--launcher", os.path.join(build, "e2e", "kestrune.exe"),
                    "--drive", "", "--fake-game", os.path.join(build, "bench", "stand_in_game.exe"),
                    "--store-key", cache_value(build, "KESTRUNE_STORE_KEY"),
                    "--port", cache_value(build, "KESTRUNE_E2E_PORT"),
                    "--service-limit-ms", "0", "--provision-limit-ms", "0"])

    busy = Busy()
    rig.Handler.handle_any = busy.wrap(rig.Handler.handle_any)
    # The fake services write an answer's head and its body apart; with
    # Nagle's algorithm the body then waits for the client's delayed
    # acknowledgement (40 ms on Linux) after some answers, time that would
    # count as the launcher's own. A real service's answer is not held back so.
    rig.Handler.disable_nagle_algorithm = True
    services = rig.Services(rig.Framework(b"not used"))
    codes = []
    checker = rig.totp_checker({USER: SECRET}, codes)

    def held_back(request, step, good):
        time.sleep(ANSWER_DELAY)
        return checker(request, step, good)

    services.reset({"override": held_back})
    try:
        run = rig.Run(a.work, services)  # the launcher's copy, its AppData and a game folder
        game_exe = os.path.join(run.game, "game", "ffxiv_dx11.exe")
        stored = wine(wine_run, to_game, "store", rig.win_path(run.appdata), rig.win_path(run.game), USER, PASSWORD,
                      SECRET)
        if stored.returncode != 0:
            raise SystemExit("to_game store failed: %s%s" % (stored.stdout, stored.stderr))
        results = time_starts(wine_run, to_game, a.rounds, run, game_exe, busy)
    finally:
        services.shutdown()
    # The measured way must be the automatic one, not some other that also
    # reaches the game.
    if why(run):
        raise SystemExit(why(run))
    report(a.rounds, results)


def time_starts(wine_run, to_game, rounds, run, game_exe, busy):
    """{name: [(total ms, services ms)]} of the counted starts."""
    launcher = os.path.join(run.bin, "kestrune.exe")
    out = open(os.path.join(run.tmp, "to_game.err"), "w")
    proc = subprocess.Popen(
        [wine_run, to_game, "run", str(rounds), rig.win_path(run.appdata),
         "bare", rig.win_path(os.path.join(os.path.dirname(to_game), "bare_window.exe")),
         '"%s"' % rig.win_path(game_exe),
         "kestrune", rig.win_path(launcher), '--account "%s"' % USER],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=out, text=True)
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout], daemon=True)
    reader.start()
    results, began = {}, {}

    def take(line, now):
        words = line.split()
        if words[:1] == ["start"]:
            began[words[1]] = now
        elif words[:1] == ["end"] and len(words) >= 4 and words[-1] != "warm-up":
            services = busy.within(began[words[1]], now) * 1000
            results.setdefault(words[2], []).append((float(words[3]), services))

    quiet_since = time.monotonic()
    while proc.poll() is None:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            if time.monotonic() - quiet_since > LINE_LIMIT:
                proc.kill()
                raise SystemExit("to_game said nothing for %d s" % LINE_LIMIT)
            continue
        quiet_since = time.monotonic()
        take(line, quiet_since)
    reader.join(timeout=10)
    while not lines.empty():
        take(lines.get(), time.monotonic())
    code = proc.wait()
    out.close()
    if code != 0:
        with open(os.path.join(run.tmp, "to_game.err")) as f:
            raise SystemExit("to_game run failed (%d): %s%s\nlauncher.log:\n%s" % (code, f.read(), why(run),
                                                                                  run.log()[-4000:]))
    return results


def why(run):
    try:
        log = run.log()
    except OSError:
        return ""
    if AUTOMATIC_LOGIN % USER not in log:
        return "the launcher did not log in by itself (no line %r in its log): the bench needs automatic login" % (
            AUTOMATIC_LOGIN % USER)
    return ""


def report(rounds, results):
    bare = [t for t, _ in results["bare"]]
    ours = results["kestrune"]
    total = statistics.median(t for t, _ in ours)
    services = statistics.median(s for _, s in ours)
    own = statistics.median(t - s for t, s in ours)
    reference = statistics.median(bare)
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print("== time to game under Wine: median of %d interleaved starts, every service answer held back %d ms, "
          "load %s" % (rounds, ANSWER_DELAY * 1000, " ".join(load)))
    print("  %-34s %7.1f ms" % ("bare_window.exe GAME (reference)", reference))
    x = own / reference
    print("  %-34s %7.1f ms  services %6.1f ms  own %6.1f ms  %.2fx the reference  (goal <= %sx: %s)"
          % ("kestrune.exe --account NAME", total, services, own, x, GOAL, "met" if x <= GOAL else "NOT met"))
    print("  all starts in ms (reference; launcher total/services):")
    print("    " + " ".join("%.1f" % t for t in bare))
    print("    " + " ".join("%.1f/%.1f" % (t, s) for t, s in ours))


if __name__ == "__main__":
    main()
