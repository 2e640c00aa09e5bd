#!/usr/bin/python3
"""The built window under GTK's dark theme looks exactly as under its light one.

    dark_theme_e2e.py --program build/app/tarvimo [--screenshots FOLDER]

Runs the program twice in a private X server through Qt's GTK platform theme, once with
GTK_THEME=Adwaita and once with GTK_THEME=Adwaita:dark, both times in the same working folder,
and compares the two windows pixel for pixel: the window stands on its light picture, so a dark
desktop must not recolour its captions, boxes, lists or buttons. A theme that never reached the
program would pass that too, so the message box that Start brings up, which keeps the desktop's
look, must differ between the two.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (Failure, die_with_this_script, start_x_server, stop,  # noqa: E402
                        visible_windows)

# Qt's GTK platform theme, as Debian installs it for any architecture.
THEME_PLUGINS = "/usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so"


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
    process = subprocess.Popen([program], cwd=folder, env=env, stdout=log, stderr=log,
                               start_new_session=True, preexec_fn=die_with_this_script)
    try:
        deadline = time.monotonic() + 30

        def wait_for_windows(count):
            while True:
                if process.poll() is not None:
                    raise Failure(f"{program} ended with {process.returncode}")
                if time.monotonic() > deadline:
                    raise Failure(f"no {count} windows within 30 s")
                windows = visible_windows(env, "Tarvimo")
                if len(windows) >= count:
                    return windows
                time.sleep(0.1)

        window = wait_for_windows(1)[0]
        picture = settled_picture(env, window, deadline)
        # Start, in the middle of 开始分割, refuses the empty boxes in a message box.
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "232", "248", "click", "1"],
                       env=env, check=True, timeout=20)
        box = next(w for w in wait_for_windows(2) if w != window)
        return picture, settled_picture(env, box, deadline)
    finally:
        stop(process)


def scenario(program, root, screenshots, log):
    server, display = start_x_server(log)
    try:
        folder = os.path.join(root, "书库")
        os.makedirs(os.path.join(folder, "小说"))
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("QT_", "GTK_", "WAYLAND_", "XAUTHORITY", "DBUS_"))}
        base.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_QPA_PLATFORMTHEME="gtk3",
                    GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"):
            path = os.path.join(root, name.lower())
            os.makedirs(path, mode=0o700)
            base[name] = path
        light, light_box = pictures(program, dict(base, GTK_THEME="Adwaita"), folder, log)
        dark, dark_box = pictures(program, dict(base, GTK_THEME="Adwaita:dark"), folder, log)
        if screenshots:
            for name, picture in (("light", light), ("dark", dark), ("light-box", light_box),
                                  ("dark-box", dark_box)):
                subprocess.run(["convert", "ppm:-", os.path.join(screenshots, f"{name}.png")],
                               input=picture, check=True)
        # The message box is a window of its own, off the picture, and keeps the desktop's
        # look: that the theme changed it shows the dark theme reached the program at all.
        if light_box == dark_box:
            raise Failure("GTK's dark theme did not reach Qt: the message box did not change")
        if light != dark:
            raise Failure("the window under GTK's dark theme differs from the light one")
    finally:
        stop(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--screenshots", metavar="FOLDER",
                        help="save the windows and message boxes as PNGs there")
    args = parser.parse_args()

    missing = [tool for tool in ("Xvfb", "xdotool", "import", "convert")
               if shutil.which(tool) is None]
    if not glob.glob(THEME_PLUGINS):
        missing.append("Qt's GTK platform theme (qt6-gtk-platformtheme)")
    if missing:
        print(f"missing: {', '.join(missing)} (run scripts/setup.sh's installation)",
              file=sys.stderr)
        return 1
    program = os.path.abspath(args.program)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: stopped by a signal"))
    root = tempfile.mkdtemp(prefix="tarvimo-dark-")
    try:
        with open(os.path.join(root, "log.txt"), "w+b") as log:
            try:
                scenario(program, root, args.screenshots and os.path.abspath(args.screenshots),
                         log)
            except Failure as failure:
                log.seek(0)
                print(f"FAIL: {failure}\n{log.read().decode(errors='replace')}", file=sys.stderr)
                return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
