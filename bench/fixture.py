#!/usr/bin/env python3
"""Makes the benchmark fixture: a tree shaped like the plugin framework's
release and runtime (about 150 MB in about 1,500 files), its zip archive, its
hash list (JSON, for kestrune_bench) and the same list for md5sum -c.

The same seed always gives the same bytes, so runs compare like with like.
usage: fixture.py OUT_DIR
"""
import hashlib
import json
import os
import random
import sys
import zipfile

MiB = 1024 * 1024
DIRS = [
    "shared/Microsoft.NETCore.App/9.0.0",
    "shared/Microsoft.WindowsDesktop.App/9.0.0",
    "host/fxr/9.0.0",
    "plugins/runtimes/win x64/native",  # a name with a space, as real trees have
    "plugins/lib",
    "UIRes/fonts",
    "UIRes/images",
    "Dalamud/resources",
] + [f"Dalamud/locales/{lang}" for lang in ("de", "en", "fr", "ja", "ko", "zh", "es", "it", "pt", "ru")]

WORDS = (b"namespace Dalamud public sealed class Plugin Interface Service "
         b"private readonly async Task return void string int bool var new ").split()


def compressible(rng, size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(WORDS) for _ in range(64)) + b"\n"
    return bytes(out[:size])


def sizes(rng):
    small = [rng.randint(1024, 8 * 1024) for _ in range(1400)]
    medium = [rng.randint(128 * 1024, 7 * MiB // 4) for _ in range(100)]
    large = [12 * MiB, 18 * MiB, 25 * MiB]
    return small + medium + large


def main(out):
    rng = random.Random(20261215)
    tree = os.path.join(out, "tree")
    os.makedirs(tree, exist_ok=True)
    listing = {}
    for i, size in enumerate(sizes(rng)):
        name = f"{DIRS[i % len(DIRS)]}/file{i:04d}.{'dll' if i % 3 else 'json'}"
        data = compressible(rng, size) if i % 2 == 0 else rng.randbytes(size)
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        listing[name] = hashlib.md5(data).hexdigest()
    with open(os.path.join(out, "hashes.json"), "w") as f:
        json.dump(listing, f)
    with open(os.path.join(out, "hashes.md5"), "w") as f:
        for name, digest in listing.items():
            f.write(f"{digest}  {name}\n")
    with zipfile.ZipFile(os.path.join(out, "fixture.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name in listing:
            z.write(os.path.join(tree, name), name)
    total = sum(os.path.getsize(os.path.join(tree, n)) for n in listing)
    print(f"fixture: {len(listing)} files, {total / MiB:.0f} MiB, zip {os.path.getsize(os.path.join(out, 'fixture.zip')) / MiB:.0f} MiB")


if __name__ == "__main__":
    main(sys.argv[1])
