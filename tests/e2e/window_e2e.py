#!/usr/bin/env python3
"""Drives the built program in a private X server as a user would.

Starts Xvfb with the openbox window manager inside a D-Bus session of its own, runs the program
in a fresh working folder, clicks and types at the controls' places, and checks what the user
would see and get: an ordinary window that task bars list; the controls' names and labels as a
screen reader finds them on the accessibility bus; the refusal message box for empty boxes; one
job for each press of Start (none for a double-click's second press or a press during a job),
by the part files' bytes; and the red status column (Done once the job has returned, Ready
again five seconds later), whose changes the screen reader hears. Closing the window must end
the program. Settings, caches and run-time files go to folders of its own; everything it
starts or creates is removed again, also when a check fails.

    window_e2e.py --program PATH [--screenshot FILE]

--screenshot saves a PNG of the window with its four boxes filled, before Start is pressed.
"""

import argparse
import ctypes
import ctypes.util
import importlib.util
import os
import re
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

TIMER_SECONDS = 5.0
# Qt's double-click interval on a desktop that sets none, as in this private X server.
DOUBLE_CLICK_SECONDS = 0.4

# A passage repeated into a source of some length, held in GB18030 like a Chinese novel.
PASSAGE = "第一章　科学边界\r\n汪淼觉得，来找他的这四个人是一个奇怪的组合。"
SOURCE_CHARACTERS = 25000
COUNT = 10000
BASE_NAME = "santi"


class Failure(Exception):
    pass


# Set in the environment of the copy of this script that runs inside the private D-Bus session.
INSIDE_SESSION = "TARVIMO_E2E_SESSION_ROOT"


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


def start_x_server(log):
    """Starts Xvfb on a free display; returns the process and the display name."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "-wr"],
            pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True,
            preexec_fn=die_with_this_script)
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
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log, stderr=log,
                               start_new_session=True, preexec_fn=die_with_this_script)
    try:
        wait_for("the window manager", lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            timeout=20).stdout, 20)
    except BaseException:
        stop(manager)
        raise
    return manager


def window_property(env, window, name):
    """The names of the atoms, or the windows, an X property of the window (or of the root
    window, for None) holds."""
    target = ["-root"] if window is None else ["-id", str(window)]
    text = run("xprop", *target, name, env=env).decode().strip()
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

    def _name_changed(self, event):
        try:
            if event.source is not None and event.source.getRoleName() == "status bar":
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
                if child is not None and child.getRoleName() == "frame":
                    return child
        return None

    def check_window(self, frame):
        """The frame is named after the program, and each control reads as ACCESSIBLE says."""
        if frame.name != "Tarvimo":
            raise Failure(f"the window reads as {frame.name!r}")
        # Places on the screen, made relative to the frame's client area.
        origin = frame.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        found = {}
        for child in frame:
            extents = child.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            found[(extents.x - origin.x, extents.y - origin.y, extents.width,
                   extents.height)] = child
        for place, (role, name, label) in ACCESSIBLE.items():
            child = found.get(place)
            if child is None:
                raise Failure(f"nothing accessible at {place}")
            seen = (child.getRoleName(), child.name)
            if seen != (role, name):
                raise Failure(f"at {place} a screen reader finds {seen}, not {(role, name)}")
            labels = [relation.getTarget(i).name for relation in child.getRelationSet()
                      if relation.getRelationType() == self.atspi.RELATION_LABELLED_BY
                      for i in range(relation.getNTargets())]
            if labels != ([label] if label else []):
                raise Failure(f"{name} is labelled by {labels}")

    def wait_to_hear(self, name, seconds):
        def heard():
            self.listen()
            return name in self.heard
        wait_for(f"the status bar to announce {name}", heard, seconds)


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


def visible_windows(env, name):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                          env=env, capture_output=True, timeout=20)
    return [int(line) for line in done.stdout.split()]


def geometry(env, window):
    """The window's client area on the screen: (x, y, width, height)."""
    fields = {}
    for line in run("xwininfo", "-id", str(window), env=env).decode().splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


class Screen:
    """Clicks, types and looks at the window, in its client area's pixel coordinates."""

    def __init__(self, env, window):
        self.env = env
        self.window = window
        self.left, self.top, width, height = geometry(env, window)
        if (width, height) != CLIENT_SIZE:
            raise Failure(f"the window measures {width}x{height}, not {CLIENT_SIZE}")

    # One xdotool call moves and clicks: the server takes its requests in order. (Its --sync
    # would wait for a motion that never comes when the pointer is already there.)
    def click(self, place):
        x = self.left + place[0] + place[2] // 2
        y = self.top + place[1] + place[3] // 2
        run("xdotool", "mousemove", str(x), str(y), "click", "1", env=self.env)

    def double_click(self, place):
        """Two presses 80 ms apart, well inside the double-click interval."""
        x = self.left + place[0] + place[2] // 2
        y = self.top + place[1] + place[3] // 2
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
        done = subprocess.run(["convert", "ppm:-", "-bordercolor", "#e8e8e8", "-border",
                               str(margin), f"png:{path}"], input=self.grab(),
                              capture_output=True, timeout=20)
        if done.returncode != 0:
            raise Failure(f"the screenshot was not saved: {done.stderr.decode(errors='replace')}")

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
                    if rgb[at] >= 200 and rgb[at + 1] <= 70 and rgb[at + 2] <= 70:
                        red += 1
            if CLEAR_PIXELS < red < INK_PIXELS:
                return None
            lines.append(red >= INK_PIXELS)
        return STATES.get(tuple(lines))


