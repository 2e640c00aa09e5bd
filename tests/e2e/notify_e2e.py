#!/usr/bin/env python3
"""What a reader in another window is told when a long job of the built program ends.

On the test's private session bus a notification service of the test's own records every
Notify call. The source lies on the harness's held FUSE file system (held_source_fs.py).
A job that ends while the window is active is told nothing (the column says it); one that ends
while another window has the focus gets exactly one notification, 分割完成 with the source's
name, the number of parts and the folder, under the program's icon and desktop entry, and the
window asks the task bar for attention (the urgency hint) until it is activated; a failed one
gets 分割失败 with the reason its message box gives. With no service on the bus, or no bus at
all, the job ends as before and the program says nothing. Last, a real notification daemon
(dunst) started on the private bus shows the 分割完成 notification.

    notify_e2e.py --program PATH [--screenshot FILE]

--screenshot saves a PNG of the whole screen with dunst's notification. Needs FUSE: as root a
mount that fails is a failure; otherwise the test is skipped (exit code 77).
"""

import os
import subprocess
import sys
import tempfile

import harness
from harness import BASE_NAME, COMMAND2, TEXT2, Failure, wait_for, wait_for_status
from job_e2e import COUNT, Program

SOURCE_CHARACTERS = 3 * COUNT
PARTS = 3
SLOW_READ_MS = 20
SERVICE = "org.freedesktop.Notifications"
SERVICE_PATH = "/org/freedesktop/Notifications"
SERVICE_XML = f"""
<node><interface name="{SERVICE}">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
</interface></node>"""
# A session bus that activates no service: what a desktop without a notification daemon has.
BARE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*"/><allow own="*"/></policy>
</busconfig>"""


class NotificationService:
    """Owns the service's name on the session bus and records each Notify's arguments."""

    def __init__(self):
        # Imported here, inside the private session.
        from gi.repository import Gio, GLib
        self.gio = Gio
        self.context = GLib.MainContext.default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.taken = []
        interface = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML).interfaces[0]
        self.object = self.bus.register_object(SERVICE_PATH, interface, self._call)
        self.owned = None
        self.name = Gio.bus_own_name_on_connection(
            self.bus, SERVICE, Gio.BusNameOwnerFlags.NONE,
            lambda *_: setattr(self, "owned", True), lambda *_: setattr(self, "owned", False))
        wait_for("the service's name", lambda: self.listen() or self.owned is not None, 10)
        if not self.owned:
            raise Failure(f"another service holds {SERVICE}")

    def _call(self, _bus, _sender, _path, _interface, method, parameters, invocation):
        from gi.repository import GLib
        self.taken.append(parameters.unpack())
        invocation.return_value(GLib.Variant("(u)", (len(self.taken),)))

    def listen(self):
        while self.context.pending():
            self.context.iteration(False)
        return False

    def notifications(self):
        self.listen()
        return list(self.taken)

    def close(self):
        self.gio.bus_unown_name(self.name)
        self.bus.unregister_object(self.object)
        self.listen()


def other_window(env, log, screen):
    """Another program's window, beside the program's so that the status column stays in
    sight."""
    process = harness.start(["xmessage", "elsewhere"], env, log)
    found = wait_for("the other window", lambda: harness.visible_windows(env, "xmessage"), 10)
    x = 0 if screen.left >= 200 else screen.left + harness.CLIENT_SIZE[0] + 20
    harness.run("xdotool", "windowmove", "--sync", str(found[0]), str(x), "0", env=env)
    return process, found[0]


def activate(env, window):
    harness.run("xdotool", "windowactivate", "--sync", str(window), env=env)


def asks_for_attention(env, window):
    """Whether the window bears the urgency hint, or the state that stands for it."""
    said = harness.run("xprop", "-id", str(window), "WM_HINTS", "_NET_WM_STATE", env=env)
    return b"urgency" in said.lower() or b"_NET_WM_STATE_DEMANDS_ATTENTION" in said


def job_out_of_sight(run, fs, env, other, before=lambda: None):
    """Presses Start with the source's reads held, goes to the other window, and lets the job
    run on slowly."""
    wait_for_status(run.screen, "Ready", 10)
    run.start_held_job(fs, 0)
    activate(env, other)
    before()
    fs.command(f"slow {SLOW_READ_MS}")


def message_box_text(reader):
    """The text of the message box the program shows, as a screen reader reads it."""
    def labels(accessible):
        for child in accessible:
            if child is None:
                continue
            if reader.is_a(child, "label") and child.name:
                yield child.name
            yield from labels(child)

    def text():
        reader.listen()
        for application in reader.atspi.Registry.getDesktop(0):
            if application is None or application.name != "Tarvimo":
                continue
            for window in application:
                if window is not None and (reader.is_a(window, "alert") or
                                           reader.is_a(window, "dialog")):
                    return next(labels(window), None)
        return None
    return wait_for("the message box on the accessibility bus", text, 20)


def expect_said_nothing(path):
    with open(path, "rb") as said:
        output = said.read().decode(errors="replace")
    if output:
        raise Failure(f"the program said:\n{output}")


def quiet_job(program, root, fs, env, log, source, name, bus_address):
    """A job out of sight with no service on the bus (or no bus at all: bus_address None);
    it ends in 完成 with its parts, and the program says nothing."""
    work = os.path.join(root, f"work-{name}")
    out = os.path.join(root, f"out-{name}")
    os.makedirs(work)
    os.makedirs(out)
    quiet_env = {k: v for k, v in env.items() if not k.startswith(("DBUS_", "AT_SPI_"))}
    # libdbus also finds a bus in the run-time folder.
    quiet_env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(dir=root)
    if bus_address:
        quiet_env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    said = os.path.join(root, f"said-{name}.txt")
    with open(said, "wb") as program_log:
        run = Program(program, work, quiet_env, program_log, source, out)
        try:
            other, window = other_window(env, log, run.screen)
            try:
                job_out_of_sight(run, fs, env, window)
                wait_for_status(run.screen, "Done", 60)
            finally:
                harness.stop(other)
            harness.close_and_expect_exit(run.process, env, run.window, f" {name}")
        finally:
            harness.stop(run.process)
    if len(harness.files_in(out)) != PARTS:
        raise Failure(f"the job {name} made {harness.files_in(out)}")
    expect_said_nothing(said)


def scenario(program, root, log, screenshot):
    work = os.path.join(root, "work")
    os.makedirs(work)
    text = harness.source_text(SOURCE_CHARACTERS)
    _, fs = harness.held_source(root, text, ["santi.txt"], log)
    source = fs.path("santi.txt")
    bare_bus = None
    try:
        with harness.x_display(log) as env:
            reader = harness.ScreenReader()
            service = NotificationService()
            outs = {name: os.path.join(root, f"out-{name}") for name in ("seen", "away", "failed")}
            for out in outs.values():
                os.makedirs(out)
            # Part 1 of the failed job cannot be made: a folder holds its name.
            os.makedirs(os.path.join(outs["failed"], f"{BASE_NAME}1.txt"))
            run = Program(program, work, env, log, source, outs["seen"])
            other, other_id = other_window(env, log, run.screen)
            try:
                # In sight: the window is active from the press to the end.
                activate(env, run.window)
                fs.command("free")
                run.screen.click(COMMAND2)
                wait_for_status(run.screen, "Done", 60)
                if asks_for_attention(env, run.window):
                    raise Failure("the window asks for attention after a job in sight")

                # Out of sight. The bus keeps the program's messages in order: anything the job
                # in sight had sent would come before this job's notification.
                run.screen.replace_text(TEXT2, outs["away"])
                job_out_of_sight(run, fs, env, other_id)
                wait_for("a notification", service.notifications, 60)
                wait_for_status(run.screen, "Done", 10)
                taken = service.notifications()
                if len(taken) != 1:
                    raise Failure(f"{len(taken)} notifications: {taken}")
                expected = (
                    "Tarvimo", 0, "tarvimo", "分割完成",
                    f"“santi.txt”已分割为 {PARTS} 份，保存在“{outs['away']}”。", [],
                    {"desktop-entry": "tarvimo"}, -1)
                if taken[0] != expected:
                    raise Failure(f"the notification is {taken[0]}, not {expected}")
                print(f"notified: {taken[0][3]}: {taken[0][4]}")
                harness.check_parts(outs["away"], text, COUNT)
                wait_for("the urgency hint", lambda: asks_for_attention(env, run.window), 10)
                activate(env, run.window)
                wait_for("the urgency hint to go",
                         lambda: not asks_for_attention(env, run.window), 10)

                # A failed job out of sight: the message box's reason.
                run.screen.replace_text(TEXT2, outs["failed"])
                job_out_of_sight(run, fs, env, other_id)
                wait_for("the failure's notification", lambda: len(service.notifications()) > 1,
                         60)
                reason = message_box_text(reader)
                failure = service.notifications()[1]
                if failure[3:5] != ("分割失败", reason):
                    raise Failure(f"the failure's notification is {failure[3:5]}, the box says "
                                  f"{reason!r}")
                print(f"notified: {failure[3]}: {failure[4]}")
                boxes = [w for w in harness.wait_for_windows(run.process, env, 2, 10)
                         if w != run.window]
                activate(env, boxes[0])
                run.screen.key("Return")
                wait_for_status(run.screen, "Ready", 10)
                harness.close_and_expect_exit(run.process, env, run.window, " after the jobs")
                if len(service.notifications()) != 2:
                    raise Failure(f"notifications came after the jobs: {service.notifications()}")
            finally:
                harness.stop(other)
                harness.stop(run.process)
            service.close()

            # No service on the bus, then no bus.
            config = os.path.join(root, "bare-bus.conf")
            with open(config, "w") as f:
                f.write(BARE_BUS_CONFIG)
            bare_bus = harness.start(["dbus-daemon", f"--config-file={config}", "--nofork",
                                      "--print-address=1"], env, log, stdout=subprocess.PIPE)
            address = bare_bus.stdout.readline().decode().strip()
            quiet_job(program, root, fs, env, log, source, "without-a-service", address)
            quiet_job(program, root, fs, env, log, source, "without-a-bus", None)

            show_on_a_real_daemon(program, root, fs, env, log, source, screenshot)
    finally:
        harness.stop(bare_bus)
        fs.close()
    return 0


def show_on_a_real_daemon(program, root, fs, env, log, source, screenshot):
    """dunst, started on the private bus, shows the notification of a job out of sight."""
    out = os.path.join(root, "out-dunst")
    os.makedirs(out)
    dunst = harness.start(["dunst"], env, log)
    run = None
    try:
        # Asked of the bus, not of dunst: a call to the service would have the bus start one
        # of its own, without the display.
        wait_for("dunst on the bus", lambda: b"true" in harness.run(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{SERVICE}",
            env=env), 10)
        run = Program(program, os.path.join(root, "work"), env, log, source, out)
        other, other_id = other_window(env, log, run.screen)
        try:
            job_out_of_sight(run, fs, env, other_id)
            wait_for_status(run.screen, "Done", 60)
            wait_for("dunst to show the notification", lambda: harness.run(
                "dunstctl", "count", "displayed", env=env).strip() == b"1", 10)
            if screenshot:
                harness.save_png(harness.run("import", "-silent", "-window", "root",
                                             "-depth", "8", "ppm:-", env=env), screenshot)
        finally:
            harness.stop(other)
        harness.close_and_expect_exit(run.process, env, run.window, " under dunst")
    finally:
        harness.stop(run.process if run else None)
        harness.stop(dunst)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, scenario,
                          "Xvfb, openbox, the file system, the buses, dunst and the program",
                          tools=("Xvfb", "xdotool", "xwininfo", "xprop", "xmessage", "import",
                                 "openbox", "dbus-run-session", "dbus-daemon", "dbus-send", "fusermount",
                                 "dunst", "dunstctl"),
                          modules=("gi", "fusepy", "pyatspi"),
                          pictures=("--screenshot", "where to save a PNG of the screen with "
                                    "dunst's notification")))
