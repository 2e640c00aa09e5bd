#!/usr/bin/env python3
"""Listens, as a dock does, to what the built program tells the task bar during a long job.

The source lies on the harness's held FUSE file system (held_source_fs.py), told to answer every
read slowly, so the job takes seconds, as on a slow USB stick. On the test's private session
bus, the launcher-entry Update signals for tarvimo.desktop must show the bar from the press,
rise while the job runs (through values between nothing and the whole, never back), reach the
whole, and the last must hide it; no more than ten come a second. The job's parts are whole.

    launcher_e2e.py --program PATH

Needs FUSE: as root a mount that fails is a failure; otherwise the test is skipped (exit
code 77).
"""

import os
import sys
import time

import harness
from harness import COMMAND2, Failure, wait_for, wait_for_status
from job_e2e import COUNT, Program

SOURCE_CHARACTERS = 1000000
# How long each read of the source takes: the job then lasts some seconds.
SLOW_READ_MS = 100
INTERFACE = "com.canonical.Unity.LauncherEntry"
APPLICATION = "application://tarvimo.desktop"
PATH_PREFIX = "/com/canonical/unity/launcherentry/"
# The program's own bound, launcher_entry.h's updateInterval, as a rate.
MOST_UPDATES_A_SECOND = 10


class Dock:
    """Hears every Update on the session bus, as a dock does, with the time it came."""

    def __init__(self):
        # Imported here, inside the private session.
        from gi.repository import Gio, GLib
        self.context = GLib.MainContext.default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.heard = []  # (seconds, path, application, properties)
        self.subscription = self.bus.signal_subscribe(
            None, INTERFACE, "Update", None, None, Gio.DBusSignalFlags.NONE, self._update)

    def _update(self, _bus, _sender, path, _interface, _member, parameters):
        application, properties = parameters.unpack()
        self.heard.append((time.monotonic(), path, application, properties))

    def listen(self):
        while self.context.pending():
            self.context.iteration(False)
        return self.heard

    def close(self):
        self.bus.signal_unsubscribe(self.subscription)


def check_updates(heard, pressed):
    """The updates of one job, heard from the press on: the bar's whole life."""
    if len(heard) < 3:
        raise Failure(f"only {len(heard)} updates came during the job")
    for _, path, application, properties in heard:
        if not path.startswith(PATH_PREFIX) or application != APPLICATION:
            raise Failure(f"an update from {path} for {application!r}")
        if not isinstance(properties.get("progress"), float) or \
                not isinstance(properties.get("progress-visible"), bool):
            raise Failure(f"an update carries {properties!r}")
    shown = [properties["progress"] for _, _, _, properties in heard[:-1]]
    print(f"{len(heard)} updates: {', '.join(f'{p:.3f}' for p in shown)}, then hidden")
    if not all(properties["progress-visible"] for _, _, _, properties in heard[:-1]):
        raise Failure("the bar was hidden before the job ended")
    if heard[-1][3]["progress-visible"]:
        raise Failure("the last update leaves the bar shown")
    if any(later <= earlier for earlier, later in zip(shown, shown[1:])):
        raise Failure("the bar did not rise at each update")
    if shown[-1] != 1.0:
        raise Failure(f"the bar ended at {shown[-1]}, not at the whole")
    if not any(0.0 < p < 1.0 for p in shown):
        raise Failure("no update came while the job was under way")
    seconds = heard[-1][0] - pressed
    # Two more than the ticks: the first at the press, the hiding one at the end.
    if len(heard) > seconds * MOST_UPDATES_A_SECOND + 2:
        raise Failure(f"{len(heard)} updates in {seconds:.1f} s")


def scenario(program, root, log):
    work = os.path.join(root, "work")
    out = os.path.join(root, "out")
    os.makedirs(work)
    os.makedirs(out)
    text = harness.source_text(SOURCE_CHARACTERS)
    _, fs = harness.held_source(root, text, ["santi.txt"], log)
    dock = Dock()
    try:
        with harness.x_display(log) as env:
            run = Program(program, work, env, log, fs.path("santi.txt"), out)
            try:
                if dock.listen():
                    raise Failure("updates came before the job")
                fs.command(f"slow {SLOW_READ_MS}")
                run.screen.click(COMMAND2)
                pressed = time.monotonic()
                wait_for_status(run.screen, "Done", 120)
                took = time.monotonic() - pressed
                print(f"the job took {took:.1f} s")
                # The hiding update goes before the window shows Done.
                wait_for("the bar to be hidden",
                         lambda: dock.listen() and not dock.heard[-1][3]["progress-visible"], 10)
                heard = list(dock.listen())
                check_updates(heard, pressed)
                harness.check_parts(out, text, COUNT)
                harness.close_and_expect_exit(run.process, env, run.window, " after the job")
                if dock.listen() != heard:
                    raise Failure("updates came after the job")
            finally:
                harness.stop(run.process)
    finally:
        dock.close()
        fs.close()
    return 0


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario,
                          "Xvfb, openbox, the file system and the program",
                          tools=("Xvfb", "xdotool", "xwininfo", "xprop", "import",
                                 "openbox", "dbus-run-session", "fusermount"),
                          modules=("gi", "fusepy")))
