"""A FUSE file system over a backing folder that keeps written data in a write cache, as the
drives readers split onto do (USB sticks, phones, e-readers), for the volume tests and the
pulled-medium bench.

The bytes of writes and truncations stay in the daemon's memory until the file is fsynced;
only then do they reach the backing folder. Reads and lengths see the cached bytes. Names go to
the backing folder at once: a create makes an empty file there, and unlink, rename and mkdir
happen there as asked. Killing the daemon (SIGKILL) is pulling the medium: whatever was never
fsynced is lost, and the backing folder holds what the medium would.

    /usr/bin/python3 write_cache_fs.py [--fail-fsync ERRNO[:K]] [--fail-write ERRNO:K]
                                       [--mib-per-second R] [--fsync-ms MS] BACKING MOUNTPOINT

--fail-fsync ERRNO   every fsync of a file answers ERRNO and keeps its cached bytes unwritten;
                     with :K, only the K-th fsync does. The path of each fsync that fails is
                     written to standard error as "fsync failed: PATH".
--fail-write ERRNO:K the K-th write answers ERRNO (ENOSPC: the medium is full) and takes
                     nothing.
--mib-per-second R   each write waits as long as a medium taking R MiB a second would.
--fsync-ms MS        each fsync of a file, and of a folder, waits MS milliseconds first.

Looking up /.tarvimo-count=OP answers a file whose size is how many requests of OP (fsync,
fsyncdir, write, create…) the daemon has had; the name itself answers "no such file" to every
other question, and is not counted.

Stays in the foreground until unmounted; prints "ready" on standard output once mounted. Reads
and writes go straight to the daemon (direct_io), so the kernel keeps no copy of its own.
"""

import argparse
import collections
import os
import stat
import sys
import time

import fusepy

# Run isolated (python3 -I), which leaves this folder off the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from passthrough_fs import Passthrough  # noqa: E402

COUNT = "/.tarvimo-count="


class WriteCacheFs(Passthrough):
    def __init__(self, backing, fail_fsync, k, seconds_per_byte, fsync_seconds,
                 fail_write=0, write_k=0):
        super().__init__(backing)
        self.fail_fsync, self.k = fail_fsync, k
        self.fail_write, self.write_k = fail_write, write_k
        self.seconds_per_byte = seconds_per_byte
        self.fsync_seconds = fsync_seconds
        self.counts = collections.Counter()
        # A file's bytes as the medium's cache holds them, by backing inode number, so that a
        # rename or a second name reaches the same cached bytes.
        self.cache = {}
        # When the medium is done with the writes it took so far.
        self.busy_until = 0.0

    def __call__(self, op, *args):
        if op == "getattr" and args[0].startswith(COUNT):
            now = time.time()
            return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1,
                    "st_size": self.counts[args[0][len(COUNT):]],
                    "st_atime": now, "st_mtime": now, "st_ctime": now}
        if op not in ("init", "destroy"):
            self.counts[op] += 1
        return super().__call__(op, *args)

    # --- the cache ---

    def cached(self, fh):
        """The cached bytes of the open file fh, read from the backing file on first use."""
        inode = os.fstat(fh).st_ino
        if inode not in self.cache:
            size = os.fstat(fh).st_size
            self.cache[inode] = bytearray(os.pread(fh, size, 0))
        return self.cache[inode]

    def forget(self, real):
        """Drops the cached bytes of a file whose last name goes."""
        try:
            st = os.lstat(real)
        except FileNotFoundError:
            return
        if st.st_nlink <= 1:
            self.cache.pop(st.st_ino, None)

    def getattr(self, path, fh=None):
        answer = super().getattr(path, fh)
        data = self.cache.get(answer["st_ino"])
        if data is not None:
            answer["st_size"] = len(data)
        return answer

    def open(self, path, flags):
        # The cache writes at offsets of its own, and reads what it caches: a backing descriptor
        # that appends, or cannot read, would not do.
        real = self.real(path)
        if stat.S_ISREG(os.lstat(real).st_mode):
            return os.open(real, os.O_RDWR)
        return super().open(path, flags)

    def read(self, path, size, offset, fh):
        data = self.cache.get(os.fstat(fh).st_ino)
        if data is None:
            return super().read(path, size, offset, fh)
        return bytes(data[offset:offset + size])

    def write(self, path, data, offset, fh):
        if self.fail_write and self.counts["write"] == self.write_k:
            raise fusepy.FuseOSError(self.fail_write)
        if self.seconds_per_byte:
            now = time.monotonic()
            self.busy_until = max(self.busy_until, now) + len(data) * self.seconds_per_byte
            time.sleep(self.busy_until - now)
        cached = self.cached(fh)
        if offset > len(cached):
            cached.extend(bytes(offset - len(cached)))
        cached[offset:offset + len(data)] = data
        return len(data)

    def truncate(self, path, length, fh=None):
        if fh is None:
            fh = os.open(self.real(path), os.O_RDWR)
            try:
                return self.truncate(path, length, fh)
            finally:
                os.close(fh)
        cached = self.cached(fh)
        if length < len(cached):
            del cached[length:]
        else:
            cached.extend(bytes(length - len(cached)))
        return 0

    def fsync(self, path, datasync, fh):
        time.sleep(self.fsync_seconds)
        if self.fail_fsync and (self.k == 0 or self.counts["fsync"] == self.k):
            print("fsync failed:", path, file=sys.stderr, flush=True)
            raise fusepy.FuseOSError(self.fail_fsync)
        data = self.cache.pop(os.fstat(fh).st_ino, None)
        if data is not None:
            os.ftruncate(fh, len(data))
            os.pwrite(fh, data, 0)

    def fsyncdir(self, path, datasync, fh):
        time.sleep(self.fsync_seconds)

    # --- names, at once ---

    def unlink(self, path):
        self.forget(self.real(path))
        super().unlink(path)

    def rename(self, old, new):
        try:
            same = os.lstat(self.real(old)).st_ino == os.lstat(self.new_path(new)).st_ino
        except FileNotFoundError:
            same = False
        if not same:
            self.forget(self.new_path(new))
        super().rename(old, new)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--fail-fsync", default="")
    parser.add_argument("--fail-write", default="")
    parser.add_argument("--mib-per-second", type=float, default=0)
    parser.add_argument("--fsync-ms", type=float, default=0)
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    options = parser.parse_args()
    number, _, k = options.fail_fsync.partition(":")
    rate = options.mib_per_second * 1024 * 1024
    write_number, _, write_k = options.fail_write.partition(":")
    fs = WriteCacheFs(os.path.realpath(options.backing), int(number or 0), int(k or 0),
                      1 / rate if rate else 0, options.fsync_ms / 1000, int(write_number or 0),
                      int(write_k or 0))
    # No attribute or name cache: every length the kernel uses is the cache's. Large writes, as
    # a medium takes them.
    fusepy.FUSE(fs, options.mountpoint, foreground=True, nothreads=True, use_ino=True,
                direct_io=True, big_writes=True, max_write=1024 * 1024, attr_timeout=0,
                entry_timeout=0, negative_timeout=0, fsname="tarvimo-write-cache")


if __name__ == "__main__":
    main()
