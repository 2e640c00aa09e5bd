#!/usr/bin/env python3
"""Ends the real program in the middle of long split jobs, by closing its window and by
SIGTERM in turn, and times each end: the program must be gone within three seconds and leave
parts 1..m whole and nothing else, on the local disk and on a slow FUSE medium.

Run through bench/close_run.sh, which finds the program and makes the work folder; see
bench/README.md. Like the end-to-end tests (tests/e2e/harness.py), it runs in a private X
server under openbox and in a D-Bus session of its own. The medium is tests/volumes/faulty_fs.py
with every write request made slow, mounted in the work folder (so it needs root).

Each medium's source is UTF-8 text built here from pieces of a known number of characters, each
opening with its own number, so part k is known to be piece k and CR LF without asking the
program. Whole jobs are timed first; the ends are then spread evenly over the shorter one.
"""

import argparse
import mmap
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import BASE_NAME, COMMAND2, TEXT1, TEXT2, TEXT3, TEXT4, Failure  # noqa: E402
from job_e2e import ColumnWatcher  # noqa: E402

FAULTY_FS = os.path.join(ROOT, "tests", "volumes", "faulty_fs.py")
MIB = 1024 * 1024
# The longest a reader should wait for the program to go, however far the job has come.
LIMIT_SECONDS = 3.0
# Wider than any end the limit lets pass, so that a slow end is measured, not cut off.
GIVE_UP_SECONDS = 60.0


class Book:
    """A UTF-8 source of whole pieces of chars characters (the last one shorter), each opening
    with its number, and where each piece lies in it."""

    HEADER = "【{:06d}】"
    # How far into the pool a piece's text may start: neighbouring parts differ throughout.
    POOL_SLACK = 4096

    def __init__(self, path, mib, chars, seed):
        self.path, self.chars = path, chars
        pool = pool_text(random.Random(seed), chars + self.POOL_SLACK)
        self.offsets = [0]
        with open(path, "wb") as f:
            last = False
            while not last:
                k = len(self.offsets)
                header = self.HEADER.format(k)
                start = k * 7919 % self.POOL_SLACK
                data = (header + pool[start:start + chars - len(header)]).encode()
                last = self.offsets[-1] + len(data) >= mib * MIB
                if last:
                    data = data.decode()[:chars // 3].encode()
                f.write(data)
                self.offsets.append(self.offsets[-1] + len(data))
        with open(path, "rb") as f:
            self.bytes = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

    @property
    def parts(self):
        return len(self.offsets) - 1

    def part(self, k):
        """Part k's bytes as a whole job writes them."""
        return self.bytes[self.offsets[k - 1]:self.offsets[k]] + b"\r\n"


def pool_text(rng, length):
    """Paragraphs of hanzi with some Latin words, digits and punctuation: one and three bytes
    a character in UTF-8, and every one a single UTF-16 unit, as the program counts."""
    out = []
    while len(out) < length:
        out += "\u3000\u3000"
        for _ in range(rng.randint(40, 80)):
            roll = rng.random()
            if roll < 0.75:
                out.append(chr(rng.randint(0x4E00, 0x9FA5)))
            elif roll < 0.85:
                out.append(rng.choice("，。！？：；、“”"))
            else:
                out += rng.choice(("Tarvimo", "2024", "ok", "A", "x9", "the ")) + " "
        out += "\r\n"
    return "".join(out[:length])


def inspect(folder, book):
    """What a stopped job left: how many parts from the first on are whole, and every file
    that is anything else (a part half-written, a stray file, a whole part after a gap)."""
    names = {f"{BASE_NAME}{k}.txt": k for k in range(1, book.parts + 1)}
    whole, faults = set(), []
    for name in sorted(os.listdir(folder)):
        k = names.get(name)
        if k is None:
            faults.append(f"{name}: no part of this job")
            continue
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        want = book.part(k)
        if got == want:
            whole.add(k)
        elif want.startswith(got):
            faults.append(f"{name}: half-written, {len(got)} of its {len(want)} bytes")
        else:
            faults.append(f"{name}: {len(got)} bytes unlike the part's {len(want)}")
    m = 0
    while m + 1 in whole:
        m += 1
    faults += [f"{BASE_NAME}{k}.txt: whole, but part {m + 1} is missing"
               for k in sorted(whole) if k > m]
    return m, faults


def file_system(folder):
    return subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", folder], capture_output=True,
                          text=True, timeout=20).stdout.strip()


class LocalFolder:
    """A parts folder on a local file system."""

    def __init__(self, parent):
        self.name = "local"
        self.folder = tempfile.mkdtemp(prefix="close-run-", dir=parent)
        self.view = self.folder

    def empty(self):
        for entry in os.scandir(self.folder):
            os.unlink(entry.path)

    def close(self):
        self.empty()
        os.rmdir(self.folder)


