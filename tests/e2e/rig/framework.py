"""What the fake framework service serves: a release, runtimes and assets
as zip archives made in memory."""
import hashlib
import io
import json
import random
import zipfile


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
