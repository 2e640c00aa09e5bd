#!/usr/bin/python3
"""A read-only FUSE file system that serves copies of one file, whose reads the test can hold.

    held_source_fs.py MOUNTPOINT BACKING NAME...

Serves BACKING's bytes under each NAME at the mount point's top, in the foreground, until it
is unmounted. Commands on standard input, one a line, set how reads are answered from then on:

    hold OFFSET   a read that reaches byte OFFSET or beyond waits until the next command
    slow MS       every read waits MS milliseconds before it is answered
    free          reads are answered at once (the start)

Each read that starts to wait for a hold prints "held OFFSET" (the read's offset) on
standard output. The copies are opened with direct I/O, so every read of the program reaches
the file system: the kernel keeps nothing of them in its cache.
"""

import errno
import os
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class HeldSource(Operations):
    def __init__(self, backing, names):
        self.backing = os.open(backing, os.O_RDONLY)
        self.size = os.fstat(self.backing).st_size
        self.names = {"/" + name for name in names}
        self.changed = threading.Condition()
        self.hold_from = None
        self.delay = 0.0
        self.generation = 0

    def command(self, line):
        words = line.split()
        with self.changed:
            self.generation += 1
            self.hold_from, self.delay = None, 0.0
            if words[0] == "hold":
                self.hold_from = int(words[1])
            elif words[0] == "slow":
                self.delay = int(words[1]) / 1000
            self.changed.notify_all()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            mode, size, links = stat.S_IFDIR | 0o555, 0, 2
        elif path in self.names:
            mode, size, links = stat.S_IFREG | 0o444, self.size, 1
        else:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": mode, "st_size": size, "st_nlink": links, "st_atime": now,
                "st_mtime": now, "st_ctime": now}

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in sorted(self.names)]

    def open(self, path, flags):
        if path not in self.names:
            raise FuseOSError(errno.ENOENT)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        with self.changed:
            if self.hold_from is not None and offset + size > self.hold_from:
                print(f"held {offset}", flush=True)
                generation = self.generation
                self.changed.wait_for(lambda: self.generation != generation)
            delay = self.delay
        if delay:
            time.sleep(delay)
        return os.pread(self.backing, size, offset)


def main():
    mountpoint, backing, *names = sys.argv[1:]
    source = HeldSource(backing, names)

    def take_commands():
        for line in sys.stdin:
            if line.strip():
                source.command(line)

    threading.Thread(target=take_commands, daemon=True).start()
    # Direct I/O: the page cache would answer a second job without asking.
    FUSE(source, mountpoint, foreground=True, ro=True, direct_io=True)


if __name__ == "__main__":
    main()
