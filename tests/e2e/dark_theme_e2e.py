#!/usr/bin/python3
"""The built window under GTK's dark theme looks exactly as under its light one.

    dark_theme_e2e.py --program build/app/tarvimo [--screenshots FOLDER]

Runs the program twice, each time in a private X server of its own, through Qt's GTK platform
theme, once with GTK_THEME=Adwaita and once with GTK_THEME=Adwaita:dark, both times in the same
working folder, and compares the two windows pixel for pixel: the window stands on its light
picture, so a dark desktop must not recolour its captions, boxes, lists or buttons. Only the
selected folder's row may differ: newer Qt reads the light theme's selection colour from GTK,
and the window keeps a light desktop's own colours. A theme that never reached the program would
pass that too, so the message box that Start brings up, which keeps the desktop's look, must
differ between the two.
"""

import glob
import os
import subprocess
import sys
import time

import harness
from harness import CLIENT_SIZE, COMMAND2, DIR1, Failure

# Qt's GTK platform theme, as Debian installs it for any architecture.
THEME_PLUGINS = "/usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so"
# The most a row of the folder list measures from top to bottom.
ROW_HEIGHT = 24


def settled_picture(env, window, deadline):
    """The window as a PPM once two pictures in a row are equal: it has painted and settled."""
    shots = [b"", b"-"]
    while shots[-1] != shots[-2]:
        if time.monotonic() > deadline:
            raise Failure("the window kept changing")
        time.sleep(0.3)
        shots.append(subprocess.run(["import", "-window", str(window), "ppm:-"], env=env,
                                    capture_output=True, timeout=20).stdout)
    return shots[-1]


def differing_pixels(one, other):
    """The places (x, y) where two pictures of the window, as PPMs, differ."""
    width, height = CLIENT_SIZE
    # import writes 16-bit samples where the display has them; the pixel data ends the file.
    size = len(one) // (width * height) // 3 * 3
    if len(one) != len(other) or size not in (3, 6):
        raise Failure(f"pictures of {len(one)} and {len(other)} bytes for {width}x{height}")
    first, second = one[-size * width * height:], other[-size * width * height:]
    return [(at % width, at // width) for at in range(width * height)
            if first[size * at:size * at + size] != second[size * at:size * at + size]]


def only_the_selected_row(places):
    """Whether the places all lie in the folder list, in one band no taller than a row."""
    if not places:
        return True
    left, top, width, height = DIR1
    inside = all(left <= x < left + width and top <= y < top + height for x, y in places)
    rows = {y for _, y in places}
    return inside and max(rows) - min(rows) < ROW_HEIGHT


def pictures(program, env, folder, log):
    """Starts program in folder; returns its window and then the message box that Start with
    four empty boxes brings up, each as a PPM."""
    app = harness.start_program(program, folder, env, log)
    try:
        deadline = time.monotonic() + 30
        window = harness.wait_for_windows(app, env)[0]
        picture = settled_picture(env, window, deadline)
        # Start, with its four boxes empty, refuses them in a message box.
        x, y = COMMAND2[0] + COMMAND2[2] // 2, COMMAND2[1] + COMMAND2[3] // 2
        harness.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click",
                    "1", env=env)
        box = next(w for w in harness.wait_for_windows(app, env, 2, deadline - time.monotonic())
                   if w != window)
        return picture, settled_picture(env, box, deadline)
    finally:
        harness.stop(app)


def scenario(program, root, log, screenshots):
    folder = os.path.join(root, "书库")
    os.makedirs(os.path.join(folder, "小说"))
    shots = {}
    for theme in ("Adwaita", "Adwaita:dark"):
        # A fresh server for each, so that neither run meets the other's leftovers: the
        # pointer still over Start, say.
        with harness.x_display(log, window_manager=False) as x_env:
            # Qt's GTK theme, and neither the session's bus nor the accessibility bridge on it.
            env = {k: v for k, v in x_env.items() if not k.startswith(("GTK_", "DBUS_"))}
            env.update(QT_QPA_PLATFORMTHEME="gtk3", NO_AT_BRIDGE="1", GTK_THEME=theme)
            shots[theme] = pictures(program, env, folder, log)
    (light, light_box), (dark, dark_box) = shots["Adwaita"], shots["Adwaita:dark"]
    if screenshots:
        for name, picture in (("light", light), ("dark", dark), ("light-box", light_box),
                              ("dark-box", dark_box)):
            harness.save_png(picture, os.path.join(screenshots, f"{name}.png"))
    # The message box is a window of its own, off the picture, and keeps the desktop's look:
    # that the theme changed it shows the dark theme reached the program at all.
    if light_box == dark_box:
        raise Failure("GTK's dark theme did not reach Qt: the message box did not change")
    changed = differing_pixels(light, dark)
    if not only_the_selected_row(changed):
        raise Failure("the window under GTK's dark theme differs from the light one at "
                      f"{len(changed)} pixels, from {min(changed)} to {max(changed)}")


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario, "Xvfb and the program",
                          tools=("Xvfb", "xdotool", "import", "convert", "dbus-run-session"),
                          needs=(("Qt's GTK platform theme (qt6-gtk-platformtheme)",
                                  bool(glob.glob(THEME_PLUGINS))),),
                          pictures=("--screenshots",
                                    "save the windows and message boxes as PNGs in this folder")))
