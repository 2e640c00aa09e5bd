#!/usr/bin/env python3
"""Drives the built program through long jobs in a private X server, as window_e2e.py does.

The source lies on a small FUSE file system (held_source_fs.py) whose reads the test holds,
so a job lasts as long as the test wants: ten seconds for the first. While it is held, the
status column shows 正在分割 at once, the window repaints a part of it uncovered by another
window, a screen reader's query is answered within a second all along, typing and clicks are
dropped, and nothing but the column looks other than after the job; released, the job ends in
完成 with exactly one job's parts. Then twice more with the job held in the middle of a part:
closing the window, and SIGTERM, end the program promptly (the held read is answered, and the
rest slowly, as by a slow medium on which the whole job would take seconds more), the part in
progress is back as it was before the job, the parts before it are whole, the later ones
untouched, and so is the source.

    job_e2e.py --program PATH [--screenshot FILE]

--screenshot saves a PNG of the window during the held job. Needs FUSE: as root a mount that
fails is a failure; otherwise the test is skipped (exit code 77).
"""

import ctypes
import ctypes.util
import os
import signal
import subprocess
import sys
import time

import harness
from harness import (BASE_NAME, COMMAND1, COMMAND2, LABEL5, TEXT1, TEXT2, TEXT3, TEXT4, Failure,
                     read, stop, wait_for, wait_for_status)

# A Chinese novel in GB18030, cut into parts longer than the program's reading buffer, so that
# a part is written over several reads and a held read leaves one half-written.
SOURCE_CHARACTERS = 3000000
COUNT = 100000
HELD_PART = 4  # the part the held read falls in
EARLIER = "旧的内容\r\n".encode("gb18030")  # what every part file holds before the jobs that stop
# How long each read takes once a stopped job's held read is let go; some forty reads are left.
SLOW_READ_MS = 100
# How long the held job lasts before the test lets it end.
JOB_SECONDS = 10
# The window must answer within this many seconds; generous next to what it takes.
PROMPT = 1.0


def part_path(folder, k):
    return os.path.join(folder, f"{BASE_NAME}{k}.txt")


def cover(env, screen):
    """Lays another window over the status column; returns its process."""
    x = screen.left + LABEL5[0] - 20
    y = screen.top + LABEL5[1] - 20
    return harness.start(["display", "-geometry", f"+{x}+{y}", "-size", "90x180",
                          "xc:#00ff00"], env, subprocess.DEVNULL)


def status_pixels(screen):
    width, rgb = screen.capture()
    rows = []
    for y in range(LABEL5[1], LABEL5[1] + LABEL5[3]):
        at = (y * width + LABEL5[0]) * 3
        rows.append(rgb[at:at + LABEL5[2] * 3])
    return b"".join(rows)


def all_but_status(screen):
    """The client area's pixels with the status column blanked out."""
    width, rgb = screen.capture()
    rgb = bytearray(rgb)
    for y in range(LABEL5[1], LABEL5[1] + LABEL5[3]):
        at = (y * width + LABEL5[0]) * 3
        rgb[at:at + LABEL5[2] * 3] = bytes(LABEL5[2] * 3)
    return bytes(rgb)


class ColumnWatcher:
    """Reads the status column straight from the X server, far faster than a screenshot, to
    time how soon a state shows."""

    def __init__(self, screen):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.x11.XOpenDisplay(screen.env["DISPLAY"].encode())
        if not self.connection:
            raise Failure("cannot open the display")
        self.root = self.x11.XDefaultRootWindow(self.connection)
        self.left = screen.left + LABEL5[0]
        self.top = screen.top + LABEL5[1]

    def lines_with_ink(self):
        """Which of the column's five lines carry red ink."""
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = self.x11.XGetImage(self.connection, self.root, self.left, self.top, LABEL5[2],
                                   LABEL5[3], all_planes, z_pixmap)
        if not image:
            raise Failure("the X server gave no picture of the column")
        try:
            lines = []
            for line in range(5):
                red = 0
                for y in range(line * harness.STATUS_LINE_HEIGHT,
                               min((line + 1) * harness.STATUS_LINE_HEIGHT, LABEL5[3])):
                    for x in range(LABEL5[2]):
                        pixel = self.x11.XGetPixel(image, x, y)
                        red += harness.is_status_red(pixel >> 16 & 255, pixel >> 8 & 255,
                                                     pixel & 255)
                lines.append(red >= harness.INK_PIXELS)
            return lines
        finally:
            self.x11.XDestroyImage(image)

    def shows(self, state):
        return harness.state_of(self.lines_with_ink()) == state

    def close(self):
        self.x11.XCloseDisplay(self.connection)


