#!/usr/bin/env python3
"""Times how long the program's window takes to show, against a bare Qt window, with and
without a mount that never answers.

Each run starts the program in a private X server under openbox and times from just before
the program is started to the moment its window is mapped on the screen, as the X server
reports it to a client listening on the root window (MapNotify of the window manager's frame,
which openbox maps once the program has asked for its window to be shown). The runs of the
programs alternate, so that a slow moment of the machine falls on each alike; the median,
the fastest and the slowest are printed for each. Then, as root, the same runs again with the
stalled FUSE file system of tests/e2e mounted, in a mount namespace of this script's own so
that nothing else on the machine meets it. A program whose window has not shown after
--give-up seconds counts as never showing.

    window_start.py --program build/bench/app/tarvimo --bare build/bench/bench/tarvimo_bare_window
        [--program OTHER ...] [--runs 15] [--give-up 10]

Build the bare window with -DTARVIMO_BENCH=ON (target tarvimo_bare_window). Several
--program options compare builds, e.g. before and after a change.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import mount_e2e  # noqa: E402

INSIDE = "TARVIMO_WINDOW_START_ROOT"
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatcher:
    """A client of the X server that hears every top-level window being mapped."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.connection = x11.XOpenDisplay(display.encode())
        if not self.connection:
            raise harness.Failure(f"cannot open display {display}")
        x11.XSelectInput(self.connection, x11.XDefaultRootWindow(self.connection),
                         SUBSTRUCTURE_NOTIFY_MASK)
        x11.XFlush(self.connection)
        self.fd = x11.XConnectionNumber(self.connection)

    def _events(self):
        """The (type, override_redirect) of every event that has arrived."""
        event = (ctypes.c_long * 24)()
        while self.x11.XPending(self.connection):
            self.x11.XNextEvent(self.connection, event)
            # XMapEvent: int type; serial; Bool send_event; Display*; Window event; Window
            # window; Bool override_redirect: on 64-bit Linux the last sits in long 6.
            kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
            yield kind, event[6] & 0xFFFFFFFF

    def drain(self):
        for _ in self._events():
            pass

    def wait_for_map(self, deadline):
        """The time the next ordinary top-level window was mapped, or None by the deadline."""
        while True:
            for kind, override_redirect in self._events():
                if kind == MAP_NOTIFY and not override_redirect:
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)


def time_once(program, work, env, watcher, give_up, log):
    watcher.drain()
    started = time.monotonic()
    app = subprocess.Popen([program], cwd=work, env=env, stdout=log, stderr=log,
                           start_new_session=True, preexec_fn=harness.die_with_this_script)
    try:
        mapped = watcher.wait_for_map(started + give_up)
    finally:
        harness.stop(app)
    return None if mapped is None else (mapped - started) * 1000


def series(programs, work, env, watcher, runs, give_up, log):
    times = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, program in programs:
            times[name].append(time_once(program, work, env, watcher, give_up, log))
    return times


def report(title, times, give_up):
    print(title)
    for name, values in times.items():
        shown = [v for v in values if v is not None]
        never = len(values) - len(shown)
        if not shown:
            print(f"  {name:<40} never showed within {give_up:g} s ({never} runs)")
            continue
        line = (f"  {name:<40} median {statistics.median(shown):7.1f} ms   "
                f"fastest {min(shown):7.1f}   slowest {max(shown):7.1f}   runs {len(shown)}")
        if never:
            line += f"   never showed: {never}"
        print(line)


def measure(args, root):
    programs = [("bare Qt window", os.path.abspath(args.bare))]
    programs += [(os.path.relpath(p), os.path.abspath(p)) for p in args.program]
    work = os.path.join(root, "work")
    os.makedirs(work)
    log = open(os.path.join(root, "log.txt"), "wb")
    server, display = harness.start_x_server(log)
    manager = stalled = None
    stalled_point = os.path.join(root, "share")
    try:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WAYLAND_", "XAUTHORITY", "DBUS_", "AT_SPI_"))}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        manager = harness.start_window_manager(env, log)
        watcher = MapWatcher(display)
        # One run each first, untimed: the first start reads the libraries from disk.
        series(programs, work, env, watcher, 1, args.give_up, log)
        report("No stalled mount:",
               series(programs, work, env, watcher, args.runs, args.give_up, log), args.give_up)
        if os.geteuid() != 0:
            print("With a stalled mount: skipped, mounting needs root")
            return 0
        stalled = mount_e2e.mount_stalled(stalled_point, log)
        report("With a FUSE mount that never answers:",
               series(programs, work, env, watcher, args.runs, args.give_up, log), args.give_up)
    finally:
        if stalled is not None:
            mount_e2e.unmount_stalled(stalled, stalled_point)
        harness.stop(manager)
        harness.stop(server)
        log.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", action="append", required=True, help="a built program")
    parser.add_argument("--bare", required=True, help="the built tarvimo_bare_window")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--give-up", type=float, default=10.0)
    args = parser.parse_args()
    root = os.environ.get(INSIDE)
    if root is not None:
        harness.die_with_this_script()
        return measure(args, root)
    root = tempfile.mkdtemp(prefix="tarvimo-window-start-")
    try:
        env = dict(os.environ, **{INSIDE: root})
        for name, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                             ("XDG_RUNTIME_DIR", "runtime")):
            os.makedirs(os.path.join(root, folder), mode=0o700)
            env[name] = os.path.join(root, folder)
        command = [sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
        if os.geteuid() == 0:
            command = ["unshare", "--mount", "--propagation", "private", "--"] + command
        inner = subprocess.Popen(command, env=env, start_new_session=True)
        try:
            return inner.wait()
        except KeyboardInterrupt:
            os.killpg(inner.pid, signal.SIGTERM)
            return inner.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
