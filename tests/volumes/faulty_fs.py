"""A FUSE file system over a backing folder that fails on demand, for the volume tests.

It passes every request through to the backing folder, as a plain volume would, and counts the
requests of each kind (getattr, create, open, read, write, truncate, flush, release, unlink,
rename, readdir, statfs…). A test arms a plan of faults by looking up one name at the root,
which counting leaves out and which answers "no such file":

    /.tarvimo-plan=write:3:28,rename:1:5

Each fault is OP:K:ACTION: the K-th request of OP (counted from when the fault before it fired,
or from the arming for the first) gets ACTION instead of its answer: an errno number, "half"
(a write takes half its bytes and says so), or "slowMS" (this request and every later one of
OP wait MS milliseconds first, and are answered as usual). The faults fire in order. Looking up
/.tarvimo-count=OP answers a file whose size is how many requests of OP came since the arming,
and /.tarvimo-fired one whose size is how many faults have fired. An empty plan
(/.tarvimo-plan=) only starts the counting again.

    /usr/bin/python3 faulty_fs.py BACKING MOUNTPOINT

Stays in the foreground until unmounted; prints "ready" on standard output once mounted. Reads
and writes go straight to the daemon (direct_io), so every one is a request.
"""

import collections
import errno
import os
import stat
import sys
import time

import fusepy

CONTROL = "/.tarvimo-"


def error(number):
    return fusepy.FuseOSError(number)


class Fault:
    def __init__(self, text):
        op, k, action = text.split(":")
        self.op, self.k, self.action = op, int(k), action


class FaultyFs(fusepy.Operations):
    def __init__(self, backing):
        self.backing = backing
        self.counts = collections.Counter()
        self.plan = []
        self.fired = 0
        self.since = 0  # requests of the armed fault's kind since it was armed
        self.slow = {}  # op -> seconds, once a slow fault has fired

    # --- the faults ---

    def control(self, path):
        """Answers a look-up of a control name; None for any other path."""
        if not path.startswith(CONTROL):
            return None
        word, _, value = path[len(CONTROL):].partition("=")
        if word == "plan":
            self.plan = [Fault(text) for text in value.split(",") if text]
            self.counts.clear()
            self.fired = 0
            self.since = 0
            self.slow = {}
            raise error(errno.ENOENT)
        size = self.counts[value] if word == "count" else self.fired
        now = time.time()
        return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": size,
                "st_atime": now, "st_mtime": now, "st_ctime": now}

    def fault(self, op):
        """The action for this request of op: None to answer as usual."""
        self.counts[op] += 1
        if op in self.slow:
            time.sleep(self.slow[op])
        if self.fired >= len(self.plan) or self.plan[self.fired].op != op:
            return None
        armed = self.plan[self.fired]
        self.since += 1
        if self.since < armed.k:
            return None
        self.fired += 1
        self.since = 0
        if armed.action.startswith("slow"):
            self.slow[op] = int(armed.action[4:]) / 1000
            time.sleep(self.slow[op])
            return None
        return armed.action

    def __call__(self, op, *args):
        if op in ("init", "destroy"):
            return super().__call__(op, *args)
        if op == "getattr":
            answer = self.control(args[0])
            if answer is not None:
                return answer
        action = self.fault(op)
        if action is None:
            return super().__call__(op, *args)
        if action == "half" and op == "write":
            path, data, offset, fh = args
            return os.pwrite(fh, data[:max(1, len(data) // 2)], offset)
        raise error(int(action))

    # --- the mount ---

    def real(self, path):
        return self.backing + path

    def init(self, path):
        print("ready", flush=True)

    def statfs(self, path):
        st = os.statvfs(self.backing)
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree",
            "f_favail", "f_flag", "f_namemax")}

    # --- files and folders, passed through ---

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime",
            "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def link(self, target, source):
        os.link(self.real(source), self.real(target))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def access(self, path, amode):
        if not os.access(self.real(path), amode):
            raise error(errno.EACCES)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.real(path), length)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    backing, mountpoint = sys.argv[1], sys.argv[2]
    # No attribute or name cache, and no page cache: every question the job asks is a request.
    fusepy.FUSE(FaultyFs(os.path.realpath(backing)), mountpoint, foreground=True,
                nothreads=True, use_ino=True, direct_io=True, attr_timeout=0, entry_timeout=0,
                negative_timeout=0, fsname="tarvimo-faulty")


if __name__ == "__main__":
    main()
