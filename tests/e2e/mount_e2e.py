#!/usr/bin/env python3
"""Runs the built program beside a mount that never answers, as a user with a share whose
server has gone would.

Mounts a FUSE file system that answers no question (stalled_fs.py) in a mount namespace of
its own, so that nothing else on the machine meets it, then starts the program in a private X
server under openbox with the accessibility bus, and checks that the window shows and works:
the drive list offers the stalled mount, a job runs to Done and writes its parts, and picking
the stalled drive leaves the window answering (a screen reader's questions and typing are
answered at once) until the drive is reported as unreadable and the drive list goes back; so
does opening the stalled mount's folder in the folder list, which stays where it was.
Mounting needs root: run as root it must mount, and a failure to mount fails the test; run as
another user it is skipped (exit code 77).

    mount_e2e.py --program PATH
"""

import os
import signal
import subprocess
import sys
import time

import harness
from harness import Failure, wait_for

STALLED_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stalled_fs.py")
# How long the window may take to answer a screen reader or to take typed text while the
# stalled drive is being read: far more than it needs, far less than the drive's wait.
ANSWER_SECONDS = 2.0
# The program's wait for a drive to answer, and room to spare for the report to show.
DRIVE_WAIT_SECONDS = 10.0
COUNT = 10000
UNREADABLE = "无法读取驱动器“{}”。"


def mounted(mount_point):
    """Whether the mount table lists mount_point (read from the table: the mount itself is
    never asked)."""
    with open("/proc/self/mountinfo", "rb") as table:
        return any(line.split()[4] == mount_point.encode() for line in table)


def mount_stalled(mount_point, log):
    """Mounts the stalled file system at mount_point; returns its process."""
    os.makedirs(mount_point)
    process = harness.start([harness.SYSTEM_PYTHON, STALLED_FS, mount_point], log=log)
    try:
        def up():
            if process.poll() is not None:
                raise Failure(f"the stalled file system could not be mounted "
                              f"(exit code {process.returncode})")
            return mounted(mount_point)
        wait_for("the stalled mount", up, 20)
    except BaseException:
        unmount_stalled(process, mount_point)
        raise
    return process


def unmount_stalled(process, mount_point):
    """Ends the file system, which releases whoever still waits on it, and unmounts it."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(10)
    if mounted(mount_point):
        subprocess.run(["umount", "--lazy", mount_point], capture_output=True, timeout=20)


def drive_list(reader, frame):
    return reader.control(frame, "combo box", "驱动器")


def drives_listed(reader, frame):
    """The texts of the drive list's entries, as a screen reader reads them."""
    return [item.name for listing in drive_list(reader, frame) for item in listing]


def drop_down_showing(reader, frame):
    """Whether the drive list's entries are on the screen."""
    reader.listen()
    return any(listing.getState().contains(reader.atspi.STATE_SHOWING)
               for listing in drive_list(reader, frame))


def folder_entries(reader, frame):
    """The folder list's entries as (name, selected), as a screen reader reads them."""
    reader.listen()
    return [(item.name, item.getState().contains(reader.atspi.STATE_SELECTED))
            for item in reader.control(frame, "list", "文件夹")]


def open_folder(screen, reader, frame, name):
    """Opens the folder list's entry of that name with the keyboard, as a user would."""
    entries = folder_entries(reader, frame)
    names = [n for n, _ in entries]
    if name not in names:
        raise Failure(f"the folder list does not show {name}: {names}")
    screen.click(harness.DIR1)  # selects whichever entry lies under the pointer
    selected = wait_for("an entry to be selected", lambda: [
        i for i, (_, chosen) in enumerate(folder_entries(reader, frame)) if chosen], 10)[0]
    steps = names.index(name) - selected
    for _ in range(abs(steps)):
        screen.key("Down" if steps > 0 else "Up")
    screen.key("Return")


def answered_within(what, seconds, ask):
    """Asks once and fails unless the answer came within the given time."""
    started = time.monotonic()
    answer = ask()
    took = time.monotonic() - started
    if took > seconds:
        raise Failure(f"{what} took {took:.1f} s while the stalled drive was being read")
    return answer


