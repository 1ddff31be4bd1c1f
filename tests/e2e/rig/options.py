"""The rig's command line, which every test file passes on."""
import argparse
import sys
import unittest

# Filled in place by parse_args, so that every module of the rig sees it.
ARGS = argparse.Namespace()


def parse_args(argv=None):
    """The rig's arguments; what is left goes to unittest."""
    p = argparse.ArgumentParser()
    for name in ["--wine-run", "--launcher", "--drive", "--fake-game", "--store-key"]:
        p.add_argument(name, required=True)
    for name in ["--port", "--service-limit-ms", "--provision-limit-ms"]:
        p.add_argument(name, type=int, required=True)
    p.add_argument("--probe", help="a11y_probe.exe: the window as other programs see it")
    p.add_argument("--tls", action="store_true")
    _, rest = p.parse_known_args(argv, namespace=ARGS)
    return rest


def main():
    """Entry of every test file: the rig's arguments, then unittest."""
    rest = parse_args()
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)
