#!/usr/bin/env python3
"""Drives the built program in a private X server as a user would.

Runs the program under openbox in a fresh working folder, clicks and types at the controls'
places, and checks what the user would see and get: an ordinary window that task bars list;
the controls' names and labels as a screen reader finds them on the accessibility bus; the
refusal message box for empty boxes; one job for each press of Start (none for a
double-click's second press or a press during a job), by the part files' bytes; and the red
status column (Done once the job has returned, Ready again five seconds later), whose changes
the screen reader hears. Closing the window must end the program.

    window_e2e.py --program PATH [--screenshot FILE]

--screenshot saves a PNG of the window with its four boxes filled, before Start is pressed.
"""

import os
import re
import sys
import time

import harness
from harness import (BASE_NAME, COMMAND1, COMMAND2, DIR1, DRIVE1, LABEL1, LABEL2, LABEL3, LABEL4,
                     LABEL5, LABEL6, TEXT1, TEXT2, TEXT3, TEXT4, Failure, files_in, wait_for,
                     wait_for_status)

# What a screen reader finds at each place: role, name, and the name of the label naming it.
ACCESSIBLE = {
    TEXT1: ("text", "添加文件", "添加文件："),
    TEXT2: ("text", "输出目录", "输出目录："),
    TEXT3: ("text", "每份分割文件的字数", "每份分割文件的字数："),
    TEXT4: ("text", "分割文件名称", "分割文件名称："),
    LABEL1: ("label", "添加文件：", None),
    LABEL2: ("label", "输出目录：", None),
    LABEL3: ("label", "每份分割文件的字数：", None),
    LABEL4: ("label", "分割文件名称：", None),
    LABEL5: ("status bar", "准备", None),
    LABEL6: ("label", "Tarvimo 项目组 电话：400-000-0000", None),
    COMMAND1: ("push button", "浏览…", None),
    COMMAND2: ("push button", "开始分割", None),
    DRIVE1: ("combo box", "驱动器", None),
    DIR1: ("list", "文件夹", None),
}

TIMER_SECONDS = 5.0
# Qt's double-click interval on a desktop that sets none, as in this private X server.
DOUBLE_CLICK_SECONDS = 0.4
COUNT = 10000


def window_property(env, window, name):
    """The names of the atoms, or the windows, an X property of the window (or of the root
    window, for None) holds."""
    target = ["-root"] if window is None else ["-id", str(window)]
    text = harness.run("xprop", *target, name, env=env).decode().strip()
    # "NAME(ATOM) = A, B", "NAME(WINDOW): window id # 0x1, 0x2", or "NAME:  not found."
    found = re.fullmatch(r"[^(:]+\([^)]+\)(?: =|:)(.*)", text, re.DOTALL)
    if found is None:
        return []
    values = found.group(1).replace("window id #", "")
    return [value.strip() for value in values.split(",") if value.strip()]


def check_ordinary_window(env, window):
    """The window manager treats the window as an ordinary application window: of normal type,
    owned by no other window, listed for task bars and window switchers, movable and closable
    but neither resizable nor maximizable; the window asks for neither a minimise nor a
    maximise button."""
    kind = window_property(env, window, "_NET_WM_WINDOW_TYPE")
    if kind != ["_NET_WM_WINDOW_TYPE_NORMAL"]:
        raise Failure(f"the window's type is {kind}")
    owner = window_property(env, window, "WM_TRANSIENT_FOR")
    if owner:
        raise Failure(f"the window is transient for {owner}")
    listed = [int(w, 16) for w in window_property(env, None, "_NET_CLIENT_LIST")]
    if window not in listed:
        raise Failure(f"the window manager lists {listed}, not the window")
    state = window_property(env, window, "_NET_WM_STATE")
    skipped = [s for s in state if s.startswith("_NET_WM_STATE_SKIP_")]
    if skipped:
        raise Failure(f"task bars and pagers are told to skip the window: {skipped}")
    allowed = set(window_property(env, window, "_NET_WM_ALLOWED_ACTIONS"))
    for needed in ("_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_CLOSE"):
        if needed not in allowed:
            raise Failure(f"{needed} is not allowed: {sorted(allowed)}")
    for refused in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                    "_NET_WM_ACTION_MAXIMIZE_VERT"):
        if refused in allowed:
            raise Failure(f"{refused} is allowed")
    # Motif hints: flags, functions, decorations. Among the decorations bit 0 asks for all of
    # them, bit 5 for a minimise button and bit 6 for a maximise button; openbox draws its own
    # minimise button whatever they say, other window managers follow them.
    hints = [int(v, 16) for v in window_property(env, window, "_MOTIF_WM_HINTS")]
    if len(hints) < 3 or not hints[0] & 2 or hints[2] & (0x01 | 0x20 | 0x40):
        raise Failure(f"the window asks for a minimise or maximise button: {hints}")


