#!/usr/bin/python3
"""The window at 96, 120, 144 and 192 DPI under Wine: for each, the screen's
DPI (LogPixels) is set in a Wine prefix of this test's own, so that every
other test keeps 96 DPI, and its server restarted so that the value is read
afresh. The app probe then shows the window and reports its layout: the
client area and every control's place must be the 96-DPI figures scaled
(MulDiv(v, dpi, 96), within a pixel), and every control's text, measured in
the control's own font, must fit inside it. A picture of the window is saved
per DPI (kestrune-window-<dpi>.png in the artifacts folder); the one at 144
DPI must show the window, not a black or empty capture.

    dpi_layout_test.py --wine-run W --probe P --prefix DIR --out DIR

DISPLAY comes from the environment.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
ROWS = [96, 120, 144, 192]

# The window at 96 DPI: its client area and its controls in creation order
# (class, left, top, width, height).
CLIENT = (470, 216)
CONTROLS = [
    ("Edit", 104, 35, 350, 23), ("Edit", 104, 67, 350, 23), ("Edit", 104, 99, 350, 23),
    ("Static", 12, 38, 86, 18), ("Static", 12, 70, 86, 18), ("Static", 12, 102, 86, 18),
    ("Static", 12, 8, 442, 18), ("Static", 12, 140, 350, 18),
    ("Button", 360, 137, 94, 23), ("Button", 12, 175, 110, 28), ("Button", 276, 176, 178, 26),
    ("Button", 134, 179, 130, 22),
]
SS_PATHELLIPSIS = 0x8000
BS_TYPEMASK = 0x0F
BS_AUTOCHECKBOX = 0x03


def scaled(v, dpi):
    """MulDiv(v, dpi, 96): rounded half away from zero."""
    q, r = divmod(abs(v) * dpi, 96)
    return (q + (1 if 2 * r >= 96 else 0)) * (1 if v >= 0 else -1)


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def wine_env():
    return dict(os.environ, WINEPREFIX=ARGS.prefix)


def quiet(cmd, log):
    # Wine's helpers inherit the output of the command that starts them and
    # outlive it: it goes to a file, never to a pipe someone waits on.
    with open(log, "ab") as out:
        return subprocess.run(cmd, env=wine_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out).returncode


def restart_server(log):
    quiet(["wineserver", "-k"], log)
    quiet(["wineserver", "-w"], log)


def inner_width(control, dpi):
    """The width a control's text has: a push button keeps a margin on each
    side, a check box gives the box and the gap after it (13 + 3 pixels at 96
    DPI), an edit box its inner margins."""
    cls, style, width = control["class"], control["style"], control["rect"][2]
    if cls == "Button" and style & BS_TYPEMASK == BS_AUTOCHECKBOX:
        return width - scaled(16, dpi)
    if cls == "Button":
        return width - 2 * scaled(3, dpi)
    if cls == "Edit":
        return width - 2 * scaled(3, dpi)
    return width


class DpiLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = os.path.join(ARGS.out, "dpi-wine.log")
        os.makedirs(ARGS.out, exist_ok=True)
        if os.path.exists(cls.log):
            os.remove(cls.log)
        # The prefix is made once per build and reused: only the DPI changes.
        os.makedirs(ARGS.prefix, exist_ok=True)
        if not os.path.exists(os.path.join(ARGS.prefix, "system.reg")):
            if quiet([ARGS.wine_run, "wineboot", "-i"], cls.log) != 0:
                raise AssertionError("could not make the prefix %s (see %s)" % (ARGS.prefix, cls.log))

    @classmethod
    def tearDownClass(cls):
        restart_server(cls.log)

    def show(self, dpi, work):
        """Sets the DPI, shows the window, saves its picture: its layout."""
        key = r"HKCU\Control Panel\Desktop"
        code = quiet([ARGS.wine_run, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                     self.log)
        self.assertEqual(code, 0, "could not set LogPixels")
        restart_server(self.log)
        appdata, layout = os.path.join(work, "appdata"), os.path.join(work, "layout.json")
        ready, done = os.path.join(work, "ready"), os.path.join(work, "done")
        os.makedirs(appdata)
        with open(os.path.join(work, "probe.log"), "wb") as out:
            probe = subprocess.Popen([ARGS.wine_run, ARGS.probe, "layout", win_path(appdata), win_path(layout),
                                      win_path(ready), win_path(done)],
                                     env=wine_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        try:
            deadline = time.monotonic() + 60  # a safety net, not a measure
            while not os.path.exists(ready):
                self.assertIsNone(probe.poll(), "the probe ended before drawing its window")
                self.assertLess(time.monotonic(), deadline, "the probe never drew its window")
                time.sleep(0.1)
            time.sleep(1)  # let the X server catch up with what Wine drew
            self.photograph(dpi, work)
        finally:
            open(done, "w").close()
            try:
                probe.wait(timeout=60)
            except subprocess.TimeoutExpired:
                probe.kill()
                probe.wait()
        with open(layout) as f:
            return json.load(f)

    def photograph(self, dpi, work):
        # Cut out of the whole screen: Wine's X windows read back black when
        # photographed on their own without a compositor.
        screen = os.path.join(work, "screen.png")
        shot = os.path.join(ARGS.out, "kestrune-window-%d.png" % dpi)
        if os.path.exists(shot):
            os.remove(shot)
        subprocess.run(["import", "-window", "root", screen], check=True)
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kestrune$"], capture_output=True,
                             text=True).stdout.split()
        self.assertEqual(len(ids), 1, "one window titled Kestrune on the screen")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], capture_output=True, text=True,
                                  check=True).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        subprocess.run(["convert", screen, "-crop", "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                        "+repage", shot], check=True)
        self.shots[dpi] = (shot, int(g["WIDTH"]), int(g["HEIGHT"]))

    def test_layout_scales_with_the_dpi_and_every_text_fits(self):
        self.shots = {}
        for dpi in ROWS:
            with self.subTest(dpi=dpi):
                work = tempfile.mkdtemp(prefix="kestrune-dpi-")
                try:
                    self.check_row(dpi, self.show(dpi, work))
                finally:
                    shutil.rmtree(work, ignore_errors=True)
        self.check_picture(144)

    def check_row(self, dpi, layout):
        self.assertEqual(layout["dpi"], dpi, "the window runs at the prefix's DPI")
        # The window is sized for its client area while it still has its
        # sizing border, which goes afterwards and leaves the client area a
        # little larger (at 96 DPI as well).
        for got, want in zip(layout["sizedClient"], CLIENT):
            self.assertAlmostEqual(got, scaled(want, dpi), delta=1, msg="client area %r" % layout["sizedClient"])
        for got, sized in zip(layout["client"], layout["sizedClient"]):
            self.assertTrue(sized <= got <= sized + scaled(8, dpi), "client area %r" % layout["client"])
        controls = layout["controls"]
        self.assertEqual([c["class"] for c in controls], [c[0] for c in CONTROLS])
        for control, want in zip(controls, CONTROLS):
            name = "%s %r" % (control["class"], control["text"])
            for got, figure in zip(control["rect"], want[1:]):
                self.assertAlmostEqual(got, scaled(figure, dpi), delta=1,
                                       msg="%s at %d DPI is at %r" % (name, dpi, control["rect"]))
            # A path is shortened in its middle by design when it is longer
            # than its label.
            if control["style"] & SS_PATHELLIPSIS and control["class"] == "Static":
                continue
            width, height = control["extent"]
            self.assertLessEqual(width, inner_width(control, dpi),
                                 "%s: its text is %d px wide at %d DPI" % (name, width, dpi))
            self.assertLessEqual(height, control["rect"][3], "%s: its text is %d px high" % (name, height))

    def check_picture(self, dpi):
        shot, width, height = self.shots[dpi]
        # The window (client area and Wine's frame), not the whole screen.
        self.assertTrue(scaled(CLIENT[0], dpi) <= width <= scaled(CLIENT[0], dpi) + 60, (width, height))
        self.assertTrue(scaled(CLIENT[1], dpi) <= height <= scaled(CLIENT[1], dpi) + 80, (width, height))
        colours = int(subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True,
                                     check=True).stdout)
        mean = int(subprocess.run(["convert", shot, "-colorspace", "Gray", "-format", "%[fx:int(mean*100)]", "info:"],
                                  capture_output=True, text=True, check=True).stdout)
        self.assertGreaterEqual(colours, 8, "%s is not the window: %d colours" % (shot, colours))
        self.assertGreaterEqual(mean, 50, "%s is not the window: mean brightness %d%%" % (shot, mean))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ["--wine-run", "--probe", "--prefix", "--out"]:
        p.add_argument(name, required=True)
    ARGS, rest = p.parse_known_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: the test command provides Xvfb")
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
