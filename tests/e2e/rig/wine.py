"""The Wine prefix the tests share: paths as Wine sees them, and registry
keys the tests put there and take out again."""
import json
import os
import subprocess


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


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


class OwnPrefix:
    """A Wine prefix of one test's own beside the shared one (wine_run's
    folder, name), for a setting every other test must not see, such as the
    screen's DPI. It is made once per build and then reused; its output goes
    to log. WINEPREFIX of env() runs a program in it."""

    def __init__(self, wine_run, name, log):
        self.wine_run = wine_run
        self.path = os.path.join(os.path.dirname(os.path.abspath(wine_run)), name)
        self.log = log

    def env(self):
        return dict(os.environ, WINEPREFIX=self.path)

    def _quiet(self, *cmd):
        # Wine's helpers outlive the command that starts them and keep its
        # output: a file, never a pipe that someone waits on.
        with open(self.log, "ab") as out:
            return subprocess.run(cmd, env=self.env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out).returncode

    def at_dpi(self, dpi):
        """The prefix, made if need be, with its screen at dpi (LogPixels)
        and its server restarted, so that the next program reads the value
        afresh."""
        os.makedirs(self.path, exist_ok=True)
        if not os.path.exists(os.path.join(self.path, "system.reg")):
            if self._quiet(self.wine_run, "wineboot", "-i") != 0:
                raise AssertionError("could not make the prefix %s (see %s)" % (self.path, self.log))
        if self._quiet(self.wine_run, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                       "REG_DWORD", "/d", str(dpi), "/f") != 0:
            raise AssertionError("could not set LogPixels in %s" % self.path)
        self.stop()

    def stop(self):
        """Ends the prefix's programs and server and waits until they are gone."""
        self._quiet("wineserver", "-k")
        self._quiet("wineserver", "-w")
