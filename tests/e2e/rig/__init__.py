"""The end-to-end rig: the real launcher, built with its service origins on
loopback, runs under Wine and Xvfb against fake services of ours and a fake
game client, driven through its window by e2e_drive.exe.

The tests run with: --wine-run --launcher --drive --probe --fake-game
--port --store-key --service-limit-ms --provision-limit-ms [--tls] (Linux
paths; DISPLAY and WINEPREFIX come from the environment). --port is the port
the launcher's game services were built with, the plugin framework's service
being on the next one; each run's copy of the launcher is moved to the ports
the fake services got. With --tls the origins are https://localhost and the
services serve a certificate from a test authority trusted in the prefix.

    python3 -m rig --wine-run W --clean-prefix

takes out of the prefix whatever an earlier run put there and did not
remove (it was killed on its time limit); run it from tests/e2e.

One concern a module: options (the command line), argument (the game's
encrypted argument), doors and services (the fake services), framework (its
zip archives), wine (the shared prefix, and a test's own), tls, launcher
(runs of the launcher, and what a11y_probe sees of its window), otp,
keyboard (X input) and case (the test base). The names a test file uses
come from here: `import rig` or `from rig import Run`.
"""
from .argument import ALPHABET, decode_argument, swap_halves
from .case import EndToEndCase
from .doors import Answer, Door, Handler
from .framework import Framework, make_zip, md5_list
from .keyboard import (KEYBOARD_LIMIT, click_at, focus_window, press_drag_release, set_secret, system_menu,
                       window_named, xdotool)
from .launcher import BOOT, GAME_START_LIMIT, LOG_LIMIT, PASSWORD, Run, copy_launcher, settle, wait_for_log
from .options import ARGS, main, parse_args
from .otp import OTP_REFUSED, totp, totp_checker
from .services import (FRAMEWORK_STEPS, GAME_VERSION, LOGIN_OK, SESSION_ID, STORED, UNIQUE_ID, Services,
                       step_of)
from .tls import make_tls
from .wine import LEDGER, TRUST_ROOT, UNMANAGED_KEY, OwnPrefix, Prefix, trust_values, win_path

__all__ = [
    "ALPHABET", "decode_argument", "swap_halves", "EndToEndCase", "Answer", "Door", "Handler", "Framework",
    "make_zip", "md5_list", "KEYBOARD_LIMIT", "click_at", "focus_window", "press_drag_release", "set_secret",
    "system_menu", "window_named", "xdotool", "BOOT", "GAME_START_LIMIT", "LOG_LIMIT", "PASSWORD", "Run",
    "copy_launcher", "settle", "wait_for_log", "ARGS", "main",
    "parse_args", "OTP_REFUSED", "totp", "totp_checker", "FRAMEWORK_STEPS", "GAME_VERSION", "LOGIN_OK",
    "SESSION_ID", "STORED", "UNIQUE_ID", "Services", "step_of", "make_tls", "LEDGER", "TRUST_ROOT",
    "UNMANAGED_KEY", "OwnPrefix", "Prefix", "trust_values", "win_path",
]