def check_accessible(reader, frame):
    """The frame is named after the program, and each control reads as ACCESSIBLE says."""
    if frame.name != "Tarvimo":
        raise Failure(f"the window reads as {frame.name!r}")
    found = reader.by_place(frame)
    for place, (role, name, label) in ACCESSIBLE.items():
        child = found.get(place)
        if child is None:
            raise Failure(f"nothing accessible at {place}")
        if not reader.is_a(child, role) or child.name != name:
            seen = (child.getRoleName(), child.name)
            raise Failure(f"at {place} a screen reader finds {seen}, not {(role, name)}")
        labels = [relation.getTarget(i).name for relation in child.getRelationSet()
                  if relation.getRelationType() == reader.atspi.RELATION_LABELLED_BY
                  for i in range(relation.getNTargets())]
        if labels != ([label] if label else []):
            raise Failure(f"{name} is labelled by {labels}")


def scenario(program, root, log, screenshot):
    work, source, text = harness.make_folders(root)
    if not source.isascii():
        raise Failure(f"the temporary folder {root} cannot be typed")
    source_bytes = harness.read(source)

    app = None
    with harness.x_display(log) as env:
        try:
            reader = harness.ScreenReader()
            app = harness.start_program(program, work, env, log)
            window = harness.the_window(app, env)
            check_ordinary_window(env, window)
            screen = harness.Screen(env, window)
            wait_for_status(screen, "Ready", 10)
            check_accessible(reader, reader.wait_for_window())

            # Start with the boxes empty: the refusal box, and nothing else changes.
            screen.click(COMMAND2)
            boxes = [w for w in harness.wait_for_windows(app, env, 2, 10) if w != window]
            if len(boxes) != 1:
                raise Failure(f"expected one message box, found {boxes}")
            if screen.status() != "Ready":
                raise Failure("a refused start changed the status column")
            screen.key("Return")
            wait_for("the message box to close",
                     lambda: boxes[0] not in harness.visible_windows(env), 10)
            if files_in(work):
                raise Failure(f"a refused start wrote {files_in(work)}")

            screen.type_into(TEXT1, source)
            screen.type_into(TEXT3, str(COUNT))
            screen.type_into(TEXT4, BASE_NAME)
            if screenshot:
                time.sleep(0.5)  # let the last keystrokes paint
                screen.save_png(screenshot)

            pressed = time.monotonic()
            screen.click(COMMAND2)
            # Splitting shows only for as long as this short job runs; job_e2e.py holds a
            # long one.
            wait_for_status(screen, "Done", TIMER_SECONDS - 1)
            reader.wait_to_hear("完成", 5)
            harness.check_parts(work, text, COUNT, jobs=1)

            # A double-click, well after that press: one more job, not two.
            time.sleep(max(0.0, pressed + DOUBLE_CLICK_SECONDS + 0.2 - time.monotonic()))
            screen.double_click(COMMAND2)
            wait_for_status(screen, "Done", TIMER_SECONDS - 1)

            # A press while a long job runs (one part a character) starts none after it.
            long_out = os.path.join(root, "long")
            os.mkdir(long_out)
            screen.replace_text(TEXT2, long_out)
            screen.replace_text(TEXT3, "1")
            first, last = (os.path.join(long_out, f"{BASE_NAME}{k}.txt") for k in (1, len(text)))
            pressed = time.monotonic()
            screen.click(COMMAND2)
            wait_for("the long job to start", lambda: os.path.exists(first), 10)
            screen.click(COMMAND2)
            if os.path.exists(last):
                raise Failure("the long job ended before the second press: make it longer")
            wait_for_status(screen, "Done", 60)

            def ready():
                state = screen.status()
                if state == "Ready" and time.monotonic() < pressed + TIMER_SECONDS:
                    raise Failure("Ready came back before the timer's interval had passed")
                return state == "Ready"

            wait_for("the status column to return to Ready", ready, TIMER_SECONDS + 10)
            reader.heard.clear()
            reader.wait_to_hear("准备", 5)
            # Any job wrongly started by a press would have ended long since.
            harness.check_parts(work, text, COUNT, jobs=2)
            harness.check_parts(long_out, text, 1, jobs=1)

            if harness.read(source) != source_bytes:
                raise Failure("the source file was changed")
            harness.close_and_expect_exit(app, env, window)
        finally:
            harness.stop(app)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario, "Xvfb, openbox and the program",
                          tools=("Xvfb", "xdotool", "xwininfo", "xprop", "import", "convert",
                                 "openbox", "dbus-run-session"), modules=("pyatspi",),
                          pictures=("--screenshot", "save a PNG of the filled window")))