class SlowMedium:
    """faulty_fs.py over a backing folder, every write request (the kernel sends up to 128 KiB
    in one) waiting write_ms first: a slow stick, about 4 MB/s at 30 ms."""

    def __init__(self, work, write_ms, log):
        self.name = "fuse"
        backing = os.path.join(work, "backing")
        self.mountpoint = os.path.join(work, "medium")
        os.makedirs(os.path.join(backing, "out"))
        os.makedirs(self.mountpoint)
        self.process = harness.start([harness.SYSTEM_PYTHON, "-I", FAULTY_FS, backing,
                                      self.mountpoint], log=log)
        try:
            harness.wait_for("the FUSE medium", self._mounted, 20)
            try:
                os.stat(os.path.join(self.mountpoint, f".tarvimo-plan=write:1:slow{write_ms}"))
            except FileNotFoundError:
                pass  # the plan is armed by the look-up, which answers "no such file"
        except BaseException:
            self.close()
            raise
        self.folder = os.path.join(self.mountpoint, "out")
        # What the medium holds, read past the daemon: the same bytes, and far faster.
        self.view = os.path.join(backing, "out")

    def _mounted(self):
        if self.process.poll() is not None:
            raise Failure(f"faulty_fs.py ended with {self.process.returncode}")
        return os.path.ismount(self.mountpoint)

    def empty(self):
        # Through the medium, as a reader would clear it.
        for entry in os.scandir(self.folder):
            os.unlink(entry.path)

    def close(self):
        subprocess.run(["fusermount", "-u", "-z", self.mountpoint], capture_output=True,
                       timeout=20)
        harness.stop(self.process)


class Program:
    """The program with its window shown and its boxes filled for a job."""

    def __init__(self, args, env, log, book, medium):
        self.env = env
        self.process = harness.start_program(args.program, args.work, env, log)
        try:
            self.window = harness.the_window(self.process, env)
            self.screen = harness.Screen(env, self.window)
            harness.wait_for_status(self.screen, "Ready", 10)
            self.screen.type_into(TEXT1, book.path)
            self.screen.replace_text(TEXT2, medium.folder)
            self.screen.type_into(TEXT3, str(book.chars))
            self.screen.type_into(TEXT4, BASE_NAME)
            self.column = ColumnWatcher(self.screen)
        except BaseException:
            harness.stop(self.process)
            raise

    def press_start(self):
        """Presses Start; returns when, once the column says the job runs."""
        if not self.column.shows("Ready"):
            raise Failure("the column does not read 准备 before the press")
        self.screen.click(COMMAND2)
        pressed = time.monotonic()
        harness.wait_for("正在分割", lambda: self.column.shows("Splitting")
                         or self.column.shows("Done"), 10)
        return pressed

    def end(self, how):
        """Closes the window as a window manager does, or sends SIGTERM; returns the exit
        status (None if the program had to be killed) and the seconds until it went."""
        pidfd = os.pidfd_open(self.process.pid)
        try:
            asked = time.monotonic()
            if how == "close":
                harness.close_window(self.env["DISPLAY"], self.window)
            else:
                self.process.send_signal(signal.SIGTERM)
            gone = select.select([pidfd], [], [], GIVE_UP_SECONDS)[0]
            took = time.monotonic() - asked
        finally:
            os.close(pidfd)
        if not gone:
            harness.stop(self.process)
            return None, took
        return self.process.wait(), took

    def close(self):
        self.column.close()
        harness.stop(self.process)


def whole_job(args, env, log, book, medium):
    """One job left to end: how long it takes from the press to 完成. Its parts must be the
    book's, or the stopped runs' checks would prove nothing."""
    medium.empty()
    program = Program(args, env, log, book, medium)
    try:
        pressed = program.press_start()
        harness.wait_for("完成", lambda: program.column.shows("Done"), 1800)
        seconds = time.monotonic() - pressed
        m, faults = inspect(medium.view, book)
        if faults or m != book.parts:
            raise Failure(f"the whole job on {medium.name} left {m} of {book.parts} parts "
                          f"whole: {'; '.join(faults[:5])}")
        harness.close_and_expect_exit(program.process, env, program.window, " after the job")
        return seconds
    finally:
        program.close()


def stopped_job(args, env, log, book, medium, delay, how):
    """One job ended delay seconds after the press; returns a record of the run."""
    medium.empty()
    program = Program(args, env, log, book, medium)
    try:
        pressed = program.press_start()
        time.sleep(max(0.0, pressed + delay - time.monotonic()))
        state = harness.state_of(program.column.lines_with_ink())
        at = time.monotonic() - pressed
        code, took = program.end(how)
    finally:
        program.close()
    m, faults = inspect(medium.view, book)
    return {"medium": medium.name, "how": how, "at": at, "state": state, "code": code,
            "took": took, "whole": m, "faults": faults}


