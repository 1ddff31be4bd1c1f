#!/usr/bin/python3
"""End to end over TLS: the launcher built with https://localhost origins
logs in and starts the game, plainly and through the plugin framework,
against services whose certificate comes from a test authority that is
trusted in the test's Wine prefix only, for the length of the run (see
the rig package; run with --tls)."""
import os
import subprocess
import sys
import unittest

import rig
from rig import UNIQUE_ID, decode_argument, win_path


class OverHttps(rig.EndToEndCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(rig.ARGS.tls, "run with --tls and the https build of the launcher")

    def test_login_and_launch_over_https(self):
        run, result = self.run_with({})
        self.assertEqual(result["notices"], [], result)
        self.assertTrue(result["exited"], result)
        self.assertEqual(result["exitCode"], 0)
        game = self.server.origin("game")
        self.assertTrue(game.startswith("https://localhost:"), game)
        # The services speak nothing but TLS: every request seen came over it.
        self.assertEqual([rig.step_of(r["path"]) for r in self.server.seen()],
                         ["config", "gate", "top", "login", "register", "gate"])
        for gate in self.server.seen("/worldStatus/"):
            self.assertTrue(dict(gate["headers"])["Referer"].startswith(game + "/frontier/index.html?"), gate)
        rec = run.game_record(started=True)
        self.assertIsNotNone(rec, "the game was not started")
        _, _, pairs = decode_argument(rec["args"][0], rec["tick"])
        self.assertEqual(dict(pairs)["DEV.TestSID"], UNIQUE_ID)

    def test_plugin_framework_over_https(self):
        self.server.reset({})
        run = self.new_run(dalamud=True)
        record = os.path.join(self.tmp, "injector.json")
        result = run.start(env={"FAKE_CHILD_RECORD": win_path(record), "FAKE_CHILD_STDOUT": '{"pid":4242}\n'})
        self.assertEqual(result["notices"], [], result)
        self.assertTrue(result["exited"], result)
        self.assertIn("[kestrune] game started (pid 4242)\n", run.log())
        self.assertTrue(os.path.exists(record), "the injector was not started")
        self.assertEqual([rig.step_of(r["path"]) for r in self.server.seen() if r["door"] == "framework"],
                         ["config", "version", "release", "DotNet", "WindowsDesktop", "hashes", "meta", "assets"])
        self.assertEqual(run.temp_archives(), [])


def authority_left_in_prefix():
    """Test authorities still trusted in the prefix (there must be none)."""
    out = subprocess.run([rig.ARGS.wine_run, "reg", "query", rig.TRUST_ROOT], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    return [line.strip() for line in out.splitlines() if line.strip().startswith(rig.TRUST_ROOT + "\\")]


if __name__ == "__main__":
    rest = rig.parse_args()
    before = authority_left_in_prefix()
    outcome = unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest, exit=False)
    # Taken out again, whatever the tests' outcome.
    left = [k for k in authority_left_in_prefix() if k not in before]
    if left:
        print("the test authority is still trusted in the prefix: %s" % left, flush=True)
    sys.exit(0 if outcome.result.wasSuccessful() and not left else 1)
