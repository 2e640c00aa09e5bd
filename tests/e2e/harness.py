"""What every end-to-end test of the built program stands on.

A private X server under the openbox window manager, or none; a D-Bus session of the test's
own with the accessibility bus, and settings, caches and run-time files in folders of its own;
a screen reader on that bus; clicks, typing and pictures at the controls' places; waiting;
closing the window as a window manager does; the tools a test needs, checked in one voice; and
run_test, the frame that reports PASS, SKIP or FAIL with what the program wrote. Everything a
test starts or creates is removed again, also when a check fails.
"""

import argparse
import contextlib
import ctypes
import ctypes.util
import importlib.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Places of the controls in the window's client area, in pixels: (left, top, width, height).
TEXT1 = (72, 24, 153, 18)
TEXT2 = (72, 56, 153, 18)
TEXT3 = (144, 208, 81, 18)
TEXT4 = (104, 240, 81, 18)
COMMAND1 = (232, 24, 49, 17)
COMMAND2 = (200, 232, 65, 33)
DRIVE1 = (8, 80, 209, 20)
DIR1 = (8, 104, 209, 90)
LABEL1 = (8, 24, 65, 17)
LABEL2 = (8, 56, 65, 17)
LABEL3 = (8, 208, 137, 17)
LABEL4 = (8, 240, 113, 17)
LABEL5 = (240, 80, 41, 137)
LABEL6 = (0, 288, 249, 17)
CLIENT_SIZE = (312, 304)

# The status column and its five lines of 24-px characters, 27 px apart.
STATUS_LEFT, STATUS_RIGHT = 240, 281
STATUS_TOP, STATUS_BOTTOM = 80, 217
STATUS_LINE_HEIGHT = 27
# Which lines carry ink in each state: 准 on lines 1 and 5; 完 on 1 and 成 on 4; 正在分割 on 1-4.
STATES = {
    (True, False, False, False, True): "Ready",
    (True, False, False, True, False): "Done",
    (True, True, True, True, False): "Splitting",
}
INK_PIXELS = 30  # a 24-px bold character leaves far more pure red than this
CLEAR_PIXELS = 2  # the picture itself holds no pure red

# The Python the FUSE file systems run in: fusepy is a Debian package for it.
SYSTEM_PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))

# The exit code by which a test tells the runner it was skipped.
SKIPPED = 77

# A passage repeated into a source of some length, held in GB18030 like a Chinese novel.
PASSAGE = "第一章　科学边界\r\n汪淼觉得，来找他的这四个人是一个奇怪的组合。"
SOURCE_CHARACTERS = 25000
BASE_NAME = "santi"

# Set in the environment of the copy of a test that runs inside the private D-Bus session.
INSIDE_SESSION = "TARVIMO_E2E_SESSION_ROOT"


class Failure(Exception):
    pass


class Skipped(Exception):
    """The test cannot run here, for the reason it carries: run_test reports SKIP."""


def check_tools(tools=(), modules=(), needs=()):
    """Whether the programs on PATH, the Python modules (for this Python, the system's) and the
    other needs, each a (what, present) pair, are all there; says what is missing if not."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    missing += [f"{module} for {sys.executable}" for module in modules
                if importlib.util.find_spec(module) is None]
    missing += [what for what, present in needs if not present]
    if missing:
        print(f"FAIL: missing {', '.join(missing)} (run scripts/setup.sh's installation)",
              file=sys.stderr)
    return not missing


def run(*args, env, timeout=20):
    done = subprocess.run(args, env=env, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def die_with_this_script():
    """Run in each child before it starts: a child outlives nothing that kills this script."""
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


def start(args, env=None, log=None, **options):
    """Starts a child in a process group of its own that dies with this script, its output
    to log unless options say otherwise."""
    options.setdefault("stdout", log)
    options.setdefault("stderr", log)
    return subprocess.Popen(args, env=env, start_new_session=True,
                            preexec_fn=die_with_this_script, **options)


def stop(process):
    """Ends the process and everything it started."""
    if process is None or process.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(wait)
            return
        except subprocess.TimeoutExpired:
            continue


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


def start_x_server(log):
    """Starts Xvfb on a free display; returns the process and the display name."""
    read_end, write_end = os.pipe()
    try:
        # Without -noreset the server resets each time its last client leaves, and a client
        # connecting meanwhile is turned away: a window manager, or a program started just
        # after another ended.
        server = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                        "-nolisten", "tcp", "-wr", "-noreset"], log=log, pass_fds=(write_end,))
    finally:
        os.close(write_end)
    try:
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise Failure("Xvfb did not report a display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended without a display")
            number += chunk
    except BaseException:
        stop(server)
        raise
    finally:
        os.close(read_end)
    return server, ":" + number.decode().strip()


def start_window_manager(env, log):
    """Starts openbox on the display and waits until it manages windows."""
    manager = start(["openbox", "--sm-disable"], env, log)
    try:
        wait_for("the window manager", lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            timeout=20).stdout, 20)
    except BaseException:
        stop(manager)
        raise
    return manager


@contextlib.contextmanager
def x_display(log, window_manager=True):
    """A private X server, under openbox unless told otherwise: yields this environment made
    to reach it through Qt's X plug-in, and stops both on leaving."""
    server, display = start_x_server(log)
    manager = None
    try:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WAYLAND_", "XAUTHORITY"))}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        if window_manager:
            manager = start_window_manager(env, log)
        yield env
    finally:
        stop(manager)
        stop(server)


