"""A FUSE file system over a backing folder that fails on demand, for the volume tests.

It passes every request through to the backing folder, as a plain volume would, and counts the
requests of each kind (getattr, create, open, read, write, truncate, flush, release, unlink,
rename, readdir, statfs…). A test arms a plan of faults by looking up one name at the root,
which counting leaves out and which answers "no such file":

    /.tarvimo-plan=write:3:28,rename:1:5

Each fault is OP:K:ACTION: the K-th request of OP (counted from when the fault before it fired,
or from the arming for the first) gets ACTION instead of its answer: an errno number, "half"
(a write takes half its bytes and says so), "slowMS" (this request and every later one of
OP wait MS milliseconds first, and are answered as usual), or "alwaysN" (this request and every
later one of OP get errno N: a volume that cannot do OP at all). The faults fire in order. Looking up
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

# Run isolated (python3 -I), which leaves this folder off the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from passthrough_fs import Passthrough  # noqa: E402

CONTROL = "/.tarvimo-"


def error(number):
    return fusepy.FuseOSError(number)


class Fault:
    def __init__(self, text):
        op, k, action = text.split(":")
        self.op, self.k, self.action = op, int(k), action


class FaultyFs(Passthrough):
    def __init__(self, backing):
        super().__init__(backing)
        self.counts = collections.Counter()
        self.plan = []
        self.fired = 0
        self.since = 0  # requests of the armed fault's kind since it was armed
        self.slow = {}  # op -> seconds, once a slow fault has fired
        self.refused = {}  # op -> errno, once an "always" fault has fired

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
            self.refused = {}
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
        if op in self.refused:
            return self.refused[op]
        if self.fired >= len(self.plan) or self.plan[self.fired].op != op:
            return None
        armed = self.plan[self.fired]
        self.since += 1
        if self.since < armed.k:
            return None
        self.fired += 1
        self.since = 0
        if armed.action.startswith("always"):
            self.refused[op] = armed.action[len("always"):]
            return self.refused[op]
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