def scenario(program, root, log):
    work, source, text = harness.make_folders(root)
    stalled_point = os.path.join(root, "share")
    stalled = mount_stalled(stalled_point, log)
    app = None
    try:
        with harness.x_display(log) as env:
            try:
                reader = harness.ScreenReader()
                app = harness.start_program(program, work, env, log)
                # The old drive list asked the stalled mount for its state before showing the
                # window, and the window never came.
                window = harness.wait_for_windows(app, env)[0]
                screen = harness.Screen(env, window)
                harness.wait_for_status(screen, "Ready", 10)
                frame = reader.wait_for_window()

                def output_folder():
                    return reader.text_of(frame, "输出目录")

                def name_box():
                    return reader.text_of(frame, "分割文件名称")

                drives = drives_listed(reader, frame)
                if stalled_point not in drives:
                    raise Failure(f"the drive list does not offer the stalled mount: {drives}")

                # A job runs as ever.
                screen.type_into(harness.TEXT1, source)
                screen.type_into(harness.TEXT3, str(COUNT))
                screen.type_into(harness.TEXT4, harness.BASE_NAME)
                screen.click(harness.COMMAND2)
                harness.wait_for_status(screen, "Done", 30)
                harness.check_parts(work, text, COUNT, jobs=1)
                text2 = output_folder()

                # Pick the stalled drive: drop the list down, walk to it, press Enter.
                if drop_down_showing(reader, frame):
                    raise Failure("the drive list reads as dropped down before it was clicked")
                screen.click(harness.DRIVE1)
                wait_for("the drive list to drop down",
                         lambda: drop_down_showing(reader, frame), 10)
                screen.key("Home")
                for _ in range(drives.index(stalled_point)):
                    screen.key("Down")
                screen.key("Return")

                # The window keeps answering while the drive is read: a screen reader's
                # question, and text typed into a box.
                answered_within("a screen reader's question", ANSWER_SECONDS, output_folder)
                screen.replace_text(harness.TEXT4, "later")
                wait_for("typed text to reach the box while the drive is read",
                         lambda: name_box() == "later", ANSWER_SECONDS)

                # Then the drive is reported as unreadable, and nothing else changed.
                boxes = [w for w in harness.wait_for_windows(app, env, 2,
                                                             DRIVE_WAIT_SECONDS + 10)
                         if w != window]
                heard = [child.name for application in reader.atspi.Registry.getDesktop(0)
                         if application is not None and application.name == "Tarvimo"
                         for dialog in application if dialog is not None
                         for child in dialog
                         if child is not None and reader.is_a(child, "label")]
                if UNREADABLE.format(stalled_point) not in heard:
                    raise Failure(f"the report reads {heard}")
                screen.key("Return")
                wait_for("the report to close",
                         lambda: boxes[0] not in harness.visible_windows(env), 10)
                if output_folder() != text2:
                    raise Failure("the output folder changed though the drive could not be "
                                  "read")

                # Opening the folder the stalled mount sits on, from the folder list, does not
                # freeze the window either; the list stays where it was.
                open_folder(screen, reader, frame, os.path.basename(root))
                wait_for("the folder list to show the temporary root",
                         lambda: output_folder() == root, 10)
                open_folder(screen, reader, frame, os.path.basename(stalled_point))
                answered_within("a screen reader's question", ANSWER_SECONDS, output_folder)
                screen.replace_text(harness.TEXT4, "again")
                wait_for("typed text to reach the box while the mounted folder is read",
                         lambda: name_box() == "again", ANSWER_SECONDS)
                if output_folder() != root:
                    raise Failure("the output folder moved into a folder that was never read")

                # The file system ends: the thread still waiting on it gets its answer, too
                # late to matter, and the program closes as ever.
                unmount_stalled(stalled, stalled_point)
                harness.close_and_expect_exit(app, env, window)
            finally:
                harness.stop(app)
    finally:
        unmount_stalled(stalled, stalled_point)


def needs_root():
    return None if os.geteuid() == 0 else "mounting the stalled file system needs root"


if __name__ == "__main__":
    # Its own mount namespace keeps the stalled mount from every other program on the machine.
    sys.exit(harness.main(__file__, __doc__, scenario,
                          "the file system, Xvfb, openbox and the program",
                          tools=("Xvfb", "xdotool", "xwininfo", "xprop", "import", "openbox",
                                 "dbus-run-session", "unshare", "umount"), modules=("fusepy",),
                          needs=(("/dev/fuse", os.path.exists("/dev/fuse")),),
                          wrapper=("unshare", "--mount", "--propagation", "private", "--"),
                          skip=needs_root))