def start_program(program, cwd, env, log):
    """Starts the program in the working folder cwd."""
    return start([program], env, log, cwd=cwd)


def visible_windows(env, name="Tarvimo"):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                          env=env, capture_output=True, timeout=20)
    return [int(line) for line in done.stdout.split()]


def wait_for_windows(app, env, count=1, seconds=30):
    """The program's visible windows once it shows at least count of them; fails if it ends
    first."""
    def shown():
        if app.poll() is not None:
            raise Failure(f"the program ended with {app.returncode}")
        windows = visible_windows(env)
        return windows if len(windows) >= count else None
    return wait_for(f"{count} window(s) of the program", shown, seconds)


def the_window(app, env):
    """The program's one window, once it shows."""
    found = wait_for_windows(app, env)
    if len(found) != 1:
        raise Failure(f"expected one window, found {found}")
    return found[0]


def geometry(env, window):
    """The window's client area on the screen: (x, y, width, height)."""
    fields = {}
    for line in run("xwininfo", "-id", str(window), env=env).decode().splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def state_of(lines_with_ink):
    """The state five lines of the status column show, by which of them carry ink."""
    return STATES.get(tuple(lines_with_ink))


def is_status_red(r, g, b):
    return r >= 200 and g <= 70 and b <= 70


class Screen:
    """Clicks, types and looks at the window, in its client area's pixel coordinates."""

    def __init__(self, env, window):
        self.env = env
        self.window = window
        self.left, self.top, width, height = geometry(env, window)
        if (width, height) != CLIENT_SIZE:
            raise Failure(f"the window measures {width}x{height}, not {CLIENT_SIZE}")

    def centre(self, place):
        return self.left + place[0] + place[2] // 2, self.top + place[1] + place[3] // 2

    def point_at(self, place):
        x, y = self.centre(place)
        run("xdotool", "mousemove", str(x), str(y), env=self.env)

    # One xdotool call moves and clicks: the server takes its requests in order. (Its --sync
    # would wait for a motion that never comes when the pointer is already there.)
    def click(self, place):
        x, y = self.centre(place)
        run("xdotool", "mousemove", str(x), str(y), "click", "1", env=self.env)

    def double_click(self, place):
        """Two presses 80 ms apart, well inside the double-click interval."""
        x, y = self.centre(place)
        run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2",
            "--delay", "80", "1", env=self.env)

    def type_into(self, place, text):
        self.click(place)
        run("xdotool", "type", "--delay", "10", text, env=self.env)

    def replace_text(self, place, text):
        self.click(place)
        self.key("ctrl+a")
        run("xdotool", "type", "--delay", "10", text, env=self.env)

    def key(self, name):
        run("xdotool", "key", name, env=self.env)

    def grab(self):
        """The client area as a binary PPM with 8 bits a channel."""
        width, height = CLIENT_SIZE
        return run("import", "-silent", "-window", "root", "-crop",
                   f"{width}x{height}+{self.left}+{self.top}", "+repage", "-depth", "8",
                   "ppm:-", env=self.env)

    def capture(self):
        """The client area as (width, rgb bytes)."""
        width, height = CLIENT_SIZE
        return width, pixels_of(self.grab(), width, height)

    def save_png(self, path, margin=8):
        save_png(self.grab(), path, margin)

    def status(self):
        """The state the status column shows, or None while it shows none of them."""
        width, rgb = self.capture()
        lines = []
        for line in range(5):
            top = STATUS_TOP + line * STATUS_LINE_HEIGHT
            bottom = min(top + STATUS_LINE_HEIGHT, STATUS_BOTTOM + 1)
            red = 0
            for y in range(top, bottom):
                for x in range(STATUS_LEFT, STATUS_RIGHT + 1):
                    at = (y * width + x) * 3
                    red += is_status_red(*rgb[at:at + 3])
            if CLEAR_PIXELS < red < INK_PIXELS:
                return None
            lines.append(red >= INK_PIXELS)
        return state_of(lines)


