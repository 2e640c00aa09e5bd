#!/usr/bin/python3
"""The built window under GTK's dark theme looks as light as under its light one.

    dark_theme_e2e.py --program build/app/tarvimo [--screenshots FOLDER]

Runs the program twice, each time in a private X server of its own, through Qt's GTK platform
theme, once with GTK_THEME=Adwaita and once with GTK_THEME=Adwaita:dark, both times in the same
working folder, and compares the two windows: the window stands on its light picture, so a
dark desktop must not recolour its captions, boxes, lists or buttons. Outside the boxes, lists
and buttons the two are the same pixel for pixel (the picture, the captions, the status column);
inside each, the dark run is as light as the light run, and its text as dark. They need not be
the same there: the window keeps a light desktop's own colours, which newer Qt reads from GTK
(Adwaita's frames, its blue for the selected folder), and takes Qt's own light colours on a
dark desktop. A theme that never reached the program would pass that too, so the message box
that Start brings up, which keeps the desktop's look, must differ between the two.
"""

import glob
import os
import subprocess
import sys
import time

import harness
from harness import (CLIENT_SIZE, COMMAND1, COMMAND2, DIR1, DRIVE1, TEXT1, TEXT2, TEXT3, TEXT4,
                     Failure)

# Qt's GTK platform theme, as Debian installs it for any architecture.
THEME_PLUGINS = "/usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so"
# The controls that take the desktop's colours where it is light, by name; each with the frame
# its style draws around it.
CONTROLS = {"添加文件": TEXT1, "输出目录": TEXT2, "每份分割文件的字数": TEXT3,
            "分割文件名称": TEXT4, "浏览…": COMMAND1, "开始分割": COMMAND2, "驱动器": DRIVE1,
            "文件夹": DIR1}
FRAME = 2
# How far, of 255, a control's mean grey may fall from the light run's.
GREY_MARGIN = 16


def pixels(ppm):
    """The pixel data of a picture of the window, a PPM, and the bytes each pixel takes."""
    width, height = CLIENT_SIZE
    # import writes 16-bit samples where the display has them; the pixel data ends the file.
    size = len(ppm) // (width * height) // 3
    if size not in (1, 2):
        raise Failure(f"a picture of {len(ppm)} bytes for {width}x{height}")
    return ppm[-3 * size * width * height:], 3 * size


def greys(ppm):
    """The grey of every pixel of a picture of the window, row by row."""
    data, pixel = pixels(ppm)
    size = pixel // 3
    return [(data[at] * 299 + data[at + size] * 587 + data[at + 2 * size] * 114) // 1000
            for at in range(0, len(data), pixel)]


def in_a_control(x, y):
    return any(left - FRAME <= x < left + width + FRAME
               and top - FRAME <= y < top + height + FRAME
               for left, top, width, height in CONTROLS.values())


def check_as_light(light, dark):
    """Outside the controls the pictures are the same; inside, the dark one is as light."""
    width, height = CLIENT_SIZE
    if len(light) != len(dark):
        raise Failure("the two pictures of the window differ in size")
    light_grey, dark_grey = greys(light), greys(dark)
    (first, pixel), (second, _) = pixels(light), pixels(dark)
    outside = [(at % width, at // width) for at in range(width * height)
               if first[pixel * at:pixel * (at + 1)] != second[pixel * at:pixel * (at + 1)]
               and not in_a_control(at % width, at // width)]
    if outside:
        raise Failure(f"under GTK's dark theme {len(outside)} pixels outside the boxes, lists and "
                      f"buttons differ from the light theme's, {outside[:5]} among them")
    for name, (left, top, w, h) in CONTROLS.items():
        places = [y * width + x for y in range(top, top + h) for x in range(left, left + w)]
        mean_light = sum(light_grey[at] for at in places) / len(places)
        mean_dark = sum(dark_grey[at] for at in places) / len(places)
        if mean_dark < mean_light - GREY_MARGIN:
            raise Failure(f"{name} is darker under GTK's dark theme: a mean grey of "
                          f"{mean_dark:.0f}, against {mean_light:.0f} under the light one")
        # Its text, the darkest of it, as dark: a dark theme's light text on a light ground
        # would leave the mean as it was.
        ink_light, ink_dark = (sorted(grey[at] for at in places)[len(places) // 20]
                               for grey in (light_grey, dark_grey))
        if ink_dark > ink_light + GREY_MARGIN:
            raise Failure(f"{name}'s text is lighter under GTK's dark theme: a grey of "
                          f"{ink_dark}, against {ink_light} under the light one")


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
    check_as_light(light, dark)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario, "Xvfb and the program",
                          tools=("Xvfb", "xdotool", "import", "convert", "dbus-run-session"),
                          needs=(("Qt's GTK platform theme (qt6-gtk-platformtheme)",
                                  bool(glob.glob(THEME_PLUGINS))),),
                          pictures=("--screenshots",
                                    "save the windows and message boxes as PNGs in this folder")))