def report(run, index, count, job_seconds, parts):
    ended = "killed" if run["code"] is None else f"status {run['code']}"
    print(f"{run['medium']:<6}{index:>3}/{count:<3} {run['how']:<7} at {run['at']:6.2f} s of "
          f"{job_seconds:.2f} s ({run['state'] or '?'}): gone after {run['took'] * 1000:6.0f} ms "
          f"({ended}); parts 1..{run['whole']} of {parts} whole", flush=True)
    for fault in run["faults"]:
        print(f"        {fault}", flush=True)


def failed(run):
    return run["took"] > LIMIT_SECONDS or run["faults"] or run["code"] != 0


def summary(label, runs):
    times = [run["took"] * 1000 for run in runs]
    print(f"{label:<6} runs {len(runs)}, time to exit max {max(times):.0f} ms, median "
          f"{statistics.median(times):.0f} ms; over {LIMIT_SECONDS:.0f} s: "
          f"{sum(run['took'] > LIMIT_SECONDS for run in runs)}; with a half part or a stray "
          f"file: {sum(bool(run['faults']) for run in runs)}; ended other than with status 0: "
          f"{sum(run['code'] != 0 for run in runs)}")


def scenario(args, log):
    books, media = {}, []
    try:
        print("Writing the sources", flush=True)
        books["local"] = Book(os.path.join(args.work, "book-local.txt"), args.local_mib,
                              args.local_chars, 1)
        books["fuse"] = Book(os.path.join(args.work, "book-fuse.txt"), args.fuse_mib,
                             args.fuse_chars, 2)
        if args.local_runs:
            media.append((LocalFolder(args.local or args.work), args.local_runs))
        if args.fuse_runs:
            media.append((SlowMedium(args.work, args.write_ms, log), args.fuse_runs))
        runs = []
        with harness.x_display(log) as env:
            for medium, count in media:
                book = books[medium.name]
                # The shorter of two: the first job may meet a cold cache or a disk still
                # writing the source back.
                seconds = min(whole_job(args, env, log, book, medium) for _ in range(2))
                print(f"{medium.name}: the whole job, {os.path.getsize(book.path) / MIB:.0f} "
                      f"MiB into {book.parts} parts of {book.chars} characters in "
                      f"{medium.folder} ({file_system(medium.folder)}), takes {seconds:.2f} s "
                      f"from the press to 完成", flush=True)
                for i in range(count):
                    how = ("close", "sigterm")[i % 2]
                    run = stopped_job(args, env, log, book, medium,
                                      seconds * (i + 0.5) / count, how)
                    report(run, i + 1, count, seconds, book.parts)
                    runs.append(run)
        print()
        for medium, _ in media:
            summary(medium.name, [run for run in runs if run["medium"] == medium.name])
        summary("all", runs)
        return 1 if any(failed(run) for run in runs) else 0
    finally:
        for medium, _ in media:
            medium.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built program")
    parser.add_argument("--work", required=True, help="a folder of this run's own")
    parser.add_argument("--local", help="folder on the local file system to hold the parts "
                        "folder (default: the work folder)")
    parser.add_argument("--fuse-runs", type=int, default=30)
    parser.add_argument("--local-runs", type=int, default=10)
    parser.add_argument("--fuse-mib", type=int, default=32)
    parser.add_argument("--local-mib", type=int, default=1024)
    parser.add_argument("--fuse-chars", type=int, default=60000)
    parser.add_argument("--local-chars", type=int, default=200000)
    parser.add_argument("--write-ms", type=int, default=30,
                        help="how long the medium waits before each write request (up to "
                        "128 KiB: 30 ms makes about 4 MB/s)")
    args = parser.parse_args()
    args.program, args.work = os.path.abspath(args.program), os.path.abspath(args.work)

    if not harness.check_tools(("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import",
                                "dbus-run-session", "fusermount"), ("fusepy",)):
        return 2
    # The clean-up must run however the script is ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by a signal"))
    if harness.INSIDE_SESSION not in os.environ:
        return harness.run_in_private_session(__file__)
    harness.die_with_this_script()
    with open(os.path.join(args.work, "log.txt"), "w+b") as log:
        try:
            return scenario(args, log)
        except Failure as failure:
            log.seek(0)
            print(f"FAILED: {failure}\noutput of Xvfb, openbox, the medium and the program:\n"
                  f"{log.read().decode(errors='replace')}", file=sys.stderr)
            return 2


if __name__ == "__main__":
    sys.exit(main())
