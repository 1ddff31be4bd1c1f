"""Real X input (xdotool) into the launcher's windows, as a player gives it:
keys, the mouse, and the X input focus that keys need."""
import re
import subprocess
import time

KEYBOARD_LIMIT = 30  # seconds a window may take to appear: a safety net only


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), check=True, capture_output=True, text=True,
                          timeout=KEYBOARD_LIMIT).stdout


def window_named(title, present=True):
    """The X window of the visible top-level titled title, which must be the
    only one; with present False, waits until there is none."""
    deadline = time.monotonic() + KEYBOARD_LIMIT
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                               capture_output=True, text=True, timeout=KEYBOARD_LIMIT).stdout.split()
        if len(found) > 1:
            raise AssertionError("%d windows titled %r: another launcher still runs" % (len(found), title))
        if bool(found) == present:
            return found[0] if found else None
        if time.monotonic() > deadline:
            raise AssertionError("window %r %s" % (title, "never came" if present else "never went"))
        time.sleep(0.05)


def focus_window(title):
    """Gives the X input focus to the window titled title (real keys reach
    a window only then) and returns it."""
    window = window_named(title)
    xdotool("windowfocus", "--sync", window)
    return window


def press_drag_release(start, end):
    """The left button pressed at start, dragged to end and released there
    (screen points)."""
    xdotool("mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
    xdotool("mousemove", "--sync", str(end[0]), str(end[1]), "mouseup", "1")


def click_at(point):
    xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", "1")


def system_menu(key):
    """Opens the launcher's system menu with Alt+Space and presses key there
    (an item's mnemonic)."""
    form = window_named("Kestrune")
    xdotool("windowfocus", "--sync", form)
    xdotool("key", "alt+space")
    time.sleep(0.3)  # the menu grabs the keyboard once it is up
    xdotool("key", key)


def set_secret(secret):
    """Sets the current account's one-time code secret through the dialog:
    the system menu's "One-time code secret...", the secret typed, Save."""
    system_menu("o")
    dialog = window_named("One-time code secret")
    xdotool("windowfocus", "--sync", dialog)
    xdotool("type", "--delay", "15", secret)
    xdotool("key", "Return")
    window_named("One-time code secret", present=False)