class Program:
    """One run of the program with its window found and its boxes filled."""

    def __init__(self, program, work, env, log, source, out):
        self.env = env
        self.process = harness.start_program(program, work, env, log)
        self.window = harness.the_window(self.process, env)
        self.screen = harness.Screen(env, self.window)
        wait_for_status(self.screen, "Ready", 10)
        self.screen.type_into(TEXT1, source)
        self.screen.replace_text(TEXT2, out)
        self.screen.type_into(TEXT3, str(COUNT))
        self.screen.type_into(TEXT4, BASE_NAME)

    def start_held_job(self, fs, hold_from):
        """Presses Start with reads held from hold_from on; returns the seconds until the
        column showed Splitting."""
        fs.command(f"hold {hold_from}")
        column = ColumnWatcher(self.screen)
        try:
            if not column.shows("Ready"):
                raise Failure("the column does not read Ready before the press")
            self.screen.click(COMMAND2)
            # Timed from the click's return, by a tight poll: wait_for's steps are too coarse.
            pressed = time.monotonic()
            while not column.shows("Splitting"):
                if time.monotonic() > pressed + 5:
                    raise Failure("the status column did not show Splitting")
            shown = time.monotonic() - pressed
        finally:
            column.close()
        fs.wait_until_held(30)
        return shown

    def end(self, seconds):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None


def held_offset(pieces):
    """The offset in the source of the middle of the held part."""
    return sum(len(p) + 2 for p in pieces[:HELD_PART - 1]) + len(pieces[0]) // 2


def long_job(program, work, env, log, fs, reader, source, out, text, screenshot):
    """A held job: the window lives through it; released, it ends with one job's parts."""
    run = Program(program, work, env, log, source, out)
    try:
        reader.heard.clear()
        started = time.monotonic()
        shown = run.start_held_job(fs, held_offset(pieces_of(text)))
        print(f"正在分割 showed {shown * 1000:.0f} ms after the click")
        if shown > PROMPT:
            raise Failure(f"正在分割 took {shown:.1f} s to show")

        # A screen reader asks for the window's controls and the column's name.
        asked = time.monotonic()
        frame = reader.window()
        if frame is None:
            raise Failure("the window is not on the accessibility bus")
        status = reader.at(frame, LABEL5).name
        answered = time.monotonic() - asked
        print(f"a screen reader's query was answered in {answered * 1000:.0f} ms")
        if answered > PROMPT:
            raise Failure(f"a screen reader waited {answered:.1f} s")
        if status != "正在分割":
            raise Failure(f"a screen reader hears {status!r} during the job")
        reader.wait_to_hear("正在分割", 5)

        # Uncovered, the column is drawn again as it was.
        before = status_pixels(run.screen)
        covering = cover(env, run.screen)
        try:
            wait_for("another window over the column",
                     lambda: status_pixels(run.screen) != before, 10)
        finally:
            stop(covering)
        uncovered = time.monotonic()
        wait_for("the column to be drawn again", lambda: status_pixels(run.screen) == before,
                 10)
        print(f"the uncovered column was drawn again within "
              f"{(time.monotonic() - uncovered) * 1000:.0f} ms (screen polled)")
        if screenshot:
            run.screen.save_png(screenshot)
        # Nothing is greyed or disabled for the job: but for the column, the window looks as
        # it does after it, with the pointer on Start in both.
        during = all_but_status(run.screen)

        # Typing, a second Start and Browse during the job: all dropped.
        run.screen.type_into(TEXT4, "zz")
        run.screen.click(COMMAND2)
        run.screen.click(COMMAND1)
        if len(harness.visible_windows(env)) != 1:
            raise Failure("a click during the job opened a window")

        # The job lasts JOB_SECONDS at least, the window answering and showing Splitting all
        # along (a window manager calls a window that has not answered for some seconds hung).
        column = ColumnWatcher(run.screen)
        slowest = 0.0

        def answering_until_the_end():
            nonlocal slowest
            asked = time.monotonic()
            name = reader.at(reader.window(), LABEL5).name
            slowest = max(slowest, time.monotonic() - asked)
            if slowest > PROMPT or name != "正在分割" or not column.shows("Splitting"):
                raise Failure(f"{time.monotonic() - started:.1f} s into the job the window "
                              f"took {slowest:.1f} s to answer, or did not show Splitting")
            return time.monotonic() - started >= JOB_SECONDS

        try:
            wait_for("the held job's end", answering_until_the_end, JOB_SECONDS + 10)
        finally:
            column.close()
        print(f"through {JOB_SECONDS} s of the job a screen reader's query took at most "
              f"{slowest * 1000:.0f} ms")
        fs.command("free")
        wait_for_status(run.screen, "Done", 60)
        reader.wait_to_hear("完成", 5)
        name = reader.at(reader.window(), TEXT4).queryText().getText(0, -1)
        if name != BASE_NAME:
            raise Failure(f"typing during the job left {name!r} in the name box")
        if len(harness.visible_windows(env)) != 1:
            raise Failure("a click during the job opened a window after it")
        harness.check_parts(out, text, COUNT)
        run.screen.point_at(COMMAND2)
        wait_for("the window outside the column to look as during the job",
                 lambda: all_but_status(run.screen) == during, 10)

        harness.close_and_expect_exit(run.process, env, run.window, " after the job")
    finally:
        stop(run.process)