def wait_for_status(screen, state, seconds):
    return wait_for(f"the status column to show {state}", lambda: screen.status() == state,
                    seconds)


def pixels_of(ppm, width, height):
    """The RGB bytes of a binary PPM of the given size."""
    fields = []
    at = 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        begin = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[begin:at])
    if fields[0] != b"P6" or (int(fields[1]), int(fields[2])) != (width, height) \
            or fields[3] != b"255":
        raise Failure(f"unexpected picture header {fields}")
    rgb = ppm[at + 1:]
    if len(rgb) != width * height * 3:
        raise Failure("short picture")
    return rgb


def save_png(ppm, path, margin=0):
    """Saves a PPM picture as a PNG, framed in margin pixels of light grey."""
    frame = ["-bordercolor", "#e8e8e8", "-border", str(margin)] if margin else []
    done = subprocess.run(["convert", "ppm:-", *frame, f"png:{path}"], input=ppm,
                          capture_output=True, timeout=20)
    if done.returncode != 0:
        raise Failure(f"the screenshot was not saved: {done.stderr.decode(errors='replace')}")


def close_window(display, window):
    """Asks the window to close, as a window manager's close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot open display {display}")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.display = connection
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        if not x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event)):
            raise Failure("the close request could not be sent")
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def close_and_expect_exit(app, env, window, when=""):
    """Closes the window as a window manager's close button does: the program must end, and
    cleanly, within ten seconds. when says at what point of the test, for the report."""
    close_window(env["DISPLAY"], window)
    try:
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure(f"closing the window{when} did not end the program") from None
    if code != 0:
        raise Failure(f"closing the window{when} ended the program with {code}")


class ScreenReader:
    """Reads the program's window over the accessibility bus, as a screen reader does, and
    hears the names the status bar announces."""

    def __init__(self):
        # Imported here, inside the private session: pyatspi reaches for the bus at once.
        import pyatspi
        from gi.repository import Gio, GLib
        self.atspi = pyatspi
        self.gerror = GLib.GError
        self.context = GLib.MainContext.default()
        # A screen reader turns the desktop's accessibility on when it starts.
        Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
            "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
            None, Gio.DBusCallFlags.NONE, 10000, None)
        self.heard = []  # the status bar's names, as each change was announced
        pyatspi.Registry.registerEventListener(self._name_changed,
                                               "object:property-change:accessible-name")

    def is_a(self, accessible, role):
        """Whether the accessible plays ROLE, a word such as "push button". The role's number
        is compared, which every release of AT-SPI keeps; its name changes between releases
        ("push button" became "button")."""
        return accessible.getRole() == getattr(self.atspi, "ROLE_" + role.upper().replace(" ", "_"))

    def _name_changed(self, event):
        try:
            if event.source is not None and self.is_a(event.source, "status bar"):
                self.heard.append(event.source.name)
        except self.gerror:
            pass  # a message box's texts, gone with the box before the event is read

    def listen(self):
        """Takes in what the bus has delivered so far."""
        while self.context.pending():
            self.context.iteration(False)

    def window(self):
        """The program's frame, or None while the program has not shown it."""
        self.listen()
        for application in self.atspi.Registry.getDesktop(0):
            if application is None or application.name != "Tarvimo":
                continue
            for child in application:
                if child is not None and self.is_a(child, "frame"):
                    return child
        return None

    def wait_for_window(self, seconds=10):
        return wait_for("the window on the accessibility bus", self.window, seconds)

    def by_place(self, frame):
        """The frame's children by their places, relative to its client area."""
        origin = frame.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        found = {}
        for child in frame:
            extents = child.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            found[(extents.x - origin.x, extents.y - origin.y, extents.width,
                   extents.height)] = child
        return found

    def at(self, frame, place):
        """The frame's child at place."""
        child = self.by_place(frame).get(place)
        if child is None:
            raise Failure(f"nothing accessible at {place}")
        return child

    def control(self, frame, role, name):
        """The frame's child of that role and name."""
        for child in frame:
            if child is not None and self.is_a(child, role) and child.name == name:
                return child
        raise Failure(f"no {role} {name!r} on the accessibility bus")

    def text_of(self, frame, name):
        """The text in the box of that name."""
        text = self.control(frame, "text", name).queryText()
        return text.getText(0, text.characterCount)

    def wait_to_hear(self, name, seconds):
        def heard():
            self.listen()
            return name in self.heard
        wait_for(f"the status bar to announce {name}", heard, seconds)


