#!/usr/bin/env python3
"""Runs the built program natively under Wayland, as on a Wayland desktop.

Starts Debian's weston compositor on its headless back end, with run-time files of its own,
inside a D-Bus session of its own with the accessibility bus, and runs the program there
through Qt's Wayland plug-in. From the program's own protocol log (WAYLAND_DEBUG) it checks
what the desktop is told: the app id "tarvimo" that names its desktop entry, the title
"Tarvimo", and a size fixed at 312 × 304. Over the accessibility bus, which works under Wayland
as under X, it fills the boxes, presses Start, and checks that the job ran: Done is announced
and the parts are written. A copy of the program under another file name must still give
the app id "tarvimo". A compositor that cannot start fails the test.

    wayland_e2e.py --program PATH
"""

import os
import re
import shutil
import sys

import harness
from harness import CLIENT_SIZE, Failure, stop, wait_for

SOCKET = "tarvimo-e2e"
APP_ID = "tarvimo"
TITLE = "Tarvimo"
COUNT = 10000


def start_compositor(env, log):
    """Starts weston on its headless back end; returns it once it takes clients."""
    socket = os.path.join(env["XDG_RUNTIME_DIR"], SOCKET)
    compositor = harness.start(
        ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config",
         "--idle-time=0", "--width=800", "--height=600"], env, log)
    try:
        def listening():
            if compositor.poll() is not None:
                raise Failure(f"weston ended with {compositor.returncode}")
            return os.path.exists(socket)
        wait_for("weston to take clients", listening, 20)
    except BaseException:
        stop(compositor)
        raise
    return compositor


class ProtocolLog:
    """What the program told the compositor, read from its WAYLAND_DEBUG output."""

    def __init__(self, path):
        self.path = path

    def requests(self, name):
        """The arguments of every request of that name the program sent, in order."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        # An object reads "xdg_toplevel@24" in older libwayland logs, "xdg_toplevel#24" in newer.
        return re.findall(r"-> \w+[@#]\d+\." + re.escape(name) + r"\((.*)\)", text)

    def app_id(self):
        ids = self.requests("set_app_id")
        return ids[-1].strip('"') if ids else None


def start_logged_program(program, work, env, root, name):
    """Starts the program with its protocol log in a file of its own; returns both."""
    log_path = os.path.join(root, f"{name}.wayland.txt")
    with open(log_path, "wb") as log:
        app = harness.start_program(program, work, dict(env, WAYLAND_DEBUG="client"), log)
    return app, ProtocolLog(log_path)


def check_bounds(protocol):
    """The window's least and greatest sizes are one, and fit its client area: the bounds are
    of the window's geometry, which includes the frame Qt draws around the client area, once Qt
    has told it; Qt 6.4 sent the client area's size instead. Newer Qt sends the frame's bounds
    before the geometry they belong to, so the two are awaited together."""
    size = "{}, {}".format(*CLIENT_SIZE)
    said = {}

    def settled():
        geometries = protocol.requests("set_window_geometry")
        said["framed"] = ", ".join(geometries[-1].split(", ")[2:4]) if geometries else None
        said["bounds"] = [protocol.requests(b)[-1:] for b in ("set_min_size", "set_max_size")]
        least, greatest = said["bounds"]
        return least == greatest and least in ([size], [said["framed"]])
    try:
        wait_for("the window's bounds", settled, 10)
    except Failure:
        raise Failure(f"the window's bounds are {said['bounds']}, for a client area of {size} "
                      f"in a window of {said['framed']}") from None


def check_toplevel(protocol):
    """The window was announced as the desktop entry's, titled, and of a fixed size."""
    wait_for("the window's app id", protocol.app_id, 30)
    if protocol.app_id() != APP_ID:
        raise Failure(f"the app id is {protocol.app_id()!r}, not {APP_ID!r}")
    titles = [t.strip('"') for t in protocol.requests("set_title")]
    if titles[-1:] != [TITLE]:
        raise Failure(f"the window's title is {titles}")
    # The compositor leaves the size to the window; the window draws its client area and any
    # frame of its own around it.
    buffers = wait_for("the window's first buffer",
                       lambda: protocol.requests("create_buffer"), 30)
    check_bounds(protocol)
    width, height = (int(v) for v in buffers[-1].split(", ")[2:4])
    if width < CLIENT_SIZE[0] or height < CLIENT_SIZE[1]:
        raise Failure(f"the window's buffer measures {width}x{height}")


def scenario(program, root, log):
    work, source, text = harness.make_folders(root)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "WAYLAND_", "DISPLAY", "XAUTHORITY"))}
    env.update(WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland")
    compositor = start_compositor(env, log)
    app = renamed = None
    try:
        reader = harness.ScreenReader()
        app, protocol = start_logged_program(program, work, env, root, "tarvimo")
        check_toplevel(protocol)
        frame = reader.wait_for_window(20)
        if frame.name != TITLE:
            raise Failure(f"the window reads as {frame.name!r}")

        # Fill the boxes as assistive technology can, and press Start.
        boxes = {"添加文件": source, "每份分割文件的字数": str(COUNT),
                 "分割文件名称": harness.BASE_NAME}
        if reader.text_of(frame, "输出目录") != work:
            raise Failure("the output folder is not the working folder")
        for name, value in boxes.items():
            box = reader.control(frame, "text", name)
            if not box.queryEditableText().setTextContents(value):
                raise Failure(f"the box {name} took no text")
        start = reader.control(frame, "push button", "开始分割").queryAction()
        press = [i for i in range(start.nActions) if start.getName(i) == "Press"]
        if not press:
            raise Failure("Start offers no Press action")
        start.doAction(press[0])
        reader.wait_to_hear("完成", 30)
        harness.check_parts(work, text, COUNT, jobs=1)

        # The desktop entry's name, whatever the program's file is called.
        copy = os.path.join(root, "novel-splitter")
        shutil.copy2(program, copy)
        renamed, renamed_protocol = start_logged_program(copy, work, env, root, "renamed")
        wait_for("the renamed program's app id", renamed_protocol.app_id, 30)
        if renamed_protocol.app_id() != APP_ID:
            raise Failure(f"run as novel-splitter the app id is {renamed_protocol.app_id()!r}")
    finally:
        stop(renamed)
        stop(app)
        stop(compositor)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario, "weston",
                          tools=("weston", "dbus-run-session"), modules=("pyatspi",)))