def pieces_of(text):
    return [text[i:i + COUNT].encode("gb18030") for i in range(0, len(text), COUNT)]


def stopped_job(program, work, env, log, fs, source, out, text, how):
    """A held job in the middle of a part, ended by closing the window or by SIGTERM."""
    pieces = pieces_of(text)
    for k in range(1, len(pieces) + 1):
        with open(part_path(out, k), "wb") as f:
            f.write(EARLIER)
    run = Program(program, work, env, log, source, out)
    try:
        run.start_held_job(fs, held_offset(pieces))
        # The program has written what it read: the parts before, and half of the held one.
        wait_for("the part in progress to be half-written",
                 lambda: len(EARLIER) < os.path.getsize(part_path(out, HELD_PART)), 10)
        check_parts_before = [read(part_path(out, k)) for k in range(1, HELD_PART)]
        if check_parts_before != [EARLIER + p + b"\r\n" for p in pieces[:HELD_PART - 1]]:
            raise Failure("the parts before the held one are not whole")

        asked = time.monotonic()
        if how == "close":
            harness.close_window(env["DISPLAY"], run.window)
        else:
            run.process.send_signal(signal.SIGTERM)
        # The window goes while the job still waits on its read: it never waits for the job.
        wait_for("the window to go while the job's read is held",
                 lambda: not harness.visible_windows(env), PROMPT)
        if run.process.poll() is not None:
            raise Failure(f"{how} ended the program before the job had stopped")
        # From now on the medium answers, slowly: the rest of the source would take seconds.
        fs.command(f"slow {SLOW_READ_MS}")
        code = run.end(10)
        took = time.monotonic() - asked
        print(f"{how}: the program ended {took * 1000:.0f} ms after being asked, with {code}")
        if code is None:
            raise Failure(f"{how} during a job did not end the program")
        if code != 0:
            raise Failure(f"{how} during a job ended the program with {code}")
        if took > 2 * PROMPT:
            raise Failure(f"{how} during a job took {took:.1f} s to end the program")
        harness.check_parts(out, text, COUNT, earlier=EARLIER, done=HELD_PART - 1)
    finally:
        stop(run.process)
        fs.command("free")


def scenario(program, root, log, screenshot):
    work = os.path.join(root, "work")
    os.makedirs(work)
    text = harness.source_text(SOURCE_CHARACTERS)
    if len(pieces_of(text)) <= HELD_PART:
        raise Failure("the source is too short for the held part")
    runs = ("long", "close", "sigterm")
    backing, fs = harness.held_source(root, text, [f"{name}.txt" for name in runs], log)
    source_bytes = read(backing)
    try:
        with harness.x_display(log) as env:
            reader = harness.ScreenReader()
            for name in runs:
                out = os.path.join(root, f"out-{name}")
                os.makedirs(out)
                source = fs.path(f"{name}.txt")
                if name == "long":
                    long_job(program, work, env, log, fs, reader, source, out, text, screenshot)
                else:
                    stopped_job(program, work, env, log, fs, source, out, text, name)
                if read(source) != source_bytes or read(backing) != source_bytes:
                    raise Failure("the source was changed")
    finally:
        fs.close()
    return 0


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario,
                          "Xvfb, openbox, the file system and the program",
                          tools=("Xvfb", "xdotool", "xwininfo", "xprop", "import", "convert",
                                 "display", "openbox", "dbus-run-session", "fusermount"),
                          modules=("pyatspi", "fusepy"),
                          pictures=("--screenshot", "save a PNG of the held job")))