def source_text(characters=SOURCE_CHARACTERS):
    """PASSAGE repeated to that many characters."""
    return (PASSAGE * (characters // len(PASSAGE) + 1))[:characters]


def files_in(folder):
    return sorted(e.name for e in os.scandir(folder) if e.is_file(follow_symlinks=False))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_folders(root):
    """The reader's folders: the novel, and the working folder the program starts in."""
    reader = os.path.join(root, "home", "reader")
    work = os.path.join(reader, "小说")
    for sub in ("第一部", "第二部"):
        os.makedirs(os.path.join(work, sub))
    books = os.path.join(reader, "books")
    os.makedirs(books)
    text = source_text()
    source = os.path.join(books, "santi.txt")
    with open(source, "wb") as f:
        f.write(text.encode("gb18030"))
    return work, source, text


def check_parts(folder, text, count, jobs=1, earlier=b"", done=None):
    """The folder holds the parts of text at count characters a part, each named after
    BASE_NAME, as that many jobs appending to them leave them. With done, the job was stopped
    there: every part file held earlier before it, the first done parts have their piece after
    that, and the others were left as they were (none at all when earlier is empty)."""
    pieces = [text[i:i + count].encode("gb18030") for i in range(0, len(text), count)]
    done = len(pieces) if done is None else done
    expected = {f"{BASE_NAME}{k}.txt": earlier + (piece + b"\r\n") * (jobs if k <= done else 0)
                for k, piece in enumerate(pieces, start=1)}
    expected = {name: data for name, data in expected.items() if data}
    if files_in(folder) != sorted(expected):
        raise Failure(f"{folder} holds {len(files_in(folder))} files, not the {len(expected)} "
                      f"expected")
    for name, data in expected.items():
        got = read(os.path.join(folder, name))
        if got != data:
            raise Failure(f"{name} holds {len(got)} bytes, not {len(data)}")


class HeldFileSystem:
    """The FUSE file system serving the source under several names, one a job."""

    def __init__(self, mountpoint, backing, names, log):
        self.mountpoint = mountpoint
        self.process = start(
            [SYSTEM_PYTHON, os.path.join(HERE, "held_source_fs.py"), mountpoint,
             backing, *names], log=log, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            wait_for("the FUSE mount", self._mounted, 20)
        except Failure:
            self.close()
            raise

    def _mounted(self):
        if self.process.poll() is not None:
            raise Failure(f"the FUSE file system ended with {self.process.returncode}")
        return os.path.ismount(self.mountpoint)

    def path(self, name):
        """Where the source is served under name."""
        return os.path.join(self.mountpoint, name)

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def wait_until_held(self, seconds):
        """Waits until a read waits for the hold; returns its offset."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise Failure("no read of the source reached the held offset")
            line = self.process.stdout.readline().decode()
            if line.startswith("held "):
                return int(line.split()[1])

    def close(self):
        subprocess.run(["fusermount", "-u", "-z", self.mountpoint], capture_output=True,
                       timeout=20)
        stop(self.process)


def held_source(root, text, names, log):
    """Writes text in GB18030 to root/santi.txt and serves it under each of names on a
    HeldFileSystem at root/medium; returns (that file's path, the file system). A user who may
    not mount FUSE skips the test (Skipped); as root a mount that fails is a failure."""
    backing = os.path.join(root, "santi.txt")
    with open(backing, "wb") as f:
        f.write(text.encode("gb18030"))
    mountpoint = os.path.join(root, "medium")
    os.makedirs(mountpoint)
    try:
        return backing, HeldFileSystem(mountpoint, backing, names, log)
    except Failure as failure:
        if os.geteuid() != 0:
            raise Skipped(f"no FUSE mount for a user: {failure}") from failure
        raise


def private_environment(root):
    """This environment with settings, caches and run-time files in folders below root, and
    without any way to the user's own D-Bus session, display or accessibility bus."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "AT_SPI_", "DISPLAY", "WAYLAND_", "XAUTHORITY"))}
    for name, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("XDG_DATA_HOME", "data")):
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700)
        env[name] = path
    # GLib's settings (the accessibility bus reads some) stay in memory instead of dconf.
    env["GSETTINGS_BACKEND"] = "memory"
    env[INSIDE_SESSION] = root
    return env


def run_in_private_session(script, wrapper=()):
    """Runs script again, with this process's arguments, inside a D-Bus session of its own
    (behind wrapper, a mount namespace say); returns its exit code."""
    root = tempfile.mkdtemp(prefix="tarvimo-e2e-")
    inner = None
    try:
        inner = start([*wrapper, "dbus-run-session", "--", sys.executable,
                       os.path.abspath(script), *sys.argv[1:]], private_environment(root))
        return inner.wait()
    finally:
        stop(inner)
        shutil.rmtree(root, ignore_errors=True)


def run_test(script, program, scenario, writers, wrapper=()):
    """The frame every end-to-end test shares. Run first, it runs script again in a private
    session (run_in_private_session); run there, it calls scenario(program, root, log) and
    reports PASS, or FAIL with what the log caught from its writers. scenario returns an exit
    code (SKIPPED, say), or None for a pass; it may also raise Skipped."""
    program = os.path.abspath(program)
    if not os.access(program, os.X_OK):
        print(f"no program at {program}: build the tarvimo target first", file=sys.stderr)
        return 1
    # A test runner's timeout ends this script by a signal; the clean-up must still run.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: stopped by a signal"))
    root = os.environ.get(INSIDE_SESSION)
    if root is None:
        return run_in_private_session(script, wrapper)
    die_with_this_script()  # with dbus-run-session, which ends the session's bus after it

    with open(os.path.join(root, "log.txt"), "w+b") as log:
        try:
            code = scenario(program, root, log) or 0
        except Skipped as reason:
            print(f"SKIP: {reason}")
            return SKIPPED
        except Exception as failure:  # every failure is reported with the program's output
            log.seek(0)
            output = log.read().decode(errors="replace")
            if isinstance(failure, Failure):
                print(f"FAIL: {failure}", file=sys.stderr)
            else:
                print("FAIL:", traceback.format_exc(), file=sys.stderr)
            if output:
                print(f"output of {writers}:\n{output}", file=sys.stderr)
            return 1
    if code == 0:
        print("PASS")
    return code


def main(script, doc, scenario, writers, tools=(), modules=(), needs=(), pictures=None,
         wrapper=(), skip=None):
    """The command line every test shares: --program PATH and, with pictures, an (option,
    help) pair, an option naming where to save pictures, whose absolute path (or None) scenario
    takes after its log. skip, if given, says why the test cannot run here, or None. Then the
    tools are checked and the test run by run_test."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built program")
    if pictures:
        parser.add_argument(pictures[0], dest="pictures", metavar="PATH", help=pictures[1])
    args = parser.parse_args()

    reason = skip() if skip else None
    if reason:
        print(f"SKIP: {reason}")
        return SKIPPED
    if not check_tools(tools, modules, needs):
        return 1
    if not pictures:
        return run_test(script, args.program, scenario, writers, wrapper)
    saved = os.path.abspath(args.pictures) if args.pictures else None
    return run_test(script, args.program,
                    lambda program, root, log: scenario(program, root, log, saved), writers,
                    wrapper)
