#!/usr/bin/python3
"""What a screen reader hears of the real launcher's fields under Wine (see
the rig package), at 96 and at 144 DPI: a11y_probe, a program of its own in
the launcher's prefix, reads each edit box's name the ways screen readers
do: through MSAA (AccessibleObjectFromWindow, get_accName), and through UI
Automation where Wine has it. The launcher runs in a prefix of this test's
own, whose DPI the test sets, so that every other test keeps 96 DPI."""
import os

import rig
from rig import OwnPrefix, wait_for_log

NAMES = ["Username", "Password", "2FA code"]
DPIS = [96, 144]


class ScreenReader(rig.EndToEndCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.own = OwnPrefix(rig.ARGS.wine_run, "wineprefix-a11y", os.path.join(cls.folder, "prefix.log"))
        cls.heard = {}

    @classmethod
    def tearDownClass(cls):
        try:
            cls.own.stop()
        finally:
            super().tearDownClass()

    def names_at(self, dpi):
        """What the probe reads from the window at dpi (read once a class)."""
        if dpi not in self.heard:
            self.own.at_dpi(dpi)
            run = self.run_ = rig.Run(os.path.join(self.tmp, "dpi-%d" % dpi), self.server)
            # Texts in the fields that are not their names.
            run.write_store({"game_path": rig.win_path(run.game), "user": "alice", "pass": "pass-a", "dalamud": False})
            run.open(env=self.own.env())
            run.look()
            wait_for_log(run, "[kestrune] entering main loop\n")
            self.heard[dpi] = run.probe("names")
            run.close()
            print("\nheard at %d DPI: %s" % (dpi, self.heard[dpi]), flush=True)
        return self.heard[dpi]

    def test_msaa_reads_each_field_by_its_name(self):
        for dpi in DPIS:
            with self.subTest(dpi=dpi):
                heard = self.names_at(dpi)
                self.assertEqual(heard["dpi"], dpi, "the window runs at the prefix's DPI")
                self.assertEqual(heard["msaa"], NAMES)

    def test_ui_automation_reads_each_field_by_its_name(self):
        for dpi in DPIS:
            heard = self.names_at(dpi)
            if "uiaUnavailable" in heard:
                self.skipTest("no UI Automation client that reads window names in this Wine: %s"
                              % heard["uiaUnavailable"])
            with self.subTest(dpi=dpi, via=heard["uia"]["via"]):
                self.assertEqual(heard["uia"]["names"], NAMES)


if __name__ == "__main__":
    rig.main()