def pixels_of(ppm, width, height):
    """The RGB bytes of a binary PPM of the given size."""
    fields = []
    at = 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    if fields[0] != b"P6" or (int(fields[1]), int(fields[2])) != (width, height) \
            or fields[3] != b"255":
        raise Failure(f"unexpected picture header {fields}")
    rgb = ppm[at + 1:]
    if len(rgb) != width * height * 3:
        raise Failure("short picture")
    return rgb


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


def make_folders(root):
    """The reader's folders: the novel, and the working folder the program starts in."""
    reader = os.path.join(root, "home", "reader")
    work = os.path.join(reader, "小说")
    for sub in ("第一部", "第二部"):
        os.makedirs(os.path.join(work, sub))
    books = os.path.join(reader, "books")
    os.makedirs(books)
    text = (PASSAGE * (SOURCE_CHARACTERS // len(PASSAGE) + 1))[:SOURCE_CHARACTERS]
    source = os.path.join(books, "santi.txt")
    with open(source, "wb") as f:
        f.write(text.encode("gb18030"))
    return work, source, text


def files_in(folder):
    return sorted(e.name for e in os.scandir(folder) if e.is_file(follow_symlinks=False))


def check_parts(folder, text, count, jobs):
    """The folder holds the parts of text at count characters a part, as that many jobs
    appending to them leave them."""
    pieces = [text[i:i + count] for i in range(0, len(text), count)]
    names = [f"{BASE_NAME}{k}.txt" for k in range(1, len(pieces) + 1)]
    if files_in(folder) != sorted(names):
        raise Failure(f"{folder} holds {len(files_in(folder))} files, not {len(names)} parts")
    for name, piece in zip(names, pieces):
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        want = (piece.encode("gb18030") + b"\r\n") * jobs
        if got != want:
            raise Failure(f"{name} holds {len(got)} bytes, not the {len(want)} that "
                          f"{jobs} job(s) write")


def wait_for_status(screen, state, seconds):
    return wait_for(f"the status column to show {state}", lambda: screen.status() == state,
                    seconds)


def scenario(program, screenshot, root, log):
    work, source, text = make_folders(root)
    if not source.isascii():
        raise Failure(f"the temporary folder {root} cannot be typed")
    with open(source, "rb") as f:
        source_bytes = f.read()

    server, display = start_x_server(log)
    manager = app = None
    try:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WAYLAND_", "XAUTHORITY"))}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        manager = start_window_manager(env, log)
        reader = ScreenReader()
        app = subprocess.Popen([program], cwd=work, env=env, stdout=log, stderr=log,
                               start_new_session=True, preexec_fn=die_with_this_script)
        found = wait_for("the window", lambda: visible_windows(env, "Tarvimo"), 30)
        if len(found) != 1:
            raise Failure(f"expected one window, found {found}")
        window = found[0]
        check_ordinary_window(env, window)
        screen = Screen(env, window)
        wait_for_status(screen, "Ready", 10)
        reader.check_window(wait_for("the window on the accessibility bus", reader.window, 10))

        # Start with the boxes empty: the refusal box, and nothing else changes.
        screen.click(COMMAND2)
        boxes = wait_for("the refusal message box",
                         lambda: [w for w in visible_windows(env, "Tarvimo") if w != window], 10)
        if len(boxes) != 1:
            raise Failure(f"expected one message box, found {boxes}")
        if screen.status() != "Ready":
            raise Failure("a refused start changed the status column")
        screen.key("Return")
        wait_for("the message box to close",
                 lambda: boxes[0] not in visible_windows(env, "Tarvimo"), 10)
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
        # Splitting shows only for as long as this short job runs; job_e2e.py holds a long one.
        wait_for_status(screen, "Done", TIMER_SECONDS - 1)
        reader.wait_to_hear("完成", 5)
        check_parts(work, text, COUNT, jobs=1)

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
        check_parts(work, text, COUNT, jobs=2)
        check_parts(long_out, text, 1, jobs=1)

        with open(source, "rb") as f:
            if f.read() != source_bytes:
                raise Failure("the source file was changed")

        close_window(display, window)
        try:
            code = app.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("closing the window did not end the program") from None
        if code != 0:
            raise Failure(f"the program ended with {code}")
    finally:
        stop(app)
        stop(manager)
        stop(server)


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
        inner = subprocess.Popen(
            [*wrapper, "dbus-run-session", "--", sys.executable, os.path.abspath(script),
             *sys.argv[1:]],
            env=private_environment(root), start_new_session=True,
            preexec_fn=die_with_this_script)
        return inner.wait()
    finally:
        stop(inner)
        shutil.rmtree(root, ignore_errors=True)


def run_test(script, program, scenario, writers, wrapper=()):
    """The frame every end-to-end test shares. Run first, it runs script again in a private
    session (run_in_private_session); run there, it calls scenario(program, root, log) and
    reports PASS, or FAIL with what the log caught from its writers. scenario returns an exit
    code, or None for a pass."""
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--screenshot", metavar="FILE", help="save a PNG of the filled window")
    args = parser.parse_args()

    missing = [tool for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import", "convert",
                                 "openbox", "dbus-run-session")
               if shutil.which(tool) is None]
    if importlib.util.find_spec("pyatspi") is None:
        missing.append(f"pyatspi for {sys.executable}")
    if missing:
        print(f"missing tools: {', '.join(missing)} (run scripts/setup.sh's installation)",
              file=sys.stderr)
        return 1

    screenshot = os.path.abspath(args.screenshot) if args.screenshot else None
    return run_test(__file__, args.program,
                    lambda program, root, log: scenario(program, screenshot, root, log),
                    "Xvfb, openbox and the program")


if __name__ == "__main__":
    sys.exit(main())
